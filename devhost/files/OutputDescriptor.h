// The write end of an output file: opened without side effects and without
// blocking, and written whole. Every wait on it ends when a stop signal comes: the
// wait of a named pipe for its reader, and the wait of a pipe or a terminal for room.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace devhost {

// Opens `path` with `flags` (O_WRONLY with O_CREAT, O_APPEND or O_TRUNC as wanted)
// and O_NOCTTY, O_NONBLOCK and O_CLOEXEC; `mode` for a file it creates. A named pipe
// without a reader is waited for, as a shell's `>` waits: the open is tried again
// every 100 ms until a reader holds the pipe. The descriptor, or -1 with errno set;
// errno EINTR when a stop signal ended the wait. The descriptor stays non-blocking.
int OpenOutput(const std::string& path, int flags, mode_t mode);

// Writes all of `bytes` to `fd`, waiting for room while it has none: 0, or the errno
// of the write that failed (EPIPE for a pipe whose reader has gone). EINTR when a
// stop signal ended a wait for room: the bytes may then have gone out in part.
int WriteAll(int fd, std::string_view bytes);

}  // namespace devhost
