// Plug-in factories and the plug-in's entry point.
//
// The host dlopen()s a plug-in, looks up the plain symbol "get_providers" and calls it
// as a GetProvidersFn. Ownership:
//  - each Provider belongs to the shared_ptr values the call returned; the host
//    releases them when it no longer creates devices;
//  - every device that create() returns belongs to the caller, who destroys it
//    through its virtual destructor (delete). Devices outlive their provider.
#pragma once

#include <memory>
#include <vector>

class KRNSPDevice;

class Provider {
 public:
  Provider() {}
  virtual ~Provider() {}
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
};

// Factory of serial-port devices.
class KRNSPDeviceProvider : public Provider {
 public:
  KRNSPDeviceProvider() {}
  ~KRNSPDeviceProvider() override {}
  // A new device of its own on every call; the caller owns it.
  virtual KRNSPDevice* create() const = 0;
};

using ProviderList = std::vector<std::shared_ptr<Provider>>;
using GetProvidersFn = ProviderList (*)();
inline constexpr const char* GET_PROVIDERS_SYMBOL = "get_providers";
