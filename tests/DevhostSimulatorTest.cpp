// The simulated battery monitor behind libmodbus, polled through the host's
// libmodbus link over loopback TCP: plausible registers, writes, seeding, and the
// faults a test can switch on.
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devhost/link/ModbusLink.h"
#include "devhost/sim/BatteryModel.h"
#include "devhost/sim/SimulatedMonitor.h"
#include "tests/support/Ipv6Loopback.h"

namespace {

using devhost::Answer;
using devhost::BatteryModel;
using devhost::Fault;
using devhost::FaultKind;
using devhost::Pdu;

// Each exchange waits up to 200 ms. The late-answer test delays its answer to 1.5 times this.
constexpr std::chrono::milliseconds kTimeout{200};

// Builds a function-3 read with address and count high byte first. For example, Read(7750, 124)
// gives {3, 0x1E, 0x46, 0, 124}.
Pdu Read(int address, int count) {
  return Pdu{3, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
             static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
}

// Builds a function-6 write of one register; a correct device echoes the same five bytes back.
Pdu WriteOne(int address, int value) {
  return Pdu{6, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
             static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Builds a function-16 write: address, register count, byte count 2 * count, then each value high
// byte first.
Pdu WriteMany(int address, const std::vector<std::uint16_t>& values) {
  const auto count = static_cast<std::uint8_t>(values.size());
  Pdu pdu{16,    static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), 0,
          count, static_cast<std::uint8_t>(2 * count)};
  for (std::uint16_t v : values) {
    pdu.push_back(static_cast<std::uint8_t>(v >> 8));
    pdu.push_back(static_cast<std::uint8_t>(v));
  }
  return pdu;
}

// Skips the function code and byte count at indexes 0 and 1, then joins each following pair high
// byte first. An odd last byte is dropped.
std::vector<std::uint16_t> Words(const Pdu& answer) {
  std::vector<std::uint16_t> words;
  for (std::size_t i = 2; i + 1 < answer.size(); i += 2) {
    words.push_back(static_cast<std::uint16_t>((answer[i] << 8) | answer[i + 1]));
  }
  return words;
}

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { start(BatteryModel()); }
  // Resetting link_ first drops the old connection before the monitor it talks to is replaced. The
  // link connects to whatever port StartTcp reports.
  void start(BatteryModel model) {
    link_.reset();
    monitor_ = devhost::SimulatedMonitor::StartTcp(std::move(model));
    link_ = devhost::ModbusLink::OpenTcp("127.0.0.1", monitor_->port(), kTimeout);
  }
  // Reads the simulator's registers directly, not over the link.
  std::uint16_t simulated(int r) const { return monitor_->registers()[r]; }

  std::unique_ptr<devhost::SimulatedMonitor> monitor_;
  std::unique_ptr<devhost::ModbusLink> link_;
};

TEST_F(SimulatorTest, AnswersReadsWithItsRegisters) {
  // 0 and 125 read 125 registers each, the most one read may ask for. 7750 reads 124 so the block
  // ends at 7873, the last register the write test accepts.
  for (int address : {0, 125, 7750}) {
    SCOPED_TRACE(address);
    const int count = address == 7750 ? 124 : 125;
    const Answer answer = link_->exchange(Read(address, count));
    ASSERT_TRUE(answer.ok) << answer.error;
    ASSERT_EQ(answer.pdu.size(), 2u + 2 * count);
    const std::vector<std::uint16_t> words = Words(answer.pdu);
    for (int i = 0; i < count; ++i) ASSERT_EQ(words[i], simulated(address + i)) << address + i;
  }
}

TEST_F(SimulatorTest, RefusesReadsOutsideItsMapOrLimits) {
  struct Case {
    int address;
    int count;
    std::uint8_t code;
  };
  // 7800 plus 125 runs past the map and gives exception 2. 126 registers is over the read limit
  // and gives exception 3. Each exception answer is 0x80 | 3.
  for (const Case& c : {Case{7800, 125, 2}, Case{0, 126, 3}}) {
    SCOPED_TRACE(c.address);
    const Answer answer = link_->exchange(Read(c.address, c.count));
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.pdu, (Pdu{0x83, c.code}));
  }
}

TEST_F(SimulatorTest, KeepsWrittenRegistersAndEchoesTheWrites) {
  Answer one = link_->exchange(WriteOne(300, 1234));
  ASSERT_TRUE(one.ok) << one.error;
  EXPECT_EQ(one.pdu, WriteOne(300, 1234));
  Answer many = link_->exchange(WriteMany(7871, {7, 8, 9}));
  ASSERT_TRUE(many.ok) << many.error;
  // The answer to a multiple write repeats the address, 0x1EBF = 7871, and the count, 3.
  EXPECT_EQ(many.pdu, (Pdu{16, 0x1E, 0xBF, 0, 3}));
  // A new round drifts the others; written registers stay.
  ASSERT_TRUE(link_->exchange(Read(0, 1)).ok);
  EXPECT_EQ(simulated(300), 1234);
  EXPECT_EQ(simulated(7871), 7);
  EXPECT_EQ(simulated(7873), 9);
  const Answer outside = link_->exchange(WriteMany(7873, {1, 2}));
  ASSERT_TRUE(outside.ok);
  // 7873 plus 2 registers runs past the map, giving exception 2 under code 0x80 | 16.
  EXPECT_EQ(outside.pdu, (Pdu{0x90, 2}));
}

TEST_F(SimulatorTest, DriftsALittleFromRoundToRound) {
  const std::vector<std::uint16_t> before = monitor_->registers();
  // One read advances one round. Every cell voltage (index 2) may move by at most 6, more than 100
  // of them must move, and index 0 must stay put.
  ASSERT_TRUE(link_->exchange(Read(0, 125)).ok);
  const std::vector<std::uint16_t> after = monitor_->registers();
  int changed = 0;
  for (int g = 1; g <= devhost::BUSES; ++g) {
    for (int c = 1; c <= devhost::CELLS; ++c) {
      const int r = devhost::CellRegister(g, c, 2);
      changed += before[r] != after[r];
      EXPECT_LE(std::abs(before[r] - after[r]), 6) << r;
    }
  }
  EXPECT_GT(changed, 100);
  EXPECT_EQ(before[devhost::CellRegister(1, 1, 0)], after[devhost::CellRegister(1, 1, 0)]);
}

// Both ends take a host by name or by IPv4 or IPv6 literal.
TEST(SimulatorOverTcp, ListensAndConnectsByNameOrLiteral) {
  std::vector<std::string> hosts = {"127.0.0.1", "localhost"};
  // ::1 is tried only where the machine has an IPv6 loopback.
  if (HasIpv6Loopback()) hosts.emplace_back("::1");
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    // Port 0 lets the system choose; port() reports the port actually bound.
    const auto monitor = devhost::SimulatedMonitor::StartTcp(BatteryModel(), host, 0);
    ASSERT_GT(monitor->port(), 0);
    const auto link = devhost::ModbusLink::OpenTcp(host, monitor->port(), kTimeout);
    const Answer answer = link->exchange(Read(8, 1));
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(Words(answer.pdu), std::vector<std::uint16_t>{monitor->registers()[8]});
  }
}

// libmodbus sets the line to 9600 for any rate it has no termios speed for; both
// ends open the line at the rate asked for or not at all.
TEST(SerialLine, RunsAtTheRateAskedForOrDoesNotOpen) {
  int controller = -1;
  int line = -1;
  char name[128] = {};
  // openpty gives a pseudo-terminal pair. Both ends are opened on the line side's name, and its
  // speed is read back through the line descriptor.
  ASSERT_EQ(openpty(&controller, &line, name, nullptr, nullptr), 0);
  struct Case {
    int baud;
    speed_t speed;  // 0: refused
  };
  // A speed of 0 marks a rate that both the host's link and the simulator must refuse to open.
  for (const Case& c : {Case{19200, B19200}, Case{115200, B115200}, Case{12345, 0}, Case{250000, 0},
                        Case{2000000, 0}}) {
    SCOPED_TRACE(c.baud);
    const devhost::RtuSettings settings{name, c.baud, 'E', 3};
    if (c.speed == 0) {
      EXPECT_THROW(devhost::ModbusLink::OpenRtu(settings, kTimeout), std::runtime_error);
      EXPECT_THROW(devhost::SimulatedMonitor::StartRtu(BatteryModel(), settings),
                   std::runtime_error);
      continue;
    }
    termios attributes{};
    // Side 0 opens the host's link and side 1 the simulator. Each object lives until the end of
    // the pass, so the speed is read while the line is open.
    for (int side = 0; side < 2; ++side) {
      // A stale speed from the case before cannot pass.
      ASSERT_EQ(tcgetattr(line, &attributes), 0);
      cfsetspeed(&attributes, B50);
      ASSERT_EQ(tcsetattr(line, TCSANOW, &attributes), 0);
      auto link = side == 0 ? devhost::ModbusLink::OpenRtu(settings, kTimeout) : nullptr;
      auto monitor =
          side == 1 ? devhost::SimulatedMonitor::StartRtu(BatteryModel(), settings) : nullptr;
      ASSERT_EQ(tcgetattr(line, &attributes), 0);
      EXPECT_EQ(cfgetospeed(&attributes), c.speed) << (side == 0 ? "devhost" : "simulator");
    }
  }
  close(line);
  close(controller);
}

TEST(BatteryModel, HoldsPlausibleValuesInThePointTablesUnits) {
  const BatteryModel model;
  for (int n = 1; n <= devhost::GROUPS; ++n) {
    SCOPED_TRACE(n);
    // Register 7 is in tenths of a volt, so about 5664 reads as 566.4 V.
    EXPECT_NEAR(model.get(devhost::GroupRegister(n, 7)) / 10.0, 566.4, 1.0);  // V
    EXPECT_LE(model.get(devhost::GroupRegister(n, 10)), 100);                 // SOC %
  }
  for (int g = 1; g <= devhost::BUSES; ++g) {
    // Each bus register holds its cell count, CELLS by default.
    EXPECT_EQ(model.get(devhost::BusRegister(g)), devhost::CELLS);
    for (int c = 1; c <= devhost::CELLS; ++c) {
      ASSERT_NEAR(model.get(devhost::CellRegister(g, c, 1)) / 100.0, 25.0, 2.0);    // °C
      ASSERT_NEAR(model.get(devhost::CellRegister(g, c, 2)) / 1000.0, 2.23, 0.03);  // V
      ASSERT_LE(model.get(devhost::CellRegister(g, c, 3)), 100);                    // SOH %
    }
  }
}

TEST(BatteryModel, SeedsFromAddressValueLines) {
  const std::string path = ::testing::TempDir() + "seed-" + std::to_string(getpid());
  struct Case {
    const char* text;
    const char* error;  // null: accepted
  };
  // Lines are "address value", with # comments and blank lines allowed. 7873 and 65535 are the top
  // values accepted; 7874 and 65536 are refused. A missing value, an extra value, a negative or a
  // non-number is refused too, reported as path:line.
  const std::vector<Case> cases = {
      {"72 50\n# comment\n\n7873 65535  # last\n", nullptr},
      {"72 50\n7874 1\n", ":2: expected"},
      {"72 65536\n", ":1: expected"},
      {"72\n", ":1: expected"},
      {"72 5 6\n", ":1: expected"},
      {"-1 5\n", ":1: expected"},
      {"x 5\n", ":1: expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(path) << c.text;
    BatteryModel model;
    if (c.error == nullptr) {
      model.seed(path);
      // advance runs one round, which must leave the seeded registers unchanged.
      model.advance();  // seeded registers do not drift
      EXPECT_EQ(model.get(72), 50);
      EXPECT_EQ(model.get(7873), 65535);
      continue;
    }
    try {
      model.seed(path);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path + c.error), std::string::npos) << e.what();
    }
  }
  std::remove(path.c_str());
  // Seeding from a file that has just been removed throws.
  EXPECT_THROW(BatteryModel().seed(path), std::runtime_error);
}

struct FaultCase {
  const char* name;
  Fault fault;
  Pdu request;
  bool ok;
  Pdu answer;  // for ok answers
};

TEST_F(SimulatorTest, GivesTheFaultsSwitchedOn) {
  const Pdu read = Read(10, 2);
  // In Fault, the second member is the number of requests spared and the fourth the exception
  // code, as the spare test below shows.
  const std::vector<FaultCase> cases = {
      {"no answer", Fault{FaultKind::NoAnswer}, read, false, {}},
      {"exception 1", Fault{FaultKind::Exception, 0, -1, 1}, read, true, {0x83, 1}},
      {"exception 2", Fault{FaultKind::Exception, 0, -1, 2}, read, true, {0x83, 2}},
      {"exception 3", Fault{FaultKind::Exception, 0, -1, 3}, read, true, {0x83, 3}},
      {"exception 4", Fault{FaultKind::Exception, 0, -1, 4}, read, true, {0x83, 4}},
      {"exception 6", Fault{FaultKind::Exception, 0, -1, 6}, WriteOne(300, 1), true, {0x86, 6}},
      // One register of the two asked for: register 10 holds 10.
      {"wrong count", Fault{FaultKind::WrongCount}, read, true, {3, 2, 0, 10}},
      {"wrong single echo", Fault{FaultKind::WrongEcho}, WriteOne(300, 41), true,
       WriteOne(300, 42)},
      {"wrong multiple echo",
       Fault{FaultKind::WrongEcho},
       WriteMany(300, {1, 2}),
       true,
       {16, 0x01, 0x2C, 0, 3}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    monitor_->setFault(c.fault);
    const Answer answer = link_->exchange(c.request);
    ASSERT_EQ(answer.ok, c.ok) << answer.error;
    if (c.ok) {
      EXPECT_EQ(answer.pdu, c.answer);
    }
    // After each fault is cleared, a two-register read must give 2 + 4 bytes. This shows the link
    // recovered.
    monitor_->setFault(Fault{});
    const Answer healthy = link_->exchange(read);  // the link is clean again
    ASSERT_TRUE(healthy.ok) << healthy.error;
    EXPECT_EQ(healthy.pdu.size(), 2u + 4);
  }
}

// The late answer to a timed-out request must not pass for the next one's.
TEST_F(SimulatorTest, NeverTakesALateAnswerForTheNextOne) {
  // The answer comes 1.5 timeouts late, so the link has given up on it before it arrives.
  monitor_->setFault(Fault{FaultKind::LateAnswer, 0, 1, 4, kTimeout + kTimeout / 2});
  EXPECT_FALSE(link_->exchange(Read(0, 3)).ok);
  const Answer next = link_->exchange(Read(10, 1));
  ASSERT_TRUE(next.ok) << next.error;
  // The next answer must be one register's, not the late answer to the three-register read.
  EXPECT_EQ(next.pdu.size(), 2u + 2);
  EXPECT_EQ(Words(next.pdu).front(), simulated(10));
}

TEST_F(SimulatorTest, StartsAFaultAfterTheRequestsItIsToldToSpare) {
  // Two requests are spared, then one gets exception 4. requestsServed counts all four requests.
  monitor_->setFault(Fault{FaultKind::Exception, 2, 1, 4});
  std::vector<bool> exceptions;
  exceptions.reserve(4);
  for (int i = 0; i < 4; ++i) exceptions.push_back(link_->exchange(Read(0, 1)).pdu[0] == 0x83);
  EXPECT_EQ(exceptions, (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(monitor_->requestsServed(), 4);
}

}  // namespace
