// The JSON test of signal request texts against Json::Reader::parse, whose verdict it
// gives: the same for every text that nests no value deeper than the limit, a refusal
// for every text that does, however the nesting is written.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "driver/JsonTextCheck.h"
#include "tests/support/NestedJsonShapes.h"

namespace {

bool Checked(const std::string& text) {
  return IsJsonText(text.data(), static_cast<int>(text.size()));
}

struct ReaderVerdict {
  bool accepted;
  int depth;  // of the value tree the reader built, whole or up to its error
};

// Json::Reader gives up past 1,000 levels by throwing; on this test's 8 MiB stack it
// gets there.
ReaderVerdict ReadByReader(const std::string& text) {
  Json::Reader reader;
  Json::Value value;
  try {
    const bool accepted = reader.parse(text.data(), text.data() + text.size(), value, true);
    return {accepted, nestedjson::ValueDepth(value)};
  } catch (const Json::Exception&) {
    return {false, nestedjson::ValueDepth(value)};
  }
}

TEST(JsonTextCheck, EveryNestingShapeIsLetThroughToTheLimitAndRefusedPastIt) {
  for (const nestedjson::Shape& shape : nestedjson::AllShapes()) {
    SCOPED_TRACE(shape.name);
    const std::string deepest = shape.text(MAX_SIGNAL_NESTING);
    const ReaderVerdict reader = ReadByReader(deepest);
    ASSERT_TRUE(reader.accepted);
    ASSERT_EQ(reader.depth, MAX_SIGNAL_NESTING);
    EXPECT_TRUE(Checked(deepest));
    for (int depth : {MAX_SIGNAL_NESTING + 1, 400, 1001, 100000}) {
      SCOPED_TRACE(depth);
      const std::string text = shape.text(depth);
      if (depth <= 1000) {
        EXPECT_TRUE(ReadByReader(text).accepted);  // the reader alone would go on
      }
      EXPECT_FALSE(Checked(text));
    }
  }
}

TEST(JsonTextCheck, AnEmptyContainerPastTheLimitHoldsNoValueThere) {
  const std::string empty =
      std::string(MAX_SIGNAL_NESTING + 1, '[') + std::string(MAX_SIGNAL_NESTING + 1, ']');
  EXPECT_TRUE(Checked(empty));
  EXPECT_FALSE(Checked(std::string(MAX_SIGNAL_NESTING + 1, '[') + "0" +
                       std::string(MAX_SIGNAL_NESTING + 1, ']')));
}

// Comments may stand between any two tokens, and the reader's quirks live there (a
// comment ends a value; a line comment may end at the end of the text): every text
// below, with a comment put in at every byte position, gets the reader's verdict.
TEST(JsonTextCheck, AgreesWithTheReaderWithACommentAtEveryPosition) {
  const std::string texts[] = {
      R"({"signal_id":"101001"})",
      R"({"signal_id":"101001","value":[1,-2.5e3,true,false,null],"o":{}})",
      R"([{"a":0},[],{},"s\"\\\/\b\f\n\r\t\u00e9"])",
      R"({"a":0,"b":[[0]],"":1})",
      R"({"a":1,"a":2})",
      R"({"a":-0.5E-2, "b" : -1 , "c":"\ud83d\ude00"})",
      "7",
      R"("text")",
      "[1 2]",
      R"({"a" 1})",
      R"({"a":1,})",
      "[1,]",
      "[,1]",
      "{,}",
      R"({"a":0]"b":1})",
      "[01, 1.e5, .5, -, 1e, 9999999999999999999999]",
      "[tru, nul, fals]",
      R"({1:2})",
      R"(['a'])",
      "[NaN, Infinity]",
      "\xEF\xBB\xBF[0]",
      "[\"\x01\xff\"]",
      "",
  };
  const std::string comments[] = {"/**/", "//x\n", "/*\n*/", "//", "/*", "/", "/*/"};
  for (const std::string& text : texts) {
    for (std::size_t at = 0; at <= text.size(); ++at) {
      for (const std::string& comment : comments) {
        const std::string probe = text.substr(0, at) + comment + text.substr(at);
        SCOPED_TRACE(probe);
        EXPECT_EQ(Checked(probe), ReadByReader(probe).accepted);
      }
    }
  }
}

// Where jsoncpp's two readers differ in ways that no setting reaches: a leading '+'
// makes a number for the CharReader and is an error for the Reader, and "-I" is one
// token (a failed -Infinity) for the CharReader where the Reader reads "-" as a number.
// Both matter only at the top level, where the rest of the text is ignored, or where
// the Reader takes any token after a comment as the member separator.
TEST(JsonTextCheck, DiffersFromTheReaderOnlyOnASignOrAnInfinity) {
  struct Case {
    std::string text;
    bool checked;
    bool reader;
  };
  const Case cases[] = {
      {"+5", true, false},
      {"[+5]", true, false},
      {"[1,+2.5e3]", true, false},
      {R"({"a":+5})", true, false},
      {R"({"a":+.5})", true, false},
      {R"({"a":0/**/+5"b":1})", true, false},
      {"-Infinity", false, true},
      {"-I", false, true},
      {R"({"a":0/**/-I"b":1})", true, false},
      {"[-I]", false, false},
      {"-", true, true},
      {"[1e+5, -1E-5]", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Checked(c.text), c.checked);
    EXPECT_EQ(ReadByReader(c.text).accepted, c.reader);
  }
}

TEST(JsonTextCheck, NoBytesAreNoText) {
  EXPECT_FALSE(IsJsonText(nullptr, 5));
  EXPECT_FALSE(IsJsonText("[]", 0));
  EXPECT_FALSE(IsJsonText("[]", -1));
}

// Host threads may test texts at the same time.
TEST(JsonTextCheck, ConcurrentTestsGiveEachItsOwnVerdict) {
  const std::string good = nestedjson::AllShapes().back().text(MAX_SIGNAL_NESTING);
  const std::string deep = nestedjson::AllShapes().back().text(MAX_SIGNAL_NESTING + 1);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        wrong[t] += Checked(good) ? 0 : 1;
        wrong[t] += Checked(deep) ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

}  // namespace
