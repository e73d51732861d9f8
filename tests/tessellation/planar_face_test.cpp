// Planar faces: the single-triangle shortcut, the frame and winding, bound ordering with its
// messages, the outer-bound search, the warp rule, containment on the boundary and bad bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <limits>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mesh_check.h"
#include "tessellation.h"

namespace tessellation {
namespace {

using geometry::BoundLoop;
using geometry::InnerBound;
using geometry::MeshBuffer;
using geometry::OuterBound;
using test_support::CheckMesh;
using test_support::LogCapture;
using Loop = std::vector<glm::dvec3>;

// Takes the loop by value and moves it into the bound, so callers can pass temporaries or copies
// of shared loops. Orientation is true throughout these tests; direction is varied by the order of
// the points instead.
BoundLoop Bound(Loop points, uint32_t kind = OuterBound) {
  BoundLoop bound;
  bound.kind = kind;
  bound.orientation = true;
  bound.loop.points = std::move(points);
  return bound;
}

// Counter-clockwise as seen from +z, in the plane z = 0. The clockwise form is the same list
// reversed, so it also starts at another corner, (x0, y0 + size).
Loop Square(double x0, double y0, double size, bool ccw = true) {
  Loop points{{x0, y0, 0}, {x0 + size, y0, 0}, {x0 + size, y0 + size, 0}, {x0, y0 + size, 0}};
  if (!ccw) std::reverse(points.begin(), points.end());
  return points;
}

// Sum of the triangles' vector areas: its length is the area when all face one way.
glm::dvec3 VectorArea(const MeshBuffer& mesh) {
  // Half the cross product of two sides is a triangle's area along its normal. Triangles that face
  // opposite ways cancel, so the sum shows the net direction of the mesh.
  glm::dvec3 sum(0.0);
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    const uint32_t* c = &mesh.indexData[3 * size_t{t}];
    sum += glm::cross(mesh.Position(c[1]) - mesh.Position(c[0]),
                      mesh.Position(c[2]) - mesh.Position(c[0])) /
           2.0;
  }
  return sum;
}

// Every triangle faces `normal` and the triangles cover `area`.
::testing::AssertionResult CoversFacing(const MeshBuffer& mesh, const glm::dvec3& normal,
                                        double area) {
  const test_support::MeshReport report = CheckMesh(mesh);
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    const uint32_t* c = &mesh.indexData[3 * size_t{t}];
    const glm::dvec3 n = glm::cross(mesh.Position(c[1]) - mesh.Position(c[0]),
                                    mesh.Position(c[2]) - mesh.Position(c[0]));
    // Triangles with almost no area have no dependable direction and are passed over. For the
    // others a dot product of zero fails too, so a triangle standing on edge counts as facing
    // away.
    if (glm::length(n) > 1e-12 && !(glm::dot(n, normal) > 0.0)) {
      return ::testing::AssertionFailure() << "triangle " << t << " faces away";
    }
  }
  // The tolerance is absolute up to an area of 1 and relative above it. The negated comparison
  // makes a NaN area fail instead of slipping through.
  if (!(std::fabs(report.area - area) <= 1e-9 * std::max(1.0, area))) {
    return ::testing::AssertionFailure() << "area " << report.area << " instead of " << area;
  }
  if (report.normalsAgainstWinding != 0 || report.nonFiniteValues != 0) {
    return ::testing::AssertionFailure() << report.Describe();
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> Problems(LogCapture& log) { return log.Texts(spdlog::level::warn); }

TEST(PlanarFaceTest, SingleThreePointBoundIsOneTriangleWhateverItsKind) {
  for (uint32_t kind : {OuterBound, InnerBound}) {
    SCOPED_TRACE(kind);
    LogCapture log;
    MeshBuffer mesh;
    // It takes index 0, so the new triangle must be numbered 1, 2, 3; indices counted from the
    // start of the face would point at this vertex.
    mesh.AddPoint({9, 9, 9}, {0, 0, 1});  // an earlier face's vertex
    // The sides (0, 2, 0) and (0, 0, 2) have the cross product (4, 0, 0), hence the expected
    // normal (1, 0, 0) below.
    std::vector<BoundLoop> bounds{Bound({{0, 0, 0}, {0, 2, 0}, {0, 0, 2}}, kind)};
    TriangulateBounds(mesh, bounds, 7);
    ASSERT_EQ(mesh.triangleCount, 1u);
    EXPECT_EQ(mesh.vertexCount, 4u);
    EXPECT_EQ(mesh.indexData, (std::vector<uint32_t>{1, 2, 3}));
    for (uint32_t v = 1; v < 4; ++v) EXPECT_EQ(mesh.Normal(v), glm::dvec3(1, 0, 0));
    EXPECT_TRUE(Problems(log).empty());
  }
}

TEST(PlanarFaceTest, DegenerateThreePointBoundAddsNothingSilently) {
  LogCapture log;
  MeshBuffer mesh;
  // Three points on one line have a zero cross product. With three points this is dropped without
  // a message, whereas four collinear points log that no basis was found, as the bad-bounds test
  // expects.
  std::vector<BoundLoop> bounds{Bound({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}})};
  TriangulateBounds(mesh, bounds, 7);
  EXPECT_EQ(mesh.vertexCount, 0u);
  EXPECT_TRUE(Problems(log).empty());
}

// The square face and its holes, moved, turned and restarted, keeps its winding and area.
TEST(PlanarFaceTest, SquareFacesFollowTheOuterBoundsWinding) {
  struct Case {
    std::string name;
    glm::dmat3 rotation;
    glm::dvec3 offset;
    int restart;  // points rotated to start at this one
  };
  // A turn of 0.7 radians about a slanted axis, so the face lies in none of the coordinate planes.
  const glm::dmat3 tilt = glm::dmat3(glm::rotate(glm::dmat4(1.0), 0.7, glm::dvec3(1, 2, 3)));
  const Case cases[] = {
      {"in place", glm::dmat3(1.0), glm::dvec3(0.0), 0},
      {"restarted", glm::dmat3(1.0), glm::dvec3(0.0), 2},
      {"moved far", glm::dmat3(1.0), glm::dvec3(4.5e5, -2.5e6, 30.0), 1},
      {"turned", tilt, glm::dvec3(3, 4, 5), 3},
  };
  for (const Case& c : cases) {
    for (bool ccw : {true, false}) {
      for (bool hole : {false, true}) {
        SCOPED_TRACE(c.name + (ccw ? " ccw" : " cw") + (hole ? " with hole" : ""));
        // Works on its own copy of the loop: first changes the starting point, which leaves the
        // winding alone, then turns and moves the points. Outer loop and hole go through the same
        // steps, so they stay in one plane.
        auto place = [&](Loop loop) {
          std::rotate(loop.begin(), loop.begin() + c.restart % loop.size(), loop.end());
          for (glm::dvec3& p : loop) p = c.rotation * p + c.offset;
          return loop;
        };
        std::vector<BoundLoop> bounds{Bound(place(Square(0, 0, 1, ccw)))};
        // The hole winds against the outer loop in both directions tested. Its side of 0.5 removes
        // 0.25 from the unit square, leaving 0.75.
        if (hole) bounds.push_back(Bound(place(Square(0.25, 0.25, 0.5, !ccw)), InnerBound));
        LogCapture log;
        MeshBuffer mesh;
        TriangulateBounds(mesh, bounds, 7);
        // A normal turns with the face but is not moved by the offset. It points to the side from
        // which the outer loop runs counter-clockwise.
        const glm::dvec3 normal = c.rotation * glm::dvec3(0, 0, ccw ? 1 : -1);
        EXPECT_EQ(mesh.vertexCount, hole ? 8u : 4u);
        // A face with n points and h holes splits into n + 2h - 2 triangles: 4 - 2 = 2 without the
        // hole, 8 + 2 - 2 = 8 with it.
        EXPECT_EQ(mesh.triangleCount, hole ? 8u : 2u);
        EXPECT_TRUE(CoversFacing(mesh, normal, hole ? 0.75 : 1.0));
        for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
          EXPECT_LT(glm::distance(mesh.Normal(v), normal), 1e-12);
        }
        EXPECT_TRUE(Problems(log).empty());
      }
    }
  }
}

TEST(PlanarFaceTest, NearlyCoincidentCollinearStartStillGivesAWellConditionedFrame) {
  // The first points crowd together on a line; a frame from them would be all rounding error.
  const Loop loop{{0, 0, 0},    {1e-7, 0, 0},  {2e-7, 0, 0},     {3e-7, 0, 0},
                  {1000, 0, 0}, {1000, 10, 0}, {500, 10.001, 0}, {0, 10, 0}};
  std::vector<BoundLoop> bounds{Bound(loop)};
  LogCapture log;
  MeshBuffer mesh;
  TriangulateBounds(mesh, bounds, 7);
  // A 1000 by 10 rectangle plus the flat triangle under (500, 10.001): 10000 + 0.5 = 10000.5. The
  // allowed error is about 1e-5, so losing that top point would be noticed.
  EXPECT_TRUE(CoversFacing(mesh, {0, 0, 1}, 10000.0 + 0.5 * 1000 * 0.001));
  EXPECT_LT(glm::distance(mesh.Normal(0), glm::dvec3(0, 0, 1)), 1e-12);
  EXPECT_TRUE(Problems(log).empty());
}

TEST(PlanarFaceTest, FindLoopBasisTakesTheFirstPointPastEachThreshold) {
  struct Case {
    std::string name;
    Loop points;
    bool found;
    glm::dvec3 b, c;
  };
  // The cross product of the two sides from A picks the points. In the large face (1, 1, 0) gives
  // 1 and is passed over, while (1, 200, 0) gives 200, above 100. The millimetre face gives 0.1 *
  // 0.02 = 0.002, above 0.001. The tiny face reaches just 1e-6, so B is expected to be the corner
  // farthest from A, and C the first of the two corners equally far from that diagonal.
  const Case cases[] = {
      {"large face: cross above 100",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 200, 0}},
       true,
       {1, 0, 0},
       {1, 200, 0}},
      {"repeated first point skipped for B",
       {{0, 0, 0}, {0, 0, 0}, {2, 0, 0}, {2, 0.5, 0}},
       true,
       {2, 0, 0},
       {2, 0.5, 0}},
      {"millimetre face: cross above 0.001",
       {{0, 0, 0}, {0.1, 0, 0}, {0.1, 0.02, 0}},
       true,
       {0.1, 0, 0},
       {0.1, 0.02, 0}},
      {"tiny face: spread fallback",
       {{0, 0, 0}, {1e-3, 0, 0}, {1e-3, 1e-3, 0}, {0, 1e-3, 0}},
       true,
       {1e-3, 1e-3, 0},
       {1e-3, 0, 0}},
      {"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, false, {}, {}},
      {"all equal", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    glm::dvec3 a, b, p;
    const bool found = FindLoopBasis(c.points, a, b, p);
    EXPECT_EQ(found, c.found);
    // Without a basis the three output points have no expected values, so they are not compared.
    if (!found) continue;
    EXPECT_EQ(a, c.points.front());
    EXPECT_EQ(b, c.b);
    EXPECT_EQ(p, c.c);
  }
}

TEST(PlanarFaceTest, PointInPolygonCountsTheBoundaryAsInside) {
  const std::vector<glm::dvec2> ring{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  struct Case {
    glm::dvec2 q;
    bool inside;
  };
  // Points exactly on a side or corner count as inside, but at this size a point 1e-9 outside must
  // already be rejected, so the boundary tolerance has to be smaller than that.
  const Case cases[] = {{{1, 1}, true},         {{2, 1}, true},       {{0, 0}, true},
                        {{3, 1}, false},        {{1, 2}, true},       {{-1e-9, 1}, false},
                        {{1, 2 + 1e-9}, false}, {{2 - 1e-9, 1}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.q.x << ", " << c.q.y);
    EXPECT_EQ(PointInPolygon2D(ring, c.q), c.inside);
  }
  // An empty ring contains nothing, not even the origin.
  EXPECT_FALSE(PointInPolygon2D({}, {0, 0}));
  // Far from the origin the tolerance grows with the coordinates.
  const std::vector<glm::dvec2> far{{1e7, 1e7}, {1e7 + 2, 1e7}, {1e7 + 2, 1e7 + 2}};
  EXPECT_TRUE(PointInPolygon2D(far, {1e7 + 1, 1e7}));
}

// The bound orderings of the table: which messages, and which loop ends up as the outer one.
TEST(PlanarFaceTest, BoundOrderingAndItsMessages) {
  struct Case {
    std::string name;
    std::vector<BoundLoop> bounds;
    std::vector<std::string> messages;
    double area;  // 0 when nothing is added
    // TriangulateBounds reorders the caller's vector, so the loop found in front afterwards shows
    // which one it took as the outer bound.
    Loop firstAfter;
  };
  // The big square covers 16 and the small one 1, wound the other way as a hole, so most cases
  // expect 15.
  const Loop big = Square(0, 0, 4), small = Square(1, 1, 1, false);
  const Loop away = Square(10, 10, 1);
  const std::string warnText =
      "[TriangulateBounds()] Labeled outer bound does not contain all inners! 7";
  // With three bounds two unit holes leave 16 - 2 = 14. For the disjoint squares no loop encloses
  // the other, so the face is given up and the order stays as it was. The last hole starts on the
  // big square's left side and has area 1; it is accepted without a message because a point on the
  // boundary counts as contained.
  const Case cases[] = {
      {"outer first", {Bound(big), Bound(small, InnerBound)}, {}, 15.0, big},
      {"inner listed first: swapped silently",
       {Bound(small, InnerBound), Bound(big)},
       {},
       15.0,
       big},
      {"both inner: both messages, first taken as outer",
       {Bound(big, InnerBound), Bound(small, InnerBound)},
       {"[TriangulateBounds()] Expected outer bound! 7",
        "[TriangulateBounds() Expected outer bound first! 7"},
       15.0,
       big},
      {"outer label on the hole: search swaps them",
       {Bound(small), Bound(big, InnerBound)},
       {warnText},
       15.0,
       big},
      {"three bounds, enclosing one last",
       {Bound(small), Bound(Square(2.5, 2.5, 1, false), InnerBound), Bound(big, InnerBound)},
       {warnText},
       14.0,
       big},
      {"disjoint squares",
       {Bound(big), Bound(away, InnerBound)},
       {warnText, "[TriangulateBounds()] No bound found that contains all others! 7"},
       0.0,
       big},
      {"hole touching the outer boundary at its first point",
       {Bound(big), Bound({{0, 2, 0}, {1, 3, 0}, {1, 1, 0}}, InnerBound)},
       {},
       15.0,
       big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases are const and the call may swap bounds, so it works on a copy.
    std::vector<BoundLoop> bounds = c.bounds;
    LogCapture log;
    MeshBuffer mesh;
    TriangulateBounds(mesh, bounds, 7);
    EXPECT_EQ(Problems(log), c.messages);
    EXPECT_EQ(bounds.front().loop.points, c.firstAfter);
    if (c.area == 0.0) {
      EXPECT_EQ(mesh.vertexCount, 0u);
      EXPECT_EQ(mesh.triangleCount, 0u);
    } else {
      // The big square runs counter-clockwise and ends up in front in these cases, so the mesh has
      // to face +z whichever loop was listed first.
      const bool upward = glm::dot(VectorArea(mesh), glm::dvec3(0, 0, 1)) > 0.0;
      EXPECT_TRUE(upward);
      EXPECT_TRUE(CoversFacing(mesh, {0, 0, 1}, c.area));
    }
  }
}

// Holes whose edges lie on one line tempt the ear clipper to bridge along them; the face must
// still meet its neighbours edge to edge: its open edges are exactly the bound edges.
TEST(PlanarFaceTest, TrianglesMeetEveryBoundPointEdgeToEdge) {
  struct Case {
    std::string name;
    std::vector<BoundLoop> bounds;
    double area;
  };
  // A face of a real model (coordinates as written), whose holes' lower edges lie on one line.
  const Loop outer{{140, 96.4469543510366, 425},
                   {140, 126.446954351037, 425},
                   {-140, 126.446954351037, 425},
                   {-140, 96.4469543510366, 425}};
  const Loop left{{-27.5, 117.808706326583, 425},
                  {-47.5000000000001, 117.808706326583, 425},
                  {-47.5000000000001, 124.835445189387, 425},
                  {-27.5000000000001, 124.835445189387, 425}};
  const Loop right{{47.5, 117.808706326583, 425},
                   {27.5, 117.808706326583, 425},
                   {27.4999999999999, 124.835445189387, 425},
                   {47.4999999999999, 124.835445189387, 425}};
  // Each hole is 20 wide and about 7.03 high. The stray last digits in the x coordinates shift the
  // area far less than CoversFacing allows.
  const double holeArea = 20.0 * (124.835445189387 - 117.808706326583);
  const Case cases[] = {
      {"two holes on one line",
       {Bound(outer), Bound(left, InnerBound), Bound(right, InnerBound)},
       280.0 * 30.0 - 2 * holeArea},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BoundLoop> bounds = c.bounds;
    size_t points = 0;
    // Each loop has as many edges as points, so this sum, 12 here, is also the number of open
    // edges the mesh should have.
    for (const BoundLoop& bound : bounds) points += bound.loop.points.size();
    MeshBuffer mesh;
    TriangulateBounds(mesh, bounds, 7);
    const test_support::MeshReport report = CheckMesh(mesh);
    EXPECT_TRUE(CoversFacing(mesh, {0, 0, 1}, c.area));
    EXPECT_EQ(report.boundaryEdges, points) << report.Describe();
    EXPECT_EQ(report.nonManifoldEdges, 0u);
    EXPECT_EQ(report.doublyDirectedEdges, 0u);
    // Twelve points and two holes give 12 + 4 - 2 = 14 triangles. A smaller number would mean that
    // a point was skipped or a sliver dropped.
    EXPECT_EQ(mesh.triangleCount, points + 2 * (bounds.size() - 1) - 2);
    // No triangle edge passes over a point of the face.
    for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
      // Tests each side of the triangle against all vertices. Such a vertex would split the side
      // for a neighbouring triangle but not for this one, leaving a T-junction even where the
      // total area is right.
      for (int k = 0; k < 3; ++k) {
        const glm::dvec3 a = mesh.Position(mesh.indexData[3 * t + k]);
        const glm::dvec3 b = mesh.Position(mesh.indexData[3 * t + (k + 1) % 3]);
        for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
          const glm::dvec3 p = mesh.Position(v);
          // Position of the vertex along the side, 0 at a and 1 at b. The margins of 1e-9 at both
          // ends keep the side's own end points from counting as passed over.
          const double along = glm::dot(p - a, b - a) / glm::dot(b - a, b - a);
          const double off = glm::length(glm::cross(p - a, b - a)) / glm::length(b - a);
          EXPECT_FALSE(along > 1e-9 && along < 1 - 1e-9 && off < 1e-9)
              << "edge of triangle " << t << " passes over vertex " << v;
        }
      }
    }
  }
}

TEST(PlanarFaceTest, SlightWarpTakesTheNewellNormalAndLargerWarpKeepsTheBasisNormal) {
  struct Case {
    std::string name;
    double warp;
    bool newell;
  };
  // The Newell normal is wanted for a small warp alone: the flat loop has nothing to correct, and
  // at 1e-3 the warp is too large, so both keep the normal of the basis.
  const Case cases[] = {
      {"flat", 0.0, false},
      {"warped by 5e-5", 5e-5, true},
      {"warped by 1e-3", 1e-3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The basis runs through the first three corners, so the warp tilts the Newell normal only.
    const Loop loop{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 3, c.warp}, {0, 2, 0}};
    std::vector<BoundLoop> bounds{Bound(loop)};
    LogCapture log;
    MeshBuffer mesh;
    TriangulateBounds(mesh, bounds, 7);
    // Stops the test here on a wrong count, since the normals read below need the vertices to
    // exist.
    ASSERT_EQ(mesh.vertexCount, 5u);
    const glm::dvec3 n = mesh.Normal(0);
    if (c.newell) {
      // For this loop the Newell sum is (0, -2 * warp, 10), a tilt of 0.2 * warp. A warp of 5e-5
      // gives about 1e-5, well above the limit of 1e-6 that tells it from the basis normal.
      EXPECT_GT(glm::length(n - glm::dvec3(0, 0, 1)), 1e-6);
      EXPECT_NEAR(glm::length(n), 1.0, 1e-12);
      EXPECT_GT(n.z, 0.99);
    } else {
      EXPECT_LT(glm::distance(n, glm::dvec3(0, 0, 1)), 1e-15);
    }
    // The face is shaded flat: its vertices share one normal, compared exactly.
    for (uint32_t v = 1; v < mesh.vertexCount; ++v) EXPECT_EQ(mesh.Normal(v), n);
    EXPECT_TRUE(Problems(log).empty());
  }
}

TEST(PlanarFaceTest, BadBoundsAreReportedAndAddNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    std::vector<BoundLoop> bounds;
    std::string message;
  };
  // Too few points and non-finite corners give the bad-bound message, even when the fault is in a
  // hole beside a sound outer loop. Loops with finite corners but no usable plane give the basis
  // message. The corners near 1e308 belong there: they are finite, but their cross product, about
  // 1e616, overflows.
  const Case cases[] = {
      {"no bound", {}, "[TriangulateBounds()] bad bound 7"},
      {"two points", {Bound({{0, 0, 0}, {1, 0, 0}})}, "[TriangulateBounds()] bad bound 7"},
      {"outer too short beside a hole",
       {Bound({{0, 0, 0}, {1, 0, 0}}), Bound(Square(0, 0, 1), InnerBound)},
       "[TriangulateBounds()] bad bound 7"},
      {"collinear",
       {Bound({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}})},
       "[TriangulateBounds()] No basis found for brep! 7"},
      {"one point repeated",
       {Bound({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}})},
       "[TriangulateBounds()] No basis found for brep! 7"},
      {"NaN corner",
       {Bound({{0, 0, 0}, {1, 0, 0}, {1, nan, 0}, {0, 1, 0}})},
       "[TriangulateBounds()] bad bound 7"},
      {"corners near the double range",
       {Bound({{0, 0, 0}, {1e308, 0, 0}, {-1e308, 1e308, 0}, {0, -1e308, 0}})},
       "[TriangulateBounds()] No basis found for brep! 7"},
      {"infinite hole corner",
       {Bound(Square(0, 0, 4)), Bound({{1, 1, 0}, {inf, 1, 0}, {1, 2, 0}}, InnerBound)},
       "[TriangulateBounds()] bad bound 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BoundLoop> bounds = c.bounds;
    LogCapture log;
    MeshBuffer mesh;
    TriangulateBounds(mesh, bounds, 7);
    EXPECT_EQ(mesh.vertexCount, 0u);
    EXPECT_EQ(mesh.triangleCount, 0u);
    // Comparing the whole list also rules out a second message for the same face.
    EXPECT_EQ(Problems(log), std::vector<std::string>{c.message});
  }
}

// A face whose loop encloses no area gives no triangles, and its points must not stay behind
// as vertices that widen the element's box.
TEST(PlanarFaceTest, FaceWithoutTrianglesLeavesNoVertices) {
  struct Case {
    std::string name;
    Loop loop;
  };
  // Both loops have a corner off the first line, so they do have a plane and get past the basis
  // search. Their signed areas cancel to zero: in the spike the edge up to (1, 1, 0) adds 1 and
  // the way back takes 1 away.
  const Case cases[] = {
      {"spike out and back", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 0}}},
      {"folded onto itself", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 0, 0}, {0, 2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BoundLoop> bounds{Bound(c.loop)};
    MeshBuffer mesh;
    TriangulateBounds(mesh, bounds, 7);
    EXPECT_EQ(mesh.triangleCount, 0u);
    EXPECT_EQ(mesh.vertexCount, 0u);
  }
}

TEST(PlanarFaceTest, ScratchReusedAcrossFacesGivesTheSameTriangles) {
  PlanarFaceScratch scratch;
  // Both meshes collect three faces, so later faces also start from a non-zero vertex index.
  MeshBuffer reused, fresh;
  for (int face = 0; face < 3; ++face) {
    std::vector<BoundLoop> a{Bound(Square(face, 0, 3)), Bound(Square(face + 1, 1, 1, false), 1)};
    // Copied before either call, because a call may reorder the bounds it is given.
    std::vector<BoundLoop> b = a;
    // The same scratch serves three faces in a row, while the other mesh uses the overload without
    // one. Anything left over from an earlier face would make the buffers differ from the second
    // face on.
    TriangulateBounds(reused, a, 7, scratch);
    TriangulateBounds(fresh, b, 7);
  }
  EXPECT_EQ(reused.vertexData, fresh.vertexData);
  EXPECT_EQ(reused.indexData, fresh.indexData);
}

}  // namespace
}  // namespace tessellation
