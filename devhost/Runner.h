// One devhost session: load the plug-in, give the device its settings, then
// restore, write, poll and fetch as the options ask, and sum up.
#pragma once

#include <ostream>

#include "devhost/Options.h"

namespace devhost {

enum ExitStatus {
  EXIT_OK = 0,
  EXIT_ERROR = 1,       // a file, the device link or the plug-in failed
  EXIT_USAGE = 2,       // a command line that cannot be run
  EXIT_INCOMPLETE = 3,  // a round stayed unfinished or a write was not confirmed
};

// Reports on `out`. Throws std::runtime_error (one line) for what ends the session.
ExitStatus Run(const Options& options, std::ostream& out);

}  // namespace devhost
