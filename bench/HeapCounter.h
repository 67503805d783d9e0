// The heap the program holds, as the C library's allocator counts it: every block of
// operator new and of malloc (jsoncpp copies its strings with malloc), with the
// allocator's own per-block overhead.
#pragma once

#include <cstddef>

namespace heapcounter {

std::ptrdiff_t BytesInUse();

// The bytes `work` left allocated. Meaningful while no other thread allocates.
template <typename F>
std::ptrdiff_t Retained(F&& work) {
  const std::ptrdiff_t before = BytesInUse();
  work();
  return BytesInUse() - before;
}

}  // namespace heapcounter
