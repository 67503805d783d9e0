// The text the nesting scan reads must be the text yaml-cpp parses: every encoding it
// detects, with its byte order marks, and its way with broken code units.
#include <exception>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "framework/YamlStreamDecoding.h"

namespace {

using namespace std::string_literals;

const std::string UTF8_MARK = "\xEF\xBB\xBF";

// What yaml-cpp makes of `bytes` (its first document, as the signal file reader
// takes it): the node tree, every scalar byte for byte, or the error with its position.
std::string ParseOutcome(const std::string& bytes) {
  struct Printer {
    static void Print(const YAML::Node& node, std::string& out) {
      out += std::to_string(static_cast<int>(node.Type())) + node.Tag() + "(";
      if (node.IsScalar()) out += std::to_string(node.Scalar().size()) + ":" + node.Scalar();
      for (const auto& child : node) {
        if (child.IsDefined()) {
          Print(child, out);  // a sequence element
        } else {
          Print(child.first, out);
          Print(child.second, out);
        }
      }
      out += ")";
    }
  };
  try {
    std::string out;
    Printer::Print(YAML::Load(bytes), out);
    return out;
  } catch (const std::exception& e) {
    return "error: "s + e.what();
  }
}

// yaml-cpp reads UTF-8 after a mark unchanged, so the decoded text behind one must
// parse exactly as the original bytes do.
void ExpectYamlCppAgrees(const std::string& bytes) {
  EXPECT_EQ(ParseOutcome(bytes), ParseOutcome(UTF8_MARK + DecodeAsYamlCppReads(bytes)));
}

TEST(YamlStreamDecoding, DecodesAsYamlCppDoes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"utf-8", "k: [v]", "k: [v]"},
      {"utf-8 mark dropped", "\xEF\xBB\xBFk: [\xC3\xA4]", "k: [\xC3\xA4]"},
      {"utf-8 invalid kept", "k: \xFF\xC3", "k: \xFF\xC3"},
      {"utf-8, zero not followed by plain byte", "\0\xFE[a]"s, "\0\xFE[a]"s},
      {"utf-8, two zeros then plain byte", "\0\0a"s, "\0\0a"s},
      {"utf-8, mark begun", "\xEF\xBB[a]", "\xEF\xBB[a]"},
      {"utf-16le", "k\0:\0 \0[\0"s, "k: ["},
      {"utf-16le mark", "\xFF\xFEk\0:\0"s, "k:"},
      {"utf-16le mark, then zero unit", "\xFF\xFE\0[\0"s,
       "\xE5\xAC\x80"},                                    // U+5B00, then a half unit
      {"utf-16le two units", "k\0\0["s, "k\xE5\xAC\x80"},  // not UTF-32: 3rd byte is no zero
      {"utf-16be", "\0k\0:\0 \0["s, "k: ["},
      {"utf-16be mark", "\xFE\xFF\0k\0:"s, "k:"},
      {"utf-32le", "k\0\0\0[\0\0\0"s, "k["},
      {"utf-32le mark", "\xFF\xFE\0\0k\0\0\0"s, "k"},
      {"utf-32be", "\0\0\0k\0\0\0["s, "k["},
      {"utf-32be mark", "\0\0\xFE\xFF\0\0\0k"s, "k"},
      {"utf-16 partial unit dropped", "k\0[\0]"s, "k["},
      {"utf-32 partial unit dropped", "k\0\0\0[\0\0"s, "k"},
      {"utf-16 pair", "\xFF\xFEk\0=\xD8\x00\xDE"s, "k\xF0\x9F\x98\x80"},  // U+1F600
      {"utf-16 low surrogate alone", "\xFF\xFEk\0\x00\xDC[\0"s, "k\xEF\xBF\xBD["},
      {"utf-16 high surrogate at end", "\xFF\xFEk\0\x00\xD8"s, "k\xEF\xBF\xBD"},
      {"utf-16 high surrogate, half unit", "\xFF\xFEk\0\x00\xD8["s, "k\xEF\xBF\xBD"},
      // The unit after a lone high surrogate is lost; the surrogate is kept.
      {"utf-16 high surrogate, then [", "\xFF\xFEk\0\x00\xD8[\0]\0"s, "k\xEF\xBF\xBD\xED\xA0\x80]"},
      {"utf-16 high surrogates, then pair", "\xFF\xFEk\0\x00\xD8\x01\xD8\x00\xDC"s,
       "k\xEF\xBF\xBD\xF0\x90\x90\x80"},
      {"end-of-input code point replaced", "\xFF\xFEk\0\x04\0"s, "k\xEF\xBF\xBD"},
      {"utf-32 above U+10FFFF", "\0\0\0k\x01\x10\0\x5B"s, "k\xF4\x80\x81\x9B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeAsYamlCppReads(c.bytes), c.text);
    ExpectYamlCppAgrees(c.bytes);
  }
}

// Every start of a file yaml-cpp could read as a byte order mark or a zero pattern,
// followed by characters that the decodings tell apart.
TEST(YamlStreamDecoding, YamlCppAgreesOnEveryShortStart) {
  const std::string alphabet = "\0\xBB\xBF\xEF\xFE\xFF["s;
  const std::vector<std::string> tails = {"", "a\0"s, "\0\0\0a:\0 \0b"s};
  std::vector<std::string> starts = {""};
  for (std::size_t length = 1; length <= 4; ++length) {
    const std::size_t shorter = starts.size();
    for (std::size_t i = 0; i < shorter; ++i) {
      if (starts[i].size() != length - 1) continue;
      for (const char byte : alphabet) starts.push_back(starts[i] + byte);
    }
  }
  for (const std::string& start : starts) {
    for (const std::string& tail : tails) {
      const std::string bytes = start + tail;
      SCOPED_TRACE(testing::PrintToString(bytes));
      ExpectYamlCppAgrees(bytes);
    }
  }
}

}  // namespace
