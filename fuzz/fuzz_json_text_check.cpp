// The JSON test of signal request texts against Json::Reader::parse, whose verdict it
// stands for, on any bytes. The test runs on the small stack of a host's thread; the
// reader runs on the fuzzer's own stack, where it can nest as deep as it goes.
//
// They must agree on every text that nests no value deeper than MAX_SIGNAL_NESTING (by
// the tree the reader builds, whole or up to its error), and the test must refuse every
// text that nests deeper. Left out of the comparison: texts with a '+' or a "-I", where
// jsoncpp's two readers read numbers differently whatever their settings.
#include <cstddef>
#include <cstdint>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "driver/JsonTextCheck.h"
#include "fuzz/SmallStackThread.h"
#include "tests/support/NestedJsonShapes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  bool checked = false;
  fuzz::RunOnSmallStack([&] { checked = IsJsonText(text.data(), static_cast<int>(text.size())); });

  Json::Reader reader;
  Json::Value value;
  bool read = false;
  try {
    read = reader.parse(text.data(), text.data() + text.size(), value, true);
  } catch (const Json::Exception&) {
    read = false;  // past its own limit of 1,000 levels
  }
  const bool tooDeep = nestedjson::ValueDepth(value) > MAX_SIGNAL_NESTING;
  if (tooDeep) {
    if (checked) __builtin_trap();
    return 0;
  }
  const bool numbersDiffer =
      text.find('+') != std::string::npos || text.find("-I") != std::string::npos;
  if (checked != read && !numbersDiffer) __builtin_trap();
  return 0;
}
