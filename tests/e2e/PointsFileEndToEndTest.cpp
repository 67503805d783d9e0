// devhost end to end, the point object it writes to --points: replaced whole or
// written through, never over a file another run writes, its mode and owner kept, left
// as it was when there is nothing to write, and named in the summary.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devhost/files/Descriptor.h"
#include "devhost/sim/SimulatedMonitor.h"
#include "driver/cellrack_Data_t.h"
#include "tests/e2e/DevhostFixture.h"
#include "tests/e2e/ProcessRunner.h"
#include "tests/e2e/UserPrivileges.h"
#include "tests/support/HostLog.h"

namespace e2e {
namespace {

// A destination that is a symbolic link is written through: the link stays a link,
// and the file it names is replaced or, when it is not there yet, created.
TEST_F(DevhostEndToEnd, PointsAreWrittenThroughASymbolicLink) {
  startTcp();
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "to a file" : "to no file yet");
    fs::remove_all(dir_ / "real");
    fs::remove(dir_ / "points.json");
    fs::create_directories(dir_ / "real");
    if (there) std::ofstream(path("real/points.json")) << "{}\n";
    fs::create_symlink("real/points.json", dir_ / "points.json");
    const auto run = devhost({"--points", path("points.json")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "points.json"));
    EXPECT_EQ(ParseJson(Slurp(path("real/points.json"))).size(), 7830u);
    // No temporary file left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 1);
  }
}

// Reads a named pipe on a thread of its own, as a program at its other end would,
// until stop() is called and the pipe has nothing more to give.
class PipeReader {
 public:
  explicit PipeReader(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), thread_([this] { run(); }) {}
  ~PipeReader() {
    stop();
    if (fd_ != -1) close(fd_);
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  // What came through the pipe.
  std::string stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return text_;
  }

 private:
  void run() {
    char buffer[65536];
    while (fd_ != -1) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got > 0) {
        text_.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      // Nothing now: no writer yet, or one that has not written yet, or none any more.
      if (got == 0 && done_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  int fd_;
  std::atomic<bool> done_{false};
  std::string text_;
  std::thread thread_;
};

// A memory device node (major 1) at `file`, when this process may make one and the
// file system lets it be opened (not mounted nodev).
bool MadeDevice(const std::string& file, unsigned minor) {
  if (mknod(file.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return false;
  const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd == -1) {
    fs::remove(file);
    return false;
  }
  close(fd);
  return true;
}

// A destination that exists and is not a regular file is written through, as `>`
// writes it, and stays what it was. The devices are made here, so that no fault can
// touch the system's own /dev/null and /dev/full.
TEST_F(DevhostEndToEnd, PointsAreWrittenThroughWhatIsNotARegularFile) {
  struct Case {
    const char* name;
    std::string file;
    int status;
    std::string err;
  };
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
  std::vector<Case> cases = {{"a named pipe", path("pipe"), 0, ""}};
  if (MadeDevice(path("null"), 3) && MadeDevice(path("full"), 7)) {
    cases.push_back({"the null device", path("null"), 0, ""});
    cases.push_back({"the full device", path("full"), 1,
                     "devhost: cannot write " + path("full") + ": No space left on device\n"});
  }  // else no right to make or use device nodes here: the pipe still shows it
  startTcp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::file_type type = fs::status(c.file).type();
    std::optional<PipeReader> reader;
    if (type == fs::file_type::fifo) reader.emplace(c.file);
    const auto run = devhost({"--points", c.file});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(fs::symlink_status(c.file).type(), type);
    if (reader) {
      EXPECT_EQ(ParseJson(reader->stop()).size(), 7830u);
    }
  }
  // No temporary file was put beside them.
  for (const std::string& name : entries()) {
    EXPECT_NE(name.front(), '.') << name;
  }
}

// The replacement keeps the mode of the file it replaces, so a file kept from other
// users stays so, and its owner and group where devhost may give them: root may give
// both, a user the group when they are in it. A new file gets the default mode under
// the umask.
TEST_F(DevhostEndToEnd, ThePointsFileKeepsItsModeAndOwner) {
  const mode_t mask = umask(0);
  umask(mask);
  const std::string points = path("points.json");
  struct Case {
    const char* name;
    std::optional<fs::perms> before;  // none: no file yet
    fs::perms after;
    std::optional<std::pair<uid_t, gid_t>> ownedBy;  // given by root, this process
    bool asUser;                                     // devhost runs as user 4323, in group 4322
    std::pair<uid_t, gid_t> ownedAfter;
  };
  const fs::perms kept = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms shared = kept | fs::perms::group_read;
  const std::pair<uid_t, gid_t> self = {geteuid(), getegid()};
  std::vector<Case> cases = {
      {"owner only", kept, kept, std::nullopt, false, self},
      {"owner and group", shared, shared, std::nullopt, false, self},
      {"new", std::nullopt, static_cast<fs::perms>(0666 & ~mask), std::nullopt, false, self},
  };
  if (geteuid() == 0) {
    cases.push_back({"another owner's", shared, shared, {{4321, 4321}}, false, {4321, 4321}});
    // Run as another user only where that user may reach the build.
    if (e2e::OthersMayRun(DEVHOST_PATH)) {
      cases.push_back({"another owner's, in a group of the user's",
                       shared,
                       shared,
                       {{4321, 4322}},
                       true,
                       {4323, 4322}});
    }
  }
  startTcp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(points);
    if (c.before) {
      std::ofstream(points) << "{}\n";
      fs::permissions(points, *c.before);
      if (c.ownedBy) {
        ASSERT_EQ(chown(points.c_str(), c.ownedBy->first, c.ownedBy->second), 0);
      }
    }
    std::vector<std::string> command = overTcp({"--points", points});
    if (c.asUser) {
      // The user may write the directory, as the owner's group may.
      fs::permissions(dir_, fs::perms::all);
      command = e2e::AsUser(4323, 4323, {4322}, command);
    }
    const auto run = e2e::RunProcess(command, dir_.string());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ParseJson(Slurp(points)).size(), 7830u);
    EXPECT_EQ(fs::status(points).permissions(), c.after);
    struct stat status {};
    ASSERT_EQ(stat(points.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, c.ownedAfter.first);
    EXPECT_EQ(status.st_gid, c.ownedAfter.second);
  }
}

// Without a point object (no round completed, none restored) there is nothing to
// write: the file the user had stays as it was, the summary says so, and the exit
// status is what the rounds give.
TEST_F(DevhostEndToEnd, WithoutAPointObjectThePointsFileStaysAsItWas) {
  const std::string points = path("points.json");
  const std::string kept = "{\"kept\": true}\n";
  struct Case {
    const char* name;
    const char* rounds;
    FaultKind fault;
    bool interrupted;  // SIGINT while the first answer is waited for
    int status;
  };
  const std::vector<Case> cases = {
      {"no round asked", "0", FaultKind::None, false, 0},
      {"a device that never answers", "2", FaultKind::NoAnswer, false, 3},
      {"stopped before the first round completes", "2", FaultKind::NoAnswer, true, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startTcp();
    monitor_->setFault(Fault{c.fault});
    std::ofstream(points) << kept;
    const std::vector<std::string> args = {"--rounds", c.rounds, "--points", points};
    e2e::ProcessResult run;
    if (c.interrupted) {
      e2e::BackgroundProcess background(overTcp(args), dir_.string(), "devhost");
      ASSERT_TRUE(e2e::WaitUntil([&] { return monitor_->requestsServed() == 1; }));
      run.status = background.stop(SIGINT);
      run.out = background.out();
    } else {
      run = devhost(args);
    }
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(Slurp(points), kept);
    EXPECT_NE(run.out.find("\npoint object not written: the device has none (no round completed "
                           "or restored); the file was left as it was\n"),
              std::string::npos)
        << run.out;
    for (const std::string& name : entries()) EXPECT_EQ(name.find(".tmp"), std::string::npos);
  }
}

// A file that was not there is not there after it either.
TEST_F(DevhostEndToEnd, AFailedPointsWriteKeepsTheFileItWouldReplace) {
  startTcp();
  const std::string points = path("points.json");
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "a file" : "no file");
    if (there) std::ofstream(points) << "{\"kept\": true}\n";
    const auto before = entries();
    // The point object takes about 413 kB.
    const auto run = devhostWithFileLimit({"--points", points}, 100000);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "devhost: cannot write " + points + ": File too large\n");
    if (there) {
      EXPECT_EQ(Slurp(points), "{\"kept\": true}\n");
    }
    EXPECT_EQ(entries(), before);
    fs::remove(points);
  }
}

// Rounds that complete within one second share one point object: the summary
// says which one was written.
TEST_F(DevhostEndToEnd, TheSummaryNamesTheUpdateTimeOfThePointObjectWritten) {
  startTcp();
  const auto run = devhost({"--rounds", "3", "--points", path("points.json")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string updated = ParseJson(Slurp(path("points.json")))["更新时间"].asString();
  ASSERT_FALSE(updated.empty());
  EXPECT_NE(run.out.find("\npoint object written: updated " + updated + "\n"), std::string::npos)
      << run.out;
}

ino_t Inode(const std::string& file) {
  struct stat status {};
  return stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

// --points never replaces a file that another run holds as its history or events:
// neither one that run held when this one started, nor one it took while this one
// polled. Each run polls a simulator of its own.
TEST_F(DevhostEndToEnd, PointsNeverReplaceAFileAnotherRunWrites) {
  const std::string history = path("a.bin");
  const std::string events = path("a.jsonl");
  const auto polling = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--rounds", "100000", "--interval", "0.1"});
    return devhostCommand(std::move(args));
  };
  e2e::BackgroundProcess first(polling({"--history", history, "--events", events}), dir_.string(),
                               "first");
  ASSERT_TRUE(e2e::WaitUntil([&] { return records("a.bin") >= 1; }, std::chrono::seconds(30)))
      << first.err();
  for (const std::string& file : {history, events}) {
    SCOPED_TRACE(file);
    const ino_t inode = Inode(file);
    const auto second = devhostAlone({"--rounds", "1", "--points", file});
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_EQ(second.err, "devhost: " + file + " is in use by another process\n");
    EXPECT_EQ(Inode(file), inode);
  }
  const std::string points = path("p.bin");
  e2e::BackgroundProcess pointing(polling({"--points", points}), dir_.string(), "pointing");
  ASSERT_TRUE(pointing.waitFor(
      [](const std::string& out) { return out.find("rvSize is") != std::string::npos; }, false))
      << pointing.err();
  e2e::BackgroundProcess taking(polling({"--history", points}), dir_.string(), "taking");
  ASSERT_TRUE(e2e::WaitUntil([&] { return records("p.bin") >= 1; }, std::chrono::seconds(30)))
      << taking.err();
  EXPECT_EQ(pointing.stop(SIGINT), 1) << pointing.out() << pointing.err();
  EXPECT_EQ(pointing.err(), "devhost: " + points + " is in use by another process\n");
  EXPECT_EQ(taking.stop(SIGINT), 130) << taking.err();
  EXPECT_EQ(first.stop(SIGINT), 130) << first.err();
  // Both kept every record they wrote, in the files they wrote them to.
  for (const auto& [run, file] :
       {std::pair<const e2e::BackgroundProcess*, std::string>{&first, "a.bin"},
        {&taking, "p.bin"}}) {
    EXPECT_NE(run->out().find("rounds completed: " + std::to_string(records(file)) + " of "),
              std::string::npos)
        << run->out();
    EXPECT_EQ(fs::file_size(path(file)) % RECORD_SIZE, 0u);
  }
}

// Two options that come to name one file only while the run polls (a directory
// replaced by a link to another) are past the check at the start; the run's own lock
// on its history then keeps --points off the file, and the refusal says whose lock
// it is.
TEST_F(DevhostEndToEnd, ARunRefusedByItsOwnLockSaysSo) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "c");
  const std::string history = path("a/h.bin");
  const std::string points = path("c/h.bin");
  e2e::BackgroundProcess run(devhostCommand({"--rounds", "100000", "--interval", "0.1", "--history",
                                             history, "--points", points}),
                             dir_.string(), "run");
  ASSERT_TRUE(e2e::WaitUntil([&] { return records("a/h.bin") >= 1; }, std::chrono::seconds(30)))
      << run.err();
  fs::remove(dir_ / "c");
  fs::create_directory_symlink("a", dir_ / "c");
  const ino_t inode = Inode(history);
  EXPECT_EQ(run.stop(SIGINT), 1) << run.out() << run.err();
  EXPECT_EQ(run.err(),
            "devhost: " + points + " names the file this run writes as " + history + "\n");
  EXPECT_EQ(Inode(history), inode);
  EXPECT_NE(run.out().find("rounds completed: " + std::to_string(records("a/h.bin")) + " of "),
            std::string::npos)
      << run.out();
  EXPECT_EQ(fs::file_size(history) % RECORD_SIZE, 0u);
}

// The temporary beside --points is a new file under a name nobody can guess: a
// symbolic link planted at the name devhost used to take (.FILE.PID.tmp) is never
// written through.
TEST_F(DevhostEndToEnd, ThePointsTemporaryNeverGoesThroughAPlantedLink) {
  startTcp();
  std::ofstream(path("victim")) << "kept\n";
  // The shell's pid is devhost's once it execs it.
  std::vector<std::string> command = {
      "sh", "-c", "ln -s victim \"$0/.points.json.$$.tmp\" && exec \"$@\"", dir_.string()};
  const std::vector<std::string> run = overTcp({"--points", path("points.json")});
  command.insert(command.end(), run.begin(), run.end());
  const auto result = e2e::RunProcess(command, dir_.string());
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(Slurp(path("victim")), "kept\n");
  EXPECT_EQ(ParseJson(Slurp(path("points.json"))).size(), 7830u);
  // The link stays as it was planted, and no temporary is left beside it.
  const std::vector<std::string> names = entries();
  ASSERT_EQ(names.size(), 4u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0].rfind(".points.json.", 0), 0u) << names[0];
  EXPECT_EQ(fs::read_symlink(dir_ / names[0]), "victim");
  EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()),
            (std::vector<std::string>{"points.json", "seed.txt", "victim"}));
}

// The check of --points at the start takes no name in the directory, where the file
// system makes unnamed files: a run killed during it leaves nothing there.
TEST_F(DevhostEndToEnd, TheStartUpCheckOfPointsCreatesNoNamedFile) {
  if (devhost::Descriptor(open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)).get() == -1) {
    GTEST_SKIP() << "the file system makes no unnamed files";
  }
  startTcp();
  // The run's captured output is created before the watch begins.
  for (const char* name : {"stdout.txt", "stderr.txt"}) {
    const std::ofstream created(path(name));
  }
  const devhost::Descriptor watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_NE(inotify_add_watch(watch.get(), dir_.c_str(), IN_CREATE), -1);
  const auto run = devhost({"--rounds", "0", "--points", path("p.json")});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::string> created;
  alignas(inotify_event) char events[4096];
  for (ssize_t n = 0; (n = read(watch.get(), events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      created.emplace_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  EXPECT_EQ(created, std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
