/*
 * Gives every fuzz target one process setup and a device built through the plug-in's provider
 * list, the way the host builds one.
 */
#include "fuzz/FuzzDevice.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "devhost/standin/CallLog.h"
#include "plugin/get_providers.h"

namespace fuzz {

void SetUpProcess() {
  // A function-local static runs the lambda once per process, even with concurrent callers.
  static const bool done = [] {
    devhost::CallLog::instance().setActive(false);
    // mkdtemp replaces the trailing XXXXXX in place, so the string's buffer must be writable.
    std::string scratch = (std::filesystem::temp_directory_path() / "cellrack-fuzz-XXXXXX");
    if (mkdtemp(scratch.data()) == nullptr) std::abort();
    // Changing the working directory makes the device's ./ini/ lookups land in the scratch
    // directory.
    std::filesystem::current_path(scratch);
    std::filesystem::create_directory("ini");
    return true;
  }();
  (void)done;
}

std::unique_ptr<cellrack> NewDevice() {
  const ProviderList providers = get_providers();
  auto* factory = dynamic_cast<KRNSPDeviceProvider*>(providers.at(0).get());
  std::unique_ptr<cellrack> device(dynamic_cast<cellrack*>(factory->create()));
  // The data identifier is one of the two parts of the signal file's path.
  device->dataId_ = FUZZ_DATA_ID;
  return device;
}

}  // namespace fuzz
