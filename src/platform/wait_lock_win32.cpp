// The wait lock and signal over the system's slim lock and condition variable, which need no
// setting up or freeing: their zero state is the initial one.
#include <windows.h>

#include "platform.h"

namespace platform {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the lock and the condition variable live in a pointer's room");

SRWLOCK* Lock(void*& state) { return reinterpret_cast<SRWLOCK*>(&state); }

CONDITION_VARIABLE* Condition(void*& state) {
  return reinterpret_cast<CONDITION_VARIABLE*>(&state);
}

}  // namespace

WaitLock::WaitLock() = default;

WaitLock::~WaitLock() = default;

void WaitLock::lock() { AcquireSRWLockExclusive(Lock(state_)); }

void WaitLock::unlock() { ReleaseSRWLockExclusive(Lock(state_)); }

WaitSignal::WaitSignal() = default;

WaitSignal::~WaitSignal() = default;

void WaitSignal::WaitOnce(WaitLock& lock) {
  SleepConditionVariableSRW(Condition(state_), Lock(lock.state_), INFINITE, 0);
}

void WaitSignal::WakeAll() { WakeAllConditionVariable(Condition(state_)); }

}  // namespace platform
