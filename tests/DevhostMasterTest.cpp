// The development host's Modbus master: requests go on the wire as Modbus PDUs, a
// device's answers come back through process(), and every failed exchange reaches
// the device as on_error with the link left clean for the next round.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "devhost/link/MasterLoop.h"
#include "devhost/link/RequestEncoder.h"
#include "devhost/link/ScriptedTransport.h"
#include "devhost/sim/BatteryModel.h"
#include "devhost/standin/ModbusChannel.h"
#include "driver/cellrack.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HostLog.h"

namespace {

using devhost::Answer;
using devhost::ModbusRequest;
using devhost::Pdu;

// Reads a 16-bit field high byte first, as Modbus puts it on the wire: bytes 0x1E 0x46 give 7750.
int Word(const Pdu& pdu, std::size_t at) {
  return (pdu[at] << 8) | pdu[at + 1];
}

// A well-behaved device: answers reads from the model, echoes writes.
Answer Serve(const devhost::BatteryModel& model, const Pdu& request) {
  // A non-read request gets its first five bytes echoed back: the function code, the address, and
  // then the value (single write) or the count (multiple write).
  if (request[0] != 3) return Answer{true, Pdu(request.begin(), request.begin() + 5), {}};
  const int address = Word(request, 1);
  const int count = Word(request, 3);
  // Function 3, then a byte count of two per register, then each register's value from the model,
  // high byte first.
  Pdu answer{3, static_cast<std::uint8_t>(2 * count)};
  for (int r = address; r < address + count; ++r) {
    answer.push_back(static_cast<std::uint8_t>(model.get(r) >> 8));
    answer.push_back(static_cast<std::uint8_t>(model.get(r) & 0xFF));
  }
  return Answer{true, answer, {}};
}

// A read answer carrying `count` registers of 0x5555.
Pdu ReadAnswerOf(int count) {
  // Every byte starts as 0x55, and the first two are then set to the function and the byte count.
  // For 124 registers this gives 2 + 248 = 250 bytes, the size named in the wrong-size error.
  Pdu answer(2 + 2 * count, 0x55);
  answer[0] = 3;
  answer[1] = static_cast<std::uint8_t>(2 * count);
  return answer;
}

TEST(RequestEncoder, PutsRequestsOnTheWireBigEndian) {
  // Built by a constructor from whole temporaries: as an aggregate, each case's two
  // vectors are built in place in the table, and GCC 12 at -O3 then warns
  // (-Wmaybe-uninitialized) that a case's `values` may be destroyed unbuilt.
  struct Case {
    Case(const char* name, ModbusRequest request, std::optional<Pdu> pdu)
        : name(name), request(std::move(request)), pdu(std::move(pdu)) {}
    const char* name;
    ModbusRequest request;
    std::optional<Pdu> pdu;
  };
  // Refusals come back as nullopt: a read of 0 or 126 registers, an address outside 0..65535, and
  // a multiple write of 0 or 124 registers. A multiple write carries a byte count of 4 for its two
  // values.
  const std::vector<Case> cases = {
      {"read", {devhost::FC_READ_HOLDING_REGISTERS, 250, 125, {}}, Pdu{3, 0x00, 0xFA, 0x00, 0x7D}},
      {"last block",
       {devhost::FC_READ_HOLDING_REGISTERS, 7750, 124, {}},
       Pdu{3, 0x1E, 0x46, 0x00, 0x7C}},
      {"single write",
       {devhost::FC_WRITE_SINGLE_REGISTER, 16, 1, {0xABCD}},
       Pdu{6, 0x00, 0x10, 0xAB, 0xCD}},
      {"multiple write",
       {devhost::FC_WRITE_MULTIPLE_REGISTERS, 300, 2, {1, 0x0203}},
       Pdu{16, 0x01, 0x2C, 0x00, 0x02, 4, 0x00, 0x01, 0x02, 0x03}},
      {"read of 126", {devhost::FC_READ_HOLDING_REGISTERS, 0, 126, {}}, std::nullopt},
      {"read of 0", {devhost::FC_READ_HOLDING_REGISTERS, 0, 0, {}}, std::nullopt},
      {"negative address", {devhost::FC_READ_HOLDING_REGISTERS, -1, 1, {}}, std::nullopt},
      {"address past 65535", {devhost::FC_WRITE_SINGLE_REGISTER, 65536, 1, {1}}, std::nullopt},
      {"multiple write of 0", {devhost::FC_WRITE_MULTIPLE_REGISTERS, 1, 0, {}}, std::nullopt},
      {"multiple write of 124",
       {devhost::FC_WRITE_MULTIPLE_REGISTERS, 1, 124, std::vector<std::uint16_t>(124)},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(devhost::EncodeRequest(c.request), c.pdu);
  }
}

class MasterLoopTest : public HostLogTest {
 protected:
  // By default each request is answered from model_. Queued answers in a transport are used before
  // the model.
  MasterLoopTest() : transport_([this](const Pdu& request) { return Serve(model_, request); }) {
    device_.dataId_ = 1;
  }
  std::uint16_t recorded(int r) const { return device_.record_.registers[r]; }

  devhost::BatteryModel model_;
  devhost::ScriptedTransport transport_;
  cellrack device_;
};

TEST_F(MasterLoopTest, CarriesAWholeRoundIntoTheRecord) {
  // RefreshStatus starts a round, and RunExchanges then serves the device's requests until it
  // stops asking.
  device_.RefreshStatus();
  const auto outcome = devhost::RunExchanges(device_, transport_);
  EXPECT_FALSE(outcome.failed) << outcome.error;
  // 63 answers: 62 blocks of 125 registers, then one of 124, for 62 × 125 + 124 = 7874 registers,
  // block k starting at 125k.
  EXPECT_EQ(outcome.answers, 63);
  EXPECT_EQ(outcome.lastResult, 0);
  ASSERT_EQ(transport_.requests().size(), 63u);
  for (int k = 0; k < 63; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(transport_.requests()[k],
              devhost::EncodeRequest(
                  {devhost::FC_READ_HOLDING_REGISTERS, 125 * k, k < 62 ? 125 : 124, {}}));
  }
  for (int r = 0; r < devhost::BatteryModel::REGISTERS; ++r) ASSERT_EQ(recorded(r), model_.get(r));
  // Nothing is left waiting on the channel once the round ends.
  EXPECT_FALSE(device_.channel_->pending());
}

// The answer to block 5 goes wrong: the device hears on_error, nothing of the bad
// answer reaches the record, and the next round runs from block 0 to the end.
TEST_F(MasterLoopTest, AFailedExchangeLeavesTheRoundUnfinishedAndTheNextOneClean) {
  struct Case {
    const char* name;
    Answer answer;
    const char* error;
  };
  // 0x83 is function 3 with the high bit set: an exception answer whose second byte is the code.
  // Codes without a name are reported by number. A 124-register answer to a 125-register read is
  // refused on size.
  const std::vector<Case> cases = {
      {"time-out", Answer{false, {}, "Connection timed out"}, "Connection timed out"},
      {"illegal function", Answer{true, {0x83, 1}, {}}, "exception answer: illegal function"},
      {"illegal data address", Answer{true, {0x83, 2}, {}},
       "exception answer: illegal data address"},
      {"illegal data value", Answer{true, {0x83, 3}, {}}, "exception answer: illegal data value"},
      {"device failure", Answer{true, {0x83, 4}, {}}, "exception answer: server device failure"},
      {"device busy", Answer{true, {0x83, 6}, {}}, "exception answer: server device busy"},
      {"gateway", Answer{true, {0x83, 11}, {}},
       "exception answer: gateway target device failed to respond"},
      {"unnamed code", Answer{true, {0x83, 12}, {}}, "exception answer: code 12"},
      {"one register short", Answer{true, ReadAnswerOf(124), {}},
       "answer of the wrong size or function (250 bytes)"},
      {"wrong function", Answer{true, {4, 2, 0, 1}, {}},
       "answer of the wrong size or function (4 bytes)"},
      {"empty frame", Answer{true, {}, {}}, "answer of the wrong size or function (0 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own transport, so request indexes count from this case alone.
    devhost::ScriptedTransport transport([this](const Pdu& r) { return Serve(model_, r); });
    // Five well-formed 125-register answers are queued ahead of the bad one, so the failure falls
    // on the sixth exchange.
    for (int k = 0; k < 5; ++k) transport.queue(Serve(model_, {3, 0, 0, 0, 125}));
    transport.queue(c.answer);
    // 0xEEEE marks registers the failed round must not touch.
    for (int r = 0; r < REGISTER_COUNT; ++r) device_.record_.registers[r] = 0xEEEE;

    device_.RefreshStatus();
    testing::internal::CaptureStdout();
    const auto failed = devhost::RunExchanges(device_, transport);
    // The device prints this line when it hears on_error, once per failed exchange.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPModbus get error\n");
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(failed.error, c.error);
    // Only the five good answers were handed over; the bad one never reaches the record.
    EXPECT_EQ(failed.answers, 5);
    EXPECT_FALSE(device_.channel_->pending());
    EXPECT_EQ(recorded(5 * 125), 0xEEEE);  // block 5 untouched

    device_.RefreshStatus();
    const auto next = devhost::RunExchanges(device_, transport);
    EXPECT_FALSE(next.failed) << next.error;
    EXPECT_EQ(next.answers, 63);
    EXPECT_EQ(next.lastResult, 0);
    // The failed round sent six requests, 0 to 5, so index 6 is the first request of the new
    // round, and it repeats block 0.
    EXPECT_EQ(transport.requests()[6], transport.requests()[0]);  // block 0 again
    // The clean round fills block 5 from the model.
    EXPECT_EQ(recorded(5 * 125), model_.get(5 * 125));
  }
}

// The device, not the master, judges a write's echo: a wrong echo still reaches
// process_payload.
TEST_F(MasterLoopTest, HandsWriteEchoesToTheDeviceAsTheyCame) {
  struct Case {
    const char* name;
    bool multiple;
    Pdu echo;
    std::int32_t result;
  };
  // 0x01F4 is 500, which matches. 0x01F5 is 501, which does not.
  const std::vector<Case> cases = {
      {"single, right value", false, {6, 0, 16, 0x01, 0xF4}, WRITE_CONFIRMED},
      {"single, other value", false, {6, 0, 16, 0x01, 0xF5}, WRITE_FAILED},
      {"multiple, right count", true, {16, 0, 16, 0, 3}, WRITE_CONFIRMED},
      {"multiple, other count", true, {16, 0, 16, 0, 2}, WRITE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The single write sends 500, and the multiple write sends three words. writeExpect_ holds
    // what the echo must carry: the value 500 or the count 3.
    const unsigned short values[3] = {500, 501, 502};
    device_.writeResult_ = WRITE_PENDING;
    if (c.multiple) {
      device_.requestState_ = CTRL_WRITE_REGISTERS;
      device_.writeExpect_ = 3;
      device_.modbus_write_registers(16, 3, values);
    } else {
      device_.requestState_ = CTRL_WRITE_REGISTER;
      device_.writeExpect_ = 500;
      device_.modbus_write_register(16, 500);
    }
    transport_.queue(Answer{true, c.echo, {}});
    // The master hands the echo to the device without judging it. Only writeResult_ shows whether
    // it matched.
    const auto outcome = devhost::RunExchanges(device_, transport_);
    EXPECT_FALSE(outcome.failed) << outcome.error;
    EXPECT_EQ(outcome.lastResult, 0);
    EXPECT_EQ(device_.writeResult_, c.result);
  }
}

std::string QueryMessage(const cellrack& device) {
  try {
    // Id 1 and name "x" always end in out_of_range here. Only the message tells fresh data from
    // stale data.
    device.Get_Value(1, "x");
  } catch (const std::out_of_range& e) {
    return e.what();
  }
  return "no failure";
}

// After a completed round the device stops answering: the rounds stay unfinished,
// and 61 s after the last completed one the value query says the data are stale.
TEST_F(MasterLoopTest, DataTurnStaleWhenTheDeviceStopsAnswering) {
  // The fake clock starts at a fixed second. The captured output swallows the error lines printed
  // by the failed rounds.
  testclock::Scoped clock(1700000000);
  testing::internal::CaptureStdout();
  device_.RefreshStatus();
  ASSERT_EQ(devhost::RunExchanges(device_, transport_).lastResult, 0);
  // Right after a completed round the query fails with this message, not the stale one.
  EXPECT_EQ(QueryMessage(device_), "不支持变量");

  devhost::ScriptedTransport silent;  // answers nothing
  // Three failed rounds, 20 s apart, bring the time since the last completed round to 60 s.
  for (int round = 0; round < 3; ++round) {
    testclock::Advance(20);
    device_.RefreshStatus();
    EXPECT_TRUE(devhost::RunExchanges(device_, silent).failed);
  }
  EXPECT_EQ(QueryMessage(device_), "不支持变量");  // 60 s: still current
  // At 61 s the same query reports the data as stale. No round has to run for the message to
  // change.
  testclock::Advance(1);
  EXPECT_EQ(QueryMessage(device_), "数据已超时");
  testing::internal::GetCapturedStdout();
}

TEST_F(MasterLoopTest, RefusesARequestModbusCannotCarryWithoutSendingIt) {
  // A multiple write of 0 registers cannot be encoded, as the encoder test shows. Nothing goes on
  // the wire, and the device still hears on_error.
  device_.modbus_write_registers(16, 0, nullptr);
  testing::internal::CaptureStdout();
  const auto outcome = devhost::RunExchanges(device_, transport_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPModbus get error\n");
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(transport_.requests().empty());
  EXPECT_FALSE(device_.channel_->pending());
}

TEST_F(MasterLoopTest, StopsADeviceThatNeverStopsAsking) {
  device_.RefreshStatus();
  testing::internal::CaptureStdout();
  // The third argument caps the exchanges at 10. A full round needs 63, so the run stops at 10,
  // reports failure and leaves nothing pending.
  const auto outcome = devhost::RunExchanges(device_, transport_, 10);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.answers, 10);
  EXPECT_EQ(transport_.requests().size(), 10u);
  EXPECT_FALSE(device_.channel_->pending());
}

}  // namespace
