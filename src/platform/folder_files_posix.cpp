// Reading a file that the model names only when it is a regular file inside the model's folder,
// over POSIX descriptors.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform.h"

namespace platform {
namespace {

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// The path the open descriptor reached, links resolved.
std::string FinalPathOf(int fd, const std::string& path) {
  char buffer[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), buffer, PATH_MAX);
  if (length > 0) return std::string(buffer, static_cast<size_t>(length));
  return RealPath(path);
}

bool IsInside(const std::string& folder, const std::string& path) {
  if (folder.empty() || path.size() <= folder.size()) return false;
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace

bool ReadFileInsideFolder(std::string_view folder, std::string_view path, uint64_t maxBytes,
                          std::string* bytes) {
  const std::string folderText(folder);
  const std::string pathText(path);
  if (folderText.empty() || pathText.empty() || folderText.find('\0') != std::string::npos ||
      pathText.find('\0') != std::string::npos) {
    return false;
  }
  const std::string realFolder = RealPath(folderText);
  if (realFolder.empty()) return false;
  // Non-blocking, so that a FIFO or a device named like the file cannot stall the load; it is
  // refused below as no regular file.
  const int fd = ::open(pathText.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (info.st_size < 1 || static_cast<uint64_t>(info.st_size) > maxBytes) return false;
  if (!IsInside(realFolder, FinalPathOf(fd, pathText))) return false;
  if (bytes == nullptr) return true;
  bytes->assign(static_cast<size_t>(info.st_size), '\0');
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t got =
        ::pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  if (done == bytes->size()) return true;
  bytes->clear();
  bytes->shrink_to_fit();
  return false;
}

}  // namespace platform
