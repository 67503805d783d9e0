// The point table against expectations built apart from it: the counts and digests
// below were computed once by a separate script that expanded the rules from their
// written tables; the edge keys are typed out here by hand.
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "points/PointTable.h"

namespace {

// Checks the generated point table against figures computed apart from it: row and distinct-key
// counts, key lengths and total key bytes, the tally of divisors, two digests, hand-typed keys at
// section edges, where repeated keys may sit, and how PointValue turns a raw word and a divisor
// into a double. Fnv1a64 is the 64-bit FNV-1a hash, which XORs each byte in and then multiplies by
// the prime. Any changed byte, divisor or row order therefore changes the digest. After an
// intended change to the rules, the counts and digests must be recomputed from those rules.
std::uint64_t Fnv1a64(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3u;
  }
  return hash;
}

// Duplicate keys are allowed, so 7874 rows give only 7829 distinct keys, and keyBytes sums only
// the distinct ones. The divisor tally 3235 + 12 + 1555 + 3072 = 7874 covers every row, so a
// divisor other than 1, 10, 100 or 1000 would show up as a fifth map entry.
TEST(PointTable, CountsKeysBytesAndDivisors) {
  std::set<std::string> keys;
  std::map<unsigned, int> rowsByDivisor;
  for (const PointDef& row : POINT_TABLE) {
    keys.insert(row.key);
    ++rowsByDivisor[row.divisor];
    EXPECT_GE(row.key.size(), 4u) << row.key;
    EXPECT_LE(row.key.size(), 148u) << row.key;
    // An embedded NUL must not occur because the digest test uses '\0' to separate a key from its
    // divisor.
    EXPECT_EQ(row.key.find('\0'), std::string::npos) << row.key;
  }
  std::size_t keyBytes = 0;
  for (const std::string& key : keys) keyBytes += key.size();

  EXPECT_EQ(POINT_TABLE.size(), 7874u);
  EXPECT_EQ(keys.size(), 7829u);
  EXPECT_EQ(keyBytes, 191046u);
  EXPECT_EQ(rowsByDivisor,
            (std::map<unsigned, int>{{1, 3235}, {10, 12}, {100, 1555}, {1000, 3072}}));
}

// Every key byte, every divisor and the row order at once.
TEST(PointTable, RowsMatchDigestOfTheRules) {
  // Each row is serialised as key, NUL, decimal divisor and newline. The NUL keeps a key that ends
  // in digits from running into its divisor.
  std::string rows;
  for (const PointDef& row : POINT_TABLE) {
    rows += row.key;
    rows += '\0';
    rows += std::to_string(row.divisor) + "\n";
  }
  EXPECT_EQ(Fnv1a64(rows), 0x880d039c460e7b6bu);

  // The second digest runs over the distinct keys in std::set byte order. It checks the key set
  // regardless of row order and duplicates.
  std::set<std::string> keys;
  for (const PointDef& row : POINT_TABLE) keys.insert(row.key);
  std::string sorted;
  for (const std::string& key : keys) sorted += key + "\n";
  EXPECT_EQ(Fnv1a64(sorted), 0x8ca1f0a2e962621du);
}

// The table is indexed by register number. These cases pin the first and last rows of sections,
// and rows 89–91 and 119–121, which hold similar keys in a different order.
TEST(PointTable, SectionEdgesAndLookalikeKeys) {
  struct Case {
    std::size_t reg;
    const char* key;
    unsigned divisor;
  };
  const Case cases[] = {
      {0, "主控地址", 1},
      {8, "主控地址", 1},
      {14, "软件版本（主机）", 1},
      {24, "4G信号强度和GPS卫星数", 1},
      {54, "设备状态（例1-6组在bit0~bit5置1，离线置0）bit6是静音", 1},
      {60, "环境温度", 100},
      {61, "1#、2#485地址", 1},
      {62,
       "1组设备S-BUS选择（ bit0：S-BUS1；bit1：S-BUS2；bit2：S-BUS3；bit3：S-BUS4；bit4：S-BUS5；"
       "bit5：S-BUS6；bit15：1组设备开启）",
       1},
      {63, "在S-BUS1中的1组设备起始地址和结束地址", 1},
      {69, "1组设备-母线电压H", 10},
      {70, "1组设备-母线电压L", 1},
      {76, "1组设备-电压告警上限", 1000},
      {89, "1组设备-总电池节数", 1},
      {90, "1组设备-在线电池节数", 1},
      {91, "1组设备-离线电池节数", 1},
      {119, "2组设备-电池节数", 1},
      {120, "2组设备-离线电池节数", 1},
      {121, "2组设备-在线电池节数", 1},
      {152,
       "4组设备S-BUS选择（ bit0：S-BUS1；bit1：S-BUS2；bit2：S-BUS3；bit3：S-BUS4；bit4：S-BUS5；"
       "bit5：S-BUS6；bit15：1组设备开启）",
       1},
      {158, "在S-BUS6中的4组设备起始地址和结束地址", 1},
      {241, "6组设备-在线电池节数", 1},
      {242, "V-BUS-1 S-BUSx-电池数量", 1},
      {243, "V-BUS-1 S-BUSx-均衡值", 1},
      {244, "V-BUS-1 1#电池内阻", 1000},
      {245, "V-BUS-1 1#电池温度", 100},
      {1513, "V-BUS-1 254#电池故障告警", 1},
      {1514, "V-BUS-2 S-BUSx-电池数量", 1},
      {7869, "V-BUS-6 254#电池内阻", 1000},
      {7873, "V-BUS-6 254#电池故障告警", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    EXPECT_EQ(POINT_TABLE[c.reg].key, c.key);
    EXPECT_EQ(POINT_TABLE[c.reg].divisor, c.divisor);
  }
  // This is the longest key, and it sets the 148-byte upper bound in the counting test.
  EXPECT_EQ(POINT_TABLE[152].key.size(), 148u);
}

// Only the master unit's multi-register fields repeat a key, always on adjacent rows.
TEST(PointTable, RepeatedKeysAreAdjacentMasterRanges) {
  std::set<std::string> seen;
  std::vector<std::size_t> repeats;
  for (std::size_t reg = 0; reg < POINT_TABLE.size(); ++reg) {
    const std::string& key = POINT_TABLE[reg].key;
    // insert(...).second is false for a key seen before, which marks this row as a repeat. Each
    // repeat must equal the key on the row just above it.
    if (!seen.insert(key).second) {
      repeats.push_back(reg);
      EXPECT_EQ(POINT_TABLE[reg - 1].key, key) << reg;
    }
  }
  // 45 repeats is 7874 rows minus 7829 distinct keys. ASSERT rather than EXPECT keeps back() from
  // being called on an empty vector. All repeats lie below 62, the first S-BUS selection row.
  ASSERT_EQ(repeats.size(), 45u);
  EXPECT_LT(repeats.back(), 62u);
}

TEST(PointValue, SinglePrecisionQuotientWidened) {
  struct Case {
    std::uint16_t raw;
    unsigned divisor;
    double expected;
  };
  // With divisor 1 the raw value comes back exactly, 65535 included, because a float holds every
  // 16-bit integer. With other divisors the float rounding shows, e.g. 2534 / 10 gives
  // 253.39999389648438.
  const Case cases[] = {
      {0, 1, 0.0},
      {5, 1, 5.0},
      {65535, 1, 65535.0},
      {2500, 100, 25.0},
      {65436, 100, 654.3599853515625},  // -1.00 degree in two's complement stays unsigned
      {2534, 10, 253.39999389648438},
      {2534, 1, 2534.0},
      {3300, 1000, 3.2999999523162842},
      {65535, 1000, 65.535003662109375},
      {0, 1000, 0.0},
      {1, 1000, 0.0010000000474974513},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.raw) + " / " + std::to_string(c.divisor));
    // Exact bits: a double quotient (3.3) would differ in the last places.
    EXPECT_EQ(PointValue(c.raw, c.divisor), c.expected);
  }
}

}  // namespace
