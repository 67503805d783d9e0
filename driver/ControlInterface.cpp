// Control requests from the host. Register writes are handed to the Modbus master
// and return at once; process_payload settles their outcome in writeResult_, which
// every code this device does not serve reports in the first four bytes of `out`.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include <json/writer.h>

#include "driver/JsonTextCheck.h"
#include "driver/cellrack.h"
#include "framework/DiagnosticLine.h"
#include "framework/SharedField.h"

namespace {

std::uint16_t Word(const void* in, int index) {
  std::uint16_t word;
  std::memcpy(&word, static_cast<const unsigned char*>(in) + 2 * index, sizeof word);
  return word;
}

// Room in `out`: a null buffer has none, whatever outLen says.
std::size_t Room(const void* out, int outLen) {
  return out == nullptr || outLen < 0 ? 0 : static_cast<std::size_t>(outLen);
}

// A write request shorter than its layout (address word plus at least one value
// word) is refused before it touches the request state: a round in flight goes on.
//
// The expected echo and the pending result are published before the state, and the
// state before the write goes out: the answers, handled on another host thread, see a
// write state only with its own expectation, and a poll answer that comes meanwhile
// no longer advances the round over it.
int WriteRegister(cellrack& device, const void* in, int inLen) {
  if (in == nullptr || inLen < 4) return -1;
  const std::int32_t value = Word(in, 1);
  SharedStore(device.writeExpect_, value);
  SharedStore(device.writeResult_, WRITE_PENDING);
  SharedStore(device.requestState_, CTRL_WRITE_REGISTER);
  device.KRNSPDevice::OpenPort();
  device.modbus_write_register(Word(in, 0), value);
  return 0;
}

// inLen 10 -> address and 4 registers; an odd last byte is ignored (11 -> 4).
int WriteRegisters(cellrack& device, const void* in, int inLen) {
  if (in == nullptr || inLen < 4) return -1;
  const int count = inLen / 2 - 1;
  SharedStore(device.writeExpect_, count);
  SharedStore(device.writeResult_, WRITE_PENDING);
  SharedStore(device.requestState_, CTRL_WRITE_REGISTERS);
  device.KRNSPDevice::OpenPort();
  device.modbus_write_registers(Word(in, 0), count, static_cast<const unsigned short*>(in) + 1);
  return 0;
}

// The state is taken and the port opened before the text is looked at, so a refused
// signal request still ends a round in flight.
int SignalRequest(cellrack& device, int code, const void* in, int inLen, void* out, int outLen,
                  int& outRet) {
  SharedStore(device.writeResult_, WRITE_PENDING);
  SharedStore(device.requestState_, code);
  device.KRNSPDevice::OpenPort();
  const bool tested =
      !(code == CTRL_SIGNAL_320 && SharedLoad(device.b_mode_) == B_MODE_SIGNAL_FILE);
  if (tested && !IsJsonText(in, inLen)) return -1;
  return device.KRNVDevice::DeviceIoControl(code, in, inLen, out, outLen, outRet);
}

int GetJson(cellrack& device, void* out, int outLen, int& outRet) {
  device.GenJsonData();
  std::string text;
  {
    std::lock_guard<std::mutex> lock(device.deviceMutex_);
    Json::FastWriter writer;
    text = writer.write(device.pointObject_);
  }
  outRet = static_cast<int>(text.size());
  if (text.size() > Room(out, outLen)) return -1;
  std::memcpy(out, text.data(), text.size());
  return 0;
}

// The address takes a whole pointer: 4 bytes on the 32-bit target, 8 on a 64-bit build.
int GetJsonRef(cellrack& device, void* out, int outLen, int& outRet) {
  device.GenJsonData();
  const void* address = &device.pointObject_;
  outRet = static_cast<int>(sizeof address);
  if (sizeof address > Room(out, outLen)) return -1;
  std::memcpy(out, &address, sizeof address);
  return 0;
}

}  // namespace

int cellrack::DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                              int& outRet) {
  PrintLine("cellrack::DeviceIoControl ", code);
  switch (code) {
    case CTRL_WRITE_REGISTER:
      return WriteRegister(*this, in, inLen);
    case CTRL_WRITE_REGISTERS:
      return WriteRegisters(*this, in, inLen);
    case CTRL_SIGNAL_310:
    case CTRL_SIGNAL_320:
      return SignalRequest(*this, code, in, inLen, out, outLen, outRet);
    case CTRL_GET_JSON:
      return GetJson(*this, out, outLen, outRet);
    case CTRL_GET_JSON_REF:
      return GetJsonRef(*this, out, outLen, outRet);
    default:
      break;
  }
  const std::int32_t writeResult = SharedLoad(writeResult_);
  if (Room(out, outLen) >= sizeof writeResult) {
    std::memcpy(out, &writeResult, sizeof writeResult);
    outRet = static_cast<int>(sizeof writeResult);
  } else {
    outRet = 0;
  }
  return KRNVDevice::DeviceIoControl(code, in, inLen, out, outLen, outRet);
}
