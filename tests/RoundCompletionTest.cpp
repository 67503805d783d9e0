// The end of a poll round: what is handed to the host, in which order, under which
// lock, and what a host failure in the middle leaves behind.
#include <cstddef>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "driver/cellrack.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HostLog.h"

namespace {

// Drives CellrackBase::RoundDone through RoundDevice, whose GenJsonData copies `points` into
// pointObject_ under deviceMutex_; the call log records every host call in order. A round sends
// the record with SendSP, then calls Reset and RunCheckThreshold. In mode 1 it generates the JSON
// and runs CheckThreshold and CheckAOReport for each watched signal; in mode 5 it generates the
// JSON and runs CheckThresholdBool. It ends with DoBatchCheckThreshold on the collected rule
// values and then SaveDeviceHistory. The tests pin that order, that the mutex is held only over
// the per-signal checks, how signal ids are rewritten, how the batch flag and rule values are
// reset, what a host exception leaves behind, and which cache lengths LoadFromCache takes.
constexpr std::time_t kNow = 1700000000;

// True when another thread can take `mutex` right now.
bool FreeForOthers(std::mutex& mutex) {
  // The lock is tried from another thread, because try_lock on a std::mutex the calling thread
  // already owns is undefined.
  return std::async(std::launch::async,
                    [&mutex] {
                      if (!mutex.try_lock()) return false;
                      mutex.unlock();
                      return true;
                    })
      .get();
}

void RecordHook(const void* device, const char* op) {
  devhost::CallLog::instance().record(devhost::HostCall{op, device, Json::Value(), {}});
}

// The template with hooks that show up in the call log; GenJsonData merges `points`
// into the point object under the device mutex, as the device's generation does.
class RoundDevice : public CellrackBase {
 public:
  int process_payload(SPModbus::tab_type, unsigned) override { return 1; }
  void RunCheckThreshold() override { RecordHook(this, "RunCheckThreshold"); }
  void GenJsonData() override {
    RecordHook(this, "GenJsonData");
    std::lock_guard<std::mutex> lock(deviceMutex_);
    for (const std::string& name : points.getMemberNames()) pointObject_[name] = points[name];
  }

  Json::Value points{Json::objectValue};
};

ThresholdEntry Entry(const std::string& alarmId, float threshold, float recovery) {
  return ThresholdEntry{alarmId, threshold, recovery, false, 2};
}

class RoundDoneTest : public HostLogTest {
 protected:
  // One watched signal in each mode, with report settings under the rewritten id.
  void WatchOneSignal() {
    device_->points["电压"] = 3.5;
    // The report settings are keyed by ABC6EFGH1J, the id the round derives from ABCDEFGHIJ.
    device_->aiSignalMap_["电压"] = {"ABCDEFGHIJ", "电池电压"};
    KRNVDevice::BAOSetting report;
    report.periodEnabled = true;
    report.periodMinutes = 1;
    report.lastReportTime = 0;
    report.lastValue = 0;
    device_->aoSettings_["ABC6EFGH1J"] = report;
    device_->upThresholdMap_["电压"] = Entry("U1", 1, 0);
  }

  // Runs one round; returns what it wrote to standard output.
  std::string Round() {
    // RoundDone prints "rvSize is N", where N is the number of rule values.
    testing::internal::CaptureStdout();
    device_->RoundDone();
    return testing::internal::GetCapturedStdout();
  }

  std::vector<devhost::HostCall> CallsOf(const std::string& op) const {
    std::vector<devhost::HostCall> found;
    for (const auto& call : log().calls())
      if (call.op == op) found.push_back(call);
    return found;
  }

  std::unique_ptr<RoundDevice> device_ = std::make_unique<RoundDevice>();
};

// Modes other than 1 and 5 run neither GenJsonData nor any per-signal check.
const std::vector<std::string> kNoModeChecks = {"SendSP", "Reset", "RunCheckThreshold",
                                                "DoBatchCheckThreshold", "SaveDeviceHistory"};

TEST_F(RoundDoneTest, HostCallsInOrderAndMutexOnlyOverTheChecks) {
  struct Case {
    int mode;
    bool signals;
    std::vector<std::string> ops;
  };
  const std::vector<Case> cases = {
      {1,
       true,
       {"SendSP", "Reset", "RunCheckThreshold", "GenJsonData", "CheckThreshold", "CheckAOReport",
        "DoBatchCheckThreshold", "SaveDeviceHistory"}},
      {1,
       false,
       {"SendSP", "Reset", "RunCheckThreshold", "GenJsonData", "DoBatchCheckThreshold",
        "SaveDeviceHistory"}},
      {5,
       true,
       {"SendSP", "Reset", "RunCheckThreshold", "GenJsonData", "CheckThresholdBool",
        "DoBatchCheckThreshold", "SaveDeviceHistory"}},
      {5,
       false,
       {"SendSP", "Reset", "RunCheckThreshold", "GenJsonData", "DoBatchCheckThreshold",
        "SaveDeviceHistory"}},
      {3, true, kNoModeChecks},
      {0, true, kNoModeChecks},
      {2, true, kNoModeChecks},
      {-1, true, kNoModeChecks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "mode " << c.mode << (c.signals ? " with" : " without") << " signals");
    log().clear();
    device_ = std::make_unique<RoundDevice>();
    if (c.signals) WatchOneSignal();
    device_->b_mode_ = c.mode;
    std::map<std::string, bool> lockedDuring;
    log().setHook([this, &lockedDuring](const devhost::HostCall& call) {
      // Notes, for each host call, whether deviceMutex_ was held while the call ran.
      lockedDuring[call.op] = !FreeForOthers(device_->deviceMutex_);
      return Json::Value();
    });

    EXPECT_EQ(Round(), "rvSize is 0\n");

    EXPECT_EQ(log().ops(), c.ops);
    for (const auto& [op, locked] : lockedDuring) {
      SCOPED_TRACE(op);
      const bool check =
          op == "CheckThreshold" || op == "CheckAOReport" || op == "CheckThresholdBool";
      // GenJsonData takes the mutex itself and releases it before it returns, so only the three
      // per-signal checks run with the lock held.
      EXPECT_EQ(locked, check);
    }
  }
}

TEST_F(RoundDoneTest, StampsTheRecordAndHandsItOver) {
  testclock::Scoped clock(kNow);
  device_->b_mode_ = B_MODE_ALARM_ID;
  device_->record_.dataId = 4711;
  device_->record_.registers[0] = 0x1234;
  device_->record_.registers[REGISTER_COUNT - 1] = 0xBEEF;
  device_->roundStatus_ = 0;

  EXPECT_EQ(Round(), "rvSize is 0\n");

  // The fake clock fixes the time, so this reads the same instant RoundDone stamped.
  const boost::posix_time::ptime now = boost::posix_time::second_clock::local_time();
  EXPECT_EQ(device_->roundTimeStamp_, now);
  EXPECT_TRUE(device_->dataReady_);
  EXPECT_EQ(device_->roundStatus_, 1);
  const ttime expected = get_ttime(now);
  EXPECT_EQ(std::memcmp(&device_->record_.roundTime, &expected, sizeof expected), 0);

  const std::string record(reinterpret_cast<const char*>(&device_->record_), RECORD_SIZE);
  const auto sent = CallsOf("SendSP");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].device, device_.get());
  // SendSP carries type 5156 and the whole 15759-byte record, not delayed. SaveDeviceHistory
  // stores the same bytes.
  EXPECT_EQ(sent[0].args["type"].asInt(), 5156);
  EXPECT_EQ(sent[0].args["length"].asUInt(), 15759u);
  EXPECT_FALSE(sent[0].args["delayed"].asBool());
  EXPECT_EQ(sent[0].bytes, record);
  const auto stored = CallsOf("SaveDeviceHistory");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].args["length"].asUInt(), 15759u);
  EXPECT_EQ(stored[0].bytes, record);
}

TEST_F(RoundDoneTest, SignalIdIsRewrittenOnACopyAndShortIdsAreSkipped) {
  struct Case {
    std::string configured;
    std::string rewritten;  // empty: the entry is skipped
  };
  // For ids of nine or more characters, characters 3 and 8 (counting from 0), where present,
  // become '6' and '1'. Shorter ids are skipped, but later map entries are still checked.
  const std::vector<Case> cases = {
      {"ABCDEFGHIJ", "ABC6EFGH1J"},
      {"ABCDEFGHI", "ABC6EFGH1"},
      {"ABCDEFGH", ""},
      {"A", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    log().clear();
    device_ = std::make_unique<RoundDevice>();
    device_->b_mode_ = B_MODE_SIGNAL_FILE;
    device_->points["a"] = 1.5;
    device_->points["z"] = 2.5;
    device_->aiSignalMap_["a"] = {c.configured, "甲"};
    device_->aiSignalMap_["z"] = {"0123456789", "乙"};  // after "a": must still be checked

    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      log().clear();
      EXPECT_EQ(Round(), "rvSize is 0\n");
      std::vector<std::string> checked;
      for (const auto& call : CallsOf("CheckThreshold")) {
        checked.push_back(call.args["id"].asString());
        EXPECT_EQ(call.args["kind"].asInt(), 1);
      }
      std::vector<std::string> expected;
      if (!c.rewritten.empty()) expected.push_back(c.rewritten);
      expected.push_back("0126456719");
      EXPECT_EQ(checked, expected);
      // The map keeps the configured id. The rewrite works on a copy, so every round starts from
      // the same input.
      EXPECT_EQ(device_->aiSignalMap_["a"].first, c.configured);
    }
  }
}

TEST_F(RoundDoneTest, Mode1ChecksNumericMembersOnly) {
  device_->b_mode_ = B_MODE_SIGNAL_FILE;
  device_->points["电压"] = 3.5;
  device_->points["更新时间"] = "2024-01-02 03:04:05";
  device_->points["状态"] = "正常";
  // A signal missing from points is not checked, and it appears as null in pointObject_. String
  // members such as the time and status are not checked either.
  device_->aiSignalMap_["不存在"] = {"NOPOINT-00", "无"};
  device_->aiSignalMap_["更新时间"] = {"TIMEPOINT0", "时间"};
  device_->aiSignalMap_["状态"] = {"TEXTPOINT0", "状态"};
  device_->aiSignalMap_["电压"] = {"VOLTAGE-01", "电池电压"};
  KRNVDevice::BAOSetting report;
  report.absEnabled = true;
  report.absDelta = 1;
  report.lastValue = 0;
  report.lastReportTime = 0;
  device_->aoSettings_["VOL6AGE-11"] = report;  // under the rewritten id only

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    log().clear();
    EXPECT_EQ(Round(), "rvSize is 0\n");

    const auto checks = CallsOf("CheckThreshold");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].args["id"].asString(), "VOL6AGE-11");
    EXPECT_EQ(checks[0].args["name"].asString(), "电池电压");
    EXPECT_EQ(checks[0].args["value"].asFloat(), 3.5f);
    // The value is reported once, under the configured id; the round after, it has not
    // changed by more than the deadband.
    const auto reports = CallsOf("CheckAOReport");
    ASSERT_EQ(reports.size(), round == 0 ? 1u : 0u);
    if (round == 0) {
      EXPECT_EQ(reports[0].args["id"].asString(), "VOLTAGE-01");
      EXPECT_EQ(reports[0].args["value"].asFloat(), 3.5f);
    }
    ASSERT_TRUE(device_->pointObject_.isMember("不存在"));
    EXPECT_TRUE(device_->pointObject_["不存在"].isNull());
  }
  // The report updates settings under the configured id and creates that entry. The entry under
  // the rewritten id is left unchanged.
  ASSERT_EQ(device_->aoSettings_.count("VOLTAGE-01"), 1u);
  EXPECT_EQ(device_->aoSettings_["VOLTAGE-01"].lastValue, 3.5f);
  EXPECT_EQ(device_->aoSettings_["VOL6AGE-11"].lastValue, 0.0f);
}

TEST_F(RoundDoneTest, Mode5ChecksTheFourMapsInOrder) {
  device_->b_mode_ = B_MODE_THRESHOLD;
  device_->points["电压"] = 5;
  device_->low2ThresholdMap_["电压"] = Entry("L2", 2, 3);
  device_->lowThresholdMap_["电压"] = Entry("L1", 10, 12);
  device_->up2ThresholdMap_["电压"] = Entry("U2", 8, 7);
  device_->upThresholdMap_["电压"] = Entry("U1", 1, 0);

  EXPECT_EQ(Round(), "rvSize is 0\n");

  std::vector<std::string> reported;
  for (const auto& call : CallsOf("CheckThresholdBool"))
    reported.push_back(call.args["alarmId"].asString() + " " + call.args["message"].asString());
  // Order is up, up2, low, low2. 5 > 1 and 5 < 10 give messages with the value and threshold; 5 >
  // 8 and 5 < 2 fail and give empty messages.
  EXPECT_EQ(reported, (std::vector<std::string>{"U1 当前值5高于阈值:1", "U2 ",
                                                "L1 当前值5低于阈值:10", "L2 "}));
}

TEST_F(RoundDoneTest, BatchCheckGetsTheRuleValuesAndClearsThem) {
  struct Case {
    std::size_t rules;
    bool flagBefore;
    bool hostSetsFlagInChecks;
    bool batchResult;
    bool flagAfter;
  };
  // The flag is cleared when the round starts, and a true batch return sets it. A false return
  // leaves a flag the host set during the checks.
  const std::vector<Case> cases = {
      {0, true, false, false, false},  // cleared at the start of every round
      {3, false, false, true, true},
      {1, false, true, false, true},  // set by the host during the checks: kept
      {2, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rules << " rules, batch " << c.batchResult);
    log().clear();
    device_ = std::make_unique<RoundDevice>();
    WatchOneSignal();
    device_->ruleValues_.assign(c.rules, rule_value{7, "id", "name", 1.0, "alarm", "text", 1});
    device_->batchCheckResult_ = c.flagBefore;
    log().setHook([this, &c](const devhost::HostCall& call) {
      if (call.op == "CheckThreshold" && c.hostSetsFlagInChecks) device_->batchCheckResult_ = true;
      if (call.op == "DoBatchCheckThreshold") return Json::Value(c.batchResult);
      return Json::Value();
    });

    EXPECT_EQ(Round(), "rvSize is " + std::to_string(c.rules) + "\n");

    const auto batch = CallsOf("DoBatchCheckThreshold");
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].args["rules"].asUInt64(), c.rules);
    EXPECT_EQ(device_->batchCheckResult_, c.flagAfter);
    // The rule values are cleared whatever the batch returned.
    EXPECT_TRUE(device_->ruleValues_.empty());
  }
}

TEST_F(RoundDoneTest, HostFailureEndsTheRoundAndReleasesTheMutex) {
  struct Case {
    int mode;
    std::string failing;
    std::size_t opsRun;  // calls recorded, the failing one included
    std::string output;
  };
  // In mode 1 the calls run SendSP(1), Reset(2), RunCheckThreshold(3), GenJsonData(4),
  // CheckThreshold(5), CheckAOReport(6), batch(7) and save(8). Mode 3 reaches the batch as its
  // fourth call. The rvSize line is printed just before the batch check.
  const std::vector<Case> cases = {
      {1, "SendSP", 1, ""},
      {1, "Reset", 2, ""},
      {1, "CheckThreshold", 5, ""},
      {1, "CheckAOReport", 6, ""},
      {5, "CheckThresholdBool", 5, ""},
      {3, "DoBatchCheckThreshold", 4, "rvSize is 2\n"},
      {1, "SaveDeviceHistory", 8, "rvSize is 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    log().clear();
    device_ = std::make_unique<RoundDevice>();
    WatchOneSignal();
    device_->b_mode_ = c.mode;
    device_->ruleValues_.resize(2);
    log().setHook([&c](const devhost::HostCall& call) -> Json::Value {
      if (call.op == c.failing) throw std::runtime_error("host failure");
      return Json::Value();
    });

    testing::internal::CaptureStdout();
    EXPECT_THROW(device_->RoundDone(), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);

    const auto ops = log().ops();
    ASSERT_EQ(ops.size(), c.opsRun);
    EXPECT_EQ(ops.back(), c.failing);
    // Rule values are cleared only after SaveDeviceHistory returns, so every failure leaves both
    // in place.
    EXPECT_EQ(device_->ruleValues_.size(), 2u);
    // Succeeding on this thread shows that the exception did not leave the mutex locked.
    ASSERT_TRUE(device_->deviceMutex_.try_lock());
    device_->deviceMutex_.unlock();
  }
}

class LoadFromCacheTest : public RoundDoneTest {};

TEST_F(LoadFromCacheTest, TakesExactlyOneRecordAndCompletesARound) {
  testclock::Scoped clock(kNow);
  struct Case {
    int length;
    bool taken;
  };
  // Only exactly RECORD_SIZE (15759) bytes is taken. One byte short, one byte long or empty is
  // refused, with no state change and no host call.
  for (const Case c : {Case{15758, false}, Case{15759, true}, Case{15760, false}, Case{0, false}}) {
    SCOPED_TRACE(c.length);
    log().clear();
    device_ = std::make_unique<RoundDevice>();
    device_->b_mode_ = B_MODE_ALARM_ID;
    device_->record_.dataId = 1;
    device_->record_.registers[0] = 0x5A5A;  // sentinel
    // Exactly `length` bytes, so a read beyond them is caught by the sanitizer build.
    std::vector<unsigned char> cached(static_cast<std::size_t>(c.length), 0x11);
    if (c.length >= 4) std::memcpy(cached.data(), "\x2a\x00\x00\x00", 4);  // dataId 42
    if (c.length >= RECORD_SIZE) {
      // The stale stamp is there to show that the restore overwrites roundTime.
      const ttime old{2001, 1, 2, 3, 4, 5};
      std::memcpy(cached.data() + offsetof(cellrack_Data_t, roundTime), &old, sizeof old);
    }

    testing::internal::CaptureStdout();
    EXPECT_EQ(device_->LoadFromCache(cached.data(), c.length), c.taken);
    // Acceptance runs a full round, which prints the rvSize line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.taken ? "rvSize is 0\n" : "");
    EXPECT_EQ(device_->dataReady_, c.taken);

    if (!c.taken) {
      EXPECT_EQ(device_->record_.registers[0], 0x5A5A);
      EXPECT_EQ(device_->record_.dataId, 1u);
      EXPECT_TRUE(log().calls().empty());
      continue;
    }
    // The stored registers and dataId, stamped with the time of the restore.
    std::vector<unsigned char> expected = cached;
    const ttime now = get_ttime(boost::posix_time::second_clock::local_time());
    std::memcpy(expected.data() + offsetof(cellrack_Data_t, roundTime), &now, sizeof now);
    const std::string expectedBytes(expected.begin(), expected.end());
    EXPECT_EQ(device_->record_.dataId, 42u);
    const auto sent = CallsOf("SendSP");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, expectedBytes);
    const auto stored = CallsOf("SaveDeviceHistory");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].bytes, expectedBytes);
  }
}

}  // namespace
