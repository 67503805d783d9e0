// devhost: loads cellrack.so the way the host does, polls a battery monitor over
// Modbus and shows what the plug-in hands the host.
#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "devhost/run/Options.h"
#include "devhost/run/Runner.h"
#include "devhost/run/StandardDescriptors.h"
#include "devhost/run/StopSignal.h"

int main(int argc, char** argv) {
  using namespace devhost;
  try {
    // Before the signal pipe or any file takes a closed 0, 1 or 2.
    OccupyClosedStandardDescriptors();
    const Options options =
        ParseOptions(std::vector<std::string>(argv + 1, argv + argc), CELLRACK_DEFAULT_PLUGIN);
    if (options.help) {
      std::cout << Usage();
      return EXIT_OK;
    }
    StopSignal::Install();
    // Under a file size limit (ulimit -f) a write past it then fails with EFBIG, and
    // the files are cut back and the failure reported, instead of the process being
    // killed in the middle of a record. Likewise a write to a pipe whose reader has
    // gone fails with EPIPE, and the other outputs are still written.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    return Run(options, std::cout, std::cerr);
  } catch (const UsageError& e) {
    std::cerr << "devhost: " << e.what() << '\n';
    return EXIT_USAGE;
  } catch (const std::exception& e) {
    std::cerr << "devhost: " << e.what() << '\n';
    return EXIT_ERROR;
  } catch (...) {
    std::cerr << "devhost: stopped by an unexpected exception\n";
    return EXIT_ERROR;
  }
}
