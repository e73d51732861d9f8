// A SourceCallback over bytes already in memory.
#include <algorithm>
#include <cstring>
#include <limits>

#include "reader.h"

namespace reader {

// Answers each read from its offset alone, keeping no cursor, so blocks can be reread in any
// order.
SourceCallback MemorySource(std::string_view bytes) {
  return [bytes](uint8_t* dest, uint64_t offset, uint64_t maxCount) -> uint32_t {
    // Also keeps the subtraction below from wrapping.
    if (offset >= bytes.size()) return 0;
    uint64_t count = std::min<uint64_t>(maxCount, bytes.size() - offset);
    // Uncapped, a 5 GiB copy would be returned as 1 GiB.
    count = std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max());
    std::memcpy(dest, bytes.data() + offset, count);
    return static_cast<uint32_t>(count);
  };
}

}  // namespace reader
