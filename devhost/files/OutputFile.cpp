#include "devhost/files/OutputFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "devhost/files/FileIdentity.h"
#include "devhost/files/OutputDescriptor.h"

namespace devhost {
namespace {

namespace fs = std::filesystem;

// What follows mkostemps' six random characters in a temporary's name.
constexpr char TEMPORARY_SUFFIX[] = ".tmp";

// The regular files this run holds locked as its history or events (AppendFile),
// each by its descriptor and the path it was opened by.
struct HeldFile {
  int fd;
  std::string path;
};

std::mutex heldMutex;
std::vector<HeldFile> held;  // guarded by heldMutex

void Hold(int fd, const std::string& path) {
  const std::lock_guard<std::mutex> lock(heldMutex);
  held.push_back({fd, path});
}

void Release(int fd) {
  const std::lock_guard<std::mutex> lock(heldMutex);
  held.erase(std::remove_if(held.begin(), held.end(),
                            [fd](const HeldFile& file) { return file.fd == fd; }),
             held.end());
}

// The path by which this run holds the file open on `fd` locked; empty when it
// holds no lock on that file.
std::string HeldAs(int fd) {
  struct stat refused {};
  if (::fstat(fd, &refused) != 0) return {};
  const std::lock_guard<std::mutex> lock(heldMutex);
  for (const HeldFile& file : held) {
    struct stat status {};
    if (::fstat(file.fd, &status) == 0 && status.st_dev == refused.st_dev &&
        status.st_ino == refused.st_ino) {
      return file.path;
    }
  }
  return {};
}

// A lock refused the file open on `fd`, named `path`. The lock may be this very run's:
// two of its options reach one file by paths the check at the start did not see as one
// (a directory replaced by a link while it ran).
std::runtime_error InUse(const std::string& path, int fd) {
  const std::string own = HeldAs(fd);
  if (!own.empty()) return std::runtime_error(path + " names the file this run writes as " + own);
  return std::runtime_error(path + " is in use by another process");
}

// Lines of the plug-in's that wait in the C library's buffer (puts) go out first, so
// that what reaches standard output or error keeps its order.
int WriteThroughStandardStream(int fd, std::string_view text) {
  std::fflush(fd == STDOUT_FILENO ? stdout : stderr);
  return WriteAll(fd, text);
}

// The file a write to `path` reaches, through symbolic links.
std::string Destination(const std::string& path) {
  std::string target = WriteTarget(path);
  if (target.empty()) throw std::runtime_error(CannotWrite(path, ELOOP));
  return target;
}

// The name of a temporary beside `destination`, before mkostemps fills in the Xs.
std::string TemporaryName(const std::string& destination) {
  return "." + fs::path(destination).filename().string() + ".XXXXXX" + TEMPORARY_SUFFIX;
}

// A new file beside `destination`, created by mkostemps: never through a link, under
// a name nobody can guess. `temporary` gets its name. -1 with errno on failure.
Descriptor CreateTemporary(const std::string& destination, std::string& temporary) {
  temporary = (fs::path(destination).parent_path() / TemporaryName(destination)).string();
  return Descriptor(::mkostemps(temporary.data(), sizeof TEMPORARY_SUFFIX - 1, O_CLOEXEC));
}

// Throws CannotWrite unless the directory of `destination` takes the temporary. Where
// the file system makes files without a name (O_TMPFILE) the test creates one, which
// nothing can leave behind, and checks the temporary's name against the longest the
// file system takes; elsewhere it creates a named temporary and removes it at once.
void CheckTemporary(const std::string& destination, const std::string& path) {
  std::string directory = fs::path(destination).parent_path().string();
  if (directory.empty()) directory = ".";
  const Descriptor unnamed(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (unnamed.get() != -1) {
    const long longest = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    if (longest > 0 && TemporaryName(destination).size() > static_cast<std::size_t>(longest)) {
      throw std::runtime_error(CannotWrite(path, ENAMETOOLONG));
    }
    return;
  }
  // EOPNOTSUPP: a file system without unnamed files; EISDIR: a kernel without the flag.
  if (errno != EOPNOTSUPP && errno != EISDIR) throw std::runtime_error(CannotWrite(path, errno));
  std::string temporary;
  const Descriptor named = CreateTemporary(destination, temporary);
  if (named.get() == -1) throw std::runtime_error(CannotWrite(path, errno));
  ::unlink(temporary.c_str());
}

// The mode open(2) gives a new file, 0666 under the umask; mkostemps gives 0600.
// Reading the umask means setting it, so it is read once: CheckReplaceable reads it
// before the run starts a thread that could create a file meanwhile.
mode_t NewFileMode() {
  static const mode_t mask = [] {
    const mode_t read = ::umask(0);
    ::umask(read);
    return read;
  }();
  return 0666 & ~mask;
}

// What stands at `path` (through symbolic links): nullopt when nothing does.
std::optional<struct stat> Existing(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

// A device, a pipe or a terminal is not replaced: it is written as `>` writes it.
bool WrittenThrough(const std::optional<struct stat>& existing) {
  return existing && !S_ISREG(existing->st_mode) && !S_ISDIR(existing->st_mode);
}

// False when a stop signal came while a named pipe waited for its reader.
bool WriteThrough(const std::string& path, std::string_view text) {
  const int fd = OpenOutput(path, O_WRONLY | O_TRUNC, 0);
  if (fd == -1 && errno == EINTR) return false;
  if (fd == -1) throw std::runtime_error(CannotWrite(path, errno));
  int error = WriteAll(fd, text);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) throw std::runtime_error(CannotWrite(path, error));
  return true;
}

// A run that writes `destination` as its history or events holds an exclusive lock
// on it (AppendFile), which a shared lock meets: then the file is not to be replaced.
// The shared lock, held as long as the descriptor, keeps such a run off the file
// until the replacement is in place. With `created`, a file not there is created,
// empty, and held so (`*created` then), so that a run that would take it meanwhile
// finds it held too. No descriptor when there is no regular file to lock, or devhost
// may neither read nor write it (then no test either).
Descriptor HoldAgainstRuns(const std::string& destination, const std::string& path,
                           bool* created = nullptr) {
  constexpr int FLAGS = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  Descriptor fd;
  if (created != nullptr) {
    fd =
        Descriptor(::open(destination.c_str(), O_RDONLY | O_CREAT | O_EXCL | FLAGS, NewFileMode()));
    *created = fd.get() != -1;
  }
  if (fd.get() == -1) fd = Descriptor(::open(destination.c_str(), O_RDONLY | FLAGS));
  if (fd.get() == -1) fd = Descriptor(::open(destination.c_str(), O_WRONLY | FLAGS));
  struct stat status {};
  if (fd.get() == -1 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return Descriptor();
  }
  // A run that took the file first, also one this run just created, keeps it.
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    throw InUse(path, fd.get());
  }
  return fd;
}

// Removes the file HoldAgainstRuns created and holds on `held`, while it is still the
// file `destination` names and still empty: what a replacement that failed leaves.
void RemoveCreated(const Descriptor& held, const std::string& destination) {
  struct stat status {};
  if (::fstat(held.get(), &status) == 0 && status.st_size == 0 &&
      IdentityOf(destination) == IdentityOf(status)) {
    ::unlink(destination.c_str());
  }
}

// The replacement of a file takes over its mode, so a file kept from other users
// stays so, and its owner and group where the user may give them: root may give
// both; anyone may give a group they are in, when the owner cannot be kept. 0 or
// the errno of a failed change of mode.
int TakeOver(int fd, const struct stat& replaced) {
  // The owner first: a change of owner clears the set-user-ID and set-group-ID bits.
  if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
    [[maybe_unused]] const int grouped = ::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
  }
  return ::fchmod(fd, replaced.st_mode & 07777) == 0 ? 0 : errno;
}

}  // namespace

std::string CannotWrite(const std::string& path, int error) {
  return "cannot write " + path + ": " + std::generic_category().message(error);
}

bool AppendFile::open(const std::string& path, bool fresh) {
  path_ = path;
  const int stream = StandardStreamOf(path);
  if (stream != -1) {
    fd_ = stream;
    return true;
  }
  // Not emptied on opening: another run may hold it.
  const int fd = OpenOutput(path, O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd == -1 && errno == EINTR) return false;
  if (fd == -1) throw std::runtime_error(CannotWrite(path, errno));
  owned_ = Descriptor(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw std::runtime_error(CannotWrite(path, errno));
  const bool regular = S_ISREG(status.st_mode);
  // Two runs appending to one file would cut off each other's records when one cuts
  // back after a failed write; a device cannot be cut back and is left unlocked.
  if (regular && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw InUse(path, fd);
    throw std::runtime_error(CannotWrite(path, errno));
  }
  // A --points run renames over the file only while it holds it (ReplaceFile): one
  // that did so between the open and the lock has left this run a file no path names,
  // and all it appended would be lost.
  if (regular && !(IdentityOf(path) == IdentityOf(status))) {
    throw std::runtime_error(path + " was replaced while it was opened; it was left as it was");
  }
  if (regular && fresh && ::ftruncate(fd, 0) != 0) {
    throw std::runtime_error(CannotWrite(path, errno));
  }
  fd_ = fd;
  regular_ = regular;
  if (regular) Hold(fd, path);
  return true;
}

AppendFile::~AppendFile() {
  if (regular_ && fd_ != -1) Release(fd_);
}

bool AppendFile::append(std::string_view piece) {
  // The size the file has now, not one remembered: it may have been emptied by a
  // log rotation, or written by another program, since the last piece.
  struct stat before {};
  if (regular_ && ::fstat(fd_, &before) != 0) {
    error_ = CannotWrite(path_, errno);
    return false;
  }
  const int error =
      owned_.get() == -1 ? WriteThroughStandardStream(fd_, piece) : WriteAll(owned_.get(), piece);
  if (error == 0) return true;
  error_ = CannotWrite(path_, error);
  if (regular_ && ::ftruncate(fd_, before.st_size) != 0) {
    error_ += "; cutting it back to " + std::to_string(before.st_size) +
              " bytes failed too: " + std::generic_category().message(errno);
  }
  return false;
}

bool AppendFile::close() {
  if (fd_ == -1) return true;
  if (regular_) Release(fd_);
  int error = regular_ && ::fsync(fd_) != 0 ? errno : 0;
  if (owned_.get() != -1 && ::close(owned_.release()) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error != 0) error_ = CannotWrite(path_, error);
  return error == 0;
}

void CheckReplaceable(const std::string& path) {
  if (StandardStreamOf(path) != -1) return;
  const std::optional<struct stat> existing = Existing(path);
  if (existing && S_ISDIR(existing->st_mode)) throw std::runtime_error(CannotWrite(path, EISDIR));
  if (WrittenThrough(existing)) {
    // Not opened here: a pipe would wait for its reader.
    if (::access(path.c_str(), W_OK) != 0) throw std::runtime_error(CannotWrite(path, errno));
    return;
  }
  const std::string destination = Destination(path);
  HoldAgainstRuns(destination, path);
  CheckTemporary(destination, path);
  static_cast<void>(NewFileMode());
}

bool ReplaceFile(const std::string& path, std::string_view text,
                 const std::function<void()>& beforeRename) {
  const int stream = StandardStreamOf(path);
  if (stream != -1) {
    const int error = WriteThroughStandardStream(stream, text);
    if (error != 0) throw std::runtime_error(CannotWrite(path, error));
    return true;
  }
  const std::optional<struct stat> existing = Existing(path);
  if (WrittenThrough(existing)) return WriteThrough(path, text);
  const std::string destination = Destination(path);
  bool created = false;
  const Descriptor held = HoldAgainstRuns(destination, path, &created);
  std::string temporary;
  Descriptor fd = CreateTemporary(destination, temporary);
  if (fd.get() == -1) {
    const int error = errno;
    if (created) RemoveCreated(held, destination);
    throw std::runtime_error(CannotWrite(path, error));
  }
  int error = WriteAll(fd.get(), text);
  if (error == 0) {
    const bool replaces = existing && S_ISREG(existing->st_mode);
    error = replaces ? TakeOver(fd.get(), *existing)
                     : (::fchmod(fd.get(), NewFileMode()) == 0 ? 0 : errno);
  }
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (::close(fd.release()) != 0 && error == 0) error = errno;
  if (error == 0 && beforeRename) beforeRename();
  if (error == 0 && ::rename(temporary.c_str(), destination.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    if (created) RemoveCreated(held, destination);
    throw std::runtime_error(CannotWrite(path, error));
  }
  return true;
}

}  // namespace devhost
