// A transport that answers from a script: the tests' stand-in for the wire.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "devhost/link/Transport.h"

namespace devhost {

class ScriptedTransport : public Transport {
 public:
  // Computes the answer to a request; used when the queue of fixed answers is empty.
  using Responder = std::function<Answer(const Pdu& request)>;

  explicit ScriptedTransport(Responder responder = {});
  void queue(Answer answer);  // answered before the responder is asked
  Answer exchange(const Pdu& request) override;
  const std::vector<Pdu>& requests() const { return requests_; }

 private:
  Responder responder_;
  std::deque<Answer> queued_;
  std::vector<Pdu> requests_;
};

}  // namespace devhost
