// One Modbus request as a device issued it through the host's master.
#pragma once

#include <cstdint>
#include <vector>

namespace devhost {

enum ModbusFunction : std::uint8_t {
  FC_READ_HOLDING_REGISTERS = 3,
  FC_WRITE_SINGLE_REGISTER = 6,
  FC_WRITE_MULTIPLE_REGISTERS = 16,
};

struct ModbusRequest {
  ModbusFunction function;
  int address;
  int count;                          // registers read or written
  std::vector<std::uint16_t> values;  // the words written
};

}  // namespace devhost
