// Bodies of the host framework's device classes, as the development host gives
// them: every service the plug-in calls is recorded in the CallLog, and a hook can
// choose its result or make it throw.
#include <cstring>
#include <utility>

#include "devhost/link/AnswerDecoder.h"
#include "devhost/standin/AoSettingReader.h"
#include "devhost/standin/CallLog.h"
#include "devhost/standin/ModbusChannel.h"
#include "host/SPModbus.h"
#include "host/ttime.h"

namespace {

using devhost::CallLog;
using devhost::HostCall;

// Records `op` and returns the hook's result, or `fallback` without one.
bool RecordBool(const void* device, const char* op, Json::Value args, bool fallback,
                std::string bytes = {}) {
  // An inactive log returns fallback and records nothing; otherwise a null hook result also gives
  // fallback, and any other value is read with asBool, e.g. a hook returning false makes SendSP
  // report failure.
  CallLog& log = CallLog::instance();
  if (!log.active()) return fallback;
  const Json::Value result = log.record(HostCall{op, device, std::move(args), std::move(bytes)});
  return result.isNull() ? fallback : result.asBool();
}

// Follows the same rule as RecordBool, reading the hook result with asInt; no bytes are kept.
int RecordInt(const void* device, const char* op, Json::Value args, int fallback) {
  CallLog& log = CallLog::instance();
  if (!log.active()) return fallback;
  const Json::Value result = log.record(HostCall{op, device, std::move(args), {}});
  return result.isNull() ? fallback : result.asInt();
}

// An empty object rather than null, so a call with no arguments, such as Reset, still records its
// args as an object.
Json::Value Args() {
  return Json::Value(Json::objectValue);
}

// False while the log is switched off: the host then skips building the record of
// a call, so what it costs does not count against the plug-in (benchmarks).
bool Recording() {
  return CallLog::instance().active();
}

}  // namespace

// ---- VDeviceInterface ----------------------------------------------------------

VDeviceInterface::VDeviceInterface() : dataId_(0), useControllerDb_(false) {}
VDeviceInterface::~VDeviceInterface() = default;

// ---- KRNVDevice ----------------------------------------------------------------

KRNVDevice::KRNVDevice() : roundStatus_(0), dataReady_(false), batchCheckResult_(false) {}
KRNVDevice::~KRNVDevice() = default;

int KRNVDevice::DeviceIoControl(int code, const void* /*in*/, int inLen, void* /*out*/, int outLen,
                                int& outRet) {
  // With the log off it returns 0 at once, the same result as a recorded call whose hook gives
  // null.
  if (!Recording()) return 0;
  Json::Value args = Args();
  args["code"] = code;
  args["inLen"] = inLen;
  args["outLen"] = outLen;
  // outRet is recorded as it was passed in; this body never sets it.
  args["outRet"] = outRet;
  return RecordInt(this, "DeviceIoControl", std::move(args), 0);
}

bool KRNVDevice::InitV(KRNVDevice* /*parent*/, unsigned /*dataId*/, const Json::Value&) {
  return true;
}
bool KRNVDevice::IsSupportDevice(const std::string& deviceType) const {
  // Only an exact match with deviceType_ counts.
  return deviceType == deviceType_;
}

bool KRNVDevice::SendSP(int type, const unsigned char* data, unsigned length, bool delayed) {
  if (!Recording()) return true;
  Json::Value args = Args();
  args["type"] = type;
  args["length"] = length;
  args["delayed"] = delayed;
  // The record is copied into HostCall.bytes, so data must hold length bytes; the hook and sink
  // see that copy.
  return RecordBool(this, "SendSP", std::move(args), true,
                    std::string(reinterpret_cast<const char*>(data), length));
}

// These are not recorded and give fixed results whatever the log holds.
bool KRNVDevice::SendDelayData(int) {
  return true;
}
bool KRNVDevice::SendDoData(int, char) {
  return true;
}
int KRNVDevice::ReadDi(int) {
  return 0;
}
float KRNVDevice::ReadAi(int) {
  return 0.0f;
}
double KRNVDevice::Get_SP_Value(unsigned, const std::string&) {
  return 0.0;
}

bool KRNVDevice::SaveDeviceHistory(const unsigned char* data, unsigned length) {
  if (!Recording()) return true;
  Json::Value args = Args();
  args["length"] = length;
  return RecordBool(this, "SaveDeviceHistory", std::move(args), true,
                    std::string(reinterpret_cast<const char*>(data), length));
}

bool KRNVDevice::CheckThreshold(const std::string& id, const std::string& name, const float& value,
                                int kind) {
  if (!Recording()) return true;
  Json::Value args = Args();
  args["id"] = id;
  args["name"] = name;
  // The float is widened to a JSON double, so a value such as 0.1f shows its float rounding rather
  // than 0.1.
  args["value"] = value;
  args["kind"] = kind;
  return RecordBool(this, "CheckThreshold", std::move(args), true);
}

bool KRNVDevice::CheckThresholdBool(int level, const std::string& name, const std::string& alarmId,
                                    const std::string& valueText, const std::string& message,
                                    bool active, unsigned short kind) {
  if (!Recording()) return true;
  Json::Value args = Args();
  args["level"] = level;
  args["name"] = name;
  args["alarmId"] = alarmId;
  args["valueText"] = valueText;
  args["message"] = message;
  args["active"] = active;
  args["kind"] = kind;
  return RecordBool(this, "CheckThresholdBool", std::move(args), true);
}

bool KRNVDevice::CheckAOReport(const std::string& id, float value) {
  if (!Recording()) return true;
  Json::Value args = Args();
  args["id"] = id;
  args["value"] = value;
  return RecordBool(this, "CheckAOReport", std::move(args), true);
}

bool KRNVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules) {
  // Unlike the other checks its default is false, both with the log off and with a null hook
  // result; only the number of rules is recorded, not their contents.
  if (!Recording()) return false;
  Json::Value args = Args();
  args["rules"] = static_cast<Json::UInt64>(rules.size());
  return RecordBool(this, "DoBatchCheckThreshold", std::move(args), false);
}

// ---- KRNSPDevice ---------------------------------------------------------------

KRNSPDevice::KRNSPDevice() : requestState_(0), modbusOption_(0), baudRate_(0) {}
KRNSPDevice::~KRNSPDevice() = default;

int KRNSPDevice::Reset() {
  // There is no Recording test here: RecordInt itself returns the fallback 0 when the log is off,
  // after Args has already been built.
  return RecordInt(this, "Reset", Args(), 0);
}
bool KRNSPDevice::Init(std::weak_ptr<KRNController>, unsigned dataId, const Json::Value&) {
  dataId_ = dataId;
  return true;
}
int KRNSPDevice::RefreshStatus() {
  // The default here is 1 rather than 0.
  return RecordInt(this, "RefreshStatus", Args(), 1);
}
bool KRNSPDevice::IsProcessing() {
  return false;
}
bool KRNSPDevice::IsStalled() {
  return false;
}
int KRNSPDevice::SendData(const unsigned char*, unsigned length) {
  // Reports all length bytes as sent while sending nothing.
  return static_cast<int>(length);
}
int KRNSPDevice::SendParityData(const unsigned char*, unsigned length, EnumParity) {
  return static_cast<int>(length);
}
bool KRNSPDevice::OpenPort() {
  return RecordBool(this, "OpenPort", Args(), true);
}
bool KRNSPDevice::ClosePort() {
  return true;
}

// ---- SPModbus ------------------------------------------------------------------

SPModbus::SPModbus() : rxRegisters_{}, channel_(new ModbusChannel) {}
SPModbus::~SPModbus() {
  // Frees the ModbusChannel that the constructor allocated with new.
  delete channel_;
}

bool SPModbus::InitSetting(const Json::Value& setting) {
  // Settings without "aoSetting" keep what the host holds.
  if (setting.isObject() && setting.isMember("aoSetting")) {
    // ReadAoSettings may throw before InitSetting is recorded, so a refused setting leaves
    // aoSettings_ unchanged and adds no InitSetting call to the log; an accepted one replaces the
    // whole map.
    aoSettings_ = devhost::ReadAoSettings(setting);
  }
  Json::Value args = Args();
  args["setting"] = setting;
  return RecordBool(this, "InitSetting", std::move(args), true);
}

int SPModbus::process(unsigned char* frame, unsigned length) {
  // pending() peeks without clearing, so the request is forgotten only by settle on failure or by
  // DeliverWords on success; with nothing pending the frame is never decoded and on_error runs.
  const auto request = channel_->pending();
  const auto words = request ? devhost::DecodeAnswer(*request, frame, length) : std::nullopt;
  if (!words) {
    channel_->settle();
    return on_error();
  }
  return devhost::DeliverWords(*this, *words);
}

int SPModbus::modbus_read_registers(int address, int count) {
  // Submitted before the Recording test, so the read reaches the channel even while the log is
  // off.
  channel_->submit({devhost::FC_READ_HOLDING_REGISTERS, address, count, {}});
  if (!Recording()) return 0;
  Json::Value args = Args();
  args["address"] = address;
  args["count"] = count;
  return RecordInt(this, "modbus_read_registers", std::move(args), 0);
}

int SPModbus::modbus_write_register(int address, int value) {
  Json::Value args = Args();
  args["address"] = address;
  args["value"] = value;
  // value is cut to 16 bits: -1 goes out as 65535 and 70000 as 4464.
  channel_->submit(
      {devhost::FC_WRITE_SINGLE_REGISTER, address, 1, {static_cast<std::uint16_t>(value)}});
  return RecordInt(this, "modbus_write_register", std::move(args), 0);
}

int SPModbus::modbus_write_registers(int address, int count, const unsigned short* values) {
  // A count of 0 or less copies no values but is still passed as count to the request and the
  // record; for a count above 0, values must hold count words.
  std::vector<std::uint16_t> words(values, values + (count > 0 ? count : 0));
  Json::Value args = Args();
  args["address"] = address;
  args["count"] = count;
  Json::Value list(Json::arrayValue);
  for (std::uint16_t w : words) list.append(w);
  args["values"] = list;
  channel_->submit({devhost::FC_WRITE_MULTIPLE_REGISTERS, address, count, std::move(words)});
  return RecordInt(this, "modbus_write_registers", std::move(args), 0);
}

// ---- get_ttime -----------------------------------------------------------------

ttime get_ttime(boost::posix_time::ptime t) {
  ttime out{};
  // not_a_date_time and the infinities give an all-zero ttime.
  if (t.is_special()) return out;
  const auto date = t.date();
  const auto time = t.time_of_day();
  out.year = static_cast<std::uint16_t>(date.year());
  out.month = static_cast<std::uint8_t>(date.month());
  out.day = static_cast<std::uint8_t>(date.day());
  out.hour = static_cast<std::uint8_t>(time.hours());
  out.minute = static_cast<std::uint8_t>(time.minutes());
  // seconds() gives whole seconds, so fractions are dropped rather than rounded; each field is
  // narrowed to its ttime width.
  out.second = static_cast<std::uint8_t>(time.seconds());
  return out;
}
