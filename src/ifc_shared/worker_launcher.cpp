// The worker launcher: one thread per task through the platform layer, joined in list order,
// with the first failure a task recorded logged after the join.
#include <spdlog/spdlog.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <utility>

#include "ifc_shared_internal.h"

namespace ifc_shared {

void LogEscapedFailure() { SPDLOG_WARN("Worker thread crashed with structured exception"); }

void RunTaskGuarded(WorkerTask& task) {
  // mingw has no structured exception handling, so a processor fault is not caught here on
  // either target; everything thrown is, an empty task's bad_function_call included.
  try {
    task();
  } catch (...) {
    LogEscapedFailure();
  }
}

unsigned WorkerProc(WorkerTask* taskCopy) {
  std::unique_ptr<WorkerTask> task(taskCopy);
  RunTaskGuarded(*task);
  return 0;
}

void LaunchAndWaitWorkers(std::vector<WorkerTask> tasks,
                          const std::vector<std::exception_ptr>& errorSlots,
                          const ThreadStarter& startThread) {
  {
    // Destroying the list joins every thread started so far, also when an inline task throws.
    std::vector<platform::Thread> threads;
    threads.reserve(tasks.size());
    for (size_t i = 0; i < tasks.size(); ++i) {
      WorkerTask& task = tasks[i];
      auto copy = std::make_unique<WorkerTask>(std::move(task));
      WorkerTask* raw = copy.get();
      errno = 0;
      // Each task of a launch of several allocates from a heap of its own; a lone task has
      // nobody to wait for and keeps the C runtime's heap.
      const auto slot = static_cast<uint32_t>(i);
      const bool ownHeap = tasks.size() > 1;
      platform::Thread thread = startThread(
          [raw, slot, ownHeap] {
            if (ownHeap) platform::UseWorkerHeap(slot);
            WorkerProc(raw);
          },
          platform::kWorkerStackBytes);
      if (thread.Joinable()) {
        copy.release();  // the thread owns and frees it
        threads.push_back(std::move(thread));
        continue;
      }
      const int error = errno;
      SPDLOG_WARN("_beginthreadex failed (errno={}) \u2014 running inline", error);
      (*copy)();
    }
    for (platform::Thread& thread : threads) thread.Join();
  }
  ReportFirstFailure(errorSlots);
}

void ReportFirstFailure(const std::vector<std::exception_ptr>& errorSlots) {
  for (const std::exception_ptr& slot : errorSlots) {
    if (!slot) continue;
    try {
      std::rethrow_exception(slot);
    } catch (const std::exception& e) {
      SPDLOG_ERROR("Worker exception: {}", e.what());
    } catch (...) {
      SPDLOG_ERROR("Worker threw unknown exception");
    }
    break;
  }
}

void LaunchAndWaitWorkers(std::vector<WorkerTask> tasks,
                          const std::vector<std::exception_ptr>& errorSlots) {
  LaunchAndWaitWorkers(std::move(tasks), errorSlots, &platform::LaunchThread);
}

}  // namespace ifc_shared
