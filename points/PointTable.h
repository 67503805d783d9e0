// The point table: the point key and divisor of every register of the round record.
//
// Row r belongs to register r. The keys are the names the rest of the system uses for
// points (signal files, threshold settings, the point object), compared as exact UTF-8
// bytes, so they are reproduced here byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/cellrack_Data_t.h"

struct PointDef {
  std::string key;   // UTF-8, 4 to 148 bytes
  unsigned divisor;  // 1: published undivided; otherwise 10, 100 or 1000
};

// The rows, indexed by register address. Built on first use, once and thread-safely,
// and never destroyed: the point object keeps pointers to the key texts.
class PointTable {
 public:
  using Rows = std::array<PointDef, REGISTER_COUNT>;

  static const Rows& rows();

  const PointDef& operator[](std::size_t reg) const { return rows()[reg]; }
  static constexpr std::size_t size() { return REGISTER_COUNT; }
  Rows::const_iterator begin() const { return rows().begin(); }
  Rows::const_iterator end() const { return rows().end(); }
};

inline constexpr PointTable POINT_TABLE{};

// The published number of a raw register value: single-precision quotient, widened.
// Raw 3300 / 1000 gives 3.2999999523162842, not 3.3; raw 5 / 1 gives 5.0.
double PointValue(std::uint16_t raw, unsigned divisor);
