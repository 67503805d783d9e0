// Fixture base: each test runs in a fresh, empty working directory (the plug-in looks up
// its ./ini/ signal files relative to it), removed and left again at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/HostLog.h"

class ScratchDirectoryTest : public HostLogTest {
 protected:
  void SetUp() override {
    HostLogTest::SetUp();
    home_ = std::filesystem::current_path();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "cellrack-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    std::filesystem::current_path(scratch_);
  }
  void TearDown() override {
    if (!home_.empty()) std::filesystem::current_path(home_);
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_);
    HostLogTest::TearDown();
  }

  // `text` as the whole of the file at `path`, its directories made as needed.
  static void WriteFile(const std::string& path, const std::string& text) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  std::filesystem::path home_;
  std::filesystem::path scratch_;
};
