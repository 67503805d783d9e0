/*
 * Opens a file without blocking, checks through fstat on the opened descriptor that it is a
 * regular file, and only then reads it whole. Both public readers go through OpenRegular and then
 * ReadAll. The limited reader first checks the size fstat reports, then reads, stopping once past
 * the limit, so a file that grew while being read is still refused. Every failure throws through
 * CannotRead, naming the path.
 */
#include "devhost/files/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "devhost/files/Descriptor.h"

namespace devhost {
namespace {

[[noreturn]] void CannotRead(const std::string& path, const std::string& reason) {
  throw std::runtime_error("cannot read " + path + ": " + reason);
}

[[noreturn]] void CannotRead(const std::string& path, int error) {
  CannotRead(path, std::generic_category().message(error));
}

// Reads to the end, or until more than `limit` bytes came (-1: no limit).
std::string ReadAll(const std::string& path, int fd, long long limit) {
  std::string bytes;
  char buffer[65536];
  // With a limit of 100 and a file that grew to 200 bytes, one read takes all 200 and the loop
  // ends; the caller sees more than the limit.
  while (limit < 0 || static_cast<long long>(bytes.size()) <= limit) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) CannotRead(path, errno);
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// Opens `path` for reading, `status` saying what it is; refuses anything but a
// regular file.
Descriptor OpenRegular(const std::string& path, struct stat& status) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() == -1) CannotRead(path, errno);
  if (::fstat(fd.get(), &status) != 0) CannotRead(path, errno);
  // Checked before the general case, so a directory reads "Is a directory" rather than "not a
  // regular file".
  if (S_ISDIR(status.st_mode)) CannotRead(path, EISDIR);
  if (!S_ISREG(status.st_mode)) CannotRead(path, "not a regular file");
  return fd;
}

}  // namespace

std::string ReadInputFile(const std::string& path) {
  struct stat status {};
  const Descriptor fd = OpenRegular(path, status);
  return ReadAll(path, fd.get(), -1);
}

std::string ReadRegularFile(const std::string& path, long long limit, const std::string& what) {
  struct stat status {};
  const Descriptor fd = OpenRegular(path, status);
  // A file of exactly `limit` bytes passes.
  if (status.st_size > limit) {
    CannotRead(path, std::to_string(status.st_size) + " bytes, more than " + what + " (" +
                         std::to_string(limit) + " bytes)");
  }
  std::string bytes = ReadAll(path, fd.get(), limit);
  if (static_cast<long long>(bytes.size()) > limit) {
    CannotRead(path,
               "it grew past " + what + " (" + std::to_string(limit) + " bytes) as it was read");
  }
  return bytes;
}

}  // namespace devhost
