// UniDataDevice: loading of the JSON settings. Included by UniDataDevice.h.
//
// Nothing here catches: a settings or signal-file error leaves InitSetting before the
// host's InitSetting is called, and what was loaded up to the error stays.
#pragma once

#include <iostream>

#include "framework/IntFromText.h"
#include "framework/SignalFile.h"
#include "framework/ThresholdSettings.h"
#include "framework/UniDataDevice.h"

template <typename Record, typename Base, int TypeCode>
bool UniDataDevice<Record, Base, TypeCode>::InitSetting(const Json::Value& settings) {
  record_.dataId = this->dataId_;

  const Json::Value& appSetting = settings["appSetting"];
  if (appSetting.type() == Json::objectValue && !appSetting["b_mode"].isNull()) {
    b_mode_ = IntFromText(appSetting["b_mode"].asString());
    std::cout << "InitSetting " << record_.dataId << " b_mode_:" << b_mode_ << std::endl;
  }

  switch (b_mode_) {
    case B_MODE_SIGNAL_FILE:
      LoadSignalFile(this->dataId_, this->deviceType_, aiSignalMap_, alarmSignalIdMap_);
      break;
    case B_MODE_ALARM_ID:
      LoadAlarmIdSettings(settings, this->dataId_, {this->levelMap_, this->valueMap_},
                          {signalIdMap_, signalNameMap_});
      break;
    case B_MODE_THRESHOLD:
      LoadThresholdSettings(
          settings, {upThresholdMap_, up2ThresholdMap_, lowThresholdMap_, low2ThresholdMap_});
      break;
    default:
      break;
  }
  return Base::InitSetting(settings);
}
