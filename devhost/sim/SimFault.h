// Faults that a test switches on in the simulated battery monitor.
#pragma once

#include <chrono>

namespace devhost {

enum class FaultKind {
  None,
  NoAnswer,    // the request is read and never answered
  LateAnswer,  // answered after `delay`
  Exception,   // a Modbus exception answer with `exceptionCode` (1, 2, 3, 4 or 6)
  WrongCount,  // a read answered with one register less than asked for
  WrongEcho,   // a write answered with another value (6) or register count (16)
};

struct Fault {
  FaultKind kind = FaultKind::None;
  int afterRequests = 0;  // requests answered normally before the fault starts
  int times = -1;         // requests that get the fault; -1: every one from then on
  int exceptionCode = 4;
  std::chrono::milliseconds delay{0};
};

}  // namespace devhost
