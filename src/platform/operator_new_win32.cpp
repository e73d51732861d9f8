// The module's global operator new and delete, over the worker heaps. Compiled on its own, so
// that a program with an operator new of its own (a benchmark's counting one) leaves it out.
#include <cstddef>

#include "platform.h"

namespace {

void* AllocateBlock(std::size_t size, std::size_t alignment) {
  return platform::AllocateHeapBlock(size, alignment);
}

}  // namespace

#include "operator_new_forms.inc"
