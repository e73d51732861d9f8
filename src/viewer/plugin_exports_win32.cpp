// The module's face towards the file manager: the thirteen exports of the Lister plugin
// interface, DllMain, the viewer window class, the loader services with the real calls, and
// the copy of the view to the clipboard. Search and thumbnails are in search_win32.cpp and
// thumbnails_win32.cpp.
#include <GL/gl.h>
#include <commctrl.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "viewer_internal.h"

namespace viewer {

namespace {

// Written by DllMain only.
HINSTANCE moduleHandle = nullptr;
// Both flags are touched only on the host's user-interface thread.
bool viewerClassRegistered = false;
bool treeControlsInitialised = false;

// The host evaluates this expression to decide which files to offer to the plugin.
constexpr char kDetectString[] = "EXT=\"IFC\" | EXT=\"IFCZIP\"";

// Fills the loader's table of calls with the real ones; the loader reaches the model, the message
// queue, the memory figure and the clock through it.
LoaderServices MakeSystemServices() {
  LoaderServices services;
  services.loadModel = [](std::u16string_view path, model::RenderScene& scene,
                          platform::WindowHandle window, const std::atomic<bool>* stop,
                          const platform::MessageObserver& progress) {
    // The stop flag and the progress observer travel in the options, so the load can be ended and
    // followed from outside.
    model::LoadOptions options;
    options.stop = stop;
    options.observer = progress;
    return model::LoadModel(path, scene, window, options);
  };
  services.postMessage = [](const platform::WindowMessage& message) {
    platform::PostWindowMessage(message, {});
  };
  services.workingSetBytes = &platform::WorkingSetBytes;
  services.clockNs = [] {
    // The steady clock does not jump when the system time is set, but its values mean something
    // only as differences.
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
  };
  services.postLoadDone = [](platform::WindowHandle viewer, uint32_t generation) {
    // The generation goes along as the WPARAM, so the message names the load it belongs to.
    // PostMessageW returns without waiting for the window procedure; false means that nothing was
    // queued.
    return PostMessageW(static_cast<HWND>(viewer), kLoadDoneMessage, generation, 0) != 0;
  };
  return services;
}

void RegisterViewerClass() {
  if (viewerClassRegistered) return;
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  // CS_OWNDC gives each window one device context for its whole life, which suits an OpenGL
  // context bound to it. CS_DBLCLKS is needed to receive double-click messages, and the redraw
  // styles repaint the whole window when its size changes.
  windowClass.style = CS_OWNDC | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &ViewerWndProc;
  windowClass.hInstance = moduleHandle;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kViewerClassName;
  // A class left by an earlier load of this module at the same address would keep the window
  // procedure of the unloaded image; no window of it can exist, since that load was unloaded.
  UnregisterClassW(kViewerClassName, moduleHandle);
  // The flag stays false when registration fails, so the next load tries again.
  viewerClassRegistered = RegisterClassExW(&windowClass) != 0;
}

void InitTreeViewControls() {
  if (treeControlsInitialised) return;
  // Set before the call, so the controls are initialised at most once, whatever the call returns.
  treeControlsInitialised = true;
  INITCOMMONCONTROLSEX controls = {};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_TREEVIEW_CLASSES;
  InitCommonControlsEx(&controls);
}

// The path as a UTF-16 string of its own; empty for a NULL or empty path.
std::u16string CopyPath(const wchar_t* path) {
  if (path == nullptr) return {};
  // On Windows wchar_t and char16_t are both 16 bits wide, so the text is copied without
  // conversion.
  return std::u16string(reinterpret_cast<const char16_t*>(path));
}

// MultiByteToWideChar of an ANSI text; empty when it yields no characters.
std::wstring AnsiToWide(const char* text) {
  // With the length -1 the count includes the terminating zero: 0 is a failure and 1 an empty
  // text.
  const int count = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (count <= 1) return {};
  std::wstring converted(static_cast<size_t>(count), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, converted.data(), count) <= 1) return {};
  // Drops the terminating zero that was converted too: "a.ifc" gives a count of 6 and a string of
  // 5.
  converted.resize(static_cast<size_t>(count - 1));
  return converted;
}

// Creates the state, then the window, attaches the one to the other and starts the load in the
// background. Each failure undoes what was made so far and returns null. The window is returned
// while the load is still running.
HWND LoadWindow(HWND parent, const wchar_t* path, int showFlags) {
  // Nothing is made for a load that cannot start.
  if (path == nullptr) return nullptr;
  // The load outlives this call, while the path belongs to the caller, so the thread gets a copy
  // of its own.
  std::u16string pathCopy = CopyPath(path);
  // Read before RegisterViewerClass sets the flag, since the driver start further down depends on
  // the earlier value.
  const bool firstWindow = !viewerClassRegistered;
  RegisterViewerClass();
  InitTreeViewControls();

  PluginState* state = new (std::nothrow) PluginState;
  if (state == nullptr) return nullptr;
  RECT parentRect = {};
  GetClientRect(parent, &parentRect);
  // Used when the parent gives no device context: 96 is the unscaled resolution.
  int logPixelsX = 96;
  if (HDC parentDc = GetDC(parent)) {
    logPixelsX = GetDeviceCaps(parentDc, LOGPIXELSX);
    ReleaseDC(parent, parentDc);
  }
  InitPluginLayout(*state, showFlags, parentRect.right - parentRect.left,
                   parentRect.bottom - parentRect.top, logPixelsX);

  HWND window = CreateWindowExW(0, kViewerClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                                0, 0, state->clientWidth, state->clientHeight, parent, nullptr,
                                moduleHandle, nullptr);
  // The state was not attached yet, so only this function knows of it and has to delete it.
  if (window == nullptr) {
    DeletePluginState(state);
    return nullptr;
  }
  // Until this line the user data is zero, so StateOfWindow returns null for messages sent while
  // the window is being created.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  SetFocus(window);

  BeginLoad(*state);
  // fetch_add returns the old value; adding 1 gives the number just stored, so a counter at 0
  // makes this load number 1.
  const uint32_t generation = state->loadGeneration.fetch_add(1) + 1;
  if (!SystemLoader().Start(window, std::move(pathCopy), *state, generation)) {
    // The state is detached first, so the messages sent by DestroyWindow no longer find it; after
    // that it can be deleted here.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
    DeletePluginState(state);
    return nullptr;
  }
  // The window's context is made when the load is done; the driver starts beside the load.
  if (firstWindow) StartGlDriver();
  StartLoadTimers(window, *state);
  return window;
}

// Reuses the window and its state for another file. The running load is discarded before the scene
// is emptied and the next load starts. Returns 0 when the load has started and 1 when it has not.
int LoadNext(HWND viewerWindow, const wchar_t* path, int showFlags) {
  PluginState* state = StateOfWindow(viewerWindow);
  if (state == nullptr || path == nullptr) return 1;
  std::u16string pathCopy = CopyPath(path);
  state->darkMode = DarkModeFromFlags(showFlags);
  DiscardRunningLoad(*state);
  if (state->glContext != nullptr) {
    // Textures belong to an OpenGL context and can be deleted only while it is current. This comes
    // before ResetRenderScene, while the scene still names its textures.
    wglMakeCurrent(static_cast<HDC>(state->deviceContext), static_cast<HGLRC>(state->glContext));
    ReleaseSceneTextures(state->scene);
  }
  BeginLoad(*state);
  model::ResetRenderScene(state->scene);
  // Selection and hover refer to the old model, whose indices mean nothing in the next one; -1
  // stands for no mesh, as in PickMeshByRay.
  state->selectedId = 0;
  state->hoverMesh = -1;
  if (state->treeWindow != nullptr && state->treeVisible) {
    ShowWindow(static_cast<HWND>(state->treeWindow), SW_HIDE);
  }
  const uint32_t generation = state->loadGeneration.fetch_add(1) + 1;
  if (!SystemLoader().Start(viewerWindow, std::move(pathCopy), *state, generation)) {
    // No thread holds the record: the window keeps it and shows an ended, empty load.
    state->loading = false;
    state->loadState.store(kLoadDone);
    state->noGeometry = true;
    state->meshCount = state->vertexCount = state->triangleCount = 0;
    InvalidateRect(viewerWindow, nullptr, FALSE);
    return 1;
  }
  StartLoadTimers(viewerWindow, *state);
  SetFocus(viewerWindow);
  InvalidateRect(viewerWindow, nullptr, FALSE);
  return 0;
}

}  // namespace

HINSTANCE ModuleHandle() { return moduleHandle; }

// Turns a handle received from outside into the state. The tests run in this order because the
// user data may be read as a PluginState pointer only once module and class are known to match.
// The result is also null for a viewer window with no state attached, so callers have to test it.
PluginState* StateOfWindow(HWND window) {
  if (window == nullptr || !IsWindow(window)) return nullptr;
  // Another program's window, or one of another class, carries user data of its own.
  if (reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE)) != moduleHandle) {
    return nullptr;
  }
  wchar_t className[64] = {};
  if (GetClassNameW(window, className, 64) == 0 || std::wcscmp(className, kViewerClassName) != 0) {
    return nullptr;
  }
  return reinterpret_cast<PluginState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

const Loader& SystemLoader() {
  // Built at the first call and shared by all viewer windows; the language makes the
  // initialisation of a local static safe against concurrent first calls.
  static const Loader loader(MakeSystemServices());
  return loader;
}

// Draws the view once more, reads it back as a 24-bit DIB and hands that to the clipboard. Returns
// 0 on success and 1 on failure, also while a load is running or before there is an OpenGL
// context.
int CopyViewToClipboard(HWND window, PluginState& state) {
  if (state.loading || state.glContext == nullptr) return 1;
  wglMakeCurrent(static_cast<HDC>(state.deviceContext), static_cast<HGLRC>(state.glContext));
  const int width = GetViewportWidth(state);
  const int height = state.clientHeight;
  if (width <= 0 || height <= 0) return 1;
  // Multiplied in 64 bits, so that the limit below tests the true size and not a wrapped one.
  const uint64_t imageBytes = uint64_t{DibStride(width)} * uint64_t(height);
  // A DIB states its size in 32 bits.
  if (imageBytes > 0x7FFFFFFFu - kDibHeaderBytes) return 1;
  RenderViewerFrame(window, state, nullptr, true);
  // The clipboard accepts only movable global memory, hence the lock to obtain an address and the
  // unlock before it is handed over.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, kDibHeaderBytes + static_cast<SIZE_T>(imageBytes));
  if (memory == nullptr) return 1;
  auto* bytes = static_cast<uint8_t*>(GlobalLock(memory));
  if (bytes == nullptr) {
    GlobalFree(memory);
    return 1;
  }
  WriteDibHeader(bytes, width, height);
  // Rows are padded to four bytes, as a DIB requires: a width of 801 has 2403 bytes of pixels and
  // a row of 2404. glReadPixels delivers the bottom row first, the row order of a DIB with
  // positive height.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width, height, GL_BGR_EXT, GL_UNSIGNED_BYTE, bytes + kDibHeaderBytes);
  GlobalUnlock(memory);
  // Asks for an ordinary repaint after the frame drawn for the copy.
  InvalidateRect(window, nullptr, FALSE);
  return PutOnClipboard(window, CF_DIB, memory) ? 0 : 1;
}

}  // namespace viewer

using viewer::PluginState;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    viewer::moduleHandle = module;
    // Module threads come and go; this spares DllMain the calls for each of them.
    DisableThreadLibraryCalls(module);
  } else if (reason == DLL_PROCESS_DETACH) {
    // DllMain runs under the loader lock, which an ending thread needs too, so waiting for a
    // thread here could deadlock.
    viewer::DetachPreviewThread();
    viewer::moduleHandle = nullptr;
  }
  return TRUE;
}

HWND __stdcall ListLoadW(HWND parent, wchar_t* path, int showFlags) {
  // No C++ exception may cross the C interface into the host, so this export, like the others that
  // call into the viewer, turns one into its failure value.
  try {
    return viewer::LoadWindow(parent, path, showFlags);
  } catch (...) {
    return nullptr;
  }
}

HWND __stdcall ListLoad(HWND parent, char* path, int showFlags) {
  if (path == nullptr) return nullptr;
  try {
    // The converted text only has to last for the call, since LoadWindow copies the path before
    // the load starts.
    std::wstring wideText = viewer::AnsiToWide(path);
    if (wideText.empty()) return nullptr;
    return viewer::LoadWindow(parent, wideText.c_str(), showFlags);
  } catch (...) {
    return nullptr;
  }
}

int __stdcall ListLoadNextW(HWND parent, HWND viewerWindow, wchar_t* path, int showFlags) {
  try {
    // The window alone identifies the viewer: LoadNext gets the state from it and returns 1 if it
    // is not one of this module's.
    return viewer::LoadNext(viewerWindow, path, showFlags);
  } catch (...) {
    return 1;
  }
}

int __stdcall ListLoadNext(HWND parent, HWND viewerWindow, char* path, int showFlags) {
  if (path == nullptr) return 1;
  try {
    std::wstring wideText = viewer::AnsiToWide(path);
    if (wideText.empty()) return 1;
    return viewer::LoadNext(viewerWindow, wideText.c_str(), showFlags);
  } catch (...) {
    return 1;
  }
}

void __stdcall ListCloseWindow(HWND viewerWindow) { DestroyWindow(viewerWindow); }

void __stdcall ListGetDetectString(char* detect, int maxLength) {
  if (detect == nullptr || maxLength <= 0) return;
  // Copies at most maxLength - 1 characters and always ends with a zero, so a short buffer
  // receives a cut expression.
  lstrcpynA(detect, viewer::kDetectString, maxLength);
}

void __stdcall ListSetDefaultParams(void* defaultParams) {}

int __stdcall ListSearchTextW(HWND viewerWindow, wchar_t* searchString, int searchParameter) {
  try {
    return viewer::SearchViewerText(viewerWindow, searchString, searchParameter);
  } catch (...) {
    return 1;
  }
}

int __stdcall ListSearchText(HWND viewerWindow, char* searchString, int searchParameter) {
  if (searchString == nullptr) return 1;
  try {
    std::wstring wideText = viewer::AnsiToWide(searchString);
    if (wideText.empty()) return 1;
    // data() of a non-const string gives the writable pointer that the wide export's signature
    // asks for.
    return ListSearchTextW(viewerWindow, wideText.data(), searchParameter);
  } catch (...) {
    return 1;
  }
}

// Command 2 brings new show flags, of which the dark mode is used; command 1 copies the view.
// Other commands return 0 without doing anything.
int __stdcall ListSendCommand(HWND viewerWindow, int command, int parameter) {
  if (viewerWindow == nullptr) return 1;
  PluginState* state = viewer::StateOfWindow(viewerWindow);
  if (state == nullptr) return 1;
  try {
    if (command == 2) {
      const bool dark = viewer::DarkModeFromFlags(parameter);
      // Recolouring and repainting are left out when the mode stays the same.
      if (dark != state->darkMode) {
        state->darkMode = dark;
        viewer::ApplyTreeColors(*state);
        InvalidateRect(viewerWindow, nullptr, FALSE);
      }
      return 0;
    }
    if (command == 1) return viewer::CopyViewToClipboard(viewerWindow, *state);
    return 0;
  } catch (...) {
    return 1;
  }
}

HBITMAP __stdcall ListGetPreviewBitmapW(wchar_t* fileToLoad, int width, int height,
                                        char* contentBuffer, int contentLength) {
  try {
    return viewer::GetPreviewBitmap(fileToLoad, width, height);
  } catch (...) {
    return nullptr;
  }
}

HBITMAP __stdcall ListGetPreviewBitmap(char* fileToLoad, int width, int height, char* contentBuffer,
                                       int contentLength) {
  if (fileToLoad == nullptr) return nullptr;
  try {
    std::wstring wideText = viewer::AnsiToWide(fileToLoad);
    // An empty result means that the name could not be converted or was empty, so no preview is
    // attempted.
    if (wideText.empty()) return nullptr;
    return viewer::GetPreviewBitmap(wideText.c_str(), width, height);
  } catch (...) {
    return nullptr;
  }
}

void __stdcall ListIfcSetLogCallback(model::LogCallback callback, int level) {
  try {
    // There is no return value, so a failure to set the callback is not reported to the caller.
    model::SetLogCallback(callback, level);
  } catch (...) {
  }
}

}  // extern "C"
