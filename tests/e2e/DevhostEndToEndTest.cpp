// devhost end to end: the runner loads cellrack.so and polls the simulated battery
// monitor over Modbus TCP on loopback and over Modbus RTU through a pseudo-terminal
// pair, and what the plug-in hands the host shows in its files.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "devhost/files/Descriptor.h"
#include "devhost/link/ModbusContext.h"
#include "devhost/link/ModbusLink.h"
#include "devhost/link/WaitReadable.h"
#include "devhost/sim/BatteryModel.h"
#include "devhost/sim/SimulatedMonitor.h"
#include "driver/cellrack_Data_t.h"
#include "points/PointTable.h"
#include "tests/e2e/ProcessRunner.h"
#include "tests/e2e/UserPrivileges.h"
#include "tests/e2e/WatchedTerminal.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/HostLog.h"
#include "tests/support/Ipv6Loopback.h"
#include "tests/support/JsonObjectLine.h"

namespace {

namespace fs = std::filesystem;
using devhost::BatteryModel;
using devhost::Fault;
using devhost::FaultKind;

// Registers the tests seed, with what the point table makes of them.
constexpr const char* kSeed =
    "8 7\n"       // 主控地址
    "60 2500\n"   // 环境温度: 25.00 °C
    "69 2534\n"   // 1组设备-母线电压H: 253.4 V
    "72 87\n"     // 1组设备-SOC
    "246 2100\n"  // V-BUS-1 1#电池电压: 2.1 V
    "7873 1\n";   // V-BUS-6 254#电池故障告警

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The events file's lines of `call`; every line of the file must be one JSON object.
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
  std::memcpy(&word, record.data() + 4 + 2 * r, sizeof word);
  return word;
}

// The point object, without its update time, that the record makes.
Json::Value PointsOf(const std::string& record) {
  Json::Value points(Json::objectValue);
  for (int r = 0; r < REGISTER_COUNT; ++r) {
    const PointDef& row = POINT_TABLE[static_cast<std::size_t>(r)];
    points[row.key] = PointValue(RecordRegister(record, r), row.divisor);
  }
  return points;
}

Json::Value PointsWithoutTime(const fs::path& file) {
  Json::Value points = ParseJson(Slurp(file));
  points.removeMember("更新时间");
  return points;
}

// The published number of a raw register: single-precision quotient, widened.
double Published(std::uint16_t raw, int divisor) {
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
    for (int c : {1, devhost::CELLS}) {
      for (int k = 0; k < 5; ++k) {
        probes.push_back({"V-BUS-" + std::to_string(g) + " " + std::to_string(c) + "#" + fields[k],
                          devhost::CellRegister(g, c, k), divisors[k]});
      }
    }
  }
  return probes;
}

// The command that runs one of the project's programs: through the emulator when
// they are cross-built.
std::vector<std::string> Program(const std::string& path) {
  std::istringstream emulator(PROGRAM_EMULATOR);
  std::vector<std::string> command{std::istream_iterator<std::string>(emulator), {}};
  command.push_back(path);
  return command;
}

class DevhostEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(::testing::TempDir()) /
           ("devhost-e2e-" + std::to_string(getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(path("seed.txt")) << kSeed;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  BatteryModel seededModel() const {
    BatteryModel model;
    model.seed(path("seed.txt"));
    return model;
  }
  void startTcp() { monitor_ = devhost::SimulatedMonitor::StartTcp(seededModel()); }

  // devhost against the simulator over TCP, with `args` after the link.
  e2e::ProcessResult devhost(const std::vector<std::string>& args) const {
    return e2e::RunProcess(overTcp(args), dir_.string());
  }
  e2e::ProcessResult devhostAlone(std::vector<std::string> args) const {
    return e2e::RunProcess(devhostCommand(std::move(args)), dir_.string());
  }
  std::vector<std::string> devhostCommand(std::vector<std::string> args) const {
    std::vector<std::string> command = Program(DEVHOST_PATH);
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }
  // Whole records in the history file.
  std::size_t records(const std::string& history) const {
    return Slurp(path(history)).size() / RECORD_SIZE;
  }
  // The same as devhost() with its files capped at `bytes`, as on a full disk.
  e2e::ProcessResult devhostWithFileLimit(const std::vector<std::string>& args,
                                          long long bytes) const {
    return e2e::RunProcessWithFileLimit(overTcp(args), dir_.string(), bytes);
  }
  std::vector<std::string> overTcp(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--tcp", "127.0.0.1:" + std::to_string(port())});
    return devhostCommand(std::move(args));
  }
  // What the test directory holds, apart from the captured output of the runs.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name != "stdout.txt" && name != "stderr.txt") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  int port() const { return monitor_ ? monitor_->port() : 0; }

  // Every record in history.bin is one of the simulator's rounds whole, and the
  // summary counts them. The model is deterministic: a read from register 0 starts
  // its next round, at most once per round of a run of `rounds`.
  void expectWholeRounds(const std::string& out, int rounds) const {
    const std::string history = Slurp(path("history.bin"));
    const std::size_t completed = history.size() / RECORD_SIZE;
    ASSERT_GE(completed, 1u);
    EXPECT_EQ(history.size() % RECORD_SIZE, 0u);
    EXPECT_NE(out.find("rounds completed: " + std::to_string(completed) + " of " +
                       std::to_string(rounds)),
              std::string::npos)
        << out;
    std::vector<std::vector<std::uint16_t>> modelRounds;
    BatteryModel model = seededModel();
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

  void expectPointsMatchSimulator(const Json::Value& points) const {
    const std::vector<std::uint16_t> registers = monitor_->registers();
    ASSERT_TRUE(points.isObject());
    EXPECT_EQ(points.size(), 7830u);  // 7,829 point keys and the update time
    EXPECT_TRUE(points["更新时间"].isString());
    for (const PointProbe& probe : Probes()) {
      SCOPED_TRACE(probe.key);
      ASSERT_TRUE(points[probe.key].isDouble());
      EXPECT_EQ(points[probe.key].asDouble(), Published(registers[probe.address], probe.divisor));
    }
    EXPECT_EQ(points["1组设备-SOC"].asDouble(), 87.0);
    EXPECT_EQ(points["1组设备-母线电压H"].asDouble(), 253.39999389648438);
  }

  fs::path dir_;
  std::unique_ptr<devhost::SimulatedMonitor> monitor_;
};

TEST_F(DevhostEndToEnd, TcpRoundPublishesTheSeededRegisters) {
  startTcp();
  const auto run = devhost({"--points", path("points.json"), "--events", path("events.jsonl"),
                            "--history", path("history.bin")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("rounds completed: 1 of 1"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  group 1: SOC 87 %, bus voltage 253.40 V"), std::string::npos)
      << run.out;

  const std::string record = Slurp(path("history.bin"));
  ASSERT_EQ(record.size(), static_cast<std::size_t>(RECORD_SIZE));
  const std::vector<std::uint16_t> registers = monitor_->registers();
  for (int r = 0; r < REGISTER_COUNT; ++r) ASSERT_EQ(RecordRegister(record, r), registers[r]) << r;

  const auto reads = Events(path("events.jsonl"), "modbus_read_registers");
  ASSERT_EQ(reads.size(), 63u);
  EXPECT_EQ(reads.back()["address"], 7750);
  EXPECT_EQ(reads.back()["count"], 124);
  const auto published = Events(path("events.jsonl"), "SendSP");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["type"], DATA_TYPE_CODE);
  EXPECT_EQ(published[0]["length"], RECORD_SIZE);
  EXPECT_EQ(Events(path("events.jsonl"), "SaveDeviceHistory").size(), 1u);

  expectPointsMatchSimulator(ParseJson(Slurp(path("points.json"))));
}

TEST_F(DevhostEndToEnd, RtuRoundOverAPseudoTerminalPair) {
  e2e::PtyPair line(dir_.string());
  if (!line.ready()) GTEST_SKIP() << "socat is not installed or gave no pseudo-terminal pair";
  monitor_ = devhost::SimulatedMonitor::StartRtu(seededModel(), {line.first(), 9600, 'E', 5});
  const auto run =
      devhostAlone({"--rtu", line.second(), "--baud", "9600", "--parity", "E", "--slave", "5",
                    "--history", path("history.bin"), "--points", path("points.json")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("rounds completed: 1 of 1"), std::string::npos) << run.out;
  const std::string record = Slurp(path("history.bin"));
  ASSERT_EQ(record.size(), static_cast<std::size_t>(RECORD_SIZE));
  const std::vector<std::uint16_t> registers = monitor_->registers();
  for (int r = 0; r < REGISTER_COUNT; ++r) ASSERT_EQ(RecordRegister(record, r), registers[r]) << r;
  expectPointsMatchSimulator(ParseJson(Slurp(path("points.json"))));
}

// Both take the host as a name or as an IPv4 or bracketed IPv6 literal, and show it
// as given.
TEST_F(DevhostEndToEnd, PollsTheStandaloneSimulator) {
  std::vector<std::string> hosts = {"127.0.0.1", "localhost"};
  if (HasIpv6Loopback()) hosts.emplace_back("[::1]");
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const std::string& host = hosts[i];
    SCOPED_TRACE(host);
    std::vector<std::string> command = Program(CELLRACK_SIM_PATH);
    command.insert(command.end(), {"--tcp", host + ":0", "--sim-registers", path("seed.txt")});
    // Output files of its own: until it truncates them, the last case's output would be read.
    e2e::BackgroundProcess sim(command, dir_.string(), "sim" + std::to_string(i));
    // It names its port: "cellrack-sim: Modbus TCP on 127.0.0.1:40123".
    const std::string marker = "Modbus TCP on ";
    std::string address;
    ASSERT_TRUE(sim.waitFor(
        [&](const std::string& text) {
          const auto at = text.find(marker);
          const auto end = text.find('\n', at);
          if (at == std::string::npos || end == std::string::npos) return false;
          address = text.substr(at + marker.size(), end - at - marker.size());
          return true;
        },
        false))
        << sim.err();
    EXPECT_EQ(address.rfind(host + ":", 0), 0u) << address;
    const auto run = devhostAlone({"--tcp", address, "--points", path("points.json")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(", over Modbus TCP " + address + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(ParseJson(Slurp(path("points.json")))["1组设备-SOC"].asDouble(), 87.0);
  }
}

TEST_F(DevhostEndToEnd, ReportsWhetherTheDeviceConfirmedAWrite) {
  struct Case {
    const char* name;
    const char* write;
    Fault fault;
    const char* verdict;
    int status;
  };
  const std::vector<Case> cases = {
      {"single", "300=1234", Fault{}, " at 300: confirmed\n", 0},
      {"multiple", "300=1,2,3", Fault{}, " at 300: confirmed\n", 0},
      {"single, wrong echo", "300=1234", Fault{FaultKind::WrongEcho}, " at 300: failed\n", 3},
      {"multiple, wrong echo", "300=1,2,3", Fault{FaultKind::WrongEcho}, " at 300: failed\n", 3},
      // An exception answer is an answer: the device refused the write.
      {"past the register map", "7874=5", Fault{},
       " at 7874: failed (exception answer: illegal data address)\n", 3},
      {"multiple past the register map", "7873=1,2", Fault{},
       " at 7873: failed (exception answer: illegal data address)\n", 3},
      {"server failure", "300=1", Fault{FaultKind::Exception, 0, -1, 4},
       " at 300: failed (exception answer: server device failure)\n", 3},
      {"time-out", "300=1", Fault{FaultKind::NoAnswer},
       " at 300: no answer (Connection timed out)\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startTcp();
    monitor_->setFault(c.fault);
    const auto run = devhost({"--rounds", "0", "--write", c.write, "--events", path("e.jsonl")});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.out.find(c.verdict), std::string::npos) << run.out;
    if (c.fault.kind == FaultKind::None && c.status == 0) {
      const std::vector<std::uint16_t> registers = monitor_->registers();
      EXPECT_EQ(registers[300], std::string(c.write) == "300=1234" ? 1234 : 1);
    }
    // The result was asked for with a code the device passes on, room for four bytes.
    const auto asked = Events(path("e.jsonl"), "DeviceIoControl");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back()["outLen"], 4);
  }
}

// A malformed answer is an answer too: the write failed, it did not go unanswered.
TEST_F(DevhostEndToEnd, AMalformedWriteAnswerIsAFailedWrite) {
  startTcp();
  // The echo of function 6 loses its last byte; the header's length follows suit.
  testproxy::FaultProxy proxy(port(), [](int) {
    return testproxy::Treatment{std::chrono::milliseconds(0), false, false, 1,
                                [](testproxy::Frame& frame) {
                                  frame.pop_back();
                                  frame[5] = static_cast<std::uint8_t>(frame[5] - 1);
                                }};
  });
  const auto run = devhostAlone(
      {"--tcp", "127.0.0.1:" + std::to_string(proxy.port()), "--rounds", "0", "--write", "300=1"});
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_NE(run.out.find("write 1 register(s) at 300: failed (answer of the wrong size or "
                         "function (4 bytes))\n"),
            std::string::npos)
      << run.out;
}

TEST_F(DevhostEndToEnd, RestoresACachedRecord) {
  startTcp();
  std::string cached(RECORD_SIZE, '\0');
  const std::uint32_t dataId = 77;
  std::memcpy(&cached[0], &dataId, sizeof dataId);
  const std::uint16_t soc = 42;
  std::memcpy(&cached[4 + 2 * devhost::GroupRegister(1, 10)], &soc, sizeof soc);
  std::ofstream(path("cached.bin"), std::ios::binary) << cached;
  std::ofstream(path("short.bin"), std::ios::binary) << cached.substr(1);

  const auto run = devhost({"--rounds", "0", "--restore", path("cached.bin"), "--history",
                            path("history.bin"), "--points", path("points.json")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("restore: accepted (15759 bytes)"), std::string::npos) << run.out;
  const std::string stored = Slurp(path("history.bin"));
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(RECORD_SIZE));
  EXPECT_EQ(stored.substr(0, 4), cached.substr(0, 4));
  EXPECT_EQ(RecordRegister(stored, devhost::GroupRegister(1, 10)), 42);
  EXPECT_EQ(ParseJson(Slurp(path("points.json")))["1组设备-SOC"].asDouble(), 42.0);

  fs::remove(path("history.bin"));
  const auto refused =
      devhost({"--rounds", "0", "--restore", path("short.bin"), "--history", path("history.bin")});
  // A step that failed, as an unconfirmed write is.
  EXPECT_EQ(refused.status, 3) << refused.err;
  EXPECT_NE(refused.out.find("restore: refused (15758 bytes)"), std::string::npos) << refused.out;
  EXPECT_EQ(Slurp(path("history.bin")), "");
}

// Block 10 of the first round gets no answer: that round stays unfinished and
// publishes nothing; the second starts again at block 0 and completes.
TEST_F(DevhostEndToEnd, ADeviceThatStopsAnsweringLeavesTheRoundUnfinished) {
  startTcp();
  monitor_->setFault(Fault{FaultKind::NoAnswer, 10, 1});
  const auto run = devhost(
      {"--rounds", "2", "--events", path("events.jsonl"), "--history", path("history.bin")});
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_NE(run.out.find("round 1 unfinished after 10 of 63 answers"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("SPModbus get error"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("rounds completed: 1 of 2"), std::string::npos) << run.out;
  const auto reads = Events(path("events.jsonl"), "modbus_read_registers");
  ASSERT_EQ(reads.size(), 11u + 63u);
  EXPECT_EQ(reads[11]["address"], 0);
  EXPECT_EQ(Events(path("events.jsonl"), "SendSP").size(), 1u);
  EXPECT_EQ(Slurp(path("history.bin")).size(), static_cast<std::size_t>(RECORD_SIZE));
}

// Where the point-object request generates the object (here mode 2), a last round
// left unfinished lends none of its blocks to --points: the file holds the last
// completed round, as the history holds it.
TEST_F(DevhostEndToEnd, PointsHoldTheLastCompletedRoundAfterAnUnfinishedOne) {
  std::ofstream(path("settings.json")) << R"({"appSetting": {"b_mode": 2}})";
  startTcp();
  monitor_->setFault(Fault{FaultKind::NoAnswer, 63 + 10, 1});
  const auto run = devhost({"--rounds", "2", "--settings", path("settings.json"), "--history",
                            path("history.bin"), "--points", path("points.json")});
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_NE(run.out.find("round 2 unfinished after 10 of 63 answers"), std::string::npos)
      << run.out;
  const std::string record = Slurp(path("history.bin"));
  ASSERT_EQ(record.size(), static_cast<std::size_t>(RECORD_SIZE));
  // Round 2 read blocks 0 to 9 again, and the simulator drifts between rounds.
  const std::vector<std::uint16_t> round2 = monitor_->registers();
  int drifted = 0;
  for (int r = 0; r < 10 * 125; ++r) drifted += RecordRegister(record, r) != round2[r] ? 1 : 0;
  ASSERT_GT(drifted, 0);
  EXPECT_EQ(PointsWithoutTime(path("points.json")), PointsOf(record));
}

// An answer that comes after its request timed out never passes for a later
// request's, whether it comes on its own or in one segment with the next answer:
// every round that does not run out of time publishes the simulator's registers.
TEST_F(DevhostEndToEnd, ALateAnswerNeverPassesForALaterRequests) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    testproxy::Treatment late;  // the answer to block 4 of round 1
    int rounds;
  };
  const std::vector<Case> cases = {
      {"sent with the next answer", {milliseconds(0), false, true, 1, {}}, 2},
      {"held back 2.5 s", {milliseconds(2500), false, false, 1, {}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startTcp();
    testproxy::FaultProxy proxy(
        port(), [&c](int answer) { return answer == 4 ? c.late : testproxy::Treatment{}; });
    fs::remove(path("history.bin"));
    const auto run = devhostAlone({"--tcp", "127.0.0.1:" + std::to_string(proxy.port()), "--rounds",
                                   std::to_string(c.rounds), "--history", path("history.bin")});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_NE(run.out.find("round 1 unfinished after 4 of 63 answers: Connection timed out\n"),
              std::string::npos)
        << run.out;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("round ", 0) == 0) {
        EXPECT_NE(line.find(": Connection timed out"), line.npos) << line;
      }
    }
    expectWholeRounds(run.out, c.rounds);
  }
}

// Over RTU an answer carries no id: one later than the time-out comes while a later
// request is waited for, and would pass for that request's answer (two blocks of 125
// registers look alike). The link reads one register before its next request and
// drops every frame until that answer comes; no record and no point object holds
// the late answer.
TEST_F(DevhostEndToEnd, ALateRtuAnswerNeverPassesForALaterRequests) {
  e2e::PtyPair line(dir_.string());
  if (!line.ready()) GTEST_SKIP() << "socat is not installed or gave no pseudo-terminal pair";
  monitor_ = devhost::SimulatedMonitor::StartRtu(seededModel(), {line.first(), 9600, 'N', 1});
  // Block 4 of round 1 is answered 2.2 s late; devhost waits 1 s.
  monitor_->setFault(Fault{FaultKind::LateAnswer, 4, 1, 4, std::chrono::milliseconds(2200)});
  const int rounds = 6;
  const auto run =
      devhostAlone({"--rtu", line.second(), "--rounds", std::to_string(rounds), "--history",
                    path("history.bin"), "--points", path("points.json")});
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_NE(run.out.find("round 1 unfinished after 4 of 63 answers: Connection timed out\n"),
            std::string::npos)
      << run.out;
  expectWholeRounds(run.out, rounds);
  // Rounds completed within one second share a point object: one of theirs.
  const Json::Value points = PointsWithoutTime(path("points.json"));
  const std::string history = Slurp(path("history.bin"));
  bool found = false;
  for (std::size_t at = 0; at + RECORD_SIZE <= history.size(); at += RECORD_SIZE) {
    found = found || points == PointsOf(history.substr(at, RECORD_SIZE));
  }
  EXPECT_TRUE(found) << "the point object is no stored record's";
}

// A second run on a serial line that a run holds is refused before it sends anything:
// two masters on one line would take each other's answers.
TEST_F(DevhostEndToEnd, ASerialLineServesOneRunAtATime) {
  e2e::PtyPair line(dir_.string());
  if (!line.ready()) GTEST_SKIP() << "socat is not installed or gave no pseudo-terminal pair";
  monitor_ = devhost::SimulatedMonitor::StartRtu(seededModel(), {line.first(), 9600, 'N', 1});
  e2e::BackgroundProcess first(
      devhostCommand({"--rtu", line.second(), "--rounds", "100000", "--interval", "0.05",
                      "--history", path("history.bin")}),
      dir_.string(), "first");
  ASSERT_TRUE(
      e2e::WaitUntil([&] { return records("history.bin") >= 1; }, std::chrono::seconds(30)));
  const auto second = devhostAlone({"--rtu", line.second(), "--history", path("second.bin")});
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  // Without CAP_SYS_ADMIN the first run's exclusive mode refuses the open; with it,
  // its lock refuses the line.
  const char* refusal = e2e::HoldsSysAdmin() ? devhost::LINE_IN_USE : devhost::LINE_EXCLUSIVE;
  EXPECT_EQ(second.err, "devhost: " + line.second() + " is " + refusal + "\n");
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(Slurp(path("second.bin")).empty());
  EXPECT_EQ(first.stop(SIGINT), 130) << first.err();
  EXPECT_NE(first.out().find("rounds completed: " + std::to_string(records("history.bin"))),
            std::string::npos)
      << first.out();
  // The second run sent nothing: the first lost no answer (the signal may cut its last
  // round short).
  std::istringstream lines(first.out());
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" unfinished ") != std::string::npos) {
      EXPECT_NE(line.find(": interrupted"), std::string::npos) << line;
    }
  }
  // Once it has ended, the line is free again.
  const auto third = devhostAlone({"--rtu", line.second(), "--rounds", "1"});
  EXPECT_EQ(third.status, 0) << third.out << third.err;
}

// A run refused a serial line leaves it as it was: its rate and framing are not
// changed, not even for a moment, and nothing is sent. The refusal says what it may
// mean: a line held by another run (its lock), or one in exclusive mode, which a run
// killed before it could clear the mode leaves behind while another process (here
// the test, as socat would) keeps the line open. Each run starts without
// CAP_SYS_ADMIN, which would pass the exclusive mode.
TEST_F(DevhostEndToEnd, ARefusedRunLeavesTheSerialLineAsItWas) {
  struct Case {
    const char* name;
    bool killedRun;  // else the line's lock is held, as another run holds it
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"held by another run", false, devhost::LINE_IN_USE},
      {"left in exclusive mode by a killed run", true, devhost::LINE_EXCLUSIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::WatchedTerminal line;
    ASSERT_TRUE(line.ready()) << "no pseudo-terminal";
    const std::vector<std::string> rtu = {"--rtu", line.path(), "--baud", "19200", "--parity", "E"};
    devhost::Descriptor lock;
    if (c.killedRun) {
      e2e::BackgroundProcess killed(e2e::WithoutSysAdmin(devhostCommand(rtu)), dir_.string(),
                                    "killed");
      // Its first line comes once the line is open and in exclusive mode.
      ASSERT_TRUE(e2e::WaitUntil(
          [&] { return killed.out().find(" over Modbus RTU ") != std::string::npos; },
          std::chrono::seconds(30)))
          << killed.err();
      EXPECT_EQ(killed.stop(SIGKILL), -1);
    } else {
      lock = devhost::Descriptor(open(line.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
      ASSERT_EQ(flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    }
    line.touched();
    const auto run = e2e::RunProcess(e2e::WithoutSysAdmin(devhostCommand(rtu)), dir_.string());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "devhost: " + line.path() + " is " + c.refusal + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(line.touched());
  }
}

// SIGINT, SIGTERM or SIGHUP mid-run, with standard output in a file: the answer waited for
// is given up without waiting out the time-out (the round says "interrupted"), the
// pause is cut short, and the point object of the last completed round and the
// summary are written before devhost exits with 128 + the signal. Round 2 gets no
// answer from block 10 on.
TEST_F(DevhostEndToEnd, AStopSignalEndsTheRunWithItsOutputs) {
  enum class When { Waiting, PauseAfterRound1, PauseAfterRound2 };
  struct Case {
    const char* name;
    bool rtu;
    const char* interval;
    When when;
    int signal;
    int status;
    const char* unfinished;  // the line of round 2, if it starts
  };
  const char* interrupted = "round 2 unfinished after 10 of 63 answers: interrupted\n";
  const char* timedOut = "round 2 unfinished after 10 of 63 answers: Connection timed out\n";
  const std::vector<Case> cases = {
      {"tcp, SIGINT while waiting for an answer", false, "0", When::Waiting, SIGINT, 130,
       interrupted},
      {"rtu, SIGTERM while waiting for an answer", true, "0", When::Waiting, SIGTERM, 143,
       interrupted},
      {"tcp, SIGTERM in a pause of 1000 s", false, "1000", When::PauseAfterRound1, SIGTERM, 143,
       nullptr},
      // The terminal closed.
      {"tcp, SIGHUP in a pause of 1000 s", false, "1000", When::PauseAfterRound1, SIGHUP, 129,
       nullptr},
      // The line of the unfinished round is in the file before the signal comes.
      {"tcp, SIGINT in the pause after an unfinished round", false, "2", When::PauseAfterRound2,
       SIGINT, 130, timedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<e2e::PtyPair> line;
    std::vector<std::string> args;
    if (c.rtu) {
      line = std::make_unique<e2e::PtyPair>(dir_.string());
      if (!line->ready()) continue;  // no socat: the TCP cases still run
      monitor_ = devhost::SimulatedMonitor::StartRtu(seededModel(), {line->first(), 9600, 'N', 1});
      args = {"--rtu", line->second()};
    } else {
      startTcp();
      args = {"--tcp", "127.0.0.1:" + std::to_string(port())};
    }
    monitor_->setFault(Fault{FaultKind::NoAnswer, 63 + 10});  // from block 10 of round 2 on
    fs::remove(path("history.bin"));
    fs::remove(path("points.json"));
    args.insert(args.end(), {"--rounds", "100", "--interval", c.interval, "--history",
                             path("history.bin"), "--points", path("points.json")});
    e2e::BackgroundProcess run(devhostCommand(args), dir_.string(), "devhost");
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
          switch (c.when) {
            case When::Waiting:
              return monitor_->requestsServed() == 63 + 11;
            case When::PauseAfterRound1:
              return records("history.bin") == 1;
            case When::PauseAfterRound2:
              return run.out().find(c.unfinished) != std::string::npos;
          }
          return false;
        },
        std::chrono::seconds(30)))
        << run.out();
    EXPECT_EQ(run.stop(c.signal), c.status) << run.out() << run.err();
    const std::string out = run.out();
    if (c.unfinished != nullptr) {
      EXPECT_NE(out.find(c.unfinished), std::string::npos) << out;
    }
    EXPECT_NE(out.find("rounds completed: 1 of 100"), std::string::npos) << out;
    EXPECT_NE(out.find("points: "), std::string::npos) << out;
    EXPECT_EQ(records("history.bin"), 1u);
    const Json::Value points = ParseJson(Slurp(path("points.json")));
    EXPECT_EQ(points.size(), 7830u);
    EXPECT_EQ(points["1组设备-SOC"].asDouble(), 87.0);
    monitor_.reset();
  }
}

// The device's server or serial line goes away mid-run and comes back under the
// same address: the rounds in between stay unfinished and say why, and the link is
// opened again for the rounds after. The serial device is given relative to where
// devhost starts (the test's directory), with another --workdir: it is reopened
// where it was first opened.
TEST_F(DevhostEndToEnd, ALostLinkIsReopenedByALaterRound) {
  for (const bool rtu : {false, true}) {
    SCOPED_TRACE(rtu ? "rtu" : "tcp");
    const std::vector<std::string> links = {path("sim-tty"), path("devhost-tty")};
    std::unique_ptr<e2e::PtyPair> line;
    int tcpPort = 0;
    const auto startDevice = [&] {
      if (!rtu) {
        monitor_ = devhost::SimulatedMonitor::StartTcp(seededModel(), "127.0.0.1", tcpPort);
        tcpPort = monitor_->port();
        return true;
      }
      line = std::make_unique<e2e::PtyPair>(dir_.string(), links);
      if (!line->ready()) return false;
      monitor_ = devhost::SimulatedMonitor::StartRtu(seededModel(), {links[0], 9600, 'N', 1});
      return true;
    };
    if (!startDevice()) continue;  // no socat: the TCP case still runs
    fs::create_directories(dir_ / "work");
    const fs::path relative = fs::path(links[1]).lexically_relative(fs::current_path());
    std::vector<std::string> args = {"--rtu", relative.string(), "--workdir", path("work")};
    if (!rtu) args = {"--tcp", "127.0.0.1:" + std::to_string(tcpPort)};
    fs::remove(path("history.bin"));
    args.insert(args.end(),
                {"--rounds", "100000", "--interval", "0.1", "--history", path("history.bin")});
    e2e::BackgroundProcess run(devhostCommand(args), dir_.string(), "devhost");
    ASSERT_TRUE(
        e2e::WaitUntil([&] { return records("history.bin") >= 1; }, std::chrono::seconds(30)));

    monitor_.reset();
    line.reset();
    // A round tried to open the link again, and said why it could not.
    const std::string reopening = " unfinished after 0 of 63 answers: cannot reopen the link to " +
                                  (rtu ? (fs::current_path() / relative).string() : args[1]) + ": ";
    ASSERT_TRUE(e2e::WaitUntil([&] { return run.out().find(reopening) != std::string::npos; },
                               std::chrono::seconds(30)))
        << run.out();
    const std::size_t before = records("history.bin");
    ASSERT_TRUE(startDevice());
    EXPECT_TRUE(
        e2e::WaitUntil([&] { return records("history.bin") > before; }, std::chrono::seconds(30)))
        << run.out();
    EXPECT_EQ(run.stop(SIGINT), 130) << run.err();
    const std::string history = Slurp(path("history.bin"));
    EXPECT_EQ(RecordRegister(history.substr(history.size() - RECORD_SIZE), 72), 87);
    monitor_.reset();
  }
}

TEST_F(DevhostEndToEnd, SignalFileChecksReachTheEventsFile) {
  startTcp();
  fs::create_directories(dir_ / "work" / "ini");
  std::ofstream(dir_ / "work" / "ini" / "1.ini") << "[AI]\n1组设备-SOC=0123456789,SOC of group 1\n"
                                                    "[ALARM]\n1组设备-SOC=0123456789\n";
  std::ofstream(path("settings.json")) << R"({"aoSetting": {"0123456789": {"absDelta": 1}}})";
  const auto run = devhost({"--workdir", path("work"), "--settings", path("settings.json"),
                            "--events", path("events.jsonl")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto checks = Events(path("events.jsonl"), "CheckThreshold");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]["id"], "0126456719");
  EXPECT_EQ(checks[0]["name"], "SOC of group 1");
  EXPECT_EQ(checks[0]["value"], 87.0);
  EXPECT_EQ(checks[0]["kind"], 1);
  const auto reports = Events(path("events.jsonl"), "CheckAOReport");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["id"], "0123456789");
  EXPECT_EQ(reports[0]["value"], 87.0);
}

TEST_F(DevhostEndToEnd, ThresholdSettingsRaiseAlarmsInTheEventsFile) {
  startTcp();
  std::ofstream(path("settings.json")) << R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {
      "a": {"ID": "A1", "SignalName": "1组设备-SOC",
            "UpValue": 80, "UpReconverValue": 70, "UpAlarmLevel": 2},
      "b": {"ID": "B1", "SignalName": "V-BUS-1 1#电池电压",
            "LowValue": "2.2", "LowReconverValue": "2.25", "LowAlarmLevel": 1},
      "c": {"ID": "C1", "SignalName": "环境温度",
            "UpValue": 40, "UpReconverValue": 35, "UpAlarmLevel": 1}}})";
  const auto run = devhost({"--settings", path("settings.json"), "--events", path("events.jsonl")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto alarms = Events(path("events.jsonl"), "CheckThresholdBool");
  ASSERT_EQ(alarms.size(), 3u);
  // Upper maps first, keys in byte order; then the lower map.
  EXPECT_EQ(alarms[0]["alarmId"], "A1001");
  EXPECT_EQ(alarms[0]["level"], 2);
  EXPECT_EQ(alarms[0]["active"], true);
  EXPECT_EQ(alarms[0]["valueText"], "87");
  EXPECT_EQ(alarms[0]["message"], "当前值87高于阈值:80");
  EXPECT_EQ(alarms[1]["alarmId"], "C1001");
  EXPECT_EQ(alarms[1]["active"], false);
  EXPECT_EQ(alarms[1]["message"], "");
  EXPECT_EQ(alarms[2]["alarmId"], "B1003");
  EXPECT_EQ(alarms[2]["name"], "V-BUS-1 1#电池电压");
  EXPECT_EQ(alarms[2]["active"], true);
}

// Settings may carry comments (jsoncpp reads them); the events file's lines never do.
TEST_F(DevhostEndToEnd, EveryEventsLineIsOneJsonObjectWhateverCommentsTheSettingsHold) {
  startTcp();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/* lead */ {}", "{}"},
      {"{\"appSetting\": {\"b_mode\": 5} // five\n}", R"({"appSetting": {"b_mode": 5}})"},
      {"// the report of SOC\n{\"aoSetting\": {\"0123456789\": /* on */ {\"absDelta\": 1 // one\n"
       "}}} // end\n",
       R"({"aoSetting": {"0123456789": {"absDelta": 1}}})"},
  };
  for (const auto& [text, setting] : cases) {
    SCOPED_TRACE(text);
    std::ofstream(path("settings.json")) << text;
    const auto run = devhost({"--settings", path("settings.json"), "--events", path("e.jsonl")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto init = Events(path("e.jsonl"), "InitSetting");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0]["setting"], ParseJson(setting));
    EXPECT_EQ(Events(path("e.jsonl"), "SaveDeviceHistory").size(), 1u);
  }
}

int ClosedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    address.sin_port = htons(1);  // nothing listens there either
  }
  close(s);
  return ntohs(address.sin_port);
}

TEST_F(DevhostEndToEnd, RefusesBadInputWithOneLineAndNoCrash) {
  std::ofstream(path("bad.json")) << "{not json";
  std::ofstream(path("bad-seed.txt")) << "72 99999\n";
  std::ofstream(path("array.json")) << R"({"appSetting": {"b_mode": [1]}})";
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  std::vector<Case> cases = {
      {{"--bogus"}, 2},
      {{"--rounds", "many"}, 2},
      {{"--tcp", "127.0.0.1:" + std::to_string(ClosedPort())}, 1},
      {{"--tcp", "127.0.0.1:0"}, 2},
      {{"--tcp", "::1:502"}, 2},
      {{"--tcp", "127.0.0.1:+502"}, 2},
      {{"--tcp", "127.0.0.1: 502"}, 2},
      {{"--slave", "3"}, 2},
      {{"--rtu", path("bad.json")}, 1},
      {{"--rtu", path("no-such-tty"), "--baud", "12345"}, 2},
      {{"--rtu", path("no-such-tty")}, 1},
      {{"--settings", path("missing.json")}, 1},
      {{"--settings", path("bad.json")}, 1},
      {{"--settings", path("array.json")}, 1},
      {{"--restore", path("missing.bin")}, 1},
      {{"--sim-registers", path("bad-seed.txt")}, 1},
      {{"--sim-registers", path("missing.txt")}, 1},
      {{"--plugin", path("missing.so")}, 1},
      {{"--plugin", path("bad.json")}, 1},
      {{"--workdir", path("missing-dir")}, 1},
      {{"--write", "300=1,2,"}, 2},  // a value lost at the end, as "300=1,,2"
      {{"--events", path("missing-dir/events.jsonl")}, 1},
  };
  // An empty path is none: the run would do without what was asked.
  for (const char* option : {"--rtu", "--sim-registers", "--plugin", "--settings", "--workdir",
                             "--restore", "--history", "--events", "--points"}) {
    cases.push_back({{option, ""}, 2});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = devhostAlone(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err.rfind("devhost: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// An input it cannot use is refused before anything runs, with one line that names
// the file (and for a setting, the signal and the member) and says why in words a
// user knows; nothing is read from what could never end (/dev/zero), and nothing
// waits for a named pipe's writer.
TEST_F(DevhostEndToEnd, SaysWhichInputItCannotUseAndWhy) {
  const std::string dir = path("dir");
  fs::create_directories(dir);
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string notRegular = ": not a regular file\n";
  std::ofstream(path("large.bin"), std::ios::binary) << std::string(RECORD_SIZE + 1, '\0');
  std::ofstream(path("quoted.json")) << R"({"aoSetting": {"0123456789": {"absDelta": "0.5"}}})";
  std::ofstream(path("misspelt.json")) << R"({"aoSetting": {"0123456789": {"absdelta": 0.5}}})";
  std::ofstream(path("commented.json"))
      << "{\"aoSetting\": {\"0123456789\": {\"absDelta\": \"0.5\" // half a percent\n}}}";
  const auto missing = [&](const std::string& name) {
    return "devhost: cannot read " + path(name) + ": No such file or directory\n";
  };
  // A path in the test's directory as given from where the programs start.
  const auto relative = [&](const std::string& name) {
    return fs::path(path(name)).lexically_relative(fs::current_path()).string();
  };
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {DEVHOST_PATH, {"--settings", dir}, "devhost: cannot read " + dir + ": Is a directory\n"},
      {DEVHOST_PATH, {"--settings", path("missing.json")}, missing("missing.json")},
      {DEVHOST_PATH, {"--settings", "/dev/zero"}, "devhost: cannot read /dev/zero" + notRegular},
      {DEVHOST_PATH, {"--settings", fifo}, "devhost: cannot read " + fifo + notRegular},
      {DEVHOST_PATH,
       {"--settings", path("quoted.json")},
       "devhost: " + path("quoted.json") +
           R"(: aoSetting "0123456789": "absDelta" must be a number, not "0.5")"
           "\n"},
      // The value is shown without the comment written beside it.
      {DEVHOST_PATH,
       {"--settings", path("commented.json")},
       "devhost: " + path("commented.json") +
           R"(: aoSetting "0123456789": "absDelta" must be a number, not "0.5")"
           "\n"},
      {DEVHOST_PATH,
       {"--settings", path("misspelt.json")},
       "devhost: " + path("misspelt.json") +
           R"(: aoSetting "0123456789": unknown member "absdelta" )"
           "(absDelta, pctDelta or periodMinutes)\n"},
      {DEVHOST_PATH,
       {"--restore", "/dev/zero"},
       "devhost: cannot read /dev/zero: not a regular file\n"},
      {DEVHOST_PATH, {"--restore", dir}, "devhost: cannot read " + dir + ": Is a directory\n"},
      {DEVHOST_PATH,
       {"--restore", path("large.bin")},
       "devhost: cannot read " + path("large.bin") +
           ": 15760 bytes, more than a round record (15759 bytes)\n"},
      {DEVHOST_PATH, {"--restore", path("missing.bin")}, missing("missing.bin")},
      {DEVHOST_PATH,
       {"--sim-registers", dir},
       "devhost: cannot read " + dir + ": Is a directory\n"},
      {DEVHOST_PATH, {"--sim-registers", path("missing.txt")}, missing("missing.txt")},
      {DEVHOST_PATH,
       {"--sim-registers", "/dev/zero"},
       "devhost: cannot read /dev/zero" + notRegular},
      {CELLRACK_SIM_PATH,
       {"--tcp", "127.0.0.1:0", "--sim-registers", dir},
       "cellrack-sim: cannot read " + dir + ": Is a directory\n"},
      {CELLRACK_SIM_PATH,
       {"--tcp", "127.0.0.1:0", "--sim-registers", "/dev/zero"},
       "cellrack-sim: cannot read /dev/zero" + notRegular},
      {DEVHOST_PATH,
       {"--events", path("both"), "--history", path("both")},
       "devhost: --events and --history name the same file: " + path("both") + "\n"},
      // devhost names a file by the absolute path it makes of it, cellrack-sim as given.
      {DEVHOST_PATH,
       {"--settings", relative("missing.json")},
       "devhost: cannot read " + (fs::current_path() / relative("missing.json")).string() +
           ": No such file or directory\n"},
      {DEVHOST_PATH,
       {"--workdir", relative("missing-dir")},
       "devhost: cannot enter " + (fs::current_path() / relative("missing-dir")).string() +
           ": No such file or directory\n"},
      {CELLRACK_SIM_PATH,
       {"--tcp", "127.0.0.1:0", "--sim-registers", relative("missing.txt")},
       "cellrack-sim: cannot read " + relative("missing.txt") + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> command = Program(c.program);
    command.insert(command.end(), c.args.begin(), c.args.end());
    const auto run = e2e::RunProcess(command, dir_.string(), 10);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_FALSE(fs::exists(path("both")));
}

TEST_F(DevhostEndToEnd, SimulatorCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // how standard output starts
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "usage: cellrack-sim [options]\n"},
      {{"-h"}, 0, "usage: cellrack-sim [options]\n"},
      {{"--tcp", "127.0.0.1:0", "--baud", "12345"}, 2, ""},
      {{"--rtu", path("no-such-tty"), "--baud", "250000"}, 2, ""},
      {{"--tcp", "::1:0"}, 2, ""},
      {{"--tcp", "127.0.0.1:0", "--rtu", path("no-such-tty")}, 2, ""},
      {{"--baud", "9600"}, 2, ""},
      {{"--parity", "E"}, 2, ""},
      {{"--slave", "3"}, 2, ""},
      {{"--tcp", "127.0.0.1:0", "--tcp", "127.0.0.1:0"}, 2, ""},
      {{"--tcp", "127.0.0.1:+0"}, 2, ""},
      {{"--tcp", "127.0.0.1: 0"}, 2, ""},
      {{"--bogus"}, 2, ""},
      {{"--bogus", "1"}, 2, ""},
      {{"--rtu", path("no-such-tty")}, 1, ""},
      {{"--rtu", ""}, 2, ""},
      {{"--sim-registers", ""}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> command = Program(CELLRACK_SIM_PATH);
    command.insert(command.end(), c.args.begin(), c.args.end());
    const auto run = e2e::RunProcess(command, dir_.string(), 10);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
    if (c.status == 0) {
      EXPECT_NE(run.out.find("--sim-registers FILE"), std::string::npos) << run.out;
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.err.rfind("cellrack-sim: ", 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
  }
}

// Refusals that name the file or option and say what is wrong in words a user knows.
TEST_F(DevhostEndToEnd, MessagesSayWhatIsWrong) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string file = path("seed.txt");
  const std::vector<Case> cases = {
      {DEVHOST_PATH,
       {"--tcp", "[::1]:0"},
       2,
       "devhost: --tcp expects a port from 1 to 65535 after the host, not '0' in '[::1]:0'\n"},
      {DEVHOST_PATH,
       {"--rtu", file},
       1,
       "devhost: cannot open " + file + ": not a serial device\n"},
      {CELLRACK_SIM_PATH,
       {"--rtu", file},
       1,
       "cellrack-sim: cannot open " + file + ": not a serial device\n"},
      {CELLRACK_SIM_PATH, {"--bogus"}, 2, "cellrack-sim: unknown option '--bogus' (see --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> command = Program(c.program);
    command.insert(command.end(), c.args.begin(), c.args.end());
    const auto run = e2e::RunProcess(command, dir_.string(), 10);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.err, c.err);
  }
}

// A loopback listener whose queue is full: the kernel drops further connection
// requests, so a connect to it waits for an answer that does not come.
class FullListener {
 public:
  FullListener() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // The first fills the queue, the second's request is dropped.
    for (int i = 0; i < 2; ++i) {
      clients_.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
      // Not blocking: EINPROGRESS while the answer is waited for.
      if (connect(clients_.back(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
          errno != EINPROGRESS) {
        port_ = 0;
      }
    }
  }
  ~FullListener() {
    for (int client : clients_) close(client);
    close(listener_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  int port() const { return port_; }
  // Connects to it that wait for an answer: SYN_SENT (02) towards its port.
  int waiting() const {
    std::ostringstream remote;
    remote << ':' << std::uppercase << std::hex << std::setw(4) << std::setfill('0') << port_;
    std::istringstream table(Slurp("/proc/net/tcp"));
    int count = 0;
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::string slot, local, peer, state;
      fields >> slot >> local >> peer >> state;
      count += peer.size() > 5 && peer.substr(peer.size() - 5) == remote.str() && state == "02";
    }
    return count;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
};

// The connect waits devhost's time-out, 1 s, and says it got no answer; a stop signal
// during it ends the run as one during a round does.
TEST_F(DevhostEndToEnd, AConnectThatGetsNoAnswer) {
  const FullListener device;
  ASSERT_GT(device.port(), 0);
  const std::string address = "127.0.0.1:" + std::to_string(device.port());
  ASSERT_TRUE(e2e::WaitUntil([&] { return device.waiting() == 1; })) << device.waiting();
  const auto begin = std::chrono::steady_clock::now();
  const auto run = devhostAlone({"--tcp", address});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "devhost: cannot connect to " + address + ": no connection within 1 s\n");
  EXPECT_GE(took.count(), 1.0);

  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    e2e::BackgroundProcess connecting(
        devhostCommand({"--tcp", address, "--rounds", "3", "--write", "300=1"}), dir_.string(),
        "devhost");
    ASSERT_TRUE(e2e::WaitUntil([&] { return device.waiting() == 2; })) << device.waiting();
    EXPECT_EQ(connecting.stop(signal), 128 + signal) << connecting.out() << connecting.err();
    EXPECT_EQ(connecting.err(), "");
    EXPECT_NE(connecting.out().find("rounds completed: 0 of 3"), std::string::npos)
        << connecting.out();
    // No step that goes to the device follows the signal.
    EXPECT_NE(connecting.out().find("write 1 register(s) at 300: not sent (stopped)\n"),
              std::string::npos)
        << connecting.out();
  }
}

// Over TCP --slave sets the unit id, which a gateway routes on; the simulator answers
// every one.
TEST_F(DevhostEndToEnd, TheSlaveIdIsTheUnitIdOverTcp) {
  startTcp();
  const auto run = devhost({"--slave", "9", "--history", path("history.bin")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(", over Modbus TCP 127.0.0.1:" + std::to_string(port()) + ", unit id 9\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(records("history.bin"), 1u);
}

// The files hold whole records and lines only: history a multiple of a record,
// events empty or ending with a line break, every line JSON.
void ExpectWholeRecordsAndLines(const fs::path& history, const fs::path& events) {
  if (fs::is_regular_file(history)) {
    EXPECT_EQ(fs::file_size(history) % RECORD_SIZE, 0u) << fs::file_size(history);
  }
  if (!fs::is_regular_file(events)) return;
  const std::string text = Slurp(events);
  if (text.empty()) return;
  EXPECT_EQ(text.back(), '\n');
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    Json::Value event;
    EXPECT_TRUE(Json::Reader().parse(line, event) && event.isObject()) << line;
  }
}

// The round in which the run stopped, as the failure line names it ("; stopped after
// round 4 of 20"); 0 when it stopped before its first round.
std::string StoppedRound(const std::string& err) {
  const std::string marker = "; stopped after round ";
  const auto at = err.find(marker);
  if (at == std::string::npos) return "0";
  const auto begin = at + marker.size();
  return err.substr(begin, err.find(' ', begin) - begin);
}

// The run stops at the round's end with one line naming the file and the reason,
// and still sums up; the files end with their last whole record or line.
TEST_F(DevhostEndToEnd, AFullDiskStopsTheRunWithWholeRecordsAndLines) {
  const std::string history = path("h.bin");
  const std::string events = path("e.jsonl");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    long long limit;  // 0: none
    std::string err;  // how standard error starts
    int records;      // in the history file; -1: none asked for
  };
  const std::vector<Case> cases = {
      // Three records (47,277 bytes) fit; the fourth is cut at 50,000 and cut back.
      {"history",
       {"--rounds", "20", "--history", history, "--events", events},
       50000,
       "devhost: cannot write " + history + ": File too large; stopped after round 4 of 20\n",
       3},
      // A round writes about 4 kB of lines.
      {"events",
       {"--rounds", "20", "--events", events},
       10000,
       "devhost: cannot write " + events + ": File too large; stopped after round ",
       -1},
      {"events on a full device",
       {"--rounds", "20", "--events", "/dev/full"},
       0,
       "devhost: cannot write /dev/full: No space left on device; stopped after ",
       -1},
  };
  startTcp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(history);
    fs::remove(events);
    const auto run = c.limit > 0 ? devhostWithFileLimit(c.args, c.limit) : devhost(c.args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.out.find("rounds completed: " + StoppedRound(run.err) + " of 20"),
              std::string::npos)
        << run.out << run.err;
    ExpectWholeRecordsAndLines(history, events);
    if (c.limit > 0) {
      EXPECT_GT(fs::file_size(events), 0u);
      EXPECT_LE(fs::file_size(events), static_cast<std::uintmax_t>(c.limit));
    }
    if (c.records >= 0) {
      EXPECT_EQ(fs::file_size(history), static_cast<std::uintmax_t>(c.records) * RECORD_SIZE);
      // The events file names no record the history file lacks.
      EXPECT_EQ(Events(events, "SaveDeviceHistory").size(), static_cast<std::size_t>(c.records));
    }
  }
}

// `bytes` appended in one write, as another program appending a record would.
void AppendInOneWrite(const std::string& file, const std::string& bytes) {
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_NE(fd, -1) << file;
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// A failed write is cut back to the size the file had just before it, whatever
// became of the file since devhost opened it. Under a cap of 50,000 bytes three
// records fit after either change, the fourth is cut back.
TEST_F(DevhostEndToEnd, ACutBackKeepsWhatTheFileHeldJustBeforeTheWrite) {
  const std::string history = path("h.bin");
  const std::string other(RECORD_SIZE, 'x');
  struct Case {
    const char* name;
    std::function<void()> change;  // once the first record is in
    bool othersRecord;             // the file holds it whole
  };
  const std::vector<Case> cases = {
      {"emptied by a log rotation", [&] { fs::resize_file(history, 0); }, false},
      // It takes no lock.
      {"appended to by another program", [&] { AppendInOneWrite(history, other); }, true},
  };
  startTcp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(history);
    e2e::BackgroundProcess run(
        overTcp({"--rounds", "20", "--interval", "0.5", "--history", history}), dir_.string(),
        "devhost", 50000);
    ASSERT_TRUE(e2e::WaitUntil([&] { return records("h.bin") == 1; }, std::chrono::seconds(30)))
        << run.err();
    c.change();
    EXPECT_EQ(run.waitExit(60), 1) << run.out() << run.err();
    const std::string err = run.err();
    EXPECT_EQ(
        err.rfind("devhost: cannot write " + history + ": File too large; stopped after round ", 0),
        0u)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const std::string kept = Slurp(history);
    EXPECT_EQ(kept.size(), 3u * RECORD_SIZE);
    if (c.othersRecord) {
      const std::size_t at = kept.find(other);
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(at % RECORD_SIZE, 0u);
    }
  }
}

// A second run on a file that another run writes is refused before it writes or
// empties anything: the first run's files keep all they hold.
TEST_F(DevhostEndToEnd, ASecondRunOnTheSameFilesIsRefused) {
  startTcp();
  const std::string history = path("h.bin");
  const std::string events = path("e.jsonl");
  e2e::BackgroundProcess first(overTcp({"--rounds", "100000", "--interval", "0.2", "--history",
                                        history, "--events", events}),
                               dir_.string(), "first");
  ASSERT_TRUE(e2e::WaitUntil([&] { return records("h.bin") >= 1; }, std::chrono::seconds(30)))
      << first.err();
  for (const std::string option : {"--history", "--events"}) {
    SCOPED_TRACE(option);
    const std::string& file = option == "--history" ? history : events;
    const std::string before = Slurp(file);
    const auto second = devhost({"--rounds", "1", option, file});
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_EQ(second.err, "devhost: " + file + " is in use by another process\n");
    EXPECT_EQ(Slurp(file).rfind(before, 0), 0u);  // nothing taken away
  }
  EXPECT_EQ(first.stop(SIGINT), 130) << first.err();
  ExpectWholeRecordsAndLines(history, events);
}

// The RTU simulator takes a frame as what reaches it until the line has been silent
// for 3.5 characters (4 ms at 9600 baud). What comes before a request and is no
// whole request for its slave is dropped whole, and the request after 200 ms of
// silence is answered; bytes with no silence before the request make one frame with
// it, which is dropped too. Either way the next request is answered.
TEST_F(DevhostEndToEnd, RtuSimulatorDropsWhatIsNoRequestOfItsOwn) {
  e2e::PtyPair pair(dir_.string());
  if (!pair.ready()) GTEST_SKIP() << "socat is not installed or gave no pseudo-terminal pair";
  monitor_ = devhost::SimulatedMonitor::StartRtu(seededModel(), {pair.first(), 9600, 'N', 1});
  const int line = open(pair.second().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_NE(line, -1);
  termios raw{};
  ASSERT_EQ(tcgetattr(line, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(line, TCSANOW, &raw), 0);
  using Bytes = std::vector<std::uint8_t>;
  const Bytes request = {0x01, 0x03, 0x00, 0x08, 0x00, 0x01, 0x05, 0xC8};  // register 8 of slave 1
  const Bytes answer = {0x01, 0x03, 0x02, 0x00, 0x07, 0xF9, 0x86};         // seeded with 7
  // Sends `before`, then after `silence` (none: in one write) the request; what came back
  // within 1 s.
  const auto ask = [&](const Bytes& before, std::chrono::milliseconds silence) {
    Bytes sent = before;
    if (silence.count() > 0) {
      EXPECT_EQ(write(line, before.data(), before.size()), static_cast<ssize_t>(before.size()));
      std::this_thread::sleep_for(silence);
      sent.clear();
    }
    sent.insert(sent.end(), request.begin(), request.end());
    EXPECT_EQ(write(line, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (got.size() < answer.size() &&
           devhost::WaitReadable(line, -1, deadline) == devhost::WaitOutcome::Readable) {
      std::uint8_t bytes[256];
      const ssize_t n = read(line, bytes, sizeof bytes);
      if (n <= 0) break;
      got.insert(got.end(), bytes, bytes + n);
    }
    return got;
  };
  struct Case {
    const char* name;
    Bytes before;
    std::chrono::milliseconds silence;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"a noise byte", {0x55}, std::chrono::milliseconds(200), true},
      {"a late answer of slave 2",
       {0x02, 0x03, 0x02, 0x00, 0x07, 0xBD, 0x86},
       std::chrono::milliseconds(200),
       true},
      // libmodbus would take the next frame for slave 2's answer.
      {"a request for slave 2 that gets no answer",
       {0x02, 0x03, 0x00, 0x08, 0x00, 0x01, 0x05, 0xFB},
       std::chrono::milliseconds(200),
       true},
      {"a noise byte with no silence after it", {0x55}, std::chrono::milliseconds(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(c.before, c.silence), c.answered ? answer : Bytes{});
    EXPECT_EQ(ask({}, std::chrono::milliseconds(0)), answer);
  }
  close(line);
}

TEST_F(DevhostEndToEnd, StandaloneSimulatorEndsWhenItsSerialLineGoes) {
  e2e::PtyPair line(dir_.string());
  if (!line.ready()) GTEST_SKIP() << "socat is not installed or gave no pseudo-terminal pair";
  std::vector<std::string> command = Program(CELLRACK_SIM_PATH);
  command.insert(command.end(), {"--rtu", line.first()});
  e2e::BackgroundProcess sim(command, dir_.string(), "sim");
  ASSERT_TRUE(sim.waitFor(
      [](const std::string& text) { return text.find("Modbus RTU on") != std::string::npos; },
      false))
      << sim.err();
  line.close();
  EXPECT_EQ(sim.waitExit(10), 1) << sim.out() << sim.err();
  const std::string err = sim.err();
  EXPECT_EQ(err.rfind("cellrack-sim: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// True while the main thread of process `pid` waits for room in a pipe it writes.
bool WaitsToWriteAPipe(pid_t pid) {
  std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
  std::string function;
  wchan >> function;
  return function.find("pipe_write") != std::string::npos;  // anon_pipe_write since 6.x
}

// cellrack-sim's signal handlers are in place before it says it is ready: a SIGINT
// from then on ends it with its count of requests served, and exit status 0. Here the
// signal comes while the ready line waits for room in a full pipe.
TEST_F(DevhostEndToEnd, TheSimulatorIsReadyForAStopSignalWhenItSaysSo) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  devhost::Descriptor reading(ends[0]);
  devhost::Descriptor writing(ends[1]);
  const std::string filler(4096, 'x');
  ASSERT_EQ(fcntl(writing.get(), F_SETPIPE_SZ, filler.size()), static_cast<int>(filler.size()));
  ASSERT_EQ(write(writing.get(), filler.data(), filler.size()),
            static_cast<ssize_t>(filler.size()));
  std::vector<std::string> command = Program(CELLRACK_SIM_PATH);
  command.insert(command.end(), {"--tcp", "127.0.0.1:0"});
  e2e::BackgroundProcess sim(command, writing.get(), dir_.string(), "sim");
  writing.reset();  // the end of the output comes when the simulator's copy closes
  ASSERT_TRUE(
      e2e::WaitUntil([&] { return WaitsToWriteAPipe(sim.pid()); }, std::chrono::seconds(30)))
      << sim.err();
  sim.signal(SIGINT);
  // All it writes, until it closes its end.
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (devhost::WaitReadable(reading.get(), -1, deadline) == devhost::WaitOutcome::Readable) {
    char bytes[4096];
    const ssize_t n = read(reading.get(), bytes, sizeof bytes);
    if (n <= 0) break;
    out.append(bytes, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(sim.waitExit(30), 0) << sim.err();
  ASSERT_EQ(out.rfind(filler, 0), 0u);
  out.erase(0, filler.size());
  EXPECT_EQ(out.rfind("cellrack-sim: Modbus TCP on 127.0.0.1:", 0), 0u) << out;
  EXPECT_NE(out.find("\ncellrack-sim: 0 requests served\n"), std::string::npos) << out;
}

// A destination that cannot take the file is found before the link is opened,
// and nothing is left behind.
TEST_F(DevhostEndToEnd, ChecksTheOutputFilesBeforePolling) {
  struct Case {
    const char* option;
    std::string file;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"--points", path("missing/points.json"), "No such file or directory"},
      {"--points", path("seed.txt/points.json"), "Not a directory"},
      {"--points", dir_.string(), "Is a directory"},
      {"--events", path("missing/e.jsonl"), "No such file or directory"},
      {"--history", path("missing/h.bin"), "No such file or directory"},
  };
  // Permissions do not hold root back.
  if (geteuid() != 0) {
    fs::create_directories(dir_ / "locked");
    fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({"--points", path("locked/points.json"), "Permission denied"});
  }
  startTcp();
  const auto before = entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto run = devhost({"--rounds", "3", c.option, c.file});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "devhost: cannot write " + c.file + ": " + c.reason + "\n");
    EXPECT_EQ(run.out, "");  // not even the link's first line
    EXPECT_EQ(entries(), before);
  }
}

// A destination that is a symbolic link is written through: the link stays a link,
// and the file it names is replaced or, when it is not there yet, created.
TEST_F(DevhostEndToEnd, PointsAreWrittenThroughASymbolicLink) {
  startTcp();
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "to a file" : "to no file yet");
    fs::remove_all(dir_ / "real");
    fs::remove(dir_ / "points.json");
    fs::create_directories(dir_ / "real");
    if (there) std::ofstream(path("real/points.json")) << "{}\n";
    fs::create_symlink("real/points.json", dir_ / "points.json");
    const auto run = devhost({"--points", path("points.json")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "points.json"));
    EXPECT_EQ(ParseJson(Slurp(path("real/points.json"))).size(), 7830u);
    // No temporary file left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 1);
  }
}

// Reads a named pipe on a thread of its own, as a program at its other end would,
// until stop() is called and the pipe has nothing more to give.
class PipeReader {
 public:
  explicit PipeReader(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), thread_([this] { run(); }) {}
  ~PipeReader() {
    stop();
    if (fd_ != -1) close(fd_);
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  // What came through the pipe.
  std::string stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return text_;
  }

 private:
  void run() {
    char buffer[65536];
    while (fd_ != -1) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got > 0) {
        text_.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      // Nothing now: no writer yet, or one that has not written yet, or none any more.
      if (got == 0 && done_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  int fd_;
  std::atomic<bool> done_{false};
  std::string text_;
  std::thread thread_;
};

// A memory device node (major 1) at `file`, when this process may make one and the
// file system lets it be opened (not mounted nodev).
bool MadeDevice(const std::string& file, unsigned minor) {
  if (mknod(file.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return false;
  const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd == -1) {
    fs::remove(file);
    return false;
  }
  close(fd);
  return true;
}

// A destination that exists and is not a regular file is written through, as `>`
// writes it, and stays what it was. The devices are made here, so that no fault can
// touch the system's own /dev/null and /dev/full.
TEST_F(DevhostEndToEnd, PointsAreWrittenThroughWhatIsNotARegularFile) {
  struct Case {
    const char* name;
    std::string file;
    int status;
    std::string err;
  };
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
  std::vector<Case> cases = {{"a named pipe", path("pipe"), 0, ""}};
  if (MadeDevice(path("null"), 3) && MadeDevice(path("full"), 7)) {
    cases.push_back({"the null device", path("null"), 0, ""});
    cases.push_back({"the full device", path("full"), 1,
                     "devhost: cannot write " + path("full") + ": No space left on device\n"});
  }  // else no right to make or use device nodes here: the pipe still shows it
  startTcp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::file_type type = fs::status(c.file).type();
    std::optional<PipeReader> reader;
    if (type == fs::file_type::fifo) reader.emplace(c.file);
    const auto run = devhost({"--points", c.file});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(fs::symlink_status(c.file).type(), type);
    if (reader) {
      EXPECT_EQ(ParseJson(reader->stop()).size(), 7830u);
    }
  }
  // No temporary file was put beside them.
  for (const std::string& name : entries()) {
    EXPECT_NE(name.front(), '.') << name;
  }
}

// The replacement keeps the mode of the file it replaces, so a file kept from other
// users stays so, and its owner and group where devhost may give them: root may give
// both, a user the group when they are in it. A new file gets the default mode under
// the umask.
TEST_F(DevhostEndToEnd, ThePointsFileKeepsItsModeAndOwner) {
  const mode_t mask = umask(0);
  umask(mask);
  const std::string points = path("points.json");
  struct Case {
    const char* name;
    std::optional<fs::perms> before;  // none: no file yet
    fs::perms after;
    std::optional<std::pair<uid_t, gid_t>> ownedBy;  // given by root, this process
    bool asUser;                                     // devhost runs as user 4323, in group 4322
    std::pair<uid_t, gid_t> ownedAfter;
  };
  const fs::perms kept = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms shared = kept | fs::perms::group_read;
  const std::pair<uid_t, gid_t> self = {geteuid(), getegid()};
  std::vector<Case> cases = {
      {"owner only", kept, kept, std::nullopt, false, self},
      {"owner and group", shared, shared, std::nullopt, false, self},
      {"new", std::nullopt, static_cast<fs::perms>(0666 & ~mask), std::nullopt, false, self},
  };
  if (geteuid() == 0) {
    cases.push_back({"another owner's", shared, shared, {{4321, 4321}}, false, {4321, 4321}});
    // Run as another user only where that user may reach the build.
    if (e2e::OthersMayRun(DEVHOST_PATH)) {
      cases.push_back({"another owner's, in a group of the user's",
                       shared,
                       shared,
                       {{4321, 4322}},
                       true,
                       {4323, 4322}});
    }
  }
  startTcp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(points);
    if (c.before) {
      std::ofstream(points) << "{}\n";
      fs::permissions(points, *c.before);
      if (c.ownedBy) {
        ASSERT_EQ(chown(points.c_str(), c.ownedBy->first, c.ownedBy->second), 0);
      }
    }
    std::vector<std::string> command = overTcp({"--points", points});
    if (c.asUser) {
      // The user may write the directory, as the owner's group may.
      fs::permissions(dir_, fs::perms::all);
      command = e2e::AsUser(4323, 4323, {4322}, command);
    }
    const auto run = e2e::RunProcess(command, dir_.string());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ParseJson(Slurp(points)).size(), 7830u);
    EXPECT_EQ(fs::status(points).permissions(), c.after);
    struct stat status {};
    ASSERT_EQ(stat(points.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, c.ownedAfter.first);
    EXPECT_EQ(status.st_gid, c.ownedAfter.second);
  }
}

// Without a point object (no round completed, none restored) there is nothing to
// write: the file the user had stays as it was, the summary says so, and the exit
// status is what the rounds give.
TEST_F(DevhostEndToEnd, WithoutAPointObjectThePointsFileStaysAsItWas) {
  const std::string points = path("points.json");
  const std::string kept = "{\"kept\": true}\n";
  struct Case {
    const char* name;
    const char* rounds;
    FaultKind fault;
    bool interrupted;  // SIGINT while the first answer is waited for
    int status;
  };
  const std::vector<Case> cases = {
      {"no round asked", "0", FaultKind::None, false, 0},
      {"a device that never answers", "2", FaultKind::NoAnswer, false, 3},
      {"stopped before the first round completes", "2", FaultKind::NoAnswer, true, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startTcp();
    monitor_->setFault(Fault{c.fault});
    std::ofstream(points) << kept;
    const std::vector<std::string> args = {"--rounds", c.rounds, "--points", points};
    e2e::ProcessResult run;
    if (c.interrupted) {
      e2e::BackgroundProcess background(overTcp(args), dir_.string(), "devhost");
      ASSERT_TRUE(e2e::WaitUntil([&] { return monitor_->requestsServed() == 1; }));
      run.status = background.stop(SIGINT);
      run.out = background.out();
    } else {
      run = devhost(args);
    }
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(Slurp(points), kept);
    EXPECT_NE(run.out.find("\npoint object not written: the device has none (no round completed "
                           "or restored); the file was left as it was\n"),
              std::string::npos)
        << run.out;
    for (const std::string& name : entries()) EXPECT_EQ(name.find(".tmp"), std::string::npos);
  }
}

// A file that was not there is not there after it either.
TEST_F(DevhostEndToEnd, AFailedPointsWriteKeepsTheFileItWouldReplace) {
  startTcp();
  const std::string points = path("points.json");
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "a file" : "no file");
    if (there) std::ofstream(points) << "{\"kept\": true}\n";
    const auto before = entries();
    // The point object takes about 413 kB.
    const auto run = devhostWithFileLimit({"--points", points}, 100000);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "devhost: cannot write " + points + ": File too large\n");
    if (there) {
      EXPECT_EQ(Slurp(points), "{\"kept\": true}\n");
    }
    EXPECT_EQ(entries(), before);
    fs::remove(points);
  }
}

// Rounds that complete within one second share one point object: the summary
// says which one was written.
TEST_F(DevhostEndToEnd, TheSummaryNamesTheUpdateTimeOfThePointObjectWritten) {
  startTcp();
  const auto run = devhost({"--rounds", "3", "--points", path("points.json")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string updated = ParseJson(Slurp(path("points.json")))["更新时间"].asString();
  ASSERT_FALSE(updated.empty());
  EXPECT_NE(run.out.find("\npoint object written: updated " + updated + "\n"), std::string::npos)
      << run.out;
}

// Standard output on a full disk: the run's lines are lost, and it says so.
TEST_F(DevhostEndToEnd, AFullStandardOutputIsReported) {
  startTcp();
  std::vector<std::string> command = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
  const std::vector<std::string> devhost = overTcp({"--rounds", "1"});
  command.insert(command.end(), devhost.begin(), devhost.end());
  const auto run = e2e::RunProcess(command, dir_.string());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "devhost: cannot write standard output\n");
}

// The lines a terminal shows for `text`: a carriage return takes the cursor back to
// the line's first column and what follows overwrites what was there; trailing
// blanks dropped.
std::vector<std::string> ScreenLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t column = 0;
  for (const char c : text) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
      line.clear();
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  if (!line.empty()) lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
  return lines;
}

// "round N: block K of 63" and nothing more.
bool IsProgress(const std::string& line) {
  int round = 0;
  int block = 0;
  int end = 0;
  return std::sscanf(line.c_str(), "round %d: block %d of 63%n", &round, &block, &end) == 2 &&
         end == static_cast<int>(line.size());
}

// On a terminal the progress of a round shows while answers are waited for, and
// every other line, the plug-in's or devhost's, starts on a line of its own. Round 1
// has no answer for block 10: the plug-in's on_error line comes then, its round
// completion line (rvSize) at the end of round 2.
TEST_F(DevhostEndToEnd, OnATerminalTheProgressNeverRunsIntoOtherLines) {
  startTcp();
  monitor_->setFault(Fault{FaultKind::NoAnswer, 10, 1});
  const auto run = e2e::RunOnTerminal(overTcp({"--rounds", "2"}));
  ASSERT_NE(run.status, -1) << "no pseudo-terminal: " << run.out;
  EXPECT_EQ(run.status, 3) << run.out;
  EXPECT_NE(run.out.find("round 2: block 63 of 63"), std::string::npos) << run.out;  // it shows
  const std::vector<std::string> lines = ScreenLines(run.out);
  for (const std::string& line : lines) {
    if (line.find(": block ") != std::string::npos) {
      EXPECT_TRUE(IsProgress(line)) << line;
    }
  }
  for (const char* own : {"SPModbus get error", "rvSize is 0",
                          "round 1 unfinished after 10 of 63 answers: Connection timed out"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), own), lines.end()) << own << "\n" << run.out;
  }
}

// Settings the device would not be given as written are refused with the whole
// reason: where jsoncpp stopped, and why; text after the object, or after a NUL byte,
// which would be dropped; nesting past jsoncpp's limit; a value that is no object.
TEST_F(DevhostEndToEnd, ShowsTheWholeReasonASettingsFileIsRefused) {
  using namespace std::string_literals;
  const std::string notJson = " is not JSON: * Line ";
  const std::string extra = "Extra non-whitespace after JSON value.\n";
  const std::string notObject = ": the settings must be a JSON object, not ";
  const std::string nul = " is not JSON: a NUL byte at ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{not json", notJson + "1, Column 2 Missing '}' or object member name\n"},
      {"{\"a\": 1,\n \"b\": [1,,2]}",
       notJson + "2, Column 10 Syntax error: value, object or array expected.\n"},
      {"{\"appSetting\": {\"b_mode\": 5}}\n}}} this is not JSON {{{\n",
       notJson + "2, Column 1 " + extra},
      {"{\"appSetting\": {\"b_mode\": 1}}\n"
       "{\"aoSetting\": {\"0123456789\": {\"absDelta\": 0.5}}}\n",
       notJson + "2, Column 1 " + extra},
      {"{\"appSetting\": {\"b_mode\": 5}} // the mode\n5", notJson + "2, Column 1 " + extra},
      {"[{\"appSetting\": {\"b_mode\": 5}}]", notObject + "an array\n"},
      {"\"{}\"", notObject + "a string\n"},
      {"null", notObject + "null\n"},
      {"5", notObject + "a number\n"},
      // jsoncpp's reader takes a NUL byte for the end of the text: what follows it
      // would be dropped.
      {"{\"appSetting\":{\"b_mode\":3}}\0{\"appSetting\":{\"b_mode\":5}}"s,
       nul + "line 1, column 28\n"},
      {"{}\0junk"s, nul + "line 1, column 3\n"},
      {"{\n  \"a\": \"x\0y\"}"s, nul + "line 2, column 10\n"},
      {"{} // the end\n\0"s, nul + "line 2, column 1\n"},
      // Deeper than jsoncpp's stackLimit (1,000 levels).
      {std::string(1001, '[') + std::string(1001, ']'),
       " is not JSON: Exceeded stackLimit in readValue().\n"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    std::ofstream(path("bad.json")) << text;
    const auto run = devhostAlone({"--settings", path("bad.json")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "devhost: " + path("bad.json") + reason);
    EXPECT_EQ(run.out, "");
  }
}

// A round record as devhost stores one: `fill` in every byte but the round time,
// which is one the host writes (2024-05-01 09:00:07).
std::string StoredRecord(char fill) {
  std::string record(RECORD_SIZE, fill);
  const ttime stamp{2024, 5, 1, 9, 0, 7};
  std::memcpy(&record[RECORD_SIZE - sizeof stamp], &stamp, sizeof stamp);
  return record;
}

// A history that ends in part of a record, as a run killed while it wrote one leaves
// it, has that part cut off before anything is appended, and the run says so. A file
// that is not a history of whole records is never cut: the run is refused, and its
// events file is left as it was too.
TEST_F(DevhostEndToEnd, OnlyATornLastRecordIsCutOffAHistory) {
  const std::string whole = StoredRecord('a') + StoredRecord('b');
  // The kernel stops a large write at a page boundary.
  const std::string torn = StoredRecord('c').substr(0, 4096);
  const std::string history = path("h.bin");
  const std::string refused =
      "devhost: " + history + " is no history of 15759-byte records to append to: ";
  struct Case {
    const char* name;
    std::string before;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a record torn after two whole ones", whole + torn, 0,
       "devhost: " + history +
           " ended in a torn record: its last 4096 bytes, after 2 whole records, were cut off\n"},
      {"part of a first record", torn, 1,
       refused +
           "4096 bytes, less than one record (a run killed while it wrote its first record may "
           "have left it); it was left as it was: remove it or name another file once you know "
           "it holds nothing you need\n"},
      {"text", std::string(20000, 'x'), 1,
       refused + "record 1 of 1 does not end in a round time; it was left as it was\n"},
      // What devhost used to make of a torn record: records appended after it.
      {"records appended after a torn one", StoredRecord('a') + torn + whole, 1,
       refused + "record 2 of 3 does not end in a round time; it was left as it was\n"},
  };
  startTcp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(history, std::ios::binary | std::ios::trunc) << c.before;
    std::ofstream(path("e.jsonl"), std::ios::trunc) << "kept\n";
    const auto run = devhost({"--history", history, "--events", path("e.jsonl")});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.err, c.err);
    const std::string after = Slurp(history);
    if (c.status != 0) {
      EXPECT_EQ(after, c.before);
      EXPECT_EQ(Slurp(path("e.jsonl")), "kept\n");
      EXPECT_EQ(run.out, "");
      continue;
    }
    EXPECT_EQ(after.size(), 3u * RECORD_SIZE);
    EXPECT_EQ(after.substr(0, whole.size()), whole);
    // The last record is the round's own, from its first byte.
    EXPECT_EQ(RecordRegister(after.substr(after.size() - RECORD_SIZE), 72), 87);
    EXPECT_EQ(Events(path("e.jsonl"), "SaveDeviceHistory").size(), 1u);
  }
}

// Two options that name one file where one of them writes it are refused before
// anything is read or written, whatever path names it; a file not there yet is
// named by the paths that would create it. Restoring from the history the run then
// appends to stays allowed: the record is read whole before the history is opened.
TEST_F(DevhostEndToEnd, TwoOptionsThatNameOneWrittenFileAreRefused) {
  const std::string record = StoredRecord('a');
  std::ofstream(path("settings.json")) << "{}\n";
  std::ofstream(path("h.bin"), std::ios::binary) << record;
  std::ofstream(path("e.jsonl")) << "kept\n";
  fs::create_symlink("e.jsonl", dir_ / "e-link");
  fs::create_hard_link(dir_ / "h.bin", dir_ / "h-hard");
  fs::create_symlink("not-yet.json", dir_ / "dangling");
  fs::create_symlink("e-new.jsonl", dir_ / "e-new-link");
  fs::create_directories(dir_ / "sub");
  const auto same = [&](const char* first, const char* second, const std::string& file) {
    return "devhost: " + std::string(first) + " and " + second +
           " name the same file: " + path(file) + "\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--history", path("h.bin"), "--points", path("h.bin")},
       same("--history", "--points", "h.bin")},
      {{"--points", path("e.jsonl"), "--events", path("e-link")},
       same("--events", "--points", "e-link")},
      {{"--history", path("h.bin"), "--points", path("h-hard")},
       same("--history", "--points", "h.bin")},
      {{"--settings", path("settings.json"), "--events", path("settings.json")},
       same("--settings", "--events", "settings.json")},
      {{"--restore", path("h-hard"), "--points", path("h.bin")},
       same("--restore", "--points", "h-hard")},
      {{"--sim-registers", path("seed.txt"), "--history", path("seed.txt")},
       same("--sim-registers", "--history", "seed.txt")},
      {{"--events", path("new.jsonl"), "--points", path("sub/../new.jsonl")},
       same("--events", "--points", "new.jsonl")},
      {{"--points", path("dangling"), "--history", path("not-yet.json")},
       same("--history", "--points", "not-yet.json")},
      // Both lock the file: the second lock used to fail as if another run held it.
      {{"--events", path("e-new-link"), "--history", path("e-new.jsonl")},
       same("--events", "--history", "e-new-link")},
  };
  const auto before = entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = devhostAlone(c.args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(Slurp(path("h.bin")), record);
    EXPECT_EQ(Slurp(path("e.jsonl")), "kept\n");
    EXPECT_EQ(Slurp(path("settings.json")), "{}\n");
    EXPECT_EQ(Slurp(path("seed.txt")), kSeed);
  }
  startTcp();
  const auto restored =
      devhost({"--rounds", "0", "--restore", path("h.bin"), "--history", path("h-hard")});
  EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
  EXPECT_NE(restored.out.find("restore: accepted (15759 bytes)\n"), std::string::npos)
      << restored.out;
  const std::string history = Slurp(path("h.bin"));
  ASSERT_EQ(history.size(), 2u * RECORD_SIZE);
  EXPECT_EQ(history.substr(0, RECORD_SIZE), record);
}

// Paths through a bind mount reach one directory by names no link resolves: a file
// there is one whether it exists or not, once its names in that directory are equal.
// A bind mount needs root in a mount namespace of its own (`unshare -m`), which a CI
// run has and a user's shell does not: without it the test is skipped.
TEST_F(DevhostEndToEnd, TwoOptionsThatNameOneFileThroughABindMountAreRefused) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  std::ofstream(path("a/marker")) << "";
  // The command in a mount namespace of its own, where b shows what a holds.
  const auto bound = [&](const std::vector<std::string>& command) {
    std::vector<std::string> wrapped = {
        "unshare", "-m",     "sh", "-c", R"(mount --bind "$0" "$1" && shift && exec "$@")",
        path("a"), path("b")};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
  };
  const auto probe = e2e::RunProcess(bound({"test", "-e", path("b/marker")}), dir_.string(), 10);
  if (probe.status != 0) {
    GTEST_SKIP() << "no bind mount could be made (root in a mount namespace of its own, "
                    "unshare -m): "
                 << probe.err;
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--history", path("a/h.bin"), "--points", path("b/h.bin")},
       1,
       "devhost: --history and --points name the same file: " + path("a/h.bin") + "\n"},
      {{"--events", path("b/e.jsonl"), "--history", path("a/e.jsonl")},
       1,
       "devhost: --events and --history name the same file: " + path("b/e.jsonl") + "\n"},
      // Two names in that one directory are two files.
      {{"--rounds", "0", "--history", path("a/h.bin"), "--points", path("b/p.json")}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = e2e::RunProcess(bound(devhostCommand(c.args)), dir_.string());
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.err, c.err);
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(dir_ / "a")) {
      if (entry.path().filename() != "marker") made.push_back(entry.path().filename().string());
    }
    if (c.status != 0) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(made, std::vector<std::string>{});
    }
    for (const std::string& name : made) fs::remove(dir_ / "a" / name);
  }
}

ino_t Inode(const std::string& file) {
  struct stat status {};
  return stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

// --points never replaces a file that another run holds as its history or events:
// neither one that run held when this one started, nor one it took while this one
// polled. Each run polls a simulator of its own.
TEST_F(DevhostEndToEnd, PointsNeverReplaceAFileAnotherRunWrites) {
  const std::string history = path("a.bin");
  const std::string events = path("a.jsonl");
  const auto polling = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--rounds", "100000", "--interval", "0.1"});
    return devhostCommand(std::move(args));
  };
  e2e::BackgroundProcess first(polling({"--history", history, "--events", events}), dir_.string(),
                               "first");
  ASSERT_TRUE(e2e::WaitUntil([&] { return records("a.bin") >= 1; }, std::chrono::seconds(30)))
      << first.err();
  for (const std::string& file : {history, events}) {
    SCOPED_TRACE(file);
    const ino_t inode = Inode(file);
    const auto second = devhostAlone({"--rounds", "1", "--points", file});
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_EQ(second.err, "devhost: " + file + " is in use by another process\n");
    EXPECT_EQ(Inode(file), inode);
  }
  const std::string points = path("p.bin");
  e2e::BackgroundProcess pointing(polling({"--points", points}), dir_.string(), "pointing");
  ASSERT_TRUE(pointing.waitFor(
      [](const std::string& out) { return out.find("rvSize is") != std::string::npos; }, false))
      << pointing.err();
  e2e::BackgroundProcess taking(polling({"--history", points}), dir_.string(), "taking");
  ASSERT_TRUE(e2e::WaitUntil([&] { return records("p.bin") >= 1; }, std::chrono::seconds(30)))
      << taking.err();
  EXPECT_EQ(pointing.stop(SIGINT), 1) << pointing.out() << pointing.err();
  EXPECT_EQ(pointing.err(), "devhost: " + points + " is in use by another process\n");
  EXPECT_EQ(taking.stop(SIGINT), 130) << taking.err();
  EXPECT_EQ(first.stop(SIGINT), 130) << first.err();
  // Both kept every record they wrote, in the files they wrote them to.
  for (const auto& [run, file] :
       {std::pair<const e2e::BackgroundProcess*, std::string>{&first, "a.bin"},
        {&taking, "p.bin"}}) {
    EXPECT_NE(run->out().find("rounds completed: " + std::to_string(records(file)) + " of "),
              std::string::npos)
        << run->out();
    EXPECT_EQ(fs::file_size(path(file)) % RECORD_SIZE, 0u);
  }
}

// Two options that come to name one file only while the run polls (a directory
// replaced by a link to another) are past the check at the start; the run's own lock
// on its history then keeps --points off the file, and the refusal says whose lock
// it is.
TEST_F(DevhostEndToEnd, ARunRefusedByItsOwnLockSaysSo) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "c");
  const std::string history = path("a/h.bin");
  const std::string points = path("c/h.bin");
  e2e::BackgroundProcess run(devhostCommand({"--rounds", "100000", "--interval", "0.1", "--history",
                                             history, "--points", points}),
                             dir_.string(), "run");
  ASSERT_TRUE(e2e::WaitUntil([&] { return records("a/h.bin") >= 1; }, std::chrono::seconds(30)))
      << run.err();
  fs::remove(dir_ / "c");
  fs::create_directory_symlink("a", dir_ / "c");
  const ino_t inode = Inode(history);
  EXPECT_EQ(run.stop(SIGINT), 1) << run.out() << run.err();
  EXPECT_EQ(run.err(),
            "devhost: " + points + " names the file this run writes as " + history + "\n");
  EXPECT_EQ(Inode(history), inode);
  EXPECT_NE(run.out().find("rounds completed: " + std::to_string(records("a/h.bin")) + " of "),
            std::string::npos)
      << run.out();
  EXPECT_EQ(fs::file_size(history) % RECORD_SIZE, 0u);
}

// The temporary beside --points is a new file under a name nobody can guess: a
// symbolic link planted at the name devhost used to take (.FILE.PID.tmp) is never
// written through.
TEST_F(DevhostEndToEnd, ThePointsTemporaryNeverGoesThroughAPlantedLink) {
  startTcp();
  std::ofstream(path("victim")) << "kept\n";
  // The shell's pid is devhost's once it execs it.
  std::vector<std::string> command = {
      "sh", "-c", "ln -s victim \"$0/.points.json.$$.tmp\" && exec \"$@\"", dir_.string()};
  const std::vector<std::string> run = overTcp({"--points", path("points.json")});
  command.insert(command.end(), run.begin(), run.end());
  const auto result = e2e::RunProcess(command, dir_.string());
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(Slurp(path("victim")), "kept\n");
  EXPECT_EQ(ParseJson(Slurp(path("points.json"))).size(), 7830u);
  // The link stays as it was planted, and no temporary is left beside it.
  const std::vector<std::string> names = entries();
  ASSERT_EQ(names.size(), 4u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0].rfind(".points.json.", 0), 0u) << names[0];
  EXPECT_EQ(fs::read_symlink(dir_ / names[0]), "victim");
  EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()),
            (std::vector<std::string>{"points.json", "seed.txt", "victim"}));
}

// An output that names the file standard output writes goes through standard
// output: devhost's lines and the output's never write over each other.
TEST_F(DevhostEndToEnd, AnOutputThatIsStandardOutputGoesThroughIt) {
  startTcp();
  for (const char* option : {"--events", "--points"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> command = {"sh", "-c", "exec \"$@\" > \"$0\"", path("so.txt")};
    const std::vector<std::string> run = overTcp({option, "/dev/stdout"});
    command.insert(command.end(), run.begin(), run.end());
    const auto result = e2e::RunProcess(command, dir_.string());
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string text = Slurp(path("so.txt"));
    EXPECT_EQ(text.rfind("devhost: cellrack device, data id 1, over Modbus TCP ", 0), 0u)
        << text.substr(0, 200);
    EXPECT_NE(text.find("\nrounds completed: 1 of 1, "), std::string::npos) << text;
    int reads = 0;
    int objects = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line.front() != '{') continue;
      const Json::Value value = ParseJson(line);
      reads += value["call"] == "modbus_read_registers" ? 1 : 0;
      objects += value.size() == 7830u ? 1 : 0;
    }
    const bool events = std::string(option) == "--events";
    EXPECT_EQ(reads, events ? 63 : 0);
    EXPECT_EQ(objects, events ? 0 : 1);
  }
}

// `run` started by a shell with `redirections` (`<&-` closes standard input, `2>>
// "$0"` appends standard error to `file`), as a supervisor or a cron line may start it.
std::vector<std::string> InShell(const std::string& redirections, const std::string& file,
                                 const std::vector<std::string>& run) {
  std::vector<std::string> command = {"sh", "-c", "exec \"$@\" " + redirections, file};
  command.insert(command.end(), run.begin(), run.end());
  return command;
}

// The calls of `call` among the lines of `lines`, each of which is one JSON object.
std::size_t CallsIn(const std::string& lines, const std::string& call) {
  std::size_t calls = 0;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) calls += ParseJson(line)["call"] == call ? 1 : 0;
  return calls;
}

// An output that names the file standard error writes goes through standard error, as
// the shell opened it: nothing the file held is lost, no line is written over another,
// and a history there is not cut.
TEST_F(DevhostEndToEnd, AnOutputThatIsStandardErrorGoesThroughIt) {
  const std::string log = path("app.log");
  const std::string torn = StoredRecord('a') + StoredRecord('b').substr(0, 4096);
  struct Case {
    const char* redirection;  // of standard error to "$0", the log
    std::string before;       // what the log holds when the shell opens it
    std::vector<std::string> args;
    int status;
    std::function<void(const std::string& added)> check;
  };
  const std::vector<Case> cases = {
      {"2>> \"$0\"",
       "kept\n",
       {"--events", "/dev/stderr"},
       0,
       [](const std::string& added) { EXPECT_EQ(CallsIn(added, "modbus_read_registers"), 63u); }},
      {"2>> \"$0\"",
       "kept\n",
       {"--points", log},
       0,
       [](const std::string& added) { EXPECT_EQ(ParseJson(added).size(), 7830u); }},
      {"2> \"$0\"",
       "",
       {"--events", "/dev/stderr", "--points", "/dev/full"},
       1,
       [](const std::string& added) {
         const std::size_t last = added.rfind('\n', added.size() - 2) + 1;
         EXPECT_EQ(added.substr(last),
                   "devhost: cannot write /dev/full: No space left on device\n");
         EXPECT_EQ(CallsIn(added.substr(0, last), "modbus_read_registers"), 63u);
       }},
      {"2>> \"$0\"",
       torn,
       {"--history", "/dev/stderr"},
       0,
       [](const std::string& added) {
         ASSERT_EQ(added.size(), static_cast<std::size_t>(RECORD_SIZE));
         EXPECT_EQ(RecordRegister(added, 72), 87);
       }},
  };
  startTcp();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::ofstream(log, std::ios::binary | std::ios::trunc) << c.before;
    const auto run = e2e::RunProcess(InShell(c.redirection, log, overTcp(c.args)), dir_.string());
    EXPECT_EQ(run.status, c.status) << run.out;
    const std::string after = Slurp(log);
    if (after.compare(0, c.before.size(), c.before) != 0) {
      ADD_FAILURE() << "the log lost what it held: " << after.substr(0, 100);
      continue;
    }
    c.check(after.substr(c.before.size()));
  }
}

// Descriptors 0, 1 or 2 closed when devhost starts are taken by /dev/null before
// anything else is opened: not by the stop-signal pipe, which devhost's own lines
// would make readable, stopping every round, nor by a file, which would get them.
TEST_F(DevhostEndToEnd, ClosedStandardDescriptorsAreTakenByNothingItOpens) {
  const std::string whole = StoredRecord('a') + StoredRecord('b');
  const std::string history = path("h.bin");
  const std::string notice = "devhost: " + history +
                             " ended in a torn record: its last 4096 bytes, after 2 whole "
                             "records, were cut off\n";
  struct Case {
    const char* closed;
    bool outOpen;
    bool errOpen;
  };
  const std::vector<Case> cases = {
      {"<&- 2>&-", true, false},
      {"<&- >&-", false, true},
      {"<&- >&- 2>&-", false, false},
  };
  startTcp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closed);
    std::ofstream(history, std::ios::binary | std::ios::trunc)
        << whole << StoredRecord('c').substr(0, 4096);
    const auto run =
        e2e::RunProcess(InShell(c.closed, "",
                                overTcp({"--rounds", "3", "--history", history, "--events",
                                         path("e.jsonl"), "--points", path("p.json")})),
                        dir_.string());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("\nrounds completed: 3 of 3, ") != std::string::npos, c.outOpen)
        << run.out;
    EXPECT_EQ(run.err, c.errOpen ? notice : "");
    const std::string after = Slurp(history);
    if (after.size() != 5u * RECORD_SIZE) {
      ADD_FAILURE() << "the history holds " << after.size() << " bytes";
      continue;
    }
    EXPECT_EQ(after.substr(0, whole.size()), whole);
    for (std::size_t k = 2; k < 5; ++k) {
      EXPECT_EQ(RecordRegister(after.substr(k * RECORD_SIZE, RECORD_SIZE), 72), 87) << k;
    }
    EXPECT_EQ(Events(path("e.jsonl"), "SaveDeviceHistory").size(), 3u);
    EXPECT_EQ(ParseJson(Slurp(path("p.json"))).size(), 7830u);
  }
}

// True when process `pid` has `file` open.
bool HoldsOpen(pid_t pid, const std::string& file) {
  std::error_code error;
  fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    if (fs::read_symlink(entry->path(), error) == file) return true;
  }
  return false;
}

// cellrack-sim started with standard output closed: its lines go to /dev/null, not
// into the serial line that would take descriptor 1.
TEST_F(DevhostEndToEnd, TheSimulatorsLinesNeverGoIntoItsSerialLine) {
  e2e::PtyPair line(dir_.string());
  if (!line.ready()) GTEST_SKIP() << "socat is not installed or gave no pseudo-terminal pair";
  // The test's own ends of the line: the far one reads what the simulator sends, the
  // near one puts a mark after the last of it.
  const devhost::Descriptor far(
      open(line.second().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_NE(far.get(), -1);
  std::vector<std::string> command = Program(CELLRACK_SIM_PATH);
  command.insert(command.end(), {"--rtu", line.first()});
  e2e::BackgroundProcess sim(InShell(">&-", "", command), dir_.string(), "sim");
  // Its handlers of the stop signals are in place before it opens the line. The near
  // end is opened only then: a child not yet started (under qemu-user posix_spawn does
  // not wait for it) would show this process's descriptors as its own.
  ASSERT_TRUE(
      e2e::WaitUntil([&] { return HoldsOpen(sim.pid(), line.first()); }, std::chrono::seconds(30)));
  const devhost::Descriptor near(open(line.first().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_NE(near.get(), -1);
  EXPECT_EQ(sim.stop(SIGINT), 0) << sim.err();
  const std::string mark = "mark";
  ASSERT_EQ(write(near.get(), mark.data(), mark.size()), static_cast<ssize_t>(mark.size()));
  std::string sent;
  EXPECT_TRUE(e2e::WaitUntil([&] {
    char bytes[256];
    for (ssize_t n = 0; (n = read(far.get(), bytes, sizeof bytes)) > 0;) {
      sent.append(bytes, static_cast<std::size_t>(n));
    }
    return sent.find(mark) != std::string::npos;
  }));
  EXPECT_EQ(sent, mark);
}

// The check of --points at the start takes no name in the directory, where the file
// system makes unnamed files: a run killed during it leaves nothing there.
TEST_F(DevhostEndToEnd, TheStartUpCheckOfPointsCreatesNoNamedFile) {
  if (devhost::Descriptor(open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)).get() == -1) {
    GTEST_SKIP() << "the file system makes no unnamed files";
  }
  startTcp();
  // The run's captured output is created before the watch begins.
  for (const char* name : {"stdout.txt", "stderr.txt"}) {
    const std::ofstream created(path(name));
  }
  const devhost::Descriptor watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_NE(inotify_add_watch(watch.get(), dir_.c_str(), IN_CREATE), -1);
  const auto run = devhost({"--rounds", "0", "--points", path("p.json")});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::string> created;
  alignas(inotify_event) char events[4096];
  for (ssize_t n = 0; (n = read(watch.get(), events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      created.emplace_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  EXPECT_EQ(created, std::vector<std::string>{});
}

// Becomes true once a process has read `file` and closed it.
class ReadAndClosed {
 public:
  explicit ReadAndClosed(const std::string& file) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_.get() != -1 && inotify_add_watch(fd_.get(), file.c_str(), IN_CLOSE_NOWRITE) == -1) {
      fd_.reset();
    }
  }
  bool happened() {
    alignas(inotify_event) char events[4096];
    seen_ = seen_ || (fd_.get() != -1 && read(fd_.get(), events, sizeof events) > 0);
    return seen_;
  }

 private:
  devhost::Descriptor fd_;
  bool seen_ = false;
};

// A reader that holds a named pipe of one page (4,096 bytes) and never reads it.
class StalledReader {
 public:
  explicit StalledReader(const std::string& fifo)
      : fd_(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_.get() != -1 && fcntl(fd_.get(), F_SETPIPE_SZ, 4096) != 4096) fd_.reset();
  }
  // The pipe holds as much as it takes: its writer waits.
  bool full() const {
    int held = 0;
    return fd_.get() != -1 && ioctl(fd_.get(), FIONREAD, &held) == 0 && held == 4096;
  }

 private:
  devhost::Descriptor fd_;
};

// A named pipe as an output: devhost waits for its reader, and for room in it, as a
// shell's redirection waits, but the first stop signal ends either wait, with the
// status the signal gives; a record left cut short in the pipe is a failed write.
TEST_F(DevhostEndToEnd, TheFirstStopSignalEndsEveryWaitOnANamedPipe) {
  const std::string fifo = path("fifo");
  const std::string settings = path("settings.json");
  struct Case {
    const char* name;
    const char* option;
    bool stalledReader;
    int signal;
    int status;
    const char* out;  // a line it shows
    std::string err;
  };
  const std::vector<Case> cases = {
      {"history without a reader", "--history", false, SIGINT, 130, "rounds completed: 0 of 1\n",
       ""},
      {"events without a reader", "--events", false, SIGTERM, 143, "rounds completed: 0 of 1\n",
       ""},
      {"points without a reader", "--points", false, SIGHUP, 129,
       "point object not written: stopped while the named pipe waited for its reader\n", ""},
      // 4,096 bytes of the first record went through.
      {"history with a reader that reads nothing", "--history", true, SIGINT, 1,
       "rounds completed: 1 of 1",
       "devhost: cannot write " + fifo + ": Interrupted system call; stopped after round 1 of 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::ofstream(settings) << "{}\n";
    ReadAndClosed settingsRead(settings);
    std::optional<StalledReader> reader;
    if (c.stalledReader) reader.emplace(fifo);
    e2e::BackgroundProcess run(
        devhostCommand({"--rounds", "1", "--settings", settings, c.option, fifo}), dir_.string(),
        "devhost");
    // Once it has read its settings its handlers are in place; the points are written
    // after the round.
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
          if (reader) return reader->full();
          if (std::string(c.option) == "--points") {
            return run.out().find("rvSize is") != std::string::npos;
          }
          return settingsRead.happened();
        },
        std::chrono::seconds(30)))
        << run.out() << run.err();
    EXPECT_EQ(run.stop(c.signal, 30), c.status) << run.out() << run.err();
    EXPECT_NE(run.out().find(c.out), std::string::npos) << run.out();
    EXPECT_EQ(run.err(), c.err);
    fs::remove(fifo);
  }
}

// A pipe whose reader has gone is a failed write like any other: the run stops at
// the end of that round, names the file and the reason, and still writes its other
// outputs. Standard output alike.
TEST_F(DevhostEndToEnd, APipeWhoseReaderHasGoneIsAFailedWrite) {
  const std::string fifo = path("fifo");
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::string err;  // how it starts
  };
  std::vector<std::string> toStandardOutput = {"sh", "-c", "exec \"$@\" > \"$0\"", fifo};
  const std::vector<std::string> run =
      devhostCommand({"--rounds", "100000", "--interval", "0.05", "--history", path("h.bin"),
                      "--points", path("points.json")});
  toStandardOutput.insert(toStandardOutput.end(), run.begin(), run.end());
  std::vector<std::string> toEvents = run;
  toEvents.insert(toEvents.end(), {"--events", fifo});
  const std::vector<Case> cases = {
      {"events", toEvents, "devhost: cannot write " + fifo + ": Broken pipe; stopped after round "},
      {"standard output", toStandardOutput, "devhost: cannot write standard output\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path("h.bin"));
    fs::remove(path("points.json"));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Reads the first 100 bytes and goes, as `head -c 100` would, once the first
    // round is stored: the run then has a point object to write.
    const int end = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_NE(end, -1);
    std::thread reader([this, end] {
      char bytes[100];
      std::size_t got = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (got < sizeof bytes && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{end, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        const ssize_t n = read(end, bytes + got, sizeof bytes - got);
        if (n > 0) got += static_cast<std::size_t>(n);
      }
      e2e::WaitUntil([this] { return records("h.bin") >= 1; }, std::chrono::seconds(60));
      close(end);
    });
    const auto result = e2e::RunProcess(c.command, dir_.string());
    reader.join();
    fs::remove(fifo);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(ParseJson(Slurp(path("points.json"))).size(), 7830u);
    ExpectWholeRecordsAndLines(path("h.bin"), "");
    if (c.command == toEvents) {
      EXPECT_NE(result.out.find("rounds completed: " + StoppedRound(result.err) + " of 100000, "),
                std::string::npos)
          << result.out;
      EXPECT_NE(result.out.find("\npoint object written: updated "), std::string::npos)
          << result.out;
      EXPECT_GE(records("h.bin"), 1u);
      EXPECT_LE(records("h.bin"), std::stoul(StoppedRound(result.err)));
    }
  }
}

}  // namespace
