// SIGINT, SIGTERM and SIGHUP ask a devhost run to stop: the first one is noted and
// makes Descriptor() readable for good, so the exchange in flight, the pause between
// rounds and every wait on an output end at once; the run then writes what it has
// and exits. A second one (of any of the three) ends the process at once, killed by
// that signal.
#pragma once

namespace devhost {

class StopSignal {
 public:
  // Installs the handlers; once per process. SIGHUP is left alone when it was
  // ignored at the start (as under nohup). Throws std::runtime_error when it cannot.
  static void Install();
  // The first signal received, 0 while none (and without Install()).
  static int Received();
  // Readable once a signal came; -1 without Install().
  static int Descriptor();
};

}  // namespace devhost
