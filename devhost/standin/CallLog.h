// What the plug-in asked of the host: every host operation it calls is recorded
// with its arguments, so tests and the runner can see exactly what crossed the
// interface, in order.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

namespace devhost {

struct HostCall {
  std::string op;      // the host operation, e.g. "SendSP"
  const void* device;  // the device object it was called on
  Json::Value args;    // one member per argument, named after the parameter
  std::string bytes;   // the record, for SendSP and SaveDeviceHistory
};

// Runs after a call is recorded. It may throw (the exception reaches the plug-in)
// or return the call's result; null keeps the host's default result.
using CallHook = std::function<Json::Value(const HostCall&)>;
// Sees every recorded call (the runner's events file).
using CallSink = std::function<void(const HostCall&)>;

class CallLog {
 public:
  static CallLog& instance();

  // False skips recording and hooks altogether (benchmarks).
  bool active() const;
  void setActive(bool active);

  // Records the call and returns the hook's result (null without a hook).
  Json::Value record(const HostCall& call);

  std::vector<HostCall> calls() const;
  std::vector<std::string> ops() const;  // just the operation names, in order
  // Forgets the calls, the hook and the sink.
  void clear();
  // Forgets the calls only (a long run keeps its memory flat).
  void forgetCalls();
  void setHook(CallHook hook);
  void setSink(CallSink sink);

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> active_{true};
  std::vector<HostCall> calls_;
  CallHook hook_;
  CallSink sink_;
};

}  // namespace devhost
