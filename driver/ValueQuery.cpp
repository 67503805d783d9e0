#include <mutex>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "driver/cellrack.h"

// This device serves no values; the message says why the query failed. The flag and the
// round stamp are read together under the device mutex, as round completion writes them:
// a query on another host thread judges by the last round or by the new one, whole.
double cellrack::Get_Value(unsigned /*number*/, const std::string& /*name*/) const {
  bool ready = false;
  boost::posix_time::ptime stamp;
  {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    ready = dataReady_;
    stamp = roundTimeStamp_;
  }
  if (!ready) throw std::out_of_range("数据未就绪");
  const auto age = (boost::posix_time::second_clock::local_time() - stamp).total_seconds();
  if (age >= DATA_STALE_SECONDS) throw std::out_of_range("数据已超时");
  throw std::out_of_range("不支持变量");
}
