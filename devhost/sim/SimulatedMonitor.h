// A simulated battery monitor behind a libmodbus server, on TCP or on a serial
// device. It serves one client at a time from a thread of its own: reads of up to
// 125 registers (function 3) and writes with functions 6 and 16. A read from
// register 0 starts a new round, so the values drift from round to round.
//
// On a serial line a frame is what reaches it until the line has been silent for 3.5
// characters; one that is not a whole request for its slave id (another slave's
// frame, a late answer, noise) is dropped whole, so the request after it is read
// from its first byte.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devhost/link/ModbusLink.h"
#include "devhost/sim/BatteryModel.h"
#include "devhost/sim/SimFault.h"

namespace devhost {

class SimulatedMonitor {
 public:
  // Listens on host:port; port 0 takes a free one (see port()). Throws
  // std::runtime_error when it cannot listen or open the device.
  static std::unique_ptr<SimulatedMonitor> StartTcp(BatteryModel model,
                                                    const std::string& host = "127.0.0.1",
                                                    int port = 0);
  static std::unique_ptr<SimulatedMonitor> StartRtu(BatteryModel model, const RtuSettings& line);
  ~SimulatedMonitor();
  SimulatedMonitor(const SimulatedMonitor&) = delete;
  SimulatedMonitor& operator=(const SimulatedMonitor&) = delete;

  int port() const { return port_; }
  // The serial line hung up (the other end of a pseudo-terminal pair closed, the
  // device went away); the monitor serves no more.
  bool lineGone() const { return lineGone_; }
  // Replaces the fault in force; its request count starts now.
  void setFault(const Fault& fault);
  std::vector<std::uint16_t> registers() const;
  int requestsServed() const;

 private:
  SimulatedMonitor(modbus_t* context, BatteryModel model);
  void serveTcp(int listener);
  void serveRtu();
  enum class LineState { Quiet, Readable, Gone };
  // Waits up to 100 ms for `fd` to become readable; Quiet on stop or time-out.
  LineState wait(int fd) const;
  // The bytes that reach the line until it has been silent for frameGap_ (at most one
  // more than a frame can hold); false when the line went away.
  bool readFrame(int line, std::vector<std::uint8_t>& frame) const;
  // The request that `frame` holds, as libmodbus reads it: its length when the frame
  // is one whole request for this slave, 0 or -1 when it is not.
  int takeRequest(const std::vector<std::uint8_t>& frame, std::uint8_t* query);
  void handle(const std::uint8_t* query, int length);
  Fault takeFault();
  void reply(const std::uint8_t* query, int length, const Fault& fault);
  void answerWrongEcho(const std::uint8_t* query, int length);
  void storeWrite(const std::uint8_t* query, int length);

  modbus_t* context_;
  modbus_mapping_t* mapping_;
  mutable std::mutex mutex_;  // model_, fault_, served_
  BatteryModel model_;
  Fault fault_;
  int seen_ = 0;    // requests since the fault was set
  int served_ = 0;  // requests received in all
  int port_ = 0;
  std::chrono::microseconds frameGap_{0};  // RTU: the silence that ends a frame
  std::atomic<bool> stop_{false};
  std::atomic<bool> lineGone_{false};
  std::thread thread_;
};

}  // namespace devhost
