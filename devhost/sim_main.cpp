// cellrack-sim: the simulated battery monitor on its own, for a devhost (or any
// Modbus master) to poll: cellrack-sim [--tcp HOST:PORT | --rtu DEVICE [--baud N]
// [--parity N|E|O] [--slave ID]] [--sim-registers FILE]. Runs until interrupted.
#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include "devhost/Options.h"
#include "devhost/SimulatedMonitor.h"

namespace {

// Set by the SIGINT and SIGTERM handlers and polled by main every 100 ms; volatile sig_atomic_t
// keeps the handler's store well defined.
volatile std::sig_atomic_t stopRequested = 0;

struct SimOptions {
  std::string host = "127.0.0.1";
  int port = 1502;
  devhost::RtuSettings rtu;
  std::string registers;
};

SimOptions Parse(int argc, char** argv) {
  using devhost::UsageError;
  SimOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Every option takes a value, so a last argument without one, whatever it is, ends the parse
    // with a UsageError; a repeated option overwrites its earlier value.
    if (i + 1 >= argc) throw UsageError("unknown option or missing value: '" + arg + "'");
    const std::string value = argv[++i];
    if (arg == "--tcp") {
      devhost::ParseHostPort(arg, value, options.host, options.port);
    } else if (arg == "--rtu") {
      options.rtu.device = value;
    } else if (arg == "--baud") {
      // The bounds handed to ParseNumber are 50 to 4,000,000 for the baud rate and 1 to 247 for
      // the slave id.
      options.rtu.baud = static_cast<int>(devhost::ParseNumber(arg, value, 50, 4000000));
    } else if (arg == "--parity") {
      options.rtu.parity = devhost::ParseParity(value);
    } else if (arg == "--slave") {
      options.rtu.slave = static_cast<int>(devhost::ParseNumber(arg, value, 1, 247));
    } else if (arg == "--sim-registers") {
      options.registers = value;
    } else {
      throw UsageError("unknown option '" + arg + "'");
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const SimOptions options = Parse(argc, argv);
    devhost::BatteryModel model;
    if (!options.registers.empty()) model.seed(options.registers);
    std::unique_ptr<devhost::SimulatedMonitor> monitor;
    if (options.rtu.device.empty()) {
      monitor = devhost::SimulatedMonitor::StartTcp(std::move(model), options.host, options.port);
      // The port printed is the monitor's, so a --tcp with port 0 shows the one actually taken.
      std::cout << "cellrack-sim: Modbus TCP on " << options.host << ':' << monitor->port()
                << std::endl;
    } else {
      monitor = devhost::SimulatedMonitor::StartRtu(std::move(model), options.rtu);
      std::cout << "cellrack-sim: Modbus RTU on " << options.rtu.device << ", slave "
                << options.rtu.slave << std::endl;
    }
    // Until these two lines run, SIGINT and SIGTERM keep their default action, which ends the
    // process without the served count.
    std::signal(SIGINT, [](int) { stopRequested = 1; });
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    while (stopRequested == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::cout << "cellrack-sim: " << monitor->requestsServed() << " requests served" << std::endl;
    return 0;
  } catch (const devhost::UsageError& e) {
    std::cerr << "cellrack-sim: " << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "cellrack-sim: " << e.what() << '\n';
    return 1;
  }
}
