// A program started with descriptor 0, 1 or 2 closed (by a supervisor, a cron line,
// a shell's `<&-`) would have the next file it opens take that number: its own lines
// would then go into that file, a pipe or a socket, and its reads come from there.
#pragma once

namespace devhost {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed; to be called
// before anything else is opened. Throws std::runtime_error when /dev/null cannot
// be opened.
void OccupyClosedStandardDescriptors();

}  // namespace devhost
