// The host's own analog-report settings, read from the member "aoSetting" of a
// device's settings: signal id -> which reports are on and their limits, e.g.
//   "aoSetting": {"0120456781": {"absDelta": 0.5, "pctDelta": 10, "periodMinutes": 15}}
// A limit that is given switches its report on; one that is absent leaves it off.
// The host reads it in its SPModbus::InitSetting, when the settings have it.
#pragma once

#include <map>
#include <string>

#include <json/value.h>

#include "host/KRNVDevice.h"

namespace devhost {

// Empty without "aoSetting". Throws std::runtime_error naming the signal and the
// member for what would leave a report the user asked for off without a word: an
// "aoSetting" or a signal that is not an object, a member other than the three
// limits, a limit that is not a number (a quoted "0.5", null).
std::map<std::string, KRNVDevice::BAOSetting> ReadAoSettings(const Json::Value& settings);

}  // namespace devhost
