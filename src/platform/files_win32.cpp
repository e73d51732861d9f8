// ReadOnlyFile, HeldFile and the environment over the Windows file and environment calls.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform.h"

namespace platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

std::wstring ToWide(std::u16string_view text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

// Up to `count` bytes at `offset`, fewer only at the end of the file or on a read error. Any
// thread may read at once: each read names its offset.
size_t ReadFully(HANDLE file, uint64_t offset, void* dest, size_t count) {
  auto* out = static_cast<char*>(dest);
  size_t done = 0;
  while (done < count) {
    const DWORD step = static_cast<DWORD>(std::min<size_t>(count - done, size_t{1} << 30));
    OVERLAPPED at = {};
    const uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    if (!ReadFile(file, out + done, step, &got, &at) || got == 0) break;
    done += got;
  }
  return done;
}

bool IsUsableName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

bool ReadOnlyFile::Open(std::string_view utf8Path) { return Open(Utf8ToUtf16(utf8Path)); }

bool ReadOnlyFile::Open(std::u16string_view widePath) {
  Close();
  std::wstring path = ToWide(widePath);
  if (path.empty() || path.find(L'\0') != std::wstring::npos) return false;
  // Sharing everything lets the viewer open a model that another program keeps open.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

void ReadOnlyFile::Close() {
  if (handle_ != kNoHandle) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNoHandle;
}

int64_t ReadOnlyFile::Size() const {
  if (handle_ == kNoHandle) return -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

size_t ReadOnlyFile::ReadAt(uint64_t offset, void* dest, size_t count) const {
  if (handle_ == kNoHandle) return 0;
  return ReadFully(reinterpret_cast<HANDLE>(handle_), offset, dest, count);
}

// ---- Held files: a handle opened so that nobody may write or delete the file meanwhile ----
HoldStatus HeldFile::Open(std::string_view utf8Path) { return Open(Utf8ToUtf16(utf8Path)); }

HoldStatus HeldFile::Open(std::u16string_view widePath) {
  Close();
  const std::wstring path = ToWide(widePath);
  if (path.empty() || path.find(L'\0') != std::wstring::npos) return HoldStatus::kCannotOpen;
  // Read sharing only: writers and deleters are refused while the file is held, and a writer
  // that already holds it makes this open fail. One synchronous handle serves every reader:
  // Windows may then take their reads one at a time, each a copy from the cache of a fraction
  // of a millisecond; an overlapped handle needs an event a read, which under Wine cost more.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
               ? HoldStatus::kInUse
               : HoldStatus::kCannotOpen;
  }
  file_.handle_ = reinterpret_cast<intptr_t>(file);
  LARGE_INTEGER size;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
    Close();
    return HoldStatus::kCannotOpen;
  }
  return Hold(static_cast<uint64_t>(std::max<LONGLONG>(size.QuadPart, 0)), 0);
}

// Nobody may change the file while this handle is open.
bool HeldFile::Intact() const { return IsOpen() && !shortRead_->load(std::memory_order_relaxed); }

bool HasEnvironmentVariable(std::string_view name) {
  if (!IsUsableName(name)) return false;
  std::wstring key = ToWide(Utf8ToUtf16(name));
  // The needed size counts the terminator, so an existing empty variable gives 1.
  return GetEnvironmentVariableW(key.c_str(), nullptr, 0) > 0;
}

std::optional<std::string> ReadEnvironmentVariable(std::string_view name) {
  if (!IsUsableName(name)) return std::nullopt;
  std::wstring key = ToWide(Utf8ToUtf16(name));
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD needed = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    DWORD length = GetEnvironmentVariableW(key.c_str(), value.data(), needed);
    if (length < needed) {
      value.resize(length);
      return Utf16ToUtf8(
          std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), value.size()));
    }
    // The variable grew in between: ask again.
  }
  return std::nullopt;
}

bool WriteEnvironmentVariable(std::string_view name, std::optional<std::string_view> value) {
  if (!IsUsableName(name)) return false;
  std::wstring key = ToWide(Utf8ToUtf16(name));
  if (!value) {
    return SetEnvironmentVariableW(key.c_str(), nullptr) != 0 ||
           GetLastError() == ERROR_ENVVAR_NOT_FOUND;
  }
  std::wstring text = ToWide(Utf8ToUtf16(*value));
  return SetEnvironmentVariableW(key.c_str(), text.c_str()) != 0;
}

}  // namespace platform
