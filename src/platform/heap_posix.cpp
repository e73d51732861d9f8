// Heap blocks on POSIX: glibc gives each thread an arena of its own, so workers need no heap of
// their own here, and a block is plain malloc's.
#include <cstdlib>
#include <new>

#include "platform.h"

namespace platform {

void UseWorkerHeap(uint32_t) {}

void* AllocateHeapBlock(size_t size, size_t alignment) {
  if (size == 0) size = 1;
  for (;;) {
    void* p = nullptr;
    if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
      p = nullptr;
    }
    if (p != nullptr) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void FreeHeapBlock(void* block) noexcept { std::free(block); }

}  // namespace platform
