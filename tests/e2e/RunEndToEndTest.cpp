// devhost end to end, a run's steps and what it shows: the plug-in's host calls in
// the events file, a restore, the progress of a round on a terminal, and standard
// descriptors closed when it starts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devhost/sim/BatteryModel.h"
#include "devhost/sim/SimulatedMonitor.h"
#include "driver/cellrack_Data_t.h"
#include "tests/e2e/DevhostFixture.h"
#include "tests/e2e/ProcessRunner.h"
#include "tests/support/HostLog.h"

namespace e2e {
namespace {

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

}  // namespace
}  // namespace e2e
