/*
 * Builds the transport for the link chosen in the options, plus a one-line description of it. The
 * embedded case first starts the simulator, optionally seeded with registers, and then connects to
 * it over TCP on loopback like any TCP device. The stop signal's descriptor goes to each transport
 * it opens.
 */
#include "devhost/link/DeviceLink.h"

#include "devhost/link/ModbusContext.h"
#include "devhost/run/StopSignal.h"

namespace devhost {

DeviceLink OpenLink(const Options& options) {
  DeviceLink link;
  const int interrupt = StopSignal::Descriptor();
  switch (options.link) {
    case Options::Link::Tcp:
      link.transport = ModbusLink::OpenTcp(options.tcpHost, options.tcpPort, RESPONSE_TIMEOUT,
                                           options.rtu.slave, interrupt);
      link.description = "Modbus TCP " + HostPort(options.tcpHost, options.tcpPort);
      // Unit id 1 is left out of the description; any other is named.
      if (options.rtu.slave != 1) {
        link.description += ", unit id " + std::to_string(options.rtu.slave);
      }
      break;
    case Options::Link::Rtu:
      link.transport = ModbusLink::OpenRtu(options.rtu, RESPONSE_TIMEOUT, interrupt);
      // Example: baud 9600, parity 'N' and slave 1 give "… 9600 8N1, slave 1".
      link.description = "Modbus RTU " + options.rtu.device + " " +
                         std::to_string(options.rtu.baud) + " 8" + options.rtu.parity +
                         "1, slave " + std::to_string(options.rtu.slave);
      break;
    case Options::Link::Embedded: {
      BatteryModel model;
      if (!options.simRegisters.empty()) model.seed(options.simRegisters);
      link.simulator = SimulatedMonitor::StartTcp(std::move(model));
      // The port is asked of the simulator once it has started, not taken from the options.
      const int port = link.simulator->port();
      // The simulator is always addressed as unit 1.
      link.transport = ModbusLink::OpenTcp("127.0.0.1", port, RESPONSE_TIMEOUT, 1, interrupt);
      link.description =
          "built-in simulated battery monitor, Modbus TCP 127.0.0.1:" + std::to_string(port);
      break;
    }
  }
  return link;
}

}  // namespace devhost
