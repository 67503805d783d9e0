// cellrack-sim: the simulated battery monitor on its own, for a devhost (or any
// Modbus master) to poll. Runs until interrupted, or until its serial line goes.
#include <csignal>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "devhost/link/ModbusContext.h"
#include "devhost/run/Options.h"
#include "devhost/run/StandardDescriptors.h"
#include "devhost/sim/SimulatedMonitor.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

// SIGINT and SIGTERM end the run. Installed before the ready line, so that a signal
// sent once it shows finds them in place; with SA_RESTART, so that a line being
// written when one comes still goes out whole (std::signal leaves that flag to the
// implementation: ThreadSanitizer's goes without it).
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = [](int) { stopRequested = 1; };
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

constexpr const char* USAGE = R"(usage: cellrack-sim [options]
The simulated battery monitor that devhost polls: 7,874 holding registers with
plausible values, served over Modbus TCP or Modbus RTU until interrupted.

  --tcp HOST:PORT             listen on HOST:PORT (default 127.0.0.1:1502; port 0
                              takes a free one); HOST a name, an IPv4 address or an
                              IPv6 address in brackets ([::1]:1502)
  --rtu DEVICE                serve Modbus RTU on a serial line instead, with
    --baud N  --parity N|E|O  --slave ID     (defaults 9600, N, 1)
  --sim-registers FILE        seed the registers: 'address value' lines

Over TCP it serves one client at a time (an idle one holds the others off) and
answers every unit id.
)";

}  // namespace

int main(int argc, char** argv) {
  try {
    // Before the listening socket or the serial line takes a closed 0, 1 or 2.
    devhost::OccupyClosedStandardDescriptors();
    const devhost::Options options =
        devhost::ParseSimulatorOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::cout << USAGE;
      return 0;
    }
    CatchStopSignals();
    devhost::BatteryModel model;
    if (!options.simRegisters.empty()) model.seed(options.simRegisters);
    std::unique_ptr<devhost::SimulatedMonitor> monitor;
    if (options.link == devhost::Options::Link::Tcp) {
      monitor =
          devhost::SimulatedMonitor::StartTcp(std::move(model), options.tcpHost, options.tcpPort);
      std::cout << "cellrack-sim: Modbus TCP on "
                << devhost::HostPort(options.tcpHost, monitor->port()) << std::endl;
    } else {
      monitor = devhost::SimulatedMonitor::StartRtu(std::move(model), options.rtu);
      std::cout << "cellrack-sim: Modbus RTU on " << options.rtu.device << ", slave "
                << options.rtu.slave << std::endl;
    }
    while (stopRequested == 0 && !monitor->lineGone()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (monitor->lineGone()) {
      std::cerr << "cellrack-sim: " << options.rtu.device
                << " went away (the serial line hung up or the device was removed)\n";
      return 1;
    }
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
