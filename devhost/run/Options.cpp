/*
 * Turns devhost's and cellrack-sim's argument lists into Options. Each entry point starts from its
 * own defaults, hands the arguments to Apply with its own table of option setters, then lets
 * CheckLink refuse link options that do not go together. Apply returns the set of options given,
 * because a field left at its default cannot tell whether it was set, and the checks after it go
 * by that set. The simulator's table reuses devhost's setters for the link options and differs
 * only in letting --tcp take port 0. Every refusal is a UsageError whose text names the option and
 * the value.
 */
#include "devhost/run/Options.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "devhost/link/ModbusContext.h"

namespace devhost {
namespace {

// Splits at the first '=': the address before it, the values after it. Example: "100=7,8" writes 7
// and 8 from register 100, while "100=" (no values) and "100" (no '=') are both refused.
RegisterWrite ParseWrite(const std::string& text) {
  const auto equals = text.find('=');
  if (equals == std::string::npos) throw UsageError("--write expects ADDRESS=VALUE[,VALUE...]");
  RegisterWrite write;
  write.address = static_cast<int>(ParseNumber("--write", text.substr(0, equals), 0, 65535));
  // Every value between commas, the last one too: "1,2," has lost a value as "1,,2"
  // has, and is refused the same way.
  const std::string values = text.substr(equals + 1);
  std::size_t begin = 0;
  // An empty value list skips the loop and is refused below. Otherwise each pass takes the text up
  // to the next comma, or to the end once find returns npos, since substr then takes all that is
  // left; an empty piece fails ParseNumber.
  while (!values.empty()) {
    const std::size_t comma = values.find(',', begin);
    const std::string value = values.substr(begin, comma - begin);
    write.values.push_back(static_cast<std::uint16_t>(ParseNumber("--write", value, 0, 65535)));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  // 123 is the most registers one Modbus write-multiple request (function 16) may carry.
  if (write.values.empty() || write.values.size() > 123) {
    throw UsageError("--write takes 1 to 123 values");
  }
  return write;
}

// A decimal of digits with an optional fraction ("0.5", ".5", "5."), as from_chars
// reads one in fixed format: no exponent, hexadecimal, plus sign or spaces. A minus
// sign, an infinity or a NaN that it reads falls outside the range.
double ParseSeconds(const std::string& text) {
  double seconds = 0.0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
  // from_chars leaves stop short of the end on trailing text ("1e3" stops at 'e') and sets an
  // error on empty text. A NaN fails both comparisons. "-0" reads as -0.0, which passes the range
  // test, so signbit refuses it. Example: "1.5" passes and "90000" is refused.
  if (stop != end || error != std::errc() || !(seconds >= 0.0 && seconds <= 86400.0) ||
      std::signbit(seconds)) {
    const std::string expected = "seconds from 0 to 86400 (digits, a fraction allowed: 0.5)";
    throw UsageError("--interval expects " + expected + ", not '" + text + "'");
  }
  return seconds;
}

using Setter = std::function<void(Options&, const std::string&)>;
using Setters = std::map<std::string, Setter>;

// devhost connects to a port; cellrack-sim listens, where port 0 takes a free one.
Setter TcpSetter(int lowestPort) {
  // The lambda keeps its own copy of lowestPort, so one factory serves devhost (1) and
  // cellrack-sim (0). --tcp both picks the link and sets host and port.
  return [lowestPort](Options& o, const std::string& v) {
    o.link = Options::Link::Tcp;
    ParseHostPort("--tcp", v, o.tcpHost, o.tcpPort, lowestPort);
  };
}

const Setters& DevhostSetters() {
  // Built once, on first use, and kept for the process. SimulatorSetters copies entries from it,
  // so a change to a shared link setter changes both command lines.
  static const Setters setters{
      {"--tcp", TcpSetter(1)},
      {"--rtu",
       [](Options& o, const std::string& v) {
         o.link = Options::Link::Rtu;
         o.rtu.device = v;
       }},
      {"--baud", [](Options& o, const std::string& v) { o.rtu.baud = ParseBaud(v); }},
      {"--parity", [](Options& o, const std::string& v) { o.rtu.parity = ParseParity(v); }},
      {"--slave",
       [](Options& o, const std::string& v) {
         // 1 to 247 are the addresses a Modbus slave may have; 0 is broadcast.
         o.rtu.slave = static_cast<int>(ParseNumber("--slave", v, 1, 247));
       }},
      {"--sim-registers", [](Options& o, const std::string& v) { o.simRegisters = v; }},
      {"--plugin", [](Options& o, const std::string& v) { o.plugin = v; }},
      {"--data-id",
       [](Options& o, const std::string& v) {
         // 4294967295 is the largest 32-bit unsigned value, so the cast keeps any accepted value
         // where unsigned has 32 bits.
         o.dataId = static_cast<unsigned>(ParseNumber("--data-id", v, 0, 4294967295LL));
       }},
      {"--settings", [](Options& o, const std::string& v) { o.settings = v; }},
      {"--workdir", [](Options& o, const std::string& v) { o.workdir = v; }},
      {"--rounds",
       [](Options& o, const std::string& v) {
         // 0 is accepted: the run then polls nothing.
         o.rounds = static_cast<int>(ParseNumber("--rounds", v, 0, 1000000));
       }},
      {"--interval", [](Options& o, const std::string& v) { o.interval = ParseSeconds(v); }},
      {"--restore", [](Options& o, const std::string& v) { o.restore = v; }},
      {"--history", [](Options& o, const std::string& v) { o.history = v; }},
      {"--events", [](Options& o, const std::string& v) { o.events = v; }},
      {"--points", [](Options& o, const std::string& v) { o.points = v; }},
      {"--write", [](Options& o, const std::string& v) { o.write = ParseWrite(v); }},
  };
  return setters;
}

// cellrack-sim takes the link's options, with devhost's values.
const Setters& SimulatorSetters() {
  // A lambda run once fills the table. --tcp gets its own setter with port 0 allowed, and the
  // other five names are copied from devhost's table, where at() throws if a name is absent.
  static const Setters setters = [] {
    Setters picked{{"--tcp", TcpSetter(0)}};
    for (const char* name : {"--rtu", "--baud", "--parity", "--slave", "--sim-registers"}) {
      picked.emplace(name, DevhostSetters().at(name));
    }
    return picked;
  }();
  return setters;
}

// Sets `options` from `args`; returns the options given (each at most once).
std::set<std::string> Apply(const Setters& setters, const std::vector<std::string>& args,
                            Options& options) {
  std::set<std::string> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // --help and -h take no value and may repeat. They are not put in `seen`, so the link checks
    // ignore them.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    const auto setter = setters.find(arg);
    if (setter == setters.end()) throw UsageError("unknown option '" + arg + "' (see --help)");
    // insert reports false for a name already present, so "--rounds 1 --rounds 2" is refused
    // rather than letting the last one win.
    if (!seen.insert(arg).second) throw UsageError(arg + " given twice");
    // The next argument is taken as the value whatever it looks like: "--plugin --rounds" sets the
    // plug-in path to "--rounds".
    if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
    // An empty path would read as "not given": the run would skip what was asked.
    if (args[i + 1].empty()) throw UsageError(arg + " needs a value, not an empty one");
    // ++i consumes the value, so the loop's own ++i moves on to the next option.
    setter->second(options, args[++i]);
  }
  return seen;
}

// `slaveOverTcp`: --slave is also the unit id of TCP requests (devhost's master);
// cellrack-sim's TCP server answers every unit id.
void CheckLink(const Options& options, const std::set<std::string>& seen, bool slaveOverTcp) {
  // With both given, the link would be whichever came last, so the pair is refused outright.
  if (seen.count("--tcp") != 0 && seen.count("--rtu") != 0) {
    throw UsageError("--tcp and --rtu exclude each other");
  }
  for (const char* serial : {"--baud", "--parity"}) {
    // Goes by the link chosen rather than by `seen`: cellrack-sim starts at Tcp, and only --rtu
    // moves either program to Rtu.
    if (seen.count(serial) != 0 && options.link != Options::Link::Rtu) {
      throw UsageError(std::string(serial) + " needs --rtu");
    }
  }
  // Past this line --slave came without --rtu. cellrack-sim refuses it, and devhost accepts it
  // only with --tcp, refusing it on the embedded link.
  if (seen.count("--slave") == 0 || options.link == Options::Link::Rtu) return;
  if (!slaveOverTcp) {
    throw UsageError("--slave needs --rtu: over TCP cellrack-sim answers every unit id");
  }
  if (options.link != Options::Link::Tcp) throw UsageError("--slave needs --rtu or --tcp");
}

// Digits only: no sign, no spaces ("+502" and " 502" are no port).
std::optional<long long> WholeNumber(const std::string& text, long long low, long long high) {
  long long value = 0;
  const char* end = text.data() + text.size();
  // from_chars would accept a leading minus, so the digit check refuses "-1" on its own. An
  // overflow sets an error, and an empty text fails both. Example: "502" within 1 to 65535 gives
  // 502, while "70000" gives nullopt.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || stop != end || error != std::errc() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

long long ParseNumber(const std::string& option, const std::string& text, long long low,
                      long long high) {
  const std::optional<long long> value = WholeNumber(text, low, high);
  if (!value) {
    throw UsageError(option + " expects a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'");
  }
  return *value;
}

void ParseHostPort(const std::string& option, const std::string& text, std::string& host, int& port,
                   int lowestPort) {
  // The longest name DNS can carry; IPv6 literals are shorter.
  constexpr std::size_t LONGEST_HOST = 253;
  // The last colon separates the port, so an IPv6 literal's own colons stay in the host part.
  // Example: in "[::1]:502" the last colon is at 5, text[4] is ']', and the name becomes "::1"
  // with port 502.
  const auto colon = text.rfind(':');
  bool wellFormed = colon != std::string::npos;
  std::string name;
  // A colon was found, so the text is not empty and front() has a character to read.
  if (wellFormed && text.front() == '[') {
    // colon >= 2 keeps colon - 1 inside the text and past the '['. The bracketed name must hold a
    // colon, so "[host]:502" is refused.
    wellFormed = colon >= 2 && text[colon - 1] == ']';
    if (wellFormed) name = text.substr(1, colon - 2);
    wellFormed = wellFormed && name.find(':') != std::string::npos;
  } else if (wellFormed) {
    name = text.substr(0, colon);
    wellFormed = name.find(':') == std::string::npos;  // an IPv6 literal needs its brackets
  }
  if (!wellFormed || name.empty() || name.size() > LONGEST_HOST) {
    throw UsageError(option + " expects HOST:PORT or [IPv6 address]:PORT, not '" + text + "'");
  }
  // The text after the colon goes through the digits-only reader, so "host:" and "host:+502" are
  // refused with the port message.
  const std::optional<long long> number = WholeNumber(text.substr(colon + 1), lowestPort, 65535);
  if (!number) {
    throw UsageError(option + " expects a port from " + std::to_string(lowestPort) +
                     " to 65535 after the host, not '" + text.substr(colon + 1) + "' in '" + text +
                     "'");
  }
  // host and port are assigned only after both parts passed, so a refused text leaves the caller's
  // values as they were.
  host = name;
  port = static_cast<int>(*number);
}

int ParseBaud(const std::string& text) {
  std::string rates;
  // The text must equal a rate's decimal spelling exactly, so "09600" matches nothing. The loop
  // builds the list for the message as it goes, and the list is complete only when no rate
  // matched.
  for (int rate : SerialRates()) {
    if (text == std::to_string(rate)) return rate;
    rates += (rates.empty() ? "" : ", ") + std::to_string(rate);
  }
  throw UsageError("--baud expects a rate the serial line runs at (" + rates + "), not '" + text +
                   "'");
}

char ParseParity(const std::string& text) {
  // Only upper case is accepted, so "n" is refused. The letter is returned as given.
  if (text == "N" || text == "E" || text == "O") return text[0];
  throw UsageError("--parity expects N, E or O, not '" + text + "'");
}

Options ParseOptions(const std::vector<std::string>& args, const std::string& defaultPlugin) {
  Options options;
  // Set before Apply, so that --plugin replaces it.
  options.plugin = defaultPlugin;
  const std::set<std::string> seen = Apply(DevhostSetters(), args, options);
  // true, because devhost's --slave also serves as the unit id of TCP requests.
  CheckLink(options, seen, true);
  // The link stays Embedded only when neither --tcp nor --rtu was given.
  if (seen.count("--sim-registers") != 0 && options.link != Options::Link::Embedded) {
    throw UsageError("--sim-registers seeds the embedded simulator: not with --tcp or --rtu");
  }
  return options;
}

Options ParseSimulatorOptions(const std::vector<std::string>& args) {
  Options options;
  // The defaults are set first, so that --tcp or --rtu on the command line replaces them.
  options.link = Options::Link::Tcp;
  options.tcpHost = "127.0.0.1";
  options.tcpPort = 1502;
  // The checks run on the set Apply returns, after every argument has been applied.
  CheckLink(options, Apply(SimulatorSetters(), args, options), false);
  return options;
}

// main prints this when --help or -h is given, and no run follows.
std::string Usage() {
  return R"(usage: devhost [options]
Loads cellrack.so like the host, polls a battery monitor over Modbus and shows what
the plug-in hands the host. Without --tcp or --rtu it polls a built-in simulated
battery monitor on a loopback port.

  --tcp HOST:PORT             Modbus TCP device; HOST a name, an IPv4 address or an
                              IPv6 address in brackets ([::1]:502)
  --rtu DEVICE                Modbus RTU device on a serial line, with
    --baud N  --parity N|E|O  --slave ID     (defaults 9600, N, 1)
  --slave ID                  with --tcp: the unit id of the requests (default 1)
  --sim-registers FILE        seed the built-in simulator: 'address value' lines
  --plugin PATH               the plug-in to load (default: the built cellrack.so)
  --data-id N                 the device's data identifier (default 1)
  --settings FILE             the device's JSON settings (default {})
  --workdir DIR               working directory (where ./ini/ signal files are found)
  --rounds N                  poll rounds (default 1; 0 polls nothing)
  --interval SECONDS          pause between rounds (default 0)
  --restore FILE              hand the file's bytes to LoadFromCache first
  --history FILE              append every record the history store receives
  --events FILE               one JSON line per host call the plug-in makes
  --points FILE               after the last round, the point object as returned
  --write ADDRESS=VALUE[,VALUE...]   write registers through DeviceIoControl
)";
}

}  // namespace devhost
