#include "devhost/sim/BatteryModel.h"

#include <sstream>
#include <stdexcept>

#include "devhost/files/InputFile.h"

namespace devhost {
namespace {

// A small deterministic scatter: the same (a, b) always gives the same number.
std::uint32_t Mix(std::uint32_t a, std::uint32_t b) {
  std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u);
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// base ± spread, chosen by (a, b).
int Around(int base, int spread, std::uint32_t a, std::uint32_t b) {
  return base + static_cast<int>(Mix(a, b) % static_cast<std::uint32_t>(2 * spread + 1)) - spread;
}

std::uint16_t Word(int value) {
  return static_cast<std::uint16_t>(value);
}

std::uint16_t MasterValue(int address) {
  switch (address) {
    case 54:
      return 0x3F;  // all six groups online, not muted
    case 55:
      return GROUPS * CELLS;  // online cells
    case 59:
      return 1200;  // system time, minutes of the day
    case 60:
      return 2500;  // ambient temperature, 25.00 °C
    case 61:
      return 0x0102;  // 485 addresses 1 and 2
    default:
      return Word(address < 9 ? 1 : address);
  }
}

// Group fields: bus voltage H in 0.1 V, current in 0.01 A, SOC in %, limits in
// mV and 0.01 °C. 254 cells of 2.23 V float at 566.4 V: 5664.
std::uint16_t GroupValue(int n, int j, unsigned round) {
  static const int kFixed[30] = {0,    0,   0,   0,   0,    0,    0,    0,     0,     0,
                                 0,    0,   0,   0,   2400, 2000, 2500, 1800,  4000,  0,
                                 5000, 500, 500, 490, 475,  1,    0,    CELLS, CELLS, 0};
  switch (j) {
    case 0:
      return Word(0x8000 | (1 << (n - 1)));
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      return Word(j == n ? (1 << 8) | CELLS : 0);
    case 7:
      return Word(Around(5664, 3, static_cast<std::uint32_t>(n), round));
    case 9:
      return Word(Around(50, 5, static_cast<std::uint32_t>(n + 10), round));
    case 10:
      return Word(95 + n % 5);
    case 11:
      return Word(1000 - n * 10);
    // Group 1 counts online then offline cells, the others offline then online.
    case 28:
      return Word(n == 1 ? CELLS : 0);
    case 29:
      return Word(n == 1 ? 0 : CELLS);
    default:
      return Word(kFixed[j]);
  }
}

// Cell fields: resistance in µΩ (0.350 mΩ: 350), temperature in 0.01 °C,
// voltage in mV, SOH in %, fault word 0.
std::uint16_t CellValue(int g, int c, int k, unsigned round) {
  const auto cell = static_cast<std::uint32_t>(g * 1000 + c);
  switch (k) {
    case 0:
      return Word(Around(350, 40, cell, 0));
    case 1:
      return Word(Around(2500, 150, cell, 1) + Around(0, 5, cell, round + 7));
    case 2:
      return Word(Around(2230, 20, cell, 2) + Around(0, 3, cell, round + 11));
    case 3:
      return Word(Around(96, 3, cell, 3));
    default:
      return 0;
  }
}

}  // namespace

BatteryModel::BatteryModel() : values_(REGISTERS), pinned_(REGISTERS, false) {
  for (int r = 0; r < REGISTERS; ++r) values_[static_cast<std::size_t>(r)] = valueAt(r, 0);
}

std::uint16_t BatteryModel::valueAt(int address, unsigned round) const {
  if (address < GroupRegister(1, 0)) return MasterValue(address);
  if (address < BusRegister(1)) {
    const int offset = address - GroupRegister(1, 0);
    return GroupValue(offset / 30 + 1, offset % 30, round);
  }
  const int offset = address - BusRegister(1);
  const int g = offset / 1272 + 1;
  const int inBus = offset % 1272;
  if (inBus == 0) return CELLS;  // batteries on the bus
  if (inBus == 1) return 0;      // balancing value
  return CellValue(g, (inBus - 2) / 5 + 1, (inBus - 2) % 5, round);
}

void BatteryModel::advance() {
  ++round_;
  for (int r = 0; r < REGISTERS; ++r) {
    const auto i = static_cast<std::size_t>(r);
    if (!pinned_[i]) values_[i] = valueAt(r, round_);
  }
}

void BatteryModel::set(int address, std::uint16_t value) {
  const auto i = static_cast<std::size_t>(address);
  values_.at(i) = value;
  pinned_[i] = true;
}

void BatteryModel::seed(const std::string& path) {
  std::istringstream in(ReadInputFile(path));
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    long address = 0;
    long value = 0;
    std::string rest;
    if (!(fields >> address)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    } else if ((fields >> value) && !(fields >> rest) && address >= 0 && address < REGISTERS &&
               value >= 0 && value <= 0xFFFF) {
      set(static_cast<int>(address), static_cast<std::uint16_t>(value));
      continue;
    }
    throw std::runtime_error(path + ":" + std::to_string(number) +
                             ": expected 'address value' with address 0-7873 and value 0-65535");
  }
}

}  // namespace devhost
