// The heap blocks the module's operator new hands out (operator_new_win32.cpp), from private
// heaps, one per worker slot. The C runtime's heap is one lock: threads that allocate at once
// wait on it, under Wine for most of a load's meshing. A worker slot's heap is serialised, since
// what a worker allocates is freed on other threads, and kept for the process's life, since a
// load's scene lives in it. Every block carries a header naming its heap, so any thread can free
// any block.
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

std::atomic<HANDLE> workerHeaps[kWorkerHeapSlots];
thread_local HANDLE threadHeap = nullptr;  // null: the C runtime's heap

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
  HANDLE heap = threadHeap;
  const size_t extra = alignment > kHeapAlignment ? alignment : sizeof(BlockHeader);
  if (size > SIZE_MAX - extra) return nullptr;
  // Threads without a slot keep the C runtime's heap: alone on a thread it is the fastest here.
  void* base = heap != nullptr ? HeapAlloc(heap, 0, size + extra) : std::malloc(size + extra);
  if (base == nullptr) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(base) + sizeof(BlockHeader);
  const uintptr_t user = (first + alignment - 1) & ~(uintptr_t{alignment} - 1);
  BlockHeader* header = reinterpret_cast<BlockHeader*>(user) - 1;
  header->heap = heap;
  header->base = base;
  return reinterpret_cast<void*>(user);
}

}  // namespace

void UseWorkerHeap(uint32_t slot) { threadHeap = HeapOf(workerHeaps[slot % kWorkerHeapSlots]); }

void* AllocateHeapBlock(size_t size, size_t alignment) {
  if (alignment < kHeapAlignment) alignment = kHeapAlignment;
  for (;;) {
    if (void* p = Allocate(size == 0 ? 1 : size, alignment)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void FreeHeapBlock(void* block) noexcept {
  if (block == nullptr) return;
  const BlockHeader* header = static_cast<const BlockHeader*>(block) - 1;
  if (header->heap != nullptr) {
    HeapFree(header->heap, 0, header->base);
  } else {
    std::free(header->base);
  }
}

}  // namespace platform
