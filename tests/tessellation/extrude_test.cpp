// Extrusion: closed, outward prisms of profiles with holes in millimetre and metre scales, the
// cut base, the cap winding, the projection helpers and the buffer wrapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mesh_check.h"
#include "tessellation.h"
#include "tessellation_test_support.h"

namespace tessellation {
namespace {

using geometry::ProfileOutline;
using geometry::SampledCurve;
using tessellation_test::Closed;
using tessellation_test::Curve;
using tessellation_test::Profile;
using tessellation_test::Rectangle;
using tessellation_test::TriangleNormal;
using test_support::CheckMesh;
using test_support::IsClosedOutwardSolid;
constexpr double kPi = 3.14159265358979323846;

// Corners in the plane z = 0, starting at angle 0 and left open: the first point is not repeated.
// Callers wrap the result in Closed when they want a closed curve.
std::vector<glm::dvec3> Polygon(glm::dvec2 centre, double radius, int count, bool ccw) {
  std::vector<glm::dvec3> points;
  for (int i = 0; i < count; ++i) {
    const double a = 2.0 * kPi * i / count * (ccw ? 1.0 : -1.0);
    points.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a), 0.0});
  }
  return points;
}

// Sum of count triangles with two sides of length radius and an angle of 2 pi / count between
// them. For radius 0.2 and 12 corners it is 0.12, less than the circle's 0.1257, so the expected
// volumes match the polygon actually extruded.
double PolygonArea(double radius, int count) {
  return 0.5 * count * radius * radius * std::sin(2.0 * kPi / count);
}

TEST(ExtrudeTest, UnitSquareHasTheDocumentedLayout) {
  const geometry::ShapeMesh mesh =
      Extrude(Profile(Rectangle(0, 0, 1, 1, true), {}), {0, 0, 1}, 2.0);
  ASSERT_EQ(mesh.triangleCount, 12u);
  // Two caps of five points each, then four walls of two triangles with three vertices of their
  // own, 4 * 2 * 3 = 24.
  EXPECT_EQ(mesh.vertexCount, 10u + 24u);
  // The top cap comes first, vertices 0 to 4 at the extrusion depth, followed by the base,
  // vertices 5 to 9 in the profile plane.
  for (uint32_t v = 0; v < 5; ++v) {
    EXPECT_EQ(mesh.Position(v).z, 2.0);
    EXPECT_EQ(mesh.Normal(v), glm::dvec3(0, 0, 1));
    EXPECT_EQ(mesh.Position(5 + v).z, 0.0);
    EXPECT_EQ(mesh.Normal(5 + v), glm::dvec3(0, 0, -1));
  }
  EXPECT_EQ(mesh.Position(4), mesh.Position(0));  // closed to five points
  // Triangles follow the same order as the vertices: two for the top, two for the base, then the
  // walls from triangle 4 on.
  for (uint32_t t = 0; t < 2; ++t) EXPECT_GT(TriangleNormal(mesh, t).z, 0.999);
  for (uint32_t t = 2; t < 4; ++t) EXPECT_LT(TriangleNormal(mesh, t).z, -0.999);
  // The first wall runs along y = 0 and faces -y.
  EXPECT_NEAR(glm::distance(mesh.Normal(10), glm::dvec3(0, -1, 0)), 0.0, 1e-12);
  // One id per triangle, with -1 throughout.
  EXPECT_EQ(mesh.planeIds, std::vector<int32_t>(12, -1));
  EXPECT_TRUE(IsClosedOutwardSolid(mesh, 2.0));

  // The same square with its first point already repeated at the end.
  const geometry::ShapeMesh closedInput =
      Extrude(Profile(Closed(Rectangle(0, 0, 1, 1, true)), {}), {0, 0, 1}, 2.0);
  EXPECT_EQ(closedInput.vertexCount, mesh.vertexCount);  // not closed a second time
}

// Input for one extrusion with the volume worked out by hand, in the cubed unit of the profile.
struct SolidCase {
  std::string name;
  ProfileOutline profile;
  glm::dvec3 direction;
  double depth;
  double volume;
};

// The same shapes in millimetre and metre units, with holes open or closed as the readers
// may deliver them.
std::vector<SolidCase> SolidCases() {
  std::vector<SolidCase> cases;
  // The dimensions below are written in metres. Lengths are multiplied by s and volumes by s
  // cubed, so the millimetre cases are the same solids with coordinates a thousand times larger.
  for (double unit : {1.0, 1000.0}) {
    const std::string suffix = unit == 1.0 ? "_m" : "_mm";
    const double s = unit;
    // The section is 0.06 - 0.0375 = 0.0225, which over a length of 3 gives 0.0675 cubic metres.
    cases.push_back({"hollow_rectangle_open_hole" + suffix,
                     Profile(Rectangle(-0.15 * s, -0.1 * s, 0.15 * s, 0.1 * s, true),
                             {Rectangle(-0.125 * s, -0.075 * s, 0.125 * s, 0.075 * s, false)}),
                     {0, 0, 1},
                     3.0 * s,
                     (0.3 * 0.2 - 0.25 * 0.15) * 3.0 * s * s * s});
    // The same section with the first point of both curves repeated, so the expected volume does
    // not change.
    cases.push_back(
        {"hollow_rectangle_closed_curves" + suffix,
         Profile(Closed(Rectangle(-0.15 * s, -0.1 * s, 0.15 * s, 0.1 * s, true)),
                 {Closed(Rectangle(-0.125 * s, -0.075 * s, 0.125 * s, 0.075 * s, false))}),
         {0, 0, 1},
         3.0 * s,
         (0.3 * 0.2 - 0.25 * 0.15) * 3.0 * s * s * s});
    // Mixes the two forms: the outer curve is closed and the hole is open. Both are 12-sided, so
    // the volume is (0.12 - 0.0972) * 2.5 = 0.057 in metres.
    cases.push_back({"pipe" + suffix,
                     Profile(Closed(Polygon({0, 0}, 0.2 * s, 12, true)),
                             {Polygon({0, 0}, 0.18 * s, 12, false)}),
                     {0, 0, 1},
                     2.5 * s,
                     (PolygonArea(0.2, 12) - PolygonArea(0.18, 12)) * 2.5 * s * s * s});
    // The holes take away 1 * 2, the 16-sided polygon and 1 * 1 from the 6 * 4 slab, each of them
    // being a different kind or size of loop.
    cases.push_back({"slab_with_three_holes" + suffix,
                     Profile(Rectangle(0, 0, 6 * s, 4 * s, true),
                             {Rectangle(1 * s, 1 * s, 2 * s, 3 * s, false),
                              Polygon({3.5 * s, 2 * s}, 0.5 * s, 16, false),
                              Rectangle(4.5 * s, 1 * s, 5.5 * s, 2 * s, false)}),
                     {0, 0, 1},
                     0.25 * s,
                     (24.0 - 2.0 - PolygonArea(0.5, 16) - 1.0) * 0.25 * s * s * s});
    {
      // An I section 0.2 wide and 0.4 deep, web 0.01, flanges 0.02, drawn counter-clockwise.
      const double w = 0.1 * s, d = 0.2 * s, tw = 0.005 * s, tf = 0.02 * s;
      const std::vector<glm::dvec3> ishape{{-w, -d, 0},      {w, -d, 0},        {w, -d + tf, 0},
                                           {tw, -d + tf, 0}, {tw, d - tf, 0},   {w, d - tf, 0},
                                           {w, d, 0},        {-w, d, 0},        {-w, d - tf, 0},
                                           {-tw, d - tf, 0}, {-tw, -d + tf, 0}, {-w, -d + tf, 0}};
      // Two flanges of 0.2 * 0.02 and a web of 0.36 * 0.01 make a section of 0.0116, or 0.0696
      // cubic metres over a length of 6.
      cases.push_back({"i_section" + suffix,
                       Profile(ishape, {}),
                       {0, 0, 1},
                       6.0 * s,
                       (2 * 0.2 * 0.02 + (0.4 - 2 * 0.02) * 0.01) * 6.0 * s * s * s});
    }
    // Collinear points on the outer edges and on a hole: the ear clipper drops them, the caps
    // must still meet the walls at every one of them.
    {
      std::vector<glm::dvec3> outer;
      // Each loop leaves its end corner to the next one, so the 14 outer points are distinct.
      for (int i = 0; i < 4; ++i) outer.push_back({i * s, 0, 0});
      for (int i = 0; i < 3; ++i) outer.push_back({4 * s, i * s, 0});
      for (int i = 0; i < 4; ++i) outer.push_back({(4 - i) * s, 3 * s, 0});
      for (int i = 0; i < 3; ++i) outer.push_back({0, (3 - i) * s, 0});
      std::vector<glm::dvec3> hole{{1.5 * s, 1 * s, 0}, {1.5 * s, 1.5 * s, 0}, {1.5 * s, 2 * s, 0},
                                   {2.5 * s, 2 * s, 0}, {2.5 * s, 1 * s, 0},   {2 * s, 1 * s, 0}};
      // A 4 by 3 rectangle less a hole of 1 by 1, extruded by one unit.
      cases.push_back({"collinear_runs_with_hole" + suffix,
                       Profile(outer, {hole}),
                       {0, 0, 1},
                       1.0 * s,
                       (12.0 - 1.0) * s * s * s});
    }
    // The depth is measured along the slanted direction, so the height is its z part. (0.3, -0.4,
    // 1) has length sqrt(1.25), which makes the height 2 / sqrt(1.25), about 1.79, over a section
    // of 2 - 0.5 = 1.5.
    cases.push_back({"oblique" + suffix,
                     Profile(Rectangle(0, 0, 2 * s, 1 * s, true),
                             {Rectangle(0.5 * s, 0.25 * s, 1.5 * s, 0.75 * s, false)}),
                     glm::normalize(glm::dvec3(0.3, -0.4, 1.0)), 2.0 * s,
                     1.5 * 2.0 / std::sqrt(1.25) * s * s * s});
  }
  return cases;
}

TEST(ExtrudeTest, ProfilesWithHolesBecomeClosedOutwardSolids) {
  for (const SolidCase& test : SolidCases()) {
    SCOPED_TRACE(test.name);
    const geometry::ShapeMesh mesh = Extrude(test.profile, test.direction, test.depth);
    // The cube root turns the volume into a typical length, so the last tolerance below scales
    // with the unit. For 0.0675 cubic metres it is about 0.41, and about 407 for the same solid in
    // millimetres.
    const double size = std::cbrt(std::fabs(test.volume));
    EXPECT_TRUE(IsClosedOutwardSolid(mesh, test.volume, 1e-9, 1e-9 * size));
    // A relative tolerance, because the millimetre volumes are 1e9 times the metre ones.
    EXPECT_NEAR(geometry::SignedVolume(mesh, glm::dmat4(1.0)), test.volume,
                1e-12 * std::fabs(test.volume));
    // A downward extrusion comes out inside-out, for the caller to flip.
    geometry::ShapeMesh down = Extrude(test.profile, -test.direction, test.depth);
    EXPECT_LT(geometry::SignedVolume(down, glm::dmat4(1.0)), 0.0);
    // Flips the mesh in place, after which the volume must match the upward solid again.
    geometry::FlipFaces(down);
    EXPECT_NEAR(geometry::SignedVolume(down, glm::dmat4(1.0)), test.volume,
                1e-9 * std::fabs(test.volume));
  }
}

TEST(ExtrudeTest, NoWallJoinsTheOuterLoopToAHole) {
  const geometry::ShapeMesh mesh =
      Extrude(Profile(Rectangle(0, 0, 4, 4, true), {Rectangle(1, 1, 2, 2, false)}), {0, 0, 1}, 1);
  // Outer closed to 5 points and hole to 5: 4 + 4 walls of two triangles, 8 triangles per cap.
  EXPECT_EQ(mesh.triangleCount, 2u * 8 + 2u * 8);
  // The caps take the first 16 triangles, eight each, so the walls start at 16.
  for (uint32_t t = 16; t < mesh.triangleCount; ++t) {
    // Three consecutive indices make up a triangle. Widening t to size_t first keeps the product
    // from wrapping at 32 bits.
    const uint32_t* c = &mesh.indexData[3 * size_t{t}];
    for (int k = 0; k < 3; ++k) {
      const glm::dvec3 p = mesh.Position(c[k]);
      // The loops have whole-number corners and the extrusion runs along z, so x and y can be
      // compared exactly.
      const bool onOuter = p.x == 0 || p.x == 4 || p.y == 0 || p.y == 4;
      const bool onHole = (p.x == 1 || p.x == 2) && p.y >= 1 && p.y <= 2;
      EXPECT_TRUE(onOuter != onHole) << "wall triangle " << t;
    }
  }
  // A section of 16 - 1 = 15, extruded by one unit.
  EXPECT_TRUE(IsClosedOutwardSolid(mesh, 15.0));
}

TEST(ExtrudeTest, CutPlaneMovesTheBase) {
  struct CutCase {
    glm::dvec3 cutNormal;
    glm::dvec3 cutPoint;
    double baseZ;
    glm::dvec3 baseNormal;
  };
  // The first three rows describe the same plane z = -1: the length and sign of the normal must
  // not matter, nor which point of the plane is given. The base normal has to face away from the
  // top whichever way the cut normal points.
  const std::vector<CutCase> cases{
      {{0, 0, 1}, {0, 0, -1}, -1.0, {0, 0, -1}},
      {{0, 0, 2}, {0, 0, -1}, -1.0, {0, 0, -1}},
      {{0, 0, -3}, {5, 5, -1}, -1.0, {0, 0, -1}},
      {{1, 0, 0}, {0, 0, -1}, 0.0, {1, 0, 0}},  // perpendicular: points stay, normal kept
  };
  for (const CutCase& test : cases) {
    // Gives the four rows the distinct labels 10, 20, -30 and 1.
    SCOPED_TRACE(test.cutNormal.x + 10 * test.cutNormal.z);
    const geometry::ShapeMesh mesh = Extrude(Profile(Rectangle(0, 0, 1, 1, true), {}), {0, 0, 1},
                                             2.0, test.cutNormal, test.cutPoint);
    // Vertices 5 to 9 are the base cap, as in the uncut layout.
    for (uint32_t v = 5; v < 10; ++v) {
      EXPECT_DOUBLE_EQ(mesh.Position(v).z, test.baseZ);
      EXPECT_EQ(mesh.Normal(v), test.baseNormal);
    }
  }
  // A sloped cut keeps the solid closed, with the volume of the cut prism.
  const geometry::ShapeMesh sloped =
      Extrude(Profile(Rectangle(0, 0, 1, 1, true), {}), {0, 0, 1}, 2.0, {-0.5, 0, 1}, {0, 0, 0});
  // The cut plane is z = 0.5 x, which rises from 0 to 0.5 across the square. It takes off 0.25 on
  // average, leaving 1.75 of the 2.0.
  EXPECT_TRUE(IsClosedOutwardSolid(sloped, 2.0 - 0.25));
}

TEST(ExtrudeTest, TopCapWindingIgnoresFlatFirstTriangles) {
  // The first ear is a sliver whose top corners round onto one line once moved far along y,
  // so its normal is zero; the winding must come from a later triangle.
  const std::vector<glm::dvec3> loop{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0.5, -1e-15, 0}};
  // The direction is not a unit vector: the top moves by 1e6 along y and by 1000 along z. Doubles
  // near 1e6 are about 1e-10 apart, so the offset of -1e-15 disappears there, while it is still
  // present in the base.
  const geometry::MeshBuffer mesh =
      ExtrudeLoops({loop}, {0, 1000, 1}, 1000.0, glm::dvec3(0.0), glm::dvec3(0.0));
  // Five points without holes give 5 - 2 = 3 triangles.
  const uint32_t capTriangles = 3;
  ASSERT_GE(mesh.triangleCount, 2 * capTriangles);
  for (uint32_t t = 0; t < capTriangles; ++t) {
    const uint32_t* c = &mesh.indexData[3 * size_t{t}];
    const glm::dvec3 n = glm::cross(mesh.Position(c[1]) - mesh.Position(c[0]),
                                    mesh.Position(c[2]) - mesh.Position(c[0]));
    // Zero is allowed for the sliver; a negative value would mean that the cap faces down.
    EXPECT_GE(n.z, 0.0) << "top triangle " << t;
  }
  // The unit section and a height of 1000 give the volume. The tolerances are wider than in the
  // other tests because the coordinates reach 1e6.
  EXPECT_TRUE(IsClosedOutwardSolid(mesh, 1000.0, 1e-6, 1e-6));
}

TEST(ExtrudeTest, DegenerateAndHostileInput) {
  // Created before the first call, so that the entry logged by the empty profile is part of the
  // count at the end.
  test_support::LogCapture log;
  // A profile without any points gives an empty mesh, and still logs its entry.
  EXPECT_EQ(Extrude(ProfileOutline{}, {0, 0, 1}, 1.0).triangleCount, 0u);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Shared by both lists below; the list a case is in decides what is expected of it.
  struct BadCase {
    std::string name;
    ProfileOutline profile;
    glm::dvec3 direction;
    double depth;
  };
  // One non-finite value is enough to give up the whole mesh, whether it sits in the outer curve,
  // a hole, the direction or the depth.
  const std::vector<BadCase> cases{
      {"nan_point", Profile({{0, 0, 0}, {1, nan, 0}, {1, 1, 0}}, {}), {0, 0, 1}, 1.0},
      {"infinite_depth", Profile(Rectangle(0, 0, 1, 1, true), {}), {0, 0, 1}, inf},
      {"nan_direction", Profile(Rectangle(0, 0, 1, 1, true), {}), {nan, 0, 1}, 1.0},
      {"nan_hole",
       Profile(Rectangle(0, 0, 4, 4, true), {{{1, 1, 0}, {inf, 2, 0}, {2, 2, 0}}}),
       {0, 0, 1},
       1.0},
  };
  for (const BadCase& test : cases) {
    SCOPED_TRACE(test.name);
    // No triangles at all are expected, not a mesh with the bad points left out.
    EXPECT_EQ(Extrude(test.profile, test.direction, test.depth).triangleCount, 0u);
  }
  // Degenerate but finite input gives partial meshes with finite values only.
  const std::vector<BadCase> degenerate{
      {"two_points", Profile({{0, 0, 0}, {1, 0, 0}}, {}), {0, 0, 1}, 1.0},
      {"one_point", Profile({{0, 0, 0}}, {}), {0, 0, 1}, 1.0},
      {"zero_depth", Profile(Rectangle(0, 0, 1, 1, true), {}), {0, 0, 1}, 0.0},
      {"zero_direction", Profile(Rectangle(0, 0, 1, 1, true), {}), {0, 0, 0}, 1.0},
      {"line_and_zero_direction", Profile({{0, 0, 0}, {1, 0, 0}}, {}), {0, 0, 0}, 1.0},
      {"bow_tie", Profile({{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}}, {}), {0, 0, 1}, 1.0},
      {"hole_outside",
       Profile(Rectangle(0, 0, 1, 1, true), {Rectangle(5, 5, 6, 6, false)}),
       {0, 0, 1},
       1.0},
      {"empty_hole", Profile(Rectangle(0, 0, 1, 1, true), {{}}), {0, 0, 1}, 1.0},
  };
  for (const BadCase& test : degenerate) {
    SCOPED_TRACE(test.name);
    const geometry::ShapeMesh mesh = Extrude(test.profile, test.direction, test.depth);
    // A zero direction has no unit vector and a zero depth gives walls without area, so
    // normalising either unchecked would put NaN into the mesh.
    EXPECT_EQ(CheckMesh(mesh).nonFiniteValues, 0u);
    // Partial meshes still have to be usable, so their indices must name existing vertices.
    for (uint32_t index : mesh.indexData) EXPECT_LT(index, mesh.vertexCount);
  }
  const geometry::ShapeMesh line = Extrude(Profile({{0, 0, 0}, {1, 0, 0}}, {}), {0, 0, 1}, 1.0);
  EXPECT_GT(line.triangleCount, 0u);  // walls without caps
  // Every call logs its entry with the braces left as they are.
  size_t entries = 0;
  for (const auto& line : log.Lines()) {
    // The braces are part of the expected text, so a message whose braces had been filled in would
    // not match. The level must be debug as well.
    if (line.text == "[Extrude({})]" && line.level == spdlog::level::debug) ++entries;
  }
  // One call for the empty profile, four bad cases, eight degenerate ones and the final line: 14
  // entries.
  EXPECT_EQ(entries, 1 + cases.size() + degenerate.size() + 1);
}

TEST(ExtrudeTest, ProjectionHelpers) {
  const std::vector<glm::dvec3> square{{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}};
  // The last two arguments choose the axes to project on. On x and y the loop measures 2 * 3 = 6;
  // on x and z it collapses to a line and gives 0.
  EXPECT_DOUBLE_EQ(ProjectedLoopArea(square, 0, 1), 6.0);
  EXPECT_DOUBLE_EQ(ProjectedLoopArea(square, 0, 2), 0.0);
  EXPECT_DOUBLE_EQ(ProjectedLoopArea({}, 0, 1), 0.0);
  std::vector<glm::dvec3> reversed(square.rbegin(), square.rend());
  // Reversing the loop does not change the sign, so the result is a magnitude and says nothing
  // about winding.
  EXPECT_DOUBLE_EQ(ProjectedLoopArea(reversed, 0, 1), 6.0);

  // The second loop is empty, which checks that loops without points keep their place.
  const std::vector<std::vector<glm::dvec3>> loops{{{1, 2, 3}}, {}};
  // The pair picks the two coordinates that move to the front, and the remaining one goes last: 0
  // keeps x, y, z, 1 gives x, z, y and 2 gives y, z, x.
  EXPECT_EQ(DropAxisTo2D(loops, 0)[0][0], glm::dvec3(1, 2, 3));
  EXPECT_EQ(DropAxisTo2D(loops, 1)[0][0], glm::dvec3(1, 3, 2));
  EXPECT_EQ(DropAxisTo2D(loops, 2)[0][0], glm::dvec3(2, 3, 1));
  // Values outside 0 to 2 keep the number of loops but leave them without points.
  for (int pair : {-1, 3}) {
    const auto dropped = DropAxisTo2D(loops, pair);
    // Fatal, because the next check reads the first loop.
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_TRUE(dropped[0].empty());
  }

  // A loop standing in the x, z plane is triangulated in its (x, z) projection.
  const std::vector<glm::dvec3> wall{{0, 0, 0}, {3, 0, 0}, {3, 0, 2}, {0, 0, 2}};
  const geometry::MeshBuffer mesh =
      ExtrudeLoops({wall}, {0, 1, 0}, 0.5, glm::dvec3(0.0), glm::dvec3(0.0));
  // Two triangles for each of the two caps and two for each of the four walls.
  EXPECT_EQ(mesh.triangleCount, 2u + 2u + 8u);
  // An edge used by a single triangle would be a gap between cap and wall.
  EXPECT_EQ(test_support::CheckMesh(mesh).boundaryEdges, 0u);
}

TEST(ExtrudeTest, ShapeMeshFromMeshBufferDropsPlanesAndFlags) {
  geometry::MeshBuffer buffer;
  for (int i = 0; i < 5; ++i) {
    // Each face brings three vertices of its own, which gives the 15 expected below.
    buffer.AddFace({0, 0, i}, {1, 0, i}, {0, 1, i});
    // AddFace has just appended an id for this face, so back() belongs to it. The values 0 to 4
    // differ from the -1 expected after the conversion.
    buffer.planeIds.back() = i;
    buffer.planes.push_back(geometry::FacePlane{double(i), {0, 0, 1}, uint64_t(i)});
  }
  buffer.planesBuilt = true;
  // Makes sure there are planes to drop; otherwise the emptiness check below would prove nothing.
  ASSERT_FALSE(buffer.planes.empty());
  buffer.isLine = true;
  buffer.isPoints = true;
  // Copied before the move, because the buffer's contents cannot be relied on afterwards.
  const std::vector<double> vertices = buffer.vertexData;
  const geometry::ShapeMesh mesh = ShapeMeshFromMeshBuffer(std::move(buffer));
  EXPECT_EQ(mesh.triangleCount, 5u);
  EXPECT_EQ(mesh.vertexCount, 15u);
  // The vertex data must come through unchanged, even though the planes and flags are reset.
  EXPECT_EQ(mesh.vertexData, vertices);
  EXPECT_EQ(mesh.planeIds, std::vector<int32_t>(5, -1));
  EXPECT_TRUE(mesh.planes.empty());
  // All three flags were set above, so any one that is carried over fails the test.
  EXPECT_FALSE(mesh.planesBuilt || mesh.isLine || mesh.isPoints);
}

}  // namespace
}  // namespace tessellation
