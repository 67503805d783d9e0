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
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "devhost/CallLog.h"
#include "devhost/ModbusChannel.h"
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

class SettingsDuringRounds : public ScratchDirectoryTest {};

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

// Settings of `mode` that watch the first points of the table.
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
  }
  return settings;
}

std::string SignalFile() {
  std::ostringstream file;
  file << "AI:\n";
  for (int i = 0; i < WATCHED_POINTS; ++i) {
    file << "  \"" << WatchedKeys().at(static_cast<std::size_t>(i)) << "\": \"01234567" << i
         << ",signal " << i << "\"\n";
  }
  file << "ALARM:\n  x: \"9\"\n";
  return file.str();
}

// Rounds complete on one host thread while another re-applies the settings, switching
// between modes 1, 3 and 5: each round's checks walk the maps of one whole settings.
// (The first settings come before the poll: they set the record's data identifier,
// which the host reads in the records it is handed.)
TEST_F(SettingsDuringRounds, EveryRoundSeesOneWholeSettings) {
  WriteFile("ini/" + std::to_string(DATA_ID) + ".yaml", SignalFile());
  log().setHook([](const devhost::HostCall& call) {
    if (call.op == "SendSP") devhost::CallLog::instance().forgetCalls();
    return Json::Value();
  });
  cellrack device;
  device.dataId_ = DATA_ID;
  const int modes[] = {B_MODE_SIGNAL_FILE, B_MODE_ALARM_ID, B_MODE_THRESHOLD};
  device.InitSetting(SettingsOfMode(B_MODE_THRESHOLD));  // the host's first, before polling

  testing::internal::CaptureStdout();
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  int applied = 0;
  {
    HostThread poll([&] {
      const std::vector<std::uint16_t> words(POLL_BLOCK_REGS, 95);
      while (!stop) {
        device.RefreshStatus();
        for (int k = 0; k < POLL_BLOCK_COUNT; ++k) devhost::DeliverWords(device, words);
        ++rounds;
      }
    });
    HostThread settings([&] {
      const auto end = Clock::now() + 1500ms;
      for (; Clock::now() < end || applied < 6; ++applied) {
        device.InitSetting(SettingsOfMode(modes[applied % 3]));
      }
    });
    settings.Join();
    stop = true;
    poll.Join();
  }
  testing::internal::GetCapturedStdout();

  EXPECT_GT(rounds.load(), 0);
  const int last = modes[(applied - 1) % 3];
  EXPECT_EQ(device.b_mode_, last);
  EXPECT_EQ(device.aiSignalMap_.size(), static_cast<std::size_t>(WATCHED_POINTS));
  EXPECT_EQ(device.signalIdMap_.size(), static_cast<std::size_t>(WATCHED_POINTS));
  EXPECT_EQ(device.upThresholdMap_.size(), static_cast<std::size_t>(WATCHED_POINTS));
}

}  // namespace
