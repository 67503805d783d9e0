/*
 * Checks a device's answer PDU against the request it answers and, when it fits, unpacks its
 * big-endian words into the order the device's receive image expects. An exception answer fails
 * the first check because its function byte has the high bit set and so never equals the request's
 * function.
 */
#include "devhost/link/AnswerDecoder.h"

namespace devhost {
namespace {

std::uint16_t Word(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

std::optional<std::vector<std::uint16_t>> DecodeAnswer(const ModbusRequest& request,
                                                       const std::uint8_t* pdu,
                                                       std::size_t length) {
  if (pdu == nullptr || length < 1 || pdu[0] != request.function) return std::nullopt;
  switch (request.function) {
    case FC_READ_HOLDING_REGISTERS: {
      // 3, byte count, 2 bytes per register.
      if (length < 2) return std::nullopt;
      const std::size_t byteCount = pdu[1];
      // The byte count must match the registers asked for and fill the frame exactly: a request
      // for 3 registers needs byteCount 6 and length 8.
      if (byteCount != 2u * static_cast<std::size_t>(request.count) || length != 2 + byteCount) {
        return std::nullopt;
      }
      std::vector<std::uint16_t> words(byteCount / 2);
      for (std::size_t i = 0; i < words.size(); ++i) words[i] = Word(pdu + 2 + 2 * i);
      return words;
    }
    case FC_WRITE_SINGLE_REGISTER:
      // 6, address, value.
      if (length != 5) return std::nullopt;
      // The echo carries the address in bytes 1–2 and the value in bytes 3–4; the image wants the
      // value first.
      return std::vector<std::uint16_t>{Word(pdu + 3), Word(pdu + 1)};
    case FC_WRITE_MULTIPLE_REGISTERS:
      // 16, address, count.
      if (length != 5) return std::nullopt;
      return std::vector<std::uint16_t>{FC_WRITE_MULTIPLE_REGISTERS, Word(pdu + 3)};
  }
  // Any other function code has no decoding and is refused.
  return std::nullopt;
}

}  // namespace devhost
