// devhost's output files hold whole pieces only: a record or a line is appended
// whole or cut back off, and a file given as a whole (the point object) replaces
// its destination only once it is written and on disk.
#pragma once

#include <string>
#include <string_view>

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

  // Opens `path`, emptied first when `fresh`. Throws std::runtime_error naming the
  // path and the reason.
  void open(const std::string& path, bool fresh);
  bool isOpen() const { return fd_ != -1; }
  // Writes `piece` whole. On a failed or short write a regular file is cut back
  // to its size before the piece; false then, and error() says why.
  bool append(std::string_view piece);
  const std::string& error() const { return error_; }
  // Flushes a regular file to disk and closes it, so a write the disk fails only
  // later (delayed allocation, a network file system) is still reported. False then,
  // and error() says why. Nothing to do when it is not open.
  bool close();

 private:
  void fail(int error);

  int fd_ = -1;
  std::string path_;
  bool regular_ = false;  // only a regular file can be cut back
  long long size_ = 0;    // the end of the last whole piece
  std::string error_;
};

// Throws std::runtime_error (CannotWrite) unless a file can be created beside
// `path` and renamed over it: the directory exists and takes new files, and `path`
// is not a directory. Leaves nothing behind.
void CheckReplaceable(const std::string& path);

// Writes `text` to a temporary file beside `path`, flushes it to disk and renames
// it over `path`. On failure the temporary is removed, `path` is left as it was,
// and std::runtime_error (CannotWrite) is thrown.
void ReplaceFile(const std::string& path, std::string_view text);

}  // namespace devhost
