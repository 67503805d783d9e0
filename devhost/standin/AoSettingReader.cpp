/*
 * Turns a device's "aoSetting" object into a map from signal id to BAOSetting. ReadAoSettings
 * checks the outer object and hands each member to ReadSignal. ReadSignal refuses unknown members
 * before ReadLimit reads each of the three limits. Every refusal goes through Refuse, so the
 * message names the signal id as JsonLine writes a JSON string.
 */
#include "devhost/standin/AoSettingReader.h"

#include <stdexcept>

#include "devhost/files/JsonLine.h"

namespace devhost {
namespace {

constexpr const char* LIMITS = "absDelta, pctDelta or periodMinutes";

// Ids and member names pass through here so that messages show them the way JSON writes a string
// value.
std::string Quoted(const std::string& text) {
  return JsonLine(Json::Value(text));
}

[[noreturn]] void Refuse(const std::string& id, const std::string& reason) {
  throw std::runtime_error("aoSetting " + Quoted(id) + ": " + reason);
}

// Switches one report on: its limit is given, and a number.
void ReadLimit(const std::string& id, const Json::Value& signal, const char* name, bool& enabled,
               float& limit) {
  if (!signal.isMember(name)) return;
  const Json::Value& value = signal[name];
  // For example, {"absDelta": 0.5} sets absEnabled and an absDelta of 0.5, while {"absDelta":
  // "0.5"} is refused with the quoted text shown.
  if (!value.isNumeric()) {
    Refuse(id, Quoted(name) + " must be a number, not " + JsonLine(value));
  }
  enabled = true;
  limit = value.asFloat();
}

KRNVDevice::BAOSetting ReadSignal(const std::string& id, const Json::Value& signal) {
  if (!signal.isObject()) Refuse(id, "must be an object of limits, not " + JsonLine(signal));
  for (const std::string& name : signal.getMemberNames()) {
    if (name != "absDelta" && name != "pctDelta" && name != "periodMinutes") {
      Refuse(id, "unknown member " + Quoted(name) + " (" + LIMITS + ")");
    }
  }
  KRNVDevice::BAOSetting setting;
  // A limit that is not given stays 0.
  setting.absDelta = setting.pctDelta = setting.periodMinutes = 0.0f;
  setting.lastReportTime = 0;  // never reported: the first period test passes
  setting.lastValue = 0.0f;
  ReadLimit(id, signal, "absDelta", setting.absEnabled, setting.absDelta);
  ReadLimit(id, signal, "pctDelta", setting.pctEnabled, setting.pctDelta);
  ReadLimit(id, signal, "periodMinutes", setting.periodEnabled, setting.periodMinutes);
  return setting;
}

}  // namespace

std::map<std::string, KRNVDevice::BAOSetting> ReadAoSettings(const Json::Value& settings) {
  std::map<std::string, KRNVDevice::BAOSetting> result;
  // Settings that are not an object, or that lack the member, give an empty map without error.
  if (!settings.isObject() || !settings.isMember("aoSetting")) return result;
  const Json::Value& signals = settings["aoSetting"];
  if (!signals.isObject()) {
    throw std::runtime_error("aoSetting must be an object of signal ids, not " + JsonLine(signals));
  }
  for (const std::string& id : signals.getMemberNames()) result[id] = ReadSignal(id, signals[id]);
  return result;
}

}  // namespace devhost
