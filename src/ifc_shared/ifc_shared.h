// The worker launcher: runs a batch of tasks on threads of their own and waits for all of them.
#pragma once

#include <exception>
#include <functional>
#include <vector>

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

// The body of one worker thread: runs the task it takes over, logs anything that escapes it
// (an empty task too) at warn, frees the task. Returns 0.
unsigned WorkerProc(WorkerTask* taskCopy);

}  // namespace ifc_shared
