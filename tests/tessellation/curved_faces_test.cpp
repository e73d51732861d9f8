// Faces on curved surfaces: the cylinder's edge groups, curved run and unwrap, the revolution's
// mean points, the extrusion's strips, the surfaces' placements, and the B-spline entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mesh_check.h"
#include "parsed_model.h"
#include "tessellation.h"

namespace tessellation {
namespace {

using geometry::BoundLoop;
using geometry::MeshBuffer;
using geometry::SurfaceDef;
constexpr double kPi = 3.14159265358979323846;

// The point at `deg` about +z from +y towards +x (the surfaces' angle convention).
glm::dvec3 AtAngle(double deg, double radius, double height) {
  const double rad = deg / 180.0 * kPi;
  return {radius * std::sin(rad), radius * std::cos(rad), height};
}

// The angle of p about the frame's axis, in degrees in (-180, 180].
double AngleOf(const glm::dvec3& p, const glm::dmat4& frame = glm::dmat4(1.0)) {
  const glm::dvec3 w = p - glm::dvec3(frame[3]);
  return std::atan2(glm::dot(w, glm::dvec3(frame[0])), glm::dot(w, glm::dvec3(frame[1]))) / kPi *
         180.0;
}

struct Edge {
  std::vector<glm::dvec3> points;
};

// A bound as an edge loop gives it: the points of each edge in order, numbered by edge.
BoundLoop EdgeLoop(const std::vector<Edge>& edges, bool orientation = true) {
  BoundLoop bound;
  for (size_t e = 0; e < edges.size(); ++e) {
    for (const glm::dvec3& p : edges[e].points) {
      bound.loop.points.push_back(p);
      bound.loop.edgeNumbers.push_back(static_cast<uint16_t>(e));
    }
  }
  // A bound of Orientation .F. reverses its points only: the edge numbers keep their order.
  if (!orientation) std::reverse(bound.loop.points.begin(), bound.loop.points.end());
  bound.orientation = orientation;
  return bound;
}

std::vector<glm::dvec3> Arc(double fromDeg, double toDeg, int count, double radius, double height) {
  std::vector<glm::dvec3> points;
  for (int i = 0; i < count; ++i) {
    points.push_back(AtAngle(fromDeg + (toDeg - fromDeg) * i / (count - 1), radius, height));
  }
  return points;
}

// A quarter cylinder of radius 2: the lower arc 0 to 90 degrees, the straight edge up
// (its top point only), the upper arc back without its first point, the straight edge down.
BoundLoop QuarterCylinderBound(bool orientation = true) {
  std::vector<glm::dvec3> upper = Arc(90, 0, 7, 2, 1);
  upper.erase(upper.begin());
  return EdgeLoop({{Arc(0, 90, 7, 2, 0)}, {{AtAngle(90, 2, 1)}}, {upper}, {}}, orientation);
}

SurfaceDef Cylinder(double radius, const glm::dmat4& placement = glm::dmat4(1.0)) {
  SurfaceDef surface;
  surface.placement = placement;
  surface.cylinder.active = true;
  surface.cylinder.radius = radius;
  return surface;
}

struct Spread {
  double minAngle = 1e300, maxAngle = -1e300, minHeight = 1e300, maxHeight = -1e300;
};

// Angles unwrapped about `seamDeg` so that a range across 0 stays in one piece.
Spread SpreadOf(const MeshBuffer& mesh, double seamDeg = -180.0) {
  Spread s;
  for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
    const glm::dvec3 p = mesh.Position(v);
    double a = AngleOf(p);
    while (a < seamDeg) a += 360.0;
    while (a >= seamDeg + 360.0) a -= 360.0;
    s.minAngle = std::min(s.minAngle, a);
    s.maxAngle = std::max(s.maxAngle, a);
    s.minHeight = std::min(s.minHeight, p.z);
    s.maxHeight = std::max(s.maxHeight, p.z);
  }
  return s;
}

glm::dvec3 TriangleNormal(const MeshBuffer& mesh, uint32_t t) {
  const uint32_t* c = &mesh.indexData[3 * size_t{t}];
  return glm::cross(mesh.Position(c[1]) - mesh.Position(c[0]),
                    mesh.Position(c[2]) - mesh.Position(c[0]));
}

// Every triangle faces away from the z axis through `centre`.
bool FacesAwayFromAxis(const MeshBuffer& mesh, const glm::dvec3& centre = glm::dvec3(0.0)) {
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    glm::dvec3 radial = mesh.Position(mesh.indexData[3 * t]) - centre;
    radial.z = 0.0;
    if (!(glm::dot(TriangleNormal(mesh, t), radial) > 0.0)) return false;
  }
  return true;
}

TEST(CylinderFaceTest, PatchSpansTheRunOfCurvedEdges) {
  struct Case {
    std::string name;
    std::vector<BoundLoop> bounds;
    double seamDeg;
    Spread spread;
  };
  // Two circles of a full face: the lower one way, the upper the other, single edges each.
  std::vector<glm::dvec3> lower = Arc(0, 330, 12, 2, 0);
  std::vector<glm::dvec3> upper = Arc(360, 30, 12, 2, 3);
  const Case cases[] = {
      {"quarter cylinder", {QuarterCylinderBound()}, -180, {0, 90, 0, 1}},
      {"its bound under Orientation .F.", {QuarterCylinderBound(false)}, -180, {0, 90, 0, 1}},
      // 350 then 10: the step is +20, the patch runs 350 to 370 and not 10 to 350.
      {"across the seam",
       {EdgeLoop({{{AtAngle(350, 2, 0), AtAngle(10, 2, 1)}}})},
       -90,
       {-10, 10, 0, 1}},
      {"two full circles", {EdgeLoop({{lower}}), EdgeLoop({{upper}})}, 0, {0, 360, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log(spdlog::level::warn);
    MeshBuffer mesh;
    TriangulateCylindricalSurface(mesh, c.bounds, Cylinder(2.0), 12);
    EXPECT_EQ(mesh.triangleCount, 22u);
    const Spread s = SpreadOf(mesh, c.seamDeg);
    // A full turn ends on the seam, where the last ring's angle reads as 0 again.
    if (c.spread.maxAngle - c.spread.minAngle < 360.0) {
      EXPECT_NEAR(s.minAngle, c.spread.minAngle, 1e-9);
      EXPECT_NEAR(s.maxAngle, c.spread.maxAngle, 1e-9);
    } else {
      EXPECT_NEAR(s.maxAngle, 360.0 * 10 / 11, 1e-9);
    }
    EXPECT_NEAR(s.minHeight, c.spread.minHeight, 1e-12);
    EXPECT_NEAR(s.maxHeight, c.spread.maxHeight, 1e-12);
    EXPECT_TRUE(FacesAwayFromAxis(mesh));
    EXPECT_TRUE(log.Texts().empty());
  }
}

// The start is moved up by whole turns with the end, so a spiral bound keeps its span.
TEST(CylinderFaceTest, StartBelowMinus360MovesWithItsEnd) {
  std::vector<glm::dvec3> spiral;
  for (int k = 0; k <= 20; ++k) spiral.push_back(AtAngle(-20.0 * k, 1, k / 20.0));
  MeshBuffer mesh;
  // One group of 21 points, no short group: every point, unwrapped from 0 down to -400.
  TriangulateCylindricalSurface(mesh, {EdgeLoop({{spiral}})}, Cylinder(1.0), 12);
  ASSERT_EQ(mesh.triangleCount, 22u);
  // The first triangle's corners are rings 0 and 1: -40 and -40 + 400 / 11 degrees.
  EXPECT_NEAR(AngleOf(mesh.Position(0)), -40.0, 1e-9);
  EXPECT_NEAR(AngleOf(mesh.Position(2)), -40.0 + 400.0 / 11.0, 1e-9);
  EXPECT_TRUE(FacesAwayFromAxis(mesh));
}

TEST(CylinderFaceTest, PlacedCylinderAndDegenerateInputs) {
  const glm::dmat4 placement = glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(50, -20, 7)),
                                           0.7, glm::dvec3(1, 1, 0));
  BoundLoop bound = QuarterCylinderBound();
  for (glm::dvec3& p : bound.loop.points) p = glm::dvec3(placement * glm::dvec4(p, 1.0));
  MeshBuffer placed;
  TriangulateCylindricalSurface(placed, {bound}, Cylinder(2.0, placement), 12);
  MeshBuffer unplaced;
  TriangulateCylindricalSurface(unplaced, {QuarterCylinderBound()}, Cylinder(2.0), 12);
  ASSERT_EQ(placed.triangleCount, unplaced.triangleCount);
  for (uint32_t v = 0; v < placed.vertexCount; ++v) {
    const glm::dvec3 expected(placement * glm::dvec4(unplaced.Position(v), 1.0));
    EXPECT_TRUE(test_support::NearPoint(placed.Position(v), expected, 1e-9));
  }

  struct Case {
    std::string name;
    std::vector<BoundLoop> bounds;
    double radius;
    double segments;
  };
  const Case cases[] = {
      {"no bounds", {}, 2.0, 12},
      {"a bound without points", {BoundLoop{}}, 2.0, 12},
      {"one point: start and end meet", {EdgeLoop({{{AtAngle(30, 2, 0)}}})}, 2.0, 12},
      {"equal heights", {EdgeLoop({{Arc(0, 90, 7, 2, 0)}})}, 2.0, 12},
      {"zero radius", {QuarterCylinderBound()}, 0.0, 12},
      {"one segment: a single ring", {QuarterCylinderBound()}, 2.0, 1},
      {"no segments", {QuarterCylinderBound()}, 2.0, 0},
      {"NaN segments", {QuarterCylinderBound()}, 2.0, NAN},
      {"a NaN point", {EdgeLoop({{{AtAngle(30, 2, 0), glm::dvec3(NAN, 0, 1)}}})}, 2.0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshBuffer mesh;
    TriangulateCylindricalSurface(mesh, c.bounds, Cylinder(c.radius), c.segments);
    EXPECT_EQ(mesh.triangleCount, 0u);
  }
}

SurfaceDef Revolution(std::vector<glm::dvec3> profile, const glm::dmat4& axis,
                      const glm::dmat4& placement = glm::dmat4(1.0)) {
  SurfaceDef surface;
  surface.placement = placement;
  surface.revolution.active = true;
  surface.revolution.axisPlacement = axis;
  surface.revolution.profile.outerCurve.points = std::move(profile);
  return surface;
}

// An axis along +z as an IfcAxis1Placement reads it: x = z cross y, a mirrored frame.
const glm::dmat4 kAxisFrame(glm::dvec4(-1, 0, 0, 0), glm::dvec4(0, 1, 0, 0), glm::dvec4(0, 0, 1, 0),
                            glm::dvec4(0, 0, 0, 1));

glm::dvec3 AtFrameAngle(const glm::dmat4& frame, double deg, double radius, double height) {
  const double rad = deg / 180.0 * kPi;
  return radius * std::cos(rad) * glm::dvec3(frame[1]) +
         radius * std::sin(rad) * glm::dvec3(frame[0]) + height * glm::dvec3(frame[2]);
}
glm::dvec3 AtAxisAngle(double deg, double radius, double height) {
  return AtFrameAngle(kAxisFrame, deg, radius, height);
}

// Every triangle faces the z axis.
bool FacesTheAxis(const MeshBuffer& mesh) {
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    glm::dvec3 radial = mesh.Position(mesh.indexData[3 * t]);
    radial.z = 0.0;
    if (!(glm::dot(TriangleNormal(mesh, t), radial) < 0.0)) return false;
  }
  return true;
}

TEST(RevolutionFaceTest, EdgesGiveTheirMeanPointsWithoutTheLast) {
  // The triangles follow S_profile x S_angle: a profile running up the axis faces away from it
  // in a right-handed frame and towards it in the mirrored frame of an IfcAxis1Placement.
  struct Case {
    std::string name;
    glm::dmat4 frame;
    bool facesAway;
  };
  const Case cases[] = {{"right-handed frame", glm::dmat4(1.0), true},
                        {"axis placement frame", kAxisFrame, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto at = [&](double deg, double height) { return AtFrameAngle(c.frame, deg, 2, height); };
    // Edge 0: three points whose first two average to 10 degrees; edge 1: one point, no angle;
    // edge 2: two points, the first alone at 60 degrees.
    const BoundLoop bound =
        EdgeLoop({{{at(0, 0), at(20, 0), at(80, 0)}}, {{at(170, 0)}}, {{at(60, 1), at(-100, 1)}}});
    const SurfaceDef surface = Revolution({{2, 0, 0}, {2, 0, 3}}, c.frame);
    MeshBuffer mesh;
    TriangulateRevolution(mesh, {bound}, surface, 12);
    ASSERT_EQ(mesh.triangleCount, 22u);
    double lo = 1e300, hi = -1e300;
    for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
      lo = std::min(lo, AngleOf(mesh.Position(v), c.frame));
      hi = std::max(hi, AngleOf(mesh.Position(v), c.frame));
      EXPECT_NEAR(glm::length(glm::dvec2(mesh.Position(v))), 2.0, 1e-12);
    }
    EXPECT_NEAR(lo, 10.0, 1e-9);
    EXPECT_NEAR(hi, 60.0, 1e-9);
    EXPECT_TRUE(c.facesAway ? FacesAwayFromAxis(mesh) : FacesTheAxis(mesh));

    // No edge of two points, or a profile of one point: nothing.
    MeshBuffer none;
    TriangulateRevolution(none, {EdgeLoop({{{at(0, 0)}}, {{at(9, 0)}}})}, surface, 12);
    TriangulateRevolution(none, {bound}, Revolution({{2, 0, 0}}, c.frame), 12);
    TriangulateRevolution(none, {}, surface, 12);
    EXPECT_EQ(none.triangleCount, 0u);
  }
}

// The profile and the axis lie in the surface's Position, which moves and turns the patch.
TEST(RevolutionFaceTest, SurfacePositionCarriesProfileAndAxis) {
  const glm::dmat4 position = glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(-30, 12, 4)),
                                          1.1, glm::dvec3(0, 1, 1));
  const std::vector<glm::dvec3> profile{{2, 0, 0}, {3, 0, 1}, {3, 0, 2}};
  BoundLoop bound = EdgeLoop({{{AtAxisAngle(15, 2, 0), AtAxisAngle(16, 2, 0)}},
                              {{AtAxisAngle(75, 3, 2), AtAxisAngle(74, 3, 2)}}});
  MeshBuffer local;
  TriangulateRevolution(local, {bound}, Revolution(profile, kAxisFrame), 12);
  for (glm::dvec3& p : bound.loop.points) p = glm::dvec3(position * glm::dvec4(p, 1.0));
  MeshBuffer placed;
  TriangulateRevolution(placed, {bound}, Revolution(profile, kAxisFrame, position), 12);
  ASSERT_EQ(local.triangleCount, 44u);
  ASSERT_EQ(placed.triangleCount, local.triangleCount);
  for (uint32_t v = 0; v < placed.vertexCount; ++v) {
    const glm::dvec3 expected(position * glm::dvec4(local.Position(v), 1.0));
    EXPECT_TRUE(test_support::NearPoint(placed.Position(v), expected, 1e-9));
  }
}

SurfaceDef Extrusion(const glm::dvec3& direction, double depth,
                     const glm::dmat4& placement = glm::dmat4(1.0)) {
  SurfaceDef surface;
  surface.placement = placement;
  surface.linearExtrusion.active = true;
  surface.linearExtrusion.direction = direction;
  surface.linearExtrusion.depth = depth;
  return surface;
}

TEST(ExtrusionFaceTest, StripsPerSegmentAndMember) {
  SurfaceDef single = Extrusion({0, 0, 1}, 2.5);
  single.linearExtrusion.profile.outerCurve.points = {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}};
  SurfaceDef composite = Extrusion({0, 0, 1}, 2.5);
  composite.linearExtrusion.profile.isComposite = true;
  composite.linearExtrusion.profile.memberProfiles.resize(2);
  composite.linearExtrusion.profile.memberProfiles[0].outerCurve.points = {
      {0, 0, 0}, {4, 0, 0}, {4, 3, 0}};
  composite.linearExtrusion.profile.memberProfiles[1].outerCurve.points = {{10, 0, 0}, {10, 5, 0}};
  // The surface's Position carries the profile and the direction.
  const glm::dmat4 position = glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(100, 0, -5)),
                                          0.5, glm::dvec3(1, 0, 1));
  SurfaceDef placed = single;
  placed.placement = position;
  struct Case {
    std::string name;
    SurfaceDef surface;
    uint32_t triangles;
    double area;
  };
  const Case cases[] = {
      {"two segments", single, 4, (4 + 3) * 2.5},
      {"a strip per composite member", composite, 6, (4 + 3 + 5) * 2.5},
      {"placed", placed, 4, (4 + 3) * 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshBuffer mesh;
    TriangulateExtrusion(mesh, c.surface);
    ASSERT_EQ(mesh.triangleCount, c.triangles);
    EXPECT_NEAR(test_support::CheckMesh(mesh).area, c.area, 1e-9);
    const glm::dvec3 up = glm::dmat3(c.surface.placement) * glm::dvec3(0, 0, 1);
    for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
      // Both triangles of a segment face along cross(segment, direction), away from the inside.
      const uint32_t* corner = &mesh.indexData[3 * t];
      EXPECT_NEAR(glm::dot(TriangleNormal(mesh, t), up), 0.0, 1e-9);
      const glm::dvec3 p = mesh.Position(corner[0]);
      EXPECT_GE(glm::dot(p - glm::dvec3(c.surface.placement[3]), up), -1e-9);
    }
  }
  MeshBuffer placedMesh;
  TriangulateExtrusion(placedMesh, placed);
  MeshBuffer localMesh;
  TriangulateExtrusion(localMesh, single);
  for (uint32_t v = 0; v < placedMesh.vertexCount; ++v) {
    EXPECT_TRUE(test_support::NearPoint(
        placedMesh.Position(v), glm::dvec3(position * glm::dvec4(localMesh.Position(v), 1.0)),
        1e-9));
  }
  // The first segment runs along +x and is extruded up: it faces -y.
  EXPECT_LT(TriangleNormal(localMesh, 0).y, 0.0);
  EXPECT_LT(TriangleNormal(localMesh, 1).y, 0.0);

  MeshBuffer none;
  SurfaceDef onePoint = Extrusion({0, 0, 1}, 1.0);
  onePoint.linearExtrusion.profile.outerCurve.points = {{1, 1, 0}};
  TriangulateExtrusion(none, onePoint);
  TriangulateExtrusion(none, Extrusion({0, 0, 1}, 1.0));
  EXPECT_EQ(none.triangleCount, 0u);
}

TEST(GridBuilderTest, RingsAndStrips) {
  // Twelve rings whatever the span: 11 strips.
  const MeshBuffer patch = BuildCylinderPatch(glm::dmat4(1.0), 0, 90, 0, 1, 12, 2);
  EXPECT_EQ(patch.triangleCount, 22u);
  EXPECT_TRUE(FacesAwayFromAxis(patch));
  EXPECT_EQ(BuildCylinderPatch(glm::dmat4(1.0), 0, 90, 0, 1, 1, 2).triangleCount, 0u);
  EXPECT_EQ(BuildCylinderPatch(glm::dmat4(1.0), 0, 90, 0, 1, -5, 2).triangleCount, 0u);

  // A profile point on the axis gives the cone's tip: those triangles have no area.
  const MeshBuffer cone = RevolveProfileRange(kAxisFrame, 0, 360, {{0, 0, 2}, {1, 0, 0}}, 13.0);
  EXPECT_EQ(cone.triangleCount, 12u);
  EXPECT_EQ(RevolveProfileRange(kAxisFrame, 0, 90, {{1, 0, 0}, {1, 0, 1}}, 1.0).triangleCount, 0u);

  EXPECT_EQ(ExtrudePolyline({{0, 0, 0}, {1, 0, 0}}, {0, 0, 1}, 2.0).triangleCount, 2u);
  EXPECT_EQ(ExtrudePolyline({{0, 0, 0}}, {0, 0, 1}, 2.0).triangleCount, 0u);
}

geometry::BSplineSurfacePart BilinearPart(double size) {
  geometry::BSplineSurfacePart part;
  part.active = true;
  part.uDegree = part.vDegree = 1;
  part.controlPoints = {{{0, 0, 0}, {0, size, 0}}, {{size, 0, 0}, {size, size, 0}}};
  part.uKnots = part.vKnots = {0, 1};
  part.uMultiplicities = part.vMultiplicities = {2, 2};
  return part;
}

// The entry fills a context per face and releases the surface it lends; a reused scratch keeps
// it, and the next face's bad data leaves nothing behind.
TEST(BSplineEntryTest, FacesThroughOneScratch) {
  SurfaceDef surface;
  surface.bspline = BilinearPart(4000.0);  // millimetres
  const std::vector<BoundLoop> bounds = {
      EdgeLoop({{{{0, 0, 0}, {4000, 0, 0}, {4000, 4000, 0}, {0, 4000, 0}}}})};
  test_support::LogCapture log(spdlog::level::warn);
  CurvedFaceScratch scratch;
  MeshBuffer first;
  TriangulateBspline(first, bounds, surface, 0.001, scratch);
  EXPECT_EQ(first.triangleCount, 128u);
  EXPECT_NEAR(test_support::CheckMesh(first).area, 16e6, 16e6 * 0.01);
  EXPECT_EQ(scratch.bspline.surface, nullptr);
  EXPECT_EQ(scratch.bspline.mesh, nullptr);
  ASSERT_NE(scratch.surface, nullptr);
  EXPECT_EQ(scratch.surface.use_count(), 1);
  // Along S_u x S_v, which is +z here.
  EXPECT_GT(TriangleNormal(first, 0).z, 0.0);

  SurfaceDef bad = surface;
  bad.bspline.vMultiplicities = {2, 3};
  MeshBuffer second;
  TriangulateBspline(second, bounds, bad, 0.001, scratch);
  EXPECT_EQ(second.triangleCount, 0u);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{
                             "Invalid knots_v: size 5 does not match num_v + degree_v + 1 (4)"});

  MeshBuffer third;
  TriangulateBspline(third, bounds, surface, 0.001);
  EXPECT_EQ(third.triangleCount, first.triangleCount);
}

}  // namespace
}  // namespace tessellation
