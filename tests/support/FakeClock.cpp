/*
 * Replaces the C library's time() with one that returns a stored second count, or reads the
 * real-time clock while that count is zero.
 */
#include "tests/support/FakeClock.h"

#include <atomic>

namespace {
// 0 = the real clock.
std::atomic<std::time_t> fakeNow{0};
}  // namespace

namespace testclock {
void Set(std::time_t now) {
  fakeNow.store(now);
}
void Advance(std::time_t seconds) {
  fakeNow.fetch_add(seconds);
}
void Release() {
  fakeNow.store(0);
}
}  // namespace testclock

extern "C" std::time_t time(std::time_t* out) noexcept {
  std::time_t now = fakeNow.load();
  // So Set(0) acts as Release().
  if (now == 0) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    now = ts.tv_sec;
  }
  if (out != nullptr) *out = now;
  return now;
}
