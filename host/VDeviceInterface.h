// Root of the host's device classes.
//
// The host drives every device through one virtual table and calls each operation
// by its place in that table, so the order of the virtual functions declared in
// VDeviceInterface, KRNVDevice, KRNSPDevice and SPModbus is binding: never insert,
// remove or reorder one. The inline bodies here are the defaults that come with the
// declarations and are built into every plug-in; the rest are the host's.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <json/value.h>

class KRNController;
class KRNVDevice;

class VDeviceInterface {
 public:
  VDeviceInterface();  // host

  // Value query by number and name. Devices that do not support it fail.
  virtual double Get_Value(unsigned /*number*/, const std::string& /*name*/) const {
    throw std::out_of_range("数据未就绪");
  }
  // Restores a record the host cached; 1 when it was accepted. It may come while rounds
  // complete on another thread: the restore and its round completion are one step
  // against the poll's, and a round in flight when it comes completes nothing.
  virtual bool LoadFromCache(const std::string& cached) {
    return LoadFromCache(reinterpret_cast<const unsigned char*>(cached.data()),
                         static_cast<int>(cached.size()));
  }
  virtual bool LoadFromCache(const unsigned char* data, int length) = 0;
  virtual unsigned DataId() const { return dataId_; }
  virtual const std::string& DeviceType() const { return deviceType_; }
  // Control request: `out` has room for `outLen` bytes, `outRet` gets the count placed.
  virtual int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                              int& outRet) = 0;
  // End of a poll round (or of a cache restore).
  virtual void RoundDone() = 0;
  virtual bool UseControllerDb() { return useControllerDb_; }
  virtual ~VDeviceInterface();  // host
  virtual int Reset() = 0;
  virtual bool InitV(KRNVDevice* parent, unsigned dataId, const Json::Value& setting) = 0;
  virtual bool Init(std::weak_ptr<KRNController> controller, unsigned dataId,
                    const Json::Value& setting) = 0;
  // The device's JSON settings; the host sets dataId_ before it calls this. It may come
  // while rounds complete on another thread. Two calls at once: the one whose settings
  // are swapped in last wins, and the entries only the other loaded (modes 1 and 3
  // accumulate them) are lost.
  virtual bool InitSetting(const Json::Value& setting) = 0;
  virtual bool IsSupportDevice(const std::string& deviceType) const = 0;

  VDeviceInterface(const VDeviceInterface&) = delete;
  VDeviceInterface& operator=(const VDeviceInterface&) = delete;

  // Members the host and the devices read and write directly.
  unsigned dataId_;         // the data identifier, set by the host before InitSetting
  std::string deviceType_;  // set by the device's constructor
  bool useControllerDb_;    // host-owned; only returned by UseControllerDb()
};
