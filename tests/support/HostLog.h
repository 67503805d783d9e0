// Fixture base: a clean call log for every test.
#pragma once

#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "devhost/standin/CallLog.h"

class HostLogTest : public ::testing::Test {
 protected:
  void SetUp() override { devhost::CallLog::instance().clear(); }
  void TearDown() override { devhost::CallLog::instance().clear(); }
  static devhost::CallLog& log() { return devhost::CallLog::instance(); }
};

// `text` as JSON; a test fails when it does not parse.
inline Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

// Whether the plug-in called the host operation `op` since the log was cleared.
inline bool HostCalled(const std::string& op) {
  const auto ops = devhost::CallLog::instance().ops();
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}
