// On a terminal, the progress of a round ("round 1: block 17 of 63") shows while
// an answer is waited for, and is wiped before the answer goes on to the device.
// The plug-in writes its own lines to the same terminal from inside the device's
// calls, so they start on a clean line and never run into the progress.
#pragma once

#include <ostream>
#include <string>

#include "devhost/link/Transport.h"

namespace devhost {

// Shows the progress around each exchange of one round over `link`.
class ProgressLine : public Transport {
 public:
  ProgressLine(Transport& link, std::ostream& out, int round, int blocks)
      : link_(link), out_(out), round_(round), blocks_(blocks) {}

  Answer exchange(const Pdu& request) override;

 private:
  Transport& link_;
  std::ostream& out_;
  int round_;
  int blocks_;
  int exchanges_ = 0;
};

}  // namespace devhost
