#include "devhost/link/WaitReadable.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace devhost {

WaitOutcome WaitReadable(int fd, int interruptFd, std::chrono::steady_clock::time_point deadline) {
  using std::chrono::milliseconds;
  for (;;) {
    // poll() skips entries with a negative descriptor.
    pollfd entries[2] = {{interruptFd, POLLIN, 0}, {fd, POLLIN, 0}};
    const auto left = deadline - std::chrono::steady_clock::now();
    // Rounded up, so the wait never ends before the deadline.
    const auto ms = std::chrono::ceil<milliseconds>(std::max(left, left.zero())).count();
    const int ready = poll(entries, 2, static_cast<int>(ms));
    if (ready == -1 && errno != EINTR) return WaitOutcome::Readable;  // the read reports it
    if (entries[0].revents != 0) return WaitOutcome::Interrupted;
    if (ready > 0 && entries[1].revents != 0) return WaitOutcome::Readable;
    if (ready == 0 && std::chrono::steady_clock::now() >= deadline) return WaitOutcome::TimedOut;
  }
}

bool WaitWritable(int fd, int interruptFd) {
  for (;;) {
    pollfd entries[2] = {{interruptFd, POLLIN, 0}, {fd, POLLOUT, 0}};
    const int ready = poll(entries, 2, -1);
    if (ready == -1 && errno != EINTR) return true;  // the write reports it
    if (entries[0].revents != 0) return false;
    if (ready > 0 && entries[1].revents != 0) return true;
  }
}

}  // namespace devhost
