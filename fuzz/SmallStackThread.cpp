/*
 * Runs jobs on one detached thread whose stack is HOST_THREAD_STACK_BYTES, so a fuzz input meets
 * the stack a host thread has. Run publishes a pointer to the job under the mutex, wakes the
 * thread, and waits until the thread clears the pointer; the thread runs the job holding the
 * mutex, then clears it and wakes Run.
 */
#include "fuzz/SmallStackThread.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace fuzz {

namespace {

class SmallStackThread {
 public:
  SmallStackThread() {
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 ||
        pthread_attr_setstacksize(&attr, HOST_THREAD_STACK_BYTES) != 0 ||
        pthread_create(&thread, &attr, Serve, this) != 0 || pthread_detach(thread) != 0) {
      std::abort();  // without the thread no input would be tried
    }
    pthread_attr_destroy(&attr);
  }

  void Run(const std::function<void()>& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = &job;
    changed_.notify_all();
    // Run returns only after the job finished, so the referenced function outlives its use.
    changed_.wait(lock, [this] { return job_ == nullptr; });
  }

 private:
  static void* Serve(void* self) {
    auto& worker = *static_cast<SmallStackThread*>(self);
    std::unique_lock<std::mutex> lock(worker.mutex_);
    for (;;) {
      worker.changed_.wait(lock, [&worker] { return worker.job_ != nullptr; });
      (*worker.job_)();
      worker.job_ = nullptr;
      worker.changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* job_ = nullptr;
};

}  // namespace

void RunOnSmallStack(const std::function<void()>& job) {
  // Never destroyed, so at exit the detached thread is not left waiting on a destroyed mutex and
  // condition variable.
  static SmallStackThread* const worker = new SmallStackThread;  // lives as long as the process
  worker->Run(job);
}

}  // namespace fuzz
