// The host's virtual device: publication, history, threshold checks and reports.
// Functions without a body here are the host's. The plug-in calls the non-virtual
// ones (and SendSP, DeviceIoControl by qualified name) on its own device object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "host/VDeviceInterface.h"
#include "host/rule_value.h"

class KRNVDevice : public VDeviceInterface {
 public:
  // Analog-report settings and report state of one signal. Shared with the host as
  // plain data: natural alignment, no packing, always copied whole.
  struct BAOSetting {
    bool absEnabled = false;  // report when |value - lastValue| exceeds absDelta
    float absDelta;
    bool pctEnabled = false;  // report when the change exceeds pctDelta % of lastValue
    float pctDelta;
    bool periodEnabled = false;  // report when periodMinutes have passed
    float periodMinutes;
    std::uint32_t lastReportTime;  // seconds since the epoch, as time() gives them
    float lastValue;
  };

  KRNVDevice();            // host
  ~KRNVDevice() override;  // host

  // The host's own control handler. The device's own DeviceIoControl answers 803 with the
  // address of its point object: the host reads through it only while no round completes
  // on another thread (a poll's last answer, LoadFromCache) and no point-object request
  // (801, 803) is under way on another: each may rewrite the object, and a read meanwhile
  // races with the rewrite.
  int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                      int& outRet) override;
  bool InitV(KRNVDevice* parent, unsigned dataId, const Json::Value& setting) override;
  bool IsSupportDevice(const std::string& deviceType) const override;

  // A device of this kind has no child devices.
  virtual std::shared_ptr<KRNVDevice> GetChildVDevice(unsigned /*dataId*/) { return {}; }
  virtual std::vector<std::shared_ptr<KRNVDevice>> GetAllChildVDevices() { return {}; }
  // Publishes a record of `length` bytes under a data type code.
  virtual bool SendSP(int type, const unsigned char* data, unsigned length, bool delayed);
  virtual bool SendDelayData(int type);
  virtual bool SendDoData(int index, char value);
  virtual int ReadDi(int index);
  virtual float ReadAi(int index);
  virtual double Get_SP_Value(unsigned number, const std::string& name);

  // Host services, called non-virtually. Results are the host's.
  //
  // The device has two locks, and calls some host services holding them:
  //  - Its device mutex, taken by Get_Value, DeviceIoControl 801 and 803, InitSetting,
  //    LoadFromCache, RoundDone and process() of a poll block's answer. Held while
  //    CheckThreshold, CheckAOReport (mode 1) and CheckThresholdBool (mode 5) run from
  //    round completion, and while SPModbus::InitSetting runs from InitSetting. From
  //    inside them, one of those calls on the same thread hangs for ever (the mutex is not
  //    recursive), and waiting for a thread that makes one waits for ever.
  //  - Its round mutex, taken by InitSetting, LoadFromCache, RoundDone and process() of a
  //    poll block's answer. Held while every host service round completion calls runs:
  //    SendSP, Reset, DoBatchCheckThreshold, SaveDeviceHistory and the three checks. From
  //    inside them, waiting for a thread that makes such a call waits for ever; made on
  //    the same thread (the round mutex is recursive) it changes the record the service
  //    is reading.
  // The other calls (DeviceIoControl with other codes, process() of a write's answer,
  // RefreshStatus) take neither.
  //
  // SendSP and SaveDeviceHistory get the address of the device's record: it stays as it
  // is, and whole from one round or one restored record, until the call returns.
  bool SaveDeviceHistory(const unsigned char* data, unsigned length);
  bool CheckThreshold(const std::string& id, const std::string& name, const float& value, int kind);
  bool CheckThresholdBool(int level, const std::string& name, const std::string& alarmId,
                          const std::string& valueText, const std::string& message, bool active,
                          unsigned short kind);
  bool CheckAOReport(const std::string& id, float value);
  bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);

  // The device writes and reads roundTimeStamp_ and dataReady_ under its device mutex, and
  // roundStatus_, ruleValues_ and batchCheckResult_ in round completion, under its round
  // mutex. aoSettings_ is read and updated by the report filter under the device mutex,
  // and replaced by the host's SPModbus::InitSetting, which the device calls holding it;
  // a host that touches the map at any other time keeps that apart from round completion.
  std::map<std::string, BAOSetting> aoSettings_;  // host-filled; the report filter updates it
  std::uint16_t roundStatus_;                     // set to 1 at the end of every round
  boost::posix_time::ptime roundTimeStamp_;       // local time of the last completed round
  bool dataReady_;                                // set by the first completed round
  std::vector<rule_value> ruleValues_;            // host-filled; cleared every round
  bool batchCheckResult_;                         // ORed with DoBatchCheckThreshold's result
  std::map<std::string, int> levelMap_;           // host-filled alarm levels
  std::map<std::string, float> valueMap_;         // host-filled alarm values
};
