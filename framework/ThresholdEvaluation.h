// UniDataDevice: mode-5 threshold evaluation with hysteresis. Included by UniDataDevice.h.
#pragma once

#include <string>

#include "framework/NumberText.h"
#include "framework/UniDataDevice.h"
#include "host/KRNVDevice.h"

// The state of every entry whose point is a number is reported each round, not
// only its changes. A raised upper alarm with threshold 50 and recovery 45 stays
// raised at 47 and clears at 45; a value equal to the threshold raises it.
template <typename Record, typename Base, int TypeCode>
void UniDataDevice<Record, Base, TypeCode>::CheckSignalThresholdMap(ThresholdMap& thresholdMap,
                                                                    bool up) {
  const Json::Value& points = pointObject_;  // const access: never adds a member
  for (auto& [key, entry] : thresholdMap) {
    const Json::Value* member = points.find(key.data(), key.data() + key.size());
    if (member == nullptr || !member->isNumeric()) continue;
    const float value = member->asFloat();

    // A NaN compares false everywhere, so it neither raises nor clears.
    if (!entry.active) {
      entry.active = up ? value >= entry.threshold : value <= entry.threshold;
    } else if (up ? value <= entry.recoveryValue : value >= entry.recoveryValue) {
      entry.active = false;
    }

    const std::string valueText = NumberText(value);
    std::string message;
    if (entry.active) {
      message =
          "当前值" + valueText + (up ? "高于阈值:" : "低于阈值:") + NumberText(entry.threshold);
    }
    this->KRNVDevice::CheckThresholdBool(entry.alarmLevel, key, entry.alarmId, valueText, message,
                                         entry.active, 1);
  }
}
