/*
 * Builds JSON texts that nest a single 0 to a chosen depth in several shapes, lists each under a
 * name in one static table, and measures the depth of a parsed value. Arrays(3) gives "[[[0]]]".
 * The shapes that wrap an object around the rest spend one level on it and nest depth - 1 arrays
 * inside.
 */
#include "tests/support/NestedJsonShapes.h"

#include <algorithm>

namespace nestedjson {

namespace {

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string Arrays(int depth) {
  return Repeat("[", depth) + "0" + Repeat("]", depth);
}
std::string Objects(int depth) {
  return Repeat("{\"a\":", depth) + "0" + Repeat("}", depth);
}
std::string InSignalId(int depth) {
  // InSignalId(3) gives {"signal_id":[[0]]}: the object plus two arrays make 3.
  return "{\"signal_id\":" + Arrays(depth - 1) + "}";
}
// One object whose second member holds the rest; `separator` stands after a comment
// where a ',' belongs.
std::string AfterComment(const std::string& comment, const std::string& separator, int depth) {
  return "{\"a\":0" + comment + separator + "\"b\":" + Arrays(depth - 1) + "}";
}
std::string BracketAfterBlockComment(int depth) {
  return AfterComment("/**/", "]", depth);
}
std::string BracketAfterLineComment(int depth) {
  return AfterComment("//x\n", "]", depth);
}
std::string BraceAfterBlockComment(int depth) {
  return AfterComment("/**/", "{", depth);
}
std::string ColonAfterMultiLineComment(int depth) {
  return AfterComment("/*\n*/", ":", depth);
}
// Each repeat opens one more object inside the last.
std::string RepeatedInAnArray(int depth) {
  return "[" + Repeat("{\"a\":0/**/]\"b\":", depth - 1) + "0" + Repeat("}", depth - 1) + "]";
}

}  // namespace

const std::vector<Shape>& AllShapes() {
  // A function-local static, built once on the first call, so the returned reference stays valid
  // for the program's life.
  static const std::vector<Shape> shapes = {
      {"arrays", Arrays},
      {"objects", Objects},
      {"arrays in signal_id", InSignalId},
      {"']' after a block comment", BracketAfterBlockComment},
      {"']' after a line comment", BracketAfterLineComment},
      {"'{' after a block comment", BraceAfterBlockComment},
      {"':' after a comment over two lines", ColonAfterMultiLineComment},
      {"objects repeated in an array", RepeatedInAnArray},
  };
  return shapes;
}

int ValueDepth(const Json::Value& value) {
  if (!value.isArray() && !value.isObject()) return 0;
  // An empty array or object counts 0, the same as a scalar, so [] and 0 measure alike.
  if (value.empty()) return 0;
  int deepest = 0;
  for (const Json::Value& member : value) deepest = std::max(deepest, ValueDepth(member));
  // For [[0]], this gives 1 + (1 + 0) = 2.
  return 1 + deepest;
}

}  // namespace nestedjson
