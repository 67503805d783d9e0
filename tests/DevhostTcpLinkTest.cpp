// The host's Modbus TCP link behind a proxy that holds back, drops, glues, splits or
// rewrites the simulator's answers: a request takes only the answer that carries its
// transaction id, and whatever goes wrong with one answer leaves the next exchange
// its own answer.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devhost/link/ModbusLink.h"
#include "devhost/sim/BatteryModel.h"
#include "devhost/sim/SimulatedMonitor.h"
#include "tests/support/FaultProxy.h"

namespace {

using devhost::Answer;
using devhost::Pdu;
using testproxy::Treatment;

constexpr std::chrono::milliseconds kTimeout{200};

Pdu Read(int address, int count) {
  return Pdu{3, 0, static_cast<std::uint8_t>(address), 0, static_cast<std::uint8_t>(count)};
}

// Registers 0 to 19 hold 1000 + their address, so an answer tells which request it is for.
devhost::BatteryModel NumberedModel() {
  devhost::BatteryModel model;
  for (int r = 0; r < 20; ++r) model.set(r, static_cast<std::uint16_t>(1000 + r));
  return model;
}

Pdu ReadAnswer(int address, int count) {
  Pdu answer{3, static_cast<std::uint8_t>(2 * count)};
  for (int r = address; r < address + count; ++r) {
    answer.push_back(static_cast<std::uint8_t>((1000 + r) >> 8));
    answer.push_back(static_cast<std::uint8_t>((1000 + r) & 0xFF));
  }
  return answer;
}

TEST(ModbusTcpLink, TakesOnlyTheAnswerThatCarriesItsTransactionId) {
  struct Case {
    const char* name;
    Treatment first;    // what befalls the answer to the first request
    const char* error;  // null: the first request gets its answer
    bool reconnects;    // the stream cannot be trusted after it
  };
  const std::vector<Case> cases = {
      {"on time", {}, nullptr, false},
      {"split over three segments",
       {std::chrono::milliseconds(0), false, false, 3, {}},
       nullptr,
       false},
      {"late", {kTimeout * 3 / 2, false, false, 1, {}}, "timed out", false},
      {"late, sent in one segment with the next answer",
       {std::chrono::milliseconds(0), false, true, 1, {}},
       "timed out",
       false},
      {"dropped", {std::chrono::milliseconds(0), true, false, 1, {}}, "timed out", false},
      {"another transaction id",
       {std::chrono::milliseconds(0), false, false, 1, testproxy::SetHeaderByte(0, 0x7F)},
       "timed out",
       false},
      {"protocol id 1",
       {std::chrono::milliseconds(0), false, false, 1, testproxy::SetHeaderByte(3, 1)},
       "protocol id 1",
       true},
      {"length past a Modbus frame",
       {std::chrono::milliseconds(0), false, false, 1, testproxy::SetHeaderByte(4, 1)},
       "length 265",
       true},
      {"another unit id",
       {std::chrono::milliseconds(0), false, false, 1, testproxy::SetHeaderByte(6, 9)},
       "unit id 9",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto monitor = devhost::SimulatedMonitor::StartTcp(NumberedModel());
    testproxy::FaultProxy proxy(monitor->port(),
                                [&c](int answer) { return answer == 0 ? c.first : Treatment{}; });
    const auto link = devhost::ModbusLink::OpenTcp("127.0.0.1", proxy.port(), kTimeout);

    const Answer first = link->exchange(Read(0, 3));
    if (c.error == nullptr) {
      ASSERT_TRUE(first.ok) << first.error;
      EXPECT_EQ(first.pdu, ReadAnswer(0, 3));
    } else {
      EXPECT_FALSE(first.ok);
      EXPECT_NE(first.error.find(c.error), std::string::npos) << first.error;
    }
    const Answer next = link->exchange(Read(10, 3));
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(next.pdu, ReadAnswer(10, 3));
    EXPECT_EQ(proxy.connections(), c.reconnects ? 2 : 1);
  }
}

// The unit id the link was opened with goes out with every request, and the
// simulator, which answers every unit id, carries it back.
TEST(ModbusTcpLink, SendsTheUnitIdItWasOpenedWith) {
  const auto monitor = devhost::SimulatedMonitor::StartTcp(NumberedModel());
  for (const int unit : {1, 9, 247}) {
    SCOPED_TRACE(unit);
    const auto link = devhost::ModbusLink::OpenTcp("127.0.0.1", monitor->port(), kTimeout, unit);
    const Answer answer = link->exchange(Read(0, 3));
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.pdu, ReadAnswer(0, 3));
  }
}

}  // namespace
