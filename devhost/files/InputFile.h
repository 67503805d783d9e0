// Files devhost reads whole: the settings, a cached record to restore, the
// simulator's seed. Each is opened without side effects and without waiting
// (O_NOCTTY, O_NONBLOCK) and read only when it is a regular file, so a device that
// never ends (/dev/zero), a named pipe without a writer or a terminal cannot hold the
// run. A failure names the file and says why in the system's words ("cannot read
// settings.json: Is a directory").
#pragma once

#include <string>

namespace devhost {

// The bytes of the regular file `path`. Throws std::runtime_error "cannot read PATH:
// REASON", "cannot read PATH: not a regular file" for anything else.
std::string ReadInputFile(const std::string& path);

// The same for a file of at most `limit` bytes, `what` naming what that limit is:
// a larger one is refused before a byte is read, "cannot read PATH: N bytes, more
// than WHAT (LIMIT bytes)".
std::string ReadRegularFile(const std::string& path, long long limit, const std::string& what);

}  // namespace devhost
