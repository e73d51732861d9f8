// The orbit, pan and zoom camera of the viewer window, its projection, and the input rules
// that move it: keys, gestures, wheel, zoom box, framing, and the window and splitter layout.
#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include "viewer.h"

namespace viewer {

namespace {

// tan(22.5 degrees): the half field of view at zoom 1.
const double kHalfFovTan = std::tan(3.14159265358979323846 / 8.0);
constexpr double kDegreesPerRadian = 57.29577951308232;

// The stored zoom is a divisor in both projections, so the keys, the wheel, the zoom box and
// framing limit it here first.
double ClampZoom(double zoom) { return std::clamp(zoom, kMinZoom, kMaxZoom); }

}  // namespace

// The tree panel takes its width from the client area only while visible. The result is at least
// 1, so callers can divide by it even when the panel covers the window.
int GetViewportWidth(const PluginState& state) {
  const int width = state.treeVisible ? state.clientWidth - state.panelWidth : state.clientWidth;
  return std::max(1, width);
}

void ResetView(PluginState& state) {
  state.pitch = 30.0f;
  state.yaw = -45.0f;
  state.zoom = 1.0f;
  state.panX = 0.0f;
  state.panY = 0.0f;
  state.target = state.scene.centre;
}

// Perspective and orthographic views show the same half height at distance 3 * radius, so
// switching between them keeps the size of what lies in that plane. Zoom narrows the field of view
// instead of moving the eye: zoom 1 gives 45 degrees, zoom 2 about 23.4.
Projection ComputeProjection(const PluginState& state) {
  Projection projection;
  const int width = GetViewportWidth(state);
  projection.aspect =
      state.clientHeight < 1 ? 1.0 : static_cast<double>(width) / state.clientHeight;
  const double distance = 3.0 * state.scene.radius;
  projection.nearPlane = 0.01 * distance;
  projection.farPlane = 6.0 * distance;
  projection.orthographic = state.orthographic;
  if (state.orthographic) {
    projection.halfHeight = kHalfFovTan * distance / state.zoom;
  } else {
    projection.fovyDeg = 2.0 * std::atan(kHalfFovTan / state.zoom) * kDegreesPerRadian;
  }
  return projection;
}

// Turns a pixel into eye coordinates on the plane through the target, takes off the pan, then
// undoes the view rotation. With no pan, the viewport's centre pixel gives the target itself. It
// reads zoom, pan, angles and target, so call it before changing any of them.
glm::dvec3 UnprojectToFocalPlane(const PluginState& state, double x, double y) {
  const double radius = state.scene.radius;
  const int width = GetViewportWidth(state);
  const double aspect =
      state.clientHeight < 1 ? 1.0 : static_cast<double>(width) / state.clientHeight;
  const double halfHeight = kHalfFovTan * 3.0 * radius / state.zoom;
  // Pixel rows count downwards while eye y points up, hence 1 - 2y/height: row 0 maps to
  // +halfHeight and the bottom edge to -halfHeight.
  const double ey = (1.0 - 2.0 * y / std::max(1, state.clientHeight)) * halfHeight - state.panY;
  const double ex = (2.0 * x / std::max(1, width) - 1.0) * halfHeight * aspect - state.panX;
  glm::dmat4 rotation =
      glm::rotate(glm::dmat4(1.0), glm::radians(double(state.pitch)), glm::dvec3(1.0, 0.0, 0.0));
  rotation = glm::rotate(rotation, glm::radians(double(state.yaw)), glm::dvec3(0.0, 1.0, 0.0));
  // A rotation's inverse is its transpose.
  const glm::dvec3 world = glm::transpose(glm::dmat3(rotation)) * glm::dvec3(ex, ey, 0.0);
  return state.target + world;
}

void ZoomToSelectedElement(PluginState& state) {
  if (state.loading || state.selectedId == 0) return;
  const model::ElementBounds* bounds = state.scene.elementBounds.find(state.selectedId);
  if (bounds == nullptr) return;
  const glm::dvec3 diagonal = bounds->boxMax - bounds->boxMin;
  const double half =
      std::sqrt(diagonal.x * diagonal.x + diagonal.y * diagonal.y + diagonal.z * diagonal.z) / 2.0;
  const double radius = state.scene.radius;
  // Solves for the zoom at which half the box diagonal fills 95% of the view's half height: a half
  // diagonal equal to the scene radius gives about 1.18. The floor of 1e-6 * radius avoids
  // dividing by zero for a box shrunk to a point.
  const double zoom = kHalfFovTan * 3.0 * radius / std::max(1e-6 * radius, half) * 0.95;
  state.zoom = static_cast<float>(ClampZoom(zoom));
  state.panX = 0.0f;
  state.panY = 0.0f;
  state.target = (bounds->boxMin + bounds->boxMax) / 2.0;
}

KeyResult HandleViewerKey(PluginState& state, uint32_t virtualKey) {
  switch (virtualKey) {
    case kKeyHome:
      // The reset reads the scene's centre, which belongs to the loader during a load.
      if (!state.loading) ResetView(state);
      return KeyResult::kRepaint;
    case kKeyLeft:
      state.yaw -= 5.0f;
      return KeyResult::kRepaint;
    case kKeyRight:
      state.yaw += 5.0f;
      return KeyResult::kRepaint;
    case kKeyUp:
      state.pitch -= 5.0f;
      return KeyResult::kRepaint;
    case kKeyDown:
      state.pitch += 5.0f;
      return KeyResult::kRepaint;
    case kKeyAdd:
    case kKeyOemPlus:
      state.zoom = static_cast<float>(ClampZoom(state.zoom * 1.1f));
      return KeyResult::kRepaint;
    case kKeySubtract:
    case kKeyOemMinus:
      state.zoom = static_cast<float>(ClampZoom(state.zoom / 1.1f));
      return KeyResult::kRepaint;
    case 'G':
      state.displayMode = NextDisplayMode(state.displayMode);
      return KeyResult::kRepaint;
    case 'B':
      state.showHoverPanel = !state.showHoverPanel;
      return KeyResult::kRepaint;
    case 'H':
      state.showCurves = !state.showCurves;
      return KeyResult::kRepaint;
    case 'O':
      state.orthographic = !state.orthographic;
      return KeyResult::kRepaint;
    case 'S':
      state.showStatusBar = !state.showStatusBar;
      return KeyResult::kRepaint;
    case 'D':
      state.showDiagnostics = !state.showDiagnostics;
      return KeyResult::kDiagnosticsToggled;
    // Nothing changes in the state here; the caller acts on the result.
    case 'T':
      return KeyResult::kToggleTree;
    default:
      return KeyResult::kNotHandled;
  }
}

void ApplyClientSize(PluginState& state, int width, int height) {
  state.clientWidth = std::max(1, width);
  state.clientHeight = std::max(1, height);
  // The panel is only ever narrowed here, to leave two splitter widths beside it, but not below
  // two splitter widths itself. With a client width of 300 and a splitter of 4, a panel of 400
  // becomes 292.
  const int widestPanel = state.clientWidth - 2 * state.splitterWidth;
  if (state.panelWidth > widestPanel) {
    state.panelWidth = std::max(widestPanel, 2 * state.splitterWidth);
  }
}

int SplitterDragWidth(const PluginState& state, int x) {
  // Moving left of the press point widens the panel by the same number of pixels.
  const int wanted = state.pressX + state.pressPanelWidth - x;
  const int lo = static_cast<int>(std::min(0.5 * state.clientWidth, 240.0 * state.dpiScale));
  const int hi = state.clientWidth - static_cast<int>(240.0 * state.dpiScale);
  // Below 480 scaled pixels hi drops under lo, and std::clamp needs ordered bounds, so they are
  // swapped. At scale 1, a width of 1000 allows 240 to 760, and a width of 400 gives lo 200 and hi
  // 160, so 160 to 200.
  int width = std::clamp(wanted, std::min(lo, hi), std::max(lo, hi));
  // A narrow window gives a negative bound; the panel stays on the window.
  width = std::clamp(width, 0, std::max(0, state.clientWidth - state.splitterWidth));
  return width;
}

void BeginLeftGesture(PluginState& state, int x, int y, bool shift) {
  state.buttonDown = true;
  state.moved = false;
  if (shift) {
    state.dragMode = DragMode::kZoomBox;
    // Both corners start at the press point, so the box is empty until the mouse position changes.
    state.pressX = state.mouseX = x;
    state.pressY = state.mouseY = y;
    return;
  }
  // Kept for ClickSelection, because UpdateGesture clears hoverMesh even when the mouse has not
  // moved.
  state.pressHoverMesh = state.hoverMesh;
  state.dragMode = DragMode::kOrbit;
  state.pressX = x;
  state.pressY = y;
  state.pressPitch = state.pitch;
  state.pressYaw = state.yaw;
}

void BeginPanGesture(PluginState& state, int x, int y, bool middle) {
  state.buttonDown = true;
  state.moved = false;
  state.pressHoverMesh = state.hoverMesh;
  state.dragMode = middle ? DragMode::kPanMiddle : DragMode::kPanRight;
  state.pressX = x;
  state.pressY = y;
  state.pressPanX = state.panX;
  state.pressPanY = state.panY;
}

void UpdateGesture(PluginState& state, int x, int y) {
  const int dx = x - state.pressX;
  const int dy = y - state.pressY;
  // Once set this stays set until the gesture ends, so dragging back to the press point does not
  // turn the drag into a click.
  if (dx != 0 || dy != 0) state.moved = true;
  switch (state.dragMode) {
    case DragMode::kOrbit:
      // Angles are worked out from the press values, not added up per event, so repeated calls
      // with one position agree. A drag of 100 pixels turns the view 50 degrees.
      state.yaw = state.pressYaw + 0.5f * dx;
      state.pitch = std::clamp(state.pressPitch + 0.5f * dy, -90.0f, 90.0f);
      break;
    case DragMode::kPanMiddle:
    case DragMode::kPanRight: {
      if (state.loading) break;
      // The height of the target plane in view divided by the client height, so a point on that
      // plane follows the cursor.
      const float unitsPerPixel = static_cast<float>(kHalfFovTan * 2.0 * 3.0 * state.scene.radius /
                                                     state.zoom / state.clientHeight);
      state.panX = state.pressPanX + dx * unitsPerPixel;
      state.panY = state.pressPanY - dy * unitsPerPixel;
      break;
    }
    default:
      break;
  }
  state.hoverMesh = -1;
}

ReleaseResult EndGesture(PluginState& state) {
  ReleaseResult result;
  if (state.dragMode == DragMode::kZoomBox) {
    if (state.moved && !state.loading) {
      const int x0 = std::min(state.pressX, state.mouseX);
      const int x1 = std::max(state.pressX, state.mouseX);
      const int y0 = std::min(state.pressY, state.mouseY);
      const int y1 = std::max(state.pressY, state.mouseY);
      const int w = x1 - x0;
      const int h = y1 - y0;
      // The minimum size ignores accidental tiny boxes and keeps the divisions below away from
      // zero.
      if (w >= 4 && h >= 4) {
        // Must come before the zoom, target and pan change, since the unprojection depends on all
        // three.
        const glm::dvec3 centre = UnprojectToFocalPlane(state, (x0 + x1) * 0.5, (y0 + y1) * 0.5);
        // The smaller ratio keeps the whole box in view: a 200 by 100 box in an 800 by 600
        // viewport gives min(4, 6) = 4.
        const double s = std::min(static_cast<double>(GetViewportWidth(state)) / w,
                                  static_cast<double>(state.clientHeight) / h);
        state.zoom = static_cast<float>(ClampZoom(state.zoom * s));
        state.target = centre;
        state.panX = 0.0f;
        state.panY = 0.0f;
      }
    }
    state.dragMode = DragMode::kNone;
    result.repaint = true;
  }
  // Has to be read before moved is cleared. A zoom box has already set the mode to kNone, so it
  // never counts as a click.
  result.click = !state.moved && state.dragMode == DragMode::kOrbit;
  state.buttonDown = false;
  state.moved = false;
  return result;
}

uint32_t ClickSelection(const PluginState& state) {
  if (state.loading) return 0;
  // The mesh index dates from the press, so it is checked against the present scene; 0 means no
  // element.
  if (state.pressHoverMesh < 0 ||
      static_cast<uint64_t>(state.pressHoverMesh) >= state.scene.meshes.size()) {
    return 0;
  }
  return state.scene.meshes[static_cast<size_t>(state.pressHoverMesh)].elementId;
}

// Zooms about the cursor: the point of the target plane under it stays there. Returns false when
// nothing changed, as at a zoom limit.
bool ApplyWheel(PluginState& state, int wheelDelta, int x, int y) {
  if (state.loading) return false;
  // The second factor is 1 / 1.1, so a step out undoes a step in. Only the sign of the delta
  // counts.
  const double factor = wheelDelta > 0 ? 1.1 : 0.9090909090909091;
  const float newZoom = static_cast<float>(ClampZoom(state.zoom * factor));
  if (newZoom == state.zoom) return false;
  const glm::dvec3 anchor = UnprojectToFocalPlane(state, x, y);
  const double ratio = static_cast<double>(state.zoom) / newZoom;
  state.zoom = newZoom;
  // The visible extent shrinks by ratio, so the target's offset from the anchor and the pan must
  // shrink by it too, or the anchor would slide. From zoom 1 to 1.1 the ratio is about 0.909.
  state.target = anchor + ratio * (state.target - anchor);
  state.panX = static_cast<float>(state.panX * ratio);
  state.panY = static_cast<float>(state.panY * ratio);
  return true;
}

}  // namespace viewer
