// The libmodbus backend of the host's master: Modbus RTU on a serial line or
// Modbus TCP. The device's answer is taken raw, so the plug-in, not the library,
// judges whether a write was echoed right.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <modbus/modbus.h>

#include "devhost/Transport.h"

namespace devhost {

struct RtuSettings {
  std::string device;
  int baud = 9600;
  char parity = 'N';  // 'N', 'E' or 'O'
  int slave = 1;
};

class ModbusLink : public Transport {
 public:
  // Throw std::runtime_error with a one-line reason when the link cannot be opened.
  static std::unique_ptr<ModbusLink> OpenTcp(const std::string& host, int port,
                                             std::chrono::milliseconds timeout);
  static std::unique_ptr<ModbusLink> OpenRtu(const RtuSettings& settings,
                                             std::chrono::milliseconds timeout);
  ~ModbusLink() override;
  ModbusLink(const ModbusLink&) = delete;
  ModbusLink& operator=(const ModbusLink&) = delete;

  Answer exchange(const Pdu& request) override;

 private:
  ModbusLink(modbus_t* context, int trailerLength, std::chrono::milliseconds timeout);
  // After a time-out the device may still answer: wait that long once more and drop
  // what came, so the answer cannot pass for the next request's.
  void drainLateAnswer();

  modbus_t* context_;
  int trailerLength_;  // the checksum after the PDU: 2 on RTU, none on TCP
  std::chrono::milliseconds timeout_;
};

}  // namespace devhost
