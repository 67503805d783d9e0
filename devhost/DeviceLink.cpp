/*
 * Opens the Modbus transport that the options choose: TCP to a host, RTU on a serial device, or an
 * embedded simulated battery monitor served over TCP on the loopback address. It also gives the
 * link a one-line description for messages. Whichever case runs, the transport is tied to the stop
 * signal's descriptor, so a pending exchange can be interrupted.
 */
#include "devhost/DeviceLink.h"

#include "devhost/ModbusContext.h"
#include "devhost/StopSignal.h"

namespace devhost {

DeviceLink OpenLink(const Options& options) {
  DeviceLink link;
  std::unique_ptr<ModbusLink> modbus;
  switch (options.link) {
    case Options::Link::Tcp:
      modbus = ModbusLink::OpenTcp(options.tcpHost, options.tcpPort, RESPONSE_TIMEOUT);
      link.description = "Modbus TCP " + HostPort(options.tcpHost, options.tcpPort);
      break;
    case Options::Link::Rtu:
      modbus = ModbusLink::OpenRtu(options.rtu, RESPONSE_TIMEOUT);
      link.description = "Modbus RTU " + options.rtu.device + " " +
                         std::to_string(options.rtu.baud) + " 8" + options.rtu.parity +
                         "1, slave " + std::to_string(options.rtu.slave);
      break;
    case Options::Link::Embedded: {
      BatteryModel model;
      if (!options.simRegisters.empty()) model.seed(options.simRegisters);
      link.simulator = SimulatedMonitor::StartTcp(std::move(model));
      // The port is read from the started simulator, not from the options, so the client connects
      // wherever the simulator actually listens.
      const int port = link.simulator->port();
      modbus = ModbusLink::OpenTcp("127.0.0.1", port, RESPONSE_TIMEOUT);
      link.description =
          "built-in simulated battery monitor, Modbus TCP 127.0.0.1:" + std::to_string(port);
      break;
    }
  }
  modbus->setInterrupt(StopSignal::Descriptor());
  link.transport = std::move(modbus);
  return link;
}

}  // namespace devhost
