// JSON texts that nest a value inside a chosen number of arrays and objects, in the
// ways a signal request can: plain brackets, and the shapes whose nesting only a JSON
// reader sees. Inside an object, Json::Reader takes any token after a value and a
// comment as the member separator, so `{"a":0/**/]"b":[[...` stays in the object and
// nests further although the `]` looks like the end of the value.
#pragma once

#include <string>
#include <vector>

#include <json/value.h>

namespace nestedjson {

struct Shape {
  const char* name;
  // A text whose innermost value lies inside `depth` arrays and objects as
  // Json::Reader reads it; `depth` >= 2.
  std::string (*text)(int depth);
};

const std::vector<Shape>& AllShapes();

// How many arrays and objects the deepest value of `value` lies inside: 0 for a
// scalar or an empty array or object, 1 + that of its deepest member otherwise.
int ValueDepth(const Json::Value& value);

}  // namespace nestedjson
