// The plugin state: creation layout, the window's side of the load hand-over, display modes,
// and the counts a completed load takes from its scene.
#include <algorithm>

#include "viewer.h"

namespace viewer {

// Adding one and masking with 3 keeps the value in 0 to 3, so the modes form a ring: 2 becomes 3,
// and 3 becomes 4 & 3 = 0.
DisplayMode NextDisplayMode(DisplayMode mode) {
  return static_cast<DisplayMode>((static_cast<uint8_t>(mode) + 1) & 3);
}

std::u16string_view DisplayModeName(uint8_t mode) {
  switch (mode) {
    case 1:
      return u"Faces+Sharp";
    case 2:
      return u"Wireframe";
    case 3:
      return u"Faces+All";
    default:
      return u"Faces";
  }
}

bool DarkModeFromFlags(int flags) { return ((flags >> 7) & 1) != 0; }

// The sizes are in device pixels, scaled from 96 dpi. A parent 1600 wide at 144 dpi gives scale
// 1.5, a splitter of 9 and panel limits of 360 and 750; a quarter of the width is 400, so the
// panel gets 400. A parent 800 wide has a quarter of 200 and gets the lower limit, 360.
void InitPluginLayout(PluginState& state, int showFlags, int parentWidth, int parentHeight,
                      int logPixelsX) {
  state.darkMode = DarkModeFromFlags(showFlags);
  state.clientWidth = std::max(1, parentWidth);
  state.clientHeight = std::max(1, parentHeight);
  const double scale = logPixelsX / 96.0;
  state.dpiScale = scale > 0.0 ? scale : 1.0;
  state.splitterWidth = std::max(4, static_cast<int>(6.0 * state.dpiScale));
  const int lo = static_cast<int>(240.0 * state.dpiScale);
  const int hi = std::max(lo, static_cast<int>(500.0 * state.dpiScale));
  const int quarter = state.clientWidth / 4;
  state.panelWidth = quarter > hi ? hi : (quarter < lo ? lo : quarter);
}

void BeginLoad(PluginState& state) {
  state.loading = true;
  state.loadStop.store(false);
  state.loadState.exchange(kLoadRunning);
  state.noGeometry = false;
  state.peakMemoryBytes = 0;
  state.loadTimeMs = 0.0;
}

namespace {

// Once this returns the sampler's thread posts nothing more for the load.
void StopPosting(PluginState& state) {
  std::lock_guard<std::mutex> lock(state.progressPostMutex);
  state.loadStop.store(true);
}

}  // namespace

// The window and the loader both try to move loadState away from kLoadRunning, and the exchange
// lets one of them succeed. True means the window was first; false means there was no load or its
// state had already changed.
bool HandOverToLoader(PluginState& state) {
  if (!state.loading) return false;
  // Before the hand-over, so nothing is posted for a window being destroyed; a load that has
  // already ended ignores it.
  StopPosting(state);
  int32_t expected = kLoadRunning;
  return state.loadState.compare_exchange_strong(expected, kLoadWindowGone);
}

void DiscardRunningLoad(PluginState& state) {
  // Raised before the join, so a finish recorded under the old number no longer matches in
  // CurrentLoadFinished.
  state.loadGeneration.fetch_add(1);
  int32_t expected = kLoadRunning;
  state.loadState.compare_exchange_strong(expected, kLoadDone);
  StopPosting(state);
  // Blocks until the loader has ended, so this must not run on the loader thread itself.
  if (state.loaderThread.Joinable()) state.loaderThread.Join();
}

// kLoadDone alone is not enough, because DiscardRunningLoad sets it too; the generations must also
// agree.
bool CurrentLoadFinished(const PluginState& state) {
  return state.loading && state.loadState.load() == kLoadDone &&
         state.finishedGeneration.load() == state.loadGeneration.load();
}

void DeletePluginState(PluginState* state) { delete state; }

// Curve and point meshes raise only the mesh count, and a triangle mesh without indices counts for
// nothing. A vertex takes six floats, so 144 floats with 36 indices add 24 vertices and 12
// triangles.
SceneCounts CountSceneMeshes(const model::RenderScene& scene) {
  SceneCounts counts;
  for (const model::RenderMesh& mesh : scene.meshes) {
    if (mesh.isPolyline || mesh.isPoints) {
      ++counts.meshCount;
    } else if (!mesh.indices.empty()) {
      ++counts.meshCount;
      counts.vertexCount += static_cast<uint32_t>(mesh.vertices.size() / 6);
      counts.triangleCount += static_cast<uint32_t>(mesh.indices.size() / 3);
    }
  }
  return counts;
}

// One non-empty triangle mesh settles the answer as false; a scene with no vertices at all is
// false as well.
bool HasOnlyCurveMeshes(const model::RenderScene& scene) {
  bool anyCurve = false;
  for (const model::RenderMesh& mesh : scene.meshes) {
    const bool curve = mesh.isPolyline || mesh.isPoints;
    if (curve && !mesh.vertices.empty()) anyCurve = true;
    if (!curve && !mesh.vertices.empty()) return false;
  }
  return anyCurve;
}

// Rows are padded up to a multiple of four bytes: width 5 needs 15, and (15 + 3) & ~3 gives 16.
uint32_t DibStride(int width) {
  return (3u * static_cast<uint32_t>(std::max(0, width)) + 3u) & ~3u;
}

void WriteDibHeader(uint8_t* out, int width, int height) {
  // Byte by byte, lowest first, so `out` needs no alignment.
  auto put32 = [&](int offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  auto put16 = [&](int offset, uint16_t value) {
    out[offset] = static_cast<uint8_t>(value);
    out[offset + 1] = static_cast<uint8_t>(value >> 8);
  };
  std::fill(out, out + kDibHeaderBytes, uint8_t{0});
  put32(0, kDibHeaderBytes);
  put32(4, static_cast<uint32_t>(width));
  put32(8, static_cast<uint32_t>(height));  // positive: bottom-up rows
  put16(12, 1);                             // planes
  put16(14, 24);                            // bits per pixel
  put32(16, 0);                             // BI_RGB
  put32(20, DibStride(width) * static_cast<uint32_t>(std::max(0, height)));
}

}  // namespace viewer
