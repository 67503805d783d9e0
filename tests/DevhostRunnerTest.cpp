// The runner's parts: its command line, the host's analog-report settings, the
// events file's lines and the summary.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "devhost/files/CallRecorder.h"
#include "devhost/run/Options.h"
#include "devhost/run/RoundSummary.h"
#include "devhost/run/StopSignal.h"
#include "devhost/sim/BatteryModel.h"
#include "devhost/standin/AoSettingReader.h"
#include "driver/cellrack_Data_t.h"
#include "tests/support/HostLog.h"
#include "tests/support/JsonObjectLine.h"

namespace {

using devhost::Options;
using devhost::ParseOptions;

// ParseOptions with no arguments takes its plug-in path from the second argument. The defaults are
// the embedded link, data id 1, one round, no interval and no write.
TEST(DevhostOptions, DefaultsToTheEmbeddedSimulatorAndOneRound) {
  const Options options = ParseOptions({}, "/lib/cellrack.so");
  EXPECT_EQ(options.link, Options::Link::Embedded);
  EXPECT_EQ(options.plugin, "/lib/cellrack.so");
  EXPECT_EQ(options.dataId, 1u);
  EXPECT_EQ(options.rounds, 1);
  EXPECT_EQ(options.interval, 0.0);
  EXPECT_FALSE(options.write);
}

// One RTU line and one TCP line between them use every option. "16=1,2,65535" parses to address 16
// and three values, 65535 being the largest a 16-bit register holds. Data id 4000000000 passes
// because ids run to 2^32 - 1; 4294967296 is refused below.
TEST(DevhostOptions, ReadsEveryOption) {
  const Options rtu = ParseOptions(
      {"--rtu", "/dev/ttyS1", "--baud", "19200", "--parity", "E", "--slave", "7", "--data-id",
       "4000000000", "--rounds", "0", "--interval", "0.5", "--write", "16=1,2,65535"},
      "p");
  EXPECT_EQ(rtu.link, Options::Link::Rtu);
  EXPECT_EQ(rtu.rtu.device, "/dev/ttyS1");
  EXPECT_EQ(rtu.rtu.baud, 19200);
  EXPECT_EQ(rtu.rtu.parity, 'E');
  EXPECT_EQ(rtu.rtu.slave, 7);
  EXPECT_EQ(rtu.dataId, 4000000000u);
  EXPECT_EQ(rtu.rounds, 0);
  EXPECT_EQ(rtu.interval, 0.5);
  ASSERT_TRUE(rtu.write);
  EXPECT_EQ(rtu.write->address, 16);
  EXPECT_EQ(rtu.write->values, (std::vector<std::uint16_t>{1, 2, 65535}));

  // Over TCP, --slave is taken without --rtu and lands in rtu.slave. --plugin replaces the path
  // passed as the second argument.
  const Options tcp = ParseOptions(
      {"--tcp", "127.0.0.1:1502", "--settings", "s.json", "--points", "p.json", "--events", "e",
       "--history", "h", "--restore", "r", "--workdir", "w", "--plugin", "x.so", "--slave", "9"},
      "p");
  EXPECT_EQ(tcp.link, Options::Link::Tcp);
  EXPECT_EQ(tcp.tcpHost, "127.0.0.1");
  EXPECT_EQ(tcp.tcpPort, 1502);
  EXPECT_EQ(tcp.plugin, "x.so");
  EXPECT_EQ(tcp.rtu.slave, 9);  // the unit id
}

TEST(DevhostOptions, RefusesWhatItCannotRun) {
  // Every list must throw UsageError: a missing value, a sign, a space or trailing text in a
  // number, a port missing or outside 1 to 65535, an IPv6 literal without proper brackets, a
  // 254-character host, a rate off the list, an option that needs --rtu, both links at once, an
  // empty --write item, a value above 65535, a data id of 2^32, or an option given twice.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--rounds"},
      {"--rounds", "-1"},
      {"--rounds", "2x"},
      {"--interval", "-1"},
      {"--interval", "nan"},
      {"--tcp", "127.0.0.1"},
      {"--tcp", "127.0.0.1:70000"},
      {"--tcp", "127.0.0.1:0"},
      {"--tcp", ":502"},
      {"--tcp", "::1:502"},  // an IPv6 literal goes in brackets
      {"--tcp", "[::1]"},
      {"--tcp", "[::1:502"},
      {"--tcp", "[]:502"},
      {"--tcp", "[::1]x:502"},
      {"--tcp", std::string(254, 'h') + ":502"},
      {"--tcp", "127.0.0.1:+502"},
      {"--tcp", "127.0.0.1: 502"},
      {"--rounds", "+5"},
      {"--slave", "3"},  // the built-in simulator
      {"--rtu", "/dev/ttyS0", "--baud", "12345"},
      {"--rtu", "/dev/ttyS0", "--baud", "250000"},
      {"--rtu", "/dev/ttyS0", "--baud", "2000000"},  // a termios rate libmodbus does not map
      {"--rtu", "/dev/ttyS0", "--baud", "50"},
      {"--rtu", "/dev/ttyS0", "--baud", "0"},
      {"--tcp", "127.0.0.1:502", "--rtu", "/dev/ttyS0"},
      {"--baud", "9600"},
      {"--rtu", "/dev/ttyS0", "--parity", "X"},
      {"--rtu", "/dev/ttyS0", "--slave", "0"},
      {"--tcp", "127.0.0.1:502", "--sim-registers", "f"},
      {"--write", "16"},
      {"--write", "16="},
      {"--write", "16=1,,2"},
      {"--write", "16=1,2,"},
      {"--write", "16=5,"},
      {"--write", "65536=1"},
      {"--write", "16=65536"},
      {"--data-id", "4294967296"},
      {"--rounds", "1", "--rounds", "2"},
  };
  for (const auto& args : cases) {
    // The printed argument list tells which case of the loop failed.
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_THROW(ParseOptions(args, "p"), devhost::UsageError);
  }
}

TEST(DevhostOptions, TakesHostNamesAndBracketedIpv6Literals) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  };
  // The host is the text before the port's colon, or the text inside the brackets for an IPv6
  // literal. For example, "[fd00::2]:1" gives host "fd00::2" and port 1; 65535 is taken as the top
  // port.
  const std::vector<Case> cases = {
      {"127.0.0.1:1502", "127.0.0.1", 1502},
      {"localhost:15020", "localhost", 15020},
      {"plc-7.example.net:65535", "plc-7.example.net", 65535},
      {"[::1]:502", "::1", 502},
      {"[fd00::2]:1", "fd00::2", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Options options = ParseOptions({"--tcp", c.text}, "p");
    EXPECT_EQ(options.tcpHost, c.host);
    EXPECT_EQ(options.tcpPort, c.port);
  }
}

// cellrack-sim takes the link's options with devhost's values and refusals, and
// listens on port 0 too.
TEST(SimulatorOptions, ReadsTheLinksOptions) {
  const Options tcp = devhost::ParseSimulatorOptions({});
  EXPECT_EQ(tcp.link, Options::Link::Tcp);
  EXPECT_EQ(tcp.tcpHost, "127.0.0.1");
  EXPECT_EQ(tcp.tcpPort, 1502);
  const Options any = devhost::ParseSimulatorOptions({"--tcp", "[::1]:0", "--sim-registers", "f"});
  EXPECT_EQ(any.tcpHost, "::1");
  EXPECT_EQ(any.tcpPort, 0);
  EXPECT_EQ(any.simRegisters, "f");
  // The RTU options read as they do for ParseOptions, here with odd parity 'O'.
  const Options rtu = devhost::ParseSimulatorOptions(
      {"--rtu", "/dev/ttyS1", "--baud", "19200", "--parity", "O", "--slave", "7"});
  EXPECT_EQ(rtu.link, Options::Link::Rtu);
  EXPECT_EQ(rtu.rtu.device, "/dev/ttyS1");
  EXPECT_EQ(rtu.rtu.baud, 19200);
  EXPECT_EQ(rtu.rtu.parity, 'O');
  EXPECT_EQ(rtu.rtu.slave, 7);
}

// A refusal names the option and says what is wrong with it.
TEST(CommandLines, NameTheOptionAndWhatIsWrong) {
  struct Case {
    bool simulator;
    std::vector<std::string> args;
    std::string message;
  };
  // Each case gives the parser (true for the simulator's), the command line and the start of the
  // expected message. devhost's ports run from 1 and the simulator's from 0, and only the
  // simulator calls --plugin unknown.
  std::vector<Case> cases = {
      {false,
       {"--tcp", "[::1]:0"},
       "--tcp expects a port from 1 to 65535 after the host, not '0' in '[::1]:0'"},
      {false,
       {"--tcp", "plc:+502"},
       "--tcp expects a port from 1 to 65535 after the host, not '+502' in 'plc:+502'"},
      {false, {"--slave", "3"}, "--slave needs --rtu or --tcp"},
      {false, {"--rounds", " 5"}, "--rounds expects a whole number from 0 to 1000000, not ' 5'"},
      // A value lost at the end is refused as one lost in the middle.
      {false, {"--write", "16=1,,2"}, "--write expects a whole number from 0 to 65535, not ''"},
      {false, {"--write", "16=1,2,"}, "--write expects a whole number from 0 to 65535, not ''"},
      {true, {"--bogus"}, "unknown option '--bogus' (see --help)"},
      {true, {"--rtu"}, "--rtu needs a value"},
      {true, {"--tcp", "127.0.0.1:0", "--rtu", "/dev/ttyS0"}, "--tcp and --rtu exclude each other"},
      {true, {"--baud", "9600"}, "--baud needs --rtu"},
      {true, {"--parity", "E"}, "--parity needs --rtu"},
      {true, {"--slave", "3"}, "--slave needs --rtu: over TCP cellrack-sim answers every unit id"},
      {true,
       {"--tcp", "127.0.0.1:0", "--slave", "3"},
       "--slave needs --rtu: over TCP cellrack-sim answers every unit id"},
      {true, {"--tcp", "a:1", "--tcp", "a:2"}, "--tcp given twice"},
      {true,
       {"--tcp", "127.0.0.1:+1502"},
       "--tcp expects a port from 0 to 65535 after the host, not '+1502' in '127.0.0.1:+1502'"},
      {true,
       {"--tcp", "127.0.0.1: 1502"},
       "--tcp expects a port from 0 to 65535 after the host, not ' 1502' in '127.0.0.1: 1502'"},
      {true,
       {"--tcp", "[::1]:65536"},
       "--tcp expects a port from 0 to 65535 after the host, not '65536' in '[::1]:65536'"},
      {true,
       {"--rtu", "/dev/ttyS0", "--baud", "12345"},
       "--baud expects a rate the serial line runs at"},
      {true, {"--plugin", "x.so"}, "unknown option '--plugin' (see --help)"},
  };
  // An empty path reads as none given: the run would skip what was asked of it.
  const auto refusedEmpty = [&cases](bool simulator, const std::string& option) {
    // Adds a case expecting "<option> needs a value, not an empty one" from the chosen parser.
    cases.push_back({simulator, {option, ""}, option + " needs a value, not an empty one"});
  };
  // For devhost every path option, and --rounds, is refused when empty. For the simulator only
  // --rtu and --sim-registers are checked, at the next line.
  for (const char* option : {"--rtu", "--sim-registers", "--plugin", "--settings", "--workdir",
                             "--restore", "--history", "--events", "--points", "--rounds"}) {
    refusedEmpty(false, option);
  }
  for (const char* option : {"--rtu", "--sim-registers"}) refusedEmpty(true, option);
  // Seconds are read as from_chars reads a fixed-format decimal, in range.
  const auto refusedSeconds = [&cases](const std::string& text) {
    // The range text shared by every refused --interval value; each case expects it followed by
    // the value quoted back.
    const std::string expected = "seconds from 0 to 86400 (digits, a fraction allowed: 0.5)";
    cases.push_back(
        {false, {"--interval", text}, "--interval expects " + expected + ", not '" + text + "'"});
  };
  // The refused texts cover spaces on either side, a plus sign, hex and exponent forms, negatives
  // including -0, inf and nan, a value just past 86400, a unit suffix and a comma for the point.
  for (const char* text :
       {" 5", "5 ", "+5", "0x10", "1e3", "-1", "-0", "inf", "nan", "86400.5", "5s", "1,5"}) {
    refusedSeconds(text);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    try {
      if (c.simulator) {
        devhost::ParseSimulatorOptions(c.args);
      } else {
        ParseOptions(c.args, "p");
      }
      // Reaching this line means the parser returned instead of throwing.
      ADD_FAILURE() << "accepted";
    } catch (const devhost::UsageError& e) {
      // rfind(c.message, 0) is 0 only when the message starts what(), so the thrown text may go on
      // past the expected part.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

TEST(DevhostOptions, TakesSecondsInDigitsWithAFraction) {
  // ".5" and "5." are both accepted, as are 86400 itself and six decimal places. Each must parse
  // to exactly the listed double.
  const std::vector<std::pair<const char*, double>> cases = {
      {"0", 0.0},  {"5", 5.0},         {"0.5", 0.5},          {".5", 0.5},
      {"5.", 5.0}, {"86400", 86400.0}, {"0.000001", 0.000001}};
  for (const auto& [text, seconds] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseOptions({"--interval", text}, "p").interval, seconds);
  }
}

// The rates libmodbus sets on the line; it would run any other at 9600.
TEST(DevhostOptions, TakesTheRatesTheSerialLineRunsAt) {
  // Each listed rate must come back unchanged in rtu.baud. The refusal cases show 50, 12345,
  // 250000 and 2000000 are not among them.
  for (int baud : {110, 300, 1200, 9600, 19200, 38400, 57600, 115200, 230400}) {
    SCOPED_TRACE(baud);
    EXPECT_EQ(ParseOptions({"--rtu", "/dev/ttyS1", "--baud", std::to_string(baud)}, "p").rtu.baud,
              baud);
  }
}

TEST(AoSettingReader, SwitchesOnTheReportsWhoseLimitsAreGiven) {
  // Each member of aoSetting gives one entry. A limit that is present switches on its own flag,
  // and an empty object gives an entry with all three flags off.
  const auto settings = devhost::ReadAoSettings(ParseJson(R"({"aoSetting": {
      "A": {"absDelta": 0.5},
      "B": {"pctDelta": 10, "periodMinutes": 2},
      "C": {}}})"));
  ASSERT_EQ(settings.size(), 3u);
  const auto& a = settings.at("A");
  EXPECT_TRUE(a.absEnabled);
  EXPECT_EQ(a.absDelta, 0.5f);
  EXPECT_FALSE(a.pctEnabled);
  EXPECT_FALSE(a.periodEnabled);
  // The report state of a new entry starts at time 0 and value 0.
  EXPECT_EQ(a.lastReportTime, 0u);
  EXPECT_EQ(a.lastValue, 0.0f);
  const auto& b = settings.at("B");
  EXPECT_FALSE(b.absEnabled);
  EXPECT_TRUE(b.pctEnabled);
  EXPECT_EQ(b.pctDelta, 10.0f);
  EXPECT_TRUE(b.periodEnabled);
  EXPECT_EQ(b.periodMinutes, 2.0f);
  const auto& c = settings.at("C");
  EXPECT_FALSE(c.absEnabled || c.pctEnabled || c.periodEnabled);
  // null, an array, an object without aoSetting and an empty aoSetting all give no entries rather
  // than an error.
  for (const char* text : {"null", "[]", "{}", R"({"aoSetting": {}})"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(devhost::ReadAoSettings(ParseJson(text)).empty());
  }
}

// A setting it cannot use would leave the report the user asked for off without a
// word: it is refused, naming the signal and the member.
TEST(AoSettingReader, RefusesWhatItCannotUse) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each error names the signal id and the member. The value is printed as compact JSON without
  // comments: the array written with three comments in and around it prints as [1,2].
  const std::vector<Case> cases = {
      {R"({"aoSetting": {"A": {"absDelta": "0.5"}}})",
       R"(aoSetting "A": "absDelta" must be a number, not "0.5")"},
      {R"({"aoSetting": {"A": {"absDelta": 1, "pctDelta": null}}})",
       R"(aoSetting "A": "pctDelta" must be a number, not null)"},
      {R"({"aoSetting": {"A": {"periodMinutes": true}}})",
       R"(aoSetting "A": "periodMinutes" must be a number, not true)"},
      {R"({"aoSetting": {"A": {"absdelta": 0.5}}})",
       R"(aoSetting "A": unknown member "absdelta" (absDelta, pctDelta or periodMinutes))"},
      {R"({"aoSetting": {"A": 5}})", R"(aoSetting "A": must be an object of limits, not 5)"},
      {R"({"aoSetting": [1]})", "aoSetting must be an object of signal ids, not [1]"},
      // The value is shown without the comments written beside it.
      {"{\"aoSetting\": {\"A\": {\"absDelta\": \"x\" // c\n}}}",
       R"(aoSetting "A": "absDelta" must be a number, not "x")"},
      {R"({"aoSetting": {"A": /* lead */ [1, /* one */ 2] /* trail */}})",
       R"(aoSetting "A": must be an object of limits, not [1,2])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      devhost::ReadAoSettings(ParseJson(c.text));
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      // EXPECT_STREQ compares the whole message, not just its start.
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(CallRecorder, WritesOneJsonLinePerCallWithAMemberPerArgument) {
  // The call is built from its name, a null pointer, an object of arguments and an empty string;
  // the arguments are filled in one by one below.
  devhost::HostCall call{"CheckThreshold", nullptr, Json::Value(Json::objectValue), {}};
  call.args["id"] = "0126456719";
  call.args["name"] = "1组设备-SOC";
  call.args["value"] = 96.0;
  call.args["kind"] = 1;
  // The line must hold no newline so that each call stays one JSON object per line of the events
  // file. "call" holds the name, and each argument becomes its own member with its number kind and
  // non-ASCII text kept.
  const std::string line = devhost::EventLine(call);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const Json::Value parsed = ParseJson(line);
  EXPECT_EQ(parsed["call"], "CheckThreshold");
  EXPECT_EQ(parsed["id"], "0126456719");
  EXPECT_EQ(parsed["name"], "1组设备-SOC");
  EXPECT_EQ(parsed["value"], 96.0);
  EXPECT_EQ(parsed["kind"], 1);
}

// Settings keep the comments they were written with; a line that put them back
// would be no JSON ("//" swallows the closing braces).
TEST(CallRecorder, WritesSettingsWithoutTheirComments) {
  // Comments sit before, inside and beside the values. The "// five" before the closing brace is
  // the case where writing the comment out would swallow that brace.
  for (const char* text : {"/* lead */ {}", "{\"appSetting\": {\"b_mode\": 5} // five\n}",
                           "{\"a\": [1, /* one */ 2], // list\n \"b\": {} /* end */}"}) {
    SCOPED_TRACE(text);
    devhost::HostCall call{"InitSetting", nullptr, Json::Value(Json::objectValue), {}};
    call.args["setting"] = ParseJson(text);
    // The value read carries its comments: a styled writer shows them.
    ASSERT_NE(call.args["setting"].toStyledString().find('/'), std::string::npos);
    const std::string line = devhost::EventLine(call);
    // ParseJsonObjectLine reads the line back as one object. An equal "setting" shows the value
    // survived and the comments did not.
    EXPECT_EQ(ParseJsonObjectLine(line)["setting"], call.args["setting"]) << line;
  }
}

// The recorder runs inside the plug-in's host calls: a failed write is noted, not
// thrown at the plug-in, and nothing more goes to either file.
TEST(CallRecorder, NotesTheFirstFailedWriteAndThenWritesNothing) {
  // The process id in the name keeps concurrent runs of the test binary apart.
  const std::string events = ::testing::TempDir() + "recorder-" + std::to_string(getpid());
  struct Case {
    const char* name;
    std::string events;
    std::string history;
  };
  // /dev/full opens but fails every write with "No space left on device". The first case fails on
  // the events file, the second on the history file while the events file is a real temporary one.
  const std::vector<Case> cases = {
      {"events", "/dev/full", ""},
      {"history", events, "/dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devhost::CallRecorder recorder(c.events, c.history);
    // failure() stays empty until a write fails.
    EXPECT_EQ(recorder.failure(), "");
    // A SaveDeviceHistory call carrying RECORD_SIZE bytes gives the recorder a history record to
    // write as well as an event line.
    devhost::HostCall save{"SaveDeviceHistory", nullptr, Json::Value(Json::objectValue),
                           std::string(RECORD_SIZE, 'r')};
    EXPECT_NO_THROW(recorder.record(save));
    // The note is "cannot write", the path, and the system's error text.
    EXPECT_EQ(recorder.failure(), "cannot write /dev/full: No space left on device");
    EXPECT_NO_THROW(recorder.record({"Reset", nullptr, Json::Value(Json::objectValue), {}}));
    // A later call must neither write nor replace the first note.
    EXPECT_EQ(recorder.failure(), "cannot write /dev/full: No space left on device");
  }
  // Neither the line of the record that failed nor any later one.
  std::ifstream written(events, std::ios::binary);
  // Only the second case used this path, so it must read back empty in binary.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "");
  // The first case never created the file, so removing it once is enough.
  std::remove(events.c_str());
}

// The events file reached by another path to the history file this run writes (as
// when a directory is replaced by a link after the run's check of its options): the
// lock that refuses it is the run's own, and the refusal says so.
TEST(CallRecorder, SaysWhenItsOwnLockRefusesAFile) {
  const std::string history = ::testing::TempDir() + "own-" + std::to_string(getpid());
  const std::string link = history + "-link";
  // A symlink may point at a file that does not exist yet. The recorder gets the link as its
  // events path and the target as its history path.
  ASSERT_EQ(::symlink(history.c_str(), link.c_str()), 0);
  try {
    // The constructor must throw, because both names reach one file.
    const devhost::CallRecorder recorder(link, history);
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error& e) {
    // The whole message must match: the link path, then the history path it resolves to.
    EXPECT_EQ(std::string(e.what()), link + " names the file this run writes as " + history);
  }
  std::remove(link.c_str());
  std::remove(history.c_str());
}

// Lays the model out as the record PrintSummary reads: RECORD_SIZE zero bytes, with register r's
// word copied in host byte order at offset 4 + 2r. The first four bytes stay zero.
std::string RecordOf(const devhost::BatteryModel& model) {
  std::string record(RECORD_SIZE, '\0');
  for (int r = 0; r < REGISTER_COUNT; ++r) {
    const std::uint16_t word = model.get(r);
    std::memcpy(&record[4 + 2 * r], &word, sizeof word);
  }
  return record;
}

TEST(RoundSummary, ReadsGroupsAndCellExtremesFromTheRecord) {
  devhost::BatteryModel model;
  // Group register 10 is SOC in percent. Register 7 is bus voltage in tenths, so 5301 prints as
  // 530.10 V.
  model.set(devhost::GroupRegister(2, 10), 87);
  model.set(devhost::GroupRegister(2, 7), 5301);
  model.set(devhost::BusRegister(3), 2);  // only the first two cells count
  // Cell index 2 is voltage in millivolts (2101 prints 2.101 V), and index 1 is temperature in
  // hundredths of a degree (3100 prints 31.000).
  model.set(devhost::CellRegister(3, 1, 2), 2101);
  model.set(devhost::CellRegister(3, 2, 2), 2402);
  model.set(devhost::CellRegister(3, 1, 1), static_cast<std::uint16_t>(-150));  // -1.50 °C
  model.set(devhost::CellRegister(3, 2, 1), 3100);
  // Cell 3 lies past the count of 2, so its 9999 must not widen the voltage range.
  model.set(devhost::CellRegister(3, 3, 2), 9999);
  model.set(devhost::BusRegister(4), 0);
  // 300 prints as 254 cells, with the raw count and the cap named.
  model.set(devhost::BusRegister(5), 300);  // more than a bus holds
  std::ostringstream out;
  // The three numbers are rounds asked for, rounds completed and seconds per round, printed as "2
  // of 3, 0.250 s".
  devhost::PrintSummary(out, {3, 2, 0.25}, RecordOf(model));
  const std::string text = out.str();
  EXPECT_NE(text.find("rounds completed: 2 of 3, 0.250 s per round\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  group 2: SOC 87 %, bus voltage 530.10 V\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  bus 3: 2 cells, voltage 2.101 to 2.402 V, temperature -1.500 to 31.000"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  bus 4: no cells\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  bus 5: 254 cells (battery count 300, capped at 254), voltage "),
            std::string::npos)
      << text;
  // Bus 6, left as the model built it, prints 254 cells with no capping note.
  EXPECT_NE(text.find("  bus 6: 254 cells, voltage "), std::string::npos) << text;

  std::ostringstream none;
  // With no round completed, the summary omits the per-round time. A 100-byte all-zero record
  // gives "no round record published".
  devhost::PrintSummary(none, {1, 0, 0.0}, std::string(100, '\0'));
  EXPECT_EQ(none.str(), "rounds completed: 0 of 1\nno round record published\n");
}

TEST(RoundSummary, SaysWhatBecameOfThePointObject) {
  struct Case {
    std::optional<devhost::PointsOutcome> points;
    const char* line;
  };
  // No outcome prints no line. A written object with an empty time prints "no update time", and an
  // unwritten one says the file was left alone.
  const std::vector<Case> cases = {
      {std::nullopt, ""},
      {devhost::PointsOutcome{true, "2024-5-1 9:0:7"},
       "point object written: updated 2024-5-1 9:0:7\n"},
      {devhost::PointsOutcome{true, ""}, "point object written: no update time\n"},
      {devhost::PointsOutcome{false, ""},
       "point object not written: the device has none (no round completed or restored); the "
       "file was left as it was\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::ostringstream out;
    // The points line goes between the rounds line and the record line; the record here is empty
    // text.
    devhost::PrintSummary(out, {1, 0, 0.0}, "", c.points);
    EXPECT_EQ(out.str(),
              std::string("rounds completed: 0 of 1\n") + c.line + "no round record published\n");
  }
}

// The first signal is only noted (and makes the descriptor readable, for the waits);
// the second, of either kind, ends the process at once.
void RaiseTwo() {
  // Install must run before the first raise; otherwise SIGINT takes its default action and the
  // child dies of the wrong signal.
  devhost::StopSignal::Install();
  std::raise(SIGINT);
  // poll with a zero timeout checks, without blocking, that the descriptor is already readable
  // after the first signal.
  pollfd entry{devhost::StopSignal::Descriptor(), POLLIN, 0};
  // Exit codes 1 and 2 keep a missed first signal or a surviving second from passing as the
  // expected death.
  if (devhost::StopSignal::Received() != SIGINT || poll(&entry, 1, 0) != 1) std::_Exit(1);
  std::raise(SIGTERM);
  // Reached only if SIGTERM failed to end the process.
  std::_Exit(2);
}

TEST(StopSignalDeathTest, NotesTheFirstSignalAndDiesOfTheSecond) {
  // EXPECT_EXIT runs RaiseTwo in a child process. It passes only if the child is killed by
  // SIGTERM, the second signal.
  EXPECT_EXIT(RaiseTwo(), ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
