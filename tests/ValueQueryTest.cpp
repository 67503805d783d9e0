// Value queries always fail; the message tells missing, stale and unsupported data
// apart by the data-ready flag and the age of the last round, on a fake clock.
#include <ctime>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "driver/cellrack.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HostLog.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::second_clock;
using boost::posix_time::seconds;

constexpr std::time_t NOW = 1714564800;  // 2024-05-01 12:00:00 UTC

// The failure message of a query, or a note that it returned.
std::string QueryMessage(const cellrack& device, unsigned number, const std::string& name) {
  try {
    device.Get_Value(number, name);
  } catch (const std::out_of_range& e) {
    return e.what();
  }
  return "(returned)";
}

class ValueQueryTest : public HostLogTest {
 protected:
  testclock::Scoped clock_{NOW};
  cellrack device_;
};

TEST_F(ValueQueryTest, WithoutDataEveryQueryIsNotReady) {
  struct Case {
    unsigned number;
    std::string name;
    ptime stamp;
  };
  const ptime now = second_clock::local_time();
  const Case cases[] = {
      {0, "", ptime()},
      {1, "主控地址", now},
      {4294967295u, "anything", now - seconds(3600)},
      {7, "x", now + seconds(10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.number << " " << c.name << " " << c.stamp);
    device_.dataReady_ = false;
    device_.roundTimeStamp_ = c.stamp;
    EXPECT_EQ(QueryMessage(device_, c.number, c.name), "数据未就绪");
  }
}

TEST_F(ValueQueryTest, AgeOfTheLastRoundChoosesTheMessage) {
  struct Case {
    long age;  // seconds since the last round; negative when the clock went back
    const char* message;
  };
  const Case cases[] = {
      {0, "不支持变量"},    {60, "不支持变量"}, {61, "数据已超时"},
      {3600, "数据已超时"}, {-1, "不支持变量"}, {-86400, "不支持变量"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    log().clear();
    device_.dataReady_ = true;
    const ptime stamp = second_clock::local_time() - seconds(c.age);
    device_.roundTimeStamp_ = stamp;

    EXPECT_EQ(QueryMessage(device_, 3, "1组设备-SOC"), c.message);
    EXPECT_EQ(QueryMessage(device_, 0, ""), c.message);

    EXPECT_TRUE(device_.dataReady_);
    EXPECT_EQ(device_.roundTimeStamp_, stamp);
    EXPECT_TRUE(log().ops().empty());
  }
}

TEST_F(ValueQueryTest, DataTurnStaleAsTheClockRunsOn) {
  device_.dataReady_ = true;
  device_.roundTimeStamp_ = second_clock::local_time();
  testclock::Advance(60);
  EXPECT_EQ(QueryMessage(device_, 0, ""), "不支持变量");
  testclock::Advance(1);
  EXPECT_EQ(QueryMessage(device_, 0, ""), "数据已超时");
  device_.roundTimeStamp_ = second_clock::local_time();  // a round completes again
  EXPECT_EQ(QueryMessage(device_, 0, ""), "不支持变量");
}

}  // namespace
