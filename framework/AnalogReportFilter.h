// UniDataDevice: the analog-report filter of mode 1. Included by UniDataDevice.h.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "framework/UniDataDevice.h"
#include "host/KRNVDevice.h"

// Every intermediate is a named float so that nothing is evaluated in wider
// precision: the filter is defined in single precision, and the outcome at the
// edges depends on it. Naming them does not keep GCC from fusing a product and a sum
// into one multiply-add, which rounds once: the framework is built with
// -ffp-contract=off for that. Each enabled test runs whatever the others gave. Clock
// values of today (2^30 to 2^31 s) hold only to 128 s as floats: after a report at
// 1,700,000,000 with a 2-minute period the due time 1,700,000,120 rounds to ...128, and
// the clock first exceeds it when it rounds up to ...256, at 1,700,000,192.
template <typename Record, typename Base, int TypeCode>
bool UniDataDevice<Record, Base, TypeCode>::CheckAOReport(const std::string& altId,
                                                          const std::string& id, float value) {
  auto& settings = this->aoSettings_;
  auto found = settings.find(id);
  if (found == settings.end()) {
    const auto alt = settings.find(altId);
    if (alt == settings.end()) return false;
    // From now on the signal has its own record, report state included.
    found = settings.emplace(id, alt->second).first;
  }
  KRNVDevice::BAOSetting& setting = found->second;

  bool due = false;
  if (setting.absEnabled) {
    const float upper = setting.lastValue + setting.absDelta;
    const float lower = setting.lastValue - setting.absDelta;
    if (value > upper || value < lower) due = true;
  }
  if (setting.pctEnabled) {
    const float upperFactor = setting.pctDelta + 100.0f;
    const float lowerFactor = 100.0f - setting.pctDelta;
    const float upperProduct = setting.lastValue * upperFactor;
    const float lowerProduct = setting.lastValue * lowerFactor;
    const float upper = upperProduct / 100.0f;
    const float lower = lowerProduct / 100.0f;
    if (value > upper || value < lower) due = true;
  }
  if (setting.periodEnabled) {
    const float now = static_cast<float>(std::time(nullptr));
    const float last = static_cast<float>(setting.lastReportTime);
    const float period = setting.periodMinutes * 60.0f;
    const float dueAt = last + period;
    if (now > dueAt) due = true;
  }
  if (!due) return false;

  setting.lastValue = value;
  setting.lastReportTime = static_cast<std::uint32_t>(std::time(nullptr));
  this->KRNVDevice::CheckAOReport(id, value);
  return true;
}
