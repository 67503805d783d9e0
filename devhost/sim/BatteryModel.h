// The registers of a simulated battery monitor: a master unit, six battery groups
// and six cell buses of 254 cells, with plausible values that drift a little from
// one poll round to the next. Deterministic: the same round gives the same values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devhost {

class BatteryModel {
 public:
  static constexpr int REGISTERS = 7874;

  BatteryModel();
  // Moves to the next round: every register that was neither seeded nor written
  // takes that round's value.
  void advance();
  std::uint16_t get(int address) const { return values_.at(static_cast<std::size_t>(address)); }
  // A register set here keeps its value from then on (a seed or a write).
  void set(int address, std::uint16_t value);
  // Reads `address value` lines ('#' starts a comment). Throws std::runtime_error
  // naming the file and the reason it cannot be read (a directory, a missing file),
  // or the file and line of the first bad one.
  void seed(const std::string& path);
  const std::vector<std::uint16_t>& registers() const { return values_; }
  unsigned round() const { return round_; }

 private:
  std::uint16_t valueAt(int address, unsigned round) const;

  std::vector<std::uint16_t> values_;
  std::vector<bool> pinned_;
  unsigned round_ = 0;
};

// Where the fields lie: group n (1..6) field j, cell c (1..254) of bus g (1..6)
// field k (0 resistance, 1 temperature, 2 voltage, 3 SOH, 4 fault).
constexpr int GroupRegister(int n, int j) {
  return 62 + 30 * (n - 1) + j;
}
constexpr int BusRegister(int g) {
  return 242 + 1272 * (g - 1);
}
constexpr int CellRegister(int g, int c, int k) {
  return 244 + 1272 * (g - 1) + 5 * (c - 1) + k;
}
inline constexpr int GROUPS = 6;
inline constexpr int BUSES = 6;
inline constexpr int CELLS = 254;

}  // namespace devhost
