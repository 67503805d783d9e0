// One devhost session: load the plug-in, give the device its settings, then
// restore, write, poll and fetch as the options ask, and sum up.
#pragma once

#include <ostream>

#include "devhost/run/Options.h"

namespace devhost {

enum ExitStatus {
  EXIT_OK = 0,
  EXIT_ERROR = 1,       // a file, the device link or the plug-in failed
  EXIT_USAGE = 2,       // a command line that cannot be run
  EXIT_INCOMPLETE = 3,  // a round stayed unfinished, a write unconfirmed or a restore refused
  // Stopped by a signal (128 + its number): the round in flight was abandoned, the
  // point object and the summary written as after the last round.
  EXIT_HUNG_UP = 129,      // SIGHUP
  EXIT_INTERRUPTED = 130,  // SIGINT
  EXIT_TERMINATED = 143,   // SIGTERM
};

// Reports on `out`, each line flushed as it is written; on `err` a line for a torn
// record cut off the history and one for each output that failed ("devhost: cannot
// write FILE: REASON; stopped after round N of M"). Stops early on a signal that
// StopSignal caught, or at the end of the round in which an output failed; either
// way --points and the summary are still written. Throws std::runtime_error (one
// line) for what ends the session before it starts: a file refused, the link, the
// plug-in.
ExitStatus Run(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace devhost
