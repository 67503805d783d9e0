// UniDataDevice: end of a poll round and cache restore. Included by UniDataDevice.h.
#pragma once

#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "framework/DiagnosticLine.h"
#include "framework/SharedField.h"
#include "framework/UniDataDevice.h"
#include "host/KRNVDevice.h"
#include "host/ttime.h"

// The id under which the host knows a mode-1 signal in its threshold checks: the
// configured id with byte 3 set to '6' and byte 8 set to '1', e.g. ABCDEFGHIJ ->
// ABC6EFGH1J. Ids shorter than 9 bytes have no such form and give nothing.
inline std::optional<std::string> RewrittenSignalId(const std::string& configuredId) {
  if (configuredId.size() < 9) return std::nullopt;
  std::string rewritten = configuredId;
  rewritten[3] = '6';
  rewritten[8] = '1';
  return rewritten;
}

template <typename Record, typename Base, int TypeCode>
bool UniDataDevice<Record, Base, TypeCode>::LoadFromCache(const unsigned char* data, int length) {
  if (length != RECORD_BYTES) return false;
  // The copy and its round's completion are one step against the poll's: the record
  // handed out is the restored one, whole. A round in flight has lost its blocks so far.
  std::lock_guard<std::recursive_mutex> round(roundMutex_);
  {
    std::lock_guard<std::mutex> lock(deviceMutex_);  // see RoundDone
    std::memcpy(static_cast<void*>(&record_), data, sizeof record_);
    this->dataReady_ = true;
  }
  restoredMidRound_ = true;
  this->RoundDone();
  return true;
}

template <typename Record, typename Base, int TypeCode>
void UniDataDevice<Record, Base, TypeCode>::StoreRecordDataId(unsigned dataId) {
  // The round mutex keeps the write from a record being handed to the host.
  std::lock_guard<std::recursive_mutex> round(roundMutex_);
  std::lock_guard<std::mutex> lock(deviceMutex_);
  record_.dataId = dataId;
}

template <typename Record, typename Base, int TypeCode>
void UniDataDevice<Record, Base, TypeCode>::StorePollBlock(std::size_t offset, const void* words,
                                                           std::size_t bytes, bool first,
                                                           bool last) {
  // A restore on another host thread comes between two blocks, never inside a copy or
  // between the last copy and the round's completion.
  std::lock_guard<std::recursive_mutex> round(roundMutex_);
  if (first) restoredMidRound_ = false;
  {
    // A point-object request on another host thread never reads a block half-written.
    std::lock_guard<std::mutex> lock(deviceMutex_);
    std::memcpy(reinterpret_cast<unsigned char*>(&record_) + offset, words, bytes);
  }
  if (!last) return;
  // A restore since the round's first block replaced the blocks before it: the record
  // is neither this round's nor the restored one, and is not handed out.
  if (restoredMidRound_) {
    this->Reset();
    return;
  }
  this->RoundDone();
}

template <typename Record, typename Base, int TypeCode>
void UniDataDevice<Record, Base, TypeCode>::RoundDone() {
  // Held to the end: record_ stays as handed out, and round completions (the poll's,
  // a restore's) come one after the other.
  std::lock_guard<std::recursive_mutex> round(roundMutex_);
  {
    // GenJsonData reads the stamp and the round time under the device mutex, and Get_Value
    // the stamp and the flag; they are written under it too, so a reader on another host
    // thread sees all of the last round or all of this one.
    std::lock_guard<std::mutex> lock(deviceMutex_);
    this->dataReady_ = true;
    this->roundTimeStamp_ = boost::posix_time::second_clock::local_time();
    record_.roundTime = get_ttime(this->roundTimeStamp_);
  }
  this->KRNVDevice::SendSP(TypeCode, reinterpret_cast<const unsigned char*>(&record_), RECORD_BYTES,
                           false);
  this->Reset();
  this->roundStatus_ = 1;
  this->batchCheckResult_ = false;
  this->RunCheckThreshold();

  const int generatedFor = SharedLoad(b_mode_);
  if (generatedFor == B_MODE_SIGNAL_FILE || generatedFor == B_MODE_THRESHOLD) {
    this->GenJsonData();  // takes deviceMutex_ itself
  }
  {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    // The mode is read again with the maps it goes with: settings swapped in by another
    // host thread since the generation are walked whole, against the object as it stands.
    const int mode = SharedLoad(b_mode_);
    if (mode == B_MODE_SIGNAL_FILE) {
      CheckSignalFileSignals();
    } else if (mode == B_MODE_THRESHOLD) {
      CheckSignalThresholdMap(upThresholdMap_, true);
      CheckSignalThresholdMap(up2ThresholdMap_, true);
      CheckSignalThresholdMap(lowThresholdMap_, false);
      CheckSignalThresholdMap(low2ThresholdMap_, false);
    }
  }

  PrintLine("rvSize is ", this->ruleValues_.size());
  // Always called, also with nothing collected; the host may have set the flag
  // during the checks above, so the result is ORed in.
  const bool batchResult = this->KRNVDevice::DoBatchCheckThreshold(this->ruleValues_);
  this->batchCheckResult_ = this->batchCheckResult_ || batchResult;
  this->KRNVDevice::SaveDeviceHistory(reinterpret_cast<const unsigned char*>(&record_),
                                      RECORD_BYTES);
  this->ruleValues_.clear();
}

template <typename Record, typename Base, int TypeCode>
void UniDataDevice<Record, Base, TypeCode>::CheckSignalFileSignals() {
  for (const auto& [key, signal] : aiSignalMap_) {
    const std::string& configuredId = signal.first;
    const std::optional<std::string> rewrittenId = RewrittenSignalId(configuredId);
    if (!rewrittenId) continue;
    // Creating access: a key that is no point adds a null member, which stays.
    const Json::Value& member = pointObject_[key];
    if (!member.isNumeric()) continue;
    const float value = member.asFloat();
    this->KRNVDevice::CheckThreshold(*rewrittenId, signal.second, value, 1);
    CheckAOReport(*rewrittenId, configuredId, value);
  }
}
