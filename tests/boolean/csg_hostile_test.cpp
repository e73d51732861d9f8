// Input the core must survive: empty and degenerate operands, open meshes, identical and
// touching operands, tiny and far coordinates and soups of random triangles. Each run gives a
// sound mesh or a standard exception; under the sanitiser build none reads out of bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "boolean.h"
#include "csg_test_meshes.h"

namespace boolean_test {
namespace {

using boolean::CsgMesh;
using geometry::MeshBuffer;

// Finite positions, tags that name a plane or none, indices inside the vertices.
::testing::AssertionResult IsSoundMesh(const CsgMesh& mesh) {
  // A vertex takes six values and a face three indices and one tag. The loops below walk the
  // lists, so this check makes them cover exactly the counted vertices and faces.
  if (mesh.vertexData.size() != 6 * size_t{mesh.vertexCount} ||
      mesh.indexData.size() != 3 * size_t{mesh.faceCount} ||
      mesh.faceTags.size() != mesh.faceCount) {
    return ::testing::AssertionFailure() << "lists disagree with the counts";
  }
  for (double v : mesh.vertexData) {
    if (!std::isfinite(v)) return ::testing::AssertionFailure() << "non-finite value";
  }
  for (uint32_t index : mesh.indexData) {
    if (index >= mesh.vertexCount) return ::testing::AssertionFailure() << "index " << index;
  }
  for (int32_t tag : mesh.faceTags) {
    // With n planes the valid tags run from -1 to n - 1. The cast keeps the comparison signed;
    // against an unsigned size, -1 would turn into a huge number and fail.
    if (tag < -1 || tag >= static_cast<int32_t>(mesh.facePlanes.size())) {
      return ::testing::AssertionFailure() << "tag " << tag;
    }
  }
  return ::testing::AssertionSuccess();
}

// Both operations in both orders; a standard exception counts as an answer.
void RunAll(const CsgMesh& a, const CsgMesh& b) {
  // One workspace serves all four runs, so whatever a run leaves in it, even one that threw, meets
  // the next.
  boolean::CsgWorkspace workspace;
  for (bool swap : {false, true}) {
    for (bool difference : {true, false}) {
      SCOPED_TRACE(std::string(difference ? "difference" : "union") + (swap ? " swapped" : ""));
      const CsgMesh& first = swap ? b : a;
      const CsgMesh& second = swap ? a : b;
      try {
        const CsgMesh result = difference ? boolean::CsgDifference(first, second, {}, workspace)
                                          : boolean::CsgUnion(first, second, {}, workspace);
        // A failed expectation does not stop the loops, so the remaining combinations still run
        // under their own trace.
        EXPECT_TRUE(IsSoundMesh(result));
      } catch (const std::exception& error) {
        SUCCEED() << error.what();
      }
    }
  }
}

MeshBuffer Degenerate() {
  MeshBuffer mesh;
  // Each pass adds a triangle whose corners lie on the line y = z = 0.5. For k = 2 they are x =
  // 0.2, 0.25 and 0.3, stored as points 6, 7 and 8.
  for (int k = 0; k < 6; ++k) {
    mesh.AddPoint({0.1 * k, 0.5, 0.5}, {0, 0, 1});
    mesh.AddPoint({0.1 * k + 0.05, 0.5, 0.5}, {0, 0, 1});
    mesh.AddPoint({0.1 * k + 0.1, 0.5, 0.5}, {0, 0, 1});
    mesh.AddIndexedFace(3 * k, 3 * k + 1, 3 * k + 2);
  }
  // This face names one point three times, so it is collapsed by its indices and not just by its
  // positions.
  mesh.AddIndexedFace(0, 0, 0);
  return mesh;
}

TEST(CsgHostileTest, EmptyOperandsGiveWhatTheOtherLeaves) {
  const CsgMesh cube = Operand(Box(glm::dvec3(0.0), glm::dvec3(1.0)));
  const CsgMesh empty;
  EXPECT_EQ(boolean::CsgDifference(empty, cube, {}).faceCount, 0u);
  EXPECT_EQ(boolean::CsgDifference(empty, empty, {}).faceCount, 0u);
  EXPECT_EQ(boolean::CsgUnion(empty, empty, {}).faceCount, 0u);
  EXPECT_TRUE(IsSolid(boolean::CsgDifference(cube, empty, {}), 1.0));
  EXPECT_TRUE(IsSolid(boolean::CsgUnion(cube, empty, {}), 1.0));
  // All of the cutter lies outside an empty base's box.
  EXPECT_TRUE(IsSolid(boolean::CsgUnion(empty, cube, {}), 1.0));
}

TEST(CsgHostileTest, DegenerateCuttersLeaveTheBase) {
  const CsgMesh cube = Operand(Box(glm::dvec3(0.0), glm::dvec3(1.0)));
  // The line of triangles runs from x = 0 to 0.6 inside the cube, so the boxes of the two operands
  // overlap.
  const CsgMesh degenerate = Operand(Degenerate());
  EXPECT_TRUE(IsSolid(boolean::CsgDifference(cube, degenerate, {}), 1.0));
  EXPECT_TRUE(IsSolid(boolean::CsgUnion(cube, degenerate, {}), 1.0));
  RunAll(degenerate, degenerate);
}

TEST(CsgHostileTest, IdenticalAndTouchingOperands) {
  const CsgMesh cube = Operand(Box(glm::dvec3(0.0), glm::dvec3(1.0)));
  const CsgMesh same = Operand(Box(glm::dvec3(0.0), glm::dvec3(1.0)));
  EXPECT_EQ(boolean::CsgDifference(cube, same, {}).faceCount, 0u);
  EXPECT_TRUE(IsSolid(boolean::CsgUnion(cube, same, {}), 1.0));
  // Touching at a face: nothing is cut; the union is one solid without the wall between.
  const CsgMesh beside = Operand(Box(glm::dvec3(1.0, 0.0, 0.0), glm::dvec3(2.0, 1.0, 1.0)));
  EXPECT_TRUE(IsSolid(boolean::CsgDifference(cube, beside, {}), 1.0));
  EXPECT_TRUE(IsSolid(boolean::CsgUnion(cube, beside, {}), 2.0));
  const CsgMesh onTop = Operand(Box(glm::dvec3(0.25, 0.25, 1.0), glm::dvec3(0.75, 0.75, 1.5)));
  // The small box stands on the cube's top and adds 0.5 * 0.5 * 0.5 = 0.125 to the volume of 1.
  EXPECT_TRUE(IsSolid(boolean::CsgUnion(cube, onTop, {}), 1.125));
  EXPECT_TRUE(IsSolid(boolean::CsgUnion(onTop, cube, {}), 1.125));
  // Touching at an edge and at a corner.
  for (const glm::dvec3& lo : {glm::dvec3(1.0, 1.0, 0.0), glm::dvec3(1.0)}) {
    // The first corner gives a cube sharing the edge x = y = 1, the second one sharing only the
    // point (1, 1, 1). The union is held to soundness alone, with no volume expected.
    const CsgMesh touching = Operand(Box(lo, lo + glm::dvec3(1.0)));
    EXPECT_TRUE(IsSolid(boolean::CsgDifference(cube, touching, {}), 1.0));
    RunAll(cube, touching);
  }
}

TEST(CsgHostileTest, OpenMeshesGiveSoundMeshes) {
  MeshBuffer open = Box(glm::dvec3(0.0), glm::dvec3(1.0));
  // Dropping six indices removes the last two triangles. The triangle count must fall by two with
  // them, or it would disagree with the index list; the vertices stay.
  open.indexData.resize(open.indexData.size() - 6);
  open.triangleCount -= 2;
  const CsgMesh a = Operand(std::move(open));
  const CsgMesh b = Operand(Box(glm::dvec3(0.5), glm::dvec3(1.5)));
  RunAll(a, b);
  // Here both operands are the same object, so every open border coincides with itself.
  RunAll(a, a);
}

TEST(CsgHostileTest, TinyAndFarCoordinates) {
  struct Case {
    const char* name;
    double size;
    glm::dvec3 at;
    // In each case this lies below size * size, the cross product of a side's triangle: 1e-10
    // against 1e-16 for the smallest cube.
    double faceAreaLimit;
  };
  const Case cases[] = {
      {"MillimetreInMetres", 1e-3, glm::dvec3(0.0), 1e-10},
      // Smaller than the weld: every corner joins one point.
      {"BelowTheWeld", 1e-5, glm::dvec3(0.0), 1e-16},
      {"FarInMillimetres", 1000.0, glm::dvec3(1e9, -2e9, 3e8), 1e-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cubes share one placement, so they keep overlapping by half their size on each axis
    // while the turn takes their faces off the axes. Near 1e9 neighbouring doubles are about
    // 1.2e-7 apart.
    const glm::dmat4 placement = Placement(c.at, 0.3, {1, 1, 0});
    const CsgMesh a =
        Operand(Placed(Box(glm::dvec3(0.0), glm::dvec3(c.size)), placement), c.faceAreaLimit);
    const CsgMesh b =
        Operand(Placed(Box(glm::dvec3(0.5 * c.size), glm::dvec3(1.5 * c.size)), placement),
                c.faceAreaLimit);
    RunAll(a, b);
  }
}

TEST(CsgHostileTest, SoupsOfRandomTriangles) {
  // The fixed seed lets one build repeat a failing round. The lambda holds the generator by
  // reference, so each soup continues the sequence and differs from the one before.
  std::mt19937 random(16);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  auto soup = [&](int triangles) {
    MeshBuffer mesh;
    for (int k = 0; k < triangles; ++k) {
      const glm::dvec3 p(coordinate(random), coordinate(random), coordinate(random));
      // The second corner keeps the z of p and the third its x, so the triangles tilt freely but
      // their corners stay within 0 to 1.3.
      mesh.AddFace(p, p + 0.3 * glm::dvec3(coordinate(random), coordinate(random), 0.0),
                   p + 0.3 * glm::dvec3(0.0, coordinate(random), coordinate(random)));
    }
    return Operand(std::move(mesh));
  };
  const CsgMesh cube = Operand(Box(glm::dvec3(0.25), glm::dvec3(0.75)));
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const CsgMesh a = soup(40);
    const CsgMesh b = soup(40);
    RunAll(a, b);
    // This pairs a closed solid with an open soup, where the call above pairs two soups.
    RunAll(cube, a);
  }
}

}  // namespace
}  // namespace boolean_test
