// --points and another run that takes the same file as its history or events: the run
// that holds the file first keeps it, and the other run is refused, also when the
// file is not there yet.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devhost/files/OutputFile.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PointsReplacement : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("devhost-points-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The names the directory holds.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
};

// The file is not there when the point object is to be written: it is held all the
// same until the point object takes its place, so a run that would take it as its
// history meanwhile is refused, and loses nothing to the rename.
TEST_F(PointsReplacement, AFileNotThereYetIsHeldUntilThePointObjectIsInPlace) {
  const std::string points = (dir_ / "p.json").string();
  devhost::AppendFile history;
  EXPECT_TRUE(devhost::ReplaceFile(points, "{}\n", [&] {
    try {
      history.open(points, false);
      ADD_FAILURE() << "a run took the file while the point object was written";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), points + " is in use by another process");
    }
  }));
  EXPECT_EQ(Slurp(points), "{}\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"p.json"});
}

}  // namespace
