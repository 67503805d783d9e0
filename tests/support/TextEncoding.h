// Test files in each of the encodings yaml-cpp reads.
#pragma once

#include <string>
#include <vector>

namespace textencoding {

enum class Encoding { Utf8, Utf16Le, Utf16Be, Utf32Le, Utf32Be };

struct Form {
  const char* name;
  Encoding encoding;
  bool mark;  // with a byte order mark
};

// Each encoding with and without its byte order mark. Without one, yaml-cpp tells
// the encoding by the zero bytes of the first character, which must then be ASCII.
const std::vector<Form>& AllForms();

// Valid UTF-8 `text` in `form`.
std::string Encode(const std::string& text, const Form& form);

}  // namespace textencoding
