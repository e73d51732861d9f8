// The test host: loads the plugin module as the file manager does (LoadLibraryW and the
// exports by their undecorated names), gives it a parent window, pumps messages, records the
// progress messages the parent receives and the load-done messages posted to viewer windows,
// sends keys and mouse input, walks the tree panel, and reads the copied view and text back
// from the clipboard and the pixels of thumbnails.
#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

using ListLoadWFn = HWND(__stdcall*)(HWND parent, wchar_t* path, int showFlags);
using ListLoadFn = HWND(__stdcall*)(HWND parent, char* path, int showFlags);
using ListLoadNextWFn = int(__stdcall*)(HWND parent, HWND viewer, wchar_t* path, int showFlags);
using ListLoadNextFn = int(__stdcall*)(HWND parent, HWND viewer, char* path, int showFlags);
using ListCloseWindowFn = void(__stdcall*)(HWND viewer);
using ListGetDetectStringFn = void(__stdcall*)(char* detect, int maxLength);
using ListSetDefaultParamsFn = void(__stdcall*)(void* params);
using ListSearchTextWFn = int(__stdcall*)(HWND viewer, wchar_t* text, int flags);
using ListSearchTextFn = int(__stdcall*)(HWND viewer, char* text, int flags);
using ListSendCommandFn = int(__stdcall*)(HWND viewer, int command, int parameter);
using ListGetPreviewBitmapWFn = HBITMAP(__stdcall*)(wchar_t* path, int width, int height,
                                                    char* content, int contentLength);
using ListGetPreviewBitmapFn = HBITMAP(__stdcall*)(char* path, int width, int height, char* content,
                                                   int contentLength);
using LogCallback = void (*)(int level, const char* text);
using ListIfcSetLogCallbackFn = void(__stdcall*)(LogCallback callback, int level);

// The thirteen exports; a null member was not found.
struct PluginExports {
  ListLoadWFn listLoadW = nullptr;
  ListLoadFn listLoad = nullptr;
  ListLoadNextWFn listLoadNextW = nullptr;
  ListLoadNextFn listLoadNext = nullptr;
  ListCloseWindowFn listCloseWindow = nullptr;
  ListGetDetectStringFn listGetDetectString = nullptr;
  ListSetDefaultParamsFn listSetDefaultParams = nullptr;
  ListSearchTextWFn listSearchTextW = nullptr;
  ListSearchTextFn listSearchText = nullptr;
  ListSendCommandFn listSendCommand = nullptr;
  ListGetPreviewBitmapWFn listGetPreviewBitmapW = nullptr;
  ListGetPreviewBitmapFn listGetPreviewBitmap = nullptr;
  ListIfcSetLogCallbackFn listIfcSetLogCallback = nullptr;
};

using HostClock = std::chrono::steady_clock;

// A WM_COMMAND the parent received: its wParam and lParam, and when it arrived.
struct ParentCommand {
  uint64_t wParam = 0;
  int64_t lParam = 0;
  HostClock::time_point received;
};

// A message posted to a viewer window with the load-done number (WM_APP + 1): when the pump took
// it from the queue and when the viewer's handler returned (the time taken for one dropped).
struct LoadDone {
  HWND viewer = nullptr;
  uint32_t generation = 0;
  HostClock::time_point received;
  HostClock::time_point handled;
};

// One WM_PAINT of the viewer set with SetViewer, dispatched from the queue.
struct PaintRecord {
  HostClock::time_point start;
  HostClock::time_point end;
};

// A copied image: the BITMAPINFOHEADER fields and the pixel rows as the clipboard held them.
struct DibImage {
  uint32_t headerSize = 0;
  int32_t width = 0;
  int32_t height = 0;  // positive: bottom-up
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  uint32_t sizeImage = 0;
  std::vector<uint8_t> pixels;  // stride-padded rows, bottom row first, BGR

  uint32_t Stride() const { return (3u * uint32_t(width) + 3u) & ~3u; }
  // The pixel at column x of row y counted from the top: {R, G, B}.
  std::array<uint8_t, 3> At(int x, int y) const;
};

// One item of the tree panel, as the control holds it.
struct TreeItem {
  int depth = 0;  // 0 for the roots
  std::wstring label;
  uint64_t data = 0;  // the item's lParam
  bool expanded = false;
  bool hasChildren = false;
};

// A thumbnail as its DIB section holds it.
struct Thumbnail {
  int32_t width = 0;
  int32_t height = 0;  // positive: bottom-up
  uint16_t bitCount = 0;
  std::vector<uint8_t> bgra;  // rows as stored, bottom row first
};

// The mouse buttons of the viewer's gestures.
enum class Button { kLeft, kMiddle, kRight };

class PluginHost {
 public:
  PluginHost() = default;
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // LoadLibraryW of the module and GetProcAddress of every export; false with `error` set
  // when the module does not load or an export is missing.
  bool LoadPlugin(const std::wstring& modulePath, std::string& error);
  // FreeLibrary; the exports are unusable afterwards.
  void UnloadPlugin();
  const PluginExports& Exports() const { return exports_; }
  HMODULE Module() const { return module_; }

  // A top-level window of the given client size that plays the file manager's lister window.
  HWND CreateParent(int clientWidth, int clientHeight, bool visible, const wchar_t* title);
  void DestroyParent();
  HWND Parent() const { return parent_; }

  // Dispatches every queued message, recording load-done posts on the way.
  void PumpPending();
  // Pumps until `done` holds or `timeoutMs` passed; returns `done()`.
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs);
  // Pumps for `ms` milliseconds.
  void PumpFor(int ms);
  // Pumps until a load-done message with `generation` was posted to `viewer` and handled.
  bool WaitForLoadDone(HWND viewer, uint32_t generation, int timeoutMs);
  // Interactive use: pumps until the parent window is closed.
  void RunUntilParentClosed();

  const std::vector<ParentCommand>& Commands() const { return commands_; }
  const std::vector<LoadDone>& LoadDones() const { return loadDones_; }
  const std::vector<PaintRecord>& Paints() const { return paints_; }
  void ClearRecords();

  // Drops load-done messages after recording them, as if the plugin's post had failed.
  void SetDropLoadDone(bool drop) { dropLoadDone_ = drop; }
  // Keeps load-done messages from the viewer, unrecorded, while `hold`; released, they are
  // posted again in the order they came.
  void HoldLoadDone(bool hold);

  // The viewer to close when the parent is closed interactively.
  void SetViewer(HWND viewer) { viewer_ = viewer; }

  // Sends a key press (WM_KEYDOWN) to the viewer and pumps.
  void PressKey(HWND viewer, UINT virtualKey);
  // Paints the viewer at once (WM_PAINT), so that a pick reads the matrices of a drawn frame.
  void Paint(HWND viewer);
  // Paints, then moves the pointer to client (x, y) without a button; pumps.
  void MoveMouse(HWND viewer, int x, int y);
  // A press and a release at (x, y) after a paint and a move there: a click (the left button
  // selects, the middle one copies the read-out).
  void Click(HWND viewer, int x, int y, Button button = Button::kLeft);
  // A left double click at (x, y) (the press, release, double-click and release messages).
  void DoubleClick(HWND viewer, int x, int y);
  // A press at `from`, moves to `to` in a few steps and the release there, with `keys` (MK_*)
  // held.
  void Drag(HWND target, POINT from, POINT to, Button button = Button::kLeft, WPARAM keys = 0);
  // ListSearchTextW with a copy of `text`.
  int Search(HWND viewer, const std::wstring& text, int flags);

  // The viewer's tree panel (its tree-view child), or NULL before the first T.
  static HWND TreeWindow(HWND viewer);
  // Every item in display order, walked with TVM_GETNEXTITEM and read with TVM_GETITEMW.
  static std::vector<TreeItem> ReadTree(HWND tree);
  // The lParam of the caret item; -1 without one.
  static int64_t CaretData(HWND tree);
  // Makes the first item with lParam `data` the caret as a user's click would (the control
  // notifies the viewer); false when no item carries it.
  static bool SelectTreeItem(HWND tree, uint64_t data);
  // A double click on the first item with lParam `data`; false when none carries it.
  bool DoubleClickTreeItem(HWND tree, uint64_t data);

  // The CF_UNICODETEXT on the clipboard; false when there is none.
  static bool ReadClipboardText(HWND owner, std::wstring& text);
  // The size, depth and pixels of a thumbnail; false when it is no DIB section.
  static bool ReadThumbnail(HBITMAP bitmap, Thumbnail& thumbnail);

  // The CF_DIB on the clipboard; false when there is none.
  static bool ReadClipboardDib(HWND owner, DibImage& image);
  // An empty clipboard, so a failed copy cannot be mistaken for one that worked.
  static void ClearClipboard(HWND owner);
  // Writes the image as an RGB PNG, top row first.
  static bool WritePng(const DibImage& image, const std::string& utf8Path);

 private:
  static LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Records a load-done message; false when it is to be dropped instead of dispatched.
  bool Record(const MSG& message);
  // Records and dispatches one message taken from the queue.
  void Dispatch(const MSG& message);

  HMODULE module_ = nullptr;
  PluginExports exports_;
  HWND parent_ = nullptr;
  HWND viewer_ = nullptr;
  bool parentClosed_ = false;
  bool dropLoadDone_ = false;
  bool holdLoadDone_ = false;
  std::vector<MSG> heldLoadDones_;
  std::vector<ParentCommand> commands_;
  std::vector<LoadDone> loadDones_;
  std::vector<PaintRecord> paints_;
};

// Threads of this process now (a Toolhelp snapshot); -1 when it fails.
int CountProcessThreads();
// Private bytes of this process.
uint64_t ProcessPrivateBytes();

}  // namespace host
