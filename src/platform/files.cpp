// Whole-file reads on top of ReadOnlyFile.
#include "platform.h"

namespace platform {
namespace {

template <typename Path>
FileReadStatus ReadWhole(Path path, std::string& bytes) {
  bytes.clear();
  ReadOnlyFile file;
  if (!file.Open(path)) return FileReadStatus::kCannotOpen;
  int64_t size = file.Size();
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

FileReadStatus ReadWholeFile(std::string_view utf8Path, std::string& bytes) {
  return ReadWhole(utf8Path, bytes);
}

FileReadStatus ReadWholeFile(std::u16string_view widePath, std::string& bytes) {
  return ReadWhole(widePath, bytes);
}

}  // namespace platform
