#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "log_capture.h"
#include "platform.h"

namespace platform {
namespace {

constexpr size_t kFrameBytes = 1536 * 1024;

// Touches a frame this large so that a stack smaller than asked would fault.
int UseStack() {
  volatile char frame[kFrameBytes];
  for (size_t i = 0; i < kFrameBytes; i += 4096) frame[i] = 1;
  int sum = 0;
  for (size_t i = 0; i < kFrameBytes; i += 4096) sum += frame[i];
  return sum;
}

TEST(ThreadsTest, JoinWaitsForTheBodyOnItsOwnStack) {
  std::atomic<int> sum{0};
  Thread thread = LaunchThread([&] { sum = UseStack(); }, kWorkerStackBytes);
  ASSERT_TRUE(thread.Joinable());
  thread.Join();
  EXPECT_FALSE(thread.Joinable());
  EXPECT_EQ(sum.load(), 1536 / 4);
  thread.Join();  // a second join does nothing
}

TEST(ThreadsTest, ManyWorkersRunAtOnce) {
  constexpr int kWorkers = 8;
  std::atomic<int> arrived{0};
  std::vector<Thread> threads;
  for (int i = 0; i < kWorkers; ++i) {
    threads.push_back(LaunchThread(
        [&] {
          // Every worker waits for all others, so this only ends when all run together.
          arrived.fetch_add(1);
          while (arrived.load() < kWorkers) {
          }
        },
        kWorkerStackBytes));
    ASSERT_TRUE(threads.back().Joinable());
  }
  for (Thread& thread : threads) thread.Join();
  EXPECT_EQ(arrived.load(), kWorkers);
}

// Rounds handed from one thread to several and acknowledged back through one lock and two
// signals: a wake lost or a count written outside the lock leaves a round unseen or hangs.
TEST(ThreadsTest, WaitSignalsHandRoundsBetweenThreadsUnderOneLock) {
  constexpr int kWaiters = 4;
  constexpr int kRounds = 200;
  WaitLock lock;
  WaitSignal roundStarted;
  WaitSignal roundSeen;
  int round = 0;
  int seen = 0;
  std::vector<int> roundsSeen(kWaiters, 0);
  std::vector<Thread> threads;
  for (int w = 0; w < kWaiters; ++w) {
    threads.push_back(LaunchThread(
        [&, w] {
          std::unique_lock<WaitLock> held(lock);
          for (int r = 1; r <= kRounds; ++r) {
            roundStarted.Wait(held, [&] { return round >= r; });
            if (round == r) ++roundsSeen[w];
            ++seen;
            roundSeen.WakeAll();
          }
        },
        kWorkerStackBytes));
    ASSERT_TRUE(threads.back().Joinable());
  }
  for (int r = 1; r <= kRounds; ++r) {
    std::unique_lock<WaitLock> held(lock);
    round = r;
    roundStarted.WakeAll();
    roundSeen.Wait(held, [&] { return seen == r * kWaiters; });
  }
  for (Thread& thread : threads) thread.Join();
  for (int w = 0; w < kWaiters; ++w) EXPECT_EQ(roundsSeen[w], kRounds) << "waiter " << w;
}

TEST(ThreadsTest, AnEscapingExceptionEndsOnlyItsThreadWithOneErrLine) {
  test_support::LogCapture log;
  Thread thread = LaunchThread([] { throw std::runtime_error("boom"); }, kWorkerStackBytes);
  thread.Join();
  ASSERT_EQ(log.ErrorCount(), 1u);
  EXPECT_TRUE(log.Contains("[LaunchThread] thread ended by an exception: boom"));
}

TEST(ThreadsTest, MoveAssignmentJoinsTheHeldThreadAndDetachReleases) {
  std::atomic<bool> firstDone{false};
  Thread thread = LaunchThread([&] { firstDone = true; }, kWorkerStackBytes);
  thread = LaunchThread([] {}, 64 * 1024);
  EXPECT_TRUE(firstDone.load());
  EXPECT_TRUE(thread.Joinable());

  std::atomic<bool> detachedDone{false};
  Thread detached = LaunchThread([&] { detachedDone = true; }, 0);  // raised to the minimum
  ASSERT_TRUE(detached.Joinable());
  detached.Detach();
  EXPECT_FALSE(detached.Joinable());
  while (!detachedDone.load()) {
  }
}

TEST(ThreadsTest, HardwareThreadCountIsAtLeastOne) { EXPECT_GE(HardwareThreadCount(), 1u); }

}  // namespace
}  // namespace platform
