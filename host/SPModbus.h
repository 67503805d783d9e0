// The host's Modbus master device.
//
// Requests are asynchronous: modbus_read_registers / modbus_write_register(s) hand
// one request to the host's master and return at once. When the answer arrives the
// host's process() decodes it into rxRegisters_ (native numbers) and calls the
// device's process_payload(). After a read the registers stand from word 0; after a
// single-register write word 0 is the echoed value; after a multiple-register write
// word 0 is 16 and word 1 the echoed register count. A failed exchange goes to
// on_error() instead.
//
// The device's control requests (DeviceIoControl: register writes, signal requests) may
// come on another host thread than the answers. The device hands a write's request to the
// master only after it has taken requestState_ over, and an answer never advances the
// poll over a state taken so; but the answer it is handed is taken for the request that
// requestState_ names, whichever request it answers, and it cannot lock across these
// services. So a host that runs them concurrently gets:
//  - A write issued in the few instructions between an answer's advance of the poll and
//    that answer's next read: the read replaces the write at the master, and its answer
//    settles the write as failed, or as confirmed when its first register equals the
//    written value (several registers: its first two are 16 and the count), though the
//    write was never sent.
//  - A write issued after the master has taken a read's answer and before it hands it to
//    process(): that answer settles the write in the same way, and the Reset that follows
//    ends the write's exchange. The write's own answer, should it come, settles it again;
//    should its exchange fail, the result the read's answer left stays.
//  - RefreshStatus sets the poll's first state whatever the state was: called while a
//    control request is under way, or before the answer to a write has come, it takes the
//    write's state over, and the write is lost or its echo copied into the record as
//    block 0.
// A host that needs every write to go out and be settled by its own answer serializes
// control requests with RefreshStatus and with the delivery of answers, and calls
// RefreshStatus only when no request of the device is waiting for its answer.
//
// process() of a poll block's answer takes the device's round mutex and its device mutex
// (host/KRNVDevice.h lists which host services run under them).
#pragma once

#include <cstdio>

#include "host/KRNSPDevice.h"

// The host's side of one device's Modbus link (pending request, transport). Owned by
// the host through SPModbus; the plug-in never touches it.
class ModbusChannel;

class SPModbus : public KRNSPDevice {
 public:
  // What the answer handed to process_payload was read from.
  enum tab_type {
    TAB_COILS = 0,
    TAB_DISCRETE_INPUTS = 1,
    TAB_HOLDING_REGISTERS = 2,
    TAB_INPUT_REGISTERS = 3,
  };

  static constexpr unsigned RX_REGISTER_CAPACITY = 125;  // the largest read of one request

  SPModbus();            // host
  ~SPModbus() override;  // host

  int process(unsigned char* frame, unsigned length) override;  // host
  // host. The device calls it last in its own InitSetting, holding its device mutex,
  // so that rounds completing on other threads never walk aoSettings_ while it is
  // replaced: it must not call into the device, nor wait for a thread that does
  // (host/KRNVDevice.h).
  bool InitSetting(const Json::Value& setting) override;

  // One decoded answer is in rxRegisters_. Returns 0 after the answer that ends a
  // sequence of requests, 1 otherwise.
  virtual int process_payload(tab_type table, unsigned count) = 0;
  // A request failed (time-out, broken frame, exception answer).
  virtual int on_error() {
    std::puts("SPModbus get error");
    return 0;
  }

  // Host services: queue one request; the answer comes back through process().
  int modbus_read_registers(int address, int count);
  int modbus_write_register(int address, int value);
  int modbus_write_registers(int address, int count, const unsigned short* values);

  unsigned short rxRegisters_[RX_REGISTER_CAPACITY];  // the answer being delivered
  ModbusChannel* channel_;                            // host-private
};
