#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include <json/value.h>

#include "driver/cellrack.h"
#include "points/PointTable.h"

namespace {

// "2024-3-5 7:4:9": plain decimal numbers, no padding; the one-byte fields are
// numbers, so they are widened before formatting rather than written as characters.
std::string UpdateTimeText(const ttime& t) {
  return std::to_string(unsigned{t.year}) + "-" + std::to_string(unsigned{t.month}) + "-" +
         std::to_string(unsigned{t.day}) + " " + std::to_string(unsigned{t.hour}) + ":" +
         std::to_string(unsigned{t.minute}) + ":" + std::to_string(unsigned{t.second});
}

}  // namespace

void cellrack::GenJsonData() {
  std::lock_guard<std::mutex> lock(deviceMutex_);
  // Stamps are whole seconds: a second round within the same second is not published.
  if (roundTimeStamp_ == generationStamp_) return;
  generationStamp_ = roundTimeStamp_;

  const PointTable::Rows& table = PointTable::rows();
  const auto* record = reinterpret_cast<const unsigned char*>(&record_);
  std::uint16_t block[POLL_BLOCK_REGS];
  for (int k = 0; k < POLL_BLOCK_COUNT; ++k) {
    const int count = PollBlockRegs(k);
    std::memcpy(block, record + PollBlockOffset(k), sizeof block[0] * count);
    const PointDef* row = &table[static_cast<std::size_t>(k) * POLL_BLOCK_REGS];
    for (int i = 0; i < count; ++i, ++row) {
      // The table outlives every point object, so its key texts are used in place.
      pointObject_[Json::StaticString(row->key.c_str())] = PointValue(block[i], row->divisor);
    }
  }
  const ttime roundTime = record_.roundTime;
  // This key is copied into the object. The point keys above are not: they stay in the
  // point table, so the object, and any copy the host takes through its address, points
  // into the plug-in and must not outlive it.
  pointObject_["更新时间"] = UpdateTimeText(roundTime);
}

// This device's checks are all made from the settings, by round completion.
void cellrack::RunCheckThreshold() {}
