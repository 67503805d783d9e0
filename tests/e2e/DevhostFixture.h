// devhost end to end: the runner loads cellrack.so and polls the simulated battery
// monitor over Modbus TCP on loopback and over Modbus RTU through a pseudo-terminal
// pair, and what the plug-in hands the host shows in its files. Here the fixture and
// the helpers the tests of every topic share: each test runs the programs in a
// directory of its own, which holds the seeded registers.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "devhost/sim/BatteryModel.h"
#include "devhost/sim/SimulatedMonitor.h"
#include "driver/cellrack_Data_t.h"
#include "tests/e2e/ProcessRunner.h"

namespace e2e {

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

std::string Slurp(const fs::path& path);

// The events file's lines of `call`; every line of the file must be one JSON object.
std::vector<Json::Value> Events(const fs::path& path, const std::string& call);

std::uint16_t RecordRegister(const std::string& record, int r);

// The command that runs one of the project's programs: through the emulator when
// they are cross-built.
std::vector<std::string> Program(const std::string& path);

// A round record as devhost stores one: `fill` in every byte but the round time,
// which is one the host writes (2024-05-01 09:00:07).
std::string StoredRecord(char fill);

// `run` started by a shell with `redirections` (`<&-` closes standard input, `2>>
// "$0"` appends standard error to `file`), as a supervisor or a cron line may start it.
std::vector<std::string> InShell(const std::string& redirections, const std::string& file,
                                 const std::vector<std::string>& run);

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
  void expectWholeRounds(const std::string& out, int rounds) const;

  void expectPointsMatchSimulator(const Json::Value& points) const;

  fs::path dir_;
  std::unique_ptr<devhost::SimulatedMonitor> monitor_;
};

}  // namespace e2e
