// The number text of threshold messages must be exactly what boost::lexical_cast
// gives for a float; NumberText gets there another way, so the two are compared.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <boost/lexical_cast.hpp>

#include "framework/NumberText.h"

namespace {

float FromBits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(NumberText, KnownTexts) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {50.0f, "50"},
      {1e10f, "1e+10"},
      {53.2f, "53.2000008"},
      {0.1f, "0.100000001"},
      {-0.0f, "-0"},
      {1e-5f, "9.99999975e-06"},
      {123456789.0f, "123456792"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {-std::numeric_limits<float>::quiet_NaN(), "-nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NumberText(c.value), c.text);
  }
}

TEST(NumberText, MatchesLexicalCastAcrossTheFloats) {
  // Every 65,521st bit pattern: both signs, denormals, every exponent, NaNs.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) {
    const float value = FromBits(static_cast<std::uint32_t>(bits));
    const std::string expected = boost::lexical_cast<std::string>(value);
    ASSERT_EQ(NumberText(value), expected) << "bits 0x" << std::hex << bits;
  }
}

}  // namespace
