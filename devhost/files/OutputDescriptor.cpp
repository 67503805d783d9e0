#include "devhost/files/OutputDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "devhost/link/WaitReadable.h"
#include "devhost/run/StopSignal.h"

namespace devhost {
namespace {

// How often a named pipe is tried for a reader: no event tells when one comes.
constexpr std::chrono::milliseconds READER_POLL{100};

bool IsNamedPipe(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace

int OpenOutput(const std::string& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, mode);
    // ENXIO: a named pipe that no process reads yet (or a device without its driver).
    if (fd != -1 || errno != ENXIO) return fd;
    if (!IsNamedPipe(path)) {
      errno = ENXIO;
      return -1;
    }
    const auto retry = std::chrono::steady_clock::now() + READER_POLL;
    if (WaitReadable(-1, StopSignal::Descriptor(), retry) == WaitOutcome::Interrupted) {
      errno = EINTR;
      return -1;
    }
  }
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitWritable(fd, StopSignal::Descriptor())) return EINTR;
      continue;
    }
    if (written < 0) return errno;
    // A write that takes nothing would be retried for ever.
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace devhost
