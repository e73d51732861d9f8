// ReadOnlyFile, HeldFile and the environment over POSIX descriptors and the C environment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform.h"

namespace platform {
namespace {

// Up to `count` bytes at `offset`, fewer only at the end of the file or on a read error.
size_t ReadFully(int fd, uint64_t offset, void* dest, size_t count) {
  auto* out = static_cast<char*>(dest);
  size_t done = 0;
  while (done < count) {
    // pread moves at most about 2 GiB per call on Linux.
    const size_t step = std::min<size_t>(count - done, size_t{1} << 30);
    const ssize_t got = ::pread(fd, out + done, step, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

int64_t Nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

bool ReadOnlyFile::Open(std::string_view utf8Path) {
  Close();
  std::string path(utf8Path);
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  // A folder opens on POSIX but is no file to read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool ReadOnlyFile::Open(std::u16string_view widePath) { return Open(Utf16ToUtf8(widePath)); }

void ReadOnlyFile::Close() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

int64_t ReadOnlyFile::Size() const {
  if (handle_ == kNoHandle) return -1;
  struct stat info;
  if (::fstat(static_cast<int>(handle_), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

size_t ReadOnlyFile::ReadAt(uint64_t offset, void* dest, size_t count) const {
  if (handle_ == kNoHandle) return 0;
  return ReadFully(static_cast<int>(handle_), offset, dest, count);
}

// ---- Held files: the size and modification time taken at Open tell a file that changed
// meanwhile ----
HoldStatus HeldFile::Open(std::string_view utf8Path) {
  Close();
  std::string path(utf8Path);
  if (path.empty() || path.find('\0') != std::string::npos) return HoldStatus::kCannotOpen;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return HoldStatus::kCannotOpen;
  file_.handle_ = fd;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    Close();
    return HoldStatus::kCannotOpen;
  }
  // Read front to back, in parts side by side.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return Hold(static_cast<uint64_t>(std::max<off_t>(info.st_size, 0)), Nanoseconds(info.st_mtim));
}

HoldStatus HeldFile::Open(std::u16string_view widePath) { return Open(Utf16ToUtf8(widePath)); }

bool HeldFile::Intact() const {
  if (!IsOpen() || shortRead_->load(std::memory_order_relaxed)) return false;
  struct stat info;
  if (::fstat(static_cast<int>(file_.handle_), &info) != 0) return false;
  return static_cast<uint64_t>(info.st_size) == size_ && Nanoseconds(info.st_mtim) == modified_;
}

bool HasEnvironmentVariable(std::string_view name) {
  return ReadEnvironmentVariable(name).has_value();
}

std::optional<std::string> ReadEnvironmentVariable(std::string_view name) {
  std::string key(name);
  if (key.empty() || key.find('=') != std::string::npos) return std::nullopt;
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool WriteEnvironmentVariable(std::string_view name, std::optional<std::string_view> value) {
  std::string key(name);
  if (key.empty() || key.find('=') != std::string::npos) return false;
  if (!value) return ::unsetenv(key.c_str()) == 0;
  return ::setenv(key.c_str(), std::string(*value).c_str(), 1) == 0;
}

}  // namespace platform
