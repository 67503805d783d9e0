// cellrack-sim end to end, the simulated battery monitor run on its own: polled by
// devhost, its command line, its RTU framing, and how it ends.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devhost/files/Descriptor.h"
#include "devhost/link/ModbusLink.h"
#include "devhost/link/WaitReadable.h"
#include "devhost/sim/SimulatedMonitor.h"
#include "tests/e2e/DevhostFixture.h"
#include "tests/e2e/ProcessRunner.h"
#include "tests/support/HostLog.h"
#include "tests/support/Ipv6Loopback.h"

namespace e2e {
namespace {

// Both take the host as a name or as an IPv4 or bracketed IPv6 literal, and show it
// as given.
TEST_F(DevhostEndToEnd, PollsTheStandaloneSimulator) {
  std::vector<std::string> hosts = {"127.0.0.1", "localhost"};
  if (HasIpv6Loopback()) hosts.emplace_back("[::1]");
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const std::string& host = hosts[i];
    SCOPED_TRACE(host);
    std::vector<std::string> command = Program(CELLRACK_SIM_PATH);
    command.insert(command.end(), {"--tcp", host + ":0", "--sim-registers", path("seed.txt")});
    // Output files of its own: until it truncates them, the last case's output would be read.
    e2e::BackgroundProcess sim(command, dir_.string(), "sim" + std::to_string(i));
    // It names its port: "cellrack-sim: Modbus TCP on 127.0.0.1:40123".
    const std::string marker = "Modbus TCP on ";
    std::string address;
    ASSERT_TRUE(sim.waitFor(
        [&](const std::string& text) {
          const auto at = text.find(marker);
          const auto end = text.find('\n', at);
          if (at == std::string::npos || end == std::string::npos) return false;
          address = text.substr(at + marker.size(), end - at - marker.size());
          return true;
        },
        false))
        << sim.err();
    EXPECT_EQ(address.rfind(host + ":", 0), 0u) << address;
    const auto run = devhostAlone({"--tcp", address, "--points", path("points.json")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(", over Modbus TCP " + address + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(ParseJson(Slurp(path("points.json")))["1组设备-SOC"].asDouble(), 87.0);
  }
}

TEST_F(DevhostEndToEnd, SimulatorCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // how standard output starts
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "usage: cellrack-sim [options]\n"},
      {{"-h"}, 0, "usage: cellrack-sim [options]\n"},
      {{"--tcp", "127.0.0.1:0", "--baud", "12345"}, 2, ""},
      {{"--rtu", path("no-such-tty"), "--baud", "250000"}, 2, ""},
      {{"--tcp", "::1:0"}, 2, ""},
      {{"--tcp", "127.0.0.1:0", "--rtu", path("no-such-tty")}, 2, ""},
      {{"--baud", "9600"}, 2, ""},
      {{"--parity", "E"}, 2, ""},
      {{"--slave", "3"}, 2, ""},
      {{"--tcp", "127.0.0.1:0", "--tcp", "127.0.0.1:0"}, 2, ""},
      {{"--tcp", "127.0.0.1:+0"}, 2, ""},
      {{"--tcp", "127.0.0.1: 0"}, 2, ""},
      {{"--bogus"}, 2, ""},
      {{"--bogus", "1"}, 2, ""},
      {{"--rtu", path("no-such-tty")}, 1, ""},
      {{"--rtu", ""}, 2, ""},
      {{"--sim-registers", ""}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> command = Program(CELLRACK_SIM_PATH);
    command.insert(command.end(), c.args.begin(), c.args.end());
    const auto run = e2e::RunProcess(command, dir_.string(), 10);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
    if (c.status == 0) {
      EXPECT_NE(run.out.find("--sim-registers FILE"), std::string::npos) << run.out;
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.err.rfind("cellrack-sim: ", 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
  }
}

// The RTU simulator takes a frame as what reaches it until the line has been silent
// for 3.5 characters (4 ms at 9600 baud). What comes before a request and is no
// whole request for its slave is dropped whole, and the request after 200 ms of
// silence is answered; bytes with no silence before the request make one frame with
// it, which is dropped too. Either way the next request is answered.
TEST_F(DevhostEndToEnd, RtuSimulatorDropsWhatIsNoRequestOfItsOwn) {
  e2e::PtyPair pair(dir_.string());
  if (!pair.ready()) GTEST_SKIP() << "socat is not installed or gave no pseudo-terminal pair";
  monitor_ = devhost::SimulatedMonitor::StartRtu(seededModel(), {pair.first(), 9600, 'N', 1});
  const int line = open(pair.second().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_NE(line, -1);
  termios raw{};
  ASSERT_EQ(tcgetattr(line, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(line, TCSANOW, &raw), 0);
  using Bytes = std::vector<std::uint8_t>;
  const Bytes request = {0x01, 0x03, 0x00, 0x08, 0x00, 0x01, 0x05, 0xC8};  // register 8 of slave 1
  const Bytes answer = {0x01, 0x03, 0x02, 0x00, 0x07, 0xF9, 0x86};         // seeded with 7
  // Sends `before`, then after `silence` (none: in one write) the request; what came back
  // within 1 s.
  const auto ask = [&](const Bytes& before, std::chrono::milliseconds silence) {
    Bytes sent = before;
    if (silence.count() > 0) {
      EXPECT_EQ(write(line, before.data(), before.size()), static_cast<ssize_t>(before.size()));
      std::this_thread::sleep_for(silence);
      sent.clear();
    }
    sent.insert(sent.end(), request.begin(), request.end());
    EXPECT_EQ(write(line, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (got.size() < answer.size() &&
           devhost::WaitReadable(line, -1, deadline) == devhost::WaitOutcome::Readable) {
      std::uint8_t bytes[256];
      const ssize_t n = read(line, bytes, sizeof bytes);
      if (n <= 0) break;
      got.insert(got.end(), bytes, bytes + n);
    }
    return got;
  };
  struct Case {
    const char* name;
    Bytes before;
    std::chrono::milliseconds silence;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"a noise byte", {0x55}, std::chrono::milliseconds(200), true},
      {"a late answer of slave 2",
       {0x02, 0x03, 0x02, 0x00, 0x07, 0xBD, 0x86},
       std::chrono::milliseconds(200),
       true},
      // libmodbus would take the next frame for slave 2's answer.
      {"a request for slave 2 that gets no answer",
       {0x02, 0x03, 0x00, 0x08, 0x00, 0x01, 0x05, 0xFB},
       std::chrono::milliseconds(200),
       true},
      {"a noise byte with no silence after it", {0x55}, std::chrono::milliseconds(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(c.before, c.silence), c.answered ? answer : Bytes{});
    EXPECT_EQ(ask({}, std::chrono::milliseconds(0)), answer);
  }
  close(line);
}

TEST_F(DevhostEndToEnd, StandaloneSimulatorEndsWhenItsSerialLineGoes) {
  e2e::PtyPair line(dir_.string());
  if (!line.ready()) GTEST_SKIP() << "socat is not installed or gave no pseudo-terminal pair";
  std::vector<std::string> command = Program(CELLRACK_SIM_PATH);
  command.insert(command.end(), {"--rtu", line.first()});
  e2e::BackgroundProcess sim(command, dir_.string(), "sim");
  ASSERT_TRUE(sim.waitFor(
      [](const std::string& text) { return text.find("Modbus RTU on") != std::string::npos; },
      false))
      << sim.err();
  line.close();
  EXPECT_EQ(sim.waitExit(10), 1) << sim.out() << sim.err();
  const std::string err = sim.err();
  EXPECT_EQ(err.rfind("cellrack-sim: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// True while the main thread of process `pid` waits for room in a pipe it writes.
bool WaitsToWriteAPipe(pid_t pid) {
  std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
  std::string function;
  wchan >> function;
  return function.find("pipe_write") != std::string::npos;  // anon_pipe_write since 6.x
}

// cellrack-sim's signal handlers are in place before it says it is ready: a SIGINT
// from then on ends it with its count of requests served, and exit status 0. Here the
// signal comes while the ready line waits for room in a full pipe.
TEST_F(DevhostEndToEnd, TheSimulatorIsReadyForAStopSignalWhenItSaysSo) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  devhost::Descriptor reading(ends[0]);
  devhost::Descriptor writing(ends[1]);
  const std::string filler(4096, 'x');
  ASSERT_EQ(fcntl(writing.get(), F_SETPIPE_SZ, filler.size()), static_cast<int>(filler.size()));
  ASSERT_EQ(write(writing.get(), filler.data(), filler.size()),
            static_cast<ssize_t>(filler.size()));
  std::vector<std::string> command = Program(CELLRACK_SIM_PATH);
  command.insert(command.end(), {"--tcp", "127.0.0.1:0"});
  e2e::BackgroundProcess sim(command, writing.get(), dir_.string(), "sim");
  writing.reset();  // the end of the output comes when the simulator's copy closes
  ASSERT_TRUE(
      e2e::WaitUntil([&] { return WaitsToWriteAPipe(sim.pid()); }, std::chrono::seconds(30)))
      << sim.err();
  sim.signal(SIGINT);
  // All it writes, until it closes its end.
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (devhost::WaitReadable(reading.get(), -1, deadline) == devhost::WaitOutcome::Readable) {
    char bytes[4096];
    const ssize_t n = read(reading.get(), bytes, sizeof bytes);
    if (n <= 0) break;
    out.append(bytes, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(sim.waitExit(30), 0) << sim.err();
  ASSERT_EQ(out.rfind(filler, 0), 0u);
  out.erase(0, filler.size());
  EXPECT_EQ(out.rfind("cellrack-sim: Modbus TCP on 127.0.0.1:", 0), 0u) << out;
  EXPECT_NE(out.find("\ncellrack-sim: 0 requests served\n"), std::string::npos) << out;
}

// True when process `pid` has `file` open.
bool HoldsOpen(pid_t pid, const std::string& file) {
  std::error_code error;
  fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    if (fs::read_symlink(entry->path(), error) == file) return true;
  }
  return false;
}

// cellrack-sim started with standard output closed: its lines go to /dev/null, not
// into the serial line that would take descriptor 1.
TEST_F(DevhostEndToEnd, TheSimulatorsLinesNeverGoIntoItsSerialLine) {
  e2e::PtyPair line(dir_.string());
  if (!line.ready()) GTEST_SKIP() << "socat is not installed or gave no pseudo-terminal pair";
  // The test's own ends of the line: the far one reads what the simulator sends, the
  // near one puts a mark after the last of it.
  const devhost::Descriptor far(
      open(line.second().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_NE(far.get(), -1);
  std::vector<std::string> command = Program(CELLRACK_SIM_PATH);
  command.insert(command.end(), {"--rtu", line.first()});
  e2e::BackgroundProcess sim(InShell(">&-", "", command), dir_.string(), "sim");
  // Its handlers of the stop signals are in place before it opens the line. The near
  // end is opened only then: a child not yet started (under qemu-user posix_spawn does
  // not wait for it) would show this process's descriptors as its own.
  ASSERT_TRUE(
      e2e::WaitUntil([&] { return HoldsOpen(sim.pid(), line.first()); }, std::chrono::seconds(30)));
  const devhost::Descriptor near(open(line.first().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_NE(near.get(), -1);
  EXPECT_EQ(sim.stop(SIGINT), 0) << sim.err();
  const std::string mark = "mark";
  ASSERT_EQ(write(near.get(), mark.data(), mark.size()), static_cast<ssize_t>(mark.size()));
  std::string sent;
  EXPECT_TRUE(e2e::WaitUntil([&] {
    char bytes[256];
    for (ssize_t n = 0; (n = read(far.get(), bytes, sizeof bytes)) > 0;) {
      sent.append(bytes, static_cast<std::size_t>(n));
    }
    return sent.find(mark) != std::string::npos;
  }));
  EXPECT_EQ(sent, mark);
}

}  // namespace
}  // namespace e2e
