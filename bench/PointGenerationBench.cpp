// Point publication against floors measured in the same run, interleaved iteration by
// iteration so both see the same clock and cache conditions:
//  - PointGeneration: one generation of the whole point object, against the same
//    7,875 keyed assignments of precomputed values into an existing object.
//    Goal: ratio <= 1.2.
//  - Control801: one request for the point object's text (generation already current,
//    serialisation, copy out), against Json::FastWriter::write of the object alone.
//    Goal: ratio <= 1.1.
//  - PointObjectMemory: the heap one device's point object holds, and the shared table.
//
// Run: cmake --build build --target point_generation_bench &&
//      build/bench/point_generation_bench --benchmark_repetitions=5
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/value.h>
#include <json/writer.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "bench/HeapCounter.h"
#include "devhost/CallLog.h"
#include "driver/cellrack.h"
#include "points/PointTable.h"

namespace {

using Clock = std::chrono::steady_clock;

std::ptrdiff_t tableBytes = 0;

std::uint16_t RawOf(std::size_t reg) {
  return static_cast<std::uint16_t>(reg * 8191u + 3u);
}

std::unique_ptr<cellrack> RecordedDevice() {
  auto device = std::make_unique<cellrack>();
  auto* registers = reinterpret_cast<unsigned char*>(&device->record_) + 4;
  for (std::size_t reg = 0; reg < REGISTER_COUNT; ++reg) {
    const std::uint16_t raw = RawOf(reg);
    std::memcpy(registers + 2 * reg, &raw, 2);
  }
  device->record_.roundTime = {2024, 12, 31, 23, 59, 59};
  device->roundTimeStamp_ = boost::posix_time::time_from_string("2024-12-31 23:59:59");
  return device;
}

std::unique_ptr<cellrack> GeneratedDevice() {
  auto device = RecordedDevice();
  device->GenJsonData();
  return device;
}

// The floor of a generation: the same keyed assignments with every value ready.
class AssignmentFloor {
 public:
  explicit AssignmentFloor(const Json::Value& generated) : object_(generated) {
    for (std::size_t reg = 0; reg < REGISTER_COUNT; ++reg) {
      const PointDef& row = POINT_TABLE[reg];
      keys_.emplace_back(row.key.c_str());
      values_.emplace_back(PointValue(RawOf(reg), row.divisor));
    }
    keys_.emplace_back("更新时间");
    values_.emplace_back("2024-12-31 23:59:59");
  }
  void Run() {
    for (std::size_t i = 0; i < keys_.size(); ++i) object_[keys_[i]] = values_[i];
    benchmark::DoNotOptimize(object_);
  }

 private:
  Json::Value object_;
  std::vector<Json::StaticString> keys_;
  std::vector<Json::Value> values_;
};

double Seconds(Clock::duration d) {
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

void PointGeneration(benchmark::State& state) {
  auto device = GeneratedDevice();
  AssignmentFloor floor(device->pointObject_);
  AgainstFloor(
      state,
      [&] {
        device->roundTimeStamp_ += boost::posix_time::seconds(1);
        device->GenJsonData();
      },
      [&] { floor.Run(); });
}
BENCHMARK(PointGeneration)->UseManualTime()->Unit(benchmark::kMicrosecond);

void Control801(benchmark::State& state) {
  devhost::CallLog::instance().setActive(false);
  auto device = GeneratedDevice();
  std::vector<char> out(4u << 20);
  Json::FastWriter writer;
  AgainstFloor(
      state,
      [&] {
        int outRet = 0;
        benchmark::DoNotOptimize(device->DeviceIoControl(CTRL_GET_JSON, nullptr, 0, out.data(),
                                                         static_cast<int>(out.size()), outRet));
        benchmark::ClobberMemory();
      },
      [&] { benchmark::DoNotOptimize(writer.write(device->pointObject_)); });
}
BENCHMARK(Control801)->UseManualTime()->Unit(benchmark::kMicrosecond);

void PointObjectMemory(benchmark::State& state) {
  for (auto _ : state) {
    auto device = RecordedDevice();
    const std::ptrdiff_t objectBytes = heapcounter::Retained([&] { device->GenJsonData(); });
    state.counters["object_bytes"] = static_cast<double>(objectBytes);
  }
  state.counters["table_bytes"] = static_cast<double>(tableBytes);
}
BENCHMARK(PointObjectMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The table is built once per process and shared by every device: count it apart.
  tableBytes = heapcounter::Retained([] { benchmark::DoNotOptimize(PointTable::rows()); });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
