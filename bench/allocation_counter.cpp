// Replaces the global operator new and delete with malloc and free behind a count. The count is
// spread over padded slots picked by thread, so that workers allocating at once do not fight
// over one cache line, and summed when read. On Windows the module's own operator new (over the
// workers' heaps) counts, so the benchmark measures the allocator the plugin runs on.
#include "allocation_counter.h"

#ifdef _WIN32
#include "platform.h"

namespace bench {
uint64_t CountedAllocations() { return platform::CountedHeapAllocations(); }
}  // namespace bench

#else

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>

namespace bench {
namespace {

struct alignas(64) CounterSlot {
  std::atomic<uint64_t> count{0};
};

constexpr size_t kSlots = 32;
CounterSlot counterSlots[kSlots];

void CountOne() {
  const size_t slot = std::hash<std::thread::id>{}(std::this_thread::get_id()) % kSlots;
  counterSlots[slot].count.fetch_add(1, std::memory_order_relaxed);
}

void* Allocate(std::size_t size) {
  CountOne();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Over-aligned blocks keep malloc's pointer just before the aligned address they hand out.
void* AllocateAligned(std::size_t size, std::align_val_t align) {
  CountOne();
  const std::size_t alignment = static_cast<std::size_t>(align);
  void* raw = std::malloc(size + alignment + sizeof(void*));
  if (raw == nullptr) throw std::bad_alloc();
  const uintptr_t first = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
  void* aligned = reinterpret_cast<void*>((first + alignment - 1) / alignment * alignment);
  static_cast<void**>(aligned)[-1] = raw;
  return aligned;
}

void FreeAligned(void* p) {
  if (p != nullptr) std::free(static_cast<void**>(p)[-1]);
}

}  // namespace

uint64_t CountedAllocations() {
  uint64_t total = 0;
  for (const CounterSlot& slot : counterSlots) total += slot.count.load(std::memory_order_relaxed);
  return total;
}

}  // namespace bench

void* operator new(std::size_t size) { return bench::Allocate(size); }
void* operator new[](std::size_t size) { return bench::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return bench::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return bench::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) {
  return bench::AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return bench::AllocateAligned(size, align);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { bench::FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { bench::FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { bench::FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { bench::FreeAligned(p); }

#endif  // _WIN32
