/*
 * Answers each request from the queued fixed answers first, oldest first, then from the responder,
 * or else fails; every request is recorded, answered or not, for requests().
 */
#include "devhost/link/ScriptedTransport.h"

#include <utility>

namespace devhost {

ScriptedTransport::ScriptedTransport(Responder responder) : responder_(std::move(responder)) {}

void ScriptedTransport::queue(Answer answer) {
  queued_.push_back(std::move(answer));
}

Answer ScriptedTransport::exchange(const Pdu& request) {
  requests_.push_back(request);
  if (!queued_.empty()) {
    Answer answer = std::move(queued_.front());
    queued_.pop_front();
    return answer;
  }
  if (responder_) return responder_(request);
  return Answer{false, {}, "no answer scripted"};
}

}  // namespace devhost
