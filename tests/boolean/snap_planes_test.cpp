// Cutter snapping: faces within the tolerance of a base plane moved onto it (and not beyond),
// ambiguous faces of thin walls left alone, corners onto the meeting point of their planes, and
// the projection onto up to three planes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boolean.h"
#include "csg_test_meshes.h"
#include "parsed_model.h"

namespace boolean_test {
namespace {

using geometry::FacePlane;
using geometry::MeshBuffer;
using geometry::ShapeMesh;

constexpr double kTol = 6e-4;  // twice onSurfaceDistance, as the driver passes it

ShapeMesh Shape(MeshBuffer mesh, bool planes = true) {
  ShapeMesh shape;
  static_cast<MeshBuffer&>(shape) = std::move(mesh);
  if (planes) boolean::BuildFacePlanes(shape, 1e-4, 10.0);
  return shape;
}

// A wall 1 x 0.2 x 1 (faces y = 0 and y = 0.2).
ShapeMesh Wall(double thickness = 0.2) {
  return Shape(Box(glm::dvec3(0.0), glm::dvec3(1.0, thickness, 1.0)));
}

double MinY(const MeshBuffer& mesh) {
  double y = 1e300;
  for (uint32_t v = 0; v < mesh.vertexCount; ++v) y = std::min(y, mesh.Position(v).y);
  return y;
}

TEST(SnapToBasePlanesTest, NearFaceMovesOntoTheWallWithinTheTolerance) {
  struct Case {
    const char* name;
    double offset;  // of the cutter's face outside the wall face y = 0
    bool snapped;
  };
  const Case cases[] = {{"Within", 0.0004, true}, {"Beyond", 0.0007, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShapeMesh cutter = Shape(Box(glm::dvec3(0.3, -c.offset, 0.3), glm::dvec3(0.7, 0.1, 0.7)));
    ShapeMesh snapped;
    snapped.vertexCount = 99;  // untouched on refusal
    ASSERT_EQ(boolean::SnapToBasePlanes(Wall(), cutter, kTol, snapped), c.snapped);
    if (!c.snapped) {
      EXPECT_EQ(snapped.vertexCount, 99u);
      continue;
    }
    EXPECT_NEAR(MinY(snapped), 0.0, 1e-15);
    EXPECT_FALSE(snapped.planesBuilt);
    // The far face, the other vertices and the winding stay.
    for (uint32_t v = 0; v < cutter.vertexCount; ++v) {
      const glm::dvec3 p = cutter.Position(v), q = snapped.Position(v);
      EXPECT_TRUE(test_support::NearPoint(q, glm::dvec3(p.x, p.y < 0.0 ? 0.0 : p.y, p.z), 1e-15));
    }
    EXPECT_EQ(snapped.indexData, cutter.indexData);
  }
}

TEST(SnapToBasePlanesTest, RefusedCases) {
  ShapeMesh open = Shape(Box(glm::dvec3(0.3, -0.0004, 0.3), glm::dvec3(0.7, 0.1, 0.7)));
  open.triangleCount -= 2;
  open.indexData.resize(3 * open.triangleCount);
  open.planeIds.resize(open.triangleCount);
  struct Case {
    const char* name;
    ShapeMesh base, cutter;
  };
  const Case cases[] = {
      {"OpenCutter", Wall(), open},
      // A wall thinner than the tolerance: the cutter's face lies near both its faces, at
      // different offsets.
      {"AmbiguousThinWall", Wall(0.0003),
       Shape(Box(glm::dvec3(0.3, -0.0002, 0.3), glm::dvec3(0.7, 0.1, 0.7)))},
      {"BaseWithoutPlanes", Shape(Box(glm::dvec3(0.0), glm::dvec3(1.0, 0.2, 1.0)), false),
       Shape(Box(glm::dvec3(0.3, -0.0004, 0.3), glm::dvec3(0.7, 0.1, 0.7)))},
      {"EmptyCutter", Wall(), ShapeMesh{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShapeMesh snapped;
    EXPECT_FALSE(boolean::SnapToBasePlanes(c.base, c.cutter, kTol, snapped));
  }
}

TEST(SnapToBasePlanesTest, CornerMovesToTheMeetingPointOfItsPlanes) {
  // A cutter overlapping the wall's corner x = 1, y = 0, z = 1, each of its three outer faces
  // within the tolerance of a wall face, one of them beyond in the far direction.
  const ShapeMesh cutter =
      Shape(Box(glm::dvec3(0.5, -0.0003, 0.5), glm::dvec3(1.0002, 0.1, 1.0005)));
  ShapeMesh snapped;
  ASSERT_TRUE(boolean::SnapToBasePlanes(Wall(), cutter, kTol, snapped));
  bool corner = false;
  for (uint32_t v = 0; v < snapped.vertexCount; ++v) {
    const glm::dvec3 p = cutter.Position(v), q = snapped.Position(v);
    if (p.x > 1.0 && p.y < 0.0 && p.z > 1.0) {
      EXPECT_TRUE(test_support::NearPoint(q, glm::dvec3(1.0, 0.0, 1.0), 1e-12));
      corner = true;
    }
  }
  EXPECT_TRUE(corner);
  EXPECT_TRUE(boolean::IsWatertight(snapped));
}

TEST(SnapToBasePlanesTest, DriverCutsThroughWhereTheCutterStopsShort) {
  // The opening stops 0.4 mm short of both wall faces: snapped, it cuts a clean hole, without the
  // two skins an exact cut would leave.
  const ShapeMesh opening =
      Shape(Box(glm::dvec3(0.3, 0.0004, 0.3), glm::dvec3(0.7, 0.1996, 0.7)), false);
  boolean::BoolWorkspace workspace;
  const ShapeMesh result =
      boolean::BoolProcess(std::vector<ShapeMesh>{Wall()}, std::vector<ShapeMesh>{opening},
                           boolean::CsgOperation::Difference, boolean::CsgTolerances{}, workspace);
  EXPECT_TRUE(test_support::IsClosedOutwardSolid(result, 0.2 - 0.4 * 0.2 * 0.4, 1e-9, 1e-6));
}

TEST(ProjectOntoPlanesTest, NearestPointOnAllPlanes) {
  const FacePlane x{1.0, {1, 0, 0}, 0}, y{2.0, {0, 1, 0}, 1}, z{3.0, {0, 0, 1}, 2};
  const FacePlane diagonal{0.0, glm::normalize(glm::dvec3(1, 1, 0)), 3};
  const glm::dvec3 p(5.0, 6.0, 7.0);
  struct Case {
    const char* name;
    std::vector<const FacePlane*> planes;
    bool projected;
    glm::dvec3 q;
  };
  const Case cases[] = {
      {"OnePlane", {&x}, true, {1.0, 6.0, 7.0}},
      {"TwoPlanesMeetInALine", {&x, &y}, true, {1.0, 2.0, 7.0}},
      {"ThreePlanesMeetInAPoint", {&z, &x, &y}, true, {1.0, 2.0, 3.0}},
      {"Oblique", {&diagonal}, true, {-0.5, 0.5, 7.0}},
      {"TwiceTheSamePlane", {&x, &x}, false, {}},
      {"None", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    glm::dvec3 q(-1.0);
    ASSERT_EQ(boolean::ProjectOntoPlanes(p, c.planes, q), c.projected);
    if (c.projected) {
      EXPECT_TRUE(test_support::NearPoint(q, c.q, 1e-12));
    } else {
      EXPECT_EQ(q, glm::dvec3(-1.0));
    }
  }
}

}  // namespace
}  // namespace boolean_test
