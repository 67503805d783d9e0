// The devhost command line.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "devhost/link/ModbusLink.h"

namespace devhost {

// A command line that cannot be run; what() is the one line to show.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RegisterWrite {
  int address = 0;
  std::vector<std::uint16_t> values;  // one: function 6 (code 206); several: 16 (code 210)
};

struct Options {
  enum class Link { Embedded, Tcp, Rtu };
  Link link = Link::Embedded;
  std::string tcpHost;
  int tcpPort = 0;
  RtuSettings rtu;  // its slave id is also the unit id of TCP requests
  std::string simRegisters;
  std::string plugin;
  unsigned dataId = 1;
  std::string settings;
  std::string workdir;
  int rounds = 1;
  double interval = 0.0;
  std::string restore;
  std::string history;
  std::string events;
  std::string points;
  std::optional<RegisterWrite> write;
  bool help = false;
};

// Throws UsageError for an unknown option, a missing, empty or malformed value, or
// options that do not go together.
Options ParseOptions(const std::vector<std::string>& args, const std::string& defaultPlugin);
std::string Usage();

// cellrack-sim's command line: the link's options (port 0 takes a free one; --slave
// only with --rtu) and --sim-registers, with the same values and refusals as
// devhost's. The link is Tcp, 127.0.0.1:1502 unless given, or Rtu.
Options ParseSimulatorOptions(const std::vector<std::string>& args);

// Pieces shared with cellrack-sim. Each throws UsageError naming its option.
long long ParseNumber(const std::string& option, const std::string& text, long long low,
                      long long high);
// HOST:PORT, HOST a name or an IPv4 literal, or [IPv6 literal]:PORT; `host` is left
// without the brackets. The port runs from `lowestPort` to 65535.
void ParseHostPort(const std::string& option, const std::string& text, std::string& host, int& port,
                   int lowestPort);
// One of SerialRates().
int ParseBaud(const std::string& text);
char ParseParity(const std::string& text);

}  // namespace devhost
