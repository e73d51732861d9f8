// Shared by the Windows sources of src/viewer: the window procedure, the renderer and the
// exports. Include only from *_win32.cpp files.
#pragma once

#include <windows.h>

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
void DrawZoomBox(const PluginState& state);
void DrawSelectedElementMeshes(const PluginState& state);
// Makes the window's OpenGL context; false (with nothing kept) when any step fails.
[[nodiscard]] bool CreateGlContext(HWND window, PluginState& state);
void ReleaseGlContext(HWND window, PluginState& state);
// Deletes the scene's texture names; the context that made them must be current.
void ReleaseSceneTextures(model::RenderScene& scene);
// The mesh under client pixel (x, y), -1 for none.
int64_t PickMeshAtPoint(PluginState& state, int x, int y);

// ---- Copy ----
// Command 1: the view as CF_DIB on the clipboard; 0 when the clipboard took it, else 1.
int CopyViewToClipboard(HWND window, PluginState& state);

}  // namespace viewer
