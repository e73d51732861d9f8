// Module threads on POSIX systems, where no module can be unloaded under a running thread.
#include <new>

#include "viewer.h"

namespace viewer {

ModuleThread::~ModuleThread() { Detach(); }

ModuleThread::ModuleThread(ModuleThread&& other) noexcept : handle_(other.handle_) {
  other.handle_ = nullptr;
}

ModuleThread& ModuleThread::operator=(ModuleThread&& other) noexcept {
  if (this != &other) {
    Detach();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

void ModuleThread::Join() {
  if (handle_ == nullptr) return;
  auto* thread = static_cast<platform::Thread*>(handle_);
  thread->Join();
  delete thread;
  handle_ = nullptr;
}

void ModuleThread::Detach() {
  if (handle_ == nullptr) return;
  auto* thread = static_cast<platform::Thread*>(handle_);
  thread->Detach();
  delete thread;
  handle_ = nullptr;
}

ModuleThread LaunchModuleThread(std::function<void()> body) {
  ModuleThread result;
  auto* thread = new (std::nothrow) platform::Thread;
  if (thread == nullptr) return result;
  *thread = platform::LaunchThread(std::move(body), platform::kWorkerStackBytes);
  if (!thread->Joinable()) {
    delete thread;
    return result;
  }
  result.handle_ = thread;
  return result;
}

}  // namespace viewer
