// The analog-report filter: which values reach the host's report, in single
// precision, and what the report settings keep afterwards.
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FakeClock.h"
#include "tests/support/HostLog.h"
#include "tests/support/TestDevice.h"

namespace {

using Setting = KRNVDevice::BAOSetting;

constexpr std::time_t kNow = 1700000000;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Setting Abs(float lastValue, float delta) {
  Setting s;
  s.absEnabled = true;
  s.absDelta = delta;
  s.pctDelta = 0;
  s.periodMinutes = 0;
  s.lastReportTime = static_cast<std::uint32_t>(kNow);
  s.lastValue = lastValue;
  return s;
}

Setting Pct(float lastValue, float percent) {
  Setting s = Abs(lastValue, 0);
  s.absEnabled = false;
  s.pctEnabled = true;
  s.pctDelta = percent;
  return s;
}

Setting Period(std::uint32_t lastReportTime, float minutes) {
  Setting s = Abs(0, 0);
  s.absEnabled = false;
  s.periodEnabled = true;
  s.periodMinutes = minutes;
  s.lastReportTime = lastReportTime;
  return s;
}

void ExpectSame(const Setting& actual, const Setting& expected) {
  EXPECT_EQ(actual.absEnabled, expected.absEnabled);
  EXPECT_EQ(actual.absDelta, expected.absDelta);
  EXPECT_EQ(actual.pctEnabled, expected.pctEnabled);
  EXPECT_EQ(actual.pctDelta, expected.pctDelta);
  EXPECT_EQ(actual.periodEnabled, expected.periodEnabled);
  EXPECT_EQ(actual.periodMinutes, expected.periodMinutes);
  EXPECT_EQ(actual.lastReportTime, expected.lastReportTime);
  EXPECT_EQ(actual.lastValue, expected.lastValue);
}

class AnalogReportFilterTest : public HostLogTest {
 protected:
  // Filters `value` of a signal whose settings are `setting`; checks what the host
  // was told and what the record keeps.
  void ExpectFiltered(const Setting& setting, float value, bool reported) {
    log().clear();
    device_.aoSettings_.clear();
    device_.aoSettings_["SIGNAL0001"] = setting;
    EXPECT_EQ(device_.CheckAOReport("SIG6AL0011", "SIGNAL0001", value), reported);
    Setting expected = setting;
    if (reported) {
      expected.lastValue = value;
      expected.lastReportTime = static_cast<std::uint32_t>(std::time(nullptr));
    }
    ExpectSame(device_.aoSettings_["SIGNAL0001"], expected);
    const auto calls = log().calls();
    ASSERT_EQ(calls.size(), reported ? 1u : 0u);
    if (reported) {
      EXPECT_EQ(calls[0].op, "CheckAOReport");
      EXPECT_EQ(calls[0].args["id"].asString(), "SIGNAL0001");
      EXPECT_EQ(calls[0].args["value"].asFloat(), value);
    }
  }

  PlainDevice device_;
};

TEST_F(AnalogReportFilterTest, DeadbandsAndPeriod) {
  testclock::Scoped clock(kNow + 3600);
  Setting none = Abs(10, 0);
  none.absEnabled = false;
  Setting all = Abs(10, 2);
  all.pctEnabled = true;
  all.pctDelta = 50;
  all.periodEnabled = true;
  all.periodMinutes = 120;  // not due yet
  struct Case {
    const char* name;
    Setting setting;
    float value;
    bool reported;
  };
  const std::vector<Case> cases = {
      {"absolute: upper edge", Abs(10, 2), 12, false},
      {"absolute: lower edge", Abs(10, 2), 8, false},
      {"absolute: above", Abs(10, 2), 12.5f, true},
      {"absolute: below", Abs(10, 2), 7.5f, true},
      {"absolute: NaN", Abs(10, 2), kNaN, false},
      // 0.1f + 0.2f rounds to 0.3f in single precision; in double it lies below it.
      {"absolute: sum in single precision", Abs(0.1f, 0.2f), 0.3f, false},
      {"relative: upper edge", Pct(200, 10), 220, false},
      {"relative: lower edge", Pct(200, 10), 180, false},
      {"relative: above", Pct(200, 10), 220.5f, true},
      {"relative: below", Pct(200, 10), 179, true},
      // 3.3f x 112.5 / 100 is 3.7125001 in single precision, product first; in double,
      // or dividing first, the bound lies below this value.
      {"relative: bound in single precision", Pct(3.3f, 12.5f), 0x1.db3334p+1f, false},
      {"relative: just above the bound", Pct(3.3f, 12.5f), 0x1.db3336p+1f, true},
      {"relative: last value 0, same value", Pct(0, 10), 0, false},
      {"relative: last value 0, any change", Pct(0, 10), 1e-6f, true},
      {"relative: last value 0, negative", Pct(0, 10), -1e-6f, true},
      // Bounds -11 above, -9 below: every value is outside one of them.
      {"relative: negative last value", Pct(-10, 10), -10, true},
      {"relative: negative last value, -11", Pct(-10, 10), -11, true},
      {"relative: negative last value, -9", Pct(-10, 10), -9, true},
      {"period: never reported before", Period(0, 5), 0, true},
      {"period: not yet due", Period(kNow + 3600, 1), 0, false},
      {"no test switched on", none, 1e6f, false},
      {"no test switched on, negative", none, -1e6f, false},
      {"any passing test reports", all, 12.5f, true},
      {"no passing test", all, 11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFiltered(c.setting, c.value, c.reported);
  }
}

TEST_F(AnalogReportFilterTest, PeriodIsComparedAtTheGrainOfAFloat) {
  // Clock values of today are whole multiples of 128 as floats.
  struct Case {
    float minutes;
    std::time_t now;
    bool reported;
  };
  const std::vector<Case> cases = {
      {2, kNow + 121, false},
      {2, kNow + 191, false},
      {2, kNow + 192, true},
      {1, kNow + 61, false},
      {1, kNow + 64, false},
      {1, kNow + 65, true},
      // Two roundings, the product and then the sum. 16/15 minutes is the float
      // 0x1.111112p+0 = 8,947,849 / 2^23, and times 60 that is 64 + 28 / 2^23 s. The
      // product rounds to 64.0f (the float step just above 64 is 2^-17), and
      // 1,700,000,000 + 64 lies halfway between the floats 1,700,000,000 and
      // 1,700,000,128 (13,281,250 and 13,281,251 times 128), so the sum rounds to the
      // even one: due at 1,700,000,000, and a clock of 1,700,000,128 is past it. A fused
      // multiply-add rounds only once, 1,700,000,064.0000033 up to 1,700,000,128, and
      // reports nothing.
      {0x1.111112p+0f, kNow + 128, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minutes << " min, now " << c.now);
    testclock::Scoped clock(c.now);
    ExpectFiltered(Period(static_cast<std::uint32_t>(kNow), c.minutes), 0, c.reported);
  }
}

TEST_F(AnalogReportFilterTest, SettingsOfTheIdFirstThenACopyOfTheAltId) {
  testclock::Scoped clock(kNow + 3600);
  const Setting alt = Abs(100, 5);
  const Setting own = Abs(10, 2);
  struct Case {
    const char* name;
    bool hasOwn;
    bool hasAlt;
    float value;
    bool reported;
  };
  const std::vector<Case> cases = {
      {"own settings decide", true, true, 12.5f, true},
      {"own settings decide, not reported", true, true, 11, false},
      {"copied from the alt id, reported", false, true, 106, true},
      {"copied from the alt id, not reported", false, true, 104, false},
      {"no settings at all", false, false, 1e6f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log().clear();
    device_.aoSettings_.clear();
    device_.aoSettings_["OTHER"] = Abs(0, 0);
    if (c.hasOwn) device_.aoSettings_["ID"] = own;
    if (c.hasAlt) device_.aoSettings_["ALT"] = alt;
    const std::size_t sizeBefore = device_.aoSettings_.size();

    EXPECT_EQ(device_.CheckAOReport("ALT", "ID", c.value), c.reported);

    EXPECT_EQ(log().calls().size(), c.reported ? 1u : 0u);
    if (c.hasAlt) ExpectSame(device_.aoSettings_.at("ALT"), alt);  // never changed
    if (!c.hasOwn && !c.hasAlt) {
      EXPECT_EQ(device_.aoSettings_.size(), sizeBefore);
      continue;
    }
    Setting expected = c.hasOwn ? own : alt;
    if (c.reported) {
      expected.lastValue = c.value;
      expected.lastReportTime = static_cast<std::uint32_t>(kNow + 3600);
    }
    ASSERT_EQ(device_.aoSettings_.count("ID"), 1u);
    ExpectSame(device_.aoSettings_.at("ID"), expected);
  }
}

TEST_F(AnalogReportFilterTest, HostFailureAfterTheRecordIsUpdated) {
  testclock::Scoped clock(kNow);
  device_.aoSettings_["ID"] = Abs(10, 2);
  log().setHook(
      [](const devhost::HostCall&) -> Json::Value { throw std::runtime_error("host failure"); });
  EXPECT_THROW(device_.CheckAOReport("ALT", "ID", 20), std::runtime_error);
  EXPECT_EQ(device_.aoSettings_["ID"].lastValue, 20.0f);
  EXPECT_EQ(device_.aoSettings_["ID"].lastReportTime, static_cast<std::uint32_t>(kNow));
}

}  // namespace
