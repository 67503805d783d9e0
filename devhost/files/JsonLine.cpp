/*
 * Serializes a JSON value as a single line, with no indentation or comments and UTF-8 left
 * unescaped.
 */
#include "devhost/files/JsonLine.h"

#include <json/writer.h>

namespace devhost {

std::string JsonLine(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  builder["commentStyle"] = "None";
  return Json::writeString(builder, value);
}

}  // namespace devhost
