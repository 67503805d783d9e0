// A JSON value written as one line of JSON: no indentation, UTF-8 as it is, and no
// comments. A value read from a settings file carries the comments it was written
// with, and jsoncpp's writer puts them back by default: a "//" comment would then
// swallow the rest of the line.
#pragma once

#include <string>

#include <json/value.h>

namespace devhost {

std::string JsonLine(const Json::Value& value);

}  // namespace devhost
