/*
 * Drives a device's own Modbus stack from the host. The host takes each request the device's
 * channel has pending, encodes it, exchanges it over the transport, and hands the raw answer back
 * to process(). The host checks validity separately with DecodeAnswer so that it can report the
 * reason. A transport or encoding failure, or running past the limit, goes through Fail, which
 * settles the channel and calls on_error.
 */
#include "devhost/link/MasterLoop.h"

#include <array>

#include "devhost/link/AnswerDecoder.h"
#include "devhost/link/RequestEncoder.h"
#include "devhost/standin/ModbusChannel.h"
#include "host/SPModbus.h"

namespace devhost {
namespace {

// The outcome is taken by value, so answers and lastResult counted so far are kept in what is
// returned.
ExchangeOutcome Fail(SPModbus& device, ExchangeOutcome outcome, std::string error) {
  device.channel_->settle();
  device.on_error();
  outcome.failed = true;
  outcome.error = std::move(error);
  return outcome;
}

// The standard names of the exception codes; 0 and 9 have none.
std::string ExceptionName(int code) {
  static const std::array<const char*, 12> names = {nullptr,
                                                    "illegal function",
                                                    "illegal data address",
                                                    "illegal data value",
                                                    "server device failure",
                                                    "acknowledge",
                                                    "server device busy",
                                                    "negative acknowledge",
                                                    "memory parity error",
                                                    nullptr,
                                                    "gateway path unavailable",
                                                    "gateway target device failed to respond"};
  // pdu[1] is a byte, so the code is never negative. For example, 10 names "gateway path
  // unavailable", while 9 or 12 gives "code 9" or "code 12".
  const bool named = code < static_cast<int>(names.size()) && names[code] != nullptr;
  return named ? names[code] : "code " + std::to_string(code);
}

// Why the device could not take the answer.
void Describe(const Pdu& pdu, ExchangeOutcome& outcome) {
  // An exception answer is exactly the function byte with its high bit set, then the code.
  if (pdu.size() == 2 && (pdu[0] & 0x80) != 0) {
    outcome.exceptionCode = pdu[1];
    outcome.error = "exception answer: " + ExceptionName(pdu[1]);
    return;
  }
  outcome.error = "answer of the wrong size or function (" + std::to_string(pdu.size()) + " bytes)";
}

}  // namespace

ExchangeOutcome RunExchanges(SPModbus& device, Transport& transport, int limit) {
  ExchangeOutcome outcome;
  for (int i = 0; i < limit; ++i) {
    const auto request = device.channel_->pending();
    // Nothing pending is the normal end: the outcome returns with failed still false.
    if (!request) return outcome;
    const auto pdu = EncodeRequest(*request);
    if (!pdu) return Fail(device, outcome, "request outside what Modbus can carry");
    Answer answer = transport.exchange(*pdu);
    if (!answer.ok) return Fail(device, outcome, answer.error);
    // The answer reaches process() even when invalid, and the device's own decoding handles it.
    // The invalid branch therefore returns without calling Fail and only records why, marking that
    // the device did answer.
    const bool valid = DecodeAnswer(*request, answer.pdu.data(), answer.pdu.size()).has_value();
    const int result = device.process(answer.pdu.data(), static_cast<unsigned>(answer.pdu.size()));
    if (!valid) {
      outcome.failed = true;
      outcome.answered = true;
      Describe(answer.pdu, outcome);
      return outcome;
    }
    // Only a valid answer updates lastResult and the count.
    outcome.lastResult = result;
    ++outcome.answers;
  }
  // Reached once `limit` exchanges have all succeeded, without checking whether yet another
  // request is pending.
  return Fail(device, outcome, "the device kept asking: stopped after " + std::to_string(limit));
}

}  // namespace devhost
