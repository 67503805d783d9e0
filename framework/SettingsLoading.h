// UniDataDevice: loading of the JSON settings. Included by UniDataDevice.h.
#pragma once

#include "framework/UniDataDevice.h"

template <typename Record, typename Base, int TypeCode>
bool UniDataDevice<Record, Base, TypeCode>::InitSetting(const Json::Value& settings) {
  record_.dataId = this->dataId_;
  return Base::InitSetting(settings);
}
