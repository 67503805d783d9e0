// The plug-in's diagnostic lines on standard output. Host threads may print at the same
// time, so a line is formatted first (as std::cout would format it) and handed to
// std::cout whole, with its line end, in one call; then standard output is flushed.
// While std::cout is synchronised with the C library's stdout (the default) that call
// is one fwrite, which the C library keeps whole against other threads' writes; a host
// that turned the synchronisation off gets no such promise from its streams.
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
