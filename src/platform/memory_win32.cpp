// The process's working set from the process memory counters.
#include <windows.h>
// <psapi.h> after <windows.h>, which it builds on.
#include <psapi.h>

#include "platform.h"

namespace platform {
namespace {

bool ReadCounters(PROCESS_MEMORY_COUNTERS_EX& counters) {
  counters = {};
  counters.cb = sizeof(counters);
  return K32GetProcessMemoryInfo(GetCurrentProcess(),
                                 reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                 sizeof(counters)) != 0;
}

}  // namespace

uint64_t WorkingSetBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters;
  return ReadCounters(counters) ? counters.WorkingSetSize : 0;
}

uint64_t PeakWorkingSetBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters;
  return ReadCounters(counters) ? counters.PeakWorkingSetSize : 0;
}

// The C runtime's heap gives large blocks back as they are freed and keeps only small ones.
void ReleaseFreeHeapMemory() {}

void ReturnLargeBlocksAtOnce() {}

// Locking commits every page at once (Wine locks them with the system's call); the unlock
// leaves them in the working set. Beyond the working set's quota the lock fails, and the
// pages come one fault at a time as before.
void PrefaultForWriting(void* data, uint64_t count) {
  if (count == 0) return;
  const SIZE_T size = static_cast<SIZE_T>(count);
  if (VirtualLock(data, size)) VirtualUnlock(data, size);
}

}  // namespace platform
