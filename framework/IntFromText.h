// The int that a settings value's text stands for, read the way atoi reads it: blanks
// skipped, an optional sign, the decimal digits that follow; what comes after them is
// ignored ("5x" is 5), and a text without digits is 0.
//
// atoi leaves a number outside int undefined, and the targets part ways there:
// "4294967301" is 5 on x86-64 (the low 32 bits of glibc's 64-bit long) and INT_MAX on
// 32-bit ARM. Here such a number is clamped to INT_MIN or INT_MAX on every target.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

inline int IntFromText(const std::string& text) {
  // strtoll clamps what lies beyond long long; the clamp to int does the rest.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}
