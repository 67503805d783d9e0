// devhost: loads cellrack.so the way the host does, polls a battery monitor over
// Modbus and shows what the plug-in hands the host.
#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "devhost/Options.h"
#include "devhost/Runner.h"
#include "devhost/StopSignal.h"

int main(int argc, char** argv) {
  using namespace devhost;
  try {
    const Options options =
        ParseOptions(std::vector<std::string>(argv + 1, argv + argc), CELLRACK_DEFAULT_PLUGIN);
    if (options.help) {
      std::cout << Usage();
      return EXIT_OK;
    }
    StopSignal::Install();
    // Under a file size limit (ulimit -f) a write past it then fails with EFBIG, and
    // the files are cut back and the failure reported, instead of the process being
    // killed in the middle of a record.
    std::signal(SIGXFSZ, SIG_IGN);
    const ExitStatus status = Run(options, std::cout);
    // Standard output may be a file on a full disk too; its lines must not go missing
    // unsaid.
    if (!std::cout.flush()) {
      std::cerr << "devhost: cannot write standard output\n";
      return EXIT_ERROR;
    }
    return status;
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
