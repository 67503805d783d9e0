/*
 * Builds and reads the 7-field MBAP header that frames a PDU for Modbus TCP. Its length field
 * counts the unit id plus the PDU. MbapHeaderFault then vets a received header before its length
 * is trusted.
 */
#include "devhost/link/MbapFrame.h"

namespace devhost {
namespace {

// The unit id and a PDU of at most 253 bytes.
constexpr int MAX_LENGTH = 254;

void PutWord(std::vector<std::uint8_t>& out, std::uint16_t word) {
  out.push_back(static_cast<std::uint8_t>(word >> 8));
  out.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

std::uint16_t Word(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

// Example: a 5-byte PDU gets length 6 in the header, followed by the unit id and the 5 bytes.
std::vector<std::uint8_t> FramePdu(const MbapHeader& header, const Pdu& pdu) {
  std::vector<std::uint8_t> frame;
  frame.reserve(MBAP_HEADER_SIZE + pdu.size());
  PutWord(frame, header.transaction);
  PutWord(frame, header.protocol);
  PutWord(frame, static_cast<std::uint16_t>(1 + pdu.size()));
  frame.push_back(header.unit);
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

// `bytes` must hold a whole header. The fields are big-endian: transaction, protocol, length, and
// then the unit byte.
MbapHeader ReadMbapHeader(const std::uint8_t* bytes) {
  return MbapHeader{Word(bytes), Word(bytes + 2), Word(bytes + 4), bytes[6]};
}

// Empty means acceptable. A nonzero protocol is reported first; otherwise a length of 0 or above
// 254 is reported.
std::string MbapHeaderFault(const MbapHeader& header) {
  if (header.protocol != 0) return "protocol id " + std::to_string(header.protocol);
  if (header.length < 1 || header.length > MAX_LENGTH) {
    return "length " + std::to_string(header.length);
  }
  return {};
}

}  // namespace devhost
