// The wait lock and signal over the C++ library's mutex and condition variable.
#include <condition_variable>
#include <mutex>

#include "platform.h"

namespace platform {

WaitLock::WaitLock() : state_(new std::mutex) {}

WaitLock::~WaitLock() { delete static_cast<std::mutex*>(state_); }

void WaitLock::lock() { static_cast<std::mutex*>(state_)->lock(); }

void WaitLock::unlock() { static_cast<std::mutex*>(state_)->unlock(); }

WaitSignal::WaitSignal() : state_(new std::condition_variable) {}

WaitSignal::~WaitSignal() { delete static_cast<std::condition_variable*>(state_); }

void WaitSignal::WaitOnce(WaitLock& lock) {
  // The caller holds the mutex; the unique_lock only lends it to the wait and gives it back.
  std::unique_lock<std::mutex> held(*static_cast<std::mutex*>(lock.state_), std::adopt_lock);
  static_cast<std::condition_variable*>(state_)->wait(held);
  held.release();
}

void WaitSignal::WakeAll() { static_cast<std::condition_variable*>(state_)->notify_all(); }

}  // namespace platform
