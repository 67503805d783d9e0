// The process's clock for tests. The plug-in reads the time through the C library's
// time() (directly, and through Boost's second_clock); this test-only definition of
// time() stands in for the C library's, so tests set the clock without changing what
// the plug-in calls.
#pragma once

#include <ctime>

namespace testclock {

// From now on time() returns `now` (seconds since the epoch).
void Set(std::time_t now);
void Advance(std::time_t seconds);
// Back to the real clock.
void Release();

// Sets the clock for one scope.
class Scoped {
 public:
  explicit Scoped(std::time_t now) { Set(now); }
  ~Scoped() { Release(); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
};

}  // namespace testclock
