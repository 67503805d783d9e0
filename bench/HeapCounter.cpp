#include "bench/HeapCounter.h"

#include <malloc.h>

std::ptrdiff_t heapcounter::BytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  // Small blocks come from the arenas, large ones (the point table) are mapped apart.
  return static_cast<std::ptrdiff_t>(info.uordblks + info.hblkhd);
}
