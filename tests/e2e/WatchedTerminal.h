// A pseudo-terminal that stands in for a serial line and tells whether a process
// touched it: its master end is in packet mode (TIOCPKT) and the line has EXTPROC
// set, so a change of the line's settings (TCSETS: rate, parity, framing) comes to
// the master as a packet marked TIOCPKT_IOCTL, and bytes sent on the line as data.
// This object holds the line open, as socat holds both ends of its pairs.
#pragma once

#include <string>

#include "devhost/files/Descriptor.h"

namespace e2e {

class WatchedTerminal {
 public:
  WatchedTerminal();
  // False when no pseudo-terminal was to be had.
  bool ready() const { return line_.get() != -1; }
  const std::string& path() const { return path_; }
  // A descriptor of the line.
  int line() const { return line_.get(); }
  // True when the line's settings were changed or bytes sent on it since the last
  // call (or since it was made); watches again from here.
  bool touched();

 private:
  // Whether anything came to the master; empties it.
  bool drain();
  // EXTPROC again: a change reports itself only when the settings before or after it
  // carry the flag, and libmodbus clears it.
  bool arm();

  devhost::Descriptor master_;
  devhost::Descriptor line_;
  std::string path_;
};

}  // namespace e2e
