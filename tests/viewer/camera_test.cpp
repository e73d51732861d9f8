/*
 * Checks the viewer's camera arithmetic and input handling on a plain PluginState, with no window
 * or renderer. Most tests put the state into a known view with MakeLoaded, drive it through
 * gesture, wheel or key functions, and compare the resulting fields with hand-computed values.
 * ProjectToPixel builds the forward transform independently, so a world point from
 * UnprojectToFocalPlane can be sent back to its pixel. Gestures run in the order begin, update,
 * end, and ClickSelection is read after the end. The last tests cover input during a load, framing
 * of an element, and panel widths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "viewer.h"

namespace viewer {
namespace {

// Tangent of 22.5 degrees, half of the 45 degree field of view at zoom 1, about 0.41421. At the
// camera distance of 3 radii, here 30, the visible half height is 0.41421 * 30, about 12.43.
const double kHalfFovTan = std::tan(3.14159265358979323846 / 8.0);

// A loaded window: 800 x 600, a scene of radius 10 around (1, 2, 3).
void MakeLoaded(PluginState& state) {
  state.clientWidth = 800;
  state.clientHeight = 600;
  state.loading = false;
  state.scene.radius = 10.0;
  state.scene.centre = glm::dvec3(1.0, 2.0, 3.0);
  // Must come after the scene is filled in, because the reset takes the orbit target from
  // scene.centre.
  ResetView(state);
}

// The client pixel (x from the left, y from the top) that the camera puts a world point on,
// built as the renderer loads its matrices.
glm::dvec2 ProjectToPixel(const PluginState& state, const glm::dvec3& world) {
  const Projection projection = ComputeProjection(state);
  // Each call multiplies on the right, so a world point goes through these steps from last to
  // first: moved by -target, turned by yaw, turned by pitch, then shifted by the pan and pushed 3
  // radii away. The pan therefore acts along the screen axes whatever the rotation.
  glm::dmat4 view = glm::translate(glm::dmat4(1.0),
                                   glm::dvec3(state.panX, state.panY, -3.0 * state.scene.radius));
  view = glm::rotate(view, glm::radians(double(state.pitch)), glm::dvec3(1, 0, 0));
  view = glm::rotate(view, glm::radians(double(state.yaw)), glm::dvec3(0, 1, 0));
  view = glm::translate(view, -state.target);
  glm::dmat4 proj;
  if (projection.orthographic) {
    const double h = projection.halfHeight;
    proj = glm::ortho(-h * projection.aspect, h * projection.aspect, -h, h, projection.nearPlane,
                      projection.farPlane);
  } else {
    proj = glm::perspective(glm::radians(projection.fovyDeg), projection.aspect,
                            projection.nearPlane, projection.farPlane);
  }
  const glm::dvec4 clip = proj * view * glm::dvec4(world, 1.0);
  // The division by w gives perspective its foreshortening; for the orthographic matrix w is 1 and
  // it changes nothing.
  const glm::dvec3 ndc = glm::dvec3(clip) / clip.w;
  // Device y points up while client y points down, hence 1 - y. The device origin lands on (400,
  // 300) in an 800 x 600 viewport. The width is that of the viewport, which is narrower than the
  // client area when the tree panel is shown.
  return {(ndc.x + 1.0) * 0.5 * GetViewportWidth(state), (1.0 - ndc.y) * 0.5 * state.clientHeight};
}

TEST(ProjectionTest, FieldOfViewAndPlanesFollowZoomAndRadius) {
  PluginState state;
  MakeLoaded(state);
  Projection p = ComputeProjection(state);
  EXPECT_NEAR(p.fovyDeg, 45.0, 1e-9);
  EXPECT_DOUBLE_EQ(p.nearPlane, 0.3);
  EXPECT_DOUBLE_EQ(p.farPlane, 180.0);
  EXPECT_DOUBLE_EQ(p.aspect, 800.0 / 600.0);
  state.zoom = 2.0f;
  // Zoom divides the tangent of the half angle, not the angle itself: at zoom 2, 2 * atan(0.41421
  // / 2) is about 23.4 degrees, not 22.5.
  EXPECT_NEAR(ComputeProjection(state).fovyDeg, 2.0 * std::atan(kHalfFovTan / 2.0) * 180.0 / M_PI,
              1e-9);
  EXPECT_NEAR(ComputeProjection(state).fovyDeg, 23.4, 0.05);
  state.zoom = 1.0f;
  state.orthographic = true;
  // The orthographic half height equals what the perspective view shows at the target's depth, so
  // switching projection keeps the size of things there.
  EXPECT_NEAR(2.0 * ComputeProjection(state).halfHeight, 2.0 * kHalfFovTan * 30.0, 1e-9);
  // The panel takes its 200 pixels from the width: 800 - 200 leaves 600 by 600, an aspect of 1.
  state.treeVisible = true;
  state.panelWidth = 200;
  EXPECT_DOUBLE_EQ(ComputeProjection(state).aspect, 1.0);
}

TEST(UnprojectTest, PointLandsUnderItsPixelInBothProjections) {
  struct Case {
    const char* name;
    float pitch, yaw, zoom, panX, panY;
    bool ortho;
  };
  const Case cases[] = {
      {"reset view", 30, -45, 1, 0, 0, false},
      {"turned, zoomed and panned", -70, 130, 3.5f, 1.5f, -2.0f, false},
      {"orthographic", 10, 20, 0.5f, -3.0f, 4.0f, true},
  };
  // The centre, the top left corner, the last pixel at the bottom right, and a point off both
  // axes, so that a swapped axis or a wrong sign shows up.
  const glm::dvec2 pixels[] = {{400, 300}, {0, 0}, {799, 599}, {123, 456}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginState state;
    MakeLoaded(state);
    state.pitch = c.pitch;
    state.yaw = c.yaw;
    state.zoom = c.zoom;
    state.panX = c.panX;
    state.panY = c.panY;
    state.orthographic = c.ortho;
    for (const glm::dvec2& pixel : pixels) {
      // A round trip: unprojecting a pixel and projecting the result must give the same pixel. It
      // would fail if the two sides disagreed on rotation order, pan sign or zoom.
      const glm::dvec2 back = ProjectToPixel(state, UnprojectToFocalPlane(state, pixel.x, pixel.y));
      EXPECT_NEAR(back.x, pixel.x, 1e-6);
      EXPECT_NEAR(back.y, pixel.y, 1e-6);
    }
  }
  PluginState state;
  MakeLoaded(state);
  // Without a pan the middle of the viewport looks straight at the target.
  const glm::dvec3 centre = UnprojectToFocalPlane(state, 400, 300);
  EXPECT_NEAR(glm::length(centre - state.target), 0.0, 1e-9);
}

TEST(GestureTest, OrbitTurnsHalfADegreePerPixelAndClampsPitch) {
  PluginState state;
  MakeLoaded(state);
  BeginLeftGesture(state, 100, 100, false);
  // 40 pixels right add 20 degrees to the yaw, -45 to -25. 400 pixels down would add 200 to the
  // pitch of 30, which stops at 90.
  UpdateGesture(state, 140, 500);
  EXPECT_FLOAT_EQ(state.yaw, -25.0f);
  EXPECT_FLOAT_EQ(state.pitch, 90.0f);
  UpdateGesture(state, 100, -400);
  EXPECT_FLOAT_EQ(state.pitch, -90.0f);
  EXPECT_TRUE(state.moved);
  EXPECT_EQ(state.hoverMesh, -1);
  const ReleaseResult release = EndGesture(state);
  EXPECT_FALSE(release.click);
  EXPECT_FALSE(state.buttonDown);
}

TEST(GestureTest, PanKeepsThePointUnderTheCursor) {
  PluginState state;
  MakeLoaded(state);
  // Taken before the drag, since the pan changes which world point lies under a given pixel.
  const glm::dvec3 grabbed = UnprojectToFocalPlane(state, 300, 200);
  BeginPanGesture(state, 300, 200, true);
  EXPECT_EQ(state.dragMode, DragMode::kPanMiddle);
  UpdateGesture(state, 350, 260);
  const glm::dvec2 now = ProjectToPixel(state, grabbed);
  EXPECT_NEAR(now.x, 350.0, 1e-3);
  EXPECT_NEAR(now.y, 260.0, 1e-3);
}

TEST(GestureTest, ClickWithoutMovementSelectsThePressedMesh) {
  PluginState state;
  MakeLoaded(state);
  state.scene.meshes.emplace_back();
  state.scene.meshes.back().elementId = 42;
  // hoverMesh is an index into scene.meshes, and ClickSelection turns it into that mesh's
  // elementId. It is set before each press, as the mesh under the cursor at that moment.
  state.hoverMesh = 0;
  BeginLeftGesture(state, 10, 10, false);
  // An update at the press position does not count as movement, so the release is still a click.
  UpdateGesture(state, 10, 10);
  ReleaseResult release = EndGesture(state);
  EXPECT_TRUE(release.click);
  EXPECT_EQ(ClickSelection(state), 42u);
  state.hoverMesh = -1;
  BeginLeftGesture(state, 10, 10, false);
  release = EndGesture(state);
  EXPECT_TRUE(release.click);
  EXPECT_EQ(ClickSelection(state), 0u);  // empty space selects nothing
  state.hoverMesh = 5;                   // past the end
  BeginLeftGesture(state, 10, 10, false);
  EndGesture(state);
  EXPECT_EQ(ClickSelection(state), 0u);
}

TEST(GestureTest, ZoomBoxFramesItsCentreAndSmallBoxesChangeNothing) {
  PluginState state;
  MakeLoaded(state);
  BeginLeftGesture(state, 100, 100, true);
  // The test sets the mouse position itself beside calling UpdateGesture. This box is 3 x 100
  // pixels: one side that is too short is enough for it to be ignored, although the release still
  // asks for a repaint.
  state.mouseX = 103;
  state.mouseY = 200;
  UpdateGesture(state, 103, 200);
  ReleaseResult release = EndGesture(state);
  EXPECT_TRUE(release.repaint);
  EXPECT_FALSE(release.click);
  EXPECT_EQ(state.dragMode, DragMode::kNone);
  EXPECT_FLOAT_EQ(state.zoom, 1.0f);
  EXPECT_EQ(state.target, state.scene.centre);

  // The middle of the box from (200, 150) to (300, 250), unprojected first because framing the box
  // changes both target and zoom.
  const glm::dvec3 boxCentre = UnprojectToFocalPlane(state, 250, 200);
  BeginLeftGesture(state, 200, 150, true);
  state.mouseX = 300;
  state.mouseY = 250;
  UpdateGesture(state, 300, 250);
  EndGesture(state);
  EXPECT_FLOAT_EQ(state.zoom, 6.0f);  // min(800 / 100, 600 / 100)
  EXPECT_NEAR(glm::length(state.target - boxCentre), 0.0, 1e-9);
  // The box centre ends up in the middle of the viewport, which also needs the pan to be right and
  // not just the target.
  const glm::dvec2 pixel = ProjectToPixel(state, boxCentre);
  EXPECT_NEAR(pixel.x, 400.0, 1e-6);
  EXPECT_NEAR(pixel.y, 300.0, 1e-6);
}

TEST(WheelTest, ZoomsAboutTheCursorAndStopsAtTheBounds) {
  PluginState state;
  MakeLoaded(state);
  // A pan that is not zero makes the zoom about the cursor account for it; with none, a mistake
  // there would go unseen.
  state.panX = 0.5f;
  const glm::dvec3 under = UnprojectToFocalPlane(state, 600, 150);
  // One wheel step of 120 multiplies the zoom by 1.1, and -120 undoes it. The world point under
  // the cursor must keep its pixel both ways.
  EXPECT_TRUE(ApplyWheel(state, 120, 600, 150));
  EXPECT_FLOAT_EQ(state.zoom, 1.1f);
  glm::dvec2 pixel = ProjectToPixel(state, under);
  EXPECT_NEAR(pixel.x, 600.0, 1e-3);
  EXPECT_NEAR(pixel.y, 150.0, 1e-3);
  EXPECT_TRUE(ApplyWheel(state, -120, 600, 150));
  pixel = ProjectToPixel(state, under);
  EXPECT_NEAR(pixel.x, 600.0, 1e-3);

  for (float bound : {float(kMaxZoom), float(kMinZoom)}) {
    SCOPED_TRACE(bound);
    state.zoom = bound;
    const glm::dvec3 target = state.target;
    // At a bound the wheel reports no change, and the target must stay too: a cursor at (10, 10)
    // is far from the centre, so shifting the view without zooming would make it drift.
    EXPECT_FALSE(ApplyWheel(state, bound == float(kMaxZoom) ? 120 : -120, 10, 10));
    EXPECT_EQ(state.zoom, bound);
    EXPECT_EQ(state.target, target);
  }
}

TEST(KeyTest, KeysChangeTheCameraAndToggles) {
  PluginState state;
  MakeLoaded(state);
  EXPECT_EQ(HandleViewerKey(state, kKeyLeft), KeyResult::kRepaint);
  EXPECT_FLOAT_EQ(state.yaw, -50.0f);
  HandleViewerKey(state, kKeyRight);
  HandleViewerKey(state, kKeyRight);
  EXPECT_FLOAT_EQ(state.yaw, -40.0f);
  // 20 steps of 5 degrees from 30 give 130, beyond the 90 at which an orbit drag stops.
  for (int i = 0; i < 20; ++i) HandleViewerKey(state, kKeyDown);
  EXPECT_FLOAT_EQ(state.pitch, 130.0f);  // keys do not clamp the pitch
  HandleViewerKey(state, kKeyUp);
  EXPECT_FLOAT_EQ(state.pitch, 125.0f);
  HandleViewerKey(state, kKeyAdd);
  EXPECT_FLOAT_EQ(state.zoom, 1.1f);
  HandleViewerKey(state, kKeyOemMinus);
  EXPECT_FLOAT_EQ(state.zoom, 1.1f / 1.1f);
  EXPECT_EQ(HandleViewerKey(state, 'G'), KeyResult::kRepaint);
  EXPECT_EQ(state.displayMode, DisplayMode::kFacesSharp);
  HandleViewerKey(state, 'H');
  HandleViewerKey(state, 'O');
  HandleViewerKey(state, 'S');
  HandleViewerKey(state, 'B');
  EXPECT_TRUE(state.showCurves && state.orthographic && state.showStatusBar &&
              state.showHoverPanel);
  // The diagnostics and tree keys return results of their own instead of kRepaint, so the caller
  // can tell them from plain camera changes.
  EXPECT_EQ(HandleViewerKey(state, 'D'), KeyResult::kDiagnosticsToggled);
  EXPECT_TRUE(state.showDiagnostics);
  EXPECT_EQ(HandleViewerKey(state, 'T'), KeyResult::kToggleTree);
  EXPECT_EQ(HandleViewerKey(state, 'X'), KeyResult::kNotHandled);
  state.panX = 3.0f;
  EXPECT_EQ(HandleViewerKey(state, kKeyHome), KeyResult::kRepaint);
  EXPECT_FLOAT_EQ(state.pitch, 30.0f);
  EXPECT_FLOAT_EQ(state.yaw, -45.0f);
  EXPECT_FLOAT_EQ(state.zoom, 1.0f);
  EXPECT_FLOAT_EQ(state.panX, 0.0f);
  EXPECT_EQ(state.target, state.scene.centre);
}

TEST(KeyTest, KeyboardZoomStaysInsideTheWheelBounds) {
  PluginState state;
  MakeLoaded(state);
  // 400 steps of 1.1 would multiply the zoom by about 3.6e16, so only a clamp can leave it at the
  // bound. The way down takes twice as many steps because it starts from the maximum.
  for (int i = 0; i < 400; ++i) HandleViewerKey(state, kKeyAdd);
  EXPECT_FLOAT_EQ(state.zoom, float(kMaxZoom));
  for (int i = 0; i < 800; ++i) HandleViewerKey(state, kKeySubtract);
  EXPECT_FLOAT_EQ(state.zoom, float(kMinZoom));
  EXPECT_TRUE(std::isfinite(state.zoom));
}

TEST(LoadGuardTest, InputThatReadsTheSceneWaitsForTheLoad) {
  PluginState state;
  MakeLoaded(state);
  // From here the scene counts as being written by the loader. Each input below would change the
  // camera or the selection if it read the scene, and the values are chosen so that such a change
  // shows: a reset, for one, would put the yaw back to -45.
  state.loading = true;
  state.yaw = 10.0f;
  state.scene.centre = glm::dvec3(50.0);  // the loader is writing it
  state.scene.meshes.emplace_back();
  state.scene.meshes.back().elementId = 9;
  state.scene.elementBounds.insert(9, model::ElementBounds{glm::dvec3(0.0), glm::dvec3(1.0)});

  HandleViewerKey(state, kKeyHome);
  EXPECT_FLOAT_EQ(state.yaw, 10.0f);
  EXPECT_FALSE(ApplyWheel(state, 120, 10, 10));
  EXPECT_FLOAT_EQ(state.zoom, 1.0f);
  BeginPanGesture(state, 0, 0, false);
  UpdateGesture(state, 40, 40);
  EXPECT_FLOAT_EQ(state.panX, 0.0f);
  EndGesture(state);
  // A 100 x 100 box, which would raise the zoom to 6 in a loaded window.
  BeginLeftGesture(state, 0, 0, true);
  state.mouseX = state.mouseY = 100;
  UpdateGesture(state, 100, 100);
  EndGesture(state);
  EXPECT_FLOAT_EQ(state.zoom, 1.0f);
  state.hoverMesh = 0;
  BeginLeftGesture(state, 5, 5, false);
  // The gesture itself still reports a click; it is the lookup in ClickSelection that gives 0
  // instead of 9 while loading.
  EXPECT_TRUE(EndGesture(state).click);
  EXPECT_EQ(ClickSelection(state), 0u);
  state.selectedId = 9;
  ZoomToSelectedElement(state);
  EXPECT_FLOAT_EQ(state.zoom, 1.0f);
  // (0.5, 0.5, 0.5) is the middle of element 9's bounds, where the target would go if they were
  // read.
  EXPECT_NE(state.target, glm::dvec3(0.5));
}

TEST(FramingTest, SelectedElementFillsNinetyFivePercentOfTheView) {
  PluginState state;
  MakeLoaded(state);
  state.scene.elementBounds.insert(
      7, model::ElementBounds{glm::dvec3(0.0, 0.0, 0.0), glm::dvec3(2.0, 2.0, 1.0)});
  state.selectedId = 7;
  state.panX = 4.0f;
  ZoomToSelectedElement(state);
  // The box of 2 x 2 x 1 has a diagonal of 3, so a bounding radius of 1.5. The visible half height
  // at zoom 1, about 12.43, divided by 1.5 and times 0.95 gives a zoom of about 7.87.
  EXPECT_FLOAT_EQ(state.zoom, float(kHalfFovTan * 30.0 / 1.5 * 0.95));
  EXPECT_EQ(state.target, glm::dvec3(1.0, 1.0, 0.5));
  EXPECT_FLOAT_EQ(state.panX, 0.0f);

  state.selectedId = 8;  // no bounds: nothing
  state.zoom = 2.0f;
  ZoomToSelectedElement(state);
  EXPECT_FLOAT_EQ(state.zoom, 2.0f);

  state.scene.elementBounds.insert(8, model::ElementBounds{glm::dvec3(1.0), glm::dvec3(1.0)});
  state.selectedId = 8;  // a point element is framed as one of 1e-6 R
  ZoomToSelectedElement(state);
  // Bounds of no extent have radius 0, which would make the division infinite; the floor of 1e-6 *
  // 10 = 1e-5 keeps the zoom finite, at about 1.18 million.
  EXPECT_FLOAT_EQ(state.zoom, float(kHalfFovTan * 30.0 / 1e-5 * 0.95));
  EXPECT_TRUE(std::isfinite(state.zoom));
}

TEST(LayoutTest, WindowSizeKeepsThePanelInside) {
  struct Case {
    const char* name;
    int width, height, panelBefore, panelAfter, clientWidth, clientHeight;
  };
  // The panel may take the client width less two splitters of 6 pixels, but its limit does not
  // drop below those 12: 1000 - 12 = 988, while 20 - 12 = 8 is raised to 12. The limit alone does
  // not widen a panel that fits.
  const Case cases[] = {
      {"zero size becomes one pixel", 0, 0, 300, 12, 1, 1},
      {"995 in 1000 becomes 988", 1000, 700, 995, 988, 1000, 700},
      {"narrow window keeps two splitters", 20, 50, 995, 12, 20, 50},
      {"panel that fits stays", 1000, 700, 300, 300, 1000, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginState state;
    state.splitterWidth = 6;
    state.panelWidth = c.panelBefore;
    ApplyClientSize(state, c.width, c.height);
    EXPECT_EQ(state.clientWidth, c.clientWidth);
    EXPECT_EQ(state.clientHeight, c.clientHeight);
    EXPECT_EQ(state.panelWidth, c.panelAfter);
  }
}

TEST(LayoutTest, SplitterDragStaysOnTheWindow) {
  struct Case {
    const char* name;
    int clientWidth, dragToX, expected;
  };
  // Pressed at x 700 with a 300-pixel panel: the panel wants 1000 - x.
  const Case cases[] = {
      {"1000 wide, inside", 1000, 500, 500},
      {"1000 wide, lower bound 240", 1000, 900, 240},
      {"1000 wide, upper bound 760", 1000, 50, 760},
      {"400 wide, upper bound 200", 400, 50, 200},
      {"400 wide, lower bound 160", 400, 900, 160},
      {"100 wide, never negative", 100, 2000, 0},
      {"100 wide, never past the splitter", 100, -3000, 50},
      {"20 wide, never past the splitter", 20, -3000, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginState state;
    state.clientWidth = c.clientWidth;
    state.splitterWidth = 6;
    state.pressX = 700;
    state.pressPanelWidth = 300;
    // The expected widths follow a lower bound of min(240, width - 240), not below 0, and an upper
    // bound of max(width - 240, width / 2). At 400 wide that gives 160 and 200; at 100 wide, 0 and
    // 50.
    const int width = SplitterDragWidth(state, c.dragToX);
    EXPECT_EQ(width, c.expected);
    EXPECT_GE(width, 0);
    EXPECT_LE(width, c.clientWidth - state.splitterWidth);
  }
}

}  // namespace
}  // namespace viewer
