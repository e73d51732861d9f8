/*
 * Exercises the global operator new and delete while threads choose a heap slot with
 * UseWorkerHeap. Blocks are made on worker threads and freed there, on another worker or on the
 * test's thread, with more threads than slots and with several busy threads on one slot.
 * Alignment, zero sizes and impossible sizes are checked for the different forms of new. Much of
 * the checking is implicit: a heap damaged by a wrong free would tend to crash the run, not fail
 * an expectation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform.h"

namespace platform {
namespace {

bool AlignedTo(const void* p, size_t alignment) {
  return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

// Blocks made on worker threads outlive them and are freed elsewhere, as a load's scene is.
TEST(WorkerHeapTest, BlocksOfWorkerHeapsOutliveTheirThreadsAndFreeAnywhere) {
  constexpr uint32_t kWorkers = 8;
  // Has its full size before any thread starts, so each worker grows only its own inner vector and
  // needs no lock.
  std::vector<std::vector<std::unique_ptr<std::string>>> made(kWorkers);
  {
    std::vector<Thread> threads;
    for (uint32_t w = 0; w < kWorkers; ++w) {
      threads.push_back(LaunchThread(
          [&made, w] {
            UseWorkerHeap(w);
            for (int i = 0; i < 2000; ++i) {
              made[w].push_back(std::make_unique<std::string>(static_cast<size_t>(i % 300), 'a'));
            }
          },
          kWorkerStackBytes));
    }
  }
  for (uint32_t w = 0; w < kWorkers; ++w) {
    ASSERT_EQ(made[w].size(), 2000u);
    // Index 299 holds the longest string, since 299 % 300 is 299; at index 300 the lengths start
    // again from 0.
    EXPECT_EQ(made[w][299]->size(), 299u);
  }
  // Freed on this thread, half of them through a worker of another slot.
  Thread other = LaunchThread(
      [&made] {
        UseWorkerHeap(3);
        for (uint32_t w = 0; w < kWorkers; w += 2) made[w].clear();
      },
      kWorkerStackBytes);
  // The other thread clears vectors 0, 2, 4 and 6; it must be finished before the rest are freed
  // here, as both work on `made`.
  other.Join();
  made.clear();
}

TEST(WorkerHeapTest, EveryFormOfNewKeepsItsAlignmentAndFailsAsTheStandardSays) {
  UseWorkerHeap(5);
  for (size_t alignment : {size_t{1}, size_t{16}, size_t{32}, size_t{64}, size_t{4096}}) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{24}, size_t{100000}}) {
      void* p = ::operator new (size, std::align_val_t{alignment});
      // Even a requested alignment of 1 must give a block aligned to 16.
      EXPECT_TRUE(AlignedTo(p, alignment < 16 ? 16 : alignment)) << alignment << " " << size;
      static_cast<char*>(p)[0] = 1;
      ::operator delete (p, std::align_val_t{alignment});
    }
  }
  struct alignas(64) Line {
    char bytes[64];
  };
  auto lines = std::make_unique<Line[]>(7);
  EXPECT_TRUE(AlignedTo(lines.get(), 64));
  void* plain = ::operator new(0);
  EXPECT_NE(plain, nullptr);
  EXPECT_TRUE(AlignedTo(plain, 16));
  ::operator delete(plain);

  volatile size_t farTooMuch = SIZE_MAX - 8;  // volatile: the compiler would refuse the call
  // Adding 64 bytes of padding to this size without an overflow check would wrap round to 55, and
  // the allocation would wrongly succeed.
  const size_t huge = farTooMuch;
  EXPECT_THROW(static_cast<void>(::operator new(huge)), std::bad_alloc);
  EXPECT_THROW(static_cast<void>(::operator new (huge, std::align_val_t{64})), std::bad_alloc);
  EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](huge, std::align_val_t{64}, std::nothrow), nullptr);
  ::operator delete(nullptr);
  // Leaves slot 5, so that later tests on this thread do not start with it.
  UseWorkerHeap(0);
}

TEST(WorkerHeapTest, ThreadsPastTheNumberOfSlotsShareTheirHeaps) {
  std::atomic<int> kept{0};
  {
    std::vector<Thread> threads;
    for (uint32_t w = 0; w < 20; ++w) {  // past the number of slots: slots are shared
      threads.push_back(LaunchThread(
          [&kept, w] {
            UseWorkerHeap(w);
            for (int i = 0; i < 100; ++i)
              kept += static_cast<int>(std::make_unique<int>(i) != nullptr);
          },
          kWorkerStackBytes));
    }
  }
  EXPECT_EQ(kept.load(), 2000);
}

// Workers hand blocks to each other and free what they were handed while others allocate
// from the same slots.
TEST(WorkerHeapTest, BlocksHandedBetweenBusyWorkersFreeCleanly) {
  constexpr uint32_t kWorkers = 8;
  constexpr int kRounds = 20000;
  std::vector<std::atomic<void*>> mailbox(kWorkers);
  // The first exchange on each slot therefore returns null, which operator delete ignores.
  for (auto& slot : mailbox) slot = nullptr;
  {
    std::vector<Thread> threads;
    for (uint32_t w = 0; w < kWorkers; ++w) {
      threads.push_back(LaunchThread(
          [&mailbox, w] {
            // Eight workers share three slots: workers 0, 3 and 6 use slot 0, for example.
            UseWorkerHeap(w % 3);
            for (int i = 0; i < kRounds; ++i) {
              // Sizes run from 1 to 5000, so size - 1 is a valid index; worker 7 in round 100 asks
              // for 3778 bytes.
              const size_t size = static_cast<size_t>((i * 37 + w * 11) % 5000 + 1);
              void* block = ::operator new(size);
              static_cast<char*>(block)[size - 1] = static_cast<char>(i);
              ::operator delete(mailbox[(w + 1) % kWorkers].exchange(block));
            }
          },
          kWorkerStackBytes));
    }
  }
  // Each mailbox slot still holds the block from its last round, which is freed here after the
  // workers.
  for (auto& slot : mailbox) ::operator delete(slot.exchange(nullptr));
}

}  // namespace
}  // namespace platform
