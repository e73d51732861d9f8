#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ifc_shared_internal.h"
#include "log_capture.h"
#include "wait_until.h"

namespace {

using ifc_shared::WorkerTask;

// Starts threads through the platform layer and records what it was asked; fails the starts
// whose index is listed, as a system out of threads would.
struct RecordingStarter {
  std::vector<size_t> failing;
  bool failAll = false;
  size_t calls = 0;
  std::vector<size_t> stackSizes;

  ifc_shared::ThreadStarter Starter() {
    return [this](std::function<void()> body, size_t stackBytes) {
      const size_t index = calls++;
      stackSizes.push_back(stackBytes);
      if (failAll || std::find(failing.begin(), failing.end(), index) != failing.end()) {
        errno = EAGAIN;
        return platform::Thread();
      }
      return platform::LaunchThread(std::move(body), stackBytes);
    };
  }
};

const std::string kInlineWarning =
    "_beginthreadex failed (errno=" + std::to_string(EAGAIN) + ") \u2014 running inline";

TEST(WorkerLauncherTest, RunsEveryTaskOnceOnAThreadOfItsOwn) {
  for (size_t count : {0u, 1u, 3u, 16u}) {
    SCOPED_TRACE(count);
    test_support::LogCapture log;
    RecordingStarter starter;
    std::mutex idsMutex;
    std::vector<std::thread::id> ids;
    std::vector<std::atomic<int>> runs(count);
    std::vector<WorkerTask> tasks;
    for (size_t i = 0; i < count; ++i) {
      tasks.push_back([&, i] {
        ++runs[i];
        std::lock_guard<std::mutex> lock(idsMutex);
        ids.push_back(std::this_thread::get_id());
      });
    }
    ifc_shared::LaunchAndWaitWorkers(std::move(tasks), std::vector<std::exception_ptr>(count),
                                     starter.Starter());
    // Every task has ended when the launcher returns.
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i], 1);
    EXPECT_EQ(starter.calls, count);
    for (size_t stack : starter.stackSizes) EXPECT_EQ(stack, 0x200000u);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), std::this_thread::get_id()), 0);
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST(WorkerLauncherTest, DefaultStarterRunsTasks) {
  std::atomic<int> runs{0};
  std::vector<WorkerTask> tasks(8, [&runs] { ++runs; });
  ifc_shared::LaunchAndWaitWorkers(std::move(tasks), {});
  EXPECT_EQ(runs, 8);
}

TEST(WorkerLauncherTest, FirstRecordedFailureIsLoggedOnceAfterTheJoin) {
  struct Case {
    const char* name;
    std::vector<std::exception_ptr> slots;
    std::vector<std::string> errors;
  };
  auto error = [](auto e) { return std::make_exception_ptr(e); };
  const Case cases[] = {
      {"no failure", {nullptr, nullptr}, {}},
      {"first of two",
       {error(std::runtime_error("a")), error(std::runtime_error("b"))},
       {"Worker exception: a"}},
      {"later slot", {nullptr, nullptr, error(std::logic_error("c"))}, {"Worker exception: c"}},
      {"out of memory", {error(std::bad_alloc())}, {"Worker exception: std::bad_alloc"}},
      {"not a std::exception",
       {error(17), error(std::runtime_error("b"))},
       {"Worker threw unknown exception"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    std::vector<std::exception_ptr> slots(c.slots.size());
    // The threads whose whole body, the launcher's part with it, has returned.
    std::atomic<size_t> ended{0};
    ifc_shared::ThreadStarter starter = [&ended](std::function<void()> body, size_t stackBytes) {
      return platform::LaunchThread(
          [&ended, body = std::move(body)] {
            body();
            ++ended;
          },
          stackBytes);
    };
    std::vector<WorkerTask> tasks;
    for (size_t i = 0; i < c.slots.size(); ++i) {
      tasks.push_back([&, i] {
        slots[i] = c.slots[i];
        // The last task outlives the others and their failures; its line must come before the
        // report.
        if (i + 1 == c.slots.size()) {
          test_support::WaitUntil([&] { return ended + 1 >= c.slots.size(); },
                                  "the other tasks' threads to end");
          spdlog::info("last task ends");
        }
      });
    }
    ifc_shared::LaunchAndWaitWorkers(std::move(tasks), slots, starter);
    EXPECT_EQ(log.Texts(spdlog::level::err), c.errors);
    const std::vector<std::string> all = log.Texts();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), "last task ends");
  }
}

TEST(WorkerLauncherTest, WhatEscapesAThreadIsLoggedAndGoesNoFurther) {
  struct Case {
    const char* name;
    WorkerTask task;
  };
  const Case cases[] = {
      {"int", [] { throw 42; }},
      {"runtime_error", [] { throw std::runtime_error("boom"); }},
      {"bad_alloc", [] { throw std::bad_alloc(); }},
      {"empty task", WorkerTask()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    std::atomic<int> others{0};
    std::vector<WorkerTask> tasks = {[&] { ++others; }, c.task, [&] { ++others; }};
    EXPECT_NO_THROW(ifc_shared::LaunchAndWaitWorkers(std::move(tasks), {}));
    EXPECT_EQ(others, 2);
    EXPECT_EQ(log.Texts(),
              std::vector<std::string>{"Worker thread crashed with structured exception"});
    EXPECT_EQ(log.Count(spdlog::level::warn), 1u);
  }
}

TEST(WorkerLauncherTest, TasksWhoseThreadCannotStartRunInline) {
  test_support::LogCapture log;
  RecordingStarter starter;
  starter.failAll = true;
  std::vector<int> order;
  std::vector<std::thread::id> ids;
  std::vector<WorkerTask> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back([&, i] {
      order.push_back(i);
      ids.push_back(std::this_thread::get_id());
    });
  }
  ifc_shared::LaunchAndWaitWorkers(std::move(tasks), {}, starter.Starter());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (std::thread::id id : ids) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(log.Texts(), std::vector<std::string>(3, kInlineWarning));
}

TEST(WorkerLauncherTest, SomeStartsFailingStillRunsEveryTask) {
  test_support::LogCapture log;
  RecordingStarter starter;
  starter.failing = {1, 3};
  std::atomic<int> runs{0};
  std::vector<WorkerTask> tasks(5, [&runs] { ++runs; });
  ifc_shared::LaunchAndWaitWorkers(std::move(tasks), {}, starter.Starter());
  EXPECT_EQ(runs, 5);
  EXPECT_EQ(starter.calls, 5u);
  EXPECT_EQ(log.Count(spdlog::level::warn), 2u);
}

TEST(WorkerLauncherTest, InlineTaskThatThrowsLeavesAfterTheStartedThreadsEnded) {
  test_support::LogCapture log;
  RecordingStarter starter;
  starter.failing = {1};
  std::atomic<bool> thrown{false};
  std::atomic<bool> threadDone{false};
  std::atomic<bool> lastRan{false};
  // Set as the inline task's exception leaves it: the started thread runs on until then.
  struct MarkThrown {
    std::atomic<bool>& thrown;
    ~MarkThrown() { thrown = true; }
  };
  std::vector<WorkerTask> tasks = {
      [&] {
        test_support::WaitUntil([&] { return thrown.load(); },
                                "the inline task's exception to leave it");
        threadDone = true;
      },
      [&] {
        MarkThrown mark{thrown};
        throw std::runtime_error("inline failure");
      },
      [&] { lastRan = true; },
  };
  EXPECT_THROW(ifc_shared::LaunchAndWaitWorkers(std::move(tasks), {}, starter.Starter()),
               std::runtime_error);
  EXPECT_TRUE(threadDone);
  EXPECT_FALSE(lastRan);
  EXPECT_EQ(starter.calls, 2u);
}

TEST(WorkerCrewTest, BatchesRunSideBySideOnTheSameThreads) {
  // Each batch's tasks meet at a rendezvous, which only tasks running at once can pass; the
  // crew's threads are started once for all batches.
  test_support::LogCapture log;
  RecordingStarter starter;
  constexpr uint32_t kMembers = 4;
  std::mutex idsMutex;
  std::vector<std::thread::id> ids;
  {
    ifc_shared::WorkerCrew crew(kMembers, starter.Starter());
    EXPECT_EQ(crew.Size(), kMembers);
    for (int batch = 0; batch < 20; ++batch) {
      std::atomic<uint32_t> arrived{0};
      std::vector<int> runs(kMembers, 0);
      std::vector<WorkerTask> tasks;
      for (uint32_t i = 0; i < kMembers; ++i) {
        tasks.push_back([&, i] {
          ++arrived;
          while (arrived < kMembers) std::this_thread::yield();
          ++runs[i];
          std::lock_guard<std::mutex> lock(idsMutex);
          ids.push_back(std::this_thread::get_id());
        });
      }
      crew.Run(std::move(tasks));
      EXPECT_EQ(runs, std::vector<int>(kMembers, 1));
    }
    // More tasks than members, and an empty batch.
    std::atomic<int> many{0};
    crew.Run(std::vector<WorkerTask>(3 * kMembers + 1, [&many] { ++many; }));
    EXPECT_EQ(many, static_cast<int>(3 * kMembers + 1));
    crew.Run({});
  }
  EXPECT_EQ(starter.calls, kMembers + 1);  // the launching thread and the members
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(ids.size(), kMembers);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), std::this_thread::get_id()), 0);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(WorkerCrewTest, ThreadsThatCannotStartLeaveTheTasksToOthers) {
  struct Case {
    const char* name;
    std::vector<size_t> failing;  // starts that fail: 0 is the launching thread's
    bool onCaller;                // every task runs on the thread that calls Run
    size_t warnings;
  };
  const Case cases[] = {
      {"no launching thread", {0}, true, 0},
      {"no member", {1, 2, 3}, false, 3},
      {"one member missing", {2}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    RecordingStarter starter;
    starter.failing = c.failing;
    std::vector<std::thread::id> ids;
    std::mutex idsMutex;
    {
      ifc_shared::WorkerCrew crew(3, starter.Starter());
      for (int batch = 0; batch < 3; ++batch) {
        std::atomic<int> runs{0};
        std::vector<WorkerTask> tasks(5, [&] {
          ++runs;
          std::lock_guard<std::mutex> lock(idsMutex);
          ids.push_back(std::this_thread::get_id());
        });
        crew.Run(std::move(tasks));
        EXPECT_EQ(runs, 5);
      }
    }
    const bool allOnCaller = std::all_of(ids.begin(), ids.end(), [](std::thread::id id) {
      return id == std::this_thread::get_id();
    });
    EXPECT_EQ(allOnCaller, c.onCaller);
    EXPECT_EQ(log.Count(spdlog::level::warn), c.warnings);
  }
}

TEST(WorkerCrewTest, WhatATaskThrowsIsLoggedAndTheBatchEnds) {
  test_support::LogCapture log;
  ifc_shared::WorkerCrew crew(2);
  std::atomic<int> others{0};
  crew.Run({[&] { ++others; }, [] { throw std::runtime_error("boom"); }, WorkerTask(),
            [&] { ++others; }});
  EXPECT_EQ(others, 2);
  EXPECT_EQ(log.Texts(),
            std::vector<std::string>(2, "Worker thread crashed with structured exception"));
  // The crew still serves batches afterwards, and reports what its tasks stored as the
  // launcher does: the first slot only, after every task has ended.
  std::vector<std::exception_ptr> slots(3);
  std::atomic<bool> firstStored{false};
  crew.Run({[&] { ++others; },
            [&] {
              slots[1] = std::make_exception_ptr(std::runtime_error("a"));
              firstStored = true;
            },
            [&] {
              // The later slot is stored last, once the earlier one is.
              test_support::WaitUntil([&] { return firstStored.load(); },
                                      "the earlier slot to be stored");
              slots[2] = std::make_exception_ptr(std::runtime_error("b"));
            }},
           slots);
  EXPECT_EQ(others, 3);
  EXPECT_EQ(log.Texts(spdlog::level::err), std::vector<std::string>{"Worker exception: a"});
}

// Lent calls: every index runs once, the caller's own calls wait at a gate until a member has
// taken one, so members must have taken part; from the test thread, from inside a task of a
// batch, and with a call that throws. Without a launching thread all runs on the caller.
TEST(WorkerCrewTest, LentCallsAreTakenByIdleMembersFromAnyThread) {
  constexpr uint32_t kCaller = ifc_shared::WorkerCrew::kCaller;
  struct Lent {
    std::vector<std::atomic<int>> runs;
    std::atomic<int> memberCalls{0};
    std::atomic<bool> badRunner{false};
    explicit Lent(size_t count) : runs(count) {}
  };
  // The caller's calls pass the gate once a member has run one, or at once when `alone`.
  auto lend = [](ifc_shared::WorkerCrew& crew, Lent& lent, bool alone, size_t throwing) {
    crew.Share(lent.runs.size(), [&lent, &crew, alone, throwing](size_t index, uint32_t runner) {
      if (runner == kCaller) {
        while (!alone && lent.memberCalls == 0) std::this_thread::yield();
      } else {
        if (runner >= crew.Size()) lent.badRunner = true;
        ++lent.memberCalls;
      }
      ++lent.runs[index];
      if (index == throwing) throw std::runtime_error("lent");
    });
  };
  auto ranOnce = [](const Lent& lent) {
    return std::all_of(lent.runs.begin(), lent.runs.end(),
                       [](const std::atomic<int>& runs) { return runs == 1; });
  };
  constexpr size_t kNone = ~size_t{0};

  test_support::LogCapture log;
  {
    ifc_shared::WorkerCrew crew(3);
    while (crew.IdleMembers() < 3) std::this_thread::yield();
    Lent fromCaller(6);
    lend(crew, fromCaller, false, kNone);
    EXPECT_TRUE(ranOnce(fromCaller));
    EXPECT_GT(fromCaller.memberCalls, 0);
    EXPECT_FALSE(fromCaller.badRunner);

    // A member lends from inside a batch's task while another member is idle; the calls that
    // throw are logged and the rest still run.
    Lent fromMember(5);
    crew.Run({[&] { lend(crew, fromMember, false, 4); }, [] {}});
    EXPECT_TRUE(ranOnce(fromMember));
    EXPECT_GT(fromMember.memberCalls, 0);
    EXPECT_FALSE(fromMember.badRunner);
  }
  EXPECT_EQ(log.Texts(),
            std::vector<std::string>{"Worker thread crashed with structured exception"});

  RecordingStarter starter;
  starter.failing = {0};
  ifc_shared::WorkerCrew noThreads(3, starter.Starter());
  EXPECT_EQ(noThreads.IdleMembers(), 0u);
  Lent alone(4);
  lend(noThreads, alone, true, kNone);
  EXPECT_TRUE(ranOnce(alone));
  EXPECT_EQ(alone.memberCalls, 0);
}

// The calling thread's own work runs while the members hold the batch: the batch's task waits
// for it. Without a launching thread it runs first, on the caller, before the batch.
TEST(WorkerCrewTest, TheCallersOwnWorkRunsAlongsideTheBatch) {
  for (bool threads : {true, false}) {
    SCOPED_TRACE(threads);
    RecordingStarter starter;
    if (!threads) starter.failing = {0};
    ifc_shared::WorkerCrew crew(2, starter.Starter());
    std::atomic<bool> ownDone{false};
    std::thread::id ownThread;
    std::atomic<int> batchRuns{0};
    crew.Run({[&] {
                while (!ownDone) std::this_thread::yield();
                ++batchRuns;
              },
              [&] { ++batchRuns; }},
             [&] {
               ownThread = std::this_thread::get_id();
               ownDone = true;
             });
    EXPECT_EQ(batchRuns, 2);
    EXPECT_EQ(ownThread, std::this_thread::get_id());
  }
}

}  // namespace
