// Calendar time as the host stores it at the end of every round record.
#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/ptime.hpp>

// Packed: the record trailer is exactly 7 bytes (year, then one byte per field).
#pragma pack(push, 1)
struct ttime {
  std::uint16_t year;
  std::uint8_t month;
  std::uint8_t day;
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
};
#pragma pack(pop)

static_assert(sizeof(ttime) == 7, "ttime is the 7-byte record trailer");

// Host function: the calendar fields of `t`. Defined by the host framework.
ttime get_ttime(boost::posix_time::ptime t);
