// A bound on how deeply a YAML text nests, measured by yaml-cpp's own parser before
// the text is loaded.
//
// yaml-cpp's parser recurses once per level of nesting and gives up only after 500
// levels: loading a text 490 levels deep takes 140 to 220 KB of stack on x86-64, more
// than a host thread may have. A signal file needs two levels, so anything beyond
// YAML_NESTING_LIMIT is refused before the text is loaded.
#pragma once

#include <string>

inline constexpr int YAML_NESTING_LIMIT = 64;

// Runs yaml-cpp's parser over the first document of `bytes`, the one YAML::Load
// builds, and throws YAML::ParserException at the first sequence or map that lies
// more than `limit` collections deep (the top-level collection is 1). The parser
// reports each collection before it descends into it, so it stops there with
// `limit` + 1 levels on its stack.
//
// Covered, because the parser that counts is the one that loads: every encoding
// yaml-cpp reads, and every construct by which it opens a level (flow brackets,
// indentation, "- ", "? ", ":" with or without a key), whatever tags, anchors,
// comments or quotes stand beside it. A text yaml-cpp cannot parse gets yaml-cpp's
// own error, the one YAML::Load would give. Not bounded: aliases, which refer to a
// node already built and add no level to the parse (the plug-in walks no node tree);
// the number of nodes, which costs memory and time, not stack; documents after the
// first, which YAML::Load does not read.
void CheckYamlNesting(const std::string& bytes, int limit = YAML_NESTING_LIMIT);
