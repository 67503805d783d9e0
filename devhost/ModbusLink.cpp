#include "devhost/ModbusLink.h"

#include <modbus/modbus.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "devhost/ModbusContext.h"

namespace devhost {
namespace {

// The unit identifier of a TCP request; a gateway routes on it, a device ignores it.
constexpr int TCP_UNIT_ID = 1;

modbus_t* Connect(modbus_t* context, const std::string& what) {
  if (context == nullptr) throw std::runtime_error("cannot set up " + what);
  if (modbus_connect(context) == -1) {
    const std::string reason = modbus_strerror(errno);
    modbus_free(context);
    throw std::runtime_error("cannot connect to " + what + ": " + reason);
  }
  return context;
}

}  // namespace

std::unique_ptr<ModbusLink> ModbusLink::OpenTcp(const std::string& host, int port,
                                                std::chrono::milliseconds timeout) {
  modbus_t* context = Connect(NewTcpContext(host, port, false), HostPort(host, port));
  modbus_set_slave(context, TCP_UNIT_ID);
  return std::unique_ptr<ModbusLink>(new ModbusLink(context, 0, timeout));
}

std::unique_ptr<ModbusLink> ModbusLink::OpenRtu(const RtuSettings& settings,
                                                std::chrono::milliseconds timeout) {
  modbus_t* context = NewRtuContext(settings);
  if (modbus_set_slave(context, settings.slave) == -1) {
    modbus_free(context);
    throw std::runtime_error("invalid slave id " + std::to_string(settings.slave));
  }
  context = Connect(context, settings.device);
  return std::unique_ptr<ModbusLink>(new ModbusLink(context, 2, timeout));
}

ModbusLink::ModbusLink(modbus_t* context, int trailerLength, std::chrono::milliseconds timeout)
    : context_(context), trailerLength_(trailerLength), timeout_(timeout) {
  const auto ms = static_cast<std::uint32_t>(timeout.count());
  modbus_set_response_timeout(context_, ms / 1000, (ms % 1000) * 1000);
}

ModbusLink::~ModbusLink() {
  modbus_close(context_);
  modbus_free(context_);
}

Answer ModbusLink::exchange(const Pdu& request) {
  modbus_flush(context_);
  // libmodbus takes the slave id in front of the PDU and adds header and checksum.
  Pdu raw{static_cast<std::uint8_t>(modbus_get_slave(context_))};
  raw.insert(raw.end(), request.begin(), request.end());
  if (modbus_send_raw_request(context_, raw.data(), static_cast<int>(raw.size())) == -1) {
    return Answer{false, {}, std::string("send failed: ") + modbus_strerror(errno)};
  }
  std::uint8_t frame[MODBUS_MAX_ADU_LENGTH];
  const int length = modbus_receive_confirmation(context_, frame);
  if (length == -1) {
    const int error = errno;
    if (error == ETIMEDOUT) drainLateAnswer();
    return Answer{false, {}, modbus_strerror(error)};
  }
  const int header = modbus_get_header_length(context_);
  if (length < header + 1 + trailerLength_) return Answer{false, {}, "short frame"};
  return Answer{true, Pdu(frame + header, frame + length - trailerLength_), {}};
}

void ModbusLink::drainLateAnswer() {
  std::this_thread::sleep_for(timeout_);
  modbus_flush(context_);
}

}  // namespace devhost
