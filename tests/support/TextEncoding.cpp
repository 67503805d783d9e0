/*
 * Turns UTF-8 test text into each UTF encoding yaml-cpp reads, with or without a byte order mark.
 * The mark is prefixed as UTF-8 before transcoding, so it comes out as U+FEFF in the target's unit
 * width. Serialize then lays each code unit out byte by byte in the chosen order.
 */
#include "tests/support/TextEncoding.h"

#include <cstddef>
#include <cstdint>

#include <boost/locale/encoding_utf.hpp>

namespace textencoding {

namespace {

// Each unit's bytes, most significant first when `bigEndian`.
template <typename Unit>
std::string Serialize(const std::basic_string<Unit>& units, bool bigEndian) {
  std::string out;
  for (const Unit unit : units) {
    for (std::size_t i = 0; i < sizeof(Unit); ++i) {
      // For a char16_t unit 0x1234 in big-endian order, i=0 shifts by 8 and gives 0x12, and i=1
      // shifts by 0 and gives 0x34. Little-endian reverses the two.
      const std::size_t shift = 8 * (bigEndian ? sizeof(Unit) - 1 - i : i);
      out += static_cast<char>((static_cast<std::uint32_t>(unit) >> shift) & 0xFF);
    }
  }
  return out;
}

}  // namespace

const std::vector<Form>& AllForms() {
  static const std::vector<Form> forms = {
      {"UTF-8", Encoding::Utf8, false},       {"UTF-8 with mark", Encoding::Utf8, true},
      {"UTF-16LE", Encoding::Utf16Le, false}, {"UTF-16LE with mark", Encoding::Utf16Le, true},
      {"UTF-16BE", Encoding::Utf16Be, false}, {"UTF-16BE with mark", Encoding::Utf16Be, true},
      {"UTF-32LE", Encoding::Utf32Le, false}, {"UTF-32LE with mark", Encoding::Utf32Le, true},
      {"UTF-32BE", Encoding::Utf32Be, false}, {"UTF-32BE with mark", Encoding::Utf32Be, true},
  };
  return forms;
}

std::string Encode(const std::string& text, const Form& form) {
  using boost::locale::conv::stop;
  using boost::locale::conv::utf_to_utf;
  std::string marked = form.mark ? "\xEF\xBB\xBF" + text : text;
  switch (form.encoding) {
    case Encoding::Utf8:
      // UTF-8 needs no conversion; its mark is already the three bytes added above.
      return marked;
    case Encoding::Utf16Le:
    case Encoding::Utf16Be:
      // With stop, utf_to_utf throws on invalid UTF-8 instead of skipping it.
      return Serialize(utf_to_utf<char16_t>(marked, stop), form.encoding == Encoding::Utf16Be);
    case Encoding::Utf32Le:
    case Encoding::Utf32Be:
      return Serialize(utf_to_utf<char32_t>(marked, stop), form.encoding == Encoding::Utf32Be);
  }
  // Reached only for an Encoding value outside the five enumerators, and gives empty text.
  return {};
}

}  // namespace textencoding
