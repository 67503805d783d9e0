// libmodbus contexts for the links a command line names: Modbus TCP with a host
// given by name or by IPv4 or IPv6 literal, Modbus RTU at a rate the serial line
// runs at.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <modbus/modbus.h>

#include "devhost/link/ModbusLink.h"

namespace devhost {

// The rates libmodbus sets on a serial line, in rising order: those it maps to a
// termios speed. It opens the line at 9600 for any other rate, without a word.
const std::vector<int>& SerialRates();

// "host:port", with an IPv6 literal in brackets: "[::1]:502".
std::string HostPort(const std::string& host, int port);

// A TCP context that connects to `host` or, `listening`, listens on it. The host is a
// name, an IPv4 literal or an IPv6 literal without brackets. Throws
// std::runtime_error when the host does not resolve.
modbus_t* NewTcpContext(const std::string& host, int port, bool listening);

// Throws std::runtime_error for a rate outside SerialRates().
modbus_t* NewRtuContext(const RtuSettings& line);

// What a serial line held by another process fails with: its lock is held.
inline constexpr const char* LINE_IN_USE = "in use by another process";
// What the open of a line in exclusive mode (TIOCEXCL) fails with, for a process
// without CAP_SYS_ADMIN. The mode lasts until the line's last descriptor is closed:
// a run killed before it could clear it leaves it set while another process (socat,
// say) keeps the line open, and then no process uses the line.
inline constexpr const char* LINE_EXCLUSIVE =
    "in exclusive mode: in use by another process, or left so by a run that was killed "
    "while another process keeps the line open";

// Why modbus_connect() failed, from its errno, in a user's words; `timeout` is the
// context's response time-out, which bounds a TCP connect.
std::string ConnectFailure(int error, std::chrono::milliseconds timeout);

}  // namespace devhost
