// The shallow hierarchy, the ray tests with their slacks, point classification on and near a
// surface, and both classification tables on small hand-made split meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "boolean_internal.h"
#include "csg_test_meshes.h"
#include "parsed_model.h"

namespace boolean_test {
namespace {

using boolean::BuildMeshBvh;
using boolean::CsgMesh;
using boolean::MeshBvh;
using boolean::PointLocation;

CsgMesh FaceStrip(uint32_t faces) {
  CsgMesh mesh;
  for (uint32_t k = 0; k < faces; ++k) {
    const glm::dvec3 at(k, 0.5 * k, 0.25 * k);
    mesh.AddFace(at, at + glm::dvec3(1, 0, 0), at + glm::dvec3(0, 1, 0), 0);
  }
  return mesh;
}

TEST(MeshBvhTest, SplitsAboveTwelveFacesDownToDepthSix) {
  struct Case {
    uint32_t faces;
    size_t nodes;
  };
  // 12 faces are one leaf; 13 a root and two leaves; a large mesh stops at depth 6.
  for (const Case& c : {Case{0, 0}, Case{12, 1}, Case{13, 3}, Case{5000, 127}}) {
    SCOPED_TRACE(c.faces);
    const CsgMesh mesh = FaceStrip(c.faces);
    const MeshBvh bvh = BuildMeshBvh(mesh);
    EXPECT_EQ(bvh.nodes.size(), c.nodes);
    std::vector<int> covered(c.faces, 0);
    for (const boolean::BvhNode& node : bvh.nodes) {
      if (node.left != 0 || node.right != 0) {
        // Children split the range, each box inside the parent's.
        EXPECT_EQ(bvh.nodes[node.left].first, node.first);
        EXPECT_EQ(bvh.nodes[node.left].last, bvh.nodes[node.right].first);
        EXPECT_EQ(bvh.nodes[node.right].last, node.last);
        continue;
      }
      for (int32_t k = node.first; k < node.last; ++k) {
        const boolean::FaceBox& box = bvh.faceBoxes[k];
        ++covered[box.faceIndex];
        for (int axis = 0; axis < 3; ++axis) {
          EXPECT_LE(node.boxMin[axis], box.boxMin[axis]);
          EXPECT_GE(node.boxMax[axis], box.boxMax[axis]);
        }
      }
    }
    EXPECT_TRUE(std::all_of(covered.begin(), covered.end(), [](int n) { return n == 1; }));
  }
  const MeshBvh thirteen = BuildMeshBvh(FaceStrip(13));
  // Children are made before grandchildren: the root's left child is node 1.
  EXPECT_EQ(thirteen.nodes[0].left, 1u);
  EXPECT_EQ(thirteen.nodes[0].right, 2u);
  // The left half holds the larger y centres.
  EXPECT_GE(thirteen.nodes[1].boxMin.y, thirteen.nodes[2].boxMin.y);
}

TEST(RayTest, BoxesAcceptRaysWithinTheParameterSlack) {
  const glm::dvec3 lo(0.0), hi(1.0);
  struct Case {
    const char* name;
    glm::dvec3 origin, direction;
    bool hit;
  };
  const Case cases[] = {
      {"Through", {0.5, 0.5, -1.0}, {0, 0, 1}, true},
      {"BoxJustBehind", {0.5, 0.5, 1.005}, {0, 0, 1}, true},  // tmax = -0.005
      {"BoxFarBehind", {0.5, 0.5, 1.02}, {0, 0, 1}, false},   // tmax = -0.02
      // Entry 0.005 past the exit, then 0.02 past it.
      {"CornerJustMissed", {0.0, -1.005, 0.5}, {1, 1, 0}, true},
      {"CornerMissed", {0.0, -1.02, 0.5}, {1, 1, 0}, false},
      // Parallel to a slab: inside it (on its face too) or never.
      {"ParallelInside", {-1.0, 0.5, 1.0}, {1, 0, 0}, true},
      {"ParallelOutside", {-1.0, 0.5, 1.5}, {1, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boolean::RayHitsBox(lo, hi, c.origin, c.direction, 0.01), c.hit);
  }
}

TEST(RayTest, TrianglesAcceptHitsWithinTheStartAndEdgeSlacks) {
  const glm::dvec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
  const boolean::CsgTolerances t;
  struct Case {
    const char* name;
    glm::dvec3 origin, direction;
    bool hit;
    double signedDistance;
  };
  const Case cases[] = {
      {"Ahead", {0.2, 0.2, -2.0}, {0, 0, 2}, true, 2.0},
      {"StartSlightlyPast", {0.2, 0.2, 0.0002}, {0, 0, 1}, true, -0.0002},  // t = -0.0002
      {"StartTooFarPast", {0.2, 0.2, 0.0004}, {0, 0, 1}, false, 0.0},
      {"Parallel", {0.2, 0.2, 1.0}, {1, 0, 0}, false, 0.0},
      {"BesideAnEdge", {0.6, 0.6, 1.0}, {0, 0, -1}, false, 0.0},
      {"OnAnEdge", {0.5, 0.5, 1.0}, {0, 0, -1}, true, -1.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const boolean::RayTriangleHit hit =
        boolean::IntersectRayTriangle(k.origin, k.origin + k.direction, a, b, c, t);
    EXPECT_EQ(hit.hit, k.hit);
    if (k.hit) {
      EXPECT_NEAR(hit.signedDistance, k.signedDistance, 1e-12);
    }
  }
  // The edge slack means the same for a 6 mm triangle in metres: 0.7 mm outside is a miss.
  const double small = 0.006;
  for (const auto& [x, hit] : {std::pair{0.0029, true}, std::pair{0.0035, false}}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(
        boolean::IntersectRayTriangle({x, x, 1.0}, {x, x, 0.0}, small * a, small * b, small * c, t)
            .hit,
        hit);
  }
  EXPECT_TRUE(boolean::IsPointOnTriangle({0.3, 0.3, 0.0}, a, b, c));
  EXPECT_TRUE(boolean::IsPointOnTriangle({0.5, 0.5, 0.0}, a, b, c));
  EXPECT_FALSE(boolean::IsPointOnTriangle({0.3, 0.3, 1e-6}, a, b, c));
  EXPECT_FALSE(boolean::IsPointOnTriangle({0.6, 0.6, 0.0}, a, b, c));
  EXPECT_FALSE(boolean::IsPointOnTriangle({0.3, 0.3, 0.0}, a, b, b));
}

TEST(RayTest, PointsNearASurfaceLieOnItAndDeeperOnesInside) {
  const CsgMesh cube = Operand(Box(glm::dvec3(0.0), glm::dvec3(1.0)));
  const MeshBvh bvh = BuildMeshBvh(cube);
  const boolean::CsgTolerances t;
  const glm::dvec3 up(0, 0, 1);
  struct Case {
    const char* name;
    glm::dvec3 origin, reference;
    bool oppositeIsSurface;
    PointLocation location;
    glm::dvec3 normal;
  };
  const Case cases[] = {
      {"Within", {0.5, 0.5, 0.9998}, up, false, PointLocation::OnSurface, up},
      {"Deeper", {0.5, 0.5, 0.9996}, up, false, PointLocation::Inside, {0, 0, 0}},
      {"AboveWithin", {0.5, 0.5, 1.0002}, up, false, PointLocation::OnSurface, up},
      {"Outside", {0.5, 0.5, 1.5}, up, false, PointLocation::Outside, {0, 0, 0}},
      // An opposite-facing face there is outside unless the rule counts it as surface.
      {"OppositeFacing", {0.5, 0.5, 1.0}, -up, false, PointLocation::Outside, -up},
      // For a union, surface with the face's own orientation.
      {"OppositeFacingAsSurface", {0.5, 0.5, 1.0}, -up, true, PointLocation::OnSurface, up},
      // Near a face across the point's own plane: an edge nearby, crossed like any face.
      {"NearAFaceAcross", {0.9998, 0.5, 0.5}, up, false, PointLocation::Inside, {0, 0, 0}},
      // Without a reference the face's own normal comes back.
      {"NoReference", {0.5, 0.5, 1.0}, {0, 0, 0}, false, PointLocation::OnSurface, up},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const glm::dvec3 direction = glm::dvec3(0.3, 0.2, 1.0);
    const boolean::PointClassification result = boolean::ClassifyPointByRay(
        c.origin, c.reference, cube, bvh, direction, c.oppositeIsSurface, t);
    EXPECT_EQ(result.location, c.location);
    EXPECT_TRUE(test_support::NearPoint(result.normal, c.normal, 1e-12));
  }
}

enum class Outcome { Dropped, AsIs, Reversed };

struct TableCase {
  const char* name;
  glm::dvec3 cutterLo, cutterHi;  // B; A is the unit cube
  double z;                       // of one split face over (0.2, 0.2) to (0.6, 0.6)
  bool facingUp;
  Outcome difference;
  Outcome unite;
};

Outcome OutcomeOf(const CsgMesh& out, const glm::dvec3& n) {
  if (out.faceCount == 0) return Outcome::Dropped;
  EXPECT_EQ(out.faceCount, 1u);
  glm::dvec3 q0, q1, q2;
  out.GetCorners(0, q0, q1, q2);
  return glm::dot(boolean::TriangleUnitNormal(q0, q1, q2), n) > 0.0 ? Outcome::AsIs
                                                                    : Outcome::Reversed;
}

TEST(ClassificationTest, TablesKeepAndOrientSplitFaces) {
  const glm::dvec3 up(0, 0, 1);
  using O = Outcome;
  const TableCase cases[] = {
      // A's top under a cutter standing on it (opposite-facing faces there): the difference
      // keeps it, the union drops the wall where the two meet.
      {"BaseTopUnderCutter", {0, 0, 1}, {1, 1, 2}, 1.0, true, O::AsIs, O::Dropped},
      // Same-facing coplanar tops: on both surfaces with agreeing normals.
      {"SharedTop", {0, 0, 0.5}, {1, 1, 1}, 1.0, true, O::Dropped, O::AsIs},
      {"BaseTopInsideCutter", {0, 0, 0.5}, {1, 1, 1.5}, 1.0, true, O::Dropped, O::Dropped},
      {"BaseTopOutsideCutter", {2, 2, 2}, {3, 3, 3}, 1.0, true, O::AsIs, O::AsIs},
      // The cutter's bottom (facing down) inside A: the difference turns it to face up.
      {"CutterBottomInsideBase",
       {0.1, 0.1, 0.5},
       {0.9, 0.9, 1.5},
       0.5,
       false,
       O::Reversed,
       O::Dropped},
      {"CutterTopOutsideBase", {0.1, 0.1, 0.5}, {0.9, 0.9, 1.5}, 1.5, true, O::Dropped, O::AsIs},
      {"OutsideBoth", {0.1, 0.1, 0.5}, {0.9, 0.9, 1.5}, 3.0, true, O::Dropped, O::Dropped},
  };
  const CsgMesh a = Operand(Box(glm::dvec3(0.0), glm::dvec3(1.0)));
  const MeshBvh bvhA = BuildMeshBvh(a);
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CsgMesh b = Operand(Box(c.cutterLo, c.cutterHi));
    const MeshBvh bvhB = BuildMeshBvh(b);
    const glm::dvec3 p0(0.2, 0.2, c.z), p1(0.6, 0.2, c.z), p2(0.2, 0.6, c.z);
    CsgMesh split;
    if (c.facingUp) {
      split.AddFace(p0, p1, p2, 4);
    } else {
      split.AddFace(p0, p2, p1, 4);
    }
    split.classifyCount = 1;
    split.facePlanes = {{1.0, up}};
    const glm::dvec3 n(0, 0, c.facingUp ? 1 : -1);
    boolean::ClassifyScratch scratch;
    const CsgMesh difference = boolean::ClassifyForDifference(split, bvhA, bvhB, {}, scratch);
    const CsgMesh unite = boolean::ClassifyForUnion(split, bvhA, bvhB, {});
    EXPECT_EQ(OutcomeOf(difference, n), c.difference);
    EXPECT_EQ(OutcomeOf(unite, n), c.unite);
    for (const CsgMesh* out : {&difference, &unite}) {
      EXPECT_EQ(out->facePlanes.size(), 1u);
      EXPECT_TRUE(out->planesBuilt);
      if (out->faceCount == 1) {
        EXPECT_EQ(out->faceTags[0], 4);
      }
    }
  }
}

TEST(ClassificationTest, DifferenceClassifiesARepeatedFaceOnceAndKeepsTheRestAsTheyAre) {
  const CsgMesh a = Operand(Box(glm::dvec3(0.0), glm::dvec3(1.0)));
  const CsgMesh b = Operand(Box(glm::dvec3(2.0), glm::dvec3(3.0)));
  const MeshBvh bvhA = BuildMeshBvh(a);
  const MeshBvh bvhB = BuildMeshBvh(b);
  const glm::dvec3 p0(0.2, 0.2, 1), p1(0.6, 0.2, 1), p2(0.2, 0.6, 1);
  CsgMesh split;
  split.AddFace(p0, p1, p2, 0);
  split.AddFace(p1, p2, p0, 0);                        // a repeat in rotated order
  split.AddFace(p0 + glm::dvec3(2e-12), p1, p2, 0);    // beyond 1e-12: no repeat
  split.AddFace(p2, p0 + glm::dvec3(0.5e-12), p1, 0);  // a repeat of the first
  split.classifyCount = 4;
  // Past classifyCount: kept unchanged, even far outside both and repeated.
  split.AddFace({5, 5, 5}, {6, 5, 5}, {5, 6, 5}, 2);
  split.AddFace({5, 5, 5}, {6, 5, 5}, {5, 6, 5}, 2);
  boolean::ClassifyScratch scratch;
  const CsgMesh difference = boolean::ClassifyForDifference(split, bvhA, bvhB, {}, scratch);
  EXPECT_EQ(difference.faceCount, 4u);
  const CsgMesh unite = boolean::ClassifyForUnion(split, bvhA, bvhB, {});
  EXPECT_EQ(unite.faceCount, 6u);
  // The scratch serves the next classification afresh.
  EXPECT_EQ(boolean::ClassifyForDifference(split, bvhA, bvhB, {}, scratch).faceCount, 4u);
}

}  // namespace
}  // namespace boolean_test
