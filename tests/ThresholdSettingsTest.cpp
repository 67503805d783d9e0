// Threshold settings: the alarm ids of mode 3 with their diagnostic lines, the four
// threshold maps of mode 5, and the errors that leave InitSetting.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <json/reader.h>

#include "driver/cellrack.h"
#include "tests/support/HostLog.h"

namespace {

// Settings of the given mode with `items` as "thresholdSetting" (omitted when empty).
Json::Value ModeSettings(int mode, const std::string& items) {
  // For mode 3 and items "{}", the text is {"appSetting": {"b_mode": 3}, "thresholdSetting": {}}.
  // An empty items string leaves the member out altogether.
  std::string text = R"({"appSetting": {"b_mode": )" + std::to_string(mode) + "}";
  if (!items.empty()) text += R"(, "thresholdSetting": )" + items;
  return ParseJson(text + "}");
}

class ThresholdSettingsTest : public HostLogTest {
 protected:
  void SetUp() override {
    HostLogTest::SetUp();
    // dataId_ is the 42 that prefixes the expected output lines, so the tests fix it.
    device_.dataId_ = 42;
  }

  // InitSetting's standard output; an exception's message goes to *error.
  std::string Init(const Json::Value& settings, std::string* error = nullptr) {
    std::string what;
    // Stdout is captured around the call, and the exception is caught inside, so GetCapturedStdout
    // runs on every path and lines printed before a throw are still returned.
    testing::internal::CaptureStdout();
    try {
      device_.InitSetting(settings);
    } catch (const std::exception& e) {
      what = e.what();
    }
    std::string out = testing::internal::GetCapturedStdout();
    // Callers that pass error check the message themselves; for all others, any throw is a
    // failure.
    if (error != nullptr) {
      *error = what;
    } else if (!what.empty()) {
      ADD_FAILURE() << "InitSetting threw: " << what;
    }
    return out;
  }

  cellrack device_;
};

// Items are visited in key order a, b, c, d, whatever their order in the text. An id is
// NMAlarmID;ID;SignalNumber; with a missing or null member left empty and named in a missing line.
// An empty string, like d's ID, stays empty without a line, and true prints as true. c is no
// object, so only its here line appears. Keys absent from levelMap_ and valueMap_ print as 0.
TEST_F(ThresholdSettingsTest, AlarmIdLinesAreExact) {
  device_.levelMap_["a"] = 2;
  device_.valueMap_["a"] = 3.14159274f;
  const std::string out = Init(ModeSettings(3, R"({
      "c": 7,
      "b": {"ID": "B1"},
      "a": {"SignalName": "电池电压", "NMAlarmID": 9, "ID": "A1", "SignalNumber": "0001"},
      "d": {"NMAlarmID": null, "ID": "", "SignalNumber": true}})"));
  EXPECT_EQ(out,
            "InitSetting 42 b_mode_:3\n"
            "here 1\n"
            "here 2\n"
            "here a\n"
            "tavrel:a:9;A1;0001; level:2 value:3.14159\n"
            "here b\n"
            "42 NMAlarmID is missing\n"
            "42 SignalNumber is missing\n"
            "tavrel:b:;B1;; level:0 value:0\n"
            "here c\n"
            "here d\n"
            "42 NMAlarmID is missing\n"
            "tavrel:d:;;true; level:0 value:0\n");
  EXPECT_EQ(device_.signalIdMap_, (std::map<std::string, std::string>{
                                      {"a", "9;A1;0001;"}, {"b", ";B1;;"}, {"d", ";;true;"}}));
  // Only a has a SignalName, so only a enters the name map.
  EXPECT_EQ(device_.signalNameMap_, (std::map<std::string, std::string>{{"a", "电池电压"}}));
  // Reading the host's maps adds nothing to them.
  EXPECT_EQ(device_.levelMap_.size(), 1u);
  EXPECT_EQ(device_.valueMap_.size(), 1u);
  EXPECT_TRUE(HostCalled("InitSetting"));
}

// The here 2 line appears once thresholdSetting is present and not null, whatever its type. None
// of these forms adds an id, and InitSetting still reaches the host.
TEST_F(ThresholdSettingsTest, AlarmIdSettingsWithoutItems) {
  struct Case {
    const char* items;
    const char* out;
  };
  const Case cases[] = {
      {"", "here 1\n"},          {"null", "here 1\n"},       {R"("text")", "here 1\nhere 2\n"},
      {"5", "here 1\nhere 2\n"}, {"{}", "here 1\nhere 2\n"}, {"[]", "here 1\nhere 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    // Clearing the call log per case keeps HostCalled from seeing an earlier case's call.
    devhost::CallLog::instance().clear();
    EXPECT_EQ(Init(ModeSettings(3, c.items)), std::string("InitSetting 42 b_mode_:3\n") + c.out);
    EXPECT_TRUE(device_.signalIdMap_.empty());
    EXPECT_TRUE(HostCalled("InitSetting"));
  }
}

// The second load replaces a's id with ";3;;" but leaves its name A, since it gives no SignalName
// for a. b, absent from the second load, keeps its id, so mode 3 loads accumulate.
TEST_F(ThresholdSettingsTest, AlarmIdMapsAccumulate) {
  Init(ModeSettings(3, R"({"a": {"SignalName": "A", "ID": "1"}, "b": {"ID": "2"}})"));
  Init(ModeSettings(3, R"({"a": {"ID": "3"}, "c": {"SignalName": "C"}})"));
  EXPECT_EQ(device_.signalIdMap_,
            (std::map<std::string, std::string>{{"a", ";3;;"}, {"b", ";2;;"}, {"c", ";;;"}}));
  EXPECT_EQ(device_.signalNameMap_, (std::map<std::string, std::string>{{"a", "A"}, {"c", "C"}}));
}

// Every entry a load makes starts inactive, so that is checked for each one.
void ExpectEntry(const ThresholdMap& map, const std::string& key, const std::string& alarmId,
                 float threshold, float recovery, int level) {
  SCOPED_TRACE(key + " " + alarmId);
  const auto found = map.find(key);
  ASSERT_NE(found, map.end());
  EXPECT_EQ(found->second.alarmId, alarmId);
  EXPECT_EQ(found->second.threshold, threshold);
  EXPECT_EQ(found->second.recoveryValue, recovery);
  EXPECT_FALSE(found->second.active);
  EXPECT_EQ(found->second.alarmLevel, level);
}

// Numbers are read from numbers or numeric text: "1.5e2" gives 150, "abc" gives 0, "4x" gives
// level 4, and "2.9" gives level 2. Each level keys its entry by SignalName, with ID plus 001 for
// Up, 002 for Up2 and 003 for Low. Items e to i (no ID, empty ID, empty or no SignalName, an
// array) add nothing.
TEST_F(ThresholdSettingsTest, ThresholdLevelsLoadFromTheirMembers) {
  const std::string out = Init(ModeSettings(5, R"({
      "a": {"ID": "A", "SignalName": "p1", "UpValue": "10", "UpReconverValue": 9,
            "UpAlarmLevel": "2.9", "Up2Value": 20, "Up2ReconverValue": 19, "Up2AlarmLevel": 3},
      "b": {"ID": "B", "SignalName": "p1", "UpValue": "1.5e2", "UpReconverValue": "abc",
            "UpAlarmLevel": "4x", "LowValue": 0, "LowReconverValue": "-0.5", "LowAlarmLevel": 1},
      "c": {"ID": "C", "SignalName": "p2", "Low2Value": "", "Low2ReconverValue": 1,
            "Low2AlarmLevel": 1, "UpValue": 5, "UpReconverValue": null, "UpAlarmLevel": 1,
            "Up2Value": 5, "Up2ReconverValue": 4},
      "d": {"ID": "D", "SignalName": "p3", "UpValue": "1e300", "UpReconverValue": "-1e300",
            "UpAlarmLevel": "nan", "Up2Value": "3.4028235e38", "Up2ReconverValue": "-3.4028235e38",
            "Up2AlarmLevel": 1},
      "e": {"SignalName": "p4", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1},
      "f": {"ID": "", "SignalName": "p4", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1},
      "g": {"ID": "G", "SignalName": "", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1},
      "h": {"ID": "H", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1},
      "i": [1, 2],
      "j": {"ID": "J", "SignalName": "p5", "UpValue": 1, "UpReconverValue": 1,
            "UpAlarmLevel": "4294967298", "LowValue": 1, "LowReconverValue": 1,
            "LowAlarmLevel": -4294967298}})"));
  // A mode 5 load prints only the header line, with no here or missing lines.
  EXPECT_EQ(out, "InitSetting 42 b_mode_:5\n");
  // Up: "b" sorts after "a" and wins; Up2 only "a" gives; Low only "b".
  ExpectEntry(device_.upThresholdMap_, "p1", "B001", 150.0f, 0.0f, 4);
  ExpectEntry(device_.up2ThresholdMap_, "p1", "A002", 20.0f, 19.0f, 3);
  ExpectEntry(device_.lowThresholdMap_, "p1", "B003", 0.0f, -0.5f, 1);
  // A level with an empty, null or absent member is skipped.
  EXPECT_EQ(device_.low2ThresholdMap_.count("p2"), 0u);
  EXPECT_EQ(device_.upThresholdMap_.count("p2"), 0u);
  EXPECT_EQ(device_.up2ThresholdMap_.count("p2"), 0u);
  // Rounded to float: beyond its range an infinity, just past its largest value that value.
  const float inf = std::numeric_limits<float>::infinity();
  const float largest = std::numeric_limits<float>::max();
  // A level of "nan" loads as 0.
  ExpectEntry(device_.upThresholdMap_, "p3", "D001", inf, -inf, 0);
  ExpectEntry(device_.up2ThresholdMap_, "p3", "D002", largest, -largest, 1);
  // A level beyond int is clamped, the same on every target.
  ExpectEntry(device_.upThresholdMap_, "p5", "J001", 1.0f, 1.0f, INT_MAX);
  ExpectEntry(device_.lowThresholdMap_, "p5", "J003", 1.0f, 1.0f, INT_MIN);
  // Up holds p1, p3 and p5; Up2 holds p1 and p3; Low holds p1 and p5.
  EXPECT_EQ(device_.upThresholdMap_.size(), 3u);
  EXPECT_EQ(device_.up2ThresholdMap_.size(), 2u);
  EXPECT_EQ(device_.lowThresholdMap_.size(), 2u);
  EXPECT_TRUE(HostCalled("InitSetting"));
}

// A second load of the same item makes the entry inactive again and drops the stale entry, so the
// maps are emptied before each mode 5 load.
TEST_F(ThresholdSettingsTest, EveryThresholdLoadStartsFromEmptyMaps) {
  const std::string item = R"({"a": {"ID": "A", "SignalName": "p", "LowValue": 1,
                                     "LowReconverValue": 2, "LowAlarmLevel": 1}})";
  Init(ModeSettings(5, item));
  device_.lowThresholdMap_.at("p").active = true;
  device_.upThresholdMap_["stale"] = ThresholdEntry{"x", 1, 1, true, 1};
  Init(ModeSettings(5, item));
  ExpectEntry(device_.lowThresholdMap_, "p", "A003", 1.0f, 2.0f, 1);
  EXPECT_TRUE(device_.upThresholdMap_.empty());

  // A missing, array or string thresholdSetting still empties the maps in mode 5.
  for (const char* items : {"", "[1]", R"("text")"}) {
    SCOPED_TRACE(items);
    Init(ModeSettings(5, item));
    Init(ModeSettings(5, items));
    EXPECT_TRUE(device_.lowThresholdMap_.empty());
  }

  // Another mode leaves the threshold maps alone.
  Init(ModeSettings(5, item));
  Init(ModeSettings(3, ""));
  EXPECT_EQ(device_.lowThresholdMap_.size(), 1u);
}

// A wrong-typed member throws out of InitSetting before the host call, and the last printed line
// shows how far the walk got. Mode 3 checks SignalName, NMAlarmID, ID, then SignalNumber, and
// earlier items stay in signalIdMap_. An item array is visited by index, so here 0 is printed
// first. In mode 5, upThresholdMap_ is already emptied, while entries loaded before the bad item
// stay.
TEST_F(ThresholdSettingsTest, ErrorsLeaveInitSettingBeforeTheHostCall) {
  struct Case {
    const char* name;
    int mode;
    const char* items;
    const char* lastLine;               // last line printed before the error
    std::vector<std::string> idsAfter;  // mode 3: signalIdMap_ keys afterwards
    std::vector<std::string> upAfter;   // mode 5: upThresholdMap_ keys afterwards
  };
  const std::vector<Case> cases = {
      {"mode 3 array SignalName",
       3,
       R"({"a": {"ID": "1"}, "b": {"SignalName": [1]}})",
       "here b",
       {"a", "held"},
       {"held"}},
      {"mode 3 object NMAlarmID", 3, R"({"a": {"NMAlarmID": {}}})", "here a", {"held"}, {"held"}},
      {"mode 3 array ID",
       3,
       R"({"a": {"ID": ["x"]}})",
       "42 NMAlarmID is missing",
       {"held"},
       {"held"}},
      {"mode 3 object SignalNumber",
       3,
       R"({"a": {"SignalNumber": {"x": 1}}})",
       "42 ID is missing",
       {"held"},
       {"held"}},
      {"mode 3 array of items", 3, R"([{"ID": "1"}])", "here 0", {"held"}, {"held"}},
      {"mode 5 array ID",
       5,
       R"({"a": {"ID": [1], "SignalName": "p"}})",
       "InitSetting 42 b_mode_:5",
       {"held"},
       {}},
      {"mode 5 object SignalName",
       5,
       R"({"a": {"ID": "1", "SignalName": {}}})",
       "InitSetting 42 b_mode_:5",
       {"held"},
       {}},
      {"mode 5 array level member",
       5,
       R"({"a": {"ID": "1", "SignalName": "p", "UpValue": 1, "UpReconverValue": 1,
                 "UpAlarmLevel": 1},
           "b": {"ID": "2", "SignalName": "q", "UpValue": [1], "UpReconverValue": 1,
                 "UpAlarmLevel": 1}})",
       "InitSetting 42 b_mode_:5",
       {"held"},
       {"p"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devhost::CallLog::instance().clear();
    // Each case seeds a held entry in both maps, to show which map the failed load empties.
    device_.signalIdMap_ = {{"held", "h"}};
    device_.upThresholdMap_ = {{"held", ThresholdEntry{"h", 1, 1, false, 1}}};
    std::string error;
    const std::string out = Init(ModeSettings(c.mode, c.items), &error);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(HostCalled("InitSetting"));
    // Drops the final newline, then takes what follows the last remaining one. With a single line,
    // rfind gives npos, and npos + 1 wraps to 0, so the whole line is taken.
    const std::string trimmed = out.substr(0, out.size() - 1);
    EXPECT_EQ(trimmed.substr(trimmed.rfind('\n') + 1), c.lastLine) << out;
    std::vector<std::string> ids, ups;
    for (const auto& entry : device_.signalIdMap_) ids.push_back(entry.first);
    for (const auto& entry : device_.upThresholdMap_) ups.push_back(entry.first);
    EXPECT_EQ(ids, c.idsAfter);
    EXPECT_EQ(ups, c.upAfter);
  }
}

}  // namespace
