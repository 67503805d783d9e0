// Which file a path names: the file a write to it reaches, and whether that is the
// file standard output writes.
#pragma once

#include <sys/types.h>

#include <string>

namespace devhost {

// The path a write to `path` reaches: symbolic links are followed, also one that names
// a file not there yet, and the directories on the way are resolved (a link's relative
// target starts from the link's own directory). `path` as given when part of it
// cannot be looked at (the write then says why); empty when the links loop.
std::string WriteTarget(const std::string& path);

// True when `path` names the file standard output writes (the same device and inode
// as descriptor 1: `/dev/stdout`, or the file the shell redirected it to).
bool IsStandardOutput(const std::string& path);

}  // namespace devhost
