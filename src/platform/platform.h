// The platform layer: the few operating-system services the model loader and the viewer use,
// declared once for both targets. CMake builds *_win32.cpp for Windows and *_posix.cpp
// elsewhere; the POSIX side stands in for the Windows calls so that tests run natively.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- Text ----
// UTF-8 to UTF-16. Each maximal ill-formed subsequence becomes one U+FFFD, as the Windows
// converters do; never throws.
std::u16string Utf8ToUtf16(std::string_view text);
// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD; never throws.
std::string Utf16ToUtf8(std::u16string_view units);
// Appends the UTF-8 form of `point`, which must be at most U+10FFFF and no surrogate. Inline:
// the string decoders call it for every character.
inline void AppendUtf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out.push_back(static_cast<char>(point));
  } else if (point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (point >> 6)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  }
}

// ---- Path rules ----
// Windows rules on both targets: the file name follows the root name ("C:", "\\server") and
// the last '\' or '/', and ends at a ':' (a stream name follows). Views into `path`.
std::string_view PathFileName(std::string_view path);
std::u16string_view PathFileName(std::u16string_view path);
// From the file name's last '.' to its end; empty when there is none, when that '.' is the
// name's first character, and for "." and "..".
std::string_view PathExtension(std::string_view path);
std::u16string_view PathExtension(std::u16string_view path);

// ---- Files the model names ----
// The folder of `path`: without its last component and the separators before it, the root kept
// ("C:\m.ifc" gives "C:\", "/m.ifc" gives "/", a bare name ""). Windows rules on both targets.
std::string_view PathParent(std::string_view path);
std::u16string_view PathParent(std::u16string_view path);

// Where a file that the model names (a texture URL, UTF-8) may be read: a relative reference
// ('\' and '/' separate) inside `folder`, ".." never above it; any other form (drive, leading
// separator, UNC or device prefix, URL scheme) by its base name in `folder`. std::nullopt when
// nothing may be read: no folder, no name, or a component with a colon, a device name (CON,
// NUL, COM1 ... with any extension), a control or wildcard character or a trailing dot or space.
std::optional<std::string> ResolvePathInFolder(std::string_view folder, std::string_view reference);

// True when `path` is a regular file of 1 to `maxBytes` bytes whose final path, links
// resolved, lies inside `folder`; `bytes`, when given, then receives it whole. The size is
// checked before anything is read.
[[nodiscard]] bool ReadFileInsideFolder(std::string_view folder, std::string_view path,
                                        uint64_t maxBytes, std::string* bytes);

// ---- Files ----
// One file opened for reading at any offset. Others may keep writing or deleting it meanwhile.
// Move-only; closed by the destructor.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // False for a missing file, a folder or one that may not be read.
  [[nodiscard]] bool Open(std::string_view utf8Path);
  [[nodiscard]] bool Open(std::u16string_view widePath);
  bool IsOpen() const { return handle_ != kNoHandle; }
  void Close();
  // The size in bytes, or -1 when the query fails.
  int64_t Size() const;
  // Copies up to `count` bytes from `offset`; fewer only at the end of the file or on a read
  // error.
  size_t ReadAt(uint64_t offset, void* dest, size_t count) const;

 private:
  friend class HeldFile;  // opens its handle with other sharing
  static constexpr intptr_t kNoHandle = -1;
  intptr_t handle_ = kNoHandle;  // a descriptor or a HANDLE
};

enum class FileReadStatus { kRead, kCannotOpen, kEmpty, kShortRead };

// The whole file into `bytes` (replaced). Anything but kRead leaves `bytes` empty.
[[nodiscard]] FileReadStatus ReadWholeFile(std::string_view utf8Path, std::string& bytes);
[[nodiscard]] FileReadStatus ReadWholeFile(std::u16string_view widePath, std::string& bytes);

// ---- Held files ----
enum class HoldStatus { kHeld, kCannotOpen, kEmpty, kInUse };

// A file read at any offset, from several threads at once, while it is held: the size taken
// at Open bounds every read. On Windows nobody may write or delete the file meanwhile;
// elsewhere Intact() tells whether it changed. Move-only; closed by the destructor.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(HeldFile&& other) noexcept = default;
  HeldFile& operator=(HeldFile&& other) noexcept = default;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // kCannotOpen for a missing file or a folder; kInUse when another program holds the file
  // open for writing (Windows), which the caller then reads some other way.
  [[nodiscard]] HoldStatus Open(std::string_view utf8Path);
  [[nodiscard]] HoldStatus Open(std::u16string_view widePath);
  bool IsOpen() const { return file_.IsOpen(); }
  uint64_t Size() const { return IsOpen() ? size_ : 0; }
  // Copies up to `count` bytes from `offset`; fewer only past the size or when a read fails,
  // which Intact() then reports.
  size_t ReadAt(uint64_t offset, void* dest, size_t count) const;
  // False once a read came short of the size, or the file was seen shorter, longer or
  // rewritten since Open.
  bool Intact() const;
  void Close();

 private:
  // After a successful open of `file_` by the platform's Open.
  HoldStatus Hold(uint64_t size, int64_t modified);

  ReadOnlyFile file_;
  uint64_t size_ = 0;
  int64_t modified_ = 0;  // nanoseconds, where Intact() compares the modification time
  // Set by whichever reading thread came short; a pointer so that the file stays movable.
  std::unique_ptr<std::atomic<bool>> shortRead_;
};

// ---- Process memory ----
// The working set of the process in bytes (its resident set on POSIX); 0 when unknown.
uint64_t WorkingSetBytes();
// The largest working set the process has had so far; 0 when the system does not tell.
uint64_t PeakWorkingSetBytes();
// Gives the heap's free memory back to the system where the heap keeps it (glibc keeps what
// threads free in their arenas); elsewhere nothing. Slow: once after a phase, not in loops.
void ReleaseFreeHeapMemory();
// Makes the heap give large freed blocks back to the system at once where it would otherwise
// keep them (glibc raises its threshold for mapping a block each time such a block is freed,
// and the blocks then freed stay in its arenas); elsewhere nothing. Process-wide, lasting.
void ReturnLargeBlocksAtOnce();

// Gives the `count` bytes at `data`, memory the process has never written, their pages in one
// call, as writing them page by page would (a fault each, which costs several microseconds on
// virtual machines); the bytes stay as they are. Where the system cannot, nothing.
void PrefaultForWriting(void* data, uint64_t count);

// From now on the calling thread allocates from the heap of worker slot `slot` (taken modulo
// the number of slots): on Windows a private heap, made on first use and kept for the process's
// life, that every operator new of the module goes through, so that workers do not wait on one
// heap lock; any thread may free the blocks. On POSIX nothing (glibc's arenas do this already).
void UseWorkerHeap(uint32_t slot);
// A block of `size` bytes aligned to `alignment` (a power of two) from the calling thread's
// heap, as operator new hands it out: when there is no room the new handler runs, and without
// one std::bad_alloc is thrown. Freed with FreeHeapBlock on any thread (null is ignored).
void* AllocateHeapBlock(size_t size, size_t alignment);
void FreeHeapBlock(void* block) noexcept;

// ---- Environment ----
// True when the variable exists, whatever its value (an empty one too).
bool HasEnvironmentVariable(std::string_view name);
std::optional<std::string> ReadEnvironmentVariable(std::string_view name);
// Sets the variable for this process, or removes it for std::nullopt. For tests and tools.
bool WriteEnvironmentVariable(std::string_view name, std::optional<std::string_view> value);

// ---- Threads ----
constexpr size_t kWorkerStackBytes = size_t{2} << 20;

// A thread started by LaunchThread. Joined by Join or by the destructor; never detached unless
// asked to.
class Thread {
 public:
  Thread() = default;
  ~Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;  // joins the thread it held
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Joinable() const { return handle_ != nullptr; }
  void Join();  // waits without a time-out
  void Detach();

 private:
  friend Thread LaunchThread(std::function<void()> body, size_t stackBytes);
  void* handle_ = nullptr;  // a HANDLE, or the POSIX thread record
};

// Runs `body` on a new thread with a stack of `stackBytes` (raised to the system minimum).
// A failed launch returns a thread that is not joinable and never runs `body`. An exception
// leaving `body` ends only that thread, with one err line.
[[nodiscard]] Thread LaunchThread(std::function<void()> body, size_t stackBytes);

// The number of hardware threads, at least 1. Callers that must vary it take a count instead.
uint32_t HardwareThreadCount();

// A lock for threads that hand one another work, and the signal its holders wait on: the
// system's slim lock and condition variable on Windows, whose waits Wine ends at once, where
// the C++ library's there return milliseconds after the wake.
class WaitLock {
 public:
  WaitLock();
  ~WaitLock();
  WaitLock(const WaitLock&) = delete;
  WaitLock& operator=(const WaitLock&) = delete;
  // The names std::unique_lock takes.
  void lock();
  void unlock();

 private:
  friend class WaitSignal;
  void* state_ = nullptr;  // an SRWLOCK, or the POSIX mutex
};

class WaitSignal {
 public:
  WaitSignal();
  ~WaitSignal();
  WaitSignal(const WaitSignal&) = delete;
  WaitSignal& operator=(const WaitSignal&) = delete;
  // Returns with `lock` held once `ready()` holds, which it tests with the lock held.
  template <typename Ready>
  void Wait(std::unique_lock<WaitLock>& lock, Ready ready) {
    while (!ready()) WaitOnce(*lock.mutex());
  }
  void WakeAll();

 private:
  void WaitOnce(WaitLock& lock);  // may also return without a wake
  void* state_ = nullptr;         // a CONDITION_VARIABLE, or the POSIX condition variable
};

// ---- COM apartment ----
// An apartment-threaded COM initialisation of the calling thread for the lifetime of the
// object (no-op elsewhere). Ok() tells whether it took (already initialised counts).
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  bool Ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// ---- Image decoding ----
constexpr uint32_t kMaxImageSide = 8192;

struct DecodedImage {
  std::vector<uint8_t> pixels;  // RGBA, four bytes per pixel, top row first
  uint32_t width = 0;
  uint32_t height = 0;
};

enum class ImageDecodeStatus { kDecoded, kFailed, kTooLarge, kOverBudget };

// Decodes an encoded image (WIC on Windows; PNG, JPEG, BMP and GIF elsewhere) into `out`. The
// size is read first: a side above kMaxImageSide gives kTooLarge and more than `maxPixelBytes`
// of RGBA kOverBudget, both before any pixel is allocated. Windows needs a ComApartment.
ImageDecodeStatus DecodeImage(std::span<const uint8_t> bytes, uint64_t maxPixelBytes,
                              DecodedImage& out);

// ---- Window messages and progress ----
// An HWND on Windows. Elsewhere an opaque value that nothing dereferences; a window is its own
// parent there.
using WindowHandle = void*;

// The parent window (GetParent); null for null.
WindowHandle ParentWindow(WindowHandle window);

struct WindowMessage {
  WindowHandle target = nullptr;
  uint32_t message = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
};

// Receives posted messages in place of the window system (tests). Must be callable from any
// thread.
using MessageObserver = std::function<void(const WindowMessage&)>;

constexpr uint32_t kCommandMessage = 0x0111;  // WM_COMMAND
constexpr uint16_t kProgressNotifyCode = 0xFFFE;

// MAKELONG(percent, 0xFFFE) taken as a signed 32-bit value and widened: bits 0-15 the percent,
// 16-31 0xFFFE, 32-63 all ones.
uint64_t ProgressNotificationWParam(int32_t percent);

// Hands `message` to `observer` when one is given; otherwise posts it (PostMessageW; nothing
// on other systems; nothing for a null target). The result of the post is not reported.
void PostWindowMessage(const WindowMessage& message, const MessageObserver& observer);

// Posts the progress notification of `viewer` to `parent`: WM_COMMAND with
// ProgressNotificationWParam(percent) and lParam `viewer`.
void PostProgressNotification(WindowHandle parent, WindowHandle viewer, int32_t percent,
                              const MessageObserver& observer);

}  // namespace platform
