// UniDataDevice: loading of the JSON settings. Included by UniDataDevice.h.
//
// Nothing here catches for good: a settings or signal-file error leaves InitSetting
// before the host's InitSetting is called, and what was loaded up to the error stays.
//
// Rounds may complete on another host thread meanwhile. The settings are loaded into
// maps of their own (mode 1 and 3 maps starting from what the device holds, as they
// accumulate; mode 5 maps from empty) and swapped in, with the mode, under deviceMutex_,
// also when loading stops at an error: a round walks the old maps or the new ones. The
// host's InitSetting is called in the same hold of the mutex: it replaces the report
// settings (aoSettings_) that a mode-1 round's report filter walks and updates.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "framework/DiagnosticLine.h"
#include "framework/IntFromText.h"
#include "framework/SharedField.h"
#include "framework/SignalFile.h"
#include "framework/ThresholdSettings.h"
#include "framework/UniDataDevice.h"

namespace settingsloading {

// What one InitSetting loads before it is swapped in.
struct Loaded {
  int mode = 0;
  AiSignalMap aiSignals;
  AlarmSignalIdMap alarmSignalIds;
  std::map<std::string, std::string> signalIds;
  std::map<std::string, std::string> signalNames;
  ThresholdMap up, up2, low, low2;
};

}  // namespace settingsloading

template <typename Record, typename Base, int TypeCode>
bool UniDataDevice<Record, Base, TypeCode>::InitSetting(const Json::Value& settings) {
  StoreRecordDataId(this->dataId_);

  settingsloading::Loaded loaded;
  loaded.mode = SharedLoad(b_mode_);
  const Json::Value& appSetting = settings["appSetting"];
  if (appSetting.type() == Json::objectValue && !appSetting["b_mode"].isNull()) {
    loaded.mode = IntFromText(appSetting["b_mode"].asString());
    PrintLine("InitSetting ", this->dataId_, " b_mode_:", loaded.mode);
  }
  if (loaded.mode == B_MODE_SIGNAL_FILE) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    loaded.aiSignals = aiSignalMap_;
    loaded.alarmSignalIds = alarmSignalIdMap_;
  } else if (loaded.mode == B_MODE_ALARM_ID) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    loaded.signalIds = signalIdMap_;
    loaded.signalNames = signalNameMap_;
  }

  // Swaps in what was loaded so far, the mode first of all; the caller holds deviceMutex_.
  const auto swapIn = [this, &loaded] {
    SharedStore(b_mode_, loaded.mode);
    switch (loaded.mode) {
      case B_MODE_SIGNAL_FILE:
        aiSignalMap_.swap(loaded.aiSignals);
        alarmSignalIdMap_.swap(loaded.alarmSignalIds);
        break;
      case B_MODE_ALARM_ID:
        signalIdMap_.swap(loaded.signalIds);
        signalNameMap_.swap(loaded.signalNames);
        break;
      case B_MODE_THRESHOLD:
        upThresholdMap_.swap(loaded.up);
        up2ThresholdMap_.swap(loaded.up2);
        lowThresholdMap_.swap(loaded.low);
        low2ThresholdMap_.swap(loaded.low2);
        break;
      default:
        break;
    }
  };
  try {
    switch (loaded.mode) {
      case B_MODE_SIGNAL_FILE:
        LoadSignalFile(this->dataId_, this->deviceType_, loaded.aiSignals, loaded.alarmSignalIds);
        break;
      case B_MODE_ALARM_ID:
        LoadAlarmIdSettings(settings, this->dataId_, {this->levelMap_, this->valueMap_},
                            {loaded.signalIds, loaded.signalNames});
        break;
      case B_MODE_THRESHOLD:
        LoadThresholdSettings(settings, {loaded.up, loaded.up2, loaded.low, loaded.low2});
        break;
      default:
        break;
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    swapIn();
    throw;
  }
  std::lock_guard<std::mutex> lock(deviceMutex_);
  swapIn();
  return Base::InitSetting(settings);
}
