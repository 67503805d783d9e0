// Point-object requests on several host threads while poll rounds complete on another:
// every text served must be one whole generation of one round.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "devhost/CallLog.h"
#include "devhost/ModbusChannel.h"
#include "driver/cellrack.h"
#include "points/PointTable.h"
#include "tests/support/FakeClock.h"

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

// One poll round in which every register holds `round`, completed one second after
// the previous one.
void PollRound(cellrack& device, int round) {
  testclock::Set(FIRST_ROUND + round);
  device.RefreshStatus();
  for (int k = 0; k < POLL_BLOCK_COUNT; ++k) {
    devhost::DeliverWords(device,
                          std::vector<std::uint16_t>(static_cast<std::size_t>(PollBlockRegs(k)),
                                                     static_cast<std::uint16_t>(round)));
  }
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

}  // namespace
