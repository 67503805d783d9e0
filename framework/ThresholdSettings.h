// The "thresholdSetting" items of a device's settings: alarm ids (mode 3) and the
// four threshold levels per point (mode 5).
#pragma once

#include <map>
#include <string>

#include <json/value.h>

#include "framework/ThresholdEntry.h"

// The maps mode 3 fills; both keep what earlier calls stored.
struct AlarmIdMaps {
  std::map<std::string, std::string>& signalIds;    // item name -> alarm-id text
  std::map<std::string, std::string>& signalNames;  // item name -> "SignalName"
};

// The host's alarm levels and values, read (never extended) for the diagnostic line.
struct HostAlarmMaps {
  const std::map<std::string, int>& levels;
  const std::map<std::string, float>& values;
};

// The four threshold maps of mode 5, cleared and refilled on every load.
struct ThresholdMaps {
  ThresholdMap& up;
  ThresholdMap& up2;
  ThresholdMap& low;
  ThresholdMap& low2;
};

// Mode 3: the alarm-id text "NMAlarmID;ID;SignalNumber;" and the signal name of every
// object item, one diagnostic line each. JSON errors (an array or object where text
// is needed) propagate; items stored before the error stay.
void LoadAlarmIdSettings(const Json::Value& settings, unsigned dataId, const HostAlarmMaps& host,
                         const AlarmIdMaps& maps);

// Mode 5: up to four levels per item whose "ID" and "SignalName" are set. Prints nothing.
void LoadThresholdSettings(const Json::Value& settings, const ThresholdMaps& maps);
