#include "framework/YamlNestingCheck.h"

#include <sstream>
#include <string>

#include <yaml-cpp/anchor.h>
#include <yaml-cpp/emitterstyle.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

namespace {

// Counts the open sequences and maps as the parser reports them and stops the parse
// at the first one past the limit.
class NestingLimit final : public YAML::EventHandler {
 public:
  explicit NestingLimit(int limit) : limit_(limit) {}

  void OnDocumentStart(const YAML::Mark& /*mark*/) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& /*mark*/, YAML::anchor_t /*anchor*/) override {}
  void OnAlias(const YAML::Mark& /*mark*/, YAML::anchor_t /*anchor*/) override {}
  void OnScalar(const YAML::Mark& /*mark*/, const std::string& /*tag*/, YAML::anchor_t /*anchor*/,
                const std::string& /*value*/) override {}
  void OnSequenceStart(const YAML::Mark& mark, const std::string& /*tag*/,
                       YAML::anchor_t /*anchor*/, YAML::EmitterStyle::value /*style*/) override {
    Open(mark);
  }
  void OnSequenceEnd() override { --depth_; }
  void OnMapStart(const YAML::Mark& mark, const std::string& /*tag*/, YAML::anchor_t /*anchor*/,
                  YAML::EmitterStyle::value /*style*/) override {
    Open(mark);
  }
  void OnMapEnd() override { --depth_; }

 private:
  void Open(const YAML::Mark& mark) {
    if (++depth_ <= limit_) return;
    throw YAML::ParserException(
        mark, "nesting deeper than " + std::to_string(limit_) + " levels refused");
  }

  const int limit_;
  int depth_ = 0;
};

}  // namespace

void CheckYamlNesting(const std::string& bytes, int limit) {
  std::istringstream in(bytes);
  YAML::Parser parser(in);
  NestingLimit nesting(limit);
  parser.HandleNextDocument(nesting);
}
