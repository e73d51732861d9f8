// A counting global allocator for the benchmarks: every operator new of the process is counted.
#pragma once

#include <cstdint>

namespace bench {

// Allocations through operator new since the process started, on every thread.
uint64_t CountedAllocations();

}  // namespace bench
