// The text of a float in the host's messages: what boost::lexical_cast<std::string>
// gives, i.e. printf "%.9g" of the value widened to double ("50", "1e+10",
// "53.2000008"), and "nan"/"inf" with a leading "-" when the sign bit is set.
// std::to_chars gives the same digits several times faster, which matters: a mode-5
// round formats one number per threshold entry, tens of thousands per round.
#pragma once

#include <charconv>
#include <cmath>
#include <string>

inline std::string NumberText(float value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                    std::chars_format::general, 9);
  return std::string(text, result.ptr);
}
