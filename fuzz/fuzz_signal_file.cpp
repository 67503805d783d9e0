// A signal file of any bytes, read in settings mode 1: byte 0 picks YAML or INI, the
// rest is the file (which yaml-cpp may read as UTF-16 or UTF-32 by its first bytes). A file the
// readers refuse ends InitSetting with an exception (the host gets settings errors that way);
// anything else must hold, on the small stack of a host's thread.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/FuzzDevice.h"
#include "fuzz/SmallStackThread.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::SetUpProcess();
  fuzz::ByteReader bytes(data, size);
  const bool yaml = (bytes.Next() & 1) != 0;
  const std::string path = "ini/" + std::to_string(fuzz::FUZZ_DATA_ID) + (yaml ? ".yaml" : ".ini");
  std::filesystem::remove("ini/" + std::to_string(fuzz::FUZZ_DATA_ID) + ".yaml");
  std::filesystem::remove("ini/" + std::to_string(fuzz::FUZZ_DATA_ID) + ".ini");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.Rest()),
             static_cast<std::streamsize>(bytes.RestSize()));

  fuzz::RunOnSmallStack([] {
    auto device = fuzz::NewDevice();
    Json::Value settings;
    settings["appSetting"]["b_mode"] = B_MODE_SIGNAL_FILE;
    try {
      device->InitSetting(settings);
    } catch (const std::exception&) {
      return;
    }
    // What was loaded is evaluated at the end of a round.
    const std::string record(RECORD_SIZE, '\0');
    device->LoadFromCache(record);
  });
  return 0;
}
