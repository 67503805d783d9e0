/*
 * Holds one device's unanswered Modbus request in a mutex-guarded slot: submit replaces it,
 * pending reads it, and settle and take clear it. DeliverWords hands a decoded answer to the
 * device and clears the slot.
 */
#include "devhost/standin/ModbusChannel.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "host/SPModbus.h"

void ModbusChannel::submit(devhost::ModbusRequest request) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = std::move(request);
}

std::optional<devhost::ModbusRequest> ModbusChannel::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

void ModbusChannel::settle() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.reset();
}

std::optional<devhost::ModbusRequest> ModbusChannel::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(pending_, std::nullopt);
}

namespace devhost {

int DeliverWords(SPModbus& device, const std::vector<std::uint16_t>& words) {
  // An oversized answer throws before anything is copied, and the request stays pending.
  if (words.size() > SPModbus::RX_REGISTER_CAPACITY) {
    throw std::length_error("answer larger than the receive image");
  }
  std::copy(words.begin(), words.end(), device.rxRegisters_);
  // Settled before process_payload, so a request the device submits from inside it stays pending
  // for the next exchange.
  device.channel_->settle();
  return device.process_payload(SPModbus::TAB_HOLDING_REGISTERS,
                                static_cast<unsigned>(words.size()));
}

}  // namespace devhost
