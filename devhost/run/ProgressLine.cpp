#include "devhost/run/ProgressLine.h"

namespace devhost {

Answer ProgressLine::exchange(const Pdu& request) {
  ++exchanges_;
  const std::string text = "round " + std::to_string(round_) + ": block " +
                           std::to_string(exchanges_) + " of " + std::to_string(blocks_);
  out_ << '\r' << text << std::flush;
  Answer answer = link_.exchange(request);
  // Blanks over the text and back to the line's start: the next output, the
  // device's or devhost's, takes the line from its first column.
  out_ << '\r' << std::string(text.size(), ' ') << '\r' << std::flush;
  return answer;
}

}  // namespace devhost
