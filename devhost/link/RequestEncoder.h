// Turns a request that a device queued into the PDU that goes on the wire.
#pragma once

#include <optional>

#include "devhost/link/ModbusRequest.h"
#include "devhost/link/Transport.h"

namespace devhost {

// Big-endian words, as Modbus sends them. A read of 125 registers from 250:
// 03 00 FA 00 7D. Empty for a request that Modbus cannot carry: an address
// outside 0..65535, a read of other than 1 to 125 registers, a multiple write of
// other than 1 to 123.
std::optional<Pdu> EncodeRequest(const ModbusRequest& request);

}  // namespace devhost
