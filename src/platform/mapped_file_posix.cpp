// Read-only file mappings over mmap, with a bus-error guard: a mapped file that shrinks makes
// its lost pages fault, and the guard puts zero pages there instead of ending the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform.h"

namespace platform {
namespace {

// One mapping the guard may mend. `begin` is 0 for a free slot; it is set last when a slot is
// taken and cleared first when it is freed, so the handler never sees half a record.
struct GuardedRange {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> length{0};  // whole pages
  std::atomic<bool> faulted{false};  // the guard put zero pages into it
};

constexpr size_t kGuardSlots = 64;
// The handler reads these without a lock, so they must not hide one.
static_assert(std::atomic<uintptr_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// The process-wide state of the guard: the handler runs on whichever thread faults and reads the
// slots without a lock; registration takes guardMutex.
GuardedRange guardedRanges[kGuardSlots];
std::mutex guardMutex;
struct sigaction previousBusAction;
uintptr_t pageBytes = 4096;

void PassToPreviousAction(int signal, siginfo_t* info, void* context) {
  if (previousBusAction.sa_flags & SA_SIGINFO) {
    if (previousBusAction.sa_sigaction != nullptr) {
      previousBusAction.sa_sigaction(signal, info, context);
      return;
    }
  } else if (previousBusAction.sa_handler == SIG_IGN) {
    // A signal sent by a process stays ignored; a fault cannot be, and repeats on return.
    if (info->si_code <= 0) return;
  } else if (previousBusAction.sa_handler != SIG_DFL) {
    previousBusAction.sa_handler(signal);
    return;
  }
  // The default action: a fault repeats on return, a signal sent by a process is sent again,
  // and either ends the process as it would have.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
  if (info->si_code <= 0) raise(signal);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  // Only a fault the kernel raised has an address; a signal sent by a process is not mended.
  for (GuardedRange& range : guardedRanges) {
    if (info->si_code <= 0) break;
    const uintptr_t begin = range.begin.load(std::memory_order_acquire);
    const uintptr_t length = range.length.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address - begin >= length) continue;
    // Zero pages from the faulting one to the end of the mapping: the reader meets the end of
    // the text early, and the load that checks Intact() refuses what it read.
    const uintptr_t page = address & ~(pageBytes - 1);
    void* zeros = mmap(reinterpret_cast<void*>(page), begin + length - page, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) break;
    range.faulted.store(true, std::memory_order_release);
    errno = savedErrno;
    return;
  }
  errno = savedErrno;
  PassToPreviousAction(signal, info, context);
}

void InstallGuard() {
  pageBytes = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction action = {};
  action.sa_sigaction = &OnBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  // The action it replaces is known before the handler can run and pass a signal on to it.
  sigaction(SIGBUS, nullptr, &previousBusAction);
  sigaction(SIGBUS, &action, nullptr);
}

// A slot for [begin, begin + length), or null when all are taken (the file is then read, not
// mapped).
GuardedRange* TakeGuardSlot(uintptr_t begin, uintptr_t length) {
  static std::once_flag installed;
  std::call_once(installed, InstallGuard);
  std::lock_guard<std::mutex> lock(guardMutex);
  for (GuardedRange& range : guardedRanges) {
    if (range.begin.load() != 0) continue;
    range.faulted.store(false);
    range.length.store(length);
    range.begin.store(begin, std::memory_order_release);
    return &range;
  }
  return nullptr;
}

void FreeGuardSlot(GuardedRange* range) {
  std::lock_guard<std::mutex> lock(guardMutex);
  range->begin.store(0, std::memory_order_release);
  range->length.store(0);
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

struct MappedFile::Impl {
  int fd = -1;
  const char* data = nullptr;
  uint64_t size = 0;
  uintptr_t mappedLength = 0;
  timespec modified = {};
  GuardedRange* guard = nullptr;
};

MappedFile::MappedFile() = default;
MappedFile::~MappedFile() { Close(); }
MappedFile::MappedFile(MappedFile&& other) noexcept = default;
MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

MapStatus MappedFile::Open(std::string_view utf8Path) {
  Close();
  std::string path(utf8Path);
  if (path.empty() || path.find('\0') != std::string::npos) return MapStatus::kCannotOpen;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MapStatus::kCannotOpen;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return MapStatus::kCannotOpen;
  }
  if (info.st_size < 1) {
    ::close(fd);
    return MapStatus::kEmpty;
  }
  auto impl = std::make_unique<Impl>();
  impl->fd = fd;
  impl->size = static_cast<uint64_t>(info.st_size);
  impl->modified = info.st_mtim;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  impl->mappedLength = (static_cast<uintptr_t>(impl->size) + page - 1) & ~(page - 1);
  void* data = mmap(nullptr, impl->mappedLength, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) {
    ::close(fd);
    return MapStatus::kNotMappable;
  }
  impl->guard = TakeGuardSlot(reinterpret_cast<uintptr_t>(data), impl->mappedLength);
  if (impl->guard == nullptr) {
    munmap(data, impl->mappedLength);
    ::close(fd);
    return MapStatus::kNotMappable;
  }
  impl->data = static_cast<const char*>(data);
  // The text is read front to back once.
  madvise(data, impl->mappedLength, MADV_SEQUENTIAL);
  madvise(data, impl->mappedLength, MADV_WILLNEED);
  impl_ = std::move(impl);
  return MapStatus::kMapped;
}

MapStatus MappedFile::Open(std::u16string_view widePath) { return Open(Utf16ToUtf8(widePath)); }

bool MappedFile::IsOpen() const { return impl_ != nullptr; }

std::string_view MappedFile::Bytes() const {
  if (!impl_) return {};
  return std::string_view(impl_->data, static_cast<size_t>(impl_->size));
}

bool MappedFile::Intact() const {
  if (!impl_) return false;
  if (impl_->guard->faulted.load(std::memory_order_acquire)) return false;
  struct stat info;
  if (::fstat(impl_->fd, &info) != 0) return false;
  return static_cast<uint64_t>(info.st_size) == impl_->size &&
         SameTime(info.st_mtim, impl_->modified);
}

void MappedFile::Release(uint64_t offset, uint64_t count) {
  if (!impl_ || offset >= impl_->size) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (static_cast<uintptr_t>(offset) + page - 1) & ~(page - 1);
  uint64_t end = std::min<uint64_t>(offset + count, impl_->size);
  // The last page of the file holds its tail however short: whole pages only elsewhere.
  const uintptr_t last = end == impl_->size ? impl_->mappedLength : (end & ~(page - 1));
  if (last <= begin) return;
  madvise(const_cast<char*>(impl_->data) + begin, last - begin, MADV_DONTNEED);
}

void MappedFile::Close() {
  if (!impl_) return;
  FreeGuardSlot(impl_->guard);
  munmap(const_cast<char*>(impl_->data), impl_->mappedLength);
  ::close(impl_->fd);
  impl_.reset();
}

}  // namespace platform
