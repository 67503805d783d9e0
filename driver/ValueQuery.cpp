#include <stdexcept>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "driver/cellrack.h"

// This device serves no values; the message says why the query failed. The flag and the
// round stamp are read without the device mutex: a query on another host thread while a
// round completes may judge the age by the last round's stamp or by the new one (on the
// 32-bit target, where the stamp is two words, even by half of each); only the message
// depends on it.
double cellrack::Get_Value(unsigned /*number*/, const std::string& /*name*/) const {
  if (!dataReady_) throw std::out_of_range("数据未就绪");
  const auto age =
      (boost::posix_time::second_clock::local_time() - roundTimeStamp_).total_seconds();
  if (age >= DATA_STALE_SECONDS) throw std::out_of_range("数据已超时");
  throw std::out_of_range("不支持变量");
}
