// Which file a path names, whatever way it is named: by another path, a symbolic
// link or a hard link to it, or a file not there yet that a write would create.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

namespace devhost {

struct FileIdentity {
  bool exists = false;
  bool regular = false;  // a regular file, or none yet (a write creates one)
  dev_t device = 0;      // with `inode`, when it exists
  ino_t inode = 0;
  std::string target;  // when it does not exist: the path a write would create
  // When it does not exist: the device and inode of the directory `target` is in,
  // when that can be looked at. Paths through a bind mount reach one directory by
  // names that no link resolves to one.
  std::optional<std::pair<dev_t, ino_t>> directory;
};

// Two identities of one file: the same device and inode; for a file not there yet,
// one directory (by device and inode, else by path) and one name in it, compared
// byte for byte.
bool operator==(const FileIdentity& a, const FileIdentity& b);

// The file `path` names, through symbolic links.
FileIdentity IdentityOf(const std::string& path);

// The file `status` (of stat or fstat) describes.
FileIdentity IdentityOf(const struct stat& status);

// The path a write to `path` reaches: symbolic links are followed, also one that names
// a file not there yet, and the directories on the way are resolved (a link's relative
// target starts from the link's own directory). `path` as given when part of it
// cannot be looked at (the write then says why); empty when the links loop.
std::string WriteTarget(const std::string& path);

// The standard descriptor that writes the file `path` names: STDOUT_FILENO when it is
// standard output's (the same device and inode as descriptor 1: `/dev/stdout`, or the
// file the shell redirected it to), else STDERR_FILENO when it is standard error's
// (`/dev/stderr`, `2> FILE`); -1 when it is neither.
int StandardStreamOf(const std::string& path);

}  // namespace devhost
