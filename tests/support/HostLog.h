// Fixture base: a clean call log for every test.
#pragma once

#include <gtest/gtest.h>

#include "devhost/CallLog.h"

class HostLogTest : public ::testing::Test {
 protected:
  void SetUp() override { devhost::CallLog::instance().clear(); }
  void TearDown() override { devhost::CallLog::instance().clear(); }
  static devhost::CallLog& log() { return devhost::CallLog::instance(); }
};
