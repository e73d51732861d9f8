// Thread launch with a chosen stack size over _beginthreadex.
#include <process.h>
#include <spdlog/spdlog.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "platform.h"

namespace platform {
namespace {

unsigned __stdcall ThreadEntry(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  try {
    (*body)();
  } catch (const std::exception& e) {
    spdlog::error("[LaunchThread] thread ended by an exception: {}", e.what());
  } catch (...) {
    spdlog::error("[LaunchThread] thread ended by an exception");
  }
  return 0;
}

}  // namespace

Thread::~Thread() { Join(); }

Thread::Thread(Thread&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

void Thread::Join() {
  if (handle_ == nullptr) return;
  WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

void Thread::Detach() {
  if (handle_ == nullptr) return;
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

Thread LaunchThread(std::function<void()> body, size_t stackBytes) {
  Thread thread;
  auto argument = std::make_unique<std::function<void()>>(std::move(body));
  // The size is the reservation, so the stack is exactly as deep as asked whatever the
  // module's own default.
  uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stackBytes), &ThreadEntry,
                                    argument.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle != 0) {
    argument.release();  // the thread owns it now
    thread.handle_ = reinterpret_cast<void*>(handle);
  }
  return thread;
}

uint32_t HardwareThreadCount() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace platform
