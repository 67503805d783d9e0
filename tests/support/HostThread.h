// A thread with the small stack an embedded host gives the threads that call the
// plug-in, for tests that call it from several host threads at once.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>

inline constexpr std::size_t HOST_THREAD_STACK_BYTES = 128 * 1024;

class HostThread {
 public:
  // Starts `body` at once; std::system_error when the thread cannot be made.
  explicit HostThread(std::function<void()> body, std::size_t stackBytes = HOST_THREAD_STACK_BYTES);
  // Joins, if Join has not.
  ~HostThread();
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;

  // Waits for the body to end and rethrows what left it.
  void Join();

 private:
  static void* Run(void* self);

  std::function<void()> body_;
  std::exception_ptr error_;
  pthread_t thread_{};
  bool joined_ = false;
};

// Runs `body` on a thread with a stack of `bytes` and waits for it; an exception that
// leaves `body` is rethrown here.
void RunOnStackOf(std::size_t bytes, const std::function<void()>& body);
