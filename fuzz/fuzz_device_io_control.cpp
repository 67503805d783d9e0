// DeviceIoControl with any request, on the small stack of a host's thread. Byte 0
// picks the code, byte 1 the output room, byte 2 the settings mode and whether a round
// has completed first; the rest is the input. Input and output are heap blocks of
// exactly their stated sizes, so a read or write beyond inLen or outLen is caught, and
// an exception that leaves DeviceIoControl ends the run (a finding).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzDevice.h"
#include "fuzz/SmallStackThread.h"

namespace {

constexpr int CODES[] = {CTRL_WRITE_REGISTER,
                         CTRL_WRITE_REGISTERS,
                         CTRL_SIGNAL_310,
                         CTRL_SIGNAL_320,
                         CTRL_GET_JSON,
                         CTRL_GET_JSON_REF,
                         0,
                         -1,
                         1000};
constexpr int MODES[] = {B_MODE_SIGNAL_FILE, B_MODE_ALARM_ID, B_MODE_THRESHOLD, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::SetUpProcess();
  fuzz::ByteReader bytes(data, size);
  const int code = CODES[bytes.Next() % std::size(CODES)];
  // Room from 0 up, with the small sizes (0 to 8 bytes) tried most.
  const std::uint8_t roomByte = bytes.Next();
  const std::size_t room = roomByte < 128 ? roomByte % 9 : std::size_t{roomByte} * 64;
  const std::uint8_t setup = bytes.Next();

  std::vector<std::uint8_t> in(bytes.Rest(), bytes.Rest() + bytes.RestSize());
  in.shrink_to_fit();
  std::vector<std::uint8_t> out(room, 0xA5);
  out.shrink_to_fit();
  int outRet = -7;
  fuzz::RunOnSmallStack([&] {
    auto device = fuzz::NewDevice();
    device->b_mode_ = MODES[setup % std::size(MODES)];
    if (setup & 0x80) {
      const std::vector<unsigned char> record(RECORD_SIZE);
      device->LoadFromCache(record.data(), RECORD_SIZE);
    }
    device->DeviceIoControl(code, in.empty() ? nullptr : in.data(), static_cast<int>(in.size()),
                            out.empty() ? nullptr : out.data(), static_cast<int>(out.size()),
                            outRet);
  });
  if (outRet < -7) __builtin_trap();
  return 0;
}
