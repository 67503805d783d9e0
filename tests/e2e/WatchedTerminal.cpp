/*
 * Opens a pseudo-terminal pair with a nonblocking master in packet mode, sets EXTPROC on the line,
 * and reports through touched() whether anything reached the master since the last look.
 */
#include "tests/e2e/WatchedTerminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace e2e {

WatchedTerminal::WatchedTerminal()
    : master_(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
  char name[128];
  int packets = 1;
  if (master_.get() == -1 || grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0 ||
      ptsname_r(master_.get(), name, sizeof name) != 0 ||
      ioctl(master_.get(), TIOCPKT, &packets) != 0) {
    // If any step fails, line_ stays unset, so ready() is false.
    return;
  }
  line_ = devhost::Descriptor(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  path_ = name;
  if (line_.get() != -1 && !arm()) line_.reset();
  // Empties the master of the packet caused by arm()'s own change of the settings.
  drain();
}

bool WatchedTerminal::touched() {
  const bool came = drain();
  arm();
  drain();  // the packet of this object's own change
  return came;
}

bool WatchedTerminal::drain() {
  bool came = false;
  char bytes[4096];
  while (read(master_.get(), bytes, sizeof bytes) > 0) came = true;
  return came;
}

bool WatchedTerminal::arm() {
  termios settings{};
  if (tcgetattr(line_.get(), &settings) != 0) return false;
  settings.c_lflag |= EXTPROC;
  return tcsetattr(line_.get(), TCSANOW, &settings) == 0;
}

}  // namespace e2e
