// A cheap bound on how deeply a YAML text nests, checked before the text is parsed.
//
// yaml-cpp's parser recurses once per nesting level and gives up only after about
// 500 levels, some 250 KB of stack on the way; a host thread with a small stack
// would overflow first. A signal file needs two levels, so anything beyond
// YAML_NESTING_LIMIT is refused before yaml-cpp sees it.
#pragma once

#include <string>

inline constexpr int YAML_NESTING_LIMIT = 64;

// Throws YAML::ParserException (with the line) when the YAML file `bytes` nests deeper
// than `limit`. The scan runs on the bytes decoded as yaml-cpp decodes them (UTF-8,
// UTF-16 or UTF-32, with or without a byte order mark), so it sees the characters
// the parser will read. It follows YAML's indentation, indicators, flow brackets,
// quoted scalars, comments and block scalars closely enough for real files;
// yaml-cpp's own depth limit stays behind it for whatever it misjudges.
void CheckYamlNesting(const std::string& bytes, int limit = YAML_NESTING_LIMIT);
