// The link to the battery monitor that the runner polls: a real device over TCP or
// RTU, or the built-in simulator on a loopback port.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "devhost/link/Transport.h"
#include "devhost/run/Options.h"
#include "devhost/sim/SimulatedMonitor.h"

namespace devhost {

// Long enough for a 125-register answer at 9600 baud (255 bytes of 11 bits: 0.29 s)
// plus the device's own delay.
inline constexpr std::chrono::milliseconds RESPONSE_TIMEOUT{1000};

struct DeviceLink {
  std::unique_ptr<SimulatedMonitor> simulator;  // only for the built-in one
  std::unique_ptr<Transport> transport;
  std::string description;
};

// Throws std::runtime_error with a one-line reason.
DeviceLink OpenLink(const Options& options);

}  // namespace devhost
