/*
 * Keeps one process-wide log of host calls behind a mutex. record appends a call, then runs the
 * current sink and then the hook, both outside the lock. clear resets the calls, hook and sink and
 * switches recording back on.
 */
#include "devhost/standin/CallLog.h"

#include <utility>

namespace devhost {

CallLog& CallLog::instance() {
  // As a function-local static it is initialized once, even when the first calls come at the same
  // time.
  static CallLog log;
  return log;
}

bool CallLog::active() const {
  return active_.load(std::memory_order_relaxed);
}

void CallLog::setActive(bool active) {
  active_.store(active, std::memory_order_relaxed);
}

Json::Value CallLog::record(const HostCall& call) {
  CallHook hook;
  CallSink sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    // Copied under the lock, so a setHook or clear during the callbacks does not touch the ones
    // already in flight.
    hook = hook_;
    sink = sink_;
  }
  // Outside the lock: a hook may call back into the device or the log.
  if (sink) sink(call);
  return hook ? hook(call) : Json::Value();
}

std::vector<HostCall> CallLog::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> CallLog::ops() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> ops;
  ops.reserve(calls_.size());
  for (const HostCall& call : calls_) ops.push_back(call.op);
  return ops;
}

void CallLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  hook_ = nullptr;
  sink_ = nullptr;
  active_ = true;
}

void CallLog::forgetCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void CallLog::setHook(CallHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

void CallLog::setSink(CallSink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

}  // namespace devhost
