// The Modbus TCP frame around a PDU: a seven-byte header of transaction id,
// protocol id (0 for Modbus), the length of what follows (unit id and PDU) and the
// unit id, all big-endian. The transaction id is what ties an answer to its request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devhost/link/Transport.h"

namespace devhost {

inline constexpr std::size_t MBAP_HEADER_SIZE = 7;

struct MbapHeader {
  std::uint16_t transaction = 0;
  std::uint16_t protocol = 0;
  std::uint16_t length = 0;  // unit id and PDU
  std::uint8_t unit = 0;
};

// A request or an answer with its header; the header's length is left out: the
// frame's own is written.
std::vector<std::uint8_t> FramePdu(const MbapHeader& header, const Pdu& pdu);
MbapHeader ReadMbapHeader(const std::uint8_t* bytes);
// Why a frame with this header cannot be Modbus (a protocol id other than 0, a
// length outside 1 to 254); empty when it can. After such a header the stream has
// no known frame boundary left.
std::string MbapHeaderFault(const MbapHeader& header);

}  // namespace devhost
