// Replaces the global operator new and delete with the platform's heap blocks behind a count:
// on Windows the worker heaps the module's own operator new runs on, so the benchmark measures
// the allocator the plugin runs on; elsewhere malloc. The count is spread over padded slots
// picked by thread, so that workers allocating at once do not fight over one cache line, and
// summed when read.
#include "allocation_counter.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

#include "platform.h"

namespace bench {
namespace {

struct alignas(64) CounterSlot {
  std::atomic<uint64_t> count{0};
};

constexpr size_t kSlots = 32;
CounterSlot counterSlots[kSlots];

}  // namespace

uint64_t CountedAllocations() {
  uint64_t total = 0;
  for (const CounterSlot& slot : counterSlots) total += slot.count.load(std::memory_order_relaxed);
  return total;
}

}  // namespace bench

namespace {

void* AllocateBlock(std::size_t size, std::size_t alignment) {
  const size_t slot = std::hash<std::thread::id>{}(std::this_thread::get_id()) % bench::kSlots;
  bench::counterSlots[slot].count.fetch_add(1, std::memory_order_relaxed);
  return platform::AllocateHeapBlock(size, alignment);
}

}  // namespace

#include "operator_new_forms.inc"
