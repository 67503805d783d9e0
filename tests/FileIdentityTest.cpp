// Which file a path names when the file is not there yet: the directory a write
// would create it in, by device and inode, and its name there.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devhost/files/FileIdentity.h"
#include "tests/support/ScratchDirectoryTest.h"

namespace {

namespace fs = std::filesystem;
using devhost::FileIdentity;
using devhost::IdentityOf;

class FileIdentityTest : public ScratchDirectoryTest {};

TEST_F(FileIdentityTest, AFileNotThereYetIsItsDirectoryAndItsName) {
  fs::create_directories("a/sub");
  fs::create_directories("b");
  fs::create_directory_symlink("a", "c");
  struct Case {
    const char* first;
    const char* second;
    bool same;
  };
  const std::vector<Case> cases = {
      {"a/new", "a/new", true},    {"a/new", "c/new", true},  {"a/new", "a/sub/../new", true},
      {"a/new", "a/other", false}, {"a/new", "b/new", false}, {"a/new", "a/sub/new", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " and " + c.second);
    const FileIdentity first = IdentityOf(c.first);
    EXPECT_FALSE(first.exists);
    EXPECT_TRUE(first.directory.has_value());
    EXPECT_EQ(first == IdentityOf(c.second), c.same);
  }
  // A bind mount shows one directory under another path, which no link leads back to:
  // that path is what the identity holds then, beside the directory's own device and
  // inode.
  const FileIdentity made = IdentityOf("a/new");
  FileIdentity bound = made;
  bound.target = (fs::current_path() / "mnt" / "new").string();
  EXPECT_TRUE(bound == made);
  bound.target = (fs::current_path() / "mnt" / "other").string();
  EXPECT_FALSE(bound == made);
}

}  // namespace
