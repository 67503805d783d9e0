// A worker thread with the small stack an embedded host gives the threads that call
// the plug-in, so that a fuzz input that makes the plug-in recurse too deeply for such
// a host crashes the fuzzer (a finding) instead of passing on the main thread's 8 MiB.
//
// One thread serves every input: under AddressSanitizer a thread per input costs more
// than most inputs (1 to 2 ms each) and keeps some 5 KB per thread ever made.
#pragma once

#include <cstddef>
#include <functional>

namespace fuzz {

inline constexpr std::size_t HOST_THREAD_STACK_BYTES = 128 * 1024;

// Runs `job` on the worker thread and waits for it. An exception that leaves `job`
// ends the process (a finding). Call from one thread at a time.
void RunOnSmallStack(const std::function<void()>& job);

}  // namespace fuzz
