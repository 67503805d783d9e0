// Files devhost reads whole: the settings, a cached record to restore, the
// simulator's seed. A failure names the file and says why in the system's words
// ("cannot read settings.json: Is a directory").
#pragma once

#include <string>

namespace devhost {

// The bytes of `path`, whatever it is that can be read (a pipe too, as from a
// shell's process substitution). Throws std::runtime_error "cannot read PATH: REASON".
std::string ReadInputFile(const std::string& path);

// The bytes of a regular file of at most `limit` bytes, `what` naming what that
// limit is. Anything else is refused before a byte is read, so a device that never
// ends (/dev/zero) or a file of any size cannot hold the run: std::runtime_error
// "cannot read PATH: not a regular file" or "cannot read PATH: N bytes, more than
// WHAT (LIMIT bytes)".
std::string ReadRegularFile(const std::string& path, long long limit, const std::string& what);

}  // namespace devhost
