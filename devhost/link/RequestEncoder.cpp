/*
 * Checks a queued request against what one Modbus PDU can carry, then writes the function code,
 * the address and the function's own fields as big-endian words; a request that does not fit gives
 * no PDU at all, so nothing partial reaches the wire.
 */
#include "devhost/link/RequestEncoder.h"

namespace devhost {
namespace {

// Only the low 16 bits are kept: 0x1FFFF gives FF FF.
void PutWord(Pdu& pdu, int word) {
  pdu.push_back(static_cast<std::uint8_t>((word >> 8) & 0xFF));
  pdu.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

bool Fits(const ModbusRequest& request) {
  if (request.address < 0 || request.address > 0xFFFF) return false;
  switch (request.function) {
    case FC_READ_HOLDING_REGISTERS:
      return request.count >= 1 && request.count <= 125;
    case FC_WRITE_SINGLE_REGISTER:
      return request.values.size() == 1;
    case FC_WRITE_MULTIPLE_REGISTERS:
      // The count must equal the words given, since both the word count and the byte count are
      // written from the values; 123 words make 246 bytes, which still fits the one byte count.
      return !request.values.empty() && request.values.size() <= 123 &&
             request.values.size() == static_cast<std::size_t>(request.count);
  }
  return false;
}

}  // namespace

std::optional<Pdu> EncodeRequest(const ModbusRequest& request) {
  if (!Fits(request)) return std::nullopt;
  Pdu pdu{request.function};
  PutWord(pdu, request.address);
  switch (request.function) {
    case FC_READ_HOLDING_REGISTERS:
      PutWord(pdu, request.count);
      break;
    case FC_WRITE_SINGLE_REGISTER:
      PutWord(pdu, request.values.empty() ? 0 : request.values.front());
      break;
    case FC_WRITE_MULTIPLE_REGISTERS:
      PutWord(pdu, static_cast<int>(request.values.size()));
      pdu.push_back(static_cast<std::uint8_t>(2 * request.values.size()));
      for (std::uint16_t word : request.values) PutWord(pdu, word);
      break;
  }
  return pdu;
}

}  // namespace devhost
