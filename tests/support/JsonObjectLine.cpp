/*
 * Parses one line with jsoncpp in strict mode, but with comments allowed and collected. Test
 * expectations then check that it parsed, that it is an object, and that no comment is kept at any
 * depth.
 */
#include "tests/support/JsonObjectLine.h"

#include <memory>

#include <gtest/gtest.h>
#include <json/reader.h>

namespace {

// Checks the value's own three comment slots, then recurses into each member or element. A scalar
// yields nothing to iterate, so the recursion stops there.
bool HoldsComment(const Json::Value& value) {
  for (const Json::CommentPlacement placement :
       {Json::commentBefore, Json::commentAfterOnSameLine, Json::commentAfter}) {
    if (value.hasComment(placement)) return true;
  }
  for (const Json::Value& inner : value) {
    if (HoldsComment(inner)) return true;
  }
  return false;
}

}  // namespace

Json::Value ParseJsonObjectLine(const std::string& line) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Comments read and kept, to be found.
  builder["allowComments"] = true;
  builder["collectComments"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &value, &errors))
      << line << '\n'
      << errors;
  EXPECT_TRUE(value.isObject()) << line;
  EXPECT_FALSE(HoldsComment(value)) << line;
  return value;
}
