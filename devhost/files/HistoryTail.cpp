#include "devhost/files/HistoryTail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "devhost/files/Descriptor.h"
#include "devhost/files/OutputFile.h"
#include "driver/cellrack_Data_t.h"
#include "host/ttime.h"

namespace devhost {
namespace {

constexpr long long RECORD = RECORD_SIZE;
// Records read at a time.
constexpr long long BATCH = 64;

std::string CannotRead(const std::string& path, int error) {
  return "cannot read " + path + ": " + std::generic_category().message(error);
}

// Whether `stamp` is a round time as the host writes one: the calendar takes its
// date, and the host's conversion of that date and time gives the same bytes back
// (an hour of 24 or more, a minute or second of 60 or more would carry over).
bool IsRoundTime(const ttime& stamp) {
  namespace pt = boost::posix_time;
  try {
    const boost::gregorian::date day(stamp.year, stamp.month, stamp.day);
    const ttime back = get_ttime(pt::ptime(
        day, pt::hours(stamp.hour) + pt::minutes(stamp.minute) + pt::seconds(stamp.second)));
    return std::memcmp(&back, &stamp, sizeof stamp) == 0;
  } catch (const std::out_of_range&) {  // boost's bad_year, bad_month, bad_day_of_month
    return false;
  }
}

// The number (from 1) of the first of the first `records` records of `fd` that does
// not end in a round time; 0 when all do.
long long FirstWithoutRoundTime(int fd, const std::string& path, long long records) {
  std::vector<char> batch(static_cast<std::size_t>(BATCH * RECORD));
  for (long long first = 0; first < records; first += BATCH) {
    const long long count = std::min(BATCH, records - first);
    const auto bytes = static_cast<std::size_t>(count * RECORD);
    std::size_t got = 0;
    while (got < bytes) {
      const ssize_t n = ::pread(fd, batch.data() + got, bytes - got,
                                static_cast<off_t>(first * RECORD) + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error(CannotRead(path, errno));
      if (n == 0) return first + static_cast<long long>(got) / RECORD + 1;  // it shrank
      got += static_cast<std::size_t>(n);
    }
    for (long long k = 0; k < count; ++k) {
      ttime stamp{};
      std::memcpy(&stamp, batch.data() + (k + 1) * RECORD - sizeof stamp, sizeof stamp);
      if (!IsRoundTime(stamp)) return first + k + 1;
    }
  }
  return 0;
}

// The file open on `fd`, opened again for reading: the descriptor that writes it
// may not read it.
Descriptor ReadingOf(int fd, const std::string& path) {
  Descriptor reading(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (reading.get() == -1) throw std::runtime_error(CannotRead(path, errno));
  struct stat written {};
  struct stat read {};
  if (::fstat(fd, &written) != 0 || ::fstat(reading.get(), &read) != 0 ||
      written.st_dev != read.st_dev || written.st_ino != read.st_ino) {
    throw std::runtime_error(path + " was replaced while it was opened; it was left as it was");
  }
  return reading;
}

[[noreturn]] void NoHistory(const std::string& path, const std::string& why,
                            const std::string& then = "") {
  throw std::runtime_error(path + " is no history of " + std::to_string(RECORD) +
                           "-byte records to append to: " + why + "; it was left as it was" + then);
}

}  // namespace

std::string CutTornRecord(int fd, const std::string& path) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw std::runtime_error(CannotRead(path, errno));
  const long long size = status.st_size;
  const long long records = size / RECORD;
  const long long torn = size % RECORD;
  if (torn == 0) return {};
  // Nothing tells such a file from one that is not a history at all, so it is not
  // cut: the user decides, and a restarted run is refused until they have.
  if (records == 0) {
    NoHistory(path,
              std::to_string(size) +
                  " bytes, less than one record (a run killed while it wrote its first record "
                  "may have left it)",
              ": remove it or name another file once you know it holds nothing you need");
  }
  const Descriptor reading = ReadingOf(fd, path);
  const long long without = FirstWithoutRoundTime(reading.get(), path, records);
  if (without != 0) {
    NoHistory(path, "record " + std::to_string(without) + " of " + std::to_string(records) +
                        " does not end in a round time");
  }
  if (::ftruncate(fd, static_cast<off_t>(records * RECORD)) != 0) {
    throw std::runtime_error(CannotWrite(path, errno));
  }
  return path + " ended in a torn record: its last " + std::to_string(torn) + " bytes, after " +
         std::to_string(records) + (records == 1 ? " whole record" : " whole records") +
         ", were cut off";
}

}  // namespace devhost
