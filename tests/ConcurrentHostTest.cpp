// The plug-in under a host that calls it from several threads at once, each with a
// host thread's small stack: a Modbus thread that delivers the answers while a control
// thread (a user interface, say) sends register writes, point-object requests and value
// queries; and settings re-applied while rounds complete.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "devhost/standin/CallLog.h"
#include "devhost/standin/ModbusChannel.h"
#include "driver/cellrack.h"
#include "points/PointTable.h"
#include "tests/support/HostLog.h"
#include "tests/support/HostThread.h"
#include "tests/support/ScratchDirectoryTest.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Read answers carry their register with the top bit set; written values and write
// echoes never have it, so a record word without it came from no read.
constexpr std::uint16_t READ_MARK = 0x8000;

std::vector<std::uint16_t> AnswerTo(const devhost::ModbusRequest& request) {
  switch (request.function) {
    case devhost::FC_READ_HOLDING_REGISTERS: {
      std::vector<std::uint16_t> words(static_cast<std::size_t>(request.count));
      for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<std::uint16_t>(READ_MARK | (request.address + static_cast<int>(i)));
      }
      return words;
    }
    case devhost::FC_WRITE_SINGLE_REGISTER:
      return {request.values.at(0)};
    case devhost::FC_WRITE_MULTIPLE_REGISTERS:
      return {16, static_cast<std::uint16_t>(request.count)};
  }
  throw std::logic_error("no answer to this request");
}

// The host's Modbus master on a thread of its own: it takes the request pending when
// it looks and hands the device the answer, one at a time. port() is held from taking a
// request to the end of its answer, while the port is busy.
class ScriptedMaster {
 public:
  explicit ScriptedMaster(cellrack& device) : device_(device), thread_([this] { Serve(); }) {}
  ~ScriptedMaster() { Stop(); }
  ScriptedMaster(const ScriptedMaster&) = delete;
  ScriptedMaster& operator=(const ScriptedMaster&) = delete;

  std::mutex& port() { return port_; }
  void Stop() {
    stop_ = true;
    thread_.Join();
  }

 private:
  void Serve() {
    while (!stop_) {
      std::unique_lock<std::mutex> busy(port_);
      const auto request = device_.channel_->take();
      if (!request) {
        busy.unlock();
        std::this_thread::yield();
        continue;
      }
      const std::vector<std::uint16_t> words = AnswerTo(*request);
      std::copy(words.begin(), words.end(), device_.rxRegisters_);
      device_.process_payload(SPModbus::TAB_HOLDING_REGISTERS, static_cast<unsigned>(words.size()));
    }
  }

  cellrack& device_;
  std::mutex port_;
  std::atomic<bool> stop_{false};
  HostThread thread_;  // last: starts once the rest is built
};

std::int32_t ReportedWriteResult(cellrack& device) {
  std::int32_t result = 0;
  int outRet = 0;
  device.DeviceIoControl(802, nullptr, 0, &result, sizeof result, outRet);
  return result;
}

void RequestPointText(cellrack& device) {
  static thread_local std::vector<char> text(1 << 20);
  int outRet = 0;
  device.DeviceIoControl(CTRL_GET_JSON, nullptr, 0, text.data(), static_cast<int>(text.size()),
                         outRet);
}

void QueryValue(const cellrack& device) {
  try {
    device.Get_Value(1, "x");
  } catch (const std::out_of_range&) {
  }
}

// A write request of register `address`: one value (206) or `count` of them (210).
std::string WriteRequest(int address, int count, std::uint16_t value) {
  std::vector<std::uint16_t> words(static_cast<std::size_t>(count) + 1, value);
  words[0] = static_cast<std::uint16_t>(address);
  return std::string(reinterpret_cast<const char*>(words.data()), 2 * words.size());
}

struct Tally {
  int writes = 0;
  int confirmed = 0;
  int failed = 0;
  int pendingForever = 0;
};

// Writes into rounds in flight, each followed until its result is known, with
// point-object requests and value queries meanwhile. Rounds are started, and control
// requests sent, under one host lock, and a round only when the port is idle: a host
// that needs every write to go out keeps them apart so.
Tally DriveControls(cellrack& device, ScriptedMaster& master, const std::atomic<int>& records,
                    Clock::duration length) {
  std::mutex hostLock;
  Tally tally;
  const auto end = Clock::now() + length;
  for (int i = 1; Clock::now() < end; ++i) {
    const int recordsBefore = records.load();
    {
      std::lock_guard<std::mutex> host(hostLock);
      std::lock_guard<std::mutex> idle(master.port());
      if (!device.channel_->pending()) device.RefreshStatus();
    }
    // Every fourth round is left to complete; the others get a write after a few answers.
    const bool complete = i % 4 == 0;
    const auto until = Clock::now() + (complete ? 2s : std::chrono::microseconds(300 * (i % 7)));
    while (Clock::now() < until && !(complete && records.load() > recordsBefore)) {
      RequestPointText(device);
    }
    const int count = i % 2 == 0 ? 1 : 1 + i % 3;
    const std::string request =
        WriteRequest(300 + i % 50, count, static_cast<std::uint16_t>(1 + i % 0x7FFF));
    {
      std::lock_guard<std::mutex> host(hostLock);
      int outRet = 0;
      device.DeviceIoControl(count == 1 && i % 4 != 1 ? CTRL_WRITE_REGISTER : CTRL_WRITE_REGISTERS,
                             request.data(), static_cast<int>(request.size()), nullptr, 0, outRet);
    }
    ++tally.writes;
    const auto deadline = Clock::now() + 5s;
    std::int32_t result = WRITE_PENDING;
    while ((result = ReportedWriteResult(device)) == WRITE_PENDING && Clock::now() < deadline) {
      RequestPointText(device);
      QueryValue(device);
    }
    if (result == WRITE_CONFIRMED) ++tally.confirmed;
    if (result == WRITE_FAILED) ++tally.failed;
    if (result == WRITE_PENDING) ++tally.pendingForever;
  }
  return tally;
}

// Every register of a published record holds the read answer for that very register.
bool HoldsOnlyReadAnswers(const std::string& record) {
  if (record.size() != RECORD_SIZE) return false;
  for (std::size_t reg = 0; reg < REGISTER_COUNT; ++reg) {
    std::uint16_t word = 0;
    std::memcpy(&word, record.data() + 4 + 2 * reg, sizeof word);
    if (word != (READ_MARK | reg)) return false;
  }
  return true;
}

TEST(ConcurrentHost, ControlRequestsDuringPollingNeitherLoseWritesNorMixThemIntoRecords) {
  devhost::CallLog& log = devhost::CallLog::instance();
  log.clear();
  std::atomic<int> records{0};
  std::atomic<int> foreignRecords{0};
  log.setHook([&](const devhost::HostCall& call) {
    if (call.op == "SendSP") {
      ++records;
      if (!HoldsOnlyReadAnswers(call.bytes)) ++foreignRecords;
      devhost::CallLog::instance().forgetCalls();  // a long run keeps its memory flat
    }
    return Json::Value();
  });
  cellrack device;
  device.b_mode_ = B_MODE_ALARM_ID;  // a point-object request generates from the record

  testing::internal::CaptureStdout();
  Tally tally;
  {
    ScriptedMaster master(device);
    HostThread control([&] { tally = DriveControls(device, master, records, 3s); });
    control.Join();
    master.Stop();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  log.clear();

  EXPECT_GT(records.load(), 0);
  EXPECT_EQ(foreignRecords.load(), 0);
  EXPECT_GT(tally.confirmed, 0);
  EXPECT_EQ(tally.pendingForever, 0);
  EXPECT_EQ(tally.confirmed + tally.failed + tally.pendingForever, tally.writes);
  // Lines printed on two threads at once each stay whole.
  const std::set<std::string> whole = {
      "cellrack::DeviceIoControl 206", "cellrack::DeviceIoControl 210",
      "cellrack::DeviceIoControl 801", "cellrack::DeviceIoControl 802", "rvSize is 0"};
  std::istringstream lines(out);
  int printed = 0;
  for (std::string line; std::getline(lines, line); ++printed) {
    ASSERT_EQ(whole.count(line), 1u) << line;
  }
  EXPECT_GT(printed, 0);
}

constexpr unsigned DATA_ID = 77;
constexpr int WATCHED_POINTS = 50;

// The first WATCHED_POINTS point keys (registers of one field share a key).
const std::vector<std::string>& WatchedKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> distinct;
    for (const PointDef& row : POINT_TABLE) {
      if (std::find(distinct.begin(), distinct.end(), row.key) == distinct.end()) {
        distinct.push_back(row.key);
      }
      if (distinct.size() == WATCHED_POINTS) break;
    }
    return distinct;
  }();
  return keys;
}

// The signal id the signal file gives watched point i: "012345670", "012345671", ...
std::string SignalId(int i) {
  return "01234567" + std::to_string(i);
}

// Settings of `mode` that watch the first points of the table, with the host's report
// settings of every watched signal: a report on any change, under the configured id for
// even points and under the rewritten one for odd points (the filter then copies them
// under the configured id into the host's map).
Json::Value SettingsOfMode(int mode) {
  Json::Value settings;
  settings["appSetting"]["b_mode"] = mode;
  Json::Value& items = settings["thresholdSetting"];
  for (int i = 0; i < WATCHED_POINTS; ++i) {
    Json::Value& item = items["t" + std::to_string(i)];
    item["ID"] = "A" + std::to_string(i);
    item["SignalName"] = WatchedKeys().at(static_cast<std::size_t>(i));
    for (const char* level : {"Up", "Up2", "Low", "Low2"}) {
      item[std::string(level) + "Value"] = 100 + i;
      item[std::string(level) + "ReconverValue"] = 90 + i;
      item[std::string(level) + "AlarmLevel"] = 1;
    }
    const std::string id = i % 2 == 0 ? SignalId(i) : *RewrittenSignalId(SignalId(i));
    settings["aoSetting"][id]["absDelta"] = 0;
  }
  return settings;
}

std::string SignalFile() {
  std::ostringstream file;
  file << "AI:\n";
  for (int i = 0; i < WATCHED_POINTS; ++i) {
    file << "  \"" << WatchedKeys().at(static_cast<std::size_t>(i)) << "\": \"" << SignalId(i)
         << ",signal " << i << "\"\n";
  }
  file << "ALARM:\n  x: \"9\"\n";
  return file.str();
}

struct SettingsSequence {
  const char* name;
  std::vector<int> modes;  // applied in turn, over and over
};

// ctest lists a case by its name, not by its bytes.
void PrintTo(const SettingsSequence& sequence, std::ostream* out) {
  *out << sequence.name;
}

class SettingsDuringRounds : public ScratchDirectoryTest,
                             public testing::WithParamInterface<SettingsSequence> {};

// Rounds complete on one host thread while another re-applies the settings: each
// round's checks walk the maps of one whole settings, and the report filter the host's
// report settings of one whole InitSetting (the host replaces them in its own
// InitSetting). Values change every round, so every mode-1 round reports.
// (The first settings come before the poll: they set the record's data identifier,
// which the host reads in the records it is handed.)
TEST_P(SettingsDuringRounds, EveryRoundSeesOneWholeSettings) {
  const std::vector<int>& modes = GetParam().modes;
  WriteFile("ini/" + std::to_string(DATA_ID) + ".yaml", SignalFile());
  std::atomic<int> reports{0};
  log().setHook([&reports](const devhost::HostCall& call) {
    if (call.op == "CheckAOReport") ++reports;
    if (call.op == "SendSP") devhost::CallLog::instance().forgetCalls();
    return Json::Value();
  });
  cellrack device;
  device.dataId_ = DATA_ID;
  device.InitSetting(SettingsOfMode(modes.front()));  // the host's first, before polling

  const auto has = [&modes](int mode) {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
  };

  testing::internal::CaptureStdout();
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::size_t applied = 0;
  {
    HostThread poll([&] {
      while (!stop) {
        const std::vector<std::uint16_t> words(POLL_BLOCK_REGS,
                                               static_cast<std::uint16_t>(95 + rounds % 2));
        device.RefreshStatus();
        for (int k = 0; k < POLL_BLOCK_COUNT; ++k) devhost::DeliverWords(device, words);
        ++rounds;
      }
    });
    HostThread settings([&] {
      const auto end = Clock::now() + 1500ms;
      // Until mode-1 rounds have reported too, however slowly the rounds go.
      const bool reporting = has(B_MODE_SIGNAL_FILE);
      for (; Clock::now() < end || applied < 6 || rounds < 6 || (reporting && reports == 0);
           ++applied) {
        device.InitSetting(SettingsOfMode(modes[applied % modes.size()]));
      }
    });
    settings.Join();
    stop = true;
    poll.Join();
  }
  testing::internal::GetCapturedStdout();

  EXPECT_GT(rounds.load(), 0);
  const int last = modes[(applied - 1) % modes.size()];
  EXPECT_EQ(device.b_mode_, last);
  const std::size_t watched = WATCHED_POINTS;
  EXPECT_EQ(device.aiSignalMap_.size(), has(B_MODE_SIGNAL_FILE) ? watched : 0u);
  EXPECT_EQ(device.signalIdMap_.size(), has(B_MODE_ALARM_ID) ? watched : 0u);
  EXPECT_EQ(device.upThresholdMap_.size(), has(B_MODE_THRESHOLD) ? watched : 0u);
  if (has(B_MODE_SIGNAL_FILE)) {
    EXPECT_GT(reports.load(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SettingsDuringRounds,
    testing::Values(SettingsSequence{"SignalFile", {B_MODE_SIGNAL_FILE}},
                    SettingsSequence{"AlarmId", {B_MODE_ALARM_ID}},
                    SettingsSequence{"Threshold", {B_MODE_THRESHOLD}},
                    SettingsSequence{"AllInTurn",
                                     {B_MODE_SIGNAL_FILE, B_MODE_ALARM_ID, B_MODE_THRESHOLD}}),
    [](const testing::TestParamInfo<SettingsSequence>& info) { return info.param.name; });

// A record as the host caches one: `word` in every register.
std::string RecordOf(std::uint16_t word) {
  cellrack_Data_t record{};
  record.dataId = DATA_ID;
  std::fill(std::begin(record.registers), std::end(record.registers), word);
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// The word every register of `record` holds, or 0 when they differ.
std::uint16_t SoleWord(const std::string& record) {
  if (record.size() != RECORD_SIZE) return 0;
  cellrack_Data_t parsed;
  std::memcpy(static_cast<void*>(&parsed), record.data(), sizeof parsed);
  const std::uint16_t first = parsed.registers[0];
  const bool sole = std::all_of(std::begin(parsed.registers), std::end(parsed.registers),
                                [first](std::uint16_t word) { return word == first; });
  return sole ? first : 0;
}

// The point object of a record of `word` alone, without its update time.
Json::Value PointsOf(std::uint16_t word) {
  cellrack device;
  device.LoadFromCache(RecordOf(word));
  Json::Value points = device.pointObject_;
  points.removeMember("更新时间");
  return points;
}

class RestoreDuringRounds : public ScratchDirectoryTest {};

// The host restores a cached record (all 0x2222) on one thread while rounds (answers of
// 0x1111) complete on another, and a third asks for the point object. A restore in
// the middle of a round leaves that round without a whole record: every record handed
// to the host, and every point object generated, comes whole from one of the two.
TEST_F(RestoreDuringRounds, EveryRecordAndPointObjectComesWholeFromOneSource) {
  constexpr std::uint16_t LIVE = 0x1111;
  constexpr std::uint16_t RESTORED = 0x2222;
  const Json::Value livePoints = PointsOf(LIVE);
  const Json::Value restoredPoints = PointsOf(RESTORED);
  log().clear();

  std::mutex tallyMutex;
  std::map<std::string, std::map<std::uint16_t, int>> sources;  // op -> sole word -> records
  std::atomic<int> liveRecords{0};
  log().setHook([&](const devhost::HostCall& call) {
    if (call.op == "SendSP" || call.op == "SaveDeviceHistory") {
      const std::uint16_t word = SoleWord(call.bytes);
      if (call.op == "SendSP" && word == LIVE) ++liveRecords;
      std::lock_guard<std::mutex> lock(tallyMutex);
      ++sources[call.op][word];
      devhost::CallLog::instance().forgetCalls();
    }
    return Json::Value();
  });
  cellrack device;
  device.dataId_ = DATA_ID;
  device.InitSetting(SettingsOfMode(B_MODE_THRESHOLD));

  testing::internal::CaptureStdout();
  std::atomic<bool> stop{false};
  std::vector<std::string> generations;  // each point-object text that differs from the last
  std::atomic<int> pointRequests{0};
  int restores = 0;
  {
    HostThread poll([&] {
      const std::vector<std::uint16_t> words(POLL_BLOCK_REGS, LIVE);
      while (!stop) {
        device.RefreshStatus();
        for (int k = 0; k < POLL_BLOCK_COUNT; ++k) devhost::DeliverWords(device, words);
      }
    });
    HostThread points([&] {
      std::vector<char> text(1 << 20);
      while (!stop) {
        int outRet = 0;
        device.DeviceIoControl(CTRL_GET_JSON, nullptr, 0, text.data(),
                               static_cast<int>(text.size()), outRet);
        std::string generation(text.data(), static_cast<std::size_t>(outRet));
        if (generations.empty() || generations.back() != generation) {
          generations.push_back(std::move(generation));
        }
        ++pointRequests;
      }
    });
    // Each restore waits for a live round to complete since the last one, so that
    // rounds keep completing and restores land at every point of a round.
    const std::string cached = RecordOf(RESTORED);
    const auto end = Clock::now() + 1500ms;
    for (; Clock::now() < end || restores < 20 || pointRequests == 0; ++restores) {
      const int before = liveRecords.load();
      while (liveRecords.load() == before) std::this_thread::yield();
      if (!device.LoadFromCache(cached)) ADD_FAILURE() << "a whole record was refused";
    }
    stop = true;
    poll.Join();
    points.Join();
  }
  testing::internal::GetCapturedStdout();

  for (const char* op : {"SendSP", "SaveDeviceHistory"}) {
    SCOPED_TRACE(op);
    const std::map<std::uint16_t, int>& byWord = sources[op];
    EXPECT_EQ(byWord.count(0), 0u) << byWord.at(0) << " records mixed from both sources";
    EXPECT_GT(byWord.count(LIVE), 0u);
    ASSERT_GT(byWord.count(RESTORED), 0u);
    EXPECT_EQ(byWord.at(RESTORED), restores);
  }
  ASSERT_FALSE(generations.empty());
  for (const std::string& text : generations) {
    Json::Value object = ParseJson(text);
    object.removeMember("更新时间");
    EXPECT_TRUE(object == livePoints || object == restoredPoints);
  }
}

}  // namespace
