// The round record crosses the host interface as raw bytes, so its layout binds.
#include <cstddef>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "driver/cellrack.h"
#include "tests/support/HostLog.h"

namespace {

// Pins the byte layout of cellrack_Data_t: a 4-byte dataId, 7874 packed 16-bit registers and a
// packed 7-byte ttime, with no padding (4 + 2*7874 = 15752, plus 7 = 15759). It also checks that
// the poll blocks tile the registers once each, that registers are stored as native little-endian
// words, and that InitSetting writes dataId_ into the record's first four bytes.
TEST(RecordLayout, FieldOffsetsAndSize) {
  EXPECT_EQ(sizeof(cellrack_Data_t), 15759u);
  EXPECT_EQ(sizeof(ttime), 7u);
  EXPECT_EQ(offsetof(cellrack_Data_t, dataId), 0u);
  EXPECT_EQ(offsetof(cellrack_Data_t, registers), 4u);
  EXPECT_EQ(offsetof(cellrack_Data_t, registers) + 2 * 7873, 15750u);  // last register
  EXPECT_EQ(offsetof(cellrack_Data_t, roundTime), 15752u);
  EXPECT_EQ(offsetof(cellrack_Data_t, roundTime) + offsetof(ttime, second), 15758u);
  EXPECT_EQ(offsetof(ttime, month), 2u);
}

TEST(RecordLayout, PollBlocksCoverTheRegistersOnce) {
  std::size_t next = offsetof(cellrack_Data_t, registers);
  int registers = 0;
  for (int k = 0; k < POLL_BLOCK_COUNT; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(PollBlockOffset(k), next);
    next += 2u * static_cast<std::size_t>(PollBlockRegs(k));
    registers += PollBlockRegs(k);
  }
  EXPECT_EQ(PollBlockRegs(62), 124);
  EXPECT_EQ(registers, REGISTER_COUNT);
  EXPECT_EQ(next, offsetof(cellrack_Data_t, roundTime));
}

TEST(RecordLayout, RegistersAreNativeWords) {
  cellrack_Data_t record{};
  record.registers[0] = 0x1234;
  unsigned char bytes[6];
  std::memcpy(bytes, &record, sizeof bytes);
  // Little-endian target.
  EXPECT_EQ(bytes[4], 0x34);
  EXPECT_EQ(bytes[5], 0x12);
}

class RecordDataIdTest : public HostLogTest {};

TEST_F(RecordDataIdTest, InitSettingWritesTheDataIdLittleEndian) {
  auto device = std::make_unique<cellrack>();
  device->dataId_ = 1234;
  device->b_mode_ = 0;  // nothing to load: only the identifier matters here
  Json::Value settings(Json::objectValue);
  device->InitSetting(settings);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&device->record_);
  // 1234 is 0x04D2, so the bytes are D2 04 00 00.
  EXPECT_EQ(bytes[0], 0xD2);
  EXPECT_EQ(bytes[1], 0x04);
  EXPECT_EQ(bytes[2], 0x00);
  EXPECT_EQ(bytes[3], 0x00);
}

}  // namespace
