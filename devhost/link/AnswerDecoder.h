// Turns the PDU of a device's answer (function code first, no address or checksum)
// into the words the device sees in its receive image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "devhost/link/ModbusRequest.h"

namespace devhost {

// The receive image of a valid answer to `request`:
//  - read: the registers, in order, as native numbers;
//  - single-register write: word 0 the echoed value, word 1 the echoed address;
//  - multiple-register write: word 0 is 16, word 1 the echoed register count.
// Empty for an exception answer, a frame of the wrong size or function, or a read
// that does not carry exactly the registers requested. The echo of a write is not
// compared with what was written: the device decides that.
std::optional<std::vector<std::uint16_t>> DecodeAnswer(const ModbusRequest& request,
                                                       const std::uint8_t* pdu, std::size_t length);

}  // namespace devhost
