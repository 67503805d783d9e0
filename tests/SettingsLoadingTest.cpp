// Settings loading: the settings mode, the signal file's choice among the candidate
// paths, its YAML and INI forms, the exact diagnostic lines, and the errors that
// leave InitSetting before the host's InitSetting.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <json/reader.h>
#include <yaml-cpp/exceptions.h>

#include "driver/cellrack.h"
#include "framework/SignalFile.h"
#include "tests/support/HostLog.h"
#include "tests/support/ScratchDirectoryTest.h"
#include "tests/support/TextEncoding.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Data id given to every device in SetUp; it appears as the "7" in the expected output lines and
// names the first candidates, ini/7.yaml and ini/7.ini.
constexpr unsigned DATA_ID = 7;

// All tests share one cellrack, device_, and write signal files under a relative "ini" directory;
// the device's two signal maps survive from one InitSetting call to the next within a test.
class SignalFileTest : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    // The base fixture's SetUp must run before anything here touches files or the device.
    ScratchDirectoryTest::SetUp();
    // InitSetting copies dataId_ into record_.dataId, even on the error paths, as
    // ErrorsLeaveInitSettingBeforeTheHostCall checks.
    device_.dataId_ = DATA_ID;
  }

  // InitSetting, expected to succeed, with its standard output; the result goes to
  // *result when given.
  std::string Init(const Json::Value& settings, bool* result = nullptr) {
    std::string error;
    testing::internal::CaptureStdout();
    try {
      const bool ok = device_.InitSetting(settings);
      // Written only when InitSetting returns; on a throw, *result keeps the caller's value.
      if (result != nullptr) *result = ok;
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Capture is ended before the failure is reported, so the message reaches the console and the
    // next CaptureStdout does not start while gtest still holds a capturer.
    std::string out = testing::internal::GetCapturedStdout();
    if (!error.empty()) ADD_FAILURE() << "InitSetting threw: " << error;
    return out;
  }

  // A test's earlier loads stay in the maps, so tests that compare a map clear it or seed it
  // first.
  cellrack device_;
};

TEST_F(SignalFileTest, EarliestExistingCandidateIsReadAndNoLaterOne) {
  // Every file names itself as the signal of point "k"; the files after the chosen one
  // are unparsable, so reading any of them would throw.
  const std::vector<std::string> candidates = {"./ini/7.yaml",
                                               "./ini/7.ini",
                                               "./ini/cellrack.yaml",
                                               "./ini/cellrack.ini",
                                               "./ini/norvik/7.yaml",
                                               "./ini/norvik/7.ini",
                                               "./ini/norvik/cellrack.yaml",
                                               "./ini/norvik/cellrack.ini"};
  // Candidates before the chosen index are absent, the chosen one is valid, and every later one is
  // broken; e.g. chosen 2 leaves only ini/cellrack.yaml and the later five on disk.
  for (std::size_t chosen = 0; chosen < candidates.size(); ++chosen) {
    SCOPED_TRACE(candidates[chosen]);
    // Removes the previous round's files so no earlier candidate is left over.
    fs::remove_all("ini");
    // Names that merely begin with a candidate's stem; their broken text would throw if the lookup
    // matched them by prefix.
    WriteFile("ini/70.yaml", "not: [read");  // other names are never candidates
    WriteFile("ini/cellrack2.ini", "[[[");
    for (std::size_t i = chosen; i < candidates.size(); ++i) {
      const std::string& path = candidates[i];
      // A ".ini" path's last five characters are never ".yaml", so this tells the two readers
      // apart.
      const bool yaml = path.substr(path.size() - 5) == ".yaml";
      // The INI form carries an ALARM entry because the INI reader throws when that section is
      // missing, while a YAML file may omit it.
      const std::string good =
          yaml ? "AI:\n  k: \"1," + path + "\"\n" : "[AI]\nk=1," + path + "\n[ALARM]\nz=2\n";
      WriteFile(path, i == chosen ? good : (yaml ? "AI: [broken" : "[AI"));
    }
    // Without this, a value left from the previous round could satisfy the check below.
    device_.aiSignalMap_.clear();
    const std::string out = Init(Json::Value());
    EXPECT_NE(out.find("parse ini/yaml filename:" + candidates[chosen] + "\n"), std::string::npos)
        << out;
    // The name part of the entry is the file's own path, which proves the chosen file, and no
    // other, was read.
    EXPECT_EQ(device_.aiSignalMap_["k"].second, candidates[chosen]);
  }
}

TEST_F(SignalFileTest, NoCandidatePrintsTwoLinesAndCallsTheHost) {
  // Neither file has a candidate name: 8 is another data id, and "other" is neither the data id
  // nor the model.
  WriteFile("ini/8.yaml", "AI:\n  k: 1\n");
  WriteFile("ini/norvik/other.ini", "[AI]\nk=1\n[ALARM]\n");
  // Seeded entry, which must still be the only one afterwards.
  device_.aiSignalMap_["held"] = {"1", "h"};
  bool result = false;
  const std::string out = Init(ParseJson(R"({"appSetting": {"b_mode": 1}})"), &result);
  // With no file, the filename in the parse line is empty and no "AI 7" dump follows, yet the host
  // is still called and its true is returned.
  EXPECT_EQ(out,
            "InitSetting 7 b_mode_:1\n"
            "data_id:7 model:cellrack b ini not found\n"
            "parse ini/yaml filename:\n");
  EXPECT_TRUE(result);
  EXPECT_TRUE(HostCalled("InitSetting"));
  EXPECT_EQ(device_.record_.dataId, DATA_ID);
  EXPECT_EQ(device_.aiSignalMap_.size(), 1u);
  EXPECT_TRUE(device_.alarmSignalIdMap_.empty());
}

TEST_F(SignalFileTest, IniFileDiagnosticLinesAreExact) {
  // INI keys may hold spaces, '#' and multi-byte UTF-8; the spaces around '=' are trimmed.
  WriteFile("ini/cellrack.ini",
            "[AI]\n"
            "1组设备-SOC = 1001,SOC of group 1\n"
            "主控地址=1002\n"
            "[ALARM]\n"
            "V-BUS-1 1#电池电压 = 2001,low voltage\n"
            "A=2002\n");
  const std::string out = Init(ParseJson("{}"));
  // The INI reader prints each alarm in file order ("V-BUS..." before "A"); the AI dump follows,
  // and an entry without a comma uses its id as its name.
  EXPECT_EQ(out,
            "parse ini/yaml filename:./ini/cellrack.ini\n"
            "alarmSignalIdMap_ V-BUS-1 1#电池电压 : 2001\n"
            "alarmSignalIdMap_ A : 2002\n"
            "AI 7\n"
            "first:1组设备-SOC second:1001 name:SOC of group 1\n"
            "first:主控地址 second:1002 name:1002\n");
  EXPECT_EQ(device_.alarmSignalIdMap_.at("V-BUS-1 1#电池电压"), "2001");
  EXPECT_TRUE(HostCalled("InitSetting"));
}

TEST_F(SignalFileTest, YamlFileDiagnosticLinesAreExact) {
  WriteFile("ini/norvik/7.yaml",
            "AI:\n"
            "  b: 11,B\n"
            "  a: 10,A\n"
            "ALARM:\n"
            "  x: 20,X\n");
  const std::string out = Init(ParseJson(R"({"appSetting": {"b_mode": "1"}})"));
  // The YAML reader prints no alarm lines, and its AI dump comes out in key order: a before b,
  // though the file lists b first.
  EXPECT_EQ(out,
            "InitSetting 7 b_mode_:1\n"
            "parse ini/yaml filename:./ini/norvik/7.yaml\n"
            "AI 7\n"
            "first:a second:10 name:A\n"
            "first:b second:11 name:B\n");
  EXPECT_EQ(device_.alarmSignalIdMap_.at("x"), "20");
}

// Each case's text is used as the value of both the AI entry and the ALARM entry.
TEST_F(SignalFileTest, EntryValueSplitsAtItsFirstComma) {
  struct Case {
    const char* yamlValue;
    const char* signalId;
    const char* signalName;
  };
  // No comma gives id and name the whole text; a quoted value keeps its spaces; an empty value
  // reads as the text "null"; and 1.50 stays as written.
  const Case cases[] = {
      {"1001", "1001", "1001"},
      {"1001,name,with,commas", "1001", "name,with,commas"},
      {"\",starts\"", "", "starts"},
      {"\"ends,\"", "ends", ""},
      {"\" 1001 , spaced \"", " 1001 ", " spaced "},
      {"", "null", "null"},
      {"1.50", "1.50", "1.50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yamlValue);
    WriteFile("ini/7.yaml",
              std::string("AI:\n  k: ") + c.yamlValue + "\nALARM:\n  k: " + c.yamlValue + "\n");
    Init(Json::Value());
    const auto& signal = device_.aiSignalMap_.at("k");
    EXPECT_EQ(signal.first, c.signalId);
    EXPECT_EQ(signal.second, c.signalName);
    // An alarm keeps only the part before the first comma.
    EXPECT_EQ(device_.alarmSignalIdMap_.at("k"), c.signalId);
  }
}

TEST_F(SignalFileTest, MapsAccumulateOverCalls) {
  WriteFile("ini/7.ini", "[AI]\na=1,A\nb=2,B\n[ALARM]\nx=10\n");
  Init(Json::Value());
  // The second load reads ini/7.yaml.
  fs::remove("ini/7.ini");
  WriteFile("ini/7.yaml", "AI:\n  b: 3,B2\n  c: 4,C\n");
  const std::string out = Init(Json::Value());
  // a survives from the first load, b is overwritten by the later file, and c is added.
  EXPECT_EQ(out,
            "parse ini/yaml filename:./ini/7.yaml\n"
            "AI 7\n"
            "first:a second:1 name:A\n"
            "first:b second:3 name:B2\n"
            "first:c second:4 name:C\n");
  // The YAML file has no ALARM section, so the alarm read from the INI file is still there.
  EXPECT_EQ(device_.alarmSignalIdMap_.at("x"), "10");

  // Only "ALARM": the AI map keeps its entries and the dump still shows them.
  WriteFile("ini/7.yaml", "ALARM:\n  y: 11,Y\n");
  EXPECT_EQ(Init(Json::Value()),
            "parse ini/yaml filename:./ini/7.yaml\n"
            "AI 7\n"
            "first:a second:1 name:A\n"
            "first:b second:3 name:B2\n"
            "first:c second:4 name:C\n");
  // Holds x from the INI file and y from this one.
  EXPECT_EQ(device_.alarmSignalIdMap_.size(), 2u);

  // No file any more: both maps keep what they hold.
  fs::remove_all("ini");
  Init(Json::Value());
  // With no candidate, nothing is read and nothing is removed: a, b and c stay, and x and y stay.
  EXPECT_EQ(device_.aiSignalMap_.size(), 3u);
  EXPECT_EQ(device_.alarmSignalIdMap_.size(), 2u);
}

TEST_F(SignalFileTest, SettingsModeComesFromAppSettingBMode) {
  struct Case {
    const char* settings;
    // Set before the call; where it differs from modeAfter, the case proves InitSetting wrote the
    // field, e.g. "abc" moves 5 to 0.
    int modeBefore;
    int modeAfter;
    const char* firstLine;  // "" when InitSetting prints no mode line
  };
  // Strings are read like strtol: leading whitespace is skipped and trailing text ignored ("3x"
  // gives 3); 5.9 truncates to 5; true gives 0; null, a missing key or a non-object appSetting
  // leaves the mode alone and prints no mode line.
  const Case cases[] = {
      {R"({"appSetting": {"b_mode": 5}})", 1, 5, "InitSetting 7 b_mode_:5"},
      {R"({"appSetting": {"b_mode": "5"}})", 1, 5, "InitSetting 7 b_mode_:5"},
      {R"({"appSetting": {"b_mode": "3x"}})", 1, 3, "InitSetting 7 b_mode_:3"},
      {R"({"appSetting": {"b_mode": "abc"}})", 5, 0, "InitSetting 7 b_mode_:0"},
      {R"({"appSetting": {"b_mode": 5.9}})", 1, 5, "InitSetting 7 b_mode_:5"},
      {R"({"appSetting": {"b_mode": true}})", 5, 0, "InitSetting 7 b_mode_:0"},
      {R"({"appSetting": {"b_mode": " \t\n5"}})", 1, 5, "InitSetting 7 b_mode_:5"},
      {R"({"appSetting": {"b_mode": "-3"}})", 1, -3, "InitSetting 7 b_mode_:-3"},
      // Beyond int: clamped, the same on every target.
      {R"({"appSetting": {"b_mode": 2147483647}})", 1, INT_MAX, "InitSetting 7 b_mode_:2147483647"},
      {R"({"appSetting": {"b_mode": 2147483648}})", 1, INT_MAX, "InitSetting 7 b_mode_:2147483647"},
      {R"({"appSetting": {"b_mode": 4294967301}})", 1, INT_MAX, "InitSetting 7 b_mode_:2147483647"},
      {R"({"appSetting": {"b_mode": "99999999999999999999999x"}})", 1, INT_MAX,
       "InitSetting 7 b_mode_:2147483647"},
      {R"({"appSetting": {"b_mode": -2147483648}})", 1, INT_MIN,
       "InitSetting 7 b_mode_:-2147483648"},
      {R"({"appSetting": {"b_mode": -4294967291}})", 1, INT_MIN,
       "InitSetting 7 b_mode_:-2147483648"},
      {R"({"appSetting": {"b_mode": null}})", 5, 5, ""},
      {R"({"appSetting": {}})", 5, 5, ""},
      {R"({"appSetting": "5"})", 0, 0, ""},
      {R"({"appSetting": [5]})", 0, 0, ""},
      {R"({"other": 1})", 0, 0, ""},
      {"null", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // Cleared so HostCalled and calls().back() see only this case's host call.
    devhost::CallLog::instance().clear();
    device_.b_mode_ = c.modeBefore;
    bool result = false;
    const std::string out = Init(ParseJson(c.settings), &result);
    EXPECT_EQ(device_.b_mode_, c.modeAfter);
    // out.find returns npos when there is no newline, and substr then takes the whole output.
    EXPECT_EQ(out.substr(0, out.find('\n')), c.firstLine) << out;
    EXPECT_TRUE(result);
    ASSERT_TRUE(HostCalled("InitSetting"));
    // The host receives the settings exactly as parsed, even when appSetting is not an object.
    EXPECT_EQ(devhost::CallLog::instance().calls().back().args["setting"], ParseJson(c.settings));
  }
}

TEST_F(SignalFileTest, HostResultIsReturned) {
  // The hook makes the host's InitSetting answer false and leaves every other call's answer null.
  devhost::CallLog::instance().setHook([](const devhost::HostCall& call) {
    return call.op == "InitSetting" ? Json::Value(false) : Json::Value();
  });
  // Starts true, so a false can only come from InitSetting passing on the host's answer.
  bool result = true;
  Init(ParseJson(R"({"appSetting": {"b_mode": 0}})"), &result);
  EXPECT_FALSE(result);
}

TEST_F(SignalFileTest, ExtensionAloneChoosesTheReader) {
  // INI text in a ".yaml" file goes to the YAML reader, which finds no "AI" in it.
  WriteFile("ini/7.yaml", "[AI]\na=1\n[ALARM]\nx=1\n");
  // The parse line and the "AI 7" header appear with no entries under them, and neither map gains
  // anything.
  EXPECT_EQ(Init(Json::Value()), "parse ini/yaml filename:./ini/7.yaml\nAI 7\n");
  EXPECT_TRUE(device_.aiSignalMap_.empty());
  EXPECT_TRUE(device_.alarmSignalIdMap_.empty());
}

// Nesting that would take yaml-cpp's recursive parser hundreds of frames deep.
std::string DeepFlowYaml(int levels) {
  // Example: levels 3 gives "AI:\n  k: [[[]]]\n".
  return "AI:\n  k: " + std::string(levels, '[') + std::string(levels, ']') + "\n";
}
std::string DeepBlockYaml(int levels) {
  // Each level is indented two spaces more than the last; levels 2 gives "AI:\n  k:\n    k:\n".
  std::string text = "AI:\n";
  for (int i = 1; i <= levels; ++i) text += std::string(2 * i, ' ') + "k:\n";
  return text;
}

// yaml-cpp reads UTF-16 and UTF-32 files too; the nesting bound sees their characters,
// not their bytes, so nesting is refused in each just as in UTF-8.
TEST_F(SignalFileTest, DeepSignalFileIsRefusedInEveryEncoding) {
  // 490 levels, far beyond the nesting bound, in both flow and block form.
  for (const std::string& text : {DeepFlowYaml(490), DeepBlockYaml(490)}) {
    std::string refusal;
    for (const textencoding::Form& form : textencoding::AllForms()) {
      SCOPED_TRACE(form.name);
      WriteFile("ini/7.yaml", textencoding::Encode(text, form));
      // Seeded entry; after the refusal it must be the only one, so the throw leaves the map
      // untouched.
      device_.aiSignalMap_ = {{"held", {"0", "H"}}};
      std::string what = "(nothing thrown)";
      testing::internal::CaptureStdout();
      try {
        device_.InitSetting(Json::Value());
      } catch (const YAML::ParserException& e) {
        what = e.what();
      } catch (const std::exception& e) {
        what = "not a YAML::ParserException: "s + e.what();
      }
      // The throw comes after the parse line but before the "AI 7" dump.
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "parse ini/yaml filename:./ini/7.yaml\n");
      if (refusal.empty()) refusal = what;  // UTF-8 comes first
      // Every encoding must fail with the same message as the first form.
      EXPECT_EQ(what, refusal);
      EXPECT_EQ(device_.aiSignalMap_.size(), 1u);
    }
    EXPECT_NE(refusal.find("nesting deeper"), std::string::npos) << refusal;
  }
  // Across all forms and both shapes, the host's InitSetting is never reached.
  EXPECT_FALSE(HostCalled("InitSetting"));
}

// The same signal file in any encoding gives the same maps and the same lines.
TEST_F(SignalFileTest, SignalFileLoadsAlikeInEveryEncoding) {
  // Covers CJK text and a four-byte character, which UTF-16 stores as a surrogate pair; the quotes
  // keep "[x]" as text rather than a flow sequence.
  const std::string text =
      "AI:\n"
      "  1组设备-SOC: 1001,SOC of group 1\n"
      "  tension ä: \"1002,[x] \U0001F600\"\n"
      "ALARM:\n"
      "  V-BUS-1 1#电池电压: 2001,low voltage\n";
  std::string utf8Out;
  AiSignalMap utf8Ai;
  for (const textencoding::Form& form : textencoding::AllForms()) {
    SCOPED_TRACE(form.name);
    WriteFile("ini/7.yaml", textencoding::Encode(text, form));
    // Cleared for each form so every comparison sees only this file's entries.
    device_.aiSignalMap_.clear();
    device_.alarmSignalIdMap_.clear();
    const std::string out = Init(Json::Value());
    if (utf8Out.empty()) {  // UTF-8 comes first
      utf8Out = out;
      utf8Ai = device_.aiSignalMap_;
    }
    EXPECT_EQ(out, utf8Out);
    EXPECT_EQ(device_.aiSignalMap_, utf8Ai);
    EXPECT_EQ(device_.alarmSignalIdMap_, (AlarmSignalIdMap{{"V-BUS-1 1#电池电压", "2001"}}));
  }
  // The value is split at its first comma, and the rest keeps the brackets and the emoji.
  EXPECT_EQ(utf8Ai.at("tension ä"),
            std::make_pair(std::string("1002"), std::string("[x] \U0001F600")));
  EXPECT_EQ(utf8Ai.size(), 2u);
}

TEST_F(SignalFileTest, ErrorsLeaveInitSettingBeforeTheHostCall) {
  struct Case {
    const char* name;
    std::function<void()> prepare;  // files in the working directory
    const char* settings;
    const char* what;                  // part of the exception's message
    // Keys come in the map's iteration order; "a" in a case means entries read before the failure
    // are kept.
    std::vector<std::string> aiAfter;  // keys held afterwards
  };
  // The settings cases fail inside jsoncpp, whose messages name objectValue or say "not
  // convertible". An empty "what" is found in any message, the placeholder included, so those
  // cases rest on the other checks alone.
  const std::vector<Case> cases = {
      {"settings array", [] {}, "[1]", "objectValue", {"held"}},
      {"settings text", [] {}, R"("text")", "objectValue", {"held"}},
      {"b_mode array", [] {}, R"({"appSetting": {"b_mode": [1]}})", "not convertible", {"held"}},
      {"b_mode object", [] {}, R"({"appSetting": {"b_mode": {}}})", "not convertible", {"held"}},
      {"yaml unparsable",
       [] { WriteFile("ini/7.yaml", "AI: [unclosed\n"); },
       "{}",
       "yaml-cpp",
       {"held"}},
      {"yaml non-scalar value",
       [] { WriteFile("ini/7.yaml", "AI:\n  a: 1,A\n  b: [1, 2]\n  c: 3\n"); },
       "{}",
       "bad conversion",
       {"a", "held"}},
      {"yaml non-scalar key",
       [] { WriteFile("ini/7.yaml", "AI:\n  ? [x]\n  : 1\n"); },
       "{}",
       "bad conversion",
       {"held"}},
      {"yaml section as sequence",
       [] { WriteFile("ini/7.yaml", "AI:\n  - a\n"); },
       "{}",
       "",
       {"held"}},
      {"yaml document is text", [] { WriteFile("ini/7.yaml", "just text\n"); }, "{}", "", {"held"}},
      {"yaml deep flow nesting",
       [] { WriteFile("ini/7.yaml", DeepFlowYaml(5000)); },
       "{}",
       "nesting deeper",
       {"held"}},
      {"yaml deep block nesting",
       [] { WriteFile("ini/7.yaml", DeepBlockYaml(800)); },
       "{}",
       "nesting deeper",
       {"held"}},
      {"ini duplicate key",
       [] { WriteFile("ini/7.ini", "[AI]\na=1\na=2\n[ALARM]\n"); },
       "{}",
       "duplicate key name",
       {"held"}},
      {"ini syntax", [] { WriteFile("ini/7.ini", "[AI\n"); }, "{}", "unmatched '['", {"held"}},
      {"ini without AI",
       [] { WriteFile("ini/7.ini", "[ALARM]\nx=1\n"); },
       "{}",
       "No such node",
       {"held"}},
      {"ini without ALARM",
       [] { WriteFile("ini/7.ini", "[AI]\na=1,A\n"); },
       "{}",
       "No such node",
       {"a", "held"}},
      // The INI parser drops a section without entries.
      {"ini with empty ALARM",
       [] { WriteFile("ini/7.ini", "[AI]\na=1,A\n[ALARM]\n"); },
       "{}",
       "No such node",
       {"a", "held"}},
      {"candidate is a directory",
       [] {
         // The directory occupies the first candidate; InitSetting throws rather than falling
         // through to ini/7.ini.
         fs::create_directories("ini/7.yaml");
         WriteFile("ini/7.ini", "[AI]\na=1\n[ALARM]\n");
       },
       "{}",
       "not a regular file",
       {"held"}},
      {"candidate is a fifo",
       [] {
         fs::create_directories("ini");
         // The FIFO must be refused by its file type, since opening it for reading with no writer
         // would block.
         ASSERT_EQ(mkfifo("ini/7.ini", 0600), 0);
       },
       "{}",
       "not a regular file",
       {"held"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty ini directory.
    fs::remove_all("ini");
    c.prepare();
    devhost::CallLog::instance().clear();
    device_.aiSignalMap_ = {{"held", {"0", "H"}}};
    device_.b_mode_ = 1;
    // Zeroed so the check below proves dataId_ was copied in before the failure.
    device_.record_.dataId = 0;
    std::string what = "(nothing thrown)";
    testing::internal::CaptureStdout();
    try {
      device_.InitSetting(ParseJson(c.settings));
    } catch (const std::exception& e) {
      what = e.what();
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(what.find(c.what), std::string::npos) << what;
    EXPECT_FALSE(HostCalled("InitSetting"));
    // No case may reach the AI dump.
    EXPECT_EQ(out.find("AI 7"), std::string::npos) << out;
    EXPECT_EQ(device_.record_.dataId, DATA_ID);
    // Still 1, so even the failing b_mode cases leave the mode unchanged.
    EXPECT_EQ(device_.b_mode_, 1);
    std::vector<std::string> keys;
    for (const auto& entry : device_.aiSignalMap_) keys.push_back(entry.first);
    // Compared as an ordered list, so a missing key or an extra one fails the case.
    EXPECT_EQ(keys, c.aiAfter);
  }
}

}  // namespace
