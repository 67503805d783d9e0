// A line that must be one JSON object as JSON has it: no comment anywhere, nothing
// after the object.
#pragma once

#include <string>

#include <json/value.h>

// `line` as a JSON object; a test fails when it is not one, holds a comment or has
// text after it. jsoncpp's reader skips a comment inside an object or an array even
// in strict mode, so the comments it collects are looked for in every value.
Json::Value ParseJsonObjectLine(const std::string& line);
