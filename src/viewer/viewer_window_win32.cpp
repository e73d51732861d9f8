// The viewer window's procedure: layout, painting, the camera gestures, keys, timers, the
// completed load and the teardown.
#include <GL/gl.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>

#include "viewer_internal.h"

namespace viewer {

namespace {

// COLORREF stores its bytes as 0x00BBGGRR; these greys have equal channels (200 and 60), so the
// order does not show. A tinted colour here would need blue written first.
constexpr COLORREF kMessageTextDark = 0xC8C8C8;
constexpr COLORREF kMessageTextLight = 0x3C3C3C;

// Marks the whole client area for a later WM_PAINT and returns 0, so a handler can end with it as
// its message result. Several calls before the next paint merge into one frame.
LRESULT Repaint(HWND window) {
  InvalidateRect(window, nullptr, FALSE);
  return 0;
}

// Fills the client area itself, because WM_ERASEBKGND is answered without painting. DT_VCENTER
// only works together with DT_SINGLELINE, so the text must stay on one line.
void PaintMessage(HDC dc, HWND window, const PluginState& state, const wchar_t* text,
                  UINT extraFormat) {
  RECT client;
  GetClientRect(window, &client);
  FillRect(dc, &client,
           static_cast<HBRUSH>(GetStockObject(state.darkMode ? DKGRAY_BRUSH : LTGRAY_BRUSH)));
  SetTextColor(dc, state.darkMode ? kMessageTextDark : kMessageTextLight);
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text, -1, &client, extraFormat | DT_SINGLELINE | DT_VCENTER | DT_CENTER);
}

// BeginPaint and EndPaint run even without a state: they validate the window, and without them
// Windows would keep sending WM_PAINT. The loading test comes first because a context kept from an
// earlier load may exist while the loader owns the scene.
void OnPaint(HWND window, PluginState* state) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (state != nullptr && dc != nullptr) {
    if (state->loading) {
      PaintMessage(dc, window, *state, L"Loading...", 0);
      if (state->showDiagnostics) DrawDiagnosticsOverlay(window, *state);
    } else if (state->glContext != nullptr) {
      RenderViewerFrame(window, *state, dc, false);
    } else if (state->noGeometry) {
      PaintMessage(dc, window, *state, L"No geometry found in this IFC file.", DT_NOPREFIX);
    }
  }
  EndPaint(window, &paint);
}

// The new client size must be stored before GetViewportWidth is asked, since the panel and the GL
// viewport are both placed by its result.
void OnSize(HWND window, PluginState& state, LPARAM lParam) {
  ApplyClientSize(state, LOWORD(lParam), HIWORD(lParam));
  const int width = GetViewportWidth(state);
  if (state.treeWindow != nullptr && state.treeVisible) {
    MoveWindow(static_cast<HWND>(state.treeWindow), width, 0, state.panelWidth, state.clientHeight,
               TRUE);
  }
  // The projection reads the scene's radius, which belongs to the loader during a load.
  if (state.glContext != nullptr && !state.loading) {
    // OpenGL calls act on whichever context is current on the thread, so the window's own is
    // selected before the viewport and projection change.
    wglMakeCurrent(static_cast<HDC>(state.deviceContext), static_cast<HGLRC>(state.glContext));
    glViewport(0, 0, width, state.clientHeight);
    ApplyViewProjection(state);
  }
}

// Reached from the load's message and from the watch timer. Whichever comes first clears
// `loading`, which turns the other into a no-op; a message from an older load fails the generation
// test.
LRESULT OnLoadDone(HWND window, PluginState& state, WPARAM generation) {
  // A stale message, or one whose load the watch timer already took.
  if (static_cast<uint32_t>(generation) != state.loadGeneration.load() || !state.loading) {
    return 0;
  }
  // The loader thread must have ended before anything below reads the scene; from here on the
  // window's thread owns it.
  if (state.loaderThread.Joinable()) state.loaderThread.Join();
  state.loading = false;
  state.selectedId = 0;
  KillTimer(window, kDiagnosticsTimer);
  KillTimer(window, kLoadWatchTimer);
  if (state.scene.meshes.empty()) {
    state.noGeometry = true;
    state.meshCount = state.vertexCount = state.triangleCount = 0;
    return Repaint(window);
  }
  if (state.treeWindow != nullptr && state.treeVisible) {
    FillEntityTree(state);
    MoveWindow(static_cast<HWND>(state.treeWindow), GetViewportWidth(state), 0, state.panelWidth,
               state.clientHeight, TRUE);
    ShowWindow(static_cast<HWND>(state.treeWindow), SW_SHOW);
  }
  // A context from an earlier load is reused. When none can be made, the view falls back to the
  // same message as a file without geometry.
  if (state.glContext == nullptr && !CreateGlContext(window, state)) {
    state.noGeometry = true;
    return Repaint(window);
  }
  const SceneCounts counts = CountSceneMeshes(state.scene);
  state.meshCount = counts.meshCount;
  state.vertexCount = counts.vertexCount;
  state.triangleCount = counts.triangleCount;
  state.showCurves = HasOnlyCurveMeshes(state.scene);
  ResetView(state);
  return Repaint(window);
}

// Each timer stops itself once its reason is gone, so a tick that arrives after the load ended
// does no harm.
LRESULT OnTimer(HWND window, PluginState& state, WPARAM id) {
  if (id == kDiagnosticsTimer) {
    if (state.loading && state.showDiagnostics) return Repaint(window);
    KillTimer(window, kDiagnosticsTimer);
    return 0;
  }
  if (id == kLoadWatchTimer) {
    // Passing the current generation satisfies the check in OnLoadDone, so the timer does exactly
    // what the lost message would have done. While the load still runs, the timer just keeps
    // ticking every 250 ms.
    if (CurrentLoadFinished(state)) return OnLoadDone(window, state, state.loadGeneration.load());
    if (!state.loading) KillTimer(window, kLoadWatchTimer);
    return 0;
  }
  return 0;
}

// A splitter drag takes precedence, then hovering when no button is down, and only then the camera
// gesture.
LRESULT OnMouseMove(HWND window, PluginState& state, int x, int y) {
  state.mouseX = x;
  state.mouseY = y;
  if (state.splitterDragging) {
    const int width = SplitterDragWidth(state, x);
    if (width == state.panelWidth) return 0;
    state.panelWidth = width;
    const int viewWidth = GetViewportWidth(state);
    if (state.treeWindow != nullptr) {
      MoveWindow(static_cast<HWND>(state.treeWindow), viewWidth, 0, state.panelWidth,
                 state.clientHeight, TRUE);
    }
    if (state.glContext != nullptr) {
      wglMakeCurrent(static_cast<HDC>(state.deviceContext), static_cast<HGLRC>(state.glContext));
      glViewport(0, 0, viewWidth, state.clientHeight);
    }
    return Repaint(window);
  }
  // Leave tracking ends once WM_MOUSELEAVE has been delivered, so it is requested again on every
  // move. Without it the hovered mesh would stay marked after the cursor left the window.
  TRACKMOUSEEVENT track = {};
  track.cbSize = sizeof(track);
  track.dwFlags = TME_LEAVE;
  track.hwndTrack = window;
  TrackMouseEvent(&track);
  if (!state.buttonDown) {
    // Picking reads the scene, which belongs to the loader during a load.
    if (state.glContext == nullptr || state.loading) return 0;
    const int64_t hit = PickMeshAtPoint(state, x, y);
    if (hit != state.hoverMesh) {
      state.hoverMesh = hit;
      return Repaint(window);
    }
    // The read-out sits beside the cursor, so it needs a new frame even when the mesh under it is
    // unchanged.
    if (state.showHoverPanel) return Repaint(window);
    return 0;
  }
  UpdateGesture(state, x, y);
  return Repaint(window);
}

LRESULT OnLeftDown(HWND window, PluginState& state, WPARAM keys, int x, int y) {
  // The grab strip is the last `splitterWidth` pixels of the view: with a view 800 wide and a
  // splitter of 6, a press at x = 794 or beyond starts a drag. WM_SETCURSOR uses the same left
  // edge for the resize cursor, so change both together.
  if (state.treeVisible && x >= GetViewportWidth(state) - state.splitterWidth) {
    state.splitterDragging = true;
    state.pressX = x;
    state.pressY = y;
    state.pressPanelWidth = state.panelWidth;
    SetFocus(window);
    SetCapture(window);
    return 0;
  }
  SetFocus(window);
  BeginLeftGesture(state, x, y, (keys & MK_SHIFT) != 0);
  // Capture keeps the moves and the release coming to this window even when the cursor is dragged
  // outside it.
  SetCapture(window);
  return 0;
}

// Serves both the left and the right button. The end of a splitter drag returns early so that it
// never counts as a click and leaves the selection alone.
LRESULT OnButtonUp(HWND window, PluginState& state) {
  if (state.splitterDragging) {
    state.splitterDragging = false;
    ReleaseCapture();
    return 0;
  }
  const ReleaseResult release = EndGesture(state);
  ReleaseCapture();
  if (!release.click) return release.repaint ? Repaint(window) : 0;
  state.selectedId = ClickSelection(state);
  // The tree follows the view here without notifying back, which is why `selectedId` is set first
  // by hand.
  SelectTreeItemByExpressID(state, state.selectedId);
  return Repaint(window);
}

LRESULT OnNotify(HWND window, PluginState& state, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header == nullptr || state.treeWindow == nullptr ||
      header->hwndFrom != static_cast<HWND>(state.treeWindow)) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  switch (header->code) {
    case TVN_SELCHANGEDW:
      // Caret changes made by the program itself are ignored; otherwise they would overwrite the
      // view's selection as if the user had picked an item.
      if (state.suppressTreeNotify) return 0;
      state.selectedId =
          static_cast<ExpressID>(reinterpret_cast<const NMTREEVIEWW*>(lParam)->itemNew.lParam);
      return Repaint(window);
    case NM_DBLCLK:
      ZoomToSelectedElement(state);
      return Repaint(window);
    default:
      return 0;
  }
}

// Middle click without movement: the full read-out of the mesh under the press as text.
LRESULT OnMiddleUp(HWND window, PluginState& state) {
  // Decided before the flags are cleared below, since `moved` is what tells a click from a pan.
  const bool copy = !state.moved && !state.splitterDragging && !state.loading;
  const int64_t mesh = state.pressHoverMesh;
  state.buttonDown = false;
  state.moved = false;
  ReleaseCapture();
  if (!copy) return 0;
  const std::u16string text = BuildPropertiesText(state.scene, mesh);
  if (text.empty()) return 0;
  // CF_UNICODETEXT must end in a null character, so it is counted: 10 characters take 22 bytes.
  // The clipboard also requires movable memory.
  const SIZE_T bytes = (text.size() + 1) * sizeof(char16_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) return 0;
  void* target = GlobalLock(memory);
  if (target == nullptr) {
    GlobalFree(memory);
    return 0;
  }
  std::memcpy(target, text.c_str(), bytes);
  GlobalUnlock(memory);
  // PutOnClipboard disposes of the memory on failure too, so it must not be freed here.
  if (!PutOnClipboard(window, CF_UNICODETEXT, memory)) return 0;
  // 0 means no copy: a tick count that wraps to 0 is taken as 1.
  state.copyTick = std::max<DWORD>(GetTickCount(), 1);
  return Repaint(window);
}

// HandleViewerKey changes the state; this method does the part that needs a window. The
// diagnostics timer runs only during a load, when nothing else would refresh the overlay.
LRESULT OnKeyDown(HWND window, PluginState& state, WPARAM key, UINT message, LPARAM lParam) {
  switch (HandleViewerKey(state, static_cast<uint32_t>(key))) {
    case KeyResult::kNotHandled:
      return DefWindowProcW(window, message, key, lParam);
    case KeyResult::kToggleTree:
      ToggleTreePanel(window, state);
      return 0;
    case KeyResult::kDiagnosticsToggled:
      if (state.loading && state.showDiagnostics) {
        SetTimer(window, kDiagnosticsTimer, kTimerPeriodMs, nullptr);
      } else {
        KillTimer(window, kDiagnosticsTimer);
      }
      return Repaint(window);
    case KeyResult::kRepaint:
      return Repaint(window);
  }
  return 0;
}

// The last message a window receives. If HandOverToLoader returns true, only the GL context is
// released and the thread detached, and the state is not deleted here. Otherwise the thread is
// joined and everything is released.
LRESULT OnNcDestroy(HWND window, PluginState* state) {
  if (state == nullptr) return 0;
  if (state->treeWindow != nullptr && state->treeBaseProc != nullptr) {
    SetWindowLongPtrW(static_cast<HWND>(state->treeWindow), GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(state->treeBaseProc));
    state->treeWindow = nullptr;
    state->treeBaseProc = nullptr;
  }
  // Any message that still arrives finds no state and takes the stateless path of ViewerWndProc.
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  if (HandOverToLoader(*state)) {
    // The scene holds no textures during a load: every reload released them first.
    ReleaseGlContext(window, *state);
    state->loaderThread.Detach();
    return 0;
  }
  if (state->loaderThread.Joinable()) state->loaderThread.Join();
  // Texture names can only be deleted while their context is current, so they go before the
  // context, and the state that holds both goes last.
  if (state->glContext != nullptr) {
    wglMakeCurrent(static_cast<HDC>(state->deviceContext), static_cast<HGLRC>(state->glContext));
    ReleaseSceneTextures(state->scene);
  }
  ReleaseGlContext(window, *state);
  DeletePluginState(state);
  return 0;
}

}  // namespace

bool PutOnClipboard(HWND owner, UINT format, HGLOBAL memory) {
  if (!OpenClipboard(owner)) {
    GlobalFree(memory);
    return false;
  }
  // Emptying also makes `owner` the clipboard's owner, and it has to happen before the new data is
  // set.
  EmptyClipboard();
  const bool taken = SetClipboardData(format, memory) != nullptr;
  CloseClipboard();
  // Once taken the memory is the clipboard's.
  if (!taken) GlobalFree(memory);
  return taken;
}

// Setting a timer with an id already in use replaces it, so calling this again for a reload does
// not add a second one.
void StartLoadTimers(HWND window, const PluginState& state) {
  if (state.loading && state.showDiagnostics) {
    SetTimer(window, kDiagnosticsTimer, kTimerPeriodMs, nullptr);
  } else {
    KillTimer(window, kDiagnosticsTimer);
  }
  SetTimer(window, kLoadWatchTimer, kTimerPeriodMs, nullptr);
}

// The state pointer is null until one is attached and again after WM_NCDESTROY. The first switch
// holds the messages that need no state or cope with null; everything after the null check may
// dereference it.
LRESULT CALLBACK ViewerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  PluginState* state = reinterpret_cast<PluginState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    // Claims the background is erased, which avoids a flash before each frame.
    case WM_ERASEBKGND:
      return 1;
    // Asks a dialog-style host to pass on keys such as Tab, Escape and the arrows instead of using
    // them for navigation.
    case WM_GETDLGCODE:
      return DLGC_WANTALLKEYS | DLGC_WANTCHARS;
    case WM_PAINT:
      OnPaint(window, state);
      return 0;
    case WM_NCDESTROY:
      return OnNcDestroy(window, state);
    default:
      break;
  }
  if (state == nullptr) {
    if (message == WM_TIMER || message == WM_MOUSELEAVE) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  // The signed macros matter under capture: 10 pixels left of the client area is -10, where LOWORD
  // would give 65526. The values mean something only for mouse messages.
  const int x = GET_X_LPARAM(lParam);
  const int y = GET_Y_LPARAM(lParam);
  switch (message) {
    case WM_SIZE:
      OnSize(window, *state, lParam);
      return Repaint(window);
    case WM_SETCURSOR:
      if (LOWORD(lParam) == HTCLIENT && state->treeVisible) {
        POINT cursor;
        GetCursorPos(&cursor);
        ScreenToClient(window, &cursor);
        const int width = GetViewportWidth(*state);
        if (state->splitterDragging ||
            (cursor.x >= width - state->splitterWidth && cursor.x <= width)) {
          SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
          // A nonzero result stops further processing, so the default handling does not put the
          // arrow back.
          return 1;
        }
      }
      break;
    case WM_KEYDOWN:
      return OnKeyDown(window, *state, wParam, message, lParam);
    case WM_TIMER:
      return OnTimer(window, *state, wParam);
    case WM_MOUSEMOVE:
      return OnMouseMove(window, *state, x, y);
    case WM_LBUTTONDOWN:
      return OnLeftDown(window, *state, wParam, x, y);
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      SetFocus(window);
      BeginPanGesture(*state, x, y, message == WM_MBUTTONDOWN);
      SetCapture(window);
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      return OnButtonUp(window, *state);
    case WM_MBUTTONUP:
      return OnMiddleUp(window, *state);
    case WM_NOTIFY:
      return OnNotify(window, *state, message, wParam, lParam);
    case WM_LBUTTONDBLCLK:
      if (!state->loading) ResetView(*state);
      return Repaint(window);
    case WM_MOUSEWHEEL: {
      // Unlike the other mouse messages, the wheel reports screen coordinates, so they are
      // converted before use.
      POINT cursor{x, y};
      ScreenToClient(window, &cursor);
      ApplyWheel(*state, GET_WHEEL_DELTA_WPARAM(wParam), cursor.x, cursor.y);
      return Repaint(window);
    }
    case WM_MOUSELEAVE:
      if (state->hoverMesh != -1) {
        state->hoverMesh = -1;
        return Repaint(window);
      }
      return 0;
    case kLoadDoneMessage:
      return OnLoadDone(window, *state, wParam);
    case kZoomToSelectionMessage:
      ZoomToSelectedElement(*state);
      return Repaint(window);
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace viewer
