// The half-space plane clip: what it keeps and how it caps, the refusals with their counters,
// the closed-mesh test, the point-in-polygon test and the counters' line at process exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "boolean.h"
#include "csg_test_meshes.h"

namespace boolean_test {
namespace {

using geometry::MeshBuffer;
using geometry::ShapeMesh;

ShapeMesh Shape(MeshBuffer mesh) {
  ShapeMesh shape;
  static_cast<MeshBuffer&>(shape) = std::move(mesh);
  return shape;
}

ShapeMesh UnitCube() { return Shape(Box(glm::dvec3(-0.5), glm::dvec3(0.5))); }

// A square tube about z from -1 to 1, outer side 2 and inner side 1.
ShapeMesh Tube() {
  ShapeMesh tube;
  const glm::dvec2 outer[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  const glm::dvec2 inner[4] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
  auto wall = [&](glm::dvec2 a, glm::dvec2 b, bool outward) {
    const glm::dvec3 a0(a, -1), b0(b, -1), a1(a, 1), b1(b, 1);
    if (outward) {
      tube.AddFace(a0, b0, b1);
      tube.AddFace(a0, b1, a1);
    } else {
      tube.AddFace(b0, a0, a1);
      tube.AddFace(b0, a1, b1);
    }
  };
  for (int k = 0; k < 4; ++k) {
    wall(outer[k], outer[(k + 1) % 4], true);
    wall(inner[k], inner[(k + 1) % 4], false);
    // The two ends, each a ring of four quads between the squares.
    const glm::dvec2 o0 = outer[k], o1 = outer[(k + 1) % 4], i0 = inner[k], i1 = inner[(k + 1) % 4];
    tube.AddFace(glm::dvec3(o0, 1), glm::dvec3(o1, 1), glm::dvec3(i1, 1));
    tube.AddFace(glm::dvec3(o0, 1), glm::dvec3(i1, 1), glm::dvec3(i0, 1));
    tube.AddFace(glm::dvec3(o1, -1), glm::dvec3(o0, -1), glm::dvec3(i0, -1));
    tube.AddFace(glm::dvec3(o1, -1), glm::dvec3(i0, -1), glm::dvec3(i1, -1));
  }
  return tube;
}

struct Counts {
  int32_t tries, done, notClosed, inPlane, chain, nest, earcut, empty;
};

Counts Snapshot() {
  const boolean::PlaneClipStats& s = boolean::GetPlaneClipStats();
  return {s.tries.load(), s.done.load(), s.notClosed.load(), s.inPlane.load(),
          s.chain.load(), s.nest.load(), s.earcut.load(),    s.empty.load()};
}

Counts Since(const Counts& before) {
  const Counts now = Snapshot();
  return {now.tries - before.tries,     now.done - before.done,   now.notClosed - before.notClosed,
          now.inPlane - before.inPlane, now.chain - before.chain, now.nest - before.nest,
          now.earcut - before.earcut,   now.empty - before.empty};
}

// The area of the triangles whose three corners lie on z = height, and whether all face along
// `normal`.
double CapArea(const MeshBuffer& mesh, double height, const glm::dvec3& normal, bool& facing) {
  double area = 0.0;
  facing = true;
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    glm::dvec3 p[3];
    for (int k = 0; k < 3; ++k) p[k] = mesh.Position(mesh.indexData[3 * size_t{t} + k]);
    if (std::fabs(p[0].z - height) > 1e-12 || std::fabs(p[1].z - height) > 1e-12 ||
        std::fabs(p[2].z - height) > 1e-12) {
      continue;
    }
    const glm::dvec3 cross = glm::cross(p[1] - p[0], p[2] - p[0]);
    area += glm::length(cross) / 2.0;
    facing = facing && glm::dot(cross, normal) > 0.0;
  }
  return area;
}

TEST(ClipMeshByPlaneTest, KeepsTheNormalsSideAndCapsTheCut) {
  struct Case {
    const char* name;
    ShapeMesh mesh;
    glm::dvec3 point, normal;
    double volume;
    double capArea;  // on z = point.z, facing against the normal
    bool closed;     // welded: a cap with holes leaves out points on its loops' straight runs
  };
  const Case cases[] = {
      {"CubeUpperHalf", UnitCube(), {0, 0, 0}, {0, 0, 1}, 0.5, 1.0, true},
      {"CubeLowerHalf", UnitCube(), {0, 0, 0}, {0, 0, -1}, 0.5, 1.0, true},
      {"UnnormalisedNormal", UnitCube(), {0, 0, 0.25}, {0, 0, 7}, 0.25, 1.0, true},
      // Missing the cube on the kept side: the whole cube, re-triangulated, no cap.
      {"PlaneBelowTheCube", UnitCube(), {0, 0, -3}, {0, 0, 1}, 1.0, 0.0, true},
      // Across the tube: one outer loop and one hole, a ring of a cap.
      {"TubeRing", Tube(), {0, 0, 0.2}, {0, 0, 1}, 3.0 * 0.8, 3.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Counts before = Snapshot();
    ShapeMesh result;
    ASSERT_TRUE(
        boolean::ClipMeshByPlane(std::vector<ShapeMesh>{c.mesh}, c.point, c.normal, result));
    if (c.closed) {
      EXPECT_TRUE(test_support::IsClosedOutwardSolid(result, c.volume, 1e-12, 1e-9));
    } else {
      EXPECT_NEAR(test_support::CheckMesh(result).signedVolume, c.volume, 1e-12);
    }
    bool facing = false;
    EXPECT_NEAR(CapArea(result, c.point.z, -glm::normalize(c.normal), facing), c.capArea, 1e-12);
    EXPECT_TRUE(facing);
    const Counts delta = Since(before);
    EXPECT_EQ(delta.tries, 1);
    EXPECT_EQ(delta.done, 1);
  }
}

TEST(ClipMeshByPlaneTest, RefusalsLeaveTheResultAndCountTheirReason) {
  ShapeMesh open = UnitCube();
  open.triangleCount -= 2;
  open.indexData.resize(3 * open.triangleCount);
  open.planeIds.resize(open.triangleCount);
  // A unit cube this far out gives keys beyond 64 bits at the merge tolerance of its size.
  ShapeMesh huge = Shape(Box(glm::dvec3(1e13), glm::dvec3(1e13 + 1.0)));
  ShapeMesh nan = UnitCube();
  nan.SetPosition(0, glm::dvec3(std::nan(""), 0.0, 0.0));
  struct Case {
    const char* name;
    std::vector<ShapeMesh> meshes;
    glm::dvec3 point, normal;
    int32_t Counts::*reason;  // nullptr: only tries
  };
  const Case cases[] = {
      {"ZeroNormal", {UnitCube()}, {0, 0, 0}, {0, 0, 0}, nullptr},
      {"NaNNormal", {UnitCube()}, {0, 0, 0}, {std::nan(""), 0, 1}, nullptr},
      {"NoMeshes", {}, {0, 0, 0}, {0, 0, 1}, nullptr},
      {"NoTriangles", {ShapeMesh{}}, {0, 0, 0}, {0, 0, 1}, nullptr},
      {"OneFaceMissing", {open}, {0, 0, 0}, {0, 0, 1}, &Counts::notClosed},
      // Keys beyond 64 bits, or of NaN: refused as not closed rather than overflowing.
      {"HugeCoordinates", {huge}, {0, 0, 0}, {0, 0, 1}, &Counts::notClosed},
      {"NaNCoordinate", {nan}, {0, 0, 0}, {0, 0, 1}, &Counts::notClosed},
      {"ThroughATopFace", {UnitCube()}, {0, 0, 0.5}, {0, 0, 1}, &Counts::inPlane},
      {"PlaneAboveTheCube", {UnitCube()}, {0, 0, 3}, {0, 0, 1}, &Counts::empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Counts before = Snapshot();
    ShapeMesh result;
    result.vertexCount = 99;
    EXPECT_FALSE(boolean::ClipMeshByPlane(c.meshes, c.point, c.normal, result));
    EXPECT_EQ(result.vertexCount, 99u);
    const Counts delta = Since(before);
    EXPECT_EQ(delta.tries, 1);
    EXPECT_EQ(delta.done, 0);
    for (int32_t Counts::*counter : {&Counts::notClosed, &Counts::inPlane, &Counts::chain,
                                     &Counts::nest, &Counts::earcut, &Counts::empty}) {
      EXPECT_EQ(delta.*counter, counter == c.reason ? 1 : 0);
    }
  }
}

TEST(IsClosedMeshTest, DirectedEdgesOnceEachWay) {
  ShapeMesh turned = UnitCube();
  std::swap(turned.indexData[0], turned.indexData[1]);
  ShapeMesh twice = UnitCube();
  for (int k = 0; k < 6; ++k) twice.indexData.push_back(twice.indexData[k]);
  twice.triangleCount += 2;
  // Two meshes that together close a cube: each half open on its own.
  ShapeMesh lower = UnitCube(), upper = UnitCube();
  lower.triangleCount = upper.triangleCount = 6;
  lower.indexData.resize(18);
  upper.indexData.erase(upper.indexData.begin(), upper.indexData.begin() + 18);
  ShapeMesh degenerate;  // repeated corners only: ignored, so nothing is left
  degenerate.AddPoint(glm::dvec3(0.0), glm::dvec3(0.0));
  degenerate.AddIndexedFace(0, 0, 0);
  struct Case {
    const char* name;
    std::vector<ShapeMesh> meshes;
    bool closed;
  };
  const Case cases[] = {
      {"Cube", {UnitCube()}, true},
      {"TurnedTriangle", {turned}, false},
      {"DuplicatedTriangles", {twice}, false},
      {"TwoHalves", {lower, upper}, true},
      {"OneHalf", {lower}, false},
      {"OnlyRepeatedCorners", {degenerate}, false},
      {"Tube", {Tube()}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boolean::IsClosedMesh(c.meshes, 1e-7), c.closed);
  }
}

TEST(IsPointInPolygon2DTest, EvenOddAlongPlusX) {
  const std::vector<glm::dvec2> square = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  const std::vector<glm::dvec2> notch = {{0, 0}, {3, 0}, {3, 3}, {2, 3},
                                         {2, 1}, {1, 1}, {1, 3}, {0, 3}};
  struct Case {
    const char* name;
    const std::vector<glm::dvec2>* ring;
    glm::dvec2 point;
    bool inside;
  };
  const Case cases[] = {
      {"Centre", &square, {1, 1}, true},          {"Outside", &square, {3, 1}, false},
      {"Left", &square, {-1, 1}, false},          {"InTheNotch", &notch, {1.5, 2}, false},
      {"BesideTheNotch", &notch, {0.5, 2}, true}, {"BelowTheNotch", &notch, {1.5, 0.5}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boolean::IsPointInPolygon2D(c.point, *c.ring), c.inside);
  }
}

// The exit line of a fresh process (the counters start at zero there): two clips done and one
// refused as not closed.
TEST(PlaneClipStatsTest, ExitLineOfAChildProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        putenv(const_cast<char*>("STRAVO_PLANE_CLIP_STATS=1"));
        ShapeMesh open = UnitCube();
        open.triangleCount -= 2;
        open.indexData.resize(3 * open.triangleCount);
        ShapeMesh result;
        const bool first = boolean::ClipMeshByPlane(std::vector<ShapeMesh>{UnitCube()},
                                                    glm::dvec3(0.0), glm::dvec3(0, 0, 1), result);
        const bool second = boolean::ClipMeshByPlane(std::vector<ShapeMesh>{UnitCube()},
                                                     glm::dvec3(0.0), glm::dvec3(1, 0, 0), result);
        const bool third = boolean::ClipMeshByPlane(std::vector<ShapeMesh>{open}, glm::dvec3(0.0),
                                                    glm::dvec3(0, 0, 1), result);
        std::exit(first && second && !third ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "PLANECLIP tries=3 done=2 notClosed=1 inPlane=0 chain=0 nest=0 earcut=0 empty=0\n");
}

// Without STRAVO_PLANE_CLIP_STATS at exit nothing is written.
TEST(PlaneClipStatsTest, NoLineWithoutTheVariable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ShapeMesh result;
        (void)boolean::ClipMeshByPlane(std::vector<ShapeMesh>{UnitCube()}, glm::dvec3(0.0),
                                       glm::dvec3(0, 0, 1), result);
        std::fprintf(stderr, "end\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^end\n$");
}

}  // namespace
}  // namespace boolean_test
