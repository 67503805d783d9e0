// Times a measured piece of work against a floor measured in the same run.
#pragma once

#include <chrono>

#include <benchmark/benchmark.h>

namespace benchfloor {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Runs `measured` and `floor` in turn, alternating which goes first. The iteration time
// is the pair's, so a measured part that costs next to nothing cannot make the run
// endless; the counters give each part and their ratio.
template <typename Measured, typename Floor>
void AgainstFloor(benchmark::State& state, Measured measured, Floor floor) {
  double measuredTotal = 0;
  double floorTotal = 0;
  bool floorFirst = false;
  const auto timed = [](auto& work) {
    const auto start = Clock::now();
    work();
    return Seconds(Clock::now() - start);
  };
  for (auto _ : state) {
    const double floorBefore = floorFirst ? timed(floor) : 0.0;
    const double measuredTime = timed(measured);
    const double floorTime = floorFirst ? floorBefore : timed(floor);
    floorFirst = !floorFirst;
    measuredTotal += measuredTime;
    floorTotal += floorTime;
    state.SetIterationTime(measuredTime + floorTime);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["measured_us"] = measuredTotal / iterations * 1e6;
  state.counters["floor_us"] = floorTotal / iterations * 1e6;
  state.counters["ratio"] = measuredTotal / floorTotal;
}

}  // namespace benchfloor
