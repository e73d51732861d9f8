// The per-plane triangulation: both attempts of the constrained triangulation (crossing
// constraints refused, then resolved; vertices beside a constraint put on it), repeated
// vertices, too few vertices, and the re-triangulation of a plane from its line work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "boolean_internal.h"
#include "csg_test_meshes.h"
#include "parsed_model.h"

namespace boolean_test {
namespace {

using boolean::CdtAttempt;
using boolean::CdtResult;
using boolean::CsgContext;
using boolean::CsgMesh;
using test_support::NearPoint;
using Edges = std::vector<std::pair<uint32_t, uint32_t>>;

// Tests the triangulation at two levels. RunPlaneCdt gets bare 2D vertices and constraint pairs,
// and its triangles are read back through HasEdge, which ignores an edge's direction, and
// TriangleArea. TriangulatePlane gets a CsgContext whose plane, faces, trees, points and edge
// lines are put together by hand in SquarePlane, and writes faces into a mesh. The first attempt
// refuses crossing constraints and the second resolves them; at the upper level the context's
// statistics tell which one was needed.
bool HasEdge(const CdtResult& result, uint32_t a, uint32_t b) {
  for (size_t k = 0; k < result.triangles.size(); k += 3) {
    for (int corner = 0; corner < 3; ++corner) {
      const uint32_t from = result.triangles[k + corner];
      const uint32_t to = result.triangles[k + (corner + 1) % 3];
      if ((from == a && to == b) || (from == b && to == a)) return true;
    }
  }
  return false;
}

// The area is signed, so a clockwise triangle subtracts and the sum falls short of the outline's
// area. Triangle indices run on past the inputs into the added vertices, so the caller must append
// those to the list first.
double TriangleArea(const std::vector<glm::dvec2>& vertices, const CdtResult& result) {
  double area = 0.0;
  for (size_t k = 0; k < result.triangles.size(); k += 3) {
    const glm::dvec2 a = vertices[result.triangles[k]];
    const glm::dvec2 b = vertices[result.triangles[k + 1]];
    const glm::dvec2 c = vertices[result.triangles[k + 2]];
    area += 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
  }
  return area;
}

TEST(PlaneCdtTest, CrossingConstraintsFailTheFirstAttemptAndAreResolvedByTheSecond) {
  const std::vector<glm::dvec2> vertices = {{0, 0}, {2, 2}, {0, 2}, {2, 0}};
  const Edges edges = {{0, 1}, {2, 3}};
  CdtResult result;
  // The two constraints are the diagonals of a square of side 2 and cross at (1, 1), where there
  // is no vertex. A refusal must also leave no triangles behind.
  EXPECT_FALSE(boolean::RunPlaneCdt(vertices, edges, CdtAttempt::First, result));
  EXPECT_TRUE(result.triangles.empty());
  ASSERT_TRUE(boolean::RunPlaneCdt(vertices, edges, CdtAttempt::Second, result));
  ASSERT_EQ(result.addedVertices.size(), 1u);
  EXPECT_NEAR(result.addedVertices[0].x, 1.0, 1e-12);
  EXPECT_NEAR(result.addedVertices[0].y, 1.0, 1e-12);
  // Four triangles about the crossing, numbered after the inputs, counter-clockwise.
  EXPECT_EQ(result.triangles.size(), 12u);
  std::vector<glm::dvec2> all = vertices;
  all.push_back(result.addedVertices[0]);
  EXPECT_NEAR(TriangleArea(all, result), 4.0, 1e-12);
  for (uint32_t corner = 0; corner < 4; ++corner) EXPECT_TRUE(HasEdge(result, corner, 4));
}

TEST(PlaneCdtTest, RepeatedVerticesMapToTheFirstAndTheirConstraintsAreSkipped) {
  const std::vector<glm::dvec2> vertices = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}};
  // (1, 3) has merged ends; (3, 4) is the constraint (1, 4).
  const Edges edges = {{1, 3}, {3, 4}, {0, 4}};
  CdtResult result;
  ASSERT_TRUE(boolean::RunPlaneCdt(vertices, edges, CdtAttempt::First, result));
  EXPECT_TRUE(result.addedVertices.empty());
  // Four distinct corners of a unit square make two triangles. The numbering is not closed up
  // after merging: index 3 goes unused and (1, 1) is still 4.
  EXPECT_EQ(result.triangles.size(), 6u);
  EXPECT_EQ(std::count(result.triangles.begin(), result.triangles.end(), 3u), 0);
  EXPECT_TRUE(HasEdge(result, 1, 4));
  // A square can be split along either diagonal; the constraint decides for this one.
  EXPECT_TRUE(HasEdge(result, 0, 4));
}

TEST(PlaneCdtTest, TooFewOrCollinearVerticesGiveNoTriangles) {
  const std::vector<std::vector<glm::dvec2>> inputs = {
      {}, {{0, 0}}, {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 0}}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}};
  for (const auto& vertices : inputs) {
    SCOPED_TRACE(vertices.size());
    CdtResult result;
    for (CdtAttempt attempt : {CdtAttempt::First, CdtAttempt::Second}) {
      // Having nothing to triangulate counts as success, not as a failed attempt. The input {0,0},
      // {1,1}, {0,0} has three entries but just two distinct points.
      ASSERT_TRUE(boolean::RunPlaneCdt(vertices, {}, attempt, result));
      EXPECT_TRUE(result.triangles.empty());
    }
  }
}

TEST(PlaneCdtTest, TheSecondAttemptPutsVerticesBesideAConstraintOnIt) {
  // The apex lies 0.0005 above a constraint 10 long: within 1e-4 of its length.
  const std::vector<glm::dvec2> vertices = {{0, 0}, {10, 0}, {5, 0.0005}, {5, -5}, {5, 5}};
  const Edges edges = {{0, 1}};
  CdtResult result;
  ASSERT_TRUE(boolean::RunPlaneCdt(vertices, edges, CdtAttempt::First, result));
  EXPECT_TRUE(HasEdge(result, 0, 1));
  ASSERT_TRUE(boolean::RunPlaneCdt(vertices, edges, CdtAttempt::Second, result));
  // The limit is 10 * 1e-4 = 0.001, so vertex 2 at 0.0005 splits the constraint into 0-2 and 2-1,
  // while 0.002 below leaves it whole. The same result object held edge 0-1 after the first
  // attempt, so this also shows that the old triangles are replaced.
  EXPECT_FALSE(HasEdge(result, 0, 1));
  EXPECT_TRUE(HasEdge(result, 0, 2));
  EXPECT_TRUE(HasEdge(result, 2, 1));
  // At 0.002 it stays beside.
  const std::vector<glm::dvec2> farther = {{0, 0}, {10, 0}, {5, 0.002}, {5, -5}, {5, 5}};
  ASSERT_TRUE(boolean::RunPlaneCdt(farther, edges, CdtAttempt::Second, result));
  EXPECT_TRUE(HasEdge(result, 0, 1));
}

TEST(PlaneCdtTest, InsideTestCountsConstraintCrossingsTowardsPlusX) {
  const std::vector<glm::dvec2> square = {{0, 0}, {4, 0}, {4, 4}, {0, 4},
                                          {1, 1}, {3, 1}, {3, 3}, {1, 3}};
  // Two edges, (0, 3) and (4, 7), run against the sense of the others, as only the crossings are
  // counted. From the first triangle a ray towards +x passes below the inner square and meets x =
  // 4 alone, which is odd and so inside. From the second it meets x = 3 and x = 4, which is even.
  // The third lies above everything and meets nothing.
  const Edges outline = {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6}, {6, 7}, {4, 7}};
  // In the ring between the squares, in the hole, outside.
  EXPECT_TRUE(boolean::IsInsidePlaneBoundary({0.2, 0.2}, {0.8, 0.2}, {0.2, 0.8}, outline, square));
  EXPECT_FALSE(boolean::IsInsidePlaneBoundary({1.5, 1.5}, {2.5, 1.5}, {1.5, 2.5}, outline, square));
  EXPECT_FALSE(boolean::IsInsidePlaneBoundary({5, 5}, {6, 5}, {5, 6}, outline, square));
}

// A context with the unit square of z = 0 registered as two faces of A, facing `normal`, and
// its outline on a plane.
struct SquarePlane {
  CsgContext context;
  CsgMesh out;
  explicit SquarePlane(double facing) {
    context.Reset({});
    const glm::dvec3 normal(0, 0, facing);
    const uint32_t plane = context.FindOrAddPlane(normal, 0.0, 0);
    context.planeCountA = 1;
    const glm::dvec3 c[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // The winding carries the facing: corners 0, 1, 2 run counter-clockwise seen from above and
    // give +z, and swapping the last two gives -z.
    if (facing > 0) {
      context.registeredA.AddFace(c[0], c[1], c[2], 0);
      context.registeredA.AddFace(c[0], c[2], c[3], 0);
    } else {
      context.registeredA.AddFace(c[0], c[2], c[1], 0);
      context.registeredA.AddFace(c[0], c[3], c[2], 0);
    }
    // The trees are built once the faces are in, since they cannot cover faces added later. B has
    // no faces here, but its tree is built too.
    boolean::BuildMeshBvh(context.registeredA, context.bvhA);
    boolean::BuildMeshBvh(context.registeredB, context.bvhB);
    context.planes[plane].boxMin = glm::dvec3(0, 0, 0);
    context.planes[plane].boxMax = glm::dvec3(1, 1, 0);
    // The loop below and the tests pass corner numbers as point ids, so the ids must come out as 0
    // to 3.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(context.FindOrAddPoint(c[k]), static_cast<uint32_t>(k));
    for (uint32_t k = 0; k < 4; ++k) context.AddEdgeLine(plane, k, (k + 1) % 4);
  }
  double Area(double facing) const {
    double area = 0.0;
    for (uint32_t f = 0; f < out.faceCount; ++f) {
      glm::dvec3 p0, p1, p2;
      out.GetCorners(f, p0, p1, p2);
      const glm::dvec3 n = glm::cross(p1 - p0, p2 - p0);
      // The area below is a plain length and cannot show a turned face, so the winding is checked
      // for each face here.
      EXPECT_GT(n.z * facing, 0.0) << "face " << f << " turned over";
      area += 0.5 * glm::length(n);
    }
    return area;
  }
};

TEST(TriangulatePlaneTest, AFaceNoCutTouchesComesBackCoveredAndOrientedLikeIt) {
  for (double facing : {1.0, -1.0}) {
    SCOPED_TRACE(facing);
    SquarePlane square(facing);
    square.context.TriangulatePlane(square.out, 0, false);
    EXPECT_EQ(square.out.faceCount, 2u);
    EXPECT_NEAR(square.Area(facing), 1.0, 1e-12);
    EXPECT_EQ(square.out.faceTags, (std::vector<int32_t>{0, 0}));
    // The outline has no crossings, so the first attempt must be enough.
    EXPECT_EQ(square.context.stats.secondCdtAttempts, 0u);
  }
}

TEST(TriangulatePlaneTest, CrossingSegmentsMeetInANewSharedPoint) {
  SquarePlane square(1.0);
  CsgContext& context = square.context;
  // Both diagonals, crossing where the line work has no point.
  const uint32_t corners[4] = {0, 1, 2, 3};
  // IntersectOwnLines is not called, so the diagonals reach the triangulation still crossing, and
  // the first attempt has to refuse them.
  context.AddEdgeLine(0, corners[0], corners[2]);
  context.AddEdgeLine(0, corners[1], corners[3]);
  const size_t pointsBefore = context.points.size();
  context.TriangulatePlane(square.out, 0, false);
  // Needing the second attempt does not make a plane a failed one. The vertex it adds becomes a
  // point of the context, the last one, so that other planes can share it.
  EXPECT_EQ(context.stats.secondCdtAttempts, 1u);
  EXPECT_EQ(context.stats.failedPlanes, 0u);
  ASSERT_EQ(context.points.size(), pointsBefore + 1);
  EXPECT_TRUE(NearPoint(context.points.back().position, {0.5, 0.5, 0.0}, 1e-12));
  EXPECT_EQ(square.out.faceCount, 4u);
  EXPECT_NEAR(square.Area(1.0), 1.0, 1e-12);
}

TEST(TriangulatePlaneTest, ACutterPlaneOnAnOppositeBaseFaceGivesNothingThere) {
  SquarePlane square(1.0);
  // The first test of this group gets two faces from the same square with false as the last
  // argument, so the empty result here comes from that argument alone.
  square.context.TriangulatePlane(square.out, 0, true);
  EXPECT_EQ(square.out.faceCount, 0u);
}

TEST(TriangulatePlaneTest, LineWorkOfFewerThanThreeVerticesGivesNothing) {
  CsgContext context;
  context.Reset({});
  const uint32_t plane = context.FindOrAddPlane({0, 0, 1}, 0.0, 0);
  const uint32_t from = context.FindOrAddPoint({0, 0, 0});
  context.AddEdgeLine(plane, from, context.FindOrAddPoint({1, 0, 0}));
  CsgMesh out;
  context.TriangulatePlane(out, plane, false);
  EXPECT_EQ(out.faceCount, 0u);
  // A single segment is not an error: the plane gives no faces and is not counted as failed.
  EXPECT_EQ(context.stats.failedPlanes, 0u);
}

}  // namespace
}  // namespace boolean_test
