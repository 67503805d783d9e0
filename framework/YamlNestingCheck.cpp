#include "framework/YamlNestingCheck.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>

#include "framework/YamlStreamDecoding.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// An indicator ("- ", "? ", ": ") is one only when a blank or the line end follows.
bool IsIndicatorAt(std::string_view line, std::size_t pos) {
  const char c = line[pos];
  return (c == '-' || c == '?' || c == ':') && (pos + 1 == line.size() || IsBlank(line[pos + 1]));
}

std::size_t SkipBlanks(std::string_view line, std::size_t pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  return pos;
}

// Walks the text line by line. Depth = open block levels (indentation columns, each
// "- "/"? "/": " that starts a line adding one) + open flow brackets. Brackets, quotes
// and comments count only where YAML reads them as such: a quote or bracket opens a
// node only where a node may start, so "a [b" and "it's" stay plain text.
class NestingScan {
 public:
  explicit NestingScan(int limit) : limit_(static_cast<std::size_t>(limit)) {}

  void Line(std::string_view line) {
    ++lineNo_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t indent = SkipBlanks(line, 0);
    if (quote_ == 0 && InBlockScalar(line, indent)) return;
    if (quote_ == 0 && (indent == line.size() || line[indent] == '#')) return;
    std::size_t pos = indent;
    if (quote_ == 0 && flowDepth_ == 0) pos = OpenBlockLevels(line, indent);
    Check(pos);
    ScanTokens(line, quote_ == 0 ? pos : 0);
  }

 private:
  bool InBlockScalar(std::string_view line, std::size_t indent) {
    if (!inBlockScalar_) return false;
    if (indent == line.size() || indent > blockScalarColumn_) return true;
    inBlockScalar_ = false;
    return false;
  }

  std::size_t OpenBlockLevels(std::string_view line, std::size_t indent) {
    while (!blockColumns_.empty() && blockColumns_.back() >= indent) blockColumns_.pop_back();
    blockColumns_.push_back(indent);
    std::size_t pos = indent;
    if (line.substr(pos, 3) == "---" && (pos + 3 == line.size() || IsBlank(line[pos + 3]))) {
      pos = SkipBlanks(line, pos + 3);
    }
    while (pos < line.size() && IsIndicatorAt(line, pos)) {
      pos = SkipBlanks(line, pos + 1);
      if (pos < line.size()) blockColumns_.push_back(pos);
    }
    expectNode_ = true;
    valueIndicatorSeen_ = false;
    return pos;
  }

  void ScanTokens(std::string_view line, std::size_t pos) {
    for (; pos < line.size(); ++pos) {
      const char c = line[pos];
      if (quote_ != 0) {
        SkipQuoted(line, pos);
        continue;
      }
      if (c == '#' && (pos == 0 || IsBlank(line[pos - 1]))) {
        return;
      } else if (IsBlank(c)) {  // NOLINT(bugprone-branch-clone): order of the tests matters
        continue;
      } else if (expectNode_ && (c == '"' || c == '\'')) {
        quote_ = c;
        expectNode_ = false;
      } else if (expectNode_ && (c == '[' || c == '{')) {
        ++flowDepth_;
        Check(pos);
      } else if (flowDepth_ > 0 && (c == ']' || c == '}')) {
        --flowDepth_;
        expectNode_ = false;
        closedNode_ = true;
        continue;
      } else if (flowDepth_ > 0 && c == ',') {
        expectNode_ = true;
      } else if (c == ':' && (IsIndicatorAt(line, pos) || closedNode_)) {
        // A value indicator; in block context only the first one on the line.
        expectNode_ = flowDepth_ > 0 || !valueIndicatorSeen_;
        valueIndicatorSeen_ = true;
      } else if (expectNode_ && IsIndicatorAt(line, pos)) {
        continue;  // "- " or "? ": the node follows
      } else if (expectNode_ && flowDepth_ == 0 && (c == '|' || c == '>')) {
        inBlockScalar_ = true;
        blockScalarColumn_ = blockColumns_.empty() ? 0 : blockColumns_.back();
        return;
      } else if (expectNode_ && (c == '&' || c == '!')) {
        while (pos + 1 < line.size() && !IsBlank(line[pos + 1])) ++pos;  // anchor or tag
      } else {
        expectNode_ = false;
      }
      closedNode_ = false;
    }
  }

  // Moves `pos` to the closing quote, or leaves the scalar open at the line's end.
  void SkipQuoted(std::string_view line, std::size_t& pos) {
    for (; pos < line.size(); ++pos) {
      const char c = line[pos];
      const bool escaped = quote_ == '"' && c == '\\';
      const bool doubledQuote =
          c == quote_ && quote_ == '\'' && pos + 1 < line.size() && line[pos + 1] == '\'';
      if (escaped || doubledQuote) {
        ++pos;
      } else if (c == quote_) {
        quote_ = 0;
        closedNode_ = true;
        return;
      }
    }
  }

  void Check(std::size_t column) const {
    if (blockColumns_.size() + flowDepth_ <= limit_) return;
    YAML::Mark mark;
    mark.line = lineNo_ - 1;
    mark.column = static_cast<int>(column);
    throw YAML::ParserException(
        mark, "nesting deeper than " + std::to_string(limit_) + " levels refused");
  }

  const std::size_t limit_;
  int lineNo_ = 0;
  std::vector<std::size_t> blockColumns_;
  std::size_t flowDepth_ = 0;
  char quote_ = 0;  // the open quoted scalar's quote, 0 outside one
  bool expectNode_ = true;
  bool valueIndicatorSeen_ = false;
  bool closedNode_ = false;  // just after a quoted scalar or a flow collection
  bool inBlockScalar_ = false;
  std::size_t blockScalarColumn_ = 0;
};

}  // namespace

void CheckYamlNesting(const std::string& bytes, int limit) {
  NestingScan scan(limit);
  const std::string text = DecodeAsYamlCppReads(bytes);
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    scan.Line(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}
