// The waits of an exchange, of the pause between rounds and of a write to an output
// that has no room, cut short by the stop signal's descriptor.
#pragma once

#include <chrono>

namespace devhost {

enum class WaitOutcome { Readable, TimedOut, Interrupted };

// Waits until `fd` has bytes to read or has hung up (the read then says what went
// wrong), or `deadline` passes. While `interruptFd` is readable the wait ends at once
// as Interrupted. Either descriptor may be -1: not watched.
WaitOutcome WaitReadable(int fd, int interruptFd, std::chrono::steady_clock::time_point deadline);

// Waits, with no deadline, until `fd` takes bytes again or has failed (the write then
// says how): true; false as soon as `interruptFd` is readable.
bool WaitWritable(int fd, int interruptFd);

}  // namespace devhost
