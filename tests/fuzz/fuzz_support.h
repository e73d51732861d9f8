// Shared set-up of the fuzz targets: a quiet logger that still formats every message, a
// check that stops the run with a message when a property of the code under test fails, and a
// watch on the heap that bounds the memory one input may take.
#pragma once

#include <sanitizer/allocator_interface.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz_support {

// Replaces the default logger's sinks by a null sink at level err, so the readers' messages
// are formatted (their arguments are exercised) but nothing is printed.
inline void QuietLogger() {
  static bool done = false;
  if (done) return;
  done = true;
  auto logger = spdlog::default_logger();
  logger->sinks().clear();
  logger->sinks().push_back(std::make_shared<spdlog::sinks::null_sink_mt>());
  logger->set_level(spdlog::level::err);
}

[[noreturn]] inline void Fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
  std::abort();
}

// ---- Heap watch ----
// Live heap bytes, counted by the sanitizer's allocation hooks, and the highest count since the
// last MemoryWatch began. The targets run on one thread; the atomics only keep libFuzzer's
// own threads from tearing the counts.
struct HeapCounts {
  std::atomic<size_t> live{0};
  std::atomic<size_t> peak{0};
};

inline HeapCounts& Heap() {
  static HeapCounts counts;
  return counts;
}

inline void OnMalloc(const volatile void*, size_t size) {
  HeapCounts& heap = Heap();
  size_t live = heap.live.fetch_add(size, std::memory_order_relaxed) + size;
  if (live > heap.peak.load(std::memory_order_relaxed)) {
    heap.peak.store(live, std::memory_order_relaxed);
  }
}

inline void OnFree(const volatile void* pointer) {
  if (pointer == nullptr) return;
  // The hook runs before the block is released, so its size can still be asked.
  size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(pointer));
  Heap().live.fetch_sub(size, std::memory_order_relaxed);
}

inline void WatchHeap() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  (void)installed;
}

// The largest growth of the live heap between construction and Check: what one step of the
// code under test held at once. Check fails the run when it passes `limit` bytes, so a size
// that an input declares cannot make the code allocate more than the input's bytes justify.
class MemoryWatch {
 public:
  MemoryWatch() {
    WatchHeap();
    base_ = Heap().live.load(std::memory_order_relaxed);
    Heap().peak.store(base_, std::memory_order_relaxed);
  }
  size_t PeakGrowth() const {
    size_t peak = Heap().peak.load(std::memory_order_relaxed);
    return peak > base_ ? peak - base_ : 0;
  }
  void Check(size_t limit, const char* what) const {
    size_t growth = PeakGrowth();
    if (std::getenv("FUZZ_HEAP_REPORT") != nullptr) {
      std::fprintf(stderr, "heap: %s took %zu bytes (limit %zu)\n", what, growth, limit);
    }
    if (growth <= limit) return;
    std::fprintf(stderr, "fuzz check failed: %s took %zu heap bytes at once, limit %zu\n", what,
                 growth, limit);
    std::abort();
  }

 private:
  size_t base_ = 0;
};

}  // namespace fuzz_support

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::fuzz_support::Fail(#condition, __FILE__, __LINE__))
