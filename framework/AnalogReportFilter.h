// UniDataDevice: the analog-report filter of mode 1. Included by UniDataDevice.h.
#pragma once

#include "framework/UniDataDevice.h"

template <typename Record, typename Base, int TypeCode>
bool UniDataDevice<Record, Base, TypeCode>::CheckAOReport(const std::string& /*altId*/,
                                                          const std::string& /*id*/,
                                                          float /*value*/) {
  return false;
}
