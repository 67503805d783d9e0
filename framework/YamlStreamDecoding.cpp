#include "framework/YamlStreamDecoding.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

enum class Encoding { Utf8, Utf16Le, Utf16Be, Utf32Le, Utf32Be };

// Stands for any byte that is neither zero nor one of a byte order mark.
constexpr int OTHER = 0x100;

struct Intro {
  std::array<int, 4> pattern;
  std::size_t length;
  Encoding encoding;
  std::size_t markLength;  // bytes dropped
};

// Tried in order; the first that matches decides.
constexpr std::array<Intro, 9> INTROS = {{
    {{0x00, 0x00, 0xFE, 0xFF}, 4, Encoding::Utf32Be, 4},
    {{0x00, 0x00, 0x00}, 3, Encoding::Utf32Be, 0},
    {{0x00, OTHER}, 2, Encoding::Utf16Be, 0},
    {{0xFF, 0xFE, 0x00, 0x00}, 4, Encoding::Utf32Le, 4},
    {{OTHER, 0x00, 0x00, 0x00}, 4, Encoding::Utf32Le, 0},
    {{OTHER, 0x00}, 2, Encoding::Utf16Le, 0},
    {{0xFE, 0xFF}, 2, Encoding::Utf16Be, 2},
    {{0xFF, 0xFE}, 2, Encoding::Utf16Le, 2},
    {{0xEF, 0xBB, 0xBF}, 3, Encoding::Utf8, 3},
}};

constexpr std::uint32_t REPLACEMENT = 0xFFFD;
constexpr std::uint32_t YAML_CPP_END_OF_INPUT = 0x04;

bool Matches(const Intro& intro, const std::string& bytes) {
  if (bytes.size() < intro.length) return false;
  for (std::size_t i = 0; i < intro.length; ++i) {
    const int byte = static_cast<unsigned char>(bytes[i]);
    const bool other = byte != 0x00 && byte != 0xBB && byte != 0xBF && byte != 0xEF &&
                       byte != 0xFE && byte != 0xFF;
    if (intro.pattern[i] == OTHER ? !other : byte != intro.pattern[i]) return false;
  }
  return true;
}

// yaml-cpp's encoder: no check for surrogates or the Unicode range, so the top
// bits of a large UTF-32 unit are dropped (0x110005B -> F4 80 81 9B, as U+10005B).
void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c == YAML_CPP_END_OF_INPUT) c = REPLACEMENT;
  const auto put = [&out](std::uint32_t byte) { out += static_cast<char>(byte & 0xFF); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | ((c >> 18) & 0x07));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

// The code units of `bytes` from `pos` on, `size` bytes each; a partial one at the
// end is left out.
class UnitReader {
 public:
  UnitReader(const std::string& bytes, std::size_t pos, std::size_t size, bool bigEndian)
      : bytes_(bytes), pos_(pos), size_(size), bigEndian_(bigEndian) {}

  bool Next(std::uint32_t& unit) {
    if (bytes_.size() - pos_ < size_) return false;
    unit = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      const std::size_t index = pos_ + (bigEndian_ ? i : size_ - 1 - i);
      unit = (unit << 8) | static_cast<unsigned char>(bytes_[index]);
    }
    pos_ += size_;
    return true;
  }

 private:
  const std::string& bytes_;
  std::size_t pos_;
  const std::size_t size_;
  const bool bigEndian_;
};

bool IsHighSurrogate(std::uint32_t unit) {
  return unit >= 0xD800 && unit < 0xDC00;
}
bool IsLowSurrogate(std::uint32_t unit) {
  return unit >= 0xDC00 && unit < 0xE000;
}

// After a high surrogate: the character it starts, or what yaml-cpp makes of a
// broken pair.
void AppendSurrogatePair(UnitReader& units, std::uint32_t high, std::string& out) {
  for (std::uint32_t low = 0;;) {
    if (!units.Next(low)) {
      AppendUtf8(out, REPLACEMENT);
      return;
    }
    if (IsLowSurrogate(low)) {
      AppendUtf8(out, 0x10000 + (((high & 0x3FF) << 10) | (low & 0x3FF)));
      return;
    }
    AppendUtf8(out, REPLACEMENT);
    if (!IsHighSurrogate(low)) {
      AppendUtf8(out, high);  // not `low`: yaml-cpp loses that unit
      return;
    }
    high = low;
  }
}

void DecodeUtf16(UnitReader units, std::string& out) {
  for (std::uint32_t unit = 0; units.Next(unit);) {
    if (IsHighSurrogate(unit)) {
      AppendSurrogatePair(units, unit, out);
    } else {
      AppendUtf8(out, IsLowSurrogate(unit) ? REPLACEMENT : unit);
    }
  }
}

void DecodeUtf32(UnitReader units, std::string& out) {
  for (std::uint32_t unit = 0; units.Next(unit);) AppendUtf8(out, unit);
}

}  // namespace

std::string DecodeAsYamlCppReads(const std::string& bytes) {
  Intro intro{{}, 0, Encoding::Utf8, 0};
  for (const Intro& candidate : INTROS) {
    if (Matches(candidate, bytes)) {
      intro = candidate;
      break;
    }
  }
  const std::size_t start = intro.markLength;
  std::string out;
  switch (intro.encoding) {
    case Encoding::Utf8:
      return bytes.substr(start);
    case Encoding::Utf16Le:
    case Encoding::Utf16Be:
      DecodeUtf16(UnitReader(bytes, start, 2, intro.encoding == Encoding::Utf16Be), out);
      break;
    case Encoding::Utf32Le:
    case Encoding::Utf32Be:
      DecodeUtf32(UnitReader(bytes, start, 4, intro.encoding == Encoding::Utf32Be), out);
      break;
  }
  return out;
}
