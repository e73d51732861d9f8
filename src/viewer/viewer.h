// Viewer and plugin interface: the per-window PluginState, the load hand-over between a viewer
// window and its loader thread, the camera, layout and input rules of the viewer window, the
// layout of the copied image, the texts and layout of the overlays, the property read-out,
// picking by boxes, the element search, and the thumbnail loads. Everything here builds on both
// targets; the window, OpenGL and export code that uses it is in the *_win32.cpp files.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "platform.h"

namespace viewer {

using model::ExpressID;

// ---- Display modes and gestures ----
enum class DisplayMode : uint8_t { kFaces = 0, kFacesSharp = 1, kWireframe = 2, kFacesAll = 3 };
// Key G: (mode + 1) & 3.
DisplayMode NextDisplayMode(DisplayMode mode);
// "Faces", "Faces+Sharp", "Wireframe", "Faces+All"; any other value gives "Faces".
std::u16string_view DisplayModeName(uint8_t mode);

enum class DragMode : int32_t {
  kNone = 0,
  kOrbit = 1,
  kPanMiddle = 2,
  kPanRight = 3,
  kZoomBox = 4
};

// ---- Threads that may outlive the export that starts them ----
// A thread of this module. Joined or detached explicitly; the destructor detaches.
class ModuleThread {
 public:
  ModuleThread() = default;
  ~ModuleThread();
  ModuleThread(ModuleThread&& other) noexcept;
  ModuleThread& operator=(ModuleThread&& other) noexcept;  // detaches the thread it held
  ModuleThread(const ModuleThread&) = delete;
  ModuleThread& operator=(const ModuleThread&) = delete;

  bool Joinable() const { return handle_ != nullptr; }
  void Join();  // waits without a time-out
  // Joins when the thread ends within `timeoutMs`; false (still joinable) otherwise.
  [[nodiscard]] bool JoinFor(uint32_t timeoutMs);
  void Detach();

 private:
  friend ModuleThread LaunchModuleThread(std::function<void()> body);
  void* handle_ = nullptr;  // a thread HANDLE, or the POSIX stand-in's record
};

// Runs `body` on a thread that holds a reference to this module until it has ended (on
// Windows it ends in FreeLibraryAndExitThread), so unloading the module while it runs never
// runs unmapped code. A failed launch returns a thread that is not joinable; `body` never runs.
[[nodiscard]] ModuleThread LaunchModuleThread(std::function<void()> body);

// ---- Plugin state ----
// Who frees a PluginState (its loadState).
constexpr int32_t kLoadRunning = 0;     // the loader thread may still use the record
constexpr int32_t kLoadWindowGone = 1;  // the window died during the load: the loader frees it
constexpr int32_t kLoadDone = 2;        // the load ended or was discarded: the window frees it

// Everything of one viewer window. Window-system handles are opaque here (HWND, HDC, HGLRC,
// WNDPROC on Windows).
struct PluginState {
  void* glContext = nullptr;
  void* deviceContext = nullptr;
  double loadTimeMs = 0.0;  // whole milliseconds of the last load
  uint64_t peakMemoryBytes = 0;
  int64_t hoverMesh = -1;
  platform::WindowHandle treeWindow = nullptr;
  void* treeBaseProc = nullptr;
  double dpiScale = 1.0;
  ModuleThread loaderThread;
  model::RenderScene scene;
  float pitch = 30.0f;  // degrees about x
  float yaw = -45.0f;   // degrees about y
  float zoom = 1.0f;
  float panX = 0.0f;  // eye space, world units at the target's depth
  float panY = 0.0f;
  glm::dvec3 target{0.0};
  int clientWidth = 1;
  int clientHeight = 1;
  DragMode dragMode = DragMode::kNone;
  float pressPitch = 0.0f;
  float pressYaw = 0.0f;
  float pressPanX = 0.0f;
  float pressPanY = 0.0f;
  // kLoadRunning, kLoadWindowGone or kLoadDone. The window and the loader thread change it only
  // by exchange (load start) and compare-and-swap (load end, reload, window destruction).
  std::atomic<int32_t> loadState{kLoadRunning};
  // Number of the current load; raised by the user-interface thread only.
  std::atomic<uint32_t> loadGeneration{0};
  // The generation of the last load whose thread has ended, stored by that thread before its
  // compare-and-swap of loadState; lets the window notice a load whose message was lost.
  std::atomic<uint32_t> finishedGeneration{0};
  // Set by the window when it no longer wants the running load (destroyed, or reloading): the
  // load then posts no more progress and ends early. Cleared when a load starts.
  std::atomic<bool> loadStop{false};
  // Held by the sampler's thread around each test of `loadStop` and the post after it, and by
  // the window while it sets `loadStop`, so that nothing is posted once the window stopped the
  // load.
  std::mutex progressPostMutex;
  uint32_t meshCount = 0;
  uint32_t vertexCount = 0;
  uint32_t triangleCount = 0;
  uint32_t copyTick = 0;
  int panelWidth = 300;
  int splitterWidth = 6;
  int pressPanelWidth = 0;
  uint32_t selectedId = 0;
  int pressX = 0;
  int pressY = 0;
  int mouseX = 0;
  int mouseY = 0;
  bool darkMode = false;
  DisplayMode displayMode = DisplayMode::kFaces;
  bool showCurves = false;
  bool orthographic = false;
  bool buttonDown = false;
  bool moved = false;
  int64_t pressHoverMesh = -1;
  bool loading = true;  // while set the scene belongs to the loader thread
  bool noGeometry = false;
  bool showStatusBar = false;
  bool showHoverPanel = false;
  bool showDiagnostics = false;
  bool treeVisible = false;
  bool splitterDragging = false;
  bool suppressTreeNotify = false;
};

// Dark mode is bit 0x80 of the host's show flags and command parameters.
bool DarkModeFromFlags(int flags);

// The measured members at creation: `darkMode`, the client size (each at least 1), `dpiScale`
// (logPixelsX / 96, 1.0 for a value <= 0), `splitterWidth` and `panelWidth`.
void InitPluginLayout(PluginState& state, int showFlags, int parentWidth, int parentHeight,
                      int logPixelsX);

// ---- Loader thread and memory sampler ----
constexpr uint32_t kSamplerPeriodMs = 20;

// Keeps the memory sampler running until the load's end, which ends the sampler's pause at
// once: the loader then waits for one last sample, not for the rest of a period.
class SamplerSwitch {
 public:
  bool Running() const;
  // Waits `periodMs`, or less once Stop was called; true while still running.
  [[nodiscard]] bool Pause(uint32_t periodMs);
  void Stop();

 private:
  // Guards running_: the sampler reads it, the loader clears it once.
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool running_ = true;
};

// A load's progress messages, posted by the sampler's thread rather than by the load's: under
// Wine a post takes up to milliseconds, for which the thread that crossed a percentage held up
// its share of the load. Every message is posted, in the order it was put.
class ProgressRelay {
 public:
  // From the load's reporter, which puts one message at a time.
  void Put(const platform::WindowMessage& message);
  // On the sampler's thread: posts what was put since the last call, unless `stop` is set;
  // each test of `stop` and the post after it hold `postMutex` (when given).
  void PostPut(const std::atomic<bool>* stop,
               const std::function<void(const platform::WindowMessage&)>& post,
               std::mutex* postMutex = nullptr);

 private:
  // A load reports each percentage from 0 to 100 at most once, rising.
  static constexpr size_t kRoom = 128;
  std::array<platform::WindowMessage, kRoom> messages_{};
  std::atomic<size_t> put_{0};
  size_t posted_ = 0;  // the sampler's thread's own
};

// What one load needs from the system. The Windows build fills it with the real calls; tests
// give stand-ins.
struct LoaderServices {
  // model::LoadModel with the state's stop flag, its progress messages going to `progress`
  // (empty: posted by the load itself); may throw.
  std::function<bool(std::u16string_view path, model::RenderScene& scene,
                     platform::WindowHandle progressWindow, const std::atomic<bool>* stop,
                     const platform::MessageObserver& progress)>
      loadModel;
  std::function<void(const platform::WindowMessage&)> postMessage;  // PostMessageW
  std::function<uint64_t()> workingSetBytes;                        // 0 when the query fails
  uint32_t samplerPeriodMs = kSamplerPeriodMs;                      // between two samples
  std::function<int64_t()> clockNs;                                 // monotonic
  // LoadDoneMessage with the generation; false when the post failed.
  std::function<bool(platform::WindowHandle viewer, uint32_t generation)> postLoadDone;
};

enum class LoadEnd { kPosted, kPostFailed, kFreed, kDiscarded };

class Loader {
 public:
  explicit Loader(LoaderServices services) : services_(std::move(services)) {}

  // The loader thread's body: runs the load into the state's scene while sampling the working
  // set, stores `loadTimeMs` and `peakMemoryBytes`, then hands the record over by loadState:
  // running -> posts LoadDoneMessage; window gone -> frees `state`; discarded -> nothing.
  // An exception leaving the load resets the scene, so a half-built scene is never shown.
  LoadEnd Run(platform::WindowHandle viewer, std::u16string_view path, PluginState* state,
              uint32_t generation) const;

  // Starts Run on a module thread kept in `state.loaderThread`; false when no thread could be
  // started (nothing then runs and nothing is posted).
  [[nodiscard]] bool Start(platform::WindowHandle viewer, std::u16string path, PluginState& state,
                           uint32_t generation) const;

  // The sampler's body: peak = max(peak, sample) at once (whether or not `running` is still
  // on), after every pause that ends with it on, and once more after it is stopped; with a
  // relay, what the load put in it is posted after each sample.
  void SampleMemoryPeak(SamplerSwitch& running, uint64_t& peak, ProgressRelay* progress = nullptr,
                        const std::atomic<bool>* stop = nullptr,
                        std::mutex* postMutex = nullptr) const;

 private:
  LoaderServices services_;
};

// The window's side of the hand-over, each on the user-interface thread.
// Marks a load as started (loading, loadState 0, counters cleared); returns nothing.
void BeginLoad(PluginState& state);
// Window destruction: stops a running load, and is true when the loader thread now owns the
// record (loadState 0 -> 1 while loading); the caller then detaches loaderThread and must not
// touch the record again.
[[nodiscard]] bool HandOverToLoader(PluginState& state);
// Reload: raises the generation, discards a running load (0 -> 2), stops it and joins the
// loader, so the user-interface thread waits only for the element being meshed.
void DiscardRunningLoad(PluginState& state);
// True when the load of the current generation has ended and its message has not been
// handled yet (the window's fallback for a lost LoadDoneMessage).
bool CurrentLoadFinished(const PluginState& state);
// Destroys the scene and frees the record. loaderThread must not be joinable.
void DeletePluginState(PluginState* state);

// ---- Completed load ----
struct SceneCounts {
  uint32_t meshCount = 0;
  uint32_t vertexCount = 0;
  uint32_t triangleCount = 0;
};
// Polyline and point meshes count one mesh; triangle meshes with indices one mesh, their
// vertices and triangles; other meshes nothing.
SceneCounts CountSceneMeshes(const model::RenderScene& scene);
// At least one polyline or point mesh with vertices, and every mesh a curve or empty.
bool HasOnlyCurveMeshes(const model::RenderScene& scene);

// ---- Camera ----
// The view area: clientWidth minus panelWidth with the tree shown, at least 1.
int GetViewportWidth(const PluginState& state);
// pitch 30, yaw -45, zoom 1, no pan, target = the scene's centre.
void ResetView(PluginState& state);

struct Projection {
  bool orthographic = false;
  double halfHeight = 0.0;  // orthographic: the view's half height
  double fovyDeg = 0.0;     // perspective
  double aspect = 1.0;
  double nearPlane = 0.0;
  double farPlane = 0.0;
};
// The projection of the current camera: near 0.03 R, far 18 R.
Projection ComputeProjection(const PluginState& state);

// The world point under client pixel (x, y) on the plane through `target` facing the eye.
glm::dvec3 UnprojectToFocalPlane(const PluginState& state, double x, double y);

// The zoom factor clamp of the wheel, the keys, the zoom box and framing.
constexpr double kMinZoom = 0.05;
constexpr double kMaxZoom = 1e9;

// Frames the selected element's bounds; nothing without a selection, its bounds or while a
// load runs.
void ZoomToSelectedElement(PluginState& state);

// ---- Input ----
// Virtual-key codes of the viewer's keys.
constexpr uint32_t kKeyHome = 0x24;
constexpr uint32_t kKeyLeft = 0x25;
constexpr uint32_t kKeyUp = 0x26;
constexpr uint32_t kKeyRight = 0x27;
constexpr uint32_t kKeyDown = 0x28;
constexpr uint32_t kKeyAdd = 0x6B;
constexpr uint32_t kKeySubtract = 0x6D;
constexpr uint32_t kKeyOemPlus = 0xBB;
constexpr uint32_t kKeyOemMinus = 0xBD;

enum class KeyResult {
  kNotHandled,          // DefWindowProcW
  kRepaint,             // state changed (or not, as for Home during a load): repaint
  kDiagnosticsToggled,  // showDiagnostics flipped: start or stop the timer, repaint
  kToggleTree,          // the caller runs ToggleTreePanel
};
// The viewer's keys. Keyboard zoom is clamped to [kMinZoom, kMaxZoom]; Home during a load
// changes nothing.
KeyResult HandleViewerKey(PluginState& state, uint32_t virtualKey);

// WM_SIZE: stores the client size (0 becomes 1) and keeps the panel inside the window.
void ApplyClientSize(PluginState& state, int width, int height);
// The panel width a splitter drag to client x asks for, clamped to
// [max(0, lo), client width - splitter width] within the drag's own bounds.
int SplitterDragWidth(const PluginState& state, int x);

// Left press (not on the splitter): orbit, or zoom box with Shift.
void BeginLeftGesture(PluginState& state, int x, int y, bool shift);
// Right or middle press: pan.
void BeginPanGesture(PluginState& state, int x, int y, bool middle);
// Mouse move with a button down: orbit, pan or zoom-box update; hoverMesh -1. Pan reads the
// scene radius, so during a load it only records the movement.
void UpdateGesture(PluginState& state, int x, int y);

struct ReleaseResult {
  bool click = false;    // an orbit press without movement: select at pressHoverMesh
  bool repaint = false;  // a zoom box ended
};
// Left or right release (not of the splitter). A zoom box of at least 4 x 4 pixels zooms to
// it (not during a load).
ReleaseResult EndGesture(PluginState& state);
// The element a click selects: of the mesh at pressHoverMesh; 0 for none or during a load.
uint32_t ClickSelection(const PluginState& state);

// Wheel step at client (x, y): false when the zoom is already at its bound (only repaint).
// Keeps the world point under the cursor in place. Nothing during a load.
bool ApplyWheel(PluginState& state, int wheelDelta, int x, int y);

// ---- Copied image ----
constexpr uint32_t kDibHeaderBytes = 40;
// Bytes of one 24-bit row, padded to 4.
uint32_t DibStride(int width);
// The BITMAPINFOHEADER of a bottom-up 24-bit image of width x height, little-endian.
void WriteDibHeader(uint8_t* out, int width, int height);

// ---- Display text ----
// The model's UTF-8 text as UTF-16 without the control characters U+0000 to U+001F and U+007F
// to U+009F; ill-formed bytes become U+FFFD. Empty for empty input.
std::u16string Utf8ToDisplayText(std::string_view utf8);
// Lower-cases `text` in place as CharLowerBuffW does (a stand-in for the common scripts off
// Windows).
void LowerCaseText(std::u16string& text);
// A letter, a digit (iswalnum) or the underscore: a unit that continues a word.
bool IsWordUnit(char16_t unit);
// White space as iswspace tells it (the Unicode White_Space characters).
bool IsBlankUnit(char16_t unit);
// printf-style figures (ASCII) cut to a buffer of `units` UTF-16 units with its terminator.
// gnu_printf: the C++ runtime of the Windows build formats as C99 does (%zu), not as msvcrt.
// Clang knows no gnu_printf; its printf is checked as C99's.
std::u16string FormatFigures(size_t units, const char* format, ...)
#if defined(__clang__)
    __attribute__((format(printf, 2, 3)));
#else
    __attribute__((format(gnu_printf, 2, 3)));
#endif

// ---- Overlays ----
// The GDI scale of the overlays: LOGPIXELSY / 96, or 1.0 when that is 0 or less.
double OverlayScale(int logPixelsY);

// Status bar: a strip of kStatusBarHeight pixels (not scaled) along the bottom of the view.
constexpr int kStatusBarHeight = 23;
// "%s  |  Elements: %u  |  Vertices: %u  |  Triangles: %u" with the display mode's name.
std::u16string FormatStatusCounts(uint8_t displayMode, uint32_t meshCount, uint32_t vertexCount,
                                  uint32_t triangleCount);
// "Peak Memory: %.1f MB  |  Load Time: %.1f ms", the peak in MiB.
std::u16string FormatStatusLoad(uint64_t peakMemoryBytes, double loadTimeMs);
struct StatusBarLayout {
  int top = 0;        // the bar covers [top, clientHeight) and x [0, viewWidth)
  int leftRight = 0;  // the counts are drawn in [8, leftRight), the load figures in
  int rightLeft = 0;  // [rightLeft, viewWidth - 8)
};
StatusBarLayout LayoutStatusBar(int viewWidth, int clientHeight);

// Diagnostics overlay: the newest kDiagnosticsShownLines lines of the log ring under a title.
constexpr size_t kDiagnosticsShownLines = 30;
struct DiagnosticsLayout {
  int pad = 0;
  int lineHeight = 0;
  int titleHeight = 0;
  size_t first = 0;  // index of the first line shown
  size_t shown = 0;
  int boxHeight = 0;  // the box is (0, 0, viewWidth, boxHeight)
};
DiagnosticsLayout LayoutDiagnostics(double scale, size_t lineCount);
// "Diagnostics (%zu line%s) — press D to close".
std::u16string FormatDiagnosticsTitle(size_t lineCount);
// The COLORREF of one log line: warnings, then errors, then the plain colour of the mode.
uint32_t DiagnosticsLineColour(std::u16string_view line, bool darkMode);

// ---- Property read-out ----
// The hover panel lists at most this many property lines.
constexpr int64_t kHoverPropertyBudget = 80;
// Appends the read-out of mesh `meshIndex` (a valid index): type and number, name and GUIDs,
// geometry, colour and property sets, at most `budget` leaf properties (negative: all) and
// then "... and N more".
void BuildReadoutLines(const model::RenderScene& scene, size_t meshIndex, int64_t budget,
                       std::vector<std::u16string>& lines);
// Adds the leaf properties below and including `property` to `total`.
void CountPropertyLeaves(const vantrel::IFCProperty& property, size_t& total);
// Every read-out line of the mesh joined with "\r\n"; empty for an index outside the scene.
std::u16string BuildPropertiesText(const model::RenderScene& scene, int64_t meshIndex);

// The hover panel next to the cursor, in client pixels of the paint device context.
struct HoverPanelMetrics {
  int lineHeight = 0;
  int pad = 0;
  int minWidth = 0;
  int availableHeight = 0;
  int maxLines = 0;  // the lines kept, footer included
};
HoverPanelMetrics MeasureHoverPanel(double scale, int viewHeight);
// Keeps at most maxLines - 1 lines (the last of them "...") and appends the footer.
void FitHoverLines(const HoverPanelMetrics& metrics, bool justCopied,
                   std::vector<std::u16string>& lines);
struct PanelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
// Beside the cursor, flipped to its left or above it at the view's edges, never closer than
// 4 scaled pixels to the top or left.
PanelRect PlaceHoverPanel(const HoverPanelMetrics& metrics, double scale, int textWidth,
                          size_t lineCount, int mouseX, int mouseY, int viewWidth, int viewHeight);
// The panel's footer after a middle-click copy and otherwise.
inline constexpr char16_t kCopiedFooter[] = u"Properties copied to clipboard";
inline constexpr char16_t kCopyHintFooter[] = u"Middle-click: Copy full properties";
// The footer shows the copy for this long after it.
constexpr uint32_t kCopiedHintMs = 1500;

// ---- Picking ----
// The mesh whose box the ray from `nearPoint` towards `farPoint` enters first in front of the
// near point; meshes without vertices are skipped, a box holding the near point is never
// picked. -1 for none or a degenerate ray.
int64_t PickMeshByRay(const model::RenderScene& scene, const glm::dvec3& nearPoint,
                      const glm::dvec3& farPoint);

// ---- Search ----
// The host's search flags.
constexpr int kSearchFindFirst = 1;
constexpr int kSearchMatchCase = 2;
constexpr int kSearchWholeWords = 4;
constexpr int kSearchBackwards = 8;

struct SearchQuery {
  std::u16string needle;  // trimmed; lower-cased unless matchCase
  bool numeric = false;   // digits, optionally after one "#", up to 4294967295
  ExpressID number = 0;
  bool matchCase = false;
  bool wholeWords = false;
};
// The query of a search text; std::nullopt for a text empty after trimming spaces and tabs.
std::optional<SearchQuery> ParseSearchQuery(std::u16string_view text, int flags);

struct SearchElement {
  ExpressID id = 0;
  const std::string* typeName = nullptr;  // of the element's first mesh; lives with the scene
};
// The distinct non-zero element ids of the scene's meshes, ascending.
std::vector<SearchElement> ListSearchElements(const model::RenderScene& scene);
// The needle occurs in the display form of `utf8` (lower-cased unless matching case), as a
// whole word when asked.
bool MatchSearchText(const SearchQuery& query, std::string_view utf8);
// By number, type name, Name, IFC GUID or expanded GUID.
bool MatchElementText(const SearchQuery& query, ExpressID id, std::string_view typeName,
                      const model::RenderScene& scene);
// The first element that matches, visited in the flags' order from after `selectedId` (the
// selected element last) or from the first (last, backwards) one; 0 when none matches.
ExpressID FindSearchHit(const model::RenderScene& scene, const SearchQuery& query, int flags,
                        ExpressID selectedId);

// ---- Thumbnails ----
constexpr int kMaxThumbnailSide = 4096;
constexpr uint32_t kPreviewWaitMs = 30000;

// Read-back RGBA rows to premultiplied BGRA: (B·A/255, G·A/255, R·A/255, A), truncated.
// `bgra` holds as many bytes as `rgba`.
void PremultiplyToBgra(std::span<const uint8_t> rgba, uint8_t* bgra);

// The reset view a thumbnail is drawn from (a fixed 45 degree field of view, the far plane at
// 300 R): scene coordinates to clip coordinates, and the product of its steps' magnitudes,
// which bounds what rounding in each step can add.
struct ThumbnailCamera {
  glm::dmat4 clip;
  glm::dmat4 magnitude;
};
ThumbnailCamera MakeThumbnailCamera(const model::RenderScene& scene, int width, int height);

// The triangles of a picture's meshes that may show: with the depth test "less" and no blending
// each pixel keeps a fragment of least depth, so a triangle that is nowhere the nearest at a
// pixel centre changes nothing.
// `drawn` has each mesh's index list to draw: its own, or the triangles kept from it in `lists`
// (empty: nothing of it shows).
struct ThumbnailTriangles {
  std::vector<std::span<const uint32_t>> drawn;
  std::vector<std::vector<uint32_t>> lists;
};
// Fills `out` for a `width` x `height` picture whose depth buffer has `depthBits`, on up to
// `threads` threads. False (every mesh drawn whole) when the work could not be done.
bool SelectThumbnailTriangles(const model::RenderScene& scene, const ThumbnailCamera& camera,
                              int width, int height, int depthBits, uint32_t threads,
                              ThumbnailTriangles& out);

// A manual-reset event: set once by one thread, waited for with a time-out by another.
class CompletionEvent {
 public:
  CompletionEvent();
  ~CompletionEvent();
  CompletionEvent(const CompletionEvent&) = delete;
  CompletionEvent& operator=(const CompletionEvent&) = delete;

  bool Valid() const { return handle_ != nullptr; }  // false when the system had none to give
  void Set();
  // True when the event is set within `timeoutMs`.
  [[nodiscard]] bool WaitFor(uint32_t timeoutMs);
  // Waits without a time-out; returns at once for an event that is not Valid.
  void Wait();

 private:
  void* handle_ = nullptr;  // an event HANDLE, or the POSIX stand-in's record
};

// The load of one thumbnail request, shared by the request and the preview thread.
struct PreviewLoadResult {
  model::RenderScene scene;
  bool loaded = false;   // the load returned true: the scene has meshes
  CompletionEvent done;  // set by the preview thread when the load has ended
  // Set by the request when it no longer reads the scene (or gave it up), so that the preview
  // thread frees the scene while the request returns its bitmap.
  CompletionEvent released;
};

// Loads the models of thumbnail requests on the preview thread, one at a time.
class PreviewLoader {
 public:
  // `loadModel` runs on the preview thread and may throw. `waitMs` bounds each request's wait.
  explicit PreviewLoader(
      std::function<bool(std::u16string_view path, model::RenderScene& scene)> loadModel,
      uint32_t waitMs = kPreviewWaitMs);
  // Waits for the last preview threads: those that free their scenes, or a load that timed out.
  ~PreviewLoader();
  PreviewLoader(const PreviewLoader&) = delete;
  PreviewLoader& operator=(const PreviewLoader&) = delete;

  // Loads `path` and calls `use` with the loaded result, the request holding the lock that
  // serialises requests. False, without calling `use`, when the load failed or found nothing,
  // or when the lock, an earlier preview thread or this load did not end within the wait
  // (counted from the call): a load that timed out goes on in the background. The preview
  // thread frees the scene after `use`, and is joined by the next request, which waits for a
  // load that timed out before its own starts but lets a scene be freed beside its load.
  [[nodiscard]] bool Load(std::u16string path, const std::function<void(PreviewLoadResult&)>& use);
  // The same, calling `whileLoading` on the requesting thread once the load has started, for
  // what the request can prepare before it has the scene.
  [[nodiscard]] bool Load(std::u16string path, const std::function<void()>& whileLoading,
                          const std::function<void(PreviewLoadResult&)>& use);

  // Process detach: forgets a preview thread that still runs.
  void DetachThread();

  // The tests' own: keep it. A test times one request out at a short wait and gives the next
  // a generous one, so that only the request meant to time out depends on the clock.
  void SetWaitMs(uint32_t waitMs) { waitMs_ = waitMs; }

 private:
  std::function<bool(std::u16string_view, model::RenderScene&)> loadModel_;
  uint32_t waitMs_;
  std::timed_mutex requestMutex_;  // held by one request at a time, on any host thread
  // Guarded by requestMutex_: the preview thread, the result of the last request, and the
  // thread before it, whose load had ended, while it frees its scene beside the next load.
  ModuleThread thread_;
  std::shared_ptr<PreviewLoadResult> last_;
  ModuleThread freeing_;
};

}  // namespace viewer
