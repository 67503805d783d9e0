// A device-driver plug-in loaded the way the host loads it: by path, through its
// one exported entry point.
#pragma once

#include <memory>
#include <string>

#include "host/Provider.h"

class SPModbus;

namespace devhost {

class LoadedPlugin {
 public:
  // Throws std::runtime_error when the file cannot be loaded or offers no
  // serial-port device.
  explicit LoadedPlugin(const std::string& path);
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  // A new device; it must go before the plug-in does.
  std::unique_ptr<SPModbus> createDevice() const;

 private:
  void* handle_;
  ProviderList providers_;
  std::shared_ptr<KRNSPDeviceProvider> factory_;
};

}  // namespace devhost
