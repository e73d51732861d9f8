// Shared by the Windows sources of src/viewer: the window procedure, the renderer and the
// exports. Include only from *_win32.cpp files.
#pragma once

#include <windows.h>
// After <windows.h>.
#include <commctrl.h>

#include "viewer.h"

namespace viewer {

// ---- Module ----
constexpr wchar_t kViewerClassName[] = L"VantrelGLWndClass";
constexpr UINT kLoadDoneMessage = WM_APP + 1;
constexpr UINT kZoomToSelectionMessage = WM_APP + 2;
constexpr UINT_PTR kDiagnosticsTimer = 1;
// Runs the completed-load handler when the load's own message was lost.
constexpr UINT_PTR kLoadWatchTimer = 2;
constexpr UINT kTimerPeriodMs = 250;

// The module handle kept by DllMain.
HINSTANCE ModuleHandle();
// The PluginState of a viewer window of this module; nullptr for any other window.
PluginState* StateOfWindow(HWND window);
// The loader services with the real calls.
const Loader& SystemLoader();

// ---- Window ----
LRESULT CALLBACK ViewerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Starts the load watch, and the diagnostics timer when its overlay is on.
void StartLoadTimers(HWND window, const PluginState& state);

// ---- Renderer ----
void RenderViewerFrame(HWND window, PluginState& state, HDC paintDc, bool copyMode);
void ApplyViewProjection(const PluginState& state);
void UploadPendingTextures(model::RenderScene& scene);
void DrawSceneMeshes(const model::RenderScene& scene, bool showCurves);
// `drawn`, when given, holds each mesh's index list to draw in place of its own.
void DrawMeshes(std::span<const model::RenderMesh> meshes, bool showCurves,
                std::span<const std::span<const uint32_t>> drawn = {});
void DrawZoomBox(const PluginState& state);
void DrawSelectedElementMeshes(const PluginState& state);
// Depth test, colour material and light 0 as the viewer sets them (the light in eye space);
// leaves the modelview matrix the identity.
void SetViewerLighting();
// The viewer's double-buffered RGBA format (32 colour, 24 depth, 8 stencil bits) on `dc`.
[[nodiscard]] bool SetViewerPixelFormat(HDC dc);
// Makes the window's OpenGL context; false (with nothing kept) when any step fails.
[[nodiscard]] bool CreateGlContext(HWND window, PluginState& state);
// A hidden window with an OpenGL context current on the calling thread, for drawing offscreen.
// Everything made is released in reverse order by the thread that made it, leaving no context
// current.
class OffscreenContext {
 public:
  OffscreenContext() = default;
  OffscreenContext(const OffscreenContext&) = delete;
  OffscreenContext& operator=(const OffscreenContext&) = delete;
  ~OffscreenContext();
  // False when any step fails; what was made is released by the destructor.
  [[nodiscard]] bool Create(int width, int height);
  // Makes the context current on the calling thread; it may be current on one thread at a time.
  [[nodiscard]] bool MakeCurrent();
  // Leaves the calling thread without a current context.
  void ReleaseCurrent();

 private:
  HWND window_ = nullptr;
  HDC dc_ = nullptr;
  HGLRC context_ = nullptr;
};
// Starts the OpenGL driver on a thread of its own, whose context is released at once: the
// first context of a process pays for the driver's start, which then runs beside the load.
void StartGlDriver();
void ReleaseGlContext(HWND window, PluginState& state);
// Deletes the scene's texture names; the context that made them must be current.
void ReleaseSceneTextures(model::RenderScene& scene);
// The mesh under client pixel (x, y), -1 for none.
int64_t PickMeshAtPoint(PluginState& state, int x, int y);

// ---- Overlays ----
void DrawStatusBar(HWND window, const PluginState& state);
void DrawDiagnosticsOverlay(HWND window, const PluginState& state);
// The read-out of mesh `meshIndex` (a valid index) beside the cursor; false without a device
// context.
bool DrawHoverPanel(HDC dc, const model::RenderScene& scene, size_t meshIndex, bool darkMode,
                    int mouseX, int mouseY, int viewWidth, int viewHeight, bool justCopied);

// ---- Tree panel ----
// Key T (in the view or the panel) and Escape (in the panel): shows or hides the panel.
void ToggleTreePanel(HWND viewer, PluginState& state);
// Rebuilds every item from the scene's spatial tree without notifying the view.
void FillEntityTree(PluginState& state);
void ApplyTreeColors(PluginState& state);
// The first item carrying `id` below `parent` (TVI_ROOT: the whole tree), depth first.
HTREEITEM FindTreeItemByExpressID(HWND tree, HTREEITEM parent, ExpressID id);
// Makes the item of `id` the caret and reveals it; 0, or an id without an item, clears the
// caret. The view's selection is the caller's to set: the change is not notified.
void SelectTreeItemByExpressID(PluginState& state, ExpressID id);
LRESULT CALLBACK TreePanelWndProc(HWND tree, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Search ----
// ListSearchTextW: 0 when an element was found (selected, framed and repainted), else 1.
int SearchViewerText(HWND viewer, const wchar_t* text, int flags);

// ---- Thumbnails ----
// ListGetPreviewBitmapW: the thumbnail as a premultiplied 32-bit DIB section, or NULL.
HBITMAP GetPreviewBitmap(const wchar_t* path, int width, int height);
// DllMain at process detach: forgets a preview thread that still runs.
void DetachPreviewThread();

// ---- Copy ----
// Command 1: the view as CF_DIB on the clipboard; 0 when the clipboard took it, else 1.
int CopyViewToClipboard(HWND window, PluginState& state);
// Empties the clipboard and hands it `memory` (movable global memory) in `format`; frees the
// memory and is false when the clipboard cannot be opened or refuses it.
[[nodiscard]] bool PutOnClipboard(HWND owner, UINT format, HGLOBAL memory);

}  // namespace viewer
