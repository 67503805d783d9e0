/*
 * Shared helpers and checks for the devhost end-to-end tests. The helpers read files whole, keep
 * the event lines of one call, take 16-bit registers out of a stored round record, and build
 * commands with the emulator prefix or a shell wrapper. The fixture's checks compare history.bin
 * and the published points with the simulator: each record must equal one modelled round, and
 * sampled point keys must equal their registers as published.
 */
#include "tests/e2e/DevhostFixture.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>

#include "tests/support/JsonObjectLine.h"

namespace e2e {
namespace {

// The published number of a raw register: single-precision quotient, widened.
double Published(std::uint16_t raw, int divisor) {
  // The quotient is taken in float and only then widened. 2534/10 gives 253.39999389648438, not
  // 253.4, so the exact equality checks below depend on this order.
  const float value = static_cast<float>(raw);
  return divisor == 1 ? value : static_cast<double>(value / static_cast<float>(divisor));
}

struct PointProbe {
  std::string key;
  int address;
  int divisor;
};

// A sample across the table: the master fields seeded, every group's bus voltage
// and SOC, and all five fields of the first and last cell of every bus.
std::vector<PointProbe> Probes() {
  std::vector<PointProbe> probes = {{"主控地址", 8, 1}, {"环境温度", 60, 100}};
  for (int n = 1; n <= devhost::GROUPS; ++n) {
    const std::string group = std::to_string(n) + "组设备-";
    probes.push_back({group + "母线电压H", devhost::GroupRegister(n, 7), 10});
    probes.push_back({group + "SOC", devhost::GroupRegister(n, 10), 1});
  }
  const char* fields[5] = {"电池内阻", "电池温度", "电池电压", "电池SOH", "电池故障告警"};
  const int divisors[5] = {1000, 100, 1000, 1, 1};
  for (int g = 1; g <= devhost::BUSES; ++g) {
    // Only the first and the last cell of each bus are probed, with all five fields of each.
    for (int c : {1, devhost::CELLS}) {
      for (int k = 0; k < 5; ++k) {
        probes.push_back({"V-BUS-" + std::to_string(g) + " " + std::to_string(c) + "#" + fields[k],
                          devhost::CellRegister(g, c, k), divisors[k]});
      }
    }
  }
  return probes;
}

}  // namespace

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<Json::Value> Events(const fs::path& path, const std::string& call) {
  std::vector<Json::Value> events;
  std::istringstream lines(Slurp(path));
  std::string line;
  while (std::getline(lines, line)) {
    Json::Value event = ParseJsonObjectLine(line);
    if (event["call"].asString() == call) events.push_back(event);
  }
  return events;
}

std::uint16_t RecordRegister(const std::string& record, int r) {
  std::uint16_t word;
  // Register r sits at byte offset 4 + 2r in host byte order; r = 3 reads bytes 10 and 11. memcpy
  // avoids an unaligned read.
  std::memcpy(&word, record.data() + 4 + 2 * r, sizeof word);
  return word;
}

std::vector<std::string> Program(const std::string& path) {
  std::istringstream emulator(PROGRAM_EMULATOR);
  // PROGRAM_EMULATOR is split on whitespace; when it is empty, the command is just the path.
  std::vector<std::string> command{std::istream_iterator<std::string>(emulator), {}};
  command.push_back(path);
  return command;
}

std::string StoredRecord(char fill) {
  std::string record(RECORD_SIZE, fill);
  const ttime stamp{2024, 5, 1, 9, 0, 7};
  // The time stamp fills the record's last sizeof(ttime) bytes.
  std::memcpy(&record[RECORD_SIZE - sizeof stamp], &stamp, sizeof stamp);
  return record;
}

std::vector<std::string> InShell(const std::string& redirections, const std::string& file,
                                 const std::vector<std::string>& run) {
  // `file` becomes $0 and `run` becomes "$@". exec replaces the shell, so the status is the
  // program's own.
  std::vector<std::string> command = {"sh", "-c", "exec \"$@\" " + redirections, file};
  command.insert(command.end(), run.begin(), run.end());
  return command;
}

void DevhostEndToEnd::expectWholeRounds(const std::string& out, int rounds) const {
  const std::string history = Slurp(path("history.bin"));
  const std::size_t completed = history.size() / RECORD_SIZE;
  ASSERT_GE(completed, 1u);
  // A trailing partial record leaves a remainder and fails here, though it is not counted in
  // `completed`.
  EXPECT_EQ(history.size() % RECORD_SIZE, 0u);
  EXPECT_NE(
      out.find("rounds completed: " + std::to_string(completed) + " of " + std::to_string(rounds)),
      std::string::npos)
      << out;
  std::vector<std::vector<std::uint16_t>> modelRounds;
  BatteryModel model = seededModel();
  // The model's states after 1 to rounds+1 advances are collected. A record that mixes two rounds
  // equals none of them.
  for (int k = 0; k <= rounds; ++k) {
    model.advance();
    modelRounds.push_back(model.registers());
  }
  for (std::size_t i = 0; i < completed; ++i) {
    std::vector<std::uint16_t> registers(REGISTER_COUNT);
    for (int r = 0; r < REGISTER_COUNT; ++r) {
      registers[r] = RecordRegister(history.substr(i * RECORD_SIZE, RECORD_SIZE), r);
    }
    EXPECT_TRUE(std::find(modelRounds.begin(), modelRounds.end(), registers) != modelRounds.end())
        << "record " << i << " mixes rounds";
  }
}

void DevhostEndToEnd::expectPointsMatchSimulator(const Json::Value& points) const {
  const std::vector<std::uint16_t> registers = monitor_->registers();
  ASSERT_TRUE(points.isObject());
  // 7,830 = 7,829 point keys plus 更新时间.
  EXPECT_EQ(points.size(), 7830u);  // 7,829 point keys and the update time
  EXPECT_TRUE(points["更新时间"].isString());
  for (const PointProbe& probe : Probes()) {
    SCOPED_TRACE(probe.key);
    ASSERT_TRUE(points[probe.key].isDouble());
    EXPECT_EQ(points[probe.key].asDouble(), Published(registers[probe.address], probe.divisor));
  }
  // These are checked against the seed directly, not through Published: register 72 = 87 and
  // register 69 = 2534 / 10.
  EXPECT_EQ(points["1组设备-SOC"].asDouble(), 87.0);
  EXPECT_EQ(points["1组设备-母线电压H"].asDouble(), 253.39999389648438);
}

}  // namespace e2e
