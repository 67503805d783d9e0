// A cached record of any bytes and any length, through both forms of LoadFromCache;
// an accepted record completes a round and is published as text (code 801).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::SetUpProcess();
  auto device = fuzz::NewDevice();
  std::vector<unsigned char> bytes(data, data + size);
  bytes.shrink_to_fit();
  const bool taken =
      device->LoadFromCache(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
  if (taken != (size == RECORD_SIZE)) __builtin_trap();
  if (!device->LoadFromCache(std::string(bytes.begin(), bytes.end())) && taken) __builtin_trap();
  if (taken) {
    std::vector<char> out(1 << 20);
    int outRet = 0;
    device->DeviceIoControl(CTRL_GET_JSON, nullptr, 0, out.data(), static_cast<int>(out.size()),
                            outRet);
  }
  return 0;
}
