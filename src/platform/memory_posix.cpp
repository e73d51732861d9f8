// The process's resident set from /proc, standing in for the Windows working set.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace platform {
namespace {

// The text of /proc/self/<name> into `buffer`, NUL-terminated; false when it cannot be read.
bool ReadProcFile(const char* name, char (&buffer)[4096]) {
  char path[64] = "/proc/self/";
  std::strncat(path, name, sizeof path - std::strlen(path) - 1);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t used = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer + used, sizeof buffer - 1 - used);
    if (got <= 0) break;
    used += static_cast<size_t>(got);
    if (used == sizeof buffer - 1) break;
  }
  ::close(fd);
  buffer[used] = '\0';
  return used > 0;
}

}  // namespace

uint64_t WorkingSetBytes() {
  char text[4096];
  if (!ReadProcFile("statm", text)) return 0;
  // Total pages, then resident pages.
  char* end = nullptr;
  std::strtoull(text, &end, 10);
  const unsigned long long resident = std::strtoull(end, nullptr, 10);
  return static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

uint64_t PeakWorkingSetBytes() {
  char text[4096];
  if (!ReadProcFile("status", text)) return 0;
  const char* field = std::strstr(text, "VmHWM:");
  if (field == nullptr) return 0;
  return std::strtoull(field + 6, nullptr, 10) * 1024;
}

void ReleaseFreeHeapMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void PrefaultForWriting(void* data, uint64_t count) {
#ifdef MADV_POPULATE_WRITE
  constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
  constexpr int kPopulateWrite = 23;  // Linux 5.14; older kernels refuse it with EINVAL
#endif
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(data) + count;
  if (end <= begin) return;
  madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateWrite);
}

void ReturnLargeBlocksAtOnce() {
#ifdef __GLIBC__
  // A fixed threshold keeps glibc from raising it: a load's large lists (its caches, tables
  // and lists grown by doubling) then stay mapped blocks, which go back when freed, instead of
  // holes in the threads' arenas that the load's peak kept. At 1 MiB the lists below it come
  // from what the arenas were given back, where glibc's own lower start would give them fresh
  // pages, each of which costs a fault.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

}  // namespace platform
