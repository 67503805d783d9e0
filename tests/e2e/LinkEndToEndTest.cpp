// devhost end to end over its link to the device: a round over Modbus TCP and over
// Modbus RTU, a register write and its answer, and the link's faults: no answer, a
// late answer, a lost link, a serial line another run holds, a connect that gets no
// answer.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devhost/files/Descriptor.h"
#include "devhost/link/ModbusContext.h"
#include "devhost/link/ModbusLink.h"
#include "devhost/sim/SimulatedMonitor.h"
#include "driver/cellrack_Data_t.h"
#include "points/PointTable.h"
#include "tests/e2e/DevhostFixture.h"
#include "tests/e2e/ProcessRunner.h"
#include "tests/e2e/UserPrivileges.h"
#include "tests/e2e/WatchedTerminal.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/HostLog.h"

namespace e2e {
namespace {

// The point object, without its update time, that the record makes.
Json::Value PointsOf(const std::string& record) {
  Json::Value points(Json::objectValue);
  for (int r = 0; r < REGISTER_COUNT; ++r) {
    const PointDef& row = POINT_TABLE[static_cast<std::size_t>(r)];
    points[row.key] = PointValue(RecordRegister(record, r), row.divisor);
  }
  return points;
}

Json::Value PointsWithoutTime(const fs::path& file) {
  Json::Value points = ParseJson(Slurp(file));
  points.removeMember("更新时间");
  return points;
}

TEST_F(DevhostEndToEnd, TcpRoundPublishesTheSeededRegisters) {
  startTcp();
  const auto run = devhost({"--points", path("points.json"), "--events", path("events.jsonl"),
                            "--history", path("history.bin")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("rounds completed: 1 of 1"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  group 1: SOC 87 %, bus voltage 253.40 V"), std::string::npos)
      << run.out;

  const std::string record = Slurp(path("history.bin"));
  ASSERT_EQ(record.size(), static_cast<std::size_t>(RECORD_SIZE));
  const std::vector<std::uint16_t> registers = monitor_->registers();
  for (int r = 0; r < REGISTER_COUNT; ++r) ASSERT_EQ(RecordRegister(record, r), registers[r]) << r;

  const auto reads = Events(path("events.jsonl"), "modbus_read_registers");
  ASSERT_EQ(reads.size(), 63u);
  EXPECT_EQ(reads.back()["address"], 7750);
  EXPECT_EQ(reads.back()["count"], 124);
  const auto published = Events(path("events.jsonl"), "SendSP");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["type"], DATA_TYPE_CODE);
  EXPECT_EQ(published[0]["length"], RECORD_SIZE);
  EXPECT_EQ(Events(path("events.jsonl"), "SaveDeviceHistory").size(), 1u);

  expectPointsMatchSimulator(ParseJson(Slurp(path("points.json"))));
}

TEST_F(DevhostEndToEnd, RtuRoundOverAPseudoTerminalPair) {
  e2e::PtyPair line(dir_.string());
  if (!line.ready()) GTEST_SKIP() << "socat is not installed or gave no pseudo-terminal pair";
  monitor_ = devhost::SimulatedMonitor::StartRtu(seededModel(), {line.first(), 9600, 'E', 5});
  const auto run =
      devhostAlone({"--rtu", line.second(), "--baud", "9600", "--parity", "E", "--slave", "5",
                    "--history", path("history.bin"), "--points", path("points.json")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("rounds completed: 1 of 1"), std::string::npos) << run.out;
  const std::string record = Slurp(path("history.bin"));
  ASSERT_EQ(record.size(), static_cast<std::size_t>(RECORD_SIZE));
  const std::vector<std::uint16_t> registers = monitor_->registers();
  for (int r = 0; r < REGISTER_COUNT; ++r) ASSERT_EQ(RecordRegister(record, r), registers[r]) << r;
  expectPointsMatchSimulator(ParseJson(Slurp(path("points.json"))));
}

TEST_F(DevhostEndToEnd, ReportsWhetherTheDeviceConfirmedAWrite) {
  struct Case {
    const char* name;
    const char* write;
    Fault fault;
    const char* verdict;
    int status;
  };
  const std::vector<Case> cases = {
      {"single", "300=1234", Fault{}, " at 300: confirmed\n", 0},
      {"multiple", "300=1,2,3", Fault{}, " at 300: confirmed\n", 0},
      {"single, wrong echo", "300=1234", Fault{FaultKind::WrongEcho}, " at 300: failed\n", 3},
      {"multiple, wrong echo", "300=1,2,3", Fault{FaultKind::WrongEcho}, " at 300: failed\n", 3},
      // An exception answer is an answer: the device refused the write.
      {"past the register map", "7874=5", Fault{},
       " at 7874: failed (exception answer: illegal data address)\n", 3},
      {"multiple past the register map", "7873=1,2", Fault{},
       " at 7873: failed (exception answer: illegal data address)\n", 3},
      {"server failure", "300=1", Fault{FaultKind::Exception, 0, -1, 4},
       " at 300: failed (exception answer: server device failure)\n", 3},
      {"time-out", "300=1", Fault{FaultKind::NoAnswer},
       " at 300: no answer (Connection timed out)\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startTcp();
    monitor_->setFault(c.fault);
    const auto run = devhost({"--rounds", "0", "--write", c.write, "--events", path("e.jsonl")});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.out.find(c.verdict), std::string::npos) << run.out;
    if (c.fault.kind == FaultKind::None && c.status == 0) {
      const std::vector<std::uint16_t> registers = monitor_->registers();
      EXPECT_EQ(registers[300], std::string(c.write) == "300=1234" ? 1234 : 1);
    }
    // The result was asked for with a code the device passes on, room for four bytes.
    const auto asked = Events(path("e.jsonl"), "DeviceIoControl");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back()["outLen"], 4);
  }
}

// A malformed answer is an answer too: the write failed, it did not go unanswered.
TEST_F(DevhostEndToEnd, AMalformedWriteAnswerIsAFailedWrite) {
  startTcp();
  // The echo of function 6 loses its last byte; the header's length follows suit.
  testproxy::FaultProxy proxy(port(), [](int) {
    return testproxy::Treatment{std::chrono::milliseconds(0), false, false, 1,
                                [](testproxy::Frame& frame) {
                                  frame.pop_back();
                                  frame[5] = static_cast<std::uint8_t>(frame[5] - 1);
                                }};
  });
  const auto run = devhostAlone(
      {"--tcp", "127.0.0.1:" + std::to_string(proxy.port()), "--rounds", "0", "--write", "300=1"});
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_NE(run.out.find("write 1 register(s) at 300: failed (answer of the wrong size or "
                         "function (4 bytes))\n"),
            std::string::npos)
      << run.out;
}

// Block 10 of the first round gets no answer: that round stays unfinished and
// publishes nothing; the second starts again at block 0 and completes.
TEST_F(DevhostEndToEnd, ADeviceThatStopsAnsweringLeavesTheRoundUnfinished) {
  startTcp();
  monitor_->setFault(Fault{FaultKind::NoAnswer, 10, 1});
  const auto run = devhost(
      {"--rounds", "2", "--events", path("events.jsonl"), "--history", path("history.bin")});
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_NE(run.out.find("round 1 unfinished after 10 of 63 answers"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("SPModbus get error"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("rounds completed: 1 of 2"), std::string::npos) << run.out;
  const auto reads = Events(path("events.jsonl"), "modbus_read_registers");
  ASSERT_EQ(reads.size(), 11u + 63u);
  EXPECT_EQ(reads[11]["address"], 0);
  EXPECT_EQ(Events(path("events.jsonl"), "SendSP").size(), 1u);
  EXPECT_EQ(Slurp(path("history.bin")).size(), static_cast<std::size_t>(RECORD_SIZE));
}

// Where the point-object request generates the object (here mode 2), a last round
// left unfinished lends none of its blocks to --points: the file holds the last
// completed round, as the history holds it.
TEST_F(DevhostEndToEnd, PointsHoldTheLastCompletedRoundAfterAnUnfinishedOne) {
  std::ofstream(path("settings.json")) << R"({"appSetting": {"b_mode": 2}})";
  startTcp();
  monitor_->setFault(Fault{FaultKind::NoAnswer, 63 + 10, 1});
  const auto run = devhost({"--rounds", "2", "--settings", path("settings.json"), "--history",
                            path("history.bin"), "--points", path("points.json")});
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_NE(run.out.find("round 2 unfinished after 10 of 63 answers"), std::string::npos)
      << run.out;
  const std::string record = Slurp(path("history.bin"));
  ASSERT_EQ(record.size(), static_cast<std::size_t>(RECORD_SIZE));
  // Round 2 read blocks 0 to 9 again, and the simulator drifts between rounds.
  const std::vector<std::uint16_t> round2 = monitor_->registers();
  int drifted = 0;
  for (int r = 0; r < 10 * 125; ++r) drifted += RecordRegister(record, r) != round2[r] ? 1 : 0;
  ASSERT_GT(drifted, 0);
  EXPECT_EQ(PointsWithoutTime(path("points.json")), PointsOf(record));
}

// An answer that comes after its request timed out never passes for a later
// request's, whether it comes on its own or in one segment with the next answer:
// every round that does not run out of time publishes the simulator's registers.
TEST_F(DevhostEndToEnd, ALateAnswerNeverPassesForALaterRequests) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    testproxy::Treatment late;  // the answer to block 4 of round 1
    int rounds;
  };
  const std::vector<Case> cases = {
      {"sent with the next answer", {milliseconds(0), false, true, 1, {}}, 2},
      {"held back 2.5 s", {milliseconds(2500), false, false, 1, {}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startTcp();
    testproxy::FaultProxy proxy(
        port(), [&c](int answer) { return answer == 4 ? c.late : testproxy::Treatment{}; });
    fs::remove(path("history.bin"));
    const auto run = devhostAlone({"--tcp", "127.0.0.1:" + std::to_string(proxy.port()), "--rounds",
                                   std::to_string(c.rounds), "--history", path("history.bin")});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_NE(run.out.find("round 1 unfinished after 4 of 63 answers: Connection timed out\n"),
              std::string::npos)
        << run.out;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("round ", 0) == 0) {
        EXPECT_NE(line.find(": Connection timed out"), line.npos) << line;
      }
    }
    expectWholeRounds(run.out, c.rounds);
  }
}

// Over RTU an answer carries no id: one later than the time-out comes while a later
// request is waited for, and would pass for that request's answer (two blocks of 125
// registers look alike). The link reads one register before its next request and
// drops every frame until that answer comes; no record and no point object holds
// the late answer.
TEST_F(DevhostEndToEnd, ALateRtuAnswerNeverPassesForALaterRequests) {
  e2e::PtyPair line(dir_.string());
  if (!line.ready()) GTEST_SKIP() << "socat is not installed or gave no pseudo-terminal pair";
  monitor_ = devhost::SimulatedMonitor::StartRtu(seededModel(), {line.first(), 9600, 'N', 1});
  // Block 4 of round 1 is answered 2.2 s late; devhost waits 1 s.
  monitor_->setFault(Fault{FaultKind::LateAnswer, 4, 1, 4, std::chrono::milliseconds(2200)});
  const int rounds = 6;
  const auto run =
      devhostAlone({"--rtu", line.second(), "--rounds", std::to_string(rounds), "--history",
                    path("history.bin"), "--points", path("points.json")});
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_NE(run.out.find("round 1 unfinished after 4 of 63 answers: Connection timed out\n"),
            std::string::npos)
      << run.out;
  expectWholeRounds(run.out, rounds);
  // Rounds completed within one second share a point object: one of theirs.
  const Json::Value points = PointsWithoutTime(path("points.json"));
  const std::string history = Slurp(path("history.bin"));
  bool found = false;
  for (std::size_t at = 0; at + RECORD_SIZE <= history.size(); at += RECORD_SIZE) {
    found = found || points == PointsOf(history.substr(at, RECORD_SIZE));
  }
  EXPECT_TRUE(found) << "the point object is no stored record's";
}

// A second run on a serial line that a run holds is refused before it sends anything:
// two masters on one line would take each other's answers.
TEST_F(DevhostEndToEnd, ASerialLineServesOneRunAtATime) {
  e2e::PtyPair line(dir_.string());
  if (!line.ready()) GTEST_SKIP() << "socat is not installed or gave no pseudo-terminal pair";
  monitor_ = devhost::SimulatedMonitor::StartRtu(seededModel(), {line.first(), 9600, 'N', 1});
  e2e::BackgroundProcess first(
      devhostCommand({"--rtu", line.second(), "--rounds", "100000", "--interval", "0.05",
                      "--history", path("history.bin")}),
      dir_.string(), "first");
  ASSERT_TRUE(
      e2e::WaitUntil([&] { return records("history.bin") >= 1; }, std::chrono::seconds(30)));
  const auto second = devhostAlone({"--rtu", line.second(), "--history", path("second.bin")});
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  // Without CAP_SYS_ADMIN the first run's exclusive mode refuses the open; with it,
  // its lock refuses the line.
  const char* refusal = e2e::HoldsSysAdmin() ? devhost::LINE_IN_USE : devhost::LINE_EXCLUSIVE;
  EXPECT_EQ(second.err, "devhost: " + line.second() + " is " + refusal + "\n");
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(Slurp(path("second.bin")).empty());
  EXPECT_EQ(first.stop(SIGINT), 130) << first.err();
  EXPECT_NE(first.out().find("rounds completed: " + std::to_string(records("history.bin"))),
            std::string::npos)
      << first.out();
  // The second run sent nothing: the first lost no answer (the signal may cut its last
  // round short).
  std::istringstream lines(first.out());
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" unfinished ") != std::string::npos) {
      EXPECT_NE(line.find(": interrupted"), std::string::npos) << line;
    }
  }
  // Once it has ended, the line is free again.
  const auto third = devhostAlone({"--rtu", line.second(), "--rounds", "1"});
  EXPECT_EQ(third.status, 0) << third.out << third.err;
}

// A run refused a serial line leaves it as it was: its rate and framing are not
// changed, not even for a moment, and nothing is sent. The refusal says what it may
// mean: a line held by another run (its lock), or one in exclusive mode, which a run
// killed before it could clear the mode leaves behind while another process (here
// the test, as socat would) keeps the line open. Each run starts without
// CAP_SYS_ADMIN, which would pass the exclusive mode.
TEST_F(DevhostEndToEnd, ARefusedRunLeavesTheSerialLineAsItWas) {
  struct Case {
    const char* name;
    bool killedRun;  // else the line's lock is held, as another run holds it
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"held by another run", false, devhost::LINE_IN_USE},
      {"left in exclusive mode by a killed run", true, devhost::LINE_EXCLUSIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::WatchedTerminal line;
    ASSERT_TRUE(line.ready()) << "no pseudo-terminal";
    const std::vector<std::string> rtu = {"--rtu", line.path(), "--baud", "19200", "--parity", "E"};
    devhost::Descriptor lock;
    if (c.killedRun) {
      e2e::BackgroundProcess killed(e2e::WithoutSysAdmin(devhostCommand(rtu)), dir_.string(),
                                    "killed");
      // Its first line comes once the line is open and in exclusive mode.
      ASSERT_TRUE(e2e::WaitUntil(
          [&] { return killed.out().find(" over Modbus RTU ") != std::string::npos; },
          std::chrono::seconds(30)))
          << killed.err();
      EXPECT_EQ(killed.stop(SIGKILL), -1);
    } else {
      lock = devhost::Descriptor(open(line.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
      ASSERT_EQ(flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    }
    line.touched();
    const auto run = e2e::RunProcess(e2e::WithoutSysAdmin(devhostCommand(rtu)), dir_.string());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "devhost: " + line.path() + " is " + c.refusal + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(line.touched());
  }
}

// The device's server or serial line goes away mid-run and comes back under the
// same address: the rounds in between stay unfinished and say why, and the link is
// opened again for the rounds after. The serial device is given relative to where
// devhost starts (the test's directory), with another --workdir: it is reopened
// where it was first opened.
TEST_F(DevhostEndToEnd, ALostLinkIsReopenedByALaterRound) {
  for (const bool rtu : {false, true}) {
    SCOPED_TRACE(rtu ? "rtu" : "tcp");
    const std::vector<std::string> links = {path("sim-tty"), path("devhost-tty")};
    std::unique_ptr<e2e::PtyPair> line;
    int tcpPort = 0;
    const auto startDevice = [&] {
      if (!rtu) {
        monitor_ = devhost::SimulatedMonitor::StartTcp(seededModel(), "127.0.0.1", tcpPort);
        tcpPort = monitor_->port();
        return true;
      }
      line = std::make_unique<e2e::PtyPair>(dir_.string(), links);
      if (!line->ready()) return false;
      monitor_ = devhost::SimulatedMonitor::StartRtu(seededModel(), {links[0], 9600, 'N', 1});
      return true;
    };
    if (!startDevice()) continue;  // no socat: the TCP case still runs
    fs::create_directories(dir_ / "work");
    const fs::path relative = fs::path(links[1]).lexically_relative(fs::current_path());
    std::vector<std::string> args = {"--rtu", relative.string(), "--workdir", path("work")};
    if (!rtu) args = {"--tcp", "127.0.0.1:" + std::to_string(tcpPort)};
    fs::remove(path("history.bin"));
    args.insert(args.end(),
                {"--rounds", "100000", "--interval", "0.1", "--history", path("history.bin")});
    e2e::BackgroundProcess run(devhostCommand(args), dir_.string(), "devhost");
    ASSERT_TRUE(
        e2e::WaitUntil([&] { return records("history.bin") >= 1; }, std::chrono::seconds(30)));

    monitor_.reset();
    line.reset();
    // A round tried to open the link again, and said why it could not.
    const std::string reopening = " unfinished after 0 of 63 answers: cannot reopen the link to " +
                                  (rtu ? (fs::current_path() / relative).string() : args[1]) + ": ";
    ASSERT_TRUE(e2e::WaitUntil([&] { return run.out().find(reopening) != std::string::npos; },
                               std::chrono::seconds(30)))
        << run.out();
    const std::size_t before = records("history.bin");
    ASSERT_TRUE(startDevice());
    EXPECT_TRUE(
        e2e::WaitUntil([&] { return records("history.bin") > before; }, std::chrono::seconds(30)))
        << run.out();
    EXPECT_EQ(run.stop(SIGINT), 130) << run.err();
    const std::string history = Slurp(path("history.bin"));
    EXPECT_EQ(RecordRegister(history.substr(history.size() - RECORD_SIZE), 72), 87);
    monitor_.reset();
  }
}

// A loopback listener whose queue is full: the kernel drops further connection
// requests, so a connect to it waits for an answer that does not come.
class FullListener {
 public:
  FullListener() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // The first fills the queue, the second's request is dropped.
    for (int i = 0; i < 2; ++i) {
      clients_.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
      // Not blocking: EINPROGRESS while the answer is waited for.
      if (connect(clients_.back(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
          errno != EINPROGRESS) {
        port_ = 0;
      }
    }
  }
  ~FullListener() {
    for (int client : clients_) close(client);
    close(listener_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  int port() const { return port_; }
  // Connects to it that wait for an answer: SYN_SENT (02) towards its port.
  int waiting() const {
    std::ostringstream remote;
    remote << ':' << std::uppercase << std::hex << std::setw(4) << std::setfill('0') << port_;
    std::istringstream table(Slurp("/proc/net/tcp"));
    int count = 0;
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::string slot, local, peer, state;
      fields >> slot >> local >> peer >> state;
      count += peer.size() > 5 && peer.substr(peer.size() - 5) == remote.str() && state == "02";
    }
    return count;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
};

// The connect waits devhost's time-out, 1 s, and says it got no answer; a stop signal
// during it ends the run as one during a round does.
TEST_F(DevhostEndToEnd, AConnectThatGetsNoAnswer) {
  const FullListener device;
  ASSERT_GT(device.port(), 0);
  const std::string address = "127.0.0.1:" + std::to_string(device.port());
  ASSERT_TRUE(e2e::WaitUntil([&] { return device.waiting() == 1; })) << device.waiting();
  const auto begin = std::chrono::steady_clock::now();
  const auto run = devhostAlone({"--tcp", address});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "devhost: cannot connect to " + address + ": no connection within 1 s\n");
  EXPECT_GE(took.count(), 1.0);

  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    e2e::BackgroundProcess connecting(
        devhostCommand({"--tcp", address, "--rounds", "3", "--write", "300=1"}), dir_.string(),
        "devhost");
    ASSERT_TRUE(e2e::WaitUntil([&] { return device.waiting() == 2; })) << device.waiting();
    EXPECT_EQ(connecting.stop(signal), 128 + signal) << connecting.out() << connecting.err();
    EXPECT_EQ(connecting.err(), "");
    EXPECT_NE(connecting.out().find("rounds completed: 0 of 3"), std::string::npos)
        << connecting.out();
    // No step that goes to the device follows the signal.
    EXPECT_NE(connecting.out().find("write 1 register(s) at 300: not sent (stopped)\n"),
              std::string::npos)
        << connecting.out();
  }
}

// Over TCP --slave sets the unit id, which a gateway routes on; the simulator answers
// every one.
TEST_F(DevhostEndToEnd, TheSlaveIdIsTheUnitIdOverTcp) {
  startTcp();
  const auto run = devhost({"--slave", "9", "--history", path("history.bin")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(", over Modbus TCP 127.0.0.1:" + std::to_string(port()) + ", unit id 9\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(records("history.bin"), 1u);
}

}  // namespace
}  // namespace e2e
