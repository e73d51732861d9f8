// Read-only file mappings over CreateFileMapping and MapViewOfFile. The file is opened so that
// nobody may write or delete it while it is mapped, since a view whose file changes size cannot
// be read safely; files on drives whose read errors would fault a view are not mapped.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform.h"

namespace platform {
namespace {

std::wstring ToWide(std::u16string_view text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

// A read error on a network or removable drive raises an in-page error in whoever reads the
// view, which nothing here can catch; only fixed local drives are mapped.
bool IsOnFixedDrive(const std::wstring& path) {
  wchar_t full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
  if (length == 0 || length >= MAX_PATH * 4) return false;
  wchar_t volume[MAX_PATH * 4];
  if (!GetVolumePathNameW(full, volume, MAX_PATH * 4)) return false;
  return GetDriveTypeW(volume) == DRIVE_FIXED;
}

}  // namespace

struct MappedFile::Impl {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mapping = nullptr;
  const char* data = nullptr;
  uint64_t size = 0;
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

MapStatus MappedFile::Open(std::string_view utf8Path) { return Open(Utf8ToUtf16(utf8Path)); }

MapStatus MappedFile::Open(std::u16string_view widePath) {
  Close();
  const std::wstring path = ToWide(widePath);
  if (path.empty() || path.find(L'\0') != std::wstring::npos) return MapStatus::kCannotOpen;
  if (!IsOnFixedDrive(path)) return MapStatus::kNotMappable;
  // Read sharing only: writers and deleters are refused while the view lives, and a writer
  // that already holds the file makes this open fail.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
               ? MapStatus::kInUse
               : MapStatus::kCannotOpen;
  }
  LARGE_INTEGER size;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    return MapStatus::kCannotOpen;
  }
  if (size.QuadPart < 1) {
    CloseHandle(file);
    return MapStatus::kEmpty;
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    CloseHandle(file);
    return MapStatus::kNotMappable;
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) {
    CloseHandle(mapping);
    CloseHandle(file);
    return MapStatus::kNotMappable;
  }
  auto impl = std::make_unique<Impl>();
  impl->file = file;
  impl->mapping = mapping;
  impl->data = static_cast<const char*>(view);
  impl->size = static_cast<uint64_t>(size.QuadPart);
  impl_ = std::move(impl);
  return MapStatus::kMapped;
}

bool MappedFile::IsOpen() const { return impl_ != nullptr; }

std::string_view MappedFile::Bytes() const {
  if (!impl_) return {};
  return std::string_view(impl_->data, static_cast<size_t>(impl_->size));
}

// Nobody may change the file while this handle is open.
bool MappedFile::Intact() const { return impl_ != nullptr; }

void MappedFile::Release(uint64_t offset, uint64_t count) {
  if (!impl_ || offset >= impl_->size) return;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const uint64_t page = system.dwPageSize;
  const uint64_t begin = (offset + page - 1) & ~(page - 1);
  const uint64_t end = std::min<uint64_t>(offset + count, impl_->size);
  const uint64_t last = end == impl_->size ? end : (end & ~(page - 1));
  if (last <= begin) return;
  // Unlocking pages that are not locked takes them out of the working set.
  VirtualUnlock(const_cast<char*>(impl_->data) + begin, static_cast<SIZE_T>(last - begin));
}

void MappedFile::Close() {
  if (!impl_) return;
  UnmapViewOfFile(impl_->data);
  CloseHandle(impl_->mapping);
  CloseHandle(impl_->file);
  impl_.reset();
}

}  // namespace platform
