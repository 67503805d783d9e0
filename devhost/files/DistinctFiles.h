// Two file options that name one file, where one of them writes it, would have a run
// destroy what the other holds or reads: the events log emptied over the settings,
// the point object renamed over the history.
#pragma once

#include "devhost/run/Options.h"

namespace devhost {

// Throws std::runtime_error "--A and --B name the same file: PATH" for the first
// such pair among --settings, --restore, --sim-registers, --events, --history and
// --points, one of them written (--events, --history, --points), whether they name it
// by one path, by a symbolic or a hard link, or name a file not there yet by one name
// in one directory (by device and inode: also through a bind mount). Allowed:
// --restore with --history (the restore reads its one record whole before the
// history is opened), and a file that exists and is not a regular file (a device
// such as /dev/null, a pipe, a terminal: nothing is kept there).
void CheckDistinctFiles(const Options& options);

}  // namespace devhost
