#include "devhost/standin/LoadedPlugin.h"

#include <dlfcn.h>

#include <stdexcept>

#include "host/SPModbus.h"

namespace devhost {

// RTLD_NODELETE: a plug-in stays mapped for the life of the process, as on the host.
// Its point table is built once and kept for the process; unmapping the plug-in
// would strand that memory.
LoadedPlugin::LoadedPlugin(const std::string& path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
  if (handle_ == nullptr)
    throw std::runtime_error(std::string("cannot load plug-in: ") + dlerror());
  auto getProviders = reinterpret_cast<GetProvidersFn>(dlsym(handle_, GET_PROVIDERS_SYMBOL));
  if (getProviders != nullptr) providers_ = getProviders();
  for (const auto& provider : providers_) {
    factory_ = std::dynamic_pointer_cast<KRNSPDeviceProvider>(provider);
    if (factory_) return;
  }
  providers_.clear();
  dlclose(handle_);
  throw std::runtime_error(path + " offers no serial-port device provider");
}

LoadedPlugin::~LoadedPlugin() {
  factory_.reset();
  providers_.clear();
  dlclose(handle_);
}

std::unique_ptr<SPModbus> LoadedPlugin::createDevice() const {
  std::unique_ptr<KRNSPDevice> device(factory_->create());
  if (dynamic_cast<SPModbus*>(device.get()) == nullptr) {
    throw std::runtime_error("the plug-in's device is no Modbus device");
  }
  return std::unique_ptr<SPModbus>(dynamic_cast<SPModbus*>(device.release()));
}

}  // namespace devhost
