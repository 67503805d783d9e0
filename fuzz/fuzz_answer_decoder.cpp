// The development host's decoding of answer frames, and the device's handling of
// what comes out of it. Bytes 0 to 3 make the request (function, register count) and
// the device's request state; the rest is the answer's PDU.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devhost/link/AnswerDecoder.h"
#include "devhost/standin/ModbusChannel.h"
#include "fuzz/FuzzDevice.h"

namespace {

constexpr devhost::ModbusFunction FUNCTIONS[] = {devhost::FC_READ_HOLDING_REGISTERS,
                                                 devhost::FC_WRITE_SINGLE_REGISTER,
                                                 devhost::FC_WRITE_MULTIPLE_REGISTERS};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::SetUpProcess();
  fuzz::ByteReader bytes(data, size);
  devhost::ModbusRequest request{};
  request.function = FUNCTIONS[bytes.Next() % std::size(FUNCTIONS)];
  request.count = bytes.Next();
  const std::uint8_t state = bytes.Next();
  const std::uint8_t expect = bytes.Next();
  std::vector<std::uint8_t> pdu(bytes.Rest(), bytes.Rest() + bytes.RestSize());
  pdu.shrink_to_fit();

  const auto words = devhost::DecodeAnswer(request, pdu.empty() ? nullptr : pdu.data(), pdu.size());
  if (!words) return 0;
  if (request.function == devhost::FC_READ_HOLDING_REGISTERS &&
      words->size() != static_cast<std::size_t>(request.count)) {
    __builtin_trap();
  }
  if (words->size() > SPModbus::RX_REGISTER_CAPACITY) return 0;  // no such request is made

  // Any request state the device can be in: a poll block, a write, a signal request.
  auto device = fuzz::NewDevice();
  const int states[] = {POLL_STATE_FIRST + state % POLL_BLOCK_COUNT, CTRL_WRITE_REGISTER,
                        CTRL_WRITE_REGISTERS, CTRL_SIGNAL_310, 0};
  device->requestState_ = states[state % std::size(states)];
  device->writeExpect_ = expect;
  devhost::DeliverWords(*device, *words);
  return 0;
}
