#include "devhost/files/FileIdentity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace devhost {
namespace {

namespace fs = std::filesystem;

// Linux follows at most 40 symbolic links in one path (ELOOP past that).
constexpr int MAX_LINKS = 40;

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool operator==(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return a.device == b.device && a.inode == b.inode;
  if (a.target.empty() || b.target.empty()) return false;  // the links loop
  if (a.directory && b.directory) {
    return *a.directory == *b.directory &&
           fs::path(a.target).filename().native() == fs::path(b.target).filename().native();
  }
  return a.target == b.target;
}

FileIdentity IdentityOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return IdentityOf(status);
  FileIdentity identity;
  identity.regular = true;
  identity.target = WriteTarget(path);
  struct stat directory {};
  if (!identity.target.empty() &&
      ::stat(fs::path(identity.target).parent_path().c_str(), &directory) == 0 &&
      S_ISDIR(directory.st_mode)) {
    identity.directory = {directory.st_dev, directory.st_ino};
  }
  return identity;
}

FileIdentity IdentityOf(const struct stat& status) {
  FileIdentity identity;
  identity.exists = true;
  identity.regular = S_ISREG(status.st_mode);
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  return identity;
}

std::string WriteTarget(const std::string& path) {
  std::error_code unknown;  // then the path as given; its faults show when it is written
  fs::path target = fs::absolute(path, unknown);
  for (int links = 0; !unknown && links <= MAX_LINKS; ++links) {
    target = fs::weakly_canonical(target.parent_path(), unknown) / target.filename();
    if (unknown) break;
    // Not there (a file to create) or not to be looked at: the write says which.
    if (!fs::is_symlink(fs::symlink_status(target, unknown))) return target.string();
    target = target.parent_path() / fs::read_symlink(target, unknown);
  }
  return unknown ? path : std::string();
}

int StandardStreamOf(const std::string& path) {
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return -1;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream {};
    if (::fstat(fd, &stream) == 0 && SameInode(stream, named)) return fd;
  }
  return -1;
}

}  // namespace devhost
