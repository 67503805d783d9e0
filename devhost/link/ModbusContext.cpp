#include "devhost/link/ModbusContext.h"

#include <netdb.h>
#include <sys/socket.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <stdexcept>

namespace devhost {

const std::vector<int>& SerialRates() {
  // libmodbus's own list, under the same conditions: a rate counts where the
  // platform's <termios.h> has its speed.
  static const std::vector<int> rates{
      110,     300, 600, 1200, 2400, 4800, 9600, 19200, 38400,
#ifdef B57600
      57600,
#endif
#ifdef B115200
      115200,
#endif
#ifdef B230400
      230400,
#endif
#ifdef B460800
      460800,
#endif
#ifdef B500000
      500000,
#endif
#ifdef B576000
      576000,
#endif
#ifdef B921600
      921600,
#endif
#ifdef B1000000
      1000000,
#endif
#ifdef B1152000
      1152000,
#endif
#ifdef B1500000
      1500000,
#endif
#ifdef B2500000
      2500000,
#endif
#ifdef B3000000
      3000000,
#endif
#ifdef B3500000
      3500000,
#endif
#ifdef B4000000
      4000000,
#endif
  };
  return rates;
}

std::string HostPort(const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

modbus_t* NewTcpContext(const std::string& host, int port, bool listening) {
  const std::string service = std::to_string(port);
  // libmodbus resolves the host again when it connects or listens, but says only
  // "Connection refused" when that fails.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG | (listening ? AI_PASSIVE : 0);
  addrinfo* found = nullptr;
  const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (error != 0) throw std::runtime_error("cannot resolve " + host + ": " + gai_strerror(error));
  freeaddrinfo(found);
  modbus_t* context = modbus_new_tcp_pi(host.c_str(), service.c_str());
  if (context == nullptr) {
    throw std::runtime_error("cannot set up Modbus TCP for " + HostPort(host, port) + ": " +
                             modbus_strerror(errno));
  }
  return context;
}

modbus_t* NewRtuContext(const RtuSettings& line) {
  const std::vector<int>& rates = SerialRates();
  if (std::find(rates.begin(), rates.end(), line.baud) == rates.end()) {
    throw std::runtime_error(line.device + " cannot run at " + std::to_string(line.baud) + " baud");
  }
  modbus_t* context = modbus_new_rtu(line.device.c_str(), line.baud, line.parity, 8, 1);
  if (context == nullptr) {
    throw std::runtime_error("cannot set up " + line.device + ": " + modbus_strerror(errno));
  }
  return context;
}

// libmodbus's TCP connect leaves EINPROGRESS when it times out; a file that is no
// terminal fails the serial line's settings with ENOTTY; a terminal in exclusive
// mode (TIOCEXCL) refuses the open with EBUSY.
std::string ConnectFailure(int error, std::chrono::milliseconds timeout) {
  if (error == EINPROGRESS) {
    std::ostringstream text;
    text << "no connection within " << static_cast<double>(timeout.count()) / 1000 << " s";
    return text.str();
  }
  if (error == ENOTTY) return "not a serial device";
  if (error == EBUSY) return LINE_EXCLUSIVE;
  return modbus_strerror(error);
}

}  // namespace devhost
