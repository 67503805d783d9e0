// Several threads generate and serialise the point object while rounds complete.
//
// The device mutex guards the point object, not the record or the round stamp, so
// the round thread here writes those under the mutex itself: it stands for a host
// that never fills the record while a generation reads it. Every serialised text
// must then be one whole generation of one round.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "driver/cellrack.h"
#include "points/PointTable.h"

namespace {

constexpr int ROUNDS = 40;
constexpr int READERS = 3;

std::string UpdateTimeOfRound(int round) {
  return "2024-1-1 0:" + std::to_string(round) + ":0";
}

void CompleteRound(cellrack& device, int round) {
  {
    std::lock_guard<std::mutex> lock(device.deviceMutex_);
    const auto raw = static_cast<std::uint16_t>(round);
    auto* registers = reinterpret_cast<unsigned char*>(&device.record_) + 4;
    for (int reg = 0; reg < REGISTER_COUNT; ++reg) std::memcpy(registers + 2 * reg, &raw, 2);
    device.record_.roundTime = {2024, 1, 1, 0, static_cast<std::uint8_t>(round), 0};
    device.roundTimeStamp_ = boost::posix_time::time_from_string("2024-01-01 00:00:00") +
                             boost::posix_time::minutes(round);
  }
  device.GenJsonData();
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
  if (points["更新时间"].asString() != UpdateTimeOfRound(round))
    return "update time of another round";
  return {};
}

TEST(PointGenerationConcurrency, ReadersSeeWholeGenerations) {
  auto device = std::make_unique<cellrack>();
  std::atomic<bool> done{false};
  std::atomic<int> snapshots{0};
  std::vector<std::string> faults(READERS);

  std::vector<std::thread> readers;
  for (int r = 0; r < READERS; ++r) {
    readers.emplace_back([&, r] {
      while (!done.load() && faults[r].empty()) {
        device->GenJsonData();
        std::string text;
        {
          std::lock_guard<std::mutex> lock(device->deviceMutex_);
          text = Json::FastWriter().write(device->pointObject_);
        }
        faults[r] = CheckSnapshot(text);
        ++snapshots;
      }
    });
  }
  for (int round = 1; round <= ROUNDS; ++round) CompleteRound(*device, round);
  done = true;
  for (std::thread& reader : readers) reader.join();

  for (const std::string& fault : faults) EXPECT_EQ(fault, "");
  EXPECT_GT(snapshots.load(), 0);
  EXPECT_EQ(CheckSnapshot(Json::FastWriter().write(device->pointObject_)), "");
  EXPECT_EQ(device->pointObject_["主控地址"].asInt(), ROUNDS);
}

}  // namespace
