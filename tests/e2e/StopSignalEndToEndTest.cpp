// devhost end to end, stopped by a signal: the run gives up what it waits for (an
// answer, the pause, a named pipe) and still writes its outputs.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devhost/files/Descriptor.h"
#include "devhost/link/ModbusLink.h"
#include "devhost/sim/SimulatedMonitor.h"
#include "tests/e2e/DevhostFixture.h"
#include "tests/e2e/ProcessRunner.h"
#include "tests/support/HostLog.h"

namespace e2e {
namespace {

// SIGINT, SIGTERM or SIGHUP mid-run, with standard output in a file: the answer waited for
// is given up without waiting out the time-out (the round says "interrupted"), the
// pause is cut short, and the point object of the last completed round and the
// summary are written before devhost exits with 128 + the signal. Round 2 gets no
// answer from block 10 on.
TEST_F(DevhostEndToEnd, AStopSignalEndsTheRunWithItsOutputs) {
  enum class When { Waiting, PauseAfterRound1, PauseAfterRound2 };
  struct Case {
    const char* name;
    bool rtu;
    const char* interval;
    When when;
    int signal;
    int status;
    const char* unfinished;  // the line of round 2, if it starts
  };
  const char* interrupted = "round 2 unfinished after 10 of 63 answers: interrupted\n";
  const char* timedOut = "round 2 unfinished after 10 of 63 answers: Connection timed out\n";
  const std::vector<Case> cases = {
      {"tcp, SIGINT while waiting for an answer", false, "0", When::Waiting, SIGINT, 130,
       interrupted},
      {"rtu, SIGTERM while waiting for an answer", true, "0", When::Waiting, SIGTERM, 143,
       interrupted},
      {"tcp, SIGTERM in a pause of 1000 s", false, "1000", When::PauseAfterRound1, SIGTERM, 143,
       nullptr},
      // The terminal closed.
      {"tcp, SIGHUP in a pause of 1000 s", false, "1000", When::PauseAfterRound1, SIGHUP, 129,
       nullptr},
      // The line of the unfinished round is in the file before the signal comes.
      {"tcp, SIGINT in the pause after an unfinished round", false, "2", When::PauseAfterRound2,
       SIGINT, 130, timedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<e2e::PtyPair> line;
    std::vector<std::string> args;
    if (c.rtu) {
      line = std::make_unique<e2e::PtyPair>(dir_.string());
      if (!line->ready()) continue;  // no socat: the TCP cases still run
      monitor_ = devhost::SimulatedMonitor::StartRtu(seededModel(), {line->first(), 9600, 'N', 1});
      args = {"--rtu", line->second()};
    } else {
      startTcp();
      args = {"--tcp", "127.0.0.1:" + std::to_string(port())};
    }
    monitor_->setFault(Fault{FaultKind::NoAnswer, 63 + 10});  // from block 10 of round 2 on
    fs::remove(path("history.bin"));
    fs::remove(path("points.json"));
    args.insert(args.end(), {"--rounds", "100", "--interval", c.interval, "--history",
                             path("history.bin"), "--points", path("points.json")});
    e2e::BackgroundProcess run(devhostCommand(args), dir_.string(), "devhost");
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
          switch (c.when) {
            case When::Waiting:
              return monitor_->requestsServed() == 63 + 11;
            case When::PauseAfterRound1:
              return records("history.bin") == 1;
            case When::PauseAfterRound2:
              return run.out().find(c.unfinished) != std::string::npos;
          }
          return false;
        },
        std::chrono::seconds(30)))
        << run.out();
    EXPECT_EQ(run.stop(c.signal), c.status) << run.out() << run.err();
    const std::string out = run.out();
    if (c.unfinished != nullptr) {
      EXPECT_NE(out.find(c.unfinished), std::string::npos) << out;
    }
    EXPECT_NE(out.find("rounds completed: 1 of 100"), std::string::npos) << out;
    EXPECT_NE(out.find("points: "), std::string::npos) << out;
    EXPECT_EQ(records("history.bin"), 1u);
    const Json::Value points = ParseJson(Slurp(path("points.json")));
    EXPECT_EQ(points.size(), 7830u);
    EXPECT_EQ(points["1组设备-SOC"].asDouble(), 87.0);
    monitor_.reset();
  }
}

// Becomes true once a process has read `file` and closed it.
class ReadAndClosed {
 public:
  explicit ReadAndClosed(const std::string& file) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_.get() != -1 && inotify_add_watch(fd_.get(), file.c_str(), IN_CLOSE_NOWRITE) == -1) {
      fd_.reset();
    }
  }
  bool happened() {
    alignas(inotify_event) char events[4096];
    seen_ = seen_ || (fd_.get() != -1 && read(fd_.get(), events, sizeof events) > 0);
    return seen_;
  }

 private:
  devhost::Descriptor fd_;
  bool seen_ = false;
};

// A reader that holds a named pipe of one page (4,096 bytes) and never reads it.
class StalledReader {
 public:
  explicit StalledReader(const std::string& fifo)
      : fd_(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_.get() != -1 && fcntl(fd_.get(), F_SETPIPE_SZ, 4096) != 4096) fd_.reset();
  }
  // The pipe holds as much as it takes: its writer waits.
  bool full() const {
    int held = 0;
    return fd_.get() != -1 && ioctl(fd_.get(), FIONREAD, &held) == 0 && held == 4096;
  }

 private:
  devhost::Descriptor fd_;
};

// A named pipe as an output: devhost waits for its reader, and for room in it, as a
// shell's redirection waits, but the first stop signal ends either wait, with the
// status the signal gives; a record left cut short in the pipe is a failed write.
TEST_F(DevhostEndToEnd, TheFirstStopSignalEndsEveryWaitOnANamedPipe) {
  const std::string fifo = path("fifo");
  const std::string settings = path("settings.json");
  struct Case {
    const char* name;
    const char* option;
    bool stalledReader;
    int signal;
    int status;
    const char* out;  // a line it shows
    std::string err;
  };
  const std::vector<Case> cases = {
      {"history without a reader", "--history", false, SIGINT, 130, "rounds completed: 0 of 1\n",
       ""},
      {"events without a reader", "--events", false, SIGTERM, 143, "rounds completed: 0 of 1\n",
       ""},
      {"points without a reader", "--points", false, SIGHUP, 129,
       "point object not written: stopped while the named pipe waited for its reader\n", ""},
      // 4,096 bytes of the first record went through.
      {"history with a reader that reads nothing", "--history", true, SIGINT, 1,
       "rounds completed: 1 of 1",
       "devhost: cannot write " + fifo + ": Interrupted system call; stopped after round 1 of 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::ofstream(settings) << "{}\n";
    ReadAndClosed settingsRead(settings);
    std::optional<StalledReader> reader;
    if (c.stalledReader) reader.emplace(fifo);
    e2e::BackgroundProcess run(
        devhostCommand({"--rounds", "1", "--settings", settings, c.option, fifo}), dir_.string(),
        "devhost");
    // Once it has read its settings its handlers are in place; the points are written
    // after the round.
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
          if (reader) return reader->full();
          if (std::string(c.option) == "--points") {
            return run.out().find("rvSize is") != std::string::npos;
          }
          return settingsRead.happened();
        },
        std::chrono::seconds(30)))
        << run.out() << run.err();
    EXPECT_EQ(run.stop(c.signal, 30), c.status) << run.out() << run.err();
    EXPECT_NE(run.out().find(c.out), std::string::npos) << run.out();
    EXPECT_EQ(run.err(), c.err);
    fs::remove(fifo);
  }
}

}  // namespace
}  // namespace e2e
