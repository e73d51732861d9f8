// The test host's module loading, parent window, message pump, records and clipboard reads.
#include "host.h"

#include <commctrl.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include <cstdio>

namespace host {

namespace {

// Plays the file manager's part around a plugin: it resolves the exports, gives the viewer a
// parent window, and drives the viewer by sending it input and pumping the message queue. Each
// message the pump takes goes through Dispatch, which records load-done messages and paints with
// their times, while ParentProc records the commands sent to the parent. Waits look at these
// records instead of sleeping for a fixed time. LoadPlugin has to succeed before an export is
// called, and windows go before the module does.
constexpr UINT kLoadDoneMessage = WM_APP + 1;
constexpr wchar_t kParentClass[] = L"VantrelHostParent";

// A name not found leaves `fn` null and joins the `missing` list, so LoadPlugin can report all of
// them at once, as in "ListLoadW, ListLoad".
template <typename Fn>
bool Resolve(HMODULE module, const char* name, Fn& fn, std::string& missing) {
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (fn == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
  return fn != nullptr;
}

// stb's own file output is compiled out, so WritePng passes this callback with its open FILE as
// the context.
void WriteToFile(void* context, void* data, int size) {
  std::fwrite(data, 1, static_cast<size_t>(size), static_cast<std::FILE*>(context));
}

}  // namespace

// Rows are stored bottom up and pixels as blue, green, red: with height 4, y 0 is stored row 3,
// and the bytes are swapped into red, green, blue.
std::array<uint8_t, 3> DibImage::At(int x, int y) const {
  const size_t row = static_cast<size_t>(height - 1 - y);
  const size_t offset = row * Stride() + 3 * static_cast<size_t>(x);
  // A negative coordinate wraps in the unsigned arithmetic above, but it is tested here before the
  // offset is used. The size test covers images whose pixel data was cut short; their absent
  // pixels read as black.
  if (x < 0 || y < 0 || x >= width || y >= height || offset + 3 > pixels.size()) return {0, 0, 0};
  return {pixels[offset + 2], pixels[offset + 1], pixels[offset]};
}

// The parent goes first and takes its child windows with it, while the module holding the plugin's
// window code is still loaded.
PluginHost::~PluginHost() {
  DestroyParent();
  UnloadPlugin();
}

// When exports are missing this returns false, but the module stays loaded and the exports that
// were found stay set until UnloadPlugin.
bool PluginHost::LoadPlugin(const std::wstring& modulePath, std::string& error) {
  module_ = LoadLibraryW(modulePath.c_str());
  if (module_ == nullptr) {
    error = "LoadLibraryW failed with " + std::to_string(GetLastError());
    return false;
  }
  std::string missing;
  Resolve(module_, "ListLoadW", exports_.listLoadW, missing);
  Resolve(module_, "ListLoad", exports_.listLoad, missing);
  Resolve(module_, "ListLoadNextW", exports_.listLoadNextW, missing);
  Resolve(module_, "ListLoadNext", exports_.listLoadNext, missing);
  Resolve(module_, "ListCloseWindow", exports_.listCloseWindow, missing);
  Resolve(module_, "ListGetDetectString", exports_.listGetDetectString, missing);
  Resolve(module_, "ListSetDefaultParams", exports_.listSetDefaultParams, missing);
  Resolve(module_, "ListSearchTextW", exports_.listSearchTextW, missing);
  Resolve(module_, "ListSearchText", exports_.listSearchText, missing);
  Resolve(module_, "ListSendCommand", exports_.listSendCommand, missing);
  Resolve(module_, "ListGetPreviewBitmapW", exports_.listGetPreviewBitmapW, missing);
  Resolve(module_, "ListGetPreviewBitmap", exports_.listGetPreviewBitmap, missing);
  Resolve(module_, "ListIfcSetLogCallback", exports_.listIfcSetLogCallback, missing);
  if (!missing.empty()) {
    error = "missing exports: " + missing;
    return false;
  }
  return true;
}

// The pointers lead into the unloaded module, so they are cleared too; ParentProc tests one
// against null before calling it.
void PluginHost::UnloadPlugin() {
  if (module_ != nullptr) FreeLibrary(module_);
  module_ = nullptr;
  exports_ = PluginExports{};
}

// The host is found through the window's user data. That is null while CreateWindowExW runs and
// again once DestroyParent starts, so messages at those times get the default handling.
LRESULT CALLBACK PluginHost::ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<PluginHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr) {
    switch (message) {
      case WM_COMMAND:
        self->commands_.push_back(
            {static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam), HostClock::now()});
        return 0;
      case WM_SIZE:
        // The file manager keeps the lister window filling its client area.
        if (self->viewer_ != nullptr && IsWindow(self->viewer_)) {
          MoveWindow(self->viewer_, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        }
        return 0;
      case WM_SETFOCUS:
        if (self->viewer_ != nullptr && IsWindow(self->viewer_)) SetFocus(self->viewer_);
        return 0;
      case WM_CLOSE:
        // Closes the viewer through the plugin but keeps the parent window: returning 0 skips the
        // default handling, which would destroy it. The flag ends RunUntilParentClosed, and
        // DestroyParent removes the window later.
        if (self->viewer_ != nullptr && self->exports_.listCloseWindow != nullptr &&
            IsWindow(self->viewer_)) {
          self->exports_.listCloseWindow(self->viewer_);
        }
        self->viewer_ = nullptr;
        self->parentClosed_ = true;
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND PluginHost::CreateParent(int clientWidth, int clientHeight, bool visible,
                              const wchar_t* title) {
  // A window class is registered once per process, so all hosts share this flag. It stays false
  // after a failure, and the next call tries again.
  static bool registered = false;
  if (!registered) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &ParentProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kParentClass;
    registered = RegisterClassW(&windowClass) != 0;
  }
  RECT rect = {0, 0, clientWidth, clientHeight};
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  // Grows the rectangle by the frame and caption so that the client area gets the size asked for.
  // Left and top turn negative, hence the subtractions below.
  AdjustWindowRect(&rect, style, FALSE);
  parent_ =
      CreateWindowExW(0, kParentClass, title, style, 0, 0, rect.right - rect.left,
                      rect.bottom - rect.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (parent_ == nullptr) return nullptr;
  // Set before ShowWindow, so the messages from showing the window already reach this host.
  SetWindowLongPtrW(parent_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  parentClosed_ = false;
  if (visible) {
    ShowWindow(parent_, SW_SHOW);
    UpdateWindow(parent_);
  }
  return parent_;
}

void PluginHost::DestroyParent() {
  if (parent_ != nullptr) {
    // Detaches the host first, so messages sent during destruction no longer touch its members.
    SetWindowLongPtrW(parent_, GWLP_USERDATA, 0);
    DestroyWindow(parent_);
  }
  parent_ = nullptr;
  viewer_ = nullptr;
  PumpPending();
}

// Returns whether the message is to be dispatched. A held load-done is kept aside without a
// record, while a dropped one is recorded but never reaches the viewer.
bool PluginHost::Record(const MSG& message) {
  if (message.message != kLoadDoneMessage) return true;
  if (holdLoadDone_) {
    heldLoadDones_.push_back(message);
    return false;
  }
  const HostClock::time_point now = HostClock::now();
  // The handled time starts as the arrival time and keeps that value if the message is dropped;
  // otherwise Dispatch overwrites it after delivery.
  loadDones_.push_back({message.hwnd, static_cast<uint32_t>(message.wParam), now, now});
  return !dropLoadDone_;
}

void PluginHost::HoldLoadDone(bool hold) {
  // The flag changes before the messages are posted again, so the next pump records and delivers
  // them instead of holding them once more. Their recorded arrival is then the time after release.
  holdLoadDone_ = hold;
  if (hold) return;
  for (const MSG& message : heldLoadDones_) {
    PostMessageW(message.hwnd, message.message, message.wParam, message.lParam);
  }
  heldLoadDones_.clear();
}

void PluginHost::Dispatch(const MSG& message) {
  if (!Record(message)) return;
  const HostClock::time_point start = HostClock::now();
  TranslateMessage(&message);
  DispatchMessageW(&message);
  // Record has just appended the entry for this message, so it is the last one. This relies on the
  // handler neither pumping another load-done nor clearing the records.
  if (message.message == kLoadDoneMessage) loadDones_.back().handled = HostClock::now();
  // Only paints taken from the queue are recorded; the WM_PAINT that Paint sends goes straight to
  // the window procedure.
  if (message.message == WM_PAINT && message.hwnd == viewer_ && viewer_ != nullptr) {
    paints_.push_back({start, HostClock::now()});
  }
}

void PluginHost::PumpPending() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) Dispatch(message);
}

// The condition is tested after each pump and once more at the deadline, so even a timeout of 0
// pumps and tests at least once.
bool PluginHost::PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  for (;;) {
    PumpPending();
    if (done()) return true;
    if (GetTickCount64() >= end) return done();
    // Wakes on new input or after 10 ms, so a condition that another thread changes without
    // posting a message is noticed too.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

void PluginHost::PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// Searches all records since the last ClearRecords, so a load that finished before the call counts
// at once. A dropped load-done counts too, but a held one does not until it is released and
// pumped.
bool PluginHost::WaitForLoadDone(HWND viewer, uint32_t generation, int timeoutMs) {
  return PumpUntil(
      [&] {
        for (const LoadDone& done : loadDones_) {
          if (done.viewer == viewer && done.generation == generation) return true;
        }
        return false;
      },
      timeoutMs);
}

void PluginHost::RunUntilParentClosed() {
  while (!parentClosed_ && IsWindow(parent_)) {
    MSG message;
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
    if (got <= 0) break;
    Dispatch(message);
  }
}

void PluginHost::ClearRecords() {
  commands_.clear();
  loadDones_.clear();
  paints_.clear();
}

// The 1 is the repeat count. A sent message skips TranslateMessage, so no WM_CHAR follows, and no
// key release is sent either.
void PluginHost::PressKey(HWND viewer, UINT virtualKey) {
  SendMessageW(viewer, WM_KEYDOWN, virtualKey, 1);
  PumpPending();
}

// Sent directly, so the paint handler runs even when no part of the window is invalid.
void PluginHost::Paint(HWND viewer) {
  SendMessageW(viewer, WM_PAINT, 0, 0);
  PumpPending();
}

void PluginHost::MoveMouse(HWND viewer, int x, int y) {
  Paint(viewer);
  SendMessageW(viewer, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  PumpPending();
}

namespace {

struct ButtonMessages {
  UINT down, up, held;
};

// `held` is the button's flag in a mouse message's wParam. It is set while the button is down, so
// Click leaves it out of the release.
ButtonMessages MessagesOf(Button button) {
  switch (button) {
    case Button::kMiddle:
      return {WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON};
    case Button::kRight:
      return {WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON};
    default:
      return {WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON};
  }
}

}  // namespace

void PluginHost::Click(HWND viewer, int x, int y, Button button) {
  MoveMouse(viewer, x, y);
  const ButtonMessages messages = MessagesOf(button);
  SendMessageW(viewer, messages.down, messages.held, MAKELPARAM(x, y));
  SendMessageW(viewer, messages.up, 0, MAKELPARAM(x, y));
  PumpPending();
}

// Follows the order Windows uses, in which the second press arrives as WM_LBUTTONDBLCLK in place
// of another WM_LBUTTONDOWN. Sending it outright makes the result independent of the system's
// double-click time.
void PluginHost::DoubleClick(HWND viewer, int x, int y) {
  MoveMouse(viewer, x, y);
  SendMessageW(viewer, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessageW(viewer, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  SendMessageW(viewer, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessageW(viewer, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  PumpPending();
}

void PluginHost::Drag(HWND target, POINT from, POINT to, Button button, WPARAM keys) {
  const ButtonMessages messages = MessagesOf(button);
  SendMessageW(target, messages.down, messages.held | keys, MAKELPARAM(from.x, from.y));
  // The window that took the press captures the moves; the path is mapped into it once, as a
  // window the drag moves (the tree panel) must not move the path with it.
  HWND receiver = GetCapture() != nullptr ? GetCapture() : target;
  POINT path[2] = {from, to};
  MapWindowPoints(target, receiver, path, 2);
  constexpr int kSteps = 4;
  // The last step lands exactly on the end point: from x 10 to x 50 the moves go to 20, 30, 40 and
  // 50.
  for (int step = 1; step <= kSteps; ++step) {
    const int x = path[0].x + (path[1].x - path[0].x) * step / kSteps;
    const int y = path[0].y + (path[1].y - path[0].y) * step / kSteps;
    SendMessageW(receiver, WM_MOUSEMOVE, messages.held | keys, MAKELPARAM(x, y));
  }
  SendMessageW(receiver, messages.up, keys, MAKELPARAM(path[1].x, path[1].y));
  PumpPending();
}

int PluginHost::Search(HWND viewer, const std::wstring& text, int flags) {
  // The export takes a writable buffer, so it gets a copy and the caller's text cannot change.
  std::wstring copy = text;
  const int result = exports_.listSearchTextW(viewer, copy.data(), flags);
  PumpPending();
  return result;
}

// Looks at direct children only, and gives null when there is no tree view among them.
HWND PluginHost::TreeWindow(HWND viewer) {
  return FindWindowExW(viewer, nullptr, WC_TREEVIEWW, nullptr);
}

namespace {

HTREEITEM NextItem(HWND tree, UINT relation, HTREEITEM item) {
  return reinterpret_cast<HTREEITEM>(
      SendMessageW(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
}

// Depth first, each parent before its children, so the flat list and the depths together give the
// tree's shape. An item that cannot be read is still added, with its depth, to keep that shape.
void ReadItems(HWND tree, HTREEITEM parent, int depth, std::vector<TreeItem>& items) {
  for (HTREEITEM item = NextItem(tree, TVGN_CHILD, parent); item != nullptr;
       item = NextItem(tree, TVGN_NEXT, item)) {
    wchar_t label[1024] = {};
    TVITEMW data = {};
    data.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_PARAM | TVIF_STATE | TVIF_CHILDREN;
    data.hItem = item;
    data.stateMask = TVIS_EXPANDED;
    data.pszText = label;
    data.cchTextMax = 1024;
    TreeItem read;
    read.depth = depth;
    if (SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data))) {
      read.label = label;
      read.data = static_cast<uint64_t>(data.lParam);
      read.expanded = (data.state & TVIS_EXPANDED) != 0;
    }
    // Asks for a real child item, as a control's own children count may be set before any child is
    // inserted.
    read.hasChildren = NextItem(tree, TVGN_CHILD, item) != nullptr;
    items.push_back(read);
    ReadItems(tree, item, depth + 1, items);
  }
}

// Tests an item before its descendants and stops at the first match, so among items with equal
// data the topmost one wins.
HTREEITEM FindItem(HWND tree, HTREEITEM parent, uint64_t wanted) {
  for (HTREEITEM item = NextItem(tree, TVGN_CHILD, parent); item != nullptr;
       item = NextItem(tree, TVGN_NEXT, item)) {
    TVITEMW data = {};
    data.mask = TVIF_HANDLE | TVIF_PARAM;
    data.hItem = item;
    if (SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data)) &&
        static_cast<uint64_t>(data.lParam) == wanted) {
      return item;
    }
    if (HTREEITEM found = FindItem(tree, item, wanted)) return found;
  }
  return nullptr;
}

}  // namespace

std::vector<TreeItem> PluginHost::ReadTree(HWND tree) {
  std::vector<TreeItem> items;
  if (tree != nullptr) ReadItems(tree, TVI_ROOT, 0, items);
  return items;
}

// Gives -1 both when nothing is selected and when the item cannot be read.
int64_t PluginHost::CaretData(HWND tree) {
  HTREEITEM caret = NextItem(tree, TVGN_CARET, nullptr);
  if (caret == nullptr) return -1;
  TVITEMW data = {};
  data.mask = TVIF_HANDLE | TVIF_PARAM;
  data.hItem = caret;
  if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data))) return -1;
  return static_cast<int64_t>(data.lParam);
}

bool PluginHost::SelectTreeItem(HWND tree, uint64_t data) {
  HTREEITEM item = FindItem(tree, TVI_ROOT, data);
  if (item == nullptr) return false;
  // The control notifies its parent of the change before this returns. The queue is not pumped
  // here, so anything posted in answer waits for the next pump.
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
  return true;
}

bool PluginHost::DoubleClickTreeItem(HWND tree, uint64_t data) {
  HTREEITEM item = FindItem(tree, TVI_ROOT, data);
  if (item == nullptr) return false;
  // Opens collapsed parents and scrolls to the item; without this it may have no rectangle, or one
  // outside the visible area.
  SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
  // The message takes the item's handle in the first bytes of the rectangle it fills.
  RECT rect = {};
  static_assert(sizeof(item) <= sizeof(rect));
  std::memcpy(&rect, &item, sizeof(item));
  // TRUE asks for the rectangle of the label alone rather than the whole row, so its centre lies
  // on the text.
  if (!SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&rect))) return false;
  const LPARAM at = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
  // The control watches the queue for the release before it takes a press as a click rather
  // than the start of a drag, so the release is queued first.
  PostMessageW(tree, WM_LBUTTONUP, 0, at);
  SendMessageW(tree, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(tree, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
  SendMessageW(tree, WM_LBUTTONUP, 0, at);
  PumpPending();
  return true;
}

// Returns true for an empty text; false means the clipboard did not open or held no readable
// Unicode text.
bool PluginHost::ReadClipboardText(HWND owner, std::wstring& text) {
  text.clear();
  if (!OpenClipboard(owner)) return false;
  bool ok = false;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data != nullptr) {
    const SIZE_T size = GlobalSize(data);
    const auto* units = static_cast<const wchar_t*>(GlobalLock(data));
    if (units != nullptr) {
      const size_t count = size / sizeof(wchar_t);
      // The memory block may be larger than the text, so the copy stops at the first null, or at
      // the block's end if there is none.
      text.assign(units, std::find(units, units + count, L'\0'));
      GlobalUnlock(data);
      ok = true;
    }
  }
  CloseClipboard();
  return ok;
}

bool PluginHost::ReadThumbnail(HBITMAP bitmap, Thumbnail& thumbnail) {
  thumbnail = Thumbnail{};
  DIBSECTION section = {};
  // Only a DIB section fills the whole structure. A device-dependent bitmap returns a smaller size
  // and is refused, as its pixels have no address to read.
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof(section), &section) != sizeof(section) ||
      section.dsBm.bmBits == nullptr) {
    return false;
  }
  thumbnail.width = section.dsBmih.biWidth;
  thumbnail.height = section.dsBmih.biHeight;
  thumbnail.bitCount = section.dsBmih.biBitCount;
  // Counts whole rows as they lie in memory, padding included: 50 rows of 400 bytes copy 20000
  // bytes. The bitmap itself is not deleted here.
  const size_t bytes =
      static_cast<size_t>(section.dsBm.bmWidthBytes) * static_cast<size_t>(section.dsBm.bmHeight);
  const auto* bits = static_cast<const uint8_t*>(section.dsBm.bmBits);
  thumbnail.bgra.assign(bits, bits + bytes);
  return true;
}

bool PluginHost::ReadClipboardDib(HWND owner, DibImage& image) {
  image = DibImage{};
  if (!OpenClipboard(owner)) return false;
  bool ok = false;
  HANDLE data = GetClipboardData(CF_DIB);
  if (data != nullptr) {
    const SIZE_T size = GlobalSize(data);
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(data));
    if (bytes != nullptr && size >= sizeof(BITMAPINFOHEADER)) {
      BITMAPINFOHEADER header;
      std::memcpy(&header, bytes, sizeof(header));
      image.headerSize = header.biSize;
      image.width = header.biWidth;
      image.height = header.biHeight;
      image.planes = header.biPlanes;
      image.bitCount = header.biBitCount;
      image.compression = header.biCompression;
      image.sizeImage = header.biSizeImage;
      const size_t available = size - header.biSize;
      // A zero or negative size, such as the negative height of a top-down bitmap, yields no
      // pixels, though the header fields are still filled in and the call succeeds.
      const size_t wanted =
          image.width > 0 && image.height > 0 ? size_t{image.Stride()} * size_t(image.height) : 0;
      image.pixels.assign(bytes + header.biSize,
                          bytes + header.biSize + std::min(available, wanted));
      ok = true;
    }
    if (bytes != nullptr) GlobalUnlock(data);
  }
  // The data handle belongs to the clipboard, so it is not freed, and everything needed was copied
  // before closing.
  CloseClipboard();
  return ok;
}

void PluginHost::ClearClipboard(HWND owner) {
  if (!OpenClipboard(owner)) return;
  EmptyClipboard();
  CloseClipboard();
}

bool PluginHost::WritePng(const DibImage& image, const std::string& utf8Path) {
  if (image.width <= 0 || image.height <= 0 || image.bitCount != 24) return false;
  std::vector<uint8_t> rgb(size_t(image.width) * size_t(image.height) * 3);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const auto pixel = image.At(x, y);
      // Rows are packed without padding, matching the stride given to stb: at width 10, pixel (3,
      // 2) starts at byte (20 + 3) * 3 = 69.
      std::memcpy(&rgb[(size_t(y) * image.width + x) * 3], pixel.data(), 3);
    }
  }
  // The length -1 makes the count include the terminating null. A failed conversion gives 0; the
  // path is then empty, and opening it fails below.
  const int wideCount = MultiByteToWideChar(CP_UTF8, 0, utf8Path.c_str(), -1, nullptr, 0);
  std::wstring widePath(static_cast<size_t>(std::max(wideCount, 1)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8Path.c_str(), -1, widePath.data(), wideCount);
  std::FILE* file = _wfopen(widePath.c_str(), L"wb");
  if (file == nullptr) return false;
  const int written = stbi_write_png_to_func(&WriteToFile, file, image.width, image.height, 3,
                                             rgb.data(), image.width * 3);
  // Buffered data may reach the disk only now, so a failed close counts as a failed write. The
  // file is closed even when stb reports an error.
  const bool closed = std::fclose(file) == 0;
  return written != 0 && closed;
}

// The snapshot holds the threads of every process, so they are filtered by owner. The calling
// thread is counted, and -1 means that no snapshot could be taken.
int CountProcessThreads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  if (Thread32First(snapshot, &entry)) {
    do {
      if (entry.th32OwnerProcessID == self) ++count;
      // Thread32Next may have changed the size field, so it is set again before each call.
      entry.dwSize = sizeof(entry);
    } while (Thread32Next(snapshot, &entry));
  }
  CloseHandle(snapshot);
  return count;
}

// Returns 0 when the counters cannot be read.
uint64_t ProcessPrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof(counters);
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(),
                               reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                               sizeof(counters))) {
    return 0;
  }
  // PagefileUsage is the commit charge, which Wine fills where it leaves PrivateUsage 0.
  return std::max<uint64_t>(counters.PrivateUsage, counters.PagefileUsage);
}

}  // namespace host
