// The end of a history devhost appends to. A run killed while it wrote a record
// (SIGKILL, a second Ctrl-C, the OOM killer, a power cut) can leave the first part of
// one there, as the kernel may stop a large write at any page. A record appended after
// it would be read out of step, and every record after that one too.
#pragma once

#include <string>

namespace devhost {

// For the regular file open on `fd` (for writing, locked) and named `path`: when its
// size is a whole number of records, nothing to do (empty). Otherwise it is cut back
// to its whole records if it is a history: at least one whole record, each ending in a
// round time that the host's calendar conversion (get_ttime) gives back for that very
// date and time. Returns the one line that says what was cut. Anything else is left
// as it was: std::runtime_error saying why it is no history; or "cannot read PATH:
// REASON" / "cannot write PATH: REASON" when it could not be read or cut.
std::string CutTornRecord(int fd, const std::string& path);

}  // namespace devhost
