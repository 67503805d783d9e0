/*
 * Turns the "thresholdSetting" member of a device's settings JSON into the maps of two settings
 * modes. LoadAlarmIdSettings walks the members by name and, for each object item, stores a joined
 * alarm-id text and the item's "SignalName" under the member name, printing a diagnostic line per
 * item. LoadThresholdSettings empties the four level maps and refills them from each object item
 * that has a non-empty "ID" and "SignalName", keyed by that signal name, so a later item with the
 * same name replaces an earlier one level by level.
 */
#include "framework/ThresholdSettings.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "framework/DiagnosticLine.h"
#include "framework/IntFromText.h"

namespace {

// Joined in this order with a ";" after each part, present or not: an item with only "ID" 7 gives
// ";7;;".
const char* const ALARM_ID_PARTS[] = {"NMAlarmID", "ID", "SignalNumber"};

// Never inserts, since the map is const; a name the host lacks prints as a value-initialised 0.
template <typename Map>
typename Map::mapped_type FindOrZero(const Map& map, const std::string& key) {
  const auto found = map.find(key);
  return found == map.end() ? typename Map::mapped_type() : found->second;
}

// atof's double rounded to float: IEEE conversion, so a text beyond the float range
// gives an infinity of its sign ("1e300" -> inf) and "3.4028235e38" the largest float.
float ToFloat(const std::string& text) {
  // atof returns 0 for text that holds no number, so "abc" becomes a threshold of 0.0f.
  return static_cast<float>(std::atof(text.c_str()));
}

bool IsObject(const Json::Value& value) {
  return value.type() == Json::objectValue;
}

// One item of mode 3; `name` is its member name in "thresholdSetting".
void LoadAlarmIdItem(const Json::Value& item, const std::string& name, unsigned dataId,
                     const HostAlarmMaps& host, const AlarmIdMaps& maps) {
  const Json::Value& signalName = item["SignalName"];
  // An item without "SignalName" leaves any name stored for it by an earlier call.
  if (!signalName.isNull()) maps.signalNames[name] = signalName.asString();

  std::string alarmId;
  for (const char* part : ALARM_ID_PARTS) {
    const Json::Value& value = item[part];
    if (value.isNull()) {
      PrintLine(dataId, " ", part, " is missing");
    } else {
      alarmId += value.asString();
    }
    alarmId += ";";
  }
  PrintLine("tavrel:", name, ":", alarmId, " level:", FindOrZero(host.levels, name),
            " value:", FindOrZero(host.values, name));
  maps.signalIds[name] = alarmId;
}

// One level of one mode-5 item; a level with a missing or empty member is skipped.
void LoadThresholdLevel(const Json::Value& item, const std::string& signalName,
                        const std::string& idPrefix, const char* valueKey, const char* recoveryKey,
                        const char* levelKey, const char* suffix,
                        std::map<std::string, ThresholdEntry>& thresholdMap) {
  // All three members are checked for presence before any is converted, so a level with a missing
  // member is skipped without converting the others.
  const char* const keys[] = {valueKey, recoveryKey, levelKey};
  for (const char* key : keys) {
    if (item[key].isNull()) return;
  }
  for (const char* key : keys) {
    if (item[key].asString().empty()) return;
  }
  // The entry starts inactive, and the maps are cleared on each load, so reloading settings
  // forgets every raised alarm. Example: "ID" "A7" with suffix "001" gives alarmId "A7001".
  thresholdMap[signalName] = ThresholdEntry{idPrefix + suffix, ToFloat(item[valueKey].asString()),
                                            ToFloat(item[recoveryKey].asString()), false,
                                            IntFromText(item[levelKey].asString())};
}

}  // namespace

void LoadAlarmIdSettings(const Json::Value& settings, unsigned dataId, const HostAlarmMaps& host,
                         const AlarmIdMaps& maps) {
  PrintLine("here 1");
  const Json::Value& items = settings["thresholdSetting"];
  // Without the member both maps keep what earlier calls stored.
  if (items.isNull()) return;
  PrintLine("here 2");
  for (auto it = items.begin(); it != items.end(); ++it) {
    const std::string name = it.key().asString();
    PrintLine("here ", name);
    // Looked up by name again: an array item refuses this, as an array of items should.
    const Json::Value& item = items[name];
    // Scalar and array items are skipped without a line.
    if (IsObject(item)) LoadAlarmIdItem(item, name, dataId, host, maps);
  }
}

void LoadThresholdSettings(const Json::Value& settings, const ThresholdMaps& maps) {
  // Cleared first, so settings without "thresholdSetting" leave all four maps empty, unlike mode
  // 3.
  maps.up.clear();
  maps.up2.clear();
  maps.low.clear();
  maps.low2.clear();
  const Json::Value& items = settings["thresholdSetting"];
  // Only an object is read here; an array of items yields no levels.
  if (!IsObject(items)) return;
  // Member names are not used: entries are keyed by "SignalName".
  for (const Json::Value& item : items) {
    if (!IsObject(item) || item["ID"].isNull()) continue;
    const std::string id = item["ID"].asString();
    if (id.empty() || item["SignalName"].isNull()) continue;
    const std::string signalName = item["SignalName"].asString();
    if (signalName.empty()) continue;
    // Each level is loaded on its own, so an item may fill only some of the four maps.
    LoadThresholdLevel(item, signalName, id, "UpValue", "UpReconverValue", "UpAlarmLevel", "001",
                       maps.up);
    LoadThresholdLevel(item, signalName, id, "Up2Value", "Up2ReconverValue", "Up2AlarmLevel", "002",
                       maps.up2);
    LoadThresholdLevel(item, signalName, id, "LowValue", "LowReconverValue", "LowAlarmLevel", "003",
                       maps.low);
    LoadThresholdLevel(item, signalName, id, "Low2Value", "Low2ReconverValue", "Low2AlarmLevel",
                       "004", maps.low2);
  }
}
