// What every fuzz target needs around a device: a new battery-monitor device made the
// way the host makes one, a development host that keeps no call log (it would grow
// with every input), and a scratch working directory for the ./ini/ signal files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "driver/cellrack.h"

namespace fuzz {

inline constexpr unsigned FUZZ_DATA_ID = 1;

// Once per process: quiet host, scratch working directory holding an empty ./ini/.
void SetUpProcess();

std::unique_ptr<cellrack> NewDevice();

// Reads the next byte of the input (0 once it is used up).
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Next() { return used_ < size_ ? data_[used_++] : 0; }
  const std::uint8_t* Rest() const { return data_ + used_; }
  std::size_t RestSize() const { return size_ - used_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t used_ = 0;
};

}  // namespace fuzz
