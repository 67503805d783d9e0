// The plug-in's diagnostic lines on standard output. Host threads may print at the same
// time, so a line is formatted first (as std::cout would format it) and written whole,
// with its line end, in one write; then standard output is flushed.
#pragma once

#include <iostream>
#include <sstream>

template <typename... Parts>
void PrintLine(const Parts&... parts) {
  std::ostringstream line;
  line.copyfmt(std::cout);
  (line << ... << parts) << '\n';
  std::cout << line.str() << std::flush;
}
