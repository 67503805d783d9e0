// The host's serial-port device. Functions without a body here are the host's.
#pragma once

#include <cstdint>
#include <memory>

#include "host/EnumParity.h"
#include "host/KRNVDevice.h"

class KRNSPDevice : public KRNVDevice {
 public:
  KRNSPDevice();            // host
  ~KRNSPDevice() override;  // host

  int Reset() override;  // ends the exchange in progress on the port
  bool Init(std::weak_ptr<KRNController> controller, unsigned dataId,
            const Json::Value& setting) override;

  // Start of a poll round. 1 when a round was started.
  virtual int RefreshStatus();
  // Receive path: one answer frame from the port.
  virtual int process(unsigned char* frame, unsigned length) = 0;
  virtual bool IsProcessing();
  virtual bool IsStalled();
  virtual int SendData(const unsigned char* data, unsigned length);
  virtual int SendParityData(const unsigned char* data, unsigned length, EnumParity parity);
  virtual bool OpenPort();
  virtual bool ClosePort();

  // The request the next answer belongs to; kept as written. Host threads share it: the
  // device reads and writes it with atomic operations (the compiler's __atomic built-ins
  // on the plain int), and a host that touches it while the device runs does the same.
  int requestState_;
  std::uint8_t modbusOption_;  // host option byte
  int baudRate_;               // serial speed
};
