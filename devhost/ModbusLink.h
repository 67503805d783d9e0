// The libmodbus backend of the host's master: Modbus RTU on a serial line or
// Modbus TCP. The device's answer is taken raw, so the plug-in, not the library,
// judges whether a write was echoed right.
//
// libmodbus opens and closes the link. Over TCP the link frames the exchange on the
// library's socket itself: libmodbus sends raw requests with transaction id 0 and
// takes whatever frame comes next, so a late answer would pass for the next
// request's. Here every request carries an id of its own and only the answer that
// carries it (and the request's unit id) is taken; earlier answers are read whole
// and dropped. Over RTU frames carry no id: the line is flushed before each
// request, and after a time-out the link waits one more time-out and flushes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

  // While `fd` is readable, an exchange stops waiting and fails as "interrupted"
  // (the stop signal's descriptor; -1: none).
  void setInterrupt(int fd) { interruptFd_ = fd; }
  // A link that an earlier exchange found lost (closed by the device, an I/O error,
  // a TCP stream out of step) or that has hung up since is closed and opened again
  // first; when that fails, the exchange fails with the reason.
  Answer exchange(const Pdu& request) override;

 private:
  enum class Framing { Tcp, Rtu };
  ModbusLink(modbus_t* context, Framing framing, std::string name,
             std::chrono::milliseconds timeout);
  bool hungUp() const;
  bool reopen(std::string& error);
  Answer exchangeTcp(const Pdu& request);
  Answer exchangeRtu(const Pdu& request);
  // The next whole frame of received_ carrying `transaction`; earlier ones dropped.
  bool takeTcpAnswer(std::uint16_t transaction, Answer& answer);
  Answer lose(std::string error);
  // After a time-out the device may still answer: wait that long once more and drop
  // what came, so the answer cannot pass for the next request's.
  void drainLateAnswer();

  modbus_t* context_;
  Framing framing_;
  std::string name_;  // host:port or the serial device, for messages
  std::chrono::milliseconds timeout_;
  int interruptFd_ = -1;
  bool lost_ = false;
  std::uint16_t transaction_ = 0;
  std::vector<std::uint8_t> received_;  // TCP bytes read but not yet taken as a frame
};

}  // namespace devhost
