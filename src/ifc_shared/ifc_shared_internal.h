// Shared by src/ifc_shared/*.cpp and tests/ifc_shared only: the launcher over an injectable
// thread start, so tests can make thread creation fail.
#pragma once

#include <functional>
#include <memory>

#include "ifc_shared.h"
#include "platform.h"

namespace ifc_shared {

// Starts `body` on a thread with `stackBytes` of stack; a thread that is not joinable means the
// start failed and `body` never runs. Sets errno on failure where the system reports one.
using ThreadStarter =
    std::function<platform::Thread(std::function<void()> body, size_t stackBytes)>;

void LaunchAndWaitWorkers(std::vector<WorkerTask> tasks,
                          const std::vector<std::exception_ptr>& errorSlots,
                          const ThreadStarter& startThread);

}  // namespace ifc_shared
