// Point publication against floors measured in the same run, interleaved iteration by
// iteration so both see the same clock and cache conditions:
//  - PointGeneration: one generation of the whole point object, against the least work
//    a generation that stores every point by its key must do (GenerationFloor). Goal:
//    ratio <= 1.2.
//  - Control801: one request for the point object's text (generation already current,
//    serialisation, copy out), against Json::FastWriter::write of the object alone.
//    Goal: ratio <= 1.1.
//  - PointObjectMemory: the heap one device's point object holds, and the shared table.
//
// Run: cmake --build build --target point_generation_bench &&
//      build/bench/point_generation_bench --benchmark_repetitions=5
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/value.h>
#include <json/writer.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "bench/AgainstFloor.h"
#include "bench/HeapCounter.h"
#include "devhost/standin/CallLog.h"
#include "driver/cellrack.h"
#include "points/PointTable.h"

namespace {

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

// The floor of a generation, a lower bound on its work. The point object is a map keyed
// by point text and a generation goes from register to key, storing each number by its
// key (a generation that kept pointers to the nodes from one round to the next could do
// less, but the object is filled by keyed stores), and the update time as a string the
// object owns. The floor does only that: one keyed store per
// point (7,829; the generation stores 7,874 times, as registers of one master field share
// a key), the numbers computed beforehand and constructed in place as the generation's
// are, the update-time text made beforehand. It takes no lock, reads no record, divides
// and formats nothing, and takes no strlen of a key (the generation's lookups by
// StaticString do). It works on a second device's generated object, whose map nodes the
// first generation allocated in table order as it did the measured device's, with the
// table's own key texts. (A copy of the object has its nodes in the order of the tree,
// not of the table; a floor on a copy ran slower than the generation it was to bound.)
class GenerationFloor {
 public:
  GenerationFloor() : device_(GeneratedDevice()) {
    for (std::size_t reg = 0; reg < REGISTER_COUNT; ++reg) {
      const PointDef& row = POINT_TABLE[reg];
      if (reg + 1 < REGISTER_COUNT && POINT_TABLE[reg + 1].key == row.key) continue;
      keys_.emplace_back(row.key);
      values_.push_back(PointValue(RawOf(reg), row.divisor));
    }
    updateTime_ = Member(device_->pointObject_, UPDATE_TIME)->asString();
  }
  void Run() {
    Json::Value& object = device_->pointObject_;
    for (std::size_t i = 0; i < keys_.size(); ++i) *Member(object, keys_[i]) = values_[i];
    *Member(object, UPDATE_TIME) = updateTime_;
    benchmark::DoNotOptimize(object);
  }

 private:
  static constexpr std::string_view UPDATE_TIME = "更新时间";
  static Json::Value* Member(Json::Value& object, std::string_view key) {
    return object.demand(key.data(), key.data() + key.size());
  }
  std::unique_ptr<cellrack> device_;
  std::vector<std::string_view> keys_;  // the table's own texts
  std::vector<double> values_;
  std::string updateTime_;
};

void PointGeneration(benchmark::State& state) {
  auto device = GeneratedDevice();
  GenerationFloor floor;
  benchfloor::AgainstFloor(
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
  benchfloor::AgainstFloor(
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
