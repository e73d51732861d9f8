// Thread launch with a chosen stack size over POSIX threads.
#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <thread>

#include "platform.h"

namespace platform {
namespace {

// Runs a caller's function on a POSIX thread with at least the requested stack, logging an
// exception that escapes it. LaunchThread hands the function to ThreadEntry on the heap and keeps
// the pthread id in a heap record behind the opaque Thread handle. Join and Detach free that
// record and null the handle, so a second call does nothing; destruction joins.
struct ThreadRecord {
  pthread_t id;
};

void* ThreadEntry(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  try {
    (*body)();
  } catch (const std::exception& e) {
    spdlog::error("[LaunchThread] thread ended by an exception: {}", e.what());
  } catch (...) {
    spdlog::error("[LaunchThread] thread ended by an exception");
  }
  return nullptr;
}

}  // namespace

Thread::~Thread() { Join(); }

Thread::Thread(Thread&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // The old thread must finish first: overwriting its handle would lose the record.
    Join();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

void Thread::Join() {
  if (handle_ == nullptr) return;
  auto* record = static_cast<ThreadRecord*>(handle_);
  pthread_join(record->id, nullptr);
  delete record;
  handle_ = nullptr;
}

void Thread::Detach() {
  if (handle_ == nullptr) return;
  auto* record = static_cast<ThreadRecord*>(handle_);
  pthread_detach(record->id);
  delete record;
  handle_ = nullptr;
}

Thread LaunchThread(std::function<void()> body, size_t stackBytes) {
  Thread thread;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return thread;
  // pthread_attr_setstacksize rejects sizes below the minimum, so a request of 0 becomes
  // PTHREAD_STACK_MIN.
  size_t stack = std::max<size_t>(stackBytes, PTHREAD_STACK_MIN);
  auto record = std::make_unique<ThreadRecord>();
  auto argument = std::make_unique<std::function<void()>>(std::move(body));
  // If either call fails, the unique_ptrs free both allocations and the caller gets an empty
  // Thread.
  if (pthread_attr_setstacksize(&attributes, stack) == 0 &&
      pthread_create(&record->id, &attributes, &ThreadEntry, argument.get()) == 0) {
    argument.release();  // the thread owns it now
    thread.handle_ = record.release();
  }
  pthread_attr_destroy(&attributes);
  return thread;
}

// hardware_concurrency may return 0 when the count is unknown.
uint32_t HardwareThreadCount() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace platform
