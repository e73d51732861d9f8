// The worker launcher: runs a batch of tasks on threads of their own and waits for all of them.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform.h"

namespace ifc_shared {

// ---- Worker launcher ----
// A callable without arguments or result, run on a thread of its own.
using WorkerTask = std::function<void()>;

// Runs every task on its own thread (2 MiB stack) and returns when all have ended. A task that
// wants its failure reported stores the exception in a slot; the first non-empty slot is
// logged at err after the join and goes no further. A task whose thread cannot be started runs
// inline, and only an exception of such a task leaves here (after every thread has ended).
void LaunchAndWaitWorkers(std::vector<WorkerTask> tasks,
                          const std::vector<std::exception_ptr>& errorSlots);

// ---- Worker crew ----
// Starts `body` on a thread with `stackBytes` of stack; a thread that is not joinable means the
// start failed and `body` never runs. Sets errno on failure where the system reports one.
using ThreadStarter =
    std::function<platform::Thread(std::function<void()> body, size_t stackBytes)>;

// Threads started by one launch (LaunchAndWaitWorkers, one task per member) that run batches
// of tasks until the crew ends: a load whose passes run several short batches pays for its
// threads once. Under Wine a thread costs milliseconds to start and to end.
class WorkerCrew {
 public:
  explicit WorkerCrew(uint32_t size);
  // The launching thread and the members start through `startThread` (tests).
  WorkerCrew(uint32_t size, const ThreadStarter& startThread);
  ~WorkerCrew();  // ends the crew and waits for its threads
  WorkerCrew(const WorkerCrew&) = delete;
  WorkerCrew& operator=(const WorkerCrew&) = delete;

  uint32_t Size() const { return size_; }
  // Runs every task and returns once all have ended. The members claim the tasks in order,
  // so with as many tasks as members they run side by side; with fewer members running (a
  // thread that could not be started) they run one after another, and with none on the
  // calling thread. Anything a task throws is logged at warn and goes no further. One caller
  // at a time.
  void Run(std::vector<WorkerTask> tasks);
  // The same, the calling thread running `alongside` once the members have the batch, before
  // it waits for them.
  void Run(std::vector<WorkerTask> tasks, const WorkerTask& alongside);
  // The same, then the first non-empty error slot logged as LaunchAndWaitWorkers logs it.
  void Run(std::vector<WorkerTask> tasks, const std::vector<std::exception_ptr>& errorSlots);

  // One call of a shared batch: the task's index and who runs it, a member's index or kCaller.
  using SharedTask = std::function<void(size_t index, uint32_t runner)>;
  static constexpr uint32_t kCaller = 0xFFFFFFFFu;
  // Runs task(k, runner) for every k below `count` on the calling thread and on the members
  // waiting for work meanwhile, claimed in index order, and returns once all have ended: the
  // lending of one thread's work to the idle members. Any thread may call it, a member inside a
  // task of Run's batch included, and several threads at once; the tasks themselves must not
  // lend. Anything a task throws is logged at warn and goes no further.
  void Share(size_t count, const SharedTask& task);
  // The members waiting for work at this moment.
  uint32_t IdleMembers() const;

 private:
  struct Shared;
  uint32_t size_;
  std::shared_ptr<Shared> shared_;
  platform::Thread launcher_;  // holds the members' launch
};

// Logs the first non-empty slot at err ("Worker exception: {}" with its what() text, or
// "Worker threw unknown exception"); the exception goes no further.
void ReportFirstFailure(const std::vector<std::exception_ptr>& errorSlots);

// The body of one worker thread: runs the task it takes over, logs anything that escapes it
// (an empty task too) at warn, frees the task. Returns 0.
unsigned WorkerProc(WorkerTask* taskCopy);

}  // namespace ifc_shared
