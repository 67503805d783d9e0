// The plug-in's CPU time for one complete poll round (63 answers and the round's
// completion, mode 5 with four thresholds on every point) beside the time the same
// round takes on the wire at 9600 baud, the physical floor of the link.
//
// Wire time of a round, Modbus RTU, 11 bits per character (start, 8 data, parity or
// a second stop bit, stop), 3.5 characters of silence after every frame:
//   request:  slave + 5-byte PDU + CRC                   =  8 characters, 63 of them
//   answer:   slave + 3 + byte count + 2n data + CRC     =  5 + 2n, n = 125 (62x), 124
//   63 x 8 + (63 x 5 + 2 x 7874) + 126 x 3.5 = 504 + 16063 + 441 = 17008 characters
//   17008 x 11 / 9600 = 19.49 s.
// The goal: the plug-in's share below 0.1 % of that, under 19.5 ms per round.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include <benchmark/benchmark.h>

#include "devhost/sim/BatteryModel.h"
#include "devhost/standin/CallLog.h"
#include "devhost/standin/ModbusChannel.h"
#include "driver/cellrack.h"
#include "tests/support/FakeClock.h"

namespace {

constexpr double kBaud = 9600.0;
constexpr double kBitsPerCharacter = 11.0;
constexpr double kFrameGapCharacters = 3.5;

double WireSecondsPerRound() {
  double characters = 0.0;
  for (int k = 0; k < POLL_BLOCK_COUNT; ++k) {
    const int registers = k + 1 < POLL_BLOCK_COUNT ? POLL_BLOCK_REGS : 124;
    characters += 8 + (5 + 2 * registers) + 2 * kFrameGapCharacters;
  }
  return characters * kBitsPerCharacter / kBaud;
}

std::vector<std::vector<std::uint16_t>> Blocks(const devhost::BatteryModel& model) {
  std::vector<std::vector<std::uint16_t>> blocks;
  for (int k = 0; k < POLL_BLOCK_COUNT; ++k) {
    const int first = k * POLL_BLOCK_REGS;
    const int count = k + 1 < POLL_BLOCK_COUNT ? POLL_BLOCK_REGS : 124;
    std::vector<std::uint16_t> words;
    for (int r = first; r < first + count; ++r) words.push_back(model.get(r));
    blocks.push_back(words);
  }
  return blocks;
}

void PollRound(cellrack& device, const std::vector<std::vector<std::uint16_t>>& blocks) {
  device.RefreshStatus();
  for (const auto& words : blocks) devhost::DeliverWords(device, words);
}

// Four thresholds on every point the point object holds.
Json::Value ThresholdsOnEveryPoint(const Json::Value& points) {
  Json::Value settings(Json::objectValue);
  settings["appSetting"]["b_mode"] = B_MODE_THRESHOLD;
  Json::Value& items = settings["thresholdSetting"];
  int i = 0;
  for (const std::string& key : points.getMemberNames()) {
    Json::Value& item = items["t" + std::to_string(i++)];
    item["ID"] = "A" + std::to_string(i);
    item["SignalName"] = key;
    for (const char* level : {"Up", "Up2", "Low", "Low2"}) {
      item[std::string(level) + "Value"] = 1000;
      item[std::string(level) + "ReconverValue"] = 900;
      item[std::string(level) + "AlarmLevel"] = 1;
    }
  }
  return settings;
}

// The plug-in's diagnostic lines go to /dev/null while the rounds run.
class QuietStdout {
 public:
  QuietStdout() : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_PluginCpuPerRound(benchmark::State& state) {
  devhost::CallLog::instance().setActive(false);  // host recording does not count
  testclock::Scoped clock(1700000000);
  const auto blocks = Blocks(devhost::BatteryModel());
  cellrack device;
  device.dataId_ = 1;
  std::size_t thresholds = 0;
  {
    QuietStdout quiet;
    device.InitSetting(Json::Value(Json::objectValue));
    PollRound(device, blocks);  // a first round names the points
    const Json::Value settings = ThresholdsOnEveryPoint(device.pointObject_);
    device.InitSetting(settings);
    thresholds = device.upThresholdMap_.size() + device.up2ThresholdMap_.size() +
                 device.lowThresholdMap_.size() + device.low2ThresholdMap_.size();
  }
  double cpu = 0.0;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      testclock::Advance(1);  // a new round time stamp: the point object is rebuilt
      const double begin = ProcessCpuSeconds();
      PollRound(device, blocks);
      cpu += ProcessCpuSeconds() - begin;
    }
  }
  devhost::CallLog::instance().setActive(true);
  const double perRound = cpu / static_cast<double>(state.iterations());
  const double wire = WireSecondsPerRound();
  state.counters["thresholds"] = static_cast<double>(thresholds);
  state.counters["cpu_ms_per_round"] = perRound * 1e3;
  state.counters["wire_s_per_round"] = wire;
  state.counters["share_of_wire_pct"] = 100.0 * perRound / wire;
}
BENCHMARK(BM_PluginCpuPerRound)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
