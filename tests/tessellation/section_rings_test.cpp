// Solids and surfaces joined from sections: walls and caps of square sections listed either
// way, open surfaces, refused section lists, the cap repair at a point on a straight side, a
// solid that turns back on itself, and sections from placed cross-sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mesh_check.h"
#include "parsed_model.h"
#include "tessellation.h"
#include "tessellation_internal.h"
#include "tessellation_test_support.h"

namespace tessellation {
namespace {

using tessellation_test::TriangleNormal;
using test_support::IsClosedOutwardSolid;
using test_support::NearPoint;
using Points = std::vector<glm::dvec3>;

constexpr double kPi = 3.14159265358979323846;

Points At(Points loop, double z) {
  for (glm::dvec3& p : loop) p.z = z;
  return loop;
}

Points Square(bool ccw) { return tessellation_test::Rectangle(0, 0, 1, 1, ccw); }

TEST(SectionRingsTest, SquareSectionsWithCaps) {
  for (bool ccw : {true, false}) {
    SCOPED_TRACE(ccw ? "counter-clockwise" : "clockwise");
    const geometry::MeshBuffer mesh =
        MeshSectionRings({{At(Square(ccw), 0)}, {At(Square(ccw), 1)}}, true, 1e-6);
    ASSERT_EQ(mesh.triangleCount, 12u);
    EXPECT_TRUE(IsClosedOutwardSolid(mesh, 1.0));
    // Walls first, then the first cap facing -z and the last facing +z.
    for (uint32_t t = 0; t < 8; ++t) EXPECT_NEAR(TriangleNormal(mesh, t).z, 0.0, 1e-12);
    for (uint32_t t = 8; t < 10; ++t) EXPECT_TRUE(NearPoint(TriangleNormal(mesh, t), {0, 0, -1}));
    for (uint32_t t = 10; t < 12; ++t) EXPECT_TRUE(NearPoint(TriangleNormal(mesh, t), {0, 0, 1}));
  }
  // Loops that repeat their first point end the same.
  const geometry::MeshBuffer closedLoops =
      MeshSectionRings({{At(tessellation_test::Closed(Square(true)), 0)},
                        {At(tessellation_test::Closed(Square(true)), 1)}},
                       true, 1e-6);
  EXPECT_EQ(closedLoops.triangleCount, 12u);
  EXPECT_TRUE(IsClosedOutwardSolid(closedLoops, 1.0));
}

TEST(SectionRingsTest, SurfacesJoinOnlyWhatTheirLoopsJoin) {
  const Points open{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  const geometry::MeshBuffer strip = MeshSectionRings({{open}, {At(open, 1)}}, false, 1e-6);
  ASSERT_EQ(strip.triangleCount, 4u);
  const test_support::MeshReport report = test_support::CheckMesh(strip);
  EXPECT_EQ(report.boundaryEdges, 6u);  // nothing from the last point back to the first
  const Points closed = tessellation_test::Closed(Square(true));
  const geometry::MeshBuffer tube = MeshSectionRings({{closed}, {At(closed, 1)}}, false, 1e-6);
  EXPECT_EQ(tube.triangleCount, 8u);
  EXPECT_EQ(test_support::CheckMesh(tube).boundaryEdges, 8u);  // the two open ends
}

TEST(SectionRingsTest, RefusedSectionLists) {
  const Points square = Square(true);
  const Points hole = tessellation_test::Rectangle(0.25, 0.25, 0.75, 0.75, false);
  const glm::dvec3 far(1e308, 1e308, 1e308);
  struct Case {
    const char* name;
    SectionList sections;
    bool caps;
  };
  const Case cases[] = {
      {"OneSection", {{square}}, true},
      {"NoLoops", {{}, {}}, true},
      {"LoopCounts", {{square, hole}, {At(square, 1)}}, true},
      {"LongerLoop", {{square}, {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0.5, 1}}}}, true},
      {"ShorterLoop", {{square}, {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}}}}, true},
      {"TwoPointCap", {{{{0, 0, 0}, {1, 0, 0}}}, {{{0, 0, 1}, {1, 0, 1}}}}, true},
      {"OnePointLoop", {{{{0, 0, 0}}}, {{{0, 0, 1}}}}, false},
      {"NotFinite", {{square}, {{{0, 0, 1}, {1, 0, 1}, far * 10.0, {0, 1, 1}}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const geometry::MeshBuffer mesh = MeshSectionRings(c.sections, c.caps, 1e-6);
    EXPECT_EQ(mesh.triangleCount, 0u);
    EXPECT_EQ(mesh.vertexCount, 0u);
  }
}

TEST(SectionRingsTest, CapRepairPutsBackPointsOnStraightSides) {
  // (1, 0) lies on the edge from (0, 0) to (2, 0) of the first triangle.
  const Points points{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
  std::vector<uint32_t> triples{0, 2, 3, 0, 3, 4};
  RepairCapJunctions(points, triples);
  EXPECT_EQ(triples, (std::vector<uint32_t>{0, 1, 3, 0, 3, 4, 1, 2, 3}));
  // A point off the edge by more than the tolerance stays out.
  const Points bent{{0, 0, 0}, {1, 1e-9, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
  std::vector<uint32_t> kept{0, 2, 3, 0, 3, 4};
  RepairCapJunctions(bent, kept);
  EXPECT_EQ(kept, (std::vector<uint32_t>{0, 2, 3, 0, 3, 4}));

  // With that point in the rings, the caps meet the walls there and the solid closes.
  const Points ring{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
  const geometry::MeshBuffer mesh = MeshSectionRings({{ring}, {At(ring, 3)}}, true, 1e-6);
  EXPECT_TRUE(IsClosedOutwardSolid(mesh, 6.0));
}

// A unit square swept half way round a circle of radius 5 in n sections: each slab is a wedge of
// volume sin(pi / n) times the radius times the area.
TEST(SectionRingsTest, SolidTurningBackStaysOutward) {
  const int n = 12;
  SectionList sections;
  for (int k = 0; k <= n; ++k) {
    const double phi = kPi * k / n;
    const glm::dvec3 radial(std::cos(phi), std::sin(phi), 0.0);
    Points loop;
    for (const glm::dvec3& p : Square(true)) {
      loop.push_back((5.0 + p.x - 0.5) * radial + glm::dvec3(0, 0, p.y - 0.5));
    }
    sections.push_back({loop});
  }
  const geometry::MeshBuffer mesh = MeshSectionRings(sections, true, 1e-6);
  EXPECT_TRUE(IsClosedOutwardSolid(mesh, n * std::sin(kPi / n) * 5.0, 1e-9));
}

TEST(SectionRingsTest, LoopNewellNormalIsTwiceTheAreaVector) {
  EXPECT_TRUE(NearPoint(LoopNewellNormal(Square(true)), {0, 0, 2}));
  EXPECT_TRUE(NearPoint(LoopNewellNormal(Square(false)), {0, 0, -2}));
  const Points far{{1e6, 1e6, 5}, {1e6 + 3, 1e6, 5}, {1e6, 1e6, 9}};
  EXPECT_TRUE(NearPoint(LoopNewellNormal(far), {0, -12, 0}));
  EXPECT_EQ(LoopNewellNormal({}), glm::dvec3(0.0));
}

TEST(SectionRingsTest, SectionedSolidOfCrossSectionsWithHoles) {
  geometry::CrossSections sections;
  // Closed loops, as profiles come.
  for (double z : {0.0, 2.0, 4.0}) {
    sections.outerCurves.push_back(tessellation_test::Curve(
        At(tessellation_test::Closed(tessellation_test::Rectangle(0, 0, 2, 2, true)), z)));
    sections.profileIds.push_back(7);
  }
  // Only the first two sections list a hole: the third has none, so the rings differ.
  const Points hole =
      tessellation_test::Closed(tessellation_test::Rectangle(0.5, 0.5, 1.5, 1.5, false));
  sections.holeLists = {{tessellation_test::Curve(At(hole, 0))},
                        {tessellation_test::Curve(At(hole, 2))}};
  EXPECT_EQ(MeshSectionedSolid(sections, true).triangleCount, 0u);
  sections.holeLists.push_back({tessellation_test::Curve(At(hole, 4))});
  const geometry::ShapeMesh solid = MeshSectionedSolid(sections, true);
  EXPECT_TRUE(IsClosedOutwardSolid(solid, 3.0 * 4.0));
  // Without caps: the walls of both loops, open at both ends.
  const geometry::ShapeMesh surface = MeshSectionedSolid(sections, false);
  EXPECT_EQ(surface.triangleCount, 2u * 2u * 8u);
  EXPECT_EQ(test_support::CheckMesh(surface).boundaryEdges, 16u);
}

}  // namespace
}  // namespace tessellation
