// devhost end to end, its output files: checked before polling, holding whole records
// and lines through a full disk or a pipe whose reader has gone, kept from a second
// run and from another option that names them, a torn history cut back, and outputs
// that are standard output or standard error.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "driver/cellrack_Data_t.h"
#include "tests/e2e/DevhostFixture.h"
#include "tests/e2e/ProcessRunner.h"
#include "tests/support/HostLog.h"

namespace e2e {
namespace {

// The files hold whole records and lines only: history a multiple of a record,
// events empty or ending with a line break, every line JSON.
void ExpectWholeRecordsAndLines(const fs::path& history, const fs::path& events) {
  if (fs::is_regular_file(history)) {
    EXPECT_EQ(fs::file_size(history) % RECORD_SIZE, 0u) << fs::file_size(history);
  }
  if (!fs::is_regular_file(events)) return;
  const std::string text = Slurp(events);
  if (text.empty()) return;
  EXPECT_EQ(text.back(), '\n');
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    Json::Value event;
    EXPECT_TRUE(Json::Reader().parse(line, event) && event.isObject()) << line;
  }
}

// The round in which the run stopped, as the failure line names it ("; stopped after
// round 4 of 20"); 0 when it stopped before its first round.
std::string StoppedRound(const std::string& err) {
  const std::string marker = "; stopped after round ";
  const auto at = err.find(marker);
  if (at == std::string::npos) return "0";
  const auto begin = at + marker.size();
  return err.substr(begin, err.find(' ', begin) - begin);
}

// The run stops at the round's end with one line naming the file and the reason,
// and still sums up; the files end with their last whole record or line.
TEST_F(DevhostEndToEnd, AFullDiskStopsTheRunWithWholeRecordsAndLines) {
  const std::string history = path("h.bin");
  const std::string events = path("e.jsonl");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    long long limit;  // 0: none
    std::string err;  // how standard error starts
    int records;      // in the history file; -1: none asked for
  };
  const std::vector<Case> cases = {
      // Three records (47,277 bytes) fit; the fourth is cut at 50,000 and cut back.
      {"history",
       {"--rounds", "20", "--history", history, "--events", events},
       50000,
       "devhost: cannot write " + history + ": File too large; stopped after round 4 of 20\n",
       3},
      // A round writes about 4 kB of lines.
      {"events",
       {"--rounds", "20", "--events", events},
       10000,
       "devhost: cannot write " + events + ": File too large; stopped after round ",
       -1},
      {"events on a full device",
       {"--rounds", "20", "--events", "/dev/full"},
       0,
       "devhost: cannot write /dev/full: No space left on device; stopped after ",
       -1},
  };
  startTcp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(history);
    fs::remove(events);
    const auto run = c.limit > 0 ? devhostWithFileLimit(c.args, c.limit) : devhost(c.args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.out.find("rounds completed: " + StoppedRound(run.err) + " of 20"),
              std::string::npos)
        << run.out << run.err;
    ExpectWholeRecordsAndLines(history, events);
    if (c.limit > 0) {
      EXPECT_GT(fs::file_size(events), 0u);
      EXPECT_LE(fs::file_size(events), static_cast<std::uintmax_t>(c.limit));
    }
    if (c.records >= 0) {
      EXPECT_EQ(fs::file_size(history), static_cast<std::uintmax_t>(c.records) * RECORD_SIZE);
      // The events file names no record the history file lacks.
      EXPECT_EQ(Events(events, "SaveDeviceHistory").size(), static_cast<std::size_t>(c.records));
    }
  }
}

// `bytes` appended in one write, as another program appending a record would.
void AppendInOneWrite(const std::string& file, const std::string& bytes) {
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_NE(fd, -1) << file;
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// A failed write is cut back to the size the file had just before it, whatever
// became of the file since devhost opened it. Under a cap of 50,000 bytes three
// records fit after either change, the fourth is cut back.
TEST_F(DevhostEndToEnd, ACutBackKeepsWhatTheFileHeldJustBeforeTheWrite) {
  const std::string history = path("h.bin");
  const std::string other(RECORD_SIZE, 'x');
  struct Case {
    const char* name;
    std::function<void()> change;  // once the first record is in
    bool othersRecord;             // the file holds it whole
  };
  const std::vector<Case> cases = {
      {"emptied by a log rotation", [&] { fs::resize_file(history, 0); }, false},
      // It takes no lock.
      {"appended to by another program", [&] { AppendInOneWrite(history, other); }, true},
  };
  startTcp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(history);
    e2e::BackgroundProcess run(
        overTcp({"--rounds", "20", "--interval", "0.5", "--history", history}), dir_.string(),
        "devhost", 50000);
    ASSERT_TRUE(e2e::WaitUntil([&] { return records("h.bin") == 1; }, std::chrono::seconds(30)))
        << run.err();
    c.change();
    EXPECT_EQ(run.waitExit(60), 1) << run.out() << run.err();
    const std::string err = run.err();
    EXPECT_EQ(
        err.rfind("devhost: cannot write " + history + ": File too large; stopped after round ", 0),
        0u)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const std::string kept = Slurp(history);
    EXPECT_EQ(kept.size(), 3u * RECORD_SIZE);
    if (c.othersRecord) {
      const std::size_t at = kept.find(other);
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(at % RECORD_SIZE, 0u);
    }
  }
}

// A second run on a file that another run writes is refused before it writes or
// empties anything: the first run's files keep all they hold.
TEST_F(DevhostEndToEnd, ASecondRunOnTheSameFilesIsRefused) {
  startTcp();
  const std::string history = path("h.bin");
  const std::string events = path("e.jsonl");
  e2e::BackgroundProcess first(overTcp({"--rounds", "100000", "--interval", "0.2", "--history",
                                        history, "--events", events}),
                               dir_.string(), "first");
  ASSERT_TRUE(e2e::WaitUntil([&] { return records("h.bin") >= 1; }, std::chrono::seconds(30)))
      << first.err();
  for (const std::string option : {"--history", "--events"}) {
    SCOPED_TRACE(option);
    const std::string& file = option == "--history" ? history : events;
    const std::string before = Slurp(file);
    const auto second = devhost({"--rounds", "1", option, file});
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_EQ(second.err, "devhost: " + file + " is in use by another process\n");
    EXPECT_EQ(Slurp(file).rfind(before, 0), 0u);  // nothing taken away
  }
  EXPECT_EQ(first.stop(SIGINT), 130) << first.err();
  ExpectWholeRecordsAndLines(history, events);
}

// A destination that cannot take the file is found before the link is opened,
// and nothing is left behind.
TEST_F(DevhostEndToEnd, ChecksTheOutputFilesBeforePolling) {
  struct Case {
    const char* option;
    std::string file;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"--points", path("missing/points.json"), "No such file or directory"},
      {"--points", path("seed.txt/points.json"), "Not a directory"},
      {"--points", dir_.string(), "Is a directory"},
      {"--events", path("missing/e.jsonl"), "No such file or directory"},
      {"--history", path("missing/h.bin"), "No such file or directory"},
  };
  // Permissions do not hold root back.
  if (geteuid() != 0) {
    fs::create_directories(dir_ / "locked");
    fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({"--points", path("locked/points.json"), "Permission denied"});
  }
  startTcp();
  const auto before = entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto run = devhost({"--rounds", "3", c.option, c.file});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "devhost: cannot write " + c.file + ": " + c.reason + "\n");
    EXPECT_EQ(run.out, "");  // not even the link's first line
    EXPECT_EQ(entries(), before);
  }
}

// Standard output on a full disk: the run's lines are lost, and it says so.
TEST_F(DevhostEndToEnd, AFullStandardOutputIsReported) {
  startTcp();
  std::vector<std::string> command = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
  const std::vector<std::string> devhost = overTcp({"--rounds", "1"});
  command.insert(command.end(), devhost.begin(), devhost.end());
  const auto run = e2e::RunProcess(command, dir_.string());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "devhost: cannot write standard output\n");
}

// A history that ends in part of a record, as a run killed while it wrote one leaves
// it, has that part cut off before anything is appended, and the run says so. A file
// that is not a history of whole records is never cut: the run is refused, and its
// events file is left as it was too.
TEST_F(DevhostEndToEnd, OnlyATornLastRecordIsCutOffAHistory) {
  const std::string whole = StoredRecord('a') + StoredRecord('b');
  // The kernel stops a large write at a page boundary.
  const std::string torn = StoredRecord('c').substr(0, 4096);
  const std::string history = path("h.bin");
  const std::string refused =
      "devhost: " + history + " is no history of 15759-byte records to append to: ";
  struct Case {
    const char* name;
    std::string before;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a record torn after two whole ones", whole + torn, 0,
       "devhost: " + history +
           " ended in a torn record: its last 4096 bytes, after 2 whole records, were cut off\n"},
      {"part of a first record", torn, 1,
       refused +
           "4096 bytes, less than one record (a run killed while it wrote its first record may "
           "have left it); it was left as it was: remove it or name another file once you know "
           "it holds nothing you need\n"},
      {"text", std::string(20000, 'x'), 1,
       refused + "record 1 of 1 does not end in a round time; it was left as it was\n"},
      // What devhost used to make of a torn record: records appended after it.
      {"records appended after a torn one", StoredRecord('a') + torn + whole, 1,
       refused + "record 2 of 3 does not end in a round time; it was left as it was\n"},
  };
  startTcp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(history, std::ios::binary | std::ios::trunc) << c.before;
    std::ofstream(path("e.jsonl"), std::ios::trunc) << "kept\n";
    const auto run = devhost({"--history", history, "--events", path("e.jsonl")});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.err, c.err);
    const std::string after = Slurp(history);
    if (c.status != 0) {
      EXPECT_EQ(after, c.before);
      EXPECT_EQ(Slurp(path("e.jsonl")), "kept\n");
      EXPECT_EQ(run.out, "");
      continue;
    }
    EXPECT_EQ(after.size(), 3u * RECORD_SIZE);
    EXPECT_EQ(after.substr(0, whole.size()), whole);
    // The last record is the round's own, from its first byte.
    EXPECT_EQ(RecordRegister(after.substr(after.size() - RECORD_SIZE), 72), 87);
    EXPECT_EQ(Events(path("e.jsonl"), "SaveDeviceHistory").size(), 1u);
  }
}

// Two options that name one file where one of them writes it are refused before
// anything is read or written, whatever path names it; a file not there yet is
// named by the paths that would create it. Restoring from the history the run then
// appends to stays allowed: the record is read whole before the history is opened.
TEST_F(DevhostEndToEnd, TwoOptionsThatNameOneWrittenFileAreRefused) {
  const std::string record = StoredRecord('a');
  std::ofstream(path("settings.json")) << "{}\n";
  std::ofstream(path("h.bin"), std::ios::binary) << record;
  std::ofstream(path("e.jsonl")) << "kept\n";
  fs::create_symlink("e.jsonl", dir_ / "e-link");
  fs::create_hard_link(dir_ / "h.bin", dir_ / "h-hard");
  fs::create_symlink("not-yet.json", dir_ / "dangling");
  fs::create_symlink("e-new.jsonl", dir_ / "e-new-link");
  fs::create_directories(dir_ / "sub");
  const auto same = [&](const char* first, const char* second, const std::string& file) {
    return "devhost: " + std::string(first) + " and " + second +
           " name the same file: " + path(file) + "\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--history", path("h.bin"), "--points", path("h.bin")},
       same("--history", "--points", "h.bin")},
      {{"--points", path("e.jsonl"), "--events", path("e-link")},
       same("--events", "--points", "e-link")},
      {{"--history", path("h.bin"), "--points", path("h-hard")},
       same("--history", "--points", "h.bin")},
      {{"--settings", path("settings.json"), "--events", path("settings.json")},
       same("--settings", "--events", "settings.json")},
      {{"--restore", path("h-hard"), "--points", path("h.bin")},
       same("--restore", "--points", "h-hard")},
      {{"--sim-registers", path("seed.txt"), "--history", path("seed.txt")},
       same("--sim-registers", "--history", "seed.txt")},
      {{"--events", path("new.jsonl"), "--points", path("sub/../new.jsonl")},
       same("--events", "--points", "new.jsonl")},
      {{"--points", path("dangling"), "--history", path("not-yet.json")},
       same("--history", "--points", "not-yet.json")},
      // Both lock the file: the second lock used to fail as if another run held it.
      {{"--events", path("e-new-link"), "--history", path("e-new.jsonl")},
       same("--events", "--history", "e-new-link")},
  };
  const auto before = entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = devhostAlone(c.args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(Slurp(path("h.bin")), record);
    EXPECT_EQ(Slurp(path("e.jsonl")), "kept\n");
    EXPECT_EQ(Slurp(path("settings.json")), "{}\n");
    EXPECT_EQ(Slurp(path("seed.txt")), kSeed);
  }
  startTcp();
  const auto restored =
      devhost({"--rounds", "0", "--restore", path("h.bin"), "--history", path("h-hard")});
  EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
  EXPECT_NE(restored.out.find("restore: accepted (15759 bytes)\n"), std::string::npos)
      << restored.out;
  const std::string history = Slurp(path("h.bin"));
  ASSERT_EQ(history.size(), 2u * RECORD_SIZE);
  EXPECT_EQ(history.substr(0, RECORD_SIZE), record);
}

// Paths through a bind mount reach one directory by names no link resolves: a file
// there is one whether it exists or not, once its names in that directory are equal.
// A bind mount needs root in a mount namespace of its own (`unshare -m`), which a CI
// run has and a user's shell does not: without it the test is skipped.
TEST_F(DevhostEndToEnd, TwoOptionsThatNameOneFileThroughABindMountAreRefused) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  std::ofstream(path("a/marker")) << "";
  // The command in a mount namespace of its own, where b shows what a holds.
  const auto bound = [&](const std::vector<std::string>& command) {
    std::vector<std::string> wrapped = {
        "unshare", "-m",     "sh", "-c", R"(mount --bind "$0" "$1" && shift && exec "$@")",
        path("a"), path("b")};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
  };
  const auto probe = e2e::RunProcess(bound({"test", "-e", path("b/marker")}), dir_.string(), 10);
  if (probe.status != 0) {
    GTEST_SKIP() << "no bind mount could be made (root in a mount namespace of its own, "
                    "unshare -m): "
                 << probe.err;
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--history", path("a/h.bin"), "--points", path("b/h.bin")},
       1,
       "devhost: --history and --points name the same file: " + path("a/h.bin") + "\n"},
      {{"--events", path("b/e.jsonl"), "--history", path("a/e.jsonl")},
       1,
       "devhost: --events and --history name the same file: " + path("b/e.jsonl") + "\n"},
      // Two names in that one directory are two files.
      {{"--rounds", "0", "--history", path("a/h.bin"), "--points", path("b/p.json")}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = e2e::RunProcess(bound(devhostCommand(c.args)), dir_.string());
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.err, c.err);
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(dir_ / "a")) {
      if (entry.path().filename() != "marker") made.push_back(entry.path().filename().string());
    }
    if (c.status != 0) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(made, std::vector<std::string>{});
    }
    for (const std::string& name : made) fs::remove(dir_ / "a" / name);
  }
}

// An output that names the file standard output writes goes through standard
// output: devhost's lines and the output's never write over each other.
TEST_F(DevhostEndToEnd, AnOutputThatIsStandardOutputGoesThroughIt) {
  startTcp();
  for (const char* option : {"--events", "--points"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> command = {"sh", "-c", "exec \"$@\" > \"$0\"", path("so.txt")};
    const std::vector<std::string> run = overTcp({option, "/dev/stdout"});
    command.insert(command.end(), run.begin(), run.end());
    const auto result = e2e::RunProcess(command, dir_.string());
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string text = Slurp(path("so.txt"));
    EXPECT_EQ(text.rfind("devhost: cellrack device, data id 1, over Modbus TCP ", 0), 0u)
        << text.substr(0, 200);
    EXPECT_NE(text.find("\nrounds completed: 1 of 1, "), std::string::npos) << text;
    int reads = 0;
    int objects = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line.front() != '{') continue;
      const Json::Value value = ParseJson(line);
      reads += value["call"] == "modbus_read_registers" ? 1 : 0;
      objects += value.size() == 7830u ? 1 : 0;
    }
    const bool events = std::string(option) == "--events";
    EXPECT_EQ(reads, events ? 63 : 0);
    EXPECT_EQ(objects, events ? 0 : 1);
  }
}

// The calls of `call` among the lines of `lines`, each of which is one JSON object.
std::size_t CallsIn(const std::string& lines, const std::string& call) {
  std::size_t calls = 0;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) calls += ParseJson(line)["call"] == call ? 1 : 0;
  return calls;
}

// An output that names the file standard error writes goes through standard error, as
// the shell opened it: nothing the file held is lost, no line is written over another,
// and a history there is not cut.
TEST_F(DevhostEndToEnd, AnOutputThatIsStandardErrorGoesThroughIt) {
  const std::string log = path("app.log");
  const std::string torn = StoredRecord('a') + StoredRecord('b').substr(0, 4096);
  struct Case {
    const char* redirection;  // of standard error to "$0", the log
    std::string before;       // what the log holds when the shell opens it
    std::vector<std::string> args;
    int status;
    std::function<void(const std::string& added)> check;
  };
  const std::vector<Case> cases = {
      {"2>> \"$0\"",
       "kept\n",
       {"--events", "/dev/stderr"},
       0,
       [](const std::string& added) { EXPECT_EQ(CallsIn(added, "modbus_read_registers"), 63u); }},
      {"2>> \"$0\"",
       "kept\n",
       {"--points", log},
       0,
       [](const std::string& added) { EXPECT_EQ(ParseJson(added).size(), 7830u); }},
      {"2> \"$0\"",
       "",
       {"--events", "/dev/stderr", "--points", "/dev/full"},
       1,
       [](const std::string& added) {
         const std::size_t last = added.rfind('\n', added.size() - 2) + 1;
         EXPECT_EQ(added.substr(last),
                   "devhost: cannot write /dev/full: No space left on device\n");
         EXPECT_EQ(CallsIn(added.substr(0, last), "modbus_read_registers"), 63u);
       }},
      {"2>> \"$0\"",
       torn,
       {"--history", "/dev/stderr"},
       0,
       [](const std::string& added) {
         ASSERT_EQ(added.size(), static_cast<std::size_t>(RECORD_SIZE));
         EXPECT_EQ(RecordRegister(added, 72), 87);
       }},
  };
  startTcp();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::ofstream(log, std::ios::binary | std::ios::trunc) << c.before;
    const auto run = e2e::RunProcess(InShell(c.redirection, log, overTcp(c.args)), dir_.string());
    EXPECT_EQ(run.status, c.status) << run.out;
    const std::string after = Slurp(log);
    if (after.compare(0, c.before.size(), c.before) != 0) {
      ADD_FAILURE() << "the log lost what it held: " << after.substr(0, 100);
      continue;
    }
    c.check(after.substr(c.before.size()));
  }
}

// A pipe whose reader has gone is a failed write like any other: the run stops at
// the end of that round, names the file and the reason, and still writes its other
// outputs. Standard output alike.
TEST_F(DevhostEndToEnd, APipeWhoseReaderHasGoneIsAFailedWrite) {
  const std::string fifo = path("fifo");
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::string err;  // how it starts
  };
  std::vector<std::string> toStandardOutput = {"sh", "-c", "exec \"$@\" > \"$0\"", fifo};
  const std::vector<std::string> run =
      devhostCommand({"--rounds", "100000", "--interval", "0.05", "--history", path("h.bin"),
                      "--points", path("points.json")});
  toStandardOutput.insert(toStandardOutput.end(), run.begin(), run.end());
  std::vector<std::string> toEvents = run;
  toEvents.insert(toEvents.end(), {"--events", fifo});
  const std::vector<Case> cases = {
      {"events", toEvents, "devhost: cannot write " + fifo + ": Broken pipe; stopped after round "},
      {"standard output", toStandardOutput, "devhost: cannot write standard output\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path("h.bin"));
    fs::remove(path("points.json"));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Reads the first 100 bytes and goes, as `head -c 100` would, once the first
    // round is stored: the run then has a point object to write.
    const int end = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_NE(end, -1);
    std::thread reader([this, end] {
      char bytes[100];
      std::size_t got = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (got < sizeof bytes && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{end, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        const ssize_t n = read(end, bytes + got, sizeof bytes - got);
        if (n > 0) got += static_cast<std::size_t>(n);
      }
      e2e::WaitUntil([this] { return records("h.bin") >= 1; }, std::chrono::seconds(60));
      close(end);
    });
    const auto result = e2e::RunProcess(c.command, dir_.string());
    reader.join();
    fs::remove(fifo);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(ParseJson(Slurp(path("points.json"))).size(), 7830u);
    ExpectWholeRecordsAndLines(path("h.bin"), "");
    if (c.command == toEvents) {
      EXPECT_NE(result.out.find("rounds completed: " + StoppedRound(result.err) + " of 100000, "),
                std::string::npos)
          << result.out;
      EXPECT_NE(result.out.find("\npoint object written: updated "), std::string::npos)
          << result.out;
      EXPECT_GE(records("h.bin"), 1u);
      EXPECT_LE(records("h.bin"), std::stoul(StoppedRound(result.err)));
    }
  }
}

}  // namespace
}  // namespace e2e
