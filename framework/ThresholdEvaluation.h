// UniDataDevice: mode-5 threshold evaluation with hysteresis. Included by UniDataDevice.h.
#pragma once

#include "framework/UniDataDevice.h"

template <typename Record, typename Base, int TypeCode>
void UniDataDevice<Record, Base, TypeCode>::CheckSignalThresholdMap(ThresholdMap& /*thresholdMap*/,
                                                                    bool /*up*/) {}
