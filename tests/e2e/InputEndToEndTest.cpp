// devhost end to end, its command line and its input files (settings, a record to
// restore, the simulator's seed): what it cannot run or use is refused before anything
// runs, with one line that says why.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/cellrack_Data_t.h"
#include "tests/e2e/DevhostFixture.h"
#include "tests/e2e/ProcessRunner.h"

namespace e2e {
namespace {

int ClosedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    address.sin_port = htons(1);  // nothing listens there either
  }
  close(s);
  return ntohs(address.sin_port);
}

TEST_F(DevhostEndToEnd, RefusesBadInputWithOneLineAndNoCrash) {
  std::ofstream(path("bad.json")) << "{not json";
  std::ofstream(path("bad-seed.txt")) << "72 99999\n";
  std::ofstream(path("array.json")) << R"({"appSetting": {"b_mode": [1]}})";
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  std::vector<Case> cases = {
      {{"--bogus"}, 2},
      {{"--rounds", "many"}, 2},
      {{"--tcp", "127.0.0.1:" + std::to_string(ClosedPort())}, 1},
      {{"--tcp", "127.0.0.1:0"}, 2},
      {{"--tcp", "::1:502"}, 2},
      {{"--tcp", "127.0.0.1:+502"}, 2},
      {{"--tcp", "127.0.0.1: 502"}, 2},
      {{"--slave", "3"}, 2},
      {{"--rtu", path("bad.json")}, 1},
      {{"--rtu", path("no-such-tty"), "--baud", "12345"}, 2},
      {{"--rtu", path("no-such-tty")}, 1},
      {{"--settings", path("missing.json")}, 1},
      {{"--settings", path("bad.json")}, 1},
      {{"--settings", path("array.json")}, 1},
      {{"--restore", path("missing.bin")}, 1},
      {{"--sim-registers", path("bad-seed.txt")}, 1},
      {{"--sim-registers", path("missing.txt")}, 1},
      {{"--plugin", path("missing.so")}, 1},
      {{"--plugin", path("bad.json")}, 1},
      {{"--workdir", path("missing-dir")}, 1},
      {{"--write", "300=1,2,"}, 2},  // a value lost at the end, as "300=1,,2"
      {{"--events", path("missing-dir/events.jsonl")}, 1},
  };
  // An empty path is none: the run would do without what was asked.
  for (const char* option : {"--rtu", "--sim-registers", "--plugin", "--settings", "--workdir",
                             "--restore", "--history", "--events", "--points"}) {
    cases.push_back({{option, ""}, 2});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = devhostAlone(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err.rfind("devhost: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// An input it cannot use is refused before anything runs, with one line that names
// the file (and for a setting, the signal and the member) and says why in words a
// user knows; nothing is read from what could never end (/dev/zero), and nothing
// waits for a named pipe's writer.
TEST_F(DevhostEndToEnd, SaysWhichInputItCannotUseAndWhy) {
  const std::string dir = path("dir");
  fs::create_directories(dir);
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string notRegular = ": not a regular file\n";
  std::ofstream(path("large.bin"), std::ios::binary) << std::string(RECORD_SIZE + 1, '\0');
  std::ofstream(path("quoted.json")) << R"({"aoSetting": {"0123456789": {"absDelta": "0.5"}}})";
  std::ofstream(path("misspelt.json")) << R"({"aoSetting": {"0123456789": {"absdelta": 0.5}}})";
  std::ofstream(path("commented.json"))
      << "{\"aoSetting\": {\"0123456789\": {\"absDelta\": \"0.5\" // half a percent\n}}}";
  const auto missing = [&](const std::string& name) {
    return "devhost: cannot read " + path(name) + ": No such file or directory\n";
  };
  // A path in the test's directory as given from where the programs start.
  const auto relative = [&](const std::string& name) {
    return fs::path(path(name)).lexically_relative(fs::current_path()).string();
  };
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {DEVHOST_PATH, {"--settings", dir}, "devhost: cannot read " + dir + ": Is a directory\n"},
      {DEVHOST_PATH, {"--settings", path("missing.json")}, missing("missing.json")},
      {DEVHOST_PATH, {"--settings", "/dev/zero"}, "devhost: cannot read /dev/zero" + notRegular},
      {DEVHOST_PATH, {"--settings", fifo}, "devhost: cannot read " + fifo + notRegular},
      {DEVHOST_PATH,
       {"--settings", path("quoted.json")},
       "devhost: " + path("quoted.json") +
           R"(: aoSetting "0123456789": "absDelta" must be a number, not "0.5")"
           "\n"},
      // The value is shown without the comment written beside it.
      {DEVHOST_PATH,
       {"--settings", path("commented.json")},
       "devhost: " + path("commented.json") +
           R"(: aoSetting "0123456789": "absDelta" must be a number, not "0.5")"
           "\n"},
      {DEVHOST_PATH,
       {"--settings", path("misspelt.json")},
       "devhost: " + path("misspelt.json") +
           R"(: aoSetting "0123456789": unknown member "absdelta" )"
           "(absDelta, pctDelta or periodMinutes)\n"},
      {DEVHOST_PATH,
       {"--restore", "/dev/zero"},
       "devhost: cannot read /dev/zero: not a regular file\n"},
      {DEVHOST_PATH, {"--restore", dir}, "devhost: cannot read " + dir + ": Is a directory\n"},
      {DEVHOST_PATH,
       {"--restore", path("large.bin")},
       "devhost: cannot read " + path("large.bin") +
           ": 15760 bytes, more than a round record (15759 bytes)\n"},
      {DEVHOST_PATH, {"--restore", path("missing.bin")}, missing("missing.bin")},
      {DEVHOST_PATH,
       {"--sim-registers", dir},
       "devhost: cannot read " + dir + ": Is a directory\n"},
      {DEVHOST_PATH, {"--sim-registers", path("missing.txt")}, missing("missing.txt")},
      {DEVHOST_PATH,
       {"--sim-registers", "/dev/zero"},
       "devhost: cannot read /dev/zero" + notRegular},
      {CELLRACK_SIM_PATH,
       {"--tcp", "127.0.0.1:0", "--sim-registers", dir},
       "cellrack-sim: cannot read " + dir + ": Is a directory\n"},
      {CELLRACK_SIM_PATH,
       {"--tcp", "127.0.0.1:0", "--sim-registers", "/dev/zero"},
       "cellrack-sim: cannot read /dev/zero" + notRegular},
      {DEVHOST_PATH,
       {"--events", path("both"), "--history", path("both")},
       "devhost: --events and --history name the same file: " + path("both") + "\n"},
      // devhost names a file by the absolute path it makes of it, cellrack-sim as given.
      {DEVHOST_PATH,
       {"--settings", relative("missing.json")},
       "devhost: cannot read " + (fs::current_path() / relative("missing.json")).string() +
           ": No such file or directory\n"},
      {DEVHOST_PATH,
       {"--workdir", relative("missing-dir")},
       "devhost: cannot enter " + (fs::current_path() / relative("missing-dir")).string() +
           ": No such file or directory\n"},
      {CELLRACK_SIM_PATH,
       {"--tcp", "127.0.0.1:0", "--sim-registers", relative("missing.txt")},
       "cellrack-sim: cannot read " + relative("missing.txt") + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> command = Program(c.program);
    command.insert(command.end(), c.args.begin(), c.args.end());
    const auto run = e2e::RunProcess(command, dir_.string(), 10);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_FALSE(fs::exists(path("both")));
}

// Refusals that name the file or option and say what is wrong in words a user knows.
TEST_F(DevhostEndToEnd, MessagesSayWhatIsWrong) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string file = path("seed.txt");
  const std::vector<Case> cases = {
      {DEVHOST_PATH,
       {"--tcp", "[::1]:0"},
       2,
       "devhost: --tcp expects a port from 1 to 65535 after the host, not '0' in '[::1]:0'\n"},
      {DEVHOST_PATH,
       {"--rtu", file},
       1,
       "devhost: cannot open " + file + ": not a serial device\n"},
      {CELLRACK_SIM_PATH,
       {"--rtu", file},
       1,
       "cellrack-sim: cannot open " + file + ": not a serial device\n"},
      {CELLRACK_SIM_PATH, {"--bogus"}, 2, "cellrack-sim: unknown option '--bogus' (see --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> command = Program(c.program);
    command.insert(command.end(), c.args.begin(), c.args.end());
    const auto run = e2e::RunProcess(command, dir_.string(), 10);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.err, c.err);
  }
}

// Settings the device would not be given as written are refused with the whole
// reason: where jsoncpp stopped, and why; text after the object, or after a NUL byte,
// which would be dropped; nesting past jsoncpp's limit; a value that is no object.
TEST_F(DevhostEndToEnd, ShowsTheWholeReasonASettingsFileIsRefused) {
  using namespace std::string_literals;
  const std::string notJson = " is not JSON: * Line ";
  const std::string extra = "Extra non-whitespace after JSON value.\n";
  const std::string notObject = ": the settings must be a JSON object, not ";
  const std::string nul = " is not JSON: a NUL byte at ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{not json", notJson + "1, Column 2 Missing '}' or object member name\n"},
      {"{\"a\": 1,\n \"b\": [1,,2]}",
       notJson + "2, Column 10 Syntax error: value, object or array expected.\n"},
      {"{\"appSetting\": {\"b_mode\": 5}}\n}}} this is not JSON {{{\n",
       notJson + "2, Column 1 " + extra},
      {"{\"appSetting\": {\"b_mode\": 1}}\n"
       "{\"aoSetting\": {\"0123456789\": {\"absDelta\": 0.5}}}\n",
       notJson + "2, Column 1 " + extra},
      {"{\"appSetting\": {\"b_mode\": 5}} // the mode\n5", notJson + "2, Column 1 " + extra},
      {"[{\"appSetting\": {\"b_mode\": 5}}]", notObject + "an array\n"},
      {"\"{}\"", notObject + "a string\n"},
      {"null", notObject + "null\n"},
      {"5", notObject + "a number\n"},
      // jsoncpp's reader takes a NUL byte for the end of the text: what follows it
      // would be dropped.
      {"{\"appSetting\":{\"b_mode\":3}}\0{\"appSetting\":{\"b_mode\":5}}"s,
       nul + "line 1, column 28\n"},
      {"{}\0junk"s, nul + "line 1, column 3\n"},
      {"{\n  \"a\": \"x\0y\"}"s, nul + "line 2, column 10\n"},
      {"{} // the end\n\0"s, nul + "line 2, column 1\n"},
      // Deeper than jsoncpp's stackLimit (1,000 levels).
      {std::string(1001, '[') + std::string(1001, ']'),
       " is not JSON: Exceeded stackLimit in readValue().\n"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    std::ofstream(path("bad.json")) << text;
    const auto run = devhostAlone({"--settings", path("bad.json")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "devhost: " + path("bad.json") + reason);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace e2e
