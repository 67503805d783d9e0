// The nesting bound checked before yaml-cpp parses a signal file: ordinary files
// pass whatever brackets their text holds, deep nesting of every kind is refused, in
// every encoding yaml-cpp reads.
#include <string>

#include <gtest/gtest.h>
#include <yaml-cpp/exceptions.h>

#include "framework/YamlNestingCheck.h"
#include "tests/support/TextEncoding.h"

namespace {

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The refusal's message, "" when the text passes.
std::string Refusal(const std::string& bytes) {
  try {
    CheckYamlNesting(bytes);
  } catch (const YAML::ParserException& e) {
    return e.what();
  }
  return "";
}

TEST(YamlNestingCheck, OrdinaryFilesPass) {
  const std::string texts[] = {
      "AI:\n  a: 1,A\n  b: \"2,[B\"\nALARM:\n  c: 3\n",
      Repeat("k: v [x\n", 200),               // brackets in plain text
      ("k: \"" + Repeat("[", 200) + "\"\n"),  // ... in quoted text
      ("k: '" + Repeat("{", 200) + "''s'\n"),
      ("# " + Repeat("[", 200) + "\nk: 1 # " + Repeat("{", 200) + "\n"),
      ("k: |\n" + Repeat("  [[[[[[[[\n", 50) + "j: 2\n"),  // block scalar
      ("k: &a [" + Repeat("[1], ", 100) + "]\n"),          // wide, not deep
      "---\nAI: {a: \"1,]]]]\", b: [x, y]}\n...\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    for (const textencoding::Form& form : textencoding::AllForms()) {
      SCOPED_TRACE(form.name);
      EXPECT_EQ(Refusal(textencoding::Encode(text, form)), "");
    }
  }
}

TEST(YamlNestingCheck, DeepNestingIsRefused) {
  std::string block, compact = "k:\n  ";
  for (int i = 0; i < 100; ++i) block += std::string(i, ' ') + "k:\n";
  compact += Repeat("- ", 100) + "x\n";
  const std::string texts[] = {
      "k: " + Repeat("[", 100) + Repeat("]", 100) + "\n",
      "k: " + Repeat("{a: ", 100) + "x" + Repeat("}", 100) + "\n",
      block,
      compact,
      "k: [\n" + Repeat("  [\n", 100),
      // Closers inside quoted text do not hide the nesting around them.
      Repeat("[ \"]]]]\", ", 100),
      Repeat("[{\"a\":\"]]\", b: ", 100),
      "k: !!seq &x " + Repeat("[ !t ", 100),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    const std::string refusal = Refusal(text);
    EXPECT_NE(refusal, "");
    for (const textencoding::Form& form : textencoding::AllForms()) {
      SCOPED_TRACE(form.name);
      EXPECT_EQ(Refusal(textencoding::Encode(text, form)), refusal);
    }
  }
}

TEST(YamlNestingCheck, LimitIsTheSameInEveryEncoding) {
  // "k: [[...": the key's block level and the brackets.
  const std::string deepest = "k: " + Repeat("[", YAML_NESTING_LIMIT - 1);
  for (const textencoding::Form& form : textencoding::AllForms()) {
    SCOPED_TRACE(form.name);
    EXPECT_EQ(Refusal(textencoding::Encode(deepest, form)), "");
    EXPECT_EQ(Refusal(textencoding::Encode(deepest + "[", form)),
              "yaml-cpp: error at line 1, column 67: nesting deeper than 64 levels refused");
  }
}

}  // namespace
