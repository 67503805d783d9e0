// One threshold level of one point, as the threshold settings load it.
#pragma once

#include <map>
#include <string>

struct ThresholdEntry {
  std::string alarmId;  // the item's "ID" followed by the level's suffix ("001" to "004")
  float threshold;      // raises the alarm
  float recoveryValue;  // clears a raised alarm
  bool active;          // the level's alarm is raised
  int alarmLevel;       // reported with the entry
};

// Keyed by point key; byte-wise order of the UTF-8 text.
using ThresholdMap = std::map<std::string, ThresholdEntry>;
