// Mode-5 threshold evaluation: hysteresis per entry, the state reported every round,
// and the number text the host receives.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/HostLog.h"
#include "tests/support/TestDevice.h"

namespace {

// NaN and infinity go in as point values. The cases below show that NaN compares false both ways,
// so an entry keeps its state, and how non-finite values appear in valueText.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds an entry in member order alarmId, threshold, recoveryValue, active, alarmLevel. Unless
// told otherwise, it starts inactive at level 1.
ThresholdEntry Entry(const std::string& alarmId, float threshold, float recovery,
                     bool active = false, int level = 1) {
  return ThresholdEntry{alarmId, threshold, recovery, active, level};
}

class ThresholdEvaluationTest : public HostLogTest {
 protected:
  // Evaluates `map` once; returns the arguments of each CheckThresholdBool call.
  std::vector<Json::Value> Evaluate(ThresholdMap& map, bool up) {
    // Clearing first makes the list hold only this evaluation's calls; otherwise calls from
    // earlier rounds or cases would be returned too.
    log().clear();
    device_.CheckSignalThresholdMap(map, up);
    std::vector<Json::Value> reported;
    for (const auto& call : log().calls()) {
      // Any other host call, or one made for another device, fails the test, though its arguments
      // are still collected.
      EXPECT_EQ(call.op, "CheckThresholdBool");
      EXPECT_EQ(call.device, &device_);
      reported.push_back(call.args);
    }
    return reported;
  }

  // CheckSignalThresholdMap reads each entry's value from this device's pointObject_, under the
  // entry's key.
  PlainDevice device_;
};

// Each round, an inactive entry is tested against the threshold and an active one against the
// recovery value. First case, upper 50/45: 49 stays off, 50 raises (the threshold itself counts),
// 47 stays raised, 45 clears (the recovery value itself counts), and 46 stays off. The message is
// empty whenever the entry is inactive.
TEST_F(ThresholdEvaluationTest, HysteresisOverRounds) {
  struct Case {
    const char* name;
    bool up;
    float threshold;
    float recovery;
    std::vector<double> values;  // one per round
    std::vector<bool> active;
    std::vector<std::string> messages;
  };
  // With the recovery value on the raising side, each round flips the state: upper 50/60 at 55
  // raises, then 55 clears, then raises again. In the NaN case, a raised entry still reports nan
  // in its message.
  const std::vector<Case> cases = {
      {"upper raised at the threshold, cleared at the recovery value",
       true,
       50,
       45,
       {49, 50, 47, 45, 46},
       {false, true, true, false, false},
       {"", "当前值50高于阈值:50", "当前值47高于阈值:50", "", ""}},
      {"lower raised at the threshold, cleared at the recovery value",
       false,
       10,
       12,
       {11, 10, 11, 12, 10},
       {false, true, true, false, true},
       {"", "当前值10低于阈值:10", "当前值11低于阈值:10", "", "当前值10低于阈值:10"}},
      {"upper recovery above the threshold toggles every round",
       true,
       50,
       60,
       {55, 55, 55, 55},
       {true, false, true, false},
       {"当前值55高于阈值:50", "", "当前值55高于阈值:50", ""}},
      {"lower recovery below the threshold toggles every round",
       false,
       10,
       5,
       {8, 8, 8},
       {true, false, true},
       {"当前值8低于阈值:10", "", "当前值8低于阈值:10"}},
      {"NaN neither raises nor clears",
       true,
       50,
       45,
       {kNaN, 60, kNaN, 40},
       {false, true, true, false},
       {"", "当前值60高于阈值:50", "当前值nan高于阈值:50", ""}},
      // 49.9999999 is below 50 as a double, but is 50 as a float.
      {"compared as floats", true, 50, 45, {49.9999999}, {true}, {"当前值50高于阈值:50"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new map per case starts the entry inactive; sharing one map across the rounds of a case
    // carries the state forward.
    ThresholdMap map{{"电压", Entry("A001", c.threshold, c.recovery, false, 3)}};
    for (std::size_t round = 0; round < c.values.size(); ++round) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", value " << c.values[round]);
      device_.pointObject_["电压"] = c.values[round];
      const auto reported = Evaluate(map, c.up);
      ASSERT_EQ(reported.size(), 1u);
      EXPECT_EQ(reported[0]["active"].asBool(), c.active[round]);
      EXPECT_EQ(reported[0]["message"].asString(), c.messages[round]);
      // The map's entry is updated in place to the state that was reported.
      EXPECT_EQ(map["电压"].active, c.active[round]);
    }
  }
}

// The finite expected texts read as %.9g of the value narrowed to float. For example, 123456789
// becomes 123456792 as a float, and 1e10 switches to exponent form.
TEST_F(ThresholdEvaluationTest, NumberTextOfTheValue) {
  struct Case {
    double value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {50, "50"},
      {53.2, "53.2000008"},  // the float's rounding shows in the ninth digit
      {0.1, "0.100000001"},
      {1e10, "1e+10"},
      {-1e-5, "-9.99999975e-06"},
      {123456789, "123456792"},
      {-0.0, "-0"},
      {kNaN, "nan"},
      {std::copysign(kNaN, -1.0), "-nan"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Only valueText is read, and it is reported whether or not the entry is raised.
    ThresholdMap map{{"电压", Entry("A001", 1e30f, 0)}};
    device_.pointObject_["电压"] = c.value;
    const auto reported = Evaluate(map, true);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0]["valueText"].asString(), c.text);
  }
}

// The initializer lists C first, yet the reports come A, B, C: the map's key order drives the
// walk, not insertion order.
TEST_F(ThresholdEvaluationTest, ReportsEveryEntryInKeyOrderWithItsOwnArguments) {
  device_.pointObject_["A组电压"] = 53.2;
  device_.pointObject_["B组电压"] = 20;
  device_.pointObject_["C组电压"] = 1;
  ThresholdMap map{
      {"C组电压", Entry("C003", 0.1f, 0, false, 7)},
      {"A组电压", Entry("A001", 50, 45, false, 2)},
      {"B组电压", Entry("B002", 50, 45, true, 4)},  // raised earlier, still above 45
  };
  const auto reported = Evaluate(map, true);
  ASSERT_EQ(reported.size(), 3u);

  struct Expected {
    int level;
    std::string name, alarmId, valueText, message;
    bool active;
  };
  // B was raised, and 20 is at or below its recovery value 45, so it clears with an empty message.
  // C's threshold 0.1f appears in its message with the same nine-digit text a value gets.
  const std::vector<Expected> expected = {
      {2, "A组电压", "A001", "53.2000008", "当前值53.2000008高于阈值:50", true},
      {4, "B组电压", "B002", "20", "", false},
      {7, "C组电压", "C003", "1", "当前值1高于阈值:0.100000001", true},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const Json::Value& args = reported[i];
    EXPECT_EQ(args["level"].asInt(), expected[i].level);
    EXPECT_EQ(args["name"].asString(), expected[i].name);
    EXPECT_EQ(args["alarmId"].asString(), expected[i].alarmId);
    EXPECT_EQ(args["valueText"].asString(), expected[i].valueText);
    EXPECT_EQ(args["message"].asString(), expected[i].message);
    EXPECT_EQ(args["active"].asBool(), expected[i].active);
    EXPECT_EQ(args["kind"].asInt(), 1);
  }
}

// An evaluated entry is reported every round, raised or not, so an empty list shows the entry was
// skipped. Both the inactive upper entry and the raised lower one must also keep their state.
TEST_F(ThresholdEvaluationTest, EntriesWithoutANumericPointAreSkipped) {
  struct Case {
    const char* name;
    Json::Value points;
  };
  Json::Value textMember(Json::objectValue);
  textMember["电压"] = "2024-01-02 03:04:05";
  Json::Value nullMember(Json::objectValue);
  nullMember["电压"] = Json::Value();
  Json::Value boolMember(Json::objectValue);
  boolMember["电压"] = true;
  Json::Value objectMember(Json::objectValue);
  objectMember["电压"] = Json::Value(Json::objectValue);
  Json::Value otherKey(Json::objectValue);
  otherKey["电压 "] = 99;  // keys match byte for byte only
  const std::vector<Case> cases = {
      {"point object still null", Json::Value()},
      {"no such member", otherKey},
      {"null member", nullMember},
      {"text member", textMember},
      {"boolean member", boolMember},
      {"object member", objectMember},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.pointObject_ = c.points;
    ThresholdMap up{{"电压", Entry("A001", 0, 0, false)}};
    ThresholdMap raised{{"电压", Entry("A002", 0, 1e30f, true)}};
    EXPECT_TRUE(Evaluate(up, true).empty());
    EXPECT_TRUE(Evaluate(raised, false).empty());
    EXPECT_FALSE(up["电压"].active);
    EXPECT_TRUE(raised["电压"].active);
    EXPECT_EQ(device_.pointObject_, c.points);  // nothing added
  }
  // An empty map makes no host call.
  ThresholdMap empty;
  EXPECT_TRUE(Evaluate(empty, true).empty());
}

// The host call for b throws and the exception leaves CheckSignalThresholdMap, so c is never
// evaluated. Two calls are logged, the second being the one that threw.
TEST_F(ThresholdEvaluationTest, HostFailureEndsTheWalk) {
  device_.pointObject_["a"] = 10;
  device_.pointObject_["b"] = 10;
  device_.pointObject_["c"] = 10;
  ThresholdMap map{{"a", Entry("1", 5, 0)}, {"b", Entry("2", 5, 0)}, {"c", Entry("3", 5, 0)}};
  log().setHook([](const devhost::HostCall& call) -> Json::Value {
    if (call.args["name"].asString() == "b") throw std::runtime_error("host failure");
    return Json::Value();
  });
  EXPECT_THROW(device_.CheckSignalThresholdMap(map, true), std::runtime_error);
  EXPECT_EQ(log().calls().size(), 2u);
  EXPECT_TRUE(map["a"].active);
  EXPECT_TRUE(map["b"].active);  // updated before it was reported
  EXPECT_FALSE(map["c"].active);
}

}  // namespace
