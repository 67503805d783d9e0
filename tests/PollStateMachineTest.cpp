// The poll round and the write confirmations, driven through the development host:
// each pending request is answered from a simulated register image.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devhost/standin/ModbusChannel.h"
#include "driver/cellrack.h"
#include "tests/support/HostLog.h"

namespace {

// Counts round completions instead of running them.
class CountingDevice : public cellrack {
 public:
  // Drives the cellrack poll state machine through the development host. RefreshStatus starts a
  // round, AnswerRead answers each read the device leaves pending on its channel from a synthetic
  // register image, and DeliverWords feeds the answer back. CountingDevice replaces RoundDone with
  // a counter, so a test sees when a round completes without the host calls a real completion
  // makes. The tests pin how requestState_ steps from POLL_STATE_FIRST to POLL_STATE_LAST, where
  // answers land in record_.registers, and how write and signal control codes take over the state
  // and settle writeResult_. They also pin how RefreshStatus and LoadFromCache in mid-round
  // restart polling or prevent completion.
  void RoundDone() override { ++rounds; }
  int rounds = 0;
};

// The device's registers 0 to 7873; `seed` makes each round's values distinct.
std::vector<std::uint16_t> DeviceImage(unsigned seed) {
  std::vector<std::uint16_t> image(REGISTER_COUNT);
  // 31 is odd, so 31r mod 65536 is one-to-one over registers 0 to 7873, and every register in an
  // image differs from every other. Two seeds differ at every register, so a block copied to the
  // wrong offset or taken from the wrong round is caught.
  for (int r = 0; r < REGISTER_COUNT; ++r) image[r] = static_cast<std::uint16_t>(31u * r + seed);
  return image;
}

std::vector<std::uint16_t> Registers(const cellrack& device) {
  // Takes a copy, so a snapshot can be compared after later answers change the record.
  return {std::begin(device.record_.registers), std::end(device.record_.registers)};
}

struct Read {
  int address;
  int count;
  bool operator==(const Read& o) const { return address == o.address && count == o.count; }
};

std::vector<Read> ReadsIn(const std::vector<devhost::HostCall>& calls) {
  std::vector<Read> reads;
  for (const auto& call : calls) {
    if (call.op == "modbus_read_registers") {
      reads.push_back({call.args["address"].asInt(), call.args["count"].asInt()});
    }
  }
  return reads;
}

class PollStateMachineTest : public HostLogTest {
 protected:
  // Answers the read the device has pending from `image`, as the device would.
  int AnswerRead(const std::vector<std::uint16_t>& image) {
    // Only a read-holding-registers request that lies wholly inside the image is answered. Nothing
    // pending, a write pending or an out-of-range read fails the test and returns -1.
    const auto request = device_.channel_->pending();
    if (!request || request->function != devhost::FC_READ_HOLDING_REGISTERS ||
        request->address + request->count > REGISTER_COUNT) {
      ADD_FAILURE() << "no read of the device's registers pending";
      return -1;
    }
    const auto first = image.begin() + request->address;
    // Passes on the device's return value: the tests expect 1 while the round continues and 0 once
    // it has ended.
    return devhost::DeliverWords(device_, {first, first + request->count});
  }

  // Starts a round and answers `blocks` of its reads.
  void PollBlocks(const std::vector<std::uint16_t>& image, int blocks) {
    device_.RefreshStatus();
    for (int k = 0; k < blocks; ++k) AnswerRead(image);
  }

  int Control(int code, const std::string& in) {
    int outRet = 0;
    // No output buffer is given, and outRet is discarded; only the return code is checked.
    return device_.DeviceIoControl(code, in.data(), static_cast<int>(in.size()), nullptr, 0,
                                   outRet);
  }

  CountingDevice device_;
};

TEST_F(PollStateMachineTest, CompleteRoundReadsEveryBlockOnceAndEndsInRoundDone) {
  const auto image = DeviceImage(1);
  // Filling the record with 0xEE shows which bytes a round writes. dataId and roundTime must keep
  // the fill, because CountingDevice's RoundDone stamps nothing.
  std::memset(static_cast<void*>(&device_.record_), 0xEE, sizeof device_.record_);
  std::vector<int> stateAtRead;
  log().setHook([&](const devhost::HostCall& call) {
    // Records requestState_ at the moment each read reaches the host.
    if (call.op == "modbus_read_registers") stateAtRead.push_back(device_.requestState_);
    return Json::Value();
  });

  EXPECT_EQ(device_.RefreshStatus(), 1);
  for (int k = 0; k < POLL_BLOCK_COUNT; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(device_.rounds, 0);
    // Every answer but the last returns 1. The 63rd returns 0 and calls RoundDone.
    EXPECT_EQ(AnswerRead(image), k == POLL_BLOCK_COUNT - 1 ? 0 : 1);
  }

  EXPECT_EQ(device_.rounds, 1);
  EXPECT_EQ(device_.requestState_, POLL_STATE_LAST);
  std::vector<Read> expectedReads;
  std::vector<int> expectedStates;
  for (int k = 0; k < POLL_BLOCK_COUNT; ++k) {
    // Block k reads 125 registers starting at k*125. Block 62 reads the remaining 124, since
    // 62*125 + 124 = 7874.
    expectedReads.push_back({k * POLL_BLOCK_REGS, k == 62 ? 124 : 125});
    expectedStates.push_back(POLL_STATE_FIRST + k);  // advanced before the read goes out
  }
  const auto calls = log().calls();
  EXPECT_EQ(ReadsIn(calls), expectedReads);
  EXPECT_EQ(stateAtRead, expectedStates);
  // One RefreshStatus plus one read per block: the last answer issues no further read.
  ASSERT_EQ(calls.size(), 1u + POLL_BLOCK_COUNT);
  EXPECT_EQ(calls.front().op, "RefreshStatus");
  EXPECT_EQ(Registers(device_), image);
  EXPECT_EQ(device_.record_.dataId, 0xEEEEEEEEu);
  const auto* roundTime = reinterpret_cast<const unsigned char*>(&device_.record_.roundTime);
  EXPECT_EQ(std::string(roundTime, roundTime + sizeof(ttime)), std::string(sizeof(ttime), '\xEE'));
}

TEST_F(PollStateMachineTest, AnswerInTheLastStateCompletesTheRoundAgain) {
  PollBlocks(DeviceImage(1), POLL_BLOCK_COUNT);
  log().clear();
  const std::vector<std::uint16_t> last(124, 0xBEEF);

  // A further answer in POLL_STATE_LAST is taken as block 62 again. It overwrites registers 7750
  // to 7873, completes another round and sends no read.
  EXPECT_EQ(devhost::DeliverWords(device_, last), 0);

  EXPECT_EQ(device_.rounds, 2);
  EXPECT_EQ(device_.requestState_, POLL_STATE_LAST);
  EXPECT_TRUE(log().ops().empty());
  const auto registers = Registers(device_);
  EXPECT_EQ(std::vector<std::uint16_t>(registers.begin() + 7750, registers.end()), last);
  EXPECT_EQ(registers[7749], DeviceImage(1)[7749]);
}

TEST_F(PollStateMachineTest, AnswersInOtherStatesAreIgnored) {
  // 29 answers after POLL_STATE_FIRST give 40, so the poll states run from 11 to 73; 10 and 74 sit
  // just outside them. Every state listed here is meant to drop the answer.
  for (int state : {310, 320, 74, 205, 207, 209, 211, 10, 0, -5}) {
    SCOPED_TRACE(state);
    log().clear();
    device_.requestState_ = state;
    device_.writeResult_ = WRITE_CONFIRMED;
    const auto before = Registers(device_);

    // A dropped answer returns 1 and changes nothing: no registers, no state, no writeResult_ and
    // no host call.
    EXPECT_EQ(devhost::DeliverWords(device_, std::vector<std::uint16_t>(125, 500)), 1);

    EXPECT_EQ(device_.requestState_, state);
    EXPECT_EQ(device_.writeResult_, WRITE_CONFIRMED);
    EXPECT_EQ(Registers(device_), before);
    EXPECT_TRUE(log().ops().empty());
  }
  EXPECT_EQ(device_.rounds, 0);
}

TEST_F(PollStateMachineTest, WriteAnswersSettleTheWriteResult) {
  struct Case {
    int state;
    std::int32_t expect;
    std::vector<std::uint16_t> answer;
    std::int32_t result;
  };
  // The expected value is compared as a whole int32 with the answer word, so -1 and 65543 never
  // match. A multi-register answer must be 16 followed by the expected count, in that order.
  const Case cases[] = {
      {CTRL_WRITE_REGISTER, 500, {500}, WRITE_CONFIRMED},
      {CTRL_WRITE_REGISTER, 500, {501}, WRITE_FAILED},
      {CTRL_WRITE_REGISTER, 65535, {65535}, WRITE_CONFIRMED},  // no sign extension
      {CTRL_WRITE_REGISTER, -1, {65535}, WRITE_FAILED},        // -1 never matches
      {CTRL_WRITE_REGISTER, 65536 + 7, {7}, WRITE_FAILED},     // no truncation
      {CTRL_WRITE_REGISTERS, 3, {16, 3}, WRITE_CONFIRMED},
      {CTRL_WRITE_REGISTERS, 3, {16, 2}, WRITE_FAILED},
      {CTRL_WRITE_REGISTERS, 3, {6, 3}, WRITE_FAILED},
      {CTRL_WRITE_REGISTERS, 3, {3, 16}, WRITE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " expecting " << c.expect << " answered "
                                    << testing::PrintToString(c.answer));
    log().clear();
    device_.requestState_ = c.state;
    device_.writeExpect_ = c.expect;
    device_.writeResult_ = WRITE_PENDING;
    const auto before = Registers(device_);

    // Each write answer returns 0 and calls Reset once. The state stays on the write code, and the
    // registers are left alone.
    EXPECT_EQ(devhost::DeliverWords(device_, c.answer), 0);

    EXPECT_EQ(device_.writeResult_, c.result);
    EXPECT_EQ(device_.requestState_, c.state);
    EXPECT_EQ(log().ops(), std::vector<std::string>{"Reset"});
    EXPECT_EQ(Registers(device_), before);
  }
}

TEST_F(PollStateMachineTest, RefreshStatusRestartsARoundInFlight) {
  const auto a = DeviceImage(1);
  const auto b = DeviceImage(2);
  PollBlocks(a, POLL_BLOCK_COUNT);
  // 29 blocks into the next round, the state is POLL_STATE_FIRST + 29 = 40.
  PollBlocks(b, 29);
  ASSERT_EQ(device_.requestState_, 40);
  log().clear();

  // A mid-round RefreshStatus restarts at block 0 with a new read. Registers already written are
  // kept, and no round completes.
  EXPECT_EQ(device_.RefreshStatus(), 1);

  EXPECT_EQ(device_.requestState_, POLL_STATE_FIRST);
  EXPECT_EQ(log().ops(), (std::vector<std::string>{"RefreshStatus", "modbus_read_registers"}));
  EXPECT_EQ(ReadsIn(log().calls()), (std::vector<Read>{{0, 125}}));
  // Blocks 0 to 28 of the abandoned round, 29 to 62 of the round before.
  auto expected = a;
  std::copy(b.begin(), b.begin() + 29 * POLL_BLOCK_REGS, expected.begin());
  EXPECT_EQ(Registers(device_), expected);
  EXPECT_EQ(device_.rounds, 1);

  const auto c = DeviceImage(3);
  for (int k = 0; k < POLL_BLOCK_COUNT; ++k) AnswerRead(c);
  EXPECT_EQ(device_.rounds, 2);
  EXPECT_EQ(Registers(device_), c);
}

// A record restored in the middle of a round replaces the blocks the round had so far:
// that round's last answer completes nothing, and the next round completes whole. A
// restore before the round's first answer takes nothing from it.
TEST_F(PollStateMachineTest, RestoreInTheMiddleOfARoundLeavesThatRoundUncompleted) {
  struct Case {
    int answeredBefore;  // blocks of the round answered before the restore
    bool roundCompletes;
  };
  // RECORD_SIZE bytes of 0x22, a length LoadFromCache accepts.
  const std::string cached(RECORD_SIZE, '\x22');
  const auto* bytes = reinterpret_cast<const unsigned char*>(cached.data());
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{30, false}, Case{62, false}}) {
    SCOPED_TRACE(c.answeredBefore);
    const auto image = DeviceImage(static_cast<unsigned>(c.answeredBefore));
    device_.rounds = 0;
    PollBlocks(image, c.answeredBefore);
    ASSERT_TRUE(device_.LoadFromCache(bytes, RECORD_SIZE));
    // LoadFromCache completes a round of its own, before any further answer arrives.
    EXPECT_EQ(device_.rounds, 1);  // the restore's own

    // The answers for the rest of the round are delivered. Only a restore made before the first
    // answer still lets the round complete.
    for (int k = c.answeredBefore; k < POLL_BLOCK_COUNT - 1; ++k) AnswerRead(image);
    EXPECT_EQ(AnswerRead(image), 0);  // the round's last answer ends its requests either way
    EXPECT_EQ(device_.rounds, c.roundCompletes ? 2 : 1);
    EXPECT_FALSE(device_.channel_->pending());

    const auto next = DeviceImage(100);
    PollBlocks(next, POLL_BLOCK_COUNT);
    EXPECT_EQ(device_.rounds, c.roundCompletes ? 3 : 2);
    EXPECT_EQ(Registers(device_), next);
  }
}

TEST_F(PollStateMachineTest, RefreshStatusWhileAWriteIsAwaitedTakesTheNextAnswerAsBlockZero) {
  // Address 16, then value 500, each as two little-endian bytes (10 00, F4 01).
  ASSERT_EQ(Control(CTRL_WRITE_REGISTER, std::string("\x10\x00\xF4\x01", 4)), 0);
  ASSERT_EQ(device_.requestState_, CTRL_WRITE_REGISTER);
  const auto image = DeviceImage(4);

  device_.RefreshStatus();
  EXPECT_EQ(device_.requestState_, POLL_STATE_FIRST);
  // With the state reset by RefreshStatus, the next answer is stored as block 0 and is not taken
  // as the write's; the write stays WRITE_PENDING.
  EXPECT_EQ(AnswerRead(image), 1);

  EXPECT_EQ(device_.writeResult_, WRITE_PENDING);
  EXPECT_EQ(device_.requestState_, POLL_STATE_FIRST + 1);
  const auto registers = Registers(device_);
  EXPECT_EQ(std::vector<std::uint16_t>(registers.begin(), registers.begin() + 125),
            std::vector<std::uint16_t>(image.begin(), image.begin() + 125));
}

TEST_F(PollStateMachineTest, ControlWriteStopsTheRound) {
  struct Case {
    int code;
    std::string in;  // address 16, then the values
    std::vector<std::uint16_t> answer;
  };
  const Case cases[] = {
      {CTRL_WRITE_REGISTER, std::string("\x10\x00\xF4\x01", 4), {500}},
      {CTRL_WRITE_REGISTERS, std::string("\x10\x00\x01\x00\x02\x00", 6), {16, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto image = DeviceImage(5);
    PollBlocks(image, 10);
    const auto before = Registers(device_);
    ASSERT_EQ(Control(c.code, c.in), 0);
    log().clear();

    // The next answer is the write's; nothing further of the round is read.
    EXPECT_EQ(devhost::DeliverWords(device_, c.answer), 0);
    EXPECT_EQ(device_.writeResult_, WRITE_CONFIRMED);
    // While the state holds the write code, every answer is judged as the write's. 125 words of 9
    // do not match, so the result turns to failed.
    EXPECT_EQ(devhost::DeliverWords(device_, std::vector<std::uint16_t>(125, 9)), 0);
    EXPECT_EQ(device_.writeResult_, WRITE_FAILED);

    EXPECT_EQ(device_.requestState_, c.code);
    EXPECT_EQ(log().ops(), (std::vector<std::string>{"Reset", "Reset"}));
    EXPECT_EQ(Registers(device_), before);
    EXPECT_EQ(device_.rounds, 0);

    log().clear();
    // Only RefreshStatus resumes polling, and the write result from before survives it.
    device_.RefreshStatus();
    EXPECT_EQ(ReadsIn(log().calls()), (std::vector<Read>{{0, 125}}));
    EXPECT_EQ(device_.writeResult_, WRITE_FAILED);
  }
}

TEST_F(PollStateMachineTest, SignalRequestStopsTheRound) {
  for (int code : {CTRL_SIGNAL_310, CTRL_SIGNAL_320}) {
    SCOPED_TRACE(code);
    device_.writeResult_ = WRITE_CONFIRMED;
    PollBlocks(DeviceImage(6), 10);
    const auto before = Registers(device_);
    // The signal request resets writeResult_ to WRITE_PENDING. Answers in a signal state return 1
    // and are dropped.
    ASSERT_EQ(Control(code, R"({"signal_id":"7"})"), 0);
    log().clear();

    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(devhost::DeliverWords(device_, std::vector<std::uint16_t>(125, 16)), 1);
    }

    EXPECT_EQ(device_.requestState_, code);
    EXPECT_EQ(device_.writeResult_, WRITE_PENDING);
    EXPECT_TRUE(log().ops().empty());
    EXPECT_EQ(Registers(device_), before);

    device_.RefreshStatus();
    EXPECT_EQ(device_.requestState_, POLL_STATE_FIRST);
    EXPECT_EQ(device_.writeResult_, WRITE_PENDING);
  }
  EXPECT_EQ(device_.rounds, 0);
}

}  // namespace
