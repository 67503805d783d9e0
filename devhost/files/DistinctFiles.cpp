#include "devhost/files/DistinctFiles.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "devhost/files/FileIdentity.h"

namespace devhost {
namespace {

struct FileOption {
  const char* name;
  const std::string* path;
  bool written;
};

// A pair that may name one file: two that only read it, and a restore from the
// history the run appends to, read whole before the history is opened.
bool MayShare(const Options& options, const FileOption& a, const FileOption& b) {
  return (!a.written && !b.written) || (a.path == &options.restore && b.path == &options.history);
}

}  // namespace

void CheckDistinctFiles(const Options& options) {
  // In the order the message names them.
  const std::vector<FileOption> files = {
      {"--settings", &options.settings, false},
      {"--restore", &options.restore, false},
      {"--sim-registers", &options.simRegisters, false},
      {"--events", &options.events, true},
      {"--history", &options.history, true},
      {"--points", &options.points, true},
  };
  std::vector<FileIdentity> identities;
  identities.reserve(files.size());
  for (const FileOption& file : files) {
    identities.push_back(file.path->empty() ? FileIdentity{} : IdentityOf(*file.path));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      if (files[i].path->empty() || files[j].path->empty() ||
          MayShare(options, files[i], files[j])) {
        continue;
      }
      if (identities[i].regular && identities[i] == identities[j]) {
        throw std::runtime_error(std::string(files[i].name) + " and " + files[j].name +
                                 " name the same file: " + *files[i].path);
      }
    }
  }
}

}  // namespace devhost
