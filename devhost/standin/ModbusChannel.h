// The host's side of one device's Modbus link: the request the device issued last
// and has not had answered. The plug-in issues at most one request at a time; a new
// one replaces an unanswered one, as on the real host.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "devhost/link/ModbusRequest.h"

class SPModbus;

class ModbusChannel {
 public:
  void submit(devhost::ModbusRequest request);
  std::optional<devhost::ModbusRequest> pending() const;
  // Forgets the pending request (the answer was handed over, or the exchange failed).
  void settle();
  // The pending request, forgotten in the same step: a request submitted after it is
  // kept for the next exchange.
  std::optional<devhost::ModbusRequest> take();

 private:
  mutable std::mutex mutex_;
  std::optional<devhost::ModbusRequest> pending_;
};

namespace devhost {

// Places `words` in the device's receive image and calls its process_payload, as the
// host's master does with a decoded answer. At most RX_REGISTER_CAPACITY words.
int DeliverWords(SPModbus& device, const std::vector<std::uint16_t>& words);

}  // namespace devhost
