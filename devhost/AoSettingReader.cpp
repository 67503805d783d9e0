/*
 * Turns the "aoSetting" object of a settings document into one report setting per member name,
 * keyed by that name. Each setting starts with zero limits, a last value of 0 and a last report
 * time of 0, and each of its three limits is switched on only where that member gives a number for
 * it.
 */
#include "devhost/AoSettingReader.h"

namespace devhost {
namespace {

// Switches one report on when its limit is a number.
void ReadLimit(const Json::Value& signal, const char* name, bool& enabled, float& limit) {
  const Json::Value& value = signal[name];
  // A string, null or absent limit leaves both the flag and the limit untouched; for example,
  // "absDelta":"5" switches nothing on.
  if (!value.isNumeric()) return;
  enabled = true;
  limit = value.asFloat();
}

}  // namespace

std::map<std::string, KRNVDevice::BAOSetting> ReadAoSettings(const Json::Value& settings) {
  std::map<std::string, KRNVDevice::BAOSetting> result;
  if (!settings.isObject() || !settings["aoSetting"].isObject()) return result;
  const Json::Value& signals = settings["aoSetting"];
  for (const std::string& id : signals.getMemberNames()) {
    const Json::Value& signal = signals[id];
    if (!signal.isObject()) continue;
    KRNVDevice::BAOSetting setting;
    setting.absDelta = setting.pctDelta = setting.periodMinutes = 0.0f;
    setting.lastReportTime = 0;  // never reported: the first period test passes
    setting.lastValue = 0.0f;
    ReadLimit(signal, "absDelta", setting.absEnabled, setting.absDelta);
    ReadLimit(signal, "pctDelta", setting.pctEnabled, setting.pctDelta);
    ReadLimit(signal, "periodMinutes", setting.periodEnabled, setting.periodMinutes);
    result[id] = setting;
  }
  return result;
}

}  // namespace devhost
