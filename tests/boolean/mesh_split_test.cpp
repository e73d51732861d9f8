// The split's line work: closest points of segments, cut-parameter overlaps, plane cuts, the
// crossings of a plane's own lines, and what the split mesh holds for each operation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "boolean_internal.h"
#include "csg_test_meshes.h"
#include "parsed_model.h"

namespace boolean_test {
namespace {

using boolean::CsgContext;
using boolean::CsgMesh;
using boolean::CsgOperation;
using test_support::NearPoint;

// Checks the split from its smallest parts up to the whole. The segment and plane helpers are pure
// calls with hand-computed answers. The line tests then fill a CsgPlane or a small CsgContext by
// hand and look at which lines and points it ends up holding. The last two tests take the full
// path: operands are registered in a freshly reset context, SplitMeshes works from that context,
// and both the returned mesh and the planes left in the context are inspected. Each test builds
// its own context, so none depends on what another has added.
TEST(SegmentTest, ClosestPointsOfCrossingSkewParallelAndPointSegments) {
  struct Case {
    const char* name;
    glm::dvec3 p0, p1, q0, q1;
    double s, t, distance;
  };
  // The parameters s and t run from 0 to 1 along each segment and stop at its ends, as in
  // EndsApart, where (1,0,0) and (2,1,0) are closest. For ParallelSideBySide a whole stretch is
  // equally close; the expected pair is the start of the second segment, x = 0.5, which is s = 0.5
  // / 2 = 0.25. A segment of zero length has parameter 0.
  const Case cases[] = {
      {"Crossing", {0, 0, 0}, {2, 0, 0}, {1, -1, 0}, {1, 1, 0}, 0.5, 0.5, 0.0},
      // Skew by 0.0005 across: the part across the common normal is nothing.
      {"SkewClose", {0, 0, 0}, {2, 0, 0}, {1, -1, 0.0005}, {1, 1, 0.0005}, 0.5, 0.5, 0.0},
      // Farther than 0.001 the distance is kept as it is.
      {"SkewFar", {0, 0, 0}, {2, 0, 0}, {1, -1, 0.002}, {1, 1, 0.002}, 0.5, 0.5, 0.002},
      {"ParallelSideBySide",
       {0, 0, 0},
       {2, 0, 0},
       {0.5, 0.0005, 0},
       {1.5, 0.0005, 0},
       0.25,
       0.0,
       0.0005},
      {"EndsApart", {0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {2, 3, 0}, 1.0, 0.0, std::sqrt(2.0)},
      {"PointOnSegment", {1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {4, 0, 0}, 0.0, 0.25, 0.0},
      {"SegmentToPoint", {0, 0, 0}, {4, 0, 0}, {1, 1, 0}, {1, 1, 0}, 0.25, 0.0, 1.0},
      {"TwoPoints", {0, 0, 0}, {0, 0, 0}, {0, 3, 4}, {0, 3, 4}, 0.0, 0.0, 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const boolean::ClosestPoints cp =
        boolean::ClosestPointsOfSegments(c.p0, c.p1, c.q0, c.q1, 3e-4);
    EXPECT_NEAR(cp.s, c.s, 1e-12);
    EXPECT_NEAR(cp.t, c.t, 1e-12);
    EXPECT_NEAR(cp.distance, c.distance, 1e-12);
    // The points must lie on their own segments even where the distance was dropped to zero: in
    // SkewClose they remain 0.0005 apart in z.
    EXPECT_TRUE(NearPoint(cp.pointP, c.p0 + cp.s * (c.p1 - c.p0), 1e-12));
    EXPECT_TRUE(NearPoint(cp.pointQ, c.q0 + cp.t * (c.q1 - c.q0), 1e-12));
  }
}

TEST(SegmentTest, OverlapCutParametersGivesIntervalsOfTheCommonRange) {
  struct Case {
    const char* name;
    std::vector<double> first, second;
    std::vector<std::pair<double, double>> expected;
  };
  // The expected pairs join neighbours of both lists merged, limited to the range both cover.
  // InnerValue covers 1 to 4 in common, and the 2 inside it gives {1, 2} and {2, 4}. In
  // SharedValues the merged values from 1 on are 1, 1, 2, 2, hence three pairs. The inputs are all
  // in ascending order.
  const std::vector<Case> cases = {
      {"Overlapping", {0, 4}, {1, 5}, {{1, 4}}},
      {"InnerValue", {0, 2, 4}, {1, 5}, {{1, 2}, {2, 4}}},
      {"Disjoint", {0, 1}, {2, 3}, {}},
      {"OneEmpty", {0, 1}, {}, {}},
      // Equal neighbours give a zero-length interval once.
      {"SharedValues", {0, 1, 2}, {1, 2}, {{1, 1}, {1, 2}, {2, 2}}},
      {"Touching", {0, 1}, {1, 2}, {{1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<double, double>> out;
    boolean::OverlapCutParameters(c.first, c.second, out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(SegmentTest, PlanesCutAlongTheLineNearestTheOrigin) {
  // The direction is the cross product of the normals in the order given: z cross x is +y, and
  // swapping the planes below turns it to -y. Every point (2, y, 1) is on both planes, and y = 0
  // is the one nearest the origin.
  const boolean::CutLine cut = boolean::IntersectPlanes({0, 0, 1}, 1.0, {1, 0, 0}, 2.0);
  EXPECT_TRUE(NearPoint(cut.origin, {2, 0, 1}, 1e-15));
  EXPECT_TRUE(NearPoint(cut.direction, {0, 1, 0}, 1e-15));
  const boolean::CutLine back = boolean::IntersectPlanes({1, 0, 0}, 2.0, {0, 0, 1}, 1.0);
  EXPECT_TRUE(NearPoint(back.direction, {0, -1, 0}, 1e-15));
  const glm::dvec3 tilted = glm::normalize(glm::dvec3(1, 1, 0));
  const boolean::CutLine skew = boolean::IntersectPlanes(tilted, 3.0, {0, 0, 1}, -2.0);
  // These three checks fix the point without writing it out: it is on both planes, and being
  // perpendicular to the direction makes it the nearest point of the line to the origin.
  EXPECT_NEAR(glm::dot(skew.origin, tilted), 3.0, 1e-12);
  EXPECT_NEAR(skew.origin.z, -2.0, 1e-12);
  EXPECT_NEAR(glm::dot(skew.origin, skew.direction), 0.0, 1e-12);
}

TEST(LineTest, LinesMatchParallelDirectionsThroughTheirPoints) {
  boolean::CsgPlane plane;
  plane.Reset();
  const auto [first, created] = plane.FindOrAddLine({0, 0, 0}, {2, 0, 0});
  EXPECT_TRUE(created);
  EXPECT_TRUE(NearPoint(plane.lines[first].direction, {1, 0, 0}));
  struct Case {
    const char* name;
    glm::dvec3 point, direction;
    bool same;
  };
  const Case cases[] = {
      {"OppositeSense", {5, 0, 0}, {-1, 0, 0}, true},
      {"WithinTheDistance", {5, 0.00009, 0}, {1, 0.00005, 0}, true},
      {"TooFarAside", {5, 0.00011, 0}, {1, 0, 0}, false},
      {"TooSteep", {5, 0, 0}, {1, 0.0002, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh plane, since a line added by a case that does not match could
    // otherwise be found by the next one.
    boolean::CsgPlane copy;
    copy.Reset();
    copy.FindOrAddLine({0, 0, 0}, {2, 0, 0});
    const auto [line, added] = copy.FindOrAddLine(c.point, c.direction);
    EXPECT_EQ(line == 0 && !added, c.same);
  }
  // Points go in once each, sorted along the line.
  boolean::CsgLine& line = plane.lines[first];
  line.AddLinePoint(7, {3, 0, 0});
  line.AddLinePoint(4, {-1, 0, 0});
  line.AddLinePoint(7, {3, 0, 0});
  line.AddLinePoint(9, {1, 0, 0});
  std::vector<std::pair<uint32_t, uint32_t>> segments;
  line.GetSegments(segments);
  // Along +x the points are 4 at -1, 9 at 1 and 7 at 3, so position decides the order and not the
  // id. The second 7 must not leave a segment from 7 to itself.
  EXPECT_EQ(segments, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 9}, {9, 7}}));
}

// A context with one plane z = 0 and lines made of the given segments between new points.
struct PlaneWithLines {
  CsgContext context;
  explicit PlaneWithLines(const std::vector<std::pair<glm::dvec3, glm::dvec3>>& segments) {
    context.Reset({});
    const uint32_t plane = context.FindOrAddPlane({0, 0, 1}, 0.0, 0);
    // No operand is registered here to give the plane its extent, so the box is set by hand, wide
    // enough for the segments of all the tests below.
    context.planes[plane].boxMin = glm::dvec3(-10.0);
    context.planes[plane].boxMax = glm::dvec3(10.0);
    for (const auto& [from, to] : segments) {
      // The start is added in its own statement because arguments of one call may be evaluated in
      // any order, and the tests rely on the point numbers.
      const uint32_t start = context.FindOrAddPoint(from);
      context.AddEdgeLine(plane, start, context.FindOrAddPoint(to));
    }
  }
  size_t PointsOn(size_t line) { return context.planes[0].lines[line].linePoints.size(); }
};

TEST(LineTest, OwnLinesSplitWhereTheyCrossButNotAtSharedEnds) {
  {
    SCOPED_TRACE("Crossing");
    PlaneWithLines p({{{0, 0, 0}, {2, 0, 0}}, {{1, -1, 0}, {1, 1, 0}}});
    p.context.IntersectOwnLines(0);
    EXPECT_EQ(p.context.points.size(), 5u);
    // The four ends took numbers 0 to 3, so the crossing is point 4. One new point serves both
    // lines, which then hold three each.
    EXPECT_TRUE(NearPoint(p.context.points[4].position, {1, 0, 0}));
    EXPECT_EQ(p.PointsOn(0), 3u);
    EXPECT_EQ(p.PointsOn(1), 3u);
  }
  {
    SCOPED_TRACE("SharedEnd");
    PlaneWithLines p({{{0, 0, 0}, {2, 0, 0}}, {{2, 0, 0}, {2, 2, 0}}});
    p.context.IntersectOwnLines(0);
    // The second segment starts at a position already known, so it reuses point 1, and meeting
    // there adds nothing to either line.
    EXPECT_EQ(p.context.points.size(), 3u);
    EXPECT_EQ(p.PointsOn(0), 2u);
    EXPECT_EQ(p.PointsOn(1), 2u);
  }
  {
    // An end 0.00005 short of the other segment still meets it there.
    SCOPED_TRACE("EndShortOfTheOther");
    PlaneWithLines p({{{0, 0, 0}, {2, 0, 0}}, {{1, 0.00005, 0}, {1, 1, 0}}});
    p.context.IntersectOwnLines(0);
    EXPECT_EQ(p.PointsOn(0), 3u);
    EXPECT_EQ(p.context.points.size(), 4u);  // welded to the end
  }
  {
    SCOPED_TRACE("Apart");
    PlaneWithLines p({{{0, 0, 0}, {2, 0, 0}}, {{1, 0.001, 0}, {1, 1, 0}}});
    p.context.IntersectOwnLines(0);
    EXPECT_EQ(p.PointsOn(0), 2u);
  }
}

TEST(SplitTest, ParallelPlanesNeverCutEachOther) {
  // Two slabs lying on each other with overlapping boxes: their planes are parallel pairwise
  // or cut; the cuts of parallel planes would leave lines no outline explains.
  const CsgMesh a = Operand(Box(glm::dvec3(0.0), glm::dvec3(1.0)));
  const CsgMesh b = Operand(Box(glm::dvec3(0.0, 0.0, 1.0), glm::dvec3(1.0, 1.0, 2.0)));
  CsgContext context;
  context.Reset({});
  context.RegisterOperands(a, b, CsgOperation::Difference);
  const CsgMesh split = boolean::SplitMeshes(a, b, context, CsgOperation::Difference);
  for (const boolean::CsgPlane& plane : context.planes) {
    for (const boolean::CsgLine& line : plane.lines) {
      // A line of a plane's line work lies in that plane, so its direction is perpendicular to the
      // normal.
      EXPECT_LT(std::fabs(glm::dot(line.direction, plane.normal)), 1e-12);
    }
    // A horizontal plane's lines run along x or y only: nothing came from another horizontal
    // plane.
    if (std::fabs(plane.normal.z) > 0.5) {
      for (const boolean::CsgLine& line : plane.lines) {
        EXPECT_TRUE(std::fabs(line.direction.x) > 0.999 || std::fabs(line.direction.y) > 0.999);
      }
    }
  }
  // The loops above would pass on a context without planes; this makes sure that the split did
  // produce faces.
  EXPECT_GT(split.faceCount, 0u);
}

TEST(SplitTest, CutterFacesOutsideTheBaseAreLeftOutOfADifferenceAndKeptInAUnion) {
  const CsgMesh a = Operand(Box(glm::dvec3(0.0), glm::dvec3(1.0)));
  const CsgMesh b = Operand(Box(glm::dvec3(0.5), glm::dvec3(1.5)));
  for (CsgOperation op : {CsgOperation::Difference, CsgOperation::Union}) {
    SCOPED_TRACE(op == CsgOperation::Difference ? "difference" : "union");
    // A new context for each operation keeps the planes and lines of the difference out of the
    // union.
    CsgContext context;
    context.Reset({});
    context.RegisterOperands(a, b, op);
    const CsgMesh split = boolean::SplitMeshes(a, b, context, op);
    // Every face of either operand outside the other's box lies on x, y or z = 0 (A's) or 1.5
    // (B's): 6 of each, after the faces to classify.
    size_t outerA = 0, outerB = 0, early = 0;
    for (uint32_t f = 0; f < split.faceCount; ++f) {
      glm::dvec3 p0, p1, p2;
      split.GetCorners(f, p0, p1, p2);
      const glm::dvec3 lo = glm::min(glm::min(p0, p1), p2);
      const glm::dvec3 hi = glm::max(glm::max(p0, p1), p2);
      // Exact comparison is meant: 0 and 1.5 have exact binary values, and faces that no cut
      // touches are expected back with their corners unchanged.
      auto onPlane = [&](double at) {
        return (lo.x == at && hi.x == at) || (lo.y == at && hi.y == at) ||
               (lo.z == at && hi.z == at);
      };
      const bool onA = onPlane(0.0);
      const bool onB = onPlane(1.5);
      outerA += onA ? 1 : 0;
      outerB += onB ? 1 : 0;
      if ((onA || onB) && f < split.classifyCount) ++early;
    }
    EXPECT_EQ(early, 0u);
    // Three sides of A lie on a zero plane, with two triangles each, which makes 6; B has the same
    // at 1.5.
    EXPECT_EQ(outerA, 6u);
    EXPECT_EQ(outerB, op == CsgOperation::Union ? 6u : 0u);
    EXPECT_EQ(split.facePlanes.size(), a.facePlanes.size() + b.facePlanes.size());
    // The tail after classifyCount holds just these outer faces: 6 + 6 for the union, and A's 6
    // alone for the difference. The plane list checked above keeps the entries of both operands
    // either way.
    EXPECT_EQ(split.faceCount - split.classifyCount, op == CsgOperation::Union ? 12u : 6u);
  }
}

}  // namespace
}  // namespace boolean_test
