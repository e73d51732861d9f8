// Module threads on Windows: each holds a reference to this module from its launch until it
// ends in FreeLibraryAndExitThread, so the host may unload the plugin while a load runs on. Also
// the completion event of thumbnail loads.
#include <process.h>
#include <windows.h>

#include <memory>
#include <new>

#include "viewer.h"

namespace viewer {

namespace {

struct ThreadStart {
  std::function<void()> body;
  HMODULE module = nullptr;
};

unsigned __stdcall ModuleThreadEntry(void* argument) {
  HMODULE module = nullptr;
  {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    module = start->module;
    try {
      start->body();
    } catch (...) {
    }
  }
  // Nothing of this module may run after the reference is gone: the call does not return.
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

}  // namespace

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
  WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool ModuleThread::JoinFor(uint32_t timeoutMs) {
  if (handle_ == nullptr) return true;
  if (WaitForSingleObject(static_cast<HANDLE>(handle_), timeoutMs) != WAIT_OBJECT_0) return false;
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  return true;
}

void ModuleThread::Detach() {
  if (handle_ == nullptr) return;
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

ModuleThread LaunchModuleThread(std::function<void()> body) {
  ModuleThread result;
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&ModuleThreadEntry), &module)) {
    return result;
  }
  auto* start = new (std::nothrow) ThreadStart{std::move(body), module};
  if (start == nullptr) {
    FreeLibrary(module);
    return result;
  }
  const uintptr_t handle =
      _beginthreadex(nullptr, static_cast<unsigned>(platform::kWorkerStackBytes),
                     &ModuleThreadEntry, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) {
    delete start;
    FreeLibrary(module);
    return result;
  }
  result.handle_ = reinterpret_cast<void*>(handle);
  return result;
}

CompletionEvent::CompletionEvent() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CompletionEvent::~CompletionEvent() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

void CompletionEvent::Set() {
  if (handle_ != nullptr) SetEvent(static_cast<HANDLE>(handle_));
}

bool CompletionEvent::WaitFor(uint32_t timeoutMs) {
  return handle_ != nullptr &&
         WaitForSingleObject(static_cast<HANDLE>(handle_), timeoutMs) == WAIT_OBJECT_0;
}

void CompletionEvent::Wait() {
  if (handle_ != nullptr) WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
}

}  // namespace viewer
