// The device template every Modbus device class of the plug-in derives from.
//
// It adds to the host's Modbus device the state all devices share: the round
// record, the settings mode and the maps settings loading fills, and the point
// object with its generation stamp and mutex. It stays abstract (process_payload
// is the device class's) and appends two hooks after the host's virtual operations:
// RunCheckThreshold, then GenJsonData.
//
// Two mutexes, always taken in this order: roundMutex_, then deviceMutex_.
//
// roundMutex_ makes round completions exclusive and keeps record_ still while one runs.
// RoundDone holds it throughout, host calls included (SendSP and SaveDeviceHistory read
// record_), and every write of record_ holds it: a poll block's copy, a restored
// record's copy with the restore's own RoundDone, the data identifier. It is recursive
// because the two callers of RoundDone (a poll's last block, LoadFromCache) hold it
// already, to make their copy and the completion one step. A restore that lands between
// a round's first block and its last leaves that round without a whole record: its last
// block then completes nothing (restoredMidRound_).
//
// deviceMutex_ guards pointObject_ and generationStamp_, and each write of what a
// generation reads: one poll block's (or a restored record's) copy into record_, the
// record's data identifier, and the round stamp together with the record's round time and
// dataReady_. A point-object request may come on another host thread than the poll. A
// generation holds the mutex throughout, so it reads whole blocks and one round's stamp;
// the mode-1 and mode-5 checks and the serialisation of the point object's text hold it
// too, so they see one whole generation. It does not make a round whole. A generation
// happens at most once per round stamp (whole seconds):
//  - In modes 1 and 5 round completion generates, after the round's last block and before
//    the next round's first, so each generation holds one round (or one restored record).
//  - In the other modes the first point-object request after a round generates, from the
//    record as it stands then. A request after the next round's first block and before
//    that round completes (or after it stopped unfinished) gets that round's blocks so far
//    and the last round's other blocks, under the last round's update time, and the
//    object stays so until a round completes in a later second.
//  - The address request (803) hands the object out; the host reads it without the mutex.
//  - Get_Value reads the round stamp and dataReady_ under it.
// It guards the settings too: InitSetting loads new ones aside and swaps them in, the
// mode with its maps, under the mutex, and calls the host's InitSetting (which replaces
// the host's report settings, aoSettings_) in the same hold, so a round's checks and its
// report filter walk the old settings or the new ones, never maps being rebuilt.
// It is not recursive: code that holds it never calls GenJsonData, and calls no host
// operation but the three that report the checks (CheckThreshold and CheckAOReport in
// mode 1, CheckThresholdBool in mode 5, as round completion prescribes) and the host's
// InitSetting. host/KRNVDevice.h lists what those services must not do.
#pragma once

#include <cstddef>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <json/value.h>
#include <boost/date_time/posix_time/ptime.hpp>

#include "framework/SettingsMode.h"
#include "framework/ThresholdEntry.h"

template <typename Record, typename Base, int TypeCode>
class UniDataDevice : public Base {
 public:
  static constexpr int DATA_TYPE = TypeCode;
  static constexpr int RECORD_BYTES = static_cast<int>(sizeof(Record));

  UniDataDevice() : b_mode_(B_MODE_SIGNAL_FILE) {
    std::memset(static_cast<void*>(&record_), 0, sizeof record_);
    b_mode_ = B_MODE_SIGNAL_FILE;
  }
  ~UniDataDevice() override = default;

  using Base::LoadFromCache;
  bool LoadFromCache(const unsigned char* data, int length) override;
  void RoundDone() override;
  bool InitSetting(const Json::Value& settings) override;

  // The device class's own checks, once per round before those of the settings mode.
  virtual void RunCheckThreshold() {}
  // Brings pointObject_ up to date from record_; takes deviceMutex_ itself.
  virtual void GenJsonData() {}

  // The data identifier into record_, under both mutexes.
  void StoreRecordDataId(unsigned dataId);
  // One poll answer of `bytes` into record_ at `offset`. The first block of a round
  // starts it; the last completes it (RoundDone), unless a restore came since the first.
  void StorePollBlock(std::size_t offset, const void* words, std::size_t bytes, bool first,
                      bool last);

  // Mode 1: every signal of the signal file against the point object; caller holds
  // deviceMutex_.
  void CheckSignalFileSignals();
  // Mode 5: one threshold map against the point object; caller holds deviceMutex_.
  void CheckSignalThresholdMap(ThresholdMap& thresholdMap, bool up);
  // Mode 1: reports `value` under `id` when its report settings say so.
  bool CheckAOReport(const std::string& altId, const std::string& id, float value);

  Record record_;
  int b_mode_;
  std::map<std::string, std::string> signalIdMap_;       // mode 3: item name -> alarm-id text
  std::map<std::string, std::string> signalNameMap_;     // mode 3: item name -> "SignalName"
  std::map<std::string, std::string> alarmSignalIdMap_;  // "ALARM": point key -> signal id
  ThresholdMap upThresholdMap_;
  ThresholdMap up2ThresholdMap_;
  ThresholdMap lowThresholdMap_;
  ThresholdMap low2ThresholdMap_;
  boost::posix_time::ptime generationStamp_;  // round stamp of the last generation
  mutable std::mutex deviceMutex_;            // mutable: Get_Value, a const query, reads under it
  std::recursive_mutex roundMutex_;
  bool restoredMidRound_ = false;  // under roundMutex_: a restore since the round's first block
  Json::Value pointObject_;
  // "AI": point key -> (signal id, signal name)
  std::map<std::string, std::pair<std::string, std::string>> aiSignalMap_;
};

#include "framework/AnalogReportFilter.h"
#include "framework/RoundCompletion.h"
#include "framework/SettingsLoading.h"
#include "framework/ThresholdEvaluation.h"
