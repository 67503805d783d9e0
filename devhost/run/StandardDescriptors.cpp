#include "devhost/run/StandardDescriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace devhost {

void OccupyClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number: this one, as those below it are open.
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened == fd) continue;
    const int error = opened == -1 ? errno : EBADF;
    if (opened != -1) ::close(opened);
    throw std::runtime_error("cannot open /dev/null in place of the closed descriptor " +
                             std::to_string(fd) + ": " + std::generic_category().message(error));
  }
}

}  // namespace devhost
