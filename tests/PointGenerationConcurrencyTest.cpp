// Point-object requests on other host threads than the poll. In modes 1 and 5 round
// completion generates the point object, between a round's last block and the next
// round's first, and the text is served under the same mutex: every text served while
// rounds complete must be one whole generation of one round. In the other modes the
// first request after a round generates from the record as it stands then, which during
// the next round's poll mixes two rounds by design.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "devhost/standin/CallLog.h"
#include "devhost/standin/ModbusChannel.h"
#include "driver/cellrack.h"
#include "points/PointTable.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HostThread.h"

namespace {

constexpr int ROUNDS = 30;
constexpr int READERS = 3;
constexpr std::time_t FIRST_ROUND = 1700000000;

// The update time that round completion stamps at `when` (the local clock).
std::string UpdateTimeAt(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) + "-" +
         std::to_string(local.tm_mday) + " " + std::to_string(local.tm_hour) + ":" +
         std::to_string(local.tm_min) + ":" + std::to_string(local.tm_sec);
}

// Answers poll blocks `first` to `last` of a round with every register holding `round`.
void DeliverBlocks(cellrack& device, int round, int first, int last) {
  for (int k = first; k <= last; ++k) {
    devhost::DeliverWords(device,
                          std::vector<std::uint16_t>(static_cast<std::size_t>(PollBlockRegs(k)),
                                                     static_cast<std::uint16_t>(round)));
  }
}

// Starts round `round`, which completes one second after the previous one.
void StartRound(cellrack& device, int round) {
  testclock::Set(FIRST_ROUND + round);
  device.RefreshStatus();
}

void PollRound(cellrack& device, int round) {
  StartRound(device, round);
  DeliverBlocks(device, round, 0, POLL_BLOCK_COUNT - 1);
}

std::string FetchPointText(cellrack& device) {
  std::string text(1 << 20, '\0');
  int written = 0;
  if (device.DeviceIoControl(CTRL_GET_JSON, nullptr, 0, text.data(), static_cast<int>(text.size()),
                             written) != 0) {
    return {};
  }
  text.resize(static_cast<std::size_t>(written));
  return text;
}

// Empty when the text is one round's whole generation (or the object is still null).
std::string CheckSnapshot(const std::string& text) {
  Json::Value points;
  if (!Json::Reader().parse(text, points)) return "not JSON";
  if (points.isNull()) return {};
  if (points.size() != 7830u) return "members: " + std::to_string(points.size());
  const int round = points["主控地址"].asInt();
  if (points["V-BUS-6 254#电池故障告警"].asInt() != round) return "mixed rounds";
  if (points["环境温度"].asDouble() != PointValue(static_cast<std::uint16_t>(round), 100)) {
    return "mixed rounds";
  }
  if (points["更新时间"].asString() != UpdateTimeAt(FIRST_ROUND + round)) {
    return "update time of another round";
  }
  return {};
}

TEST(PointGenerationConcurrency, RequestsDuringRoundsSeeWholeGenerations) {
  devhost::CallLog::instance().setActive(false);
  auto device = std::make_unique<cellrack>();
  device->b_mode_ = B_MODE_THRESHOLD;  // every round generates
  std::atomic<bool> done{false};
  std::atomic<int> snapshots{0};
  std::vector<std::string> faults(READERS);

  std::vector<std::thread> readers;
  readers.reserve(READERS);
  for (int r = 0; r < READERS; ++r) {
    readers.emplace_back([&, r] {
      while (!done.load() && faults[r].empty()) {
        faults[r] = CheckSnapshot(FetchPointText(*device));
        ++snapshots;
      }
    });
  }
  for (int round = 1; round <= ROUNDS; ++round) PollRound(*device, round);
  done = true;
  for (std::thread& reader : readers) reader.join();
  testclock::Release();
  devhost::CallLog::instance().clear();

  for (const std::string& fault : faults) EXPECT_EQ(fault, "");
  EXPECT_GT(snapshots.load(), 0);
  EXPECT_EQ(CheckSnapshot(FetchPointText(*device)), "");
  EXPECT_EQ(device->pointObject_["主控地址"].asInt(), ROUNDS);
}

// In mode 3 a request generates from the record while the rounds' blocks are copied
// into it on the poll's thread: a generation may hold blocks of two rounds, but every
// block of it is one round's, copied whole.
TEST(PointGenerationConcurrency, EveryBlockOfAGenerationDuringPollingIsOneRounds) {
  devhost::CallLog::instance().setActive(false);
  auto device = std::make_unique<cellrack>();
  device->b_mode_ = B_MODE_ALARM_ID;
  // Per block, the keys it publishes (a key shared by registers shows its last one).
  std::vector<std::vector<const PointDef*>> published(POLL_BLOCK_COUNT);
  for (std::size_t reg = 0; reg < REGISTER_COUNT; ++reg) {
    if (reg + 1 < REGISTER_COUNT && POINT_TABLE[reg + 1].key == POINT_TABLE[reg].key) continue;
    published[reg / POLL_BLOCK_REGS].push_back(&POINT_TABLE[reg]);
  }
  // Empty when each block shows one raw value in all its points.
  const auto torn = [&published](const Json::Value& points) -> std::string {
    if (points.isNull()) return {};
    for (int k = 0; k < POLL_BLOCK_COUNT; ++k) {
      const PointDef& first = *published[static_cast<std::size_t>(k)].front();
      const auto raw =
          static_cast<std::uint16_t>(std::lround(points[first.key].asDouble() * first.divisor));
      for (const PointDef* row : published[static_cast<std::size_t>(k)]) {
        if (points[row->key].asDouble() != PointValue(raw, row->divisor)) {
          return "block " + std::to_string(k) + " holds two rounds";
        }
      }
    }
    return {};
  };
  std::atomic<bool> done{false};
  std::vector<std::string> faults(READERS);
  std::atomic<int> snapshots{0};
  {
    std::vector<std::unique_ptr<HostThread>> readers;
    for (std::size_t r = 0; r < faults.size(); ++r) {
      readers.push_back(std::make_unique<HostThread>([&, r] {
        while (!done.load() && faults[r].empty()) {
          Json::Value points;
          if (!Json::Reader().parse(FetchPointText(*device), points)) faults[r] = "not JSON";
          if (faults[r].empty()) faults[r] = torn(points);
          ++snapshots;
        }
      }));
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int round = 1; std::chrono::steady_clock::now() < end; ++round) {
      PollRound(*device, round % 60000 + 1);
    }
    done = true;
  }
  testclock::Release();
  for (const std::string& fault : faults) EXPECT_EQ(fault, "");
  EXPECT_GT(snapshots.load(), 0);
}

// A request after the next round's first blocks: modes 1 and 5 serve the last round's
// generation; the other modes generate now, the new round's blocks so far beside the last
// round's others under the last round's update time, and keep that until the new round
// completes.
TEST(PointGenerationConcurrency, RequestDuringAPollSeesWhatTheModeGenerated) {
  devhost::CallLog::instance().setActive(false);
  testclock::Scoped clock(FIRST_ROUND);
  struct Case {
    int mode;
    int roundOfFirstBlocks;  // round shown by blocks 0 and 1 after the request
  };
  const Case cases[] = {
      {B_MODE_SIGNAL_FILE, 1},
      {B_MODE_ALARM_ID, 2},
      {B_MODE_THRESHOLD, 1},
  };
  // Registers 8 and 249 lie in blocks 0 and 1, 250 and 7873 in blocks 2 and 62.
  const std::size_t firstBlocks[] = {8, 249};
  const std::size_t laterBlocks[] = {250, 7873};
  const auto shows = [](const Json::Value& points, std::size_t reg, int round) {
    const PointDef& row = POINT_TABLE[reg];
    return points[row.key].asDouble() == PointValue(static_cast<std::uint16_t>(round), row.divisor);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto device = std::make_unique<cellrack>();
    device->b_mode_ = c.mode;
    PollRound(*device, 1);
    StartRound(*device, 2);
    DeliverBlocks(*device, 2, 0, 1);

    const std::string text = FetchPointText(*device);
    Json::Value points;
    ASSERT_TRUE(Json::Reader().parse(text, points));
    for (std::size_t reg : firstBlocks)
      EXPECT_TRUE(shows(points, reg, c.roundOfFirstBlocks)) << reg;
    for (std::size_t reg : laterBlocks) EXPECT_TRUE(shows(points, reg, 1)) << reg;
    EXPECT_EQ(points["更新时间"].asString(), UpdateTimeAt(FIRST_ROUND + 1));

    DeliverBlocks(*device, 2, 2, POLL_BLOCK_COUNT - 2);
    EXPECT_EQ(FetchPointText(*device), text) << "regenerated before the round completed";
    DeliverBlocks(*device, 2, POLL_BLOCK_COUNT - 1, POLL_BLOCK_COUNT - 1);
    EXPECT_EQ(CheckSnapshot(FetchPointText(*device)), "");
    EXPECT_EQ(device->pointObject_["主控地址"].asInt(), 2);
  }
  devhost::CallLog::instance().clear();
}

}  // namespace
