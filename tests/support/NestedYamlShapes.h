// YAML texts nested to a chosen depth in the ways a signal file can nest: plain flow
// and block nesting, and the shapes whose nesting hides from anything but a YAML
// parser (a tag, anchor or comment glued to a bracket, a quote that opens no quoted
// scalar, lines of a lone ":", single-pair maps inside flow sequences).
#pragma once

#include <string>
#include <vector>

#include <yaml-cpp/node/node.h>

namespace nestedyaml {

struct Shape {
  const char* name;
  // A document whose deepest sequence or map lies `depth` collections down, as
  // yaml-cpp builds it (the top-level map counts 1); `depth` >= 3.
  std::string (*text)(int depth);
};

const std::vector<Shape>& AllShapes();

// Levels of nesting in `node`: 0 for a scalar, 1 + its deepest child for a collection.
int NodeDepth(const YAML::Node& node);

}  // namespace nestedyaml
