// The libmodbus backend of the host's master: Modbus RTU on a serial line or
// Modbus TCP. The device's answer is taken raw, so the plug-in, not the library,
// judges whether a write was echoed right.
//
// libmodbus opens and closes the link. Over TCP the link frames the exchange on the
// library's socket itself: libmodbus sends raw requests with transaction id 0 and
// takes whatever frame comes next, so a late answer would pass for the next
// request's. Here every request carries an id of its own and only the answer that
// carries it (and the request's unit id) is taken; earlier answers are read whole
// and dropped.
//
// Over RTU frames carry no id, but a slave answers its requests in order. After an
// exchange that may leave an answer still to come (a time-out, a broken frame, a
// frame that is not an answer to the request: another function, or a read's answer
// with another register count) the link is out of step. Before its next request it
// reads one register, an answer of 7 bytes that no poll block's shares, and drops
// every frame until that answer has come: whatever the device still owed for the
// requests before it came first. Until then it sends no other request; when the
// answer does not come within the time-out, the exchange fails and the next one
// tries again. The line is flushed before each request, and held for this process
// alone while open: an exclusive lock, taken before libmodbus opens and sets up the
// line, and TIOCEXCL against other openers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <modbus/modbus.h>

#include "devhost/files/Descriptor.h"
#include "devhost/link/Transport.h"

namespace devhost {

struct RtuSettings {
  std::string device;
  int baud = 9600;
  char parity = 'N';  // 'N', 'E' or 'O'
  int slave = 1;
};

class ModbusLink : public Transport {
 public:
  // Throw std::runtime_error with a one-line reason when the link cannot be opened
  // (connecting to a TCP device takes at most `timeout`). While `interruptFd` is
  // readable (the stop signal's descriptor; -1: none) an exchange stops waiting and
  // fails as "interrupted"; when it became readable during the connect, the link is
  // returned unconnected, to be opened again by its first exchange.
  static std::unique_ptr<ModbusLink> OpenTcp(const std::string& host, int port,
                                             std::chrono::milliseconds timeout, int unit = 1,
                                             int interruptFd = -1);
  // A line that another process holds open through a ModbusLink is refused.
  static std::unique_ptr<ModbusLink> OpenRtu(const RtuSettings& settings,
                                             std::chrono::milliseconds timeout,
                                             int interruptFd = -1);
  ~ModbusLink() override;
  ModbusLink(const ModbusLink&) = delete;
  ModbusLink& operator=(const ModbusLink&) = delete;

  // A link that an earlier exchange found lost (closed by the device, an I/O error,
  // a TCP stream out of step) or that has hung up since is closed and opened again
  // first; when that fails, the exchange fails with the reason.
  Answer exchange(const Pdu& request) override;

 private:
  enum class Framing { Tcp, Rtu };
  enum class Received { Frame, Broken, TimedOut, Interrupted, Lost };
  ModbusLink(modbus_t* context, Framing framing, std::string name,
             std::chrono::milliseconds timeout, int interruptFd);
  // Throws std::runtime_error when the link cannot be opened.
  void connect();
  // libmodbus's connect, and for RTU the claim on the line; the reason when it fails.
  bool openContext(std::string& reason);
  // Takes the RTU line's lock; the reason when it cannot.
  bool lockLine(std::string& reason);
  void closeContext();
  bool hungUp() const;
  bool reopen(std::string& error);
  Answer exchangeTcp(const Pdu& request);
  Answer exchangeRtu(const Pdu& request);
  // The next whole frame of received_ carrying `transaction`; earlier ones dropped.
  bool takeTcpAnswer(std::uint16_t transaction, Answer& answer);
  Answer lose(std::string error);
  bool sendRtu(const Pdu& request, std::string& error);
  // The next RTU frame; `pdu` holds its PDU for Frame, `error` says why for the others.
  Received receiveRtu(std::chrono::steady_clock::time_point deadline, Pdu& pdu, std::string& error);
  // Brings an out-of-step line back in step; false, with the failed exchange, when
  // it could not.
  bool resynchronise(Answer& failed);

  modbus_t* context_;
  Framing framing_;
  std::string name_;  // host:port or the serial device, for messages
  std::chrono::milliseconds timeout_;
  int interruptFd_;
  Descriptor lineLock_;  // RTU: holds the line's lock while the line is open
  bool lost_ = false;
  bool outOfStep_ = false;  // RTU: an answer may still be on its way
  std::uint16_t transaction_ = 0;
  std::vector<std::uint8_t> received_;  // TCP bytes read but not yet taken as a frame
};

}  // namespace devhost
