// devhost: loads cellrack.so the way the host does and shows what the host sees.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "devhost/CallLog.h"
#include "host/Provider.h"
#include "host/SPModbus.h"

namespace {

int Fail(const std::string& message) {
  std::cerr << "devhost: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin = CELLRACK_DEFAULT_PLUGIN;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc) {
      plugin = argv[++i];
    } else {
      return Fail(std::string("unknown argument: ") + argv[i]);
    }
  }
  void* handle = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Fail(dlerror());
  auto getProviders = reinterpret_cast<GetProvidersFn>(dlsym(handle, GET_PROVIDERS_SYMBOL));
  if (getProviders == nullptr) return Fail("no get_providers in " + plugin);
  {
    ProviderList providers = getProviders();
    auto factory = std::dynamic_pointer_cast<KRNSPDeviceProvider>(providers.at(0));
    if (!factory) return Fail("the provider makes no serial-port devices");
    std::unique_ptr<KRNSPDevice> device(factory->create());
    device->dataId_ = 1;
    device->InitSetting(Json::Value(Json::objectValue));
    std::cout << "devhost: loaded " << plugin << '\n'
              << "  providers:   " << providers.size() << '\n'
              << "  device type: " << device->DeviceType() << '\n'
              << "  data id:     " << device->DataId() << '\n'
              << "  baud rate:   " << device->baudRate_ << '\n'
              << "  host calls:  ";
    for (const std::string& op : devhost::CallLog::instance().ops()) std::cout << op << ' ';
    std::cout << '\n';
  }
  dlclose(handle);
  return 0;
}
