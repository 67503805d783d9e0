#include "devhost/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace devhost {
namespace {

// 0 when all of `bytes` went out, else the errno of the write that failed.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    // A write that takes nothing would be retried for ever.
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// A destination that is a symbolic link is written through it, as a plain write
// would: the file replaced is the one the link names, and the link stays.
std::string Resolved(const std::string& path) {
  std::error_code unknown;  // then the path as given; its faults show when it is written
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, unknown);
  return unknown ? path : resolved.string();
}

// The pid keeps two devhosts writing the same destination apart.
std::string TemporaryBeside(const std::string& path) {
  const std::filesystem::path destination(path);
  return (destination.parent_path() /
          ("." + destination.filename().string() + "." + std::to_string(getpid()) + ".tmp"))
      .string();
}

int CreateTemporary(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

}  // namespace

std::string CannotWrite(const std::string& path, int error) {
  return "cannot write " + path + ": " + std::generic_category().message(error);
}

AppendFile::~AppendFile() {
  if (fd_ != -1) ::close(fd_);
}

void AppendFile::open(const std::string& path, bool fresh) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : O_APPEND);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd == -1) throw std::runtime_error(CannotWrite(path, errno));
  struct stat status {};
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (::fstat(fd, &status) != 0 || end == -1) {
    const int error = errno;
    ::close(fd);
    throw std::runtime_error(CannotWrite(path, error));
  }
  fd_ = fd;
  path_ = path;
  regular_ = S_ISREG(status.st_mode);
  size_ = end;
}

bool AppendFile::append(std::string_view piece) {
  const int error = WriteAll(fd_, piece);
  if (error != 0) {
    fail(error);
    return false;
  }
  size_ += static_cast<long long>(piece.size());
  return true;
}

bool AppendFile::close() {
  if (fd_ == -1) return true;
  int error = regular_ && ::fsync(fd_) != 0 ? errno : 0;
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error != 0) error_ = CannotWrite(path_, error);
  return error == 0;
}

void AppendFile::fail(int error) {
  error_ = CannotWrite(path_, error);
  if (regular_ && ::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
    error_ += "; cutting it back to " + std::to_string(size_) +
              " bytes failed too: " + std::generic_category().message(errno);
  }
}

void CheckReplaceable(const std::string& path) {
  std::error_code unknown;  // anything else shows when the temporary is created
  if (std::filesystem::is_directory(path, unknown)) {
    throw std::runtime_error(CannotWrite(path, EISDIR));
  }
  const std::string temporary = TemporaryBeside(Resolved(path));
  const int fd = CreateTemporary(temporary);
  if (fd == -1) throw std::runtime_error(CannotWrite(path, errno));
  ::close(fd);
  ::unlink(temporary.c_str());
}

void ReplaceFile(const std::string& path, std::string_view text) {
  const std::string destination = Resolved(path);
  const std::string temporary = TemporaryBeside(destination);
  const int fd = CreateTemporary(temporary);
  if (fd == -1) throw std::runtime_error(CannotWrite(path, errno));
  int error = WriteAll(fd, text);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), destination.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    throw std::runtime_error(CannotWrite(path, error));
  }
}

}  // namespace devhost
