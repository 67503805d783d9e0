// devhost's output files hold whole pieces only: a record or a line is appended
// whole or cut back off, and a file given as a whole (the point object) replaces
// its destination only once it is written and on disk. An output that names the file
// standard output or standard error writes is written through that descriptor, so
// that the two never write over each other at offsets of their own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "devhost/files/Descriptor.h"

namespace devhost {

// "cannot write PATH: REASON", REASON being strerror's text for `error`.
std::string CannotWrite(const std::string& path, int error);

// A file that grows by whole pieces. Not thread-safe.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens `path` for appending, emptied first when `fresh`. A regular file is locked
  // (flock) until close(), so a second run cannot write it. A named pipe is waited
  // for until a reader holds it: false when a stop signal ended that wait (nothing is
  // open then). A path that names standard output's or standard error's file is
  // written through that descriptor, as the shell opened it: not emptied, locked or
  // cut back.
  // Throws std::runtime_error: "PATH is in use by another process" when another
  // process holds the lock, "PATH names the file this run writes as OTHER" when this
  // run's own AppendFile does, "PATH was replaced while it was opened; ..." when the file
  // locked is no longer the one the path names, else "cannot write PATH: REASON".
  bool open(const std::string& path, bool fresh);
  bool isOpen() const { return fd_ != -1; }
  // A regular file that this object opened, locked and can cut back; -1 otherwise.
  int regularFile() const { return regular_ ? fd_ : -1; }
  // Writes `piece` whole. On a failed or short write a regular file is cut back
  // to the size it had just before the piece; false then, and error() says why.
  bool append(std::string_view piece);
  const std::string& error() const { return error_; }
  // Flushes a regular file to disk and closes it, so a write the disk fails only
  // later (delayed allocation, a network file system) is still reported. False then,
  // and error() says why. Nothing to do when it is not open.
  bool close();

 private:
  Descriptor owned_;  // none when it is standard output or error
  int fd_ = -1;
  std::string path_;
  bool regular_ = false;  // only a regular file is locked and can be cut back
  std::string error_;
};

// Throws std::runtime_error unless ReplaceFile can write `path`: it is not a
// directory; a destination written through is writable; otherwise a file can be
// created beside it and renamed over it, and no other process holds it locked as
// its history or events ("PATH is in use by another process", or "PATH names the
// file this run writes as OTHER" when this run does). Leaves nothing behind where the
// file system makes files without a name (O_TMPFILE); elsewhere it creates a named
// temporary and removes it at once.
void CheckReplaceable(const std::string& path);

// A regular file, or one that does not exist yet: writes `text` to a new temporary
// file beside it (created as mkstemp creates one: `.FILE.XXXXXX.tmp`, never through a
// link, under a name nobody can guess), gives that the mode (and the owner and
// group, where it may) of the file it replaces or else a new file's mode under the
// umask, flushes it to disk and renames it over the file, unless another process
// holds the file locked as its history or events (this run among them: the refusal
// then names the path this run writes it by). The file is held against such runs from
// before the temporary is written until the rename: one not there is created then,
// empty, so that a run finds it held too. A symbolic link is followed to the file it
// names (created when missing) and stays a link. On failure the temporary is removed
// and the file left as it was: one created here is removed again while it is still
// that empty file.
// Standard output's or error's file is written through that descriptor. Anything else that
// exists (a device, a pipe, a terminal) is written through, opened and emptied as `>`
// does, and not replaced; a named pipe is waited for until a reader holds it.
// False when a stop signal ended that wait (nothing was written); throws
// std::runtime_error (CannotWrite, or "in use") on failure. `beforeRename`, which must
// not throw, runs once the temporary is on disk, just before it is renamed: a test's
// way in between.
bool ReplaceFile(const std::string& path, std::string_view text,
                 const std::function<void()>& beforeRename = {});

}  // namespace devhost
