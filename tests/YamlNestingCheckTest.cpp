// The nesting bound checked before yaml-cpp loads a signal file: ordinary files pass
// whatever brackets their text holds, nesting past the limit is refused in every
// shape, at exactly the depth yaml-cpp would build, in every encoding yaml-cpp reads.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/yaml.h>

#include "framework/YamlNestingCheck.h"
#include "tests/support/NestedYamlShapes.h"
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
      // Only the first document is loaded, and only it is checked.
      "AI: {a: 1}\n---\n" + Repeat("[", 200) + "\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    for (const textencoding::Form& form : textencoding::AllForms()) {
      SCOPED_TRACE(form.name);
      const std::string bytes = textencoding::Encode(text, form);
      EXPECT_EQ(Refusal(bytes), "");
      EXPECT_NO_THROW(YAML::Load(bytes));
    }
  }
}

TEST(YamlNestingCheck, DeepNestingIsRefusedInEveryShapeAndEncoding) {
  std::vector<std::string> texts = {
      "k: [\n" + Repeat("  [\n", 100),  // refused before the missing brackets are found
      // Closers inside quoted text do not hide the nesting around them.
      Repeat("[ \"]]]]\", ", 100),
      Repeat("[{\"a\":\"]]\", b: ", 100),
      "k: !!seq &x " + Repeat("[ !t ", 100),
  };
  for (const nestedyaml::Shape& shape : nestedyaml::AllShapes()) texts.push_back(shape.text(490));
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    const std::string refusal = Refusal(text);
    EXPECT_NE(refusal.find("nesting deeper than 64 levels refused"), std::string::npos) << refusal;
    for (const textencoding::Form& form : textencoding::AllForms()) {
      SCOPED_TRACE(form.name);
      EXPECT_EQ(Refusal(textencoding::Encode(text, form)), refusal);
    }
  }
}

// 64 levels as yaml-cpp builds them pass, 65 are refused, whatever opens the levels.
TEST(YamlNestingCheck, LimitIsExactInEveryShapeAndEncoding) {
  for (const nestedyaml::Shape& shape : nestedyaml::AllShapes()) {
    SCOPED_TRACE(shape.name);
    const std::string deepest = shape.text(YAML_NESTING_LIMIT);
    const std::string tooDeep = shape.text(YAML_NESTING_LIMIT + 1);
    ASSERT_EQ(nestedyaml::NodeDepth(YAML::Load(deepest)), YAML_NESTING_LIMIT);
    ASSERT_EQ(nestedyaml::NodeDepth(YAML::Load(tooDeep)), YAML_NESTING_LIMIT + 1);
    for (const textencoding::Form& form : textencoding::AllForms()) {
      SCOPED_TRACE(form.name);
      EXPECT_EQ(Refusal(textencoding::Encode(deepest, form)), "");
      EXPECT_NE(Refusal(textencoding::Encode(tooDeep, form)).find("nesting deeper"),
                std::string::npos);
    }
  }
}

TEST(YamlNestingCheck, RefusalNamesWhereTheLevelOpens) {
  // The 65th level is the 64th bracket, in column 3 + 64.
  EXPECT_EQ(Refusal("k: " + Repeat("[", 64) + Repeat("]", 64)),
            "yaml-cpp: error at line 1, column 67: nesting deeper than 64 levels refused");
  EXPECT_EQ(Refusal("k:\n" + Repeat("  :\n", 64)),
            "yaml-cpp: error at line 65, column 3: nesting deeper than 64 levels refused");
}

// A text yaml-cpp cannot parse is refused with the error YAML::Load gives for it.
TEST(YamlNestingCheck, SyntaxErrorIsYamlCppsOwn) {
  const char* const texts[] = {
      "AI: [unclosed\n", "AI: {a: 1\n",      "k: [a, b]]\n",          "a: b: c\n",
      "k: !<x\n",        "k: &a\n  x: *b\n", "%YAML 2.0\n---\nk: 1\n"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::string loadError;
    try {
      YAML::Load(text);
    } catch (const YAML::ParserException& e) {
      loadError = e.what();
    }
    ASSERT_NE(loadError, "");
    EXPECT_EQ(Refusal(text), loadError);
  }
}

}  // namespace
