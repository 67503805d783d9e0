/*
 * Runs a body on a pthread with a chosen stack size and stores whatever escapes the body, so that
 * Join can rethrow it on the calling thread. The destructor joins only if Join has not already
 * done so.
 */
#include "tests/support/HostThread.h"

#include <system_error>
#include <utility>

HostThread::HostThread(std::function<void()> body, std::size_t stackBytes)
    : body_(std::move(body)) {
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error == 0) {
    error = pthread_attr_setstacksize(&attr, stackBytes);
    // The thread is created only if the stack size was accepted. The attribute is destroyed either
    // way, and the first nonzero error code is thrown.
    if (error == 0) error = pthread_create(&thread_, &attr, Run, this);
    pthread_attr_destroy(&attr);
  }
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
}

HostThread::~HostThread() {
  if (!joined_) pthread_join(thread_, nullptr);
}

void HostThread::Join() {
  if (!joined_) {
    pthread_join(thread_, nullptr);
    joined_ = true;
  }
  // std::exchange clears the stored exception, so a second Join returns normally instead of
  // rethrowing it again.
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void* HostThread::Run(void* self) {
  auto* thread = static_cast<HostThread*>(self);
  try {
    thread->body_();
  } catch (...) {
    thread->error_ = std::current_exception();
  }
  return nullptr;
}

void RunOnStackOf(std::size_t bytes, const std::function<void()>& body) {
  // Join on the temporary waits for the body and rethrows its exception. The destructor then skips
  // the join because joined_ is set.
  HostThread(body, bytes).Join();
}
