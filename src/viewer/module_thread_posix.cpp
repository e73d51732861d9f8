// Module threads on POSIX systems, where no module can be unloaded under a running thread, and
// the completion event of thumbnail loads as a condition variable.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "viewer.h"

namespace viewer {

namespace {

// Set once by its owner, waited for by others.
struct Flag {
  // Guards set and is the mutex that changed waits with, so a test of the flag and the start of a
  // wait form one step.
  std::mutex mutex;
  std::condition_variable changed;
  bool set = false;  // guarded by mutex

  void Set() {
    {
      // Changing the flag under the mutex keeps a waiter from reading it as false and then
      // sleeping through the notification.
      std::lock_guard<std::mutex> lock(mutex);
      set = true;
    }
    changed.notify_all();
  }
  bool WaitFor(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before sleeping and again after each wake-up, so a flag already set
    // returns true at once and a spurious wake-up does not end the wait. False means the flag was
    // still unset at the timeout.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return set; });
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return set; });
  }
};

// The object behind handle_. The flag is shared with the thread's body, because Detach deletes
// this record while the body may still be running.
struct ThreadRecord {
  platform::Thread thread;
  std::shared_ptr<Flag> ended = std::make_shared<Flag>();  // set as the body returns
};

}  // namespace

ModuleThread::~ModuleThread() { Detach(); }

ModuleThread::ModuleThread(ModuleThread&& other) noexcept : handle_(other.handle_) {
  other.handle_ = nullptr;
}

ModuleThread& ModuleThread::operator=(ModuleThread&& other) noexcept {
  if (this != &other) {
    // The thread held so far is let go, not waited for, and its record is freed before the handle
    // is overwritten.
    Detach();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

void ModuleThread::Join() {
  if (handle_ == nullptr) return;
  auto* record = static_cast<ThreadRecord*>(handle_);
  record->thread.Join();
  delete record;
  handle_ = nullptr;
}

// The flag bounds the wait; Join then has only the last steps of the thread to wait for. On false
// the handle is kept, so the caller may try again, Join or Detach.
bool ModuleThread::JoinFor(uint32_t timeoutMs) {
  if (handle_ == nullptr) return true;
  if (!static_cast<ThreadRecord*>(handle_)->ended->WaitFor(timeoutMs)) return false;
  Join();  // the body has returned: the thread is ending
  return true;
}

void ModuleThread::Detach() {
  if (handle_ == nullptr) return;
  auto* record = static_cast<ThreadRecord*>(handle_);
  record->thread.Detach();
  delete record;
  handle_ = nullptr;
}

ModuleThread LaunchModuleThread(std::function<void()> body) {
  ModuleThread result;
  auto* record = new (std::nothrow) ThreadRecord;
  if (record == nullptr) return result;
  // Its destructor sets the flag when the lambda is left, after body() has returned, which is what
  // releases JoinFor.
  struct MarkEnded {
    std::shared_ptr<Flag> ended;
    ~MarkEnded() { ended->Set(); }
  };
  record->thread = platform::LaunchThread(
      [body = std::move(body), ended = record->ended] {
        MarkEnded mark{ended};
        body();
      },
      platform::kWorkerStackBytes);
  // No thread was started: the result stays empty, so its Join does nothing and its JoinFor
  // returns true.
  if (!record->thread.Joinable()) {
    delete record;
    return result;
  }
  result.handle_ = record;
  return result;
}

// A failed allocation leaves a null handle: Set and Wait then do nothing, and WaitFor returns
// false without waiting.
CompletionEvent::CompletionEvent() : handle_(new (std::nothrow) Flag) {}

CompletionEvent::~CompletionEvent() { delete static_cast<Flag*>(handle_); }

void CompletionEvent::Set() {
  if (handle_ != nullptr) static_cast<Flag*>(handle_)->Set();
}

bool CompletionEvent::WaitFor(uint32_t timeoutMs) {
  return handle_ != nullptr && static_cast<Flag*>(handle_)->WaitFor(timeoutMs);
}

void CompletionEvent::Wait() {
  if (handle_ != nullptr) static_cast<Flag*>(handle_)->Wait();
}

}  // namespace viewer
