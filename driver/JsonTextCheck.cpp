#include "driver/JsonTextCheck.h"

#include <memory>

#include <json/reader.h>
#include <json/value.h>

namespace {

// Json::Reader in its default configuration, but for the depth it stops at and the
// comments it keeps. Every setting is named, so a jsoncpp whose defaults change does
// not change the verdict.
Json::CharReaderBuilder ReaderLikeTheDefault() {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;  // kept comments cost time and nobody reads them
  builder["strictRoot"] = false;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowSingleQuotes"] = false;
  builder["allowSpecialFloats"] = false;
  builder["allowTrailingCommas"] = false;
  builder["failIfExtra"] = false;
  builder["rejectDupKeys"] = false;
  builder["skipBom"] = false;
  // The reader counts the value it is about to read, the top one being 1, and throws
  // when the count passes the limit: a value inside 64 arrays or objects is its 65th.
  builder["stackLimit"] = MAX_SIGNAL_NESTING + 1;
  return builder;
}

}  // namespace

bool IsJsonText(const void* in, int inLen) {
  if (in == nullptr || inLen <= 0) return false;
  // Read-only after its construction, so threads may share it; each call takes a reader
  // of its own, as a reader keeps the state of its parse.
  static const Json::CharReaderBuilder builder = ReaderLikeTheDefault();
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const char* text = static_cast<const char*>(in);
  Json::Value value;
  try {
    return reader->parse(text, text + inLen, &value, nullptr);
  } catch (const Json::Exception&) {
    return false;  // nested past the limit, or a member name of 1 GiB or more
  }
}
