// Reading a file that the model names only when it is a regular file inside the model's folder,
// over the Windows file calls.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform.h"

namespace platform {
namespace {

// wchar_t is 16 bits wide on Windows, so the UTF-16 units are taken over as they stand, embedded
// nulls included.
std::wstring ToWide(std::string_view utf8) {
  const std::u16string units = Utf8ToUtf16(utf8);
  return std::wstring(reinterpret_cast<const wchar_t*>(units.data()), units.size());
}

// Closes its handle on whichever return path is taken. INVALID_HANDLE_VALUE is what CreateFileW
// gives on failure, so a failed open closes nothing.
struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// The path the handle reached, links and junctions resolved ("\\?\C:\..." form).
std::wstring FinalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  // On success the call returns the length without the terminator, else the size it needs with it.
  // A path of 300 units against the first 260 returns 301, the buffer grows to 302, and the second
  // call returns 300.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.assign(length + 1, L'\0');
  }
  return std::wstring();
}

// Both paths must come from FinalPathOf, so that they share one form. With folder "\\?\C:\m",
// "\\?\C:\m\a.png" passes, while "\\?\C:\mod\a.png" shares the prefix but has 'o' where a
// separator must stand. A drive root already ends in its separator.
bool IsInside(const std::wstring& folder, const std::wstring& path) {
  if (folder.empty() || path.size() <= folder.size()) return false;
  if (CompareStringOrdinal(folder.data(), static_cast<int>(folder.size()), path.data(),
                           static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  return folder.back() == L'\\' || path[folder.size()] == L'\\';
}

}  // namespace

bool ReadFileInsideFolder(std::string_view folder, std::string_view path, uint64_t maxBytes,
                          std::string* bytes) {
  const std::wstring folderText = ToWide(folder);
  const std::wstring pathText = ToWide(path);
  if (folderText.empty() || pathText.empty() || folderText.find(L'\0') != std::wstring::npos ||
      pathText.find(L'\0') != std::wstring::npos) {
    return false;
  }
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
  HandleCloser folderHandle{CreateFileW(folderText.c_str(), FILE_READ_ATTRIBUTES, share, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (folderHandle.handle == INVALID_HANDLE_VALUE) return false;
  const std::wstring realFolder = FinalPathOf(folderHandle.handle);
  HandleCloser file{CreateFileW(pathText.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file.handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file.handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  const uint64_t size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size < 1 || size > maxBytes) return false;
  // The path is asked of the open handle, so the file judged is the one read below, even if the
  // name is pointed elsewhere meanwhile. An empty path from a failed query is refused too.
  if (!IsInside(realFolder, FinalPathOf(file.handle))) return false;
  if (bytes == nullptr) return true;
  bytes->assign(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < bytes->size()) {
    // ReadFile counts in 32 bits, so a larger file is read in steps of at most 1 GiB.
    const DWORD step = static_cast<DWORD>(std::min<size_t>(bytes->size() - done, size_t{1} << 30));
    DWORD got = 0;
    if (!ReadFile(file.handle, bytes->data() + done, step, &got, nullptr) || got == 0) break;
    done += got;
  }
  if (done == bytes->size()) return true;
  bytes->clear();
  bytes->shrink_to_fit();
  return false;
}

}  // namespace platform
