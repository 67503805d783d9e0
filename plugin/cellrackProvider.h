#pragma once

#include "host/Provider.h"

// The plug-in's factory: every create() makes a new battery-monitor device.
class cellrackProvider : public KRNSPDeviceProvider {
 public:
  ~cellrackProvider() override;
  KRNSPDevice* create() const override;
};
