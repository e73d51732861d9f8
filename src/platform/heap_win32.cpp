// The global operator new and delete over private heaps, one per worker slot. The C runtime's
// heap is one lock: threads that allocate at once wait on it (under Wine most of a load's
// meshing time went there). A worker slot's heap is serialised, since what a worker allocates
// is freed on other threads, and kept for the process's life, since a load's scene lives in it.
// Every block carries a header naming its heap, so any thread can free any block.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform.h"

namespace platform {
namespace {

constexpr uint32_t kWorkerHeapSlots = 16;
constexpr size_t kHeapAlignment = 16;  // what HeapAlloc gives on 64-bit Windows

struct alignas(kHeapAlignment) BlockHeader {
  HANDLE heap;  // null: the C runtime's heap
  void* base;   // what the heap returned: below the header for over-aligned blocks
};
static_assert(sizeof(BlockHeader) == kHeapAlignment, "the header keeps blocks aligned");

struct alignas(64) CountSlot {
  std::atomic<uint64_t> count{0};
};

std::atomic<HANDLE> workerHeaps[kWorkerHeapSlots];
// One count per worker slot and one for every other thread, each on a line of its own.
CountSlot allocationCounts[kWorkerHeapSlots + 1];

struct ThreadHeap {
  HANDLE heap;        // null: the C runtime's heap
  CountSlot* counts;  // null: the shared slot
};
thread_local ThreadHeap threadHeap{nullptr, nullptr};

HANDLE MakeHeap() {
  HANDLE heap = HeapCreate(0, 0, 0);
  if (heap == nullptr) return nullptr;
  // The low-fragmentation front end keeps small blocks in per-size buckets, as the C runtime's
  // heap does; without it every small block walks the heap's free lists.
  ULONG frontEnd = 2;
  HeapSetInformation(heap, HeapCompatibilityInformation, &frontEnd, sizeof frontEnd);
  return heap;
}

HANDLE HeapOf(std::atomic<HANDLE>& entry) {
  HANDLE heap = entry.load(std::memory_order_acquire);
  if (heap != nullptr) return heap;
  HANDLE made = MakeHeap();
  if (made == nullptr) return nullptr;
  if (entry.compare_exchange_strong(heap, made, std::memory_order_acq_rel)) return made;
  HeapDestroy(made);  // another thread made it first
  return heap;
}

// `alignment` is a power of two of at least kHeapAlignment. Null when the heap has no room.
void* Allocate(size_t size, size_t alignment) {
  const ThreadHeap mine = threadHeap;
  const size_t extra = alignment > kHeapAlignment ? alignment : sizeof(BlockHeader);
  if (size > SIZE_MAX - extra) return nullptr;
  // Threads without a slot keep the C runtime's heap: alone on a thread it is the fastest here.
  void* base =
      mine.heap != nullptr ? HeapAlloc(mine.heap, 0, size + extra) : std::malloc(size + extra);
  if (base == nullptr) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(base) + sizeof(BlockHeader);
  const uintptr_t user = (first + alignment - 1) & ~(uintptr_t{alignment} - 1);
  BlockHeader* header = reinterpret_cast<BlockHeader*>(user) - 1;
  header->heap = mine.heap;
  header->base = base;
  CountSlot& counts = mine.counts != nullptr ? *mine.counts : allocationCounts[kWorkerHeapSlots];
  counts.count.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<void*>(user);
}

void* AllocateOrThrow(size_t size, size_t alignment) {
  for (;;) {
    if (void* p = Allocate(size == 0 ? 1 : size, alignment)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void FreeHeapBlock(void* p) noexcept {
  if (p == nullptr) return;
  const BlockHeader* header = static_cast<const BlockHeader*>(p) - 1;
  if (header->heap != nullptr) {
    HeapFree(header->heap, 0, header->base);
  } else {
    std::free(header->base);
  }
}

size_t AlignmentOf(std::align_val_t align) {
  const size_t alignment = static_cast<size_t>(align);
  return alignment < kHeapAlignment ? kHeapAlignment : alignment;
}

}  // namespace

void UseWorkerHeap(uint32_t slot) {
  slot %= kWorkerHeapSlots;
  HANDLE heap = HeapOf(workerHeaps[slot]);
  threadHeap = ThreadHeap{heap, heap != nullptr ? &allocationCounts[slot] : nullptr};
}

uint64_t CountedHeapAllocations() {
  uint64_t total = 0;
  for (const CountSlot& slot : allocationCounts) {
    total += slot.count.load(std::memory_order_relaxed);
  }
  return total;
}

}  // namespace platform

using platform::AlignmentOf;
using platform::AllocateOrThrow;
using platform::FreeHeapBlock;

void* operator new(std::size_t size) { return AllocateOrThrow(size, 16); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 16); }
void* operator new(std::size_t size, std::align_val_t align) {
  return AllocateOrThrow(size, AlignmentOf(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return AllocateOrThrow(size, AlignmentOf(align));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return AllocateOrThrow(size, 16);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return AllocateOrThrow(size, 16);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return AllocateOrThrow(size, AlignmentOf(align));
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return AllocateOrThrow(size, AlignmentOf(align));
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { FreeHeapBlock(p); }
void operator delete[](void* p) noexcept { FreeHeapBlock(p); }
void operator delete(void* p, std::size_t) noexcept { FreeHeapBlock(p); }
void operator delete[](void* p, std::size_t) noexcept { FreeHeapBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { FreeHeapBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { FreeHeapBlock(p); }
void operator delete(void* p, std::align_val_t) noexcept { FreeHeapBlock(p); }
void operator delete[](void* p, std::align_val_t) noexcept { FreeHeapBlock(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { FreeHeapBlock(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { FreeHeapBlock(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  FreeHeapBlock(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  FreeHeapBlock(p);
}
