// Generation of the point object from the round record, once per round stamp.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/value.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "driver/cellrack.h"
#include "points/PointTable.h"
#include "tests/support/HostLog.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

// The key of the member that holds the round's update-time text.
const char* const UPDATE_TIME = "更新时间";

class PointGenerationTest : public HostLogTest {
 protected:
  // Writes a register the way the poll does: raw bytes at its record offset.
  void SetRegister(std::size_t reg, std::uint16_t raw) {
    // Writes two raw bytes at offset 4 + 2·reg, bypassing the record's typed fields as the poll
    // does.
    std::memcpy(reinterpret_cast<unsigned char*>(&device_->record_) + 4 + 2 * reg, &raw, 2);
  }
  // Sets each of the REGISTER_COUNT registers to the value rawOf gives for its index.
  void FillRegisters(std::uint16_t (*rawOf)(std::size_t)) {
    for (std::size_t reg = 0; reg < REGISTER_COUNT; ++reg) SetRegister(reg, rawOf(reg));
  }
  // roundTime is the source of the update-time text.
  void SetRoundTime(ttime t) { device_->record_.roundTime = t; }
  // What round completion does: a new stamp, then the generation.
  void CompleteRound(ptime stamp) {
    // The stamp must change before GenJsonData; a stamp equal to generationStamp_ publishes
    // nothing.
    device_->roundTimeStamp_ = stamp;
    device_->GenJsonData();
  }
  const Json::Value& points() const { return device_->pointObject_; }

  std::unique_ptr<cellrack> device_ = std::make_unique<cellrack>();
  // The first round's stamp; later rounds add whole seconds to it.
  const ptime round1_ = time_from_string("2024-03-05 07:04:09");
};

// reg·8191 + 3, cut to 16 bits, gives neighbouring registers far-apart values: register 8 gives
// 65531 and register 9 gives 8186. A register published under the wrong key would therefore show.
std::uint16_t Spread(std::size_t reg) {
  return static_cast<std::uint16_t>(reg * 8191u + 3u);
}

// While the stamp is still not-a-date-time, generation leaves the point object null and the
// generation stamp unset.
TEST_F(PointGenerationTest, NothingBeforeTheFirstRound) {
  ASSERT_TRUE(device_->roundTimeStamp_.is_not_a_date_time());
  device_->GenJsonData();
  EXPECT_TRUE(points().isNull());
  EXPECT_TRUE(device_->generationStamp_.is_not_a_date_time());
}

// Every register lands under its key; where registers share a key, the last one shows.
TEST_F(PointGenerationTest, FirstGenerationPublishesEveryPoint) {
  FillRegisters(Spread);
  CompleteRound(round1_);

  ASSERT_TRUE(points().isObject());
  // There are fewer members than registers, because registers that share a key make one member.
  EXPECT_EQ(points().size(), 7830u);
  EXPECT_EQ(device_->generationStamp_, round1_);
  for (std::size_t reg = 0; reg < REGISTER_COUNT; ++reg) {
    const PointDef& row = POINT_TABLE[reg];
    // Skips a register when the next one has the same key, so only the last register of each run
    // is checked.
    if (reg + 1 < REGISTER_COUNT && POINT_TABLE[reg + 1].key == row.key) continue;
    SCOPED_TRACE(reg);
    const Json::Value& member = points()[row.key];
    ASSERT_EQ(member.type(), Json::realValue);
    EXPECT_EQ(member.asDouble(), PointValue(Spread(reg), row.divisor));
  }
}

TEST_F(PointGenerationTest, ValuesUnderTheirKeys) {
  struct Case {
    std::size_t reg;
    std::uint16_t raw;
    const char* key;
    double expected;
  };
  const Case cases[] = {
      {8, 7, "主控地址", 7.0},
      {13, 12, "硬件版本", 12.0},
      {35, 31, "经度", 31.0},
      {43, 4343, "IMSI", 4343.0},
      {53, 5353, "ICCID", 5353.0},
      {60, 2500, "环境温度", 25.0},
      {69, 2534, "1组设备-母线电压H", 253.39999389648438},
      {70, 2534, "1组设备-母线电压L", 2534.0},
      {76, 65535, "1组设备-电压告警上限", 65.535003662109375},
      {244, 1, "V-BUS-1 1#电池内阻", 0.0010000000474974513},
      {7750, 1234, "V-BUS-6 230#电池温度", 12.34000015258789},  // first of the last block
      {7873, 9, "V-BUS-6 254#电池故障告警", 9.0},
  };
  // A background of 60000 makes any case that reads a neighbouring register show a different
  // value.
  FillRegisters([](std::size_t) -> std::uint16_t { return 60000; });
  for (const Case& c : cases) SetRegister(c.reg, c.raw);
  CompleteRound(round1_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(points()[c.key], Json::Value(c.expected));
    // A value is stored as a double even when it is whole. The expected numbers are float
    // quotients widened to double: 2534/10 gives 253.39999389648438, not 253.4.
    EXPECT_TRUE(points()[c.key].isDouble());
  }
}

// Each field prints as an unpadded decimal, from all zeros up to the largest field values. The 48
// case shows a byte field printed as a number.
TEST_F(PointGenerationTest, UpdateTimeIsPlainDecimalNumbers) {
  struct Case {
    ttime roundTime;
    const char* text;
  };
  const Case cases[] = {
      {{2024, 3, 5, 7, 4, 9}, "2024-3-5 7:4:9"},
      {{2024, 12, 31, 23, 59, 59}, "2024-12-31 23:59:59"},
      {{0, 0, 0, 0, 0, 0}, "0-0-0 0:0:0"},
      {{65535, 255, 255, 255, 255, 255}, "65535-255-255 255:255:255"},
      {{2000, 10, 1, 0, 10, 48}, "2000-10-1 0:10:48"},  // 48 is '0' as a character
  };
  ptime stamp = round1_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetRoundTime(c.roundTime);
    // Each case needs a fresh stamp; otherwise the update time would not be regenerated.
    stamp += seconds(1);
    CompleteRound(stamp);
    EXPECT_EQ(points()[UPDATE_TIME], Json::Value(c.text));
  }
}

TEST_F(PointGenerationTest, OneGenerationPerRoundStamp) {
  SetRegister(61, 1);
  SetRoundTime({2024, 3, 5, 7, 4, 9});
  CompleteRound(round1_);
  const Json::Value first = points();

  // The record changes without a new stamp: a control request, then a round that
  // completed within the same second. Neither republishes.
  SetRegister(61, 2);
  SetRoundTime({2024, 3, 5, 7, 4, 10});
  // A generation without a new stamp, as a control request makes, must leave the object unchanged.
  device_->GenJsonData();
  EXPECT_EQ(points(), first);
  // This stamp equals round1_, the current generation stamp, so the changed register and time stay
  // unpublished.
  CompleteRound(time_from_string("2024-03-05 07:04:09"));
  EXPECT_EQ(points(), first);
  EXPECT_EQ(points()["1#、2#485地址"], Json::Value(1.0));
  EXPECT_EQ(points()[UPDATE_TIME], Json::Value("2024-3-5 7:4:9"));

  // Only a later stamp publishes both the new register value and the new update time.
  CompleteRound(round1_ + seconds(1));
  EXPECT_EQ(points()["1#、2#485地址"], Json::Value(2.0));
  EXPECT_EQ(points()[UPDATE_TIME], Json::Value("2024-3-5 7:4:10"));
  EXPECT_EQ(device_->generationStamp_, round1_ + seconds(1));
}

// A null member that round completion added for an unknown signal key survives.
TEST_F(PointGenerationTest, MembersAreNeverRemoved) {
  CompleteRound(round1_);
  // Indexing a non-const Json::Value adds a null member under that key.
  device_->pointObject_["未知信号"];
  CompleteRound(round1_ + seconds(1));
  CompleteRound(round1_ + seconds(2));
  // 7830 table members plus the added one; later generations never prune it.
  EXPECT_EQ(points().size(), 7831u);
  ASSERT_TRUE(points().isMember("未知信号"));
  EXPECT_TRUE(points()["未知信号"].isNull());
}

// In every mode tried, including 0 and 2, RunCheckThreshold leaves the points, the rule list and
// the host log unchanged.
TEST_F(PointGenerationTest, RunCheckThresholdChangesNothingInAnyMode) {
  CompleteRound(round1_);
  device_->ruleValues_.push_back({7, "id", "name", 1.5, "alarm", "message", 2});
  const Json::Value before = points();
  for (int mode : {B_MODE_SIGNAL_FILE, B_MODE_ALARM_ID, B_MODE_THRESHOLD, 0, 2}) {
    SCOPED_TRACE(mode);
    device_->b_mode_ = mode;
    device_->RunCheckThreshold();
    EXPECT_EQ(points(), before);
    ASSERT_EQ(device_->ruleValues_.size(), 1u);
    EXPECT_EQ(device_->ruleValues_[0].signalId, "id");
    EXPECT_TRUE(log().calls().empty());
  }
}

}  // namespace
