// How the host's Modbus master reaches a device: one request PDU out, one answer
// PDU back. The master core knows nothing else of the wire; libmodbus (RTU, TCP)
// and the tests' script are backends behind this table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devhost {

// A PDU: function code first, no address, header or checksum.
using Pdu = std::vector<std::uint8_t>;

struct Answer {
  bool ok = false;    // false: time-out, broken frame or link failure
  Pdu pdu;            // the device's answer as it came, exception answers included
  std::string error;  // why there is no answer
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends `request` and waits for the device's answer to it; what the link still
  // holds from an earlier request (a late answer) is never taken for it.
  virtual Answer exchange(const Pdu& request) = 0;
};

}  // namespace devhost
