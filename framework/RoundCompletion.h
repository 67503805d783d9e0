// UniDataDevice: end of a poll round and cache restore. Included by UniDataDevice.h.
#pragma once

#include "framework/UniDataDevice.h"

template <typename Record, typename Base, int TypeCode>
bool UniDataDevice<Record, Base, TypeCode>::LoadFromCache(const unsigned char* data, int length) {
  if (length != RECORD_BYTES) return false;
  std::memcpy(static_cast<void*>(&record_), data, sizeof record_);
  this->dataReady_ = true;
  this->RoundDone();
  return true;
}

template <typename Record, typename Base, int TypeCode>
void UniDataDevice<Record, Base, TypeCode>::RoundDone() {
  // Filled in with round completion.
}
