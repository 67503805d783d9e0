#include "tests/support/NestedYamlShapes.h"

#include <algorithm>

#include <yaml-cpp/yaml.h>

namespace nestedyaml {

namespace {

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// "[[x]]" for 2: `levels` flow sequences, each opened by `opener`.
std::string FlowNest(const std::string& opener, int levels) {
  return Repeat(opener, levels) + "x" + Repeat("]", levels);
}

std::string FlowSequences(int depth) {
  return "k: " + FlowNest("[", depth - 1) + "\n";
}
std::string BlockMaps(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += std::string(i, ' ') + "k:\n";
  return text;
}
std::string BlockSequences(int depth) {
  return "k:\n  " + Repeat("- ", depth - 1) + "x\n";
}
// The tag ends at the bracket.
std::string TagGluedToBracket(int depth) {
  return "k: !t" + FlowNest("[", depth - 1) + "\n";
}
std::string SeqTagGluedToEachBracket(int depth) {
  return "k: " + FlowNest("!!seq[", depth - 1) + "\n";
}
// The anchor ends at the comma.
std::string AnchorGluedToComma(int depth) {
  return "k: [&a," + FlowNest("[", depth - 2) + "]\n";
}
// A "#" right after a bracket starts a comment.
std::string CommentAfterBracket(int depth) {
  return "k: " + Repeat("[#\n", depth - 1) + "x" + Repeat("]", depth - 1) + "\n";
}
// The '"' continues the plain scalar "abc"; it opens no quoted text.
std::string QuoteOnContinuationLine(int depth) {
  return "k: abc\n  \"x\nj:\n  " + Repeat("- ", depth - 1) + "x\n";
}
// Each lone ":" is a map whose key is empty.
std::string LoneColonLines(int depth) {
  return "k:\n" + Repeat("  :\n", depth - 1);
}
// "[a: x]" holds a map of one pair, so each "[a: " opens two levels; an odd depth
// takes one more bracket.
std::string SinglePairMapsInFlow(int depth) {
  const int pairs = (depth - 1) / 2;
  const bool extra = (depth - 1) % 2 == 1;
  return "k: " + std::string(extra ? "[" : "") + FlowNest("[a: ", pairs) + (extra ? "]" : "") +
         "\n";
}

}  // namespace

const std::vector<Shape>& AllShapes() {
  static const std::vector<Shape> shapes = {
      {"flow sequences", FlowSequences},
      {"block maps", BlockMaps},
      {"block sequences", BlockSequences},
      {"tag glued to a bracket", TagGluedToBracket},
      {"!!seq glued to each bracket", SeqTagGluedToEachBracket},
      {"anchor glued to a comma", AnchorGluedToComma},
      {"comment after a bracket", CommentAfterBracket},
      {"quote on a continuation line", QuoteOnContinuationLine},
      {"lines of a lone colon", LoneColonLines},
      {"single-pair maps in flow sequences", SinglePairMapsInFlow},
  };
  return shapes;
}

int NodeDepth(const YAML::Node& node) {
  if (!node.IsSequence() && !node.IsMap()) return 0;
  int deepest = 0;
  for (const auto& child : node) {
    if (node.IsSequence()) {
      deepest = std::max(deepest, NodeDepth(child));
    } else {
      deepest = std::max({deepest, NodeDepth(child.first), NodeDepth(child.second)});
    }
  }
  return 1 + deepest;
}

}  // namespace nestedyaml
