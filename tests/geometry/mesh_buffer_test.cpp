// Mesh buffer appends: faces with their normal, points and indexed faces without checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "geometry.h"

namespace geometry {
namespace {

// A face is kept when its cross product is finite and long enough. The limit lies between the two
// small cases: 1e-5 * 5e-6 = 5e-11 is dropped, while 2e-5 * 1e-5 = 2e-10 is kept. In the
// overflowing case the corners are finite but their product is not.
TEST(MeshBufferTest, AddFaceDropsDegenerateAndNonFiniteTriangles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    glm::dvec3 p0, p1, p2;
    bool added;
  };
  const std::vector<Case> cases{
      {"unit", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, true},
      {"collinear", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, false},
      {"two_equal", {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, false},
      {"cross_below_limit", {0, 0, 0}, {1e-5, 0, 0}, {0, 5e-6, 0}, false},  // 5e-11
      {"cross_above_limit", {0, 0, 0}, {2e-5, 0, 0}, {0, 1e-5, 0}, true},
      {"nan", {0, 0, 0}, {1, nan, 0}, {0, 1, 0}, false},
      {"infinite", {0, 0, 0}, {inf, 0, 0}, {0, 1, 0}, false},
      {"overflowing_cross", {0, 0, 0}, {1e300, 0, 0}, {0, 1e300, 0}, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    MeshBuffer mesh;
    // A vertex already in the buffer shows that a dropped face leaves earlier data alone, and that
    // a kept face numbers its corners from 1, not 0.
    mesh.AddPoint({9, 9, 9}, {0, 0, 1});
    mesh.AddFace(test.p0, test.p1, test.p2);
    EXPECT_EQ(mesh.triangleCount, test.added ? 1u : 0u);
    EXPECT_EQ(mesh.vertexCount, test.added ? 4u : 1u);
    // Each vertex takes six doubles: position, then normal.
    EXPECT_EQ(mesh.vertexData.size(), 6u * mesh.vertexCount);
    EXPECT_EQ(mesh.planeIds.size(), mesh.triangleCount);
  }
  MeshBuffer mesh;
  mesh.AddPoint({9, 9, 9}, {0, 0, 1});
  mesh.AddFace({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(mesh.indexData, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(mesh.planeIds, std::vector<int32_t>{-1});
  for (uint32_t v = 1; v < 4; ++v) EXPECT_EQ(mesh.Normal(v), glm::dvec3(0, 0, 1));
  EXPECT_EQ(mesh.Position(2), glm::dvec3(1, 0, 0));
}

TEST(MeshBufferTest, AddPointAndIndexedFaceAppendWithoutChecks) {
  MeshBuffer mesh;
  mesh.AddPoint({1, 2, 3}, {4, 5, 6});
  EXPECT_EQ(mesh.vertexData, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  // The face repeats vertex 0 and names vertex 7 although one vertex exists. It is stored as
  // given, so valid indices are the caller's duty.
  mesh.AddIndexedFace(0, 0, 7);
  EXPECT_EQ(mesh.triangleCount, 1u);
  EXPECT_EQ(mesh.indexData, (std::vector<uint32_t>{0, 0, 7}));
  EXPECT_EQ(mesh.planeIds, std::vector<int32_t>{-1});
}

}  // namespace
}  // namespace geometry
