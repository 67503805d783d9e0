// The round record of the battery monitor: every register of one poll round.
//
// It crosses the host interface as raw bytes (SendSP, history, cache), so the layout
// binds byte for byte: packed, native byte order, 4 + 2 x 7,874 + 7 = 15,759 bytes.
// A naturally aligned layout would be 15,760.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/ttime.h"

inline constexpr int DATA_TYPE_CODE = 5156;  // type code of every record given to SendSP
inline constexpr int REGISTER_COUNT = 7874;  // registers 0 to 7873
inline constexpr int POLL_BLOCK_REGS = 125;  // registers per read; the last block has 124
inline constexpr int POLL_BLOCK_COUNT = 63;  // 62 x 125 + 124 = 7,874
inline constexpr int RECORD_SIZE = 15759;

#pragma pack(push, 1)
struct cellrack_Data_t {
  std::uint32_t dataId;                     // the device's data identifier
  std::uint16_t registers[REGISTER_COUNT];  // register r at byte 4 + 2r
  ttime roundTime;                          // local time the round completed
};
#pragma pack(pop)

static_assert(sizeof(cellrack_Data_t) == RECORD_SIZE, "record layout");
static_assert(offsetof(cellrack_Data_t, registers) == 4, "record layout");
static_assert(offsetof(cellrack_Data_t, roundTime) == 15752, "record layout");
static_assert((POLL_BLOCK_COUNT - 1) * POLL_BLOCK_REGS + 124 == REGISTER_COUNT, "poll blocks");

// Registers of poll block k (0 to 62) and the record offset where it starts.
constexpr int PollBlockRegs(int k) {
  return k == POLL_BLOCK_COUNT - 1 ? REGISTER_COUNT - k * POLL_BLOCK_REGS : POLL_BLOCK_REGS;
}
constexpr std::size_t PollBlockOffset(int k) {
  return offsetof(cellrack_Data_t, registers) + 2u * static_cast<std::size_t>(k) * POLL_BLOCK_REGS;
}
