// Shared by src/ifc_shared/*.cpp and tests/ifc_shared only: the launcher over an injectable
// thread start, so tests can make thread creation fail.
#pragma once

#include <functional>
#include <memory>

#include "ifc_shared.h"
#include "platform.h"

namespace ifc_shared {

// Logs at warn that something escaped a task.
void LogEscapedFailure();

// Runs `task`; anything that escapes it (an empty task too) is logged at warn and goes no
// further. The worker procedure and the crew's members run their tasks through it.
void RunTaskGuarded(WorkerTask& task);

void LaunchAndWaitWorkers(std::vector<WorkerTask> tasks,
                          const std::vector<std::exception_ptr>& errorSlots,
                          const ThreadStarter& startThread);

}  // namespace ifc_shared
