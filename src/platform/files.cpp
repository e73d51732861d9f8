// What ReadOnlyFile and HeldFile share on every platform, and whole-file reads.
#include <algorithm>

#include "platform.h"

namespace platform {
namespace {

// Both path encodings share this body. `bytes` holds the whole file on kRead and is empty on every
// other result.
template <typename Path>
FileReadStatus ReadWhole(Path path, std::string& bytes) {
  bytes.clear();
  ReadOnlyFile file;
  if (!file.Open(path)) return FileReadStatus::kCannotOpen;
  int64_t size = file.Size();
  // Size gives -1 when its query fails, so that case ends here as kEmpty too.
  if (size < 1) return FileReadStatus::kEmpty;
  bytes.resize(static_cast<size_t>(size));
  if (file.ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) {
    bytes.clear();
    bytes.shrink_to_fit();
    return FileReadStatus::kShortRead;
  }
  return FileReadStatus::kRead;
}

}  // namespace

ReadOnlyFile::~ReadOnlyFile() { Close(); }

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : handle_(other.handle_) {
  // The source gives up the handle, or both destructors would close it.
  other.handle_ = kNoHandle;
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

// Last step of the platform Open calls, once file_ has the handle; an empty file is closed again
// here.
HoldStatus HeldFile::Hold(uint64_t size, int64_t modified) {
  if (size < 1) {
    Close();
    return HoldStatus::kEmpty;
  }
  size_ = size;
  modified_ = modified;
  shortRead_ = std::make_unique<std::atomic<bool>>(false);
  return HoldStatus::kHeld;
}

size_t HeldFile::ReadAt(uint64_t offset, void* dest, size_t count) const {
  if (!IsOpen() || offset >= size_) return 0;
  // With size_ 100, offset 90 and count 20 this asks for 10, so reaching the held end is no short
  // read.
  count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
  const size_t done = file_.ReadAt(offset, dest, count);
  // Stays set until the next Close or Hold, and makes Intact false.
  if (done < count) shortRead_->store(true, std::memory_order_relaxed);
  return done;
}

void HeldFile::Close() {
  file_.Close();
  size_ = 0;
  shortRead_.reset();
}

FileReadStatus ReadWholeFile(std::string_view utf8Path, std::string& bytes) {
  return ReadWhole(utf8Path, bytes);
}

FileReadStatus ReadWholeFile(std::u16string_view widePath, std::string& bytes) {
  return ReadWhole(widePath, bytes);
}

}  // namespace platform
