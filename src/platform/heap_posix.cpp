// glibc gives each thread an arena of its own, so workers need no heap of their own here.
#include "platform.h"

namespace platform {

void UseWorkerHeap(uint32_t) {}

uint64_t CountedHeapAllocations() { return 0; }

}  // namespace platform
