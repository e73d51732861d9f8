// Face planes: matching by normal and distance then by corners, shared planes of coplanar
// triangles, absolute distances, the vertices' step back, the caller's area limit, and the grids
// and a kept scratch answering as the linear scans do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "boolean.h"
#include "boolean_internal.h"

namespace boolean {
namespace {

using geometry::FacePlane;
using geometry::MeshBuffer;

TEST(FacePlanesTest, FindOrAddPlaneMatchesByNormalAndDistanceThenByCorners) {
  const glm::dvec3 up(0, 0, 1);
  const glm::dvec3 tilted = glm::normalize(glm::dvec3(2e-4, 0, 1));
  struct Case {
    std::string name;
    glm::dvec3 normal;
    double distance;
    double cornerZ;
    uint64_t expected;
  };
  // Plane 0: up at 0; plane 1: down at 0.
  const std::vector<Case> cases{
      {"same", up, 0.0, 0.0, 0},
      {"distance_5e-5_joins", up, 5e-5, 5e-5, 0},
      {"distance_2e-4_new", up, 2e-4, 2e-4, 2},
      {"facing_away", -up, 0.0, 0.0, 1},
      {"tilted_corners_on_plane", tilted, 2e-4, 5e-5, 0},
      {"tilted_corners_off_plane", tilted, 2e-4, 2e-4, 2},
      {"normal_1.5e-4_off_corners_off", glm::normalize(glm::dvec3(0, 1.5e-4, 1)), 0.0, 3e-4, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    MeshBuffer mesh;
    EXPECT_EQ(FindOrAddPlane(mesh, up, 0.0, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1e-4), 0u);
    EXPECT_EQ(FindOrAddPlane(mesh, -up, 0.0, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 1e-4), 1u);
    const double z = test.cornerZ;
    EXPECT_EQ(
        FindOrAddPlane(mesh, test.normal, test.distance, {0, 0, z}, {1, 0, z}, {0, 1, z}, 1e-4),
        test.expected);
    ASSERT_EQ(mesh.planes.size(), std::max<size_t>(2, test.expected + 1));
    for (size_t p = 0; p < mesh.planes.size(); ++p) EXPECT_EQ(mesh.planes[p].id, p);
  }
  // A new plane stores the unit normal of what it was given.
  MeshBuffer mesh;
  FindOrAddPlane(mesh, {0, 0, 2}, 3.0, {}, {}, {}, 1e-4);
  EXPECT_EQ(mesh.planes[0].normal, up);
  EXPECT_EQ(mesh.planes[0].distance, 3.0);
}

// A square of two triangles with shared vertices, optionally facing down.
void AddSquare(MeshBuffer& mesh, double z, bool down, double size = 1.0) {
  const glm::dvec3 n(0, 0, down ? -1 : 1);
  const uint32_t base = mesh.vertexCount;
  mesh.AddPoint({0, 0, z}, n);
  mesh.AddPoint({size, 0, z}, n);
  mesh.AddPoint({size, size, z}, n);
  mesh.AddPoint({0, size, z}, n);
  if (down) {
    mesh.AddIndexedFace(base, base + 2, base + 1);
    mesh.AddIndexedFace(base, base + 3, base + 2);
  } else {
    mesh.AddIndexedFace(base, base + 1, base + 2);
    mesh.AddIndexedFace(base, base + 2, base + 3);
  }
}

TEST(FacePlanesTest, BuildFacePlanesSharesPlanesOfCoplanarTriangles) {
  MeshBuffer mesh;
  AddSquare(mesh, 0.0, false);
  AddSquare(mesh, 0.0, true);
  BuildFacePlanes(mesh, 1e-4, 10);
  EXPECT_TRUE(mesh.planesBuilt);
  ASSERT_EQ(mesh.planes.size(), 2u);
  EXPECT_EQ(mesh.planeIds[0], mesh.planeIds[1]);
  EXPECT_EQ(mesh.planeIds[2], mesh.planeIds[3]);
  EXPECT_NE(mesh.planeIds[0], mesh.planeIds[2]);
  // A second call changes nothing.
  const MeshBuffer before = mesh;
  BuildFacePlanes(mesh, 1e-4, 10);
  EXPECT_EQ(mesh.vertexData, before.vertexData);
  EXPECT_EQ(mesh.planeIds, before.planeIds);
  ASSERT_EQ(mesh.planes.size(), before.planes.size());
}

TEST(FacePlanesTest, PlaneDistancesAreAbsoluteFromTheLastTriangle) {
  MeshBuffer mesh;
  AddSquare(mesh, 5.0, false, 10.0);
  mesh.AddFace({100, 100, 7}, {101, 100, 7}, {100, 101, 7});
  BuildFacePlanes(mesh, 1e-4, 10);
  ASSERT_EQ(mesh.planes.size(), 2u);
  for (const FacePlane& plane : mesh.planes) {
    uint32_t last = 0;
    for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
      if (mesh.planeIds[t] == static_cast<int32_t>(plane.id)) last = t;
    }
    EXPECT_EQ(plane.distance,
              glm::dot(plane.normal, mesh.Position(mesh.indexData[3 * size_t{last}])));
  }
  EXPECT_DOUBLE_EQ(mesh.planes[0].distance, 5.0);
  EXPECT_DOUBLE_EQ(mesh.planes[1].distance, 7.0);
}

TEST(FacePlanesTest, SnappedVerticesStepBackTowardsTheirStart) {
  // With a wide tolerance the small triangle 0.3 above the large one joins its plane; its
  // projection lies 0.3 from the start and ends 0.2 from it, on the line between them.
  MeshBuffer mesh;
  mesh.AddFace({-10, -10, 0}, {10, -10, 0}, {0, 10, 0});
  mesh.AddFace({0, 0, 0.3}, {1, 0, 0.3}, {0, 1, 0.3});
  BuildFacePlanes(mesh, 1.0, 10);
  ASSERT_EQ(mesh.planes.size(), 1u);
  for (uint32_t v = 3; v < 6; ++v) EXPECT_NEAR(mesh.Position(v).z, 0.1, 1e-12);
  EXPECT_EQ(mesh.Position(3).x, 0.0);
  for (uint32_t v = 0; v < 3; ++v) EXPECT_EQ(mesh.Position(v).z, 0.0);
  // Normals are not changed.
  for (uint32_t v = 0; v < 6; ++v) EXPECT_EQ(mesh.Normal(v), glm::dvec3(0, 0, 1));
}

TEST(FacePlanesTest, TinyTrianglesLeavePlanesUnbuilt) {
  MeshBuffer mesh;
  mesh.AddFace({0, 0, 0}, {0.005, 0, 0}, {0, 0.005, 0});  // cross 2.5e-5
  const std::vector<double> before = mesh.vertexData;
  BuildFacePlanes(mesh, 1e-4, 10);
  EXPECT_FALSE(mesh.planesBuilt);
  EXPECT_TRUE(mesh.planes.empty());
  EXPECT_EQ(mesh.planeIds, std::vector<int32_t>{-1});
  EXPECT_EQ(mesh.vertexData, before);
  MeshBuffer empty;
  BuildFacePlanes(empty, 1e-4, 10);
  EXPECT_FALSE(empty.planesBuilt);
  // A later call with a large triangle tries again.
  mesh.AddFace({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  BuildFacePlanes(mesh, 1e-4, 0.0);  // fewer than one pass counts as one
  EXPECT_TRUE(mesh.planesBuilt);
  EXPECT_EQ(mesh.planeIds, (std::vector<int32_t>{-1, 0}));
}

TEST(FacePlanesTest, TheFaceAreaLimitIsTheCallers) {
  // A 5 mm triangle in metres: below the default limit of 1e-4, above a metre model's 1e-10.
  for (const auto& [limit, built] : {std::pair{1e-4, false}, std::pair{1e-10, true}}) {
    SCOPED_TRACE(limit);
    MeshBuffer mesh;
    mesh.AddFace({0, 0, 0}, {0.005, 0, 0}, {0, 0.005, 0});
    BuildFacePlanes(mesh, 1e-4, 10, limit);
    EXPECT_EQ(mesh.planesBuilt, built);
    EXPECT_EQ(mesh.planeIds, std::vector<int32_t>{built ? 0 : -1});
  }
}

// The plain algorithm over the public plane lookup, to hold the indexed one to the same result.
void ReferenceBuildFacePlanes(MeshBuffer& mesh, double tolerance, int passes) {
  std::vector<glm::dvec3> start(mesh.vertexCount);
  for (uint32_t v = 0; v < mesh.vertexCount; ++v) start[v] = mesh.Position(v);
  for (int pass = 0; pass < passes; ++pass) {
    mesh.planes.clear();
    std::fill(mesh.planeIds.begin(), mesh.planeIds.end(), -1);
    glm::dvec3 m(0.0);
    std::vector<double> area(mesh.triangleCount);
    for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
      const uint32_t* c = &mesh.indexData[3 * t];
      const glm::dvec3 p0 = mesh.Position(c[0]), p1 = mesh.Position(c[1]), p2 = mesh.Position(c[2]);
      m += (p0 + p1 + p2) / 3.0;
      area[t] = glm::length(glm::cross(p1 - p0, p2 - p0)) / 2.0;
    }
    m /= static_cast<double>(mesh.triangleCount);
    std::vector<uint32_t> order(mesh.triangleCount);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return area[a] > area[b]; });
    for (uint32_t t : order) {
      const uint32_t* c = &mesh.indexData[3 * t];
      const glm::dvec3 p0 = mesh.Position(c[0]), p1 = mesh.Position(c[1]), p2 = mesh.Position(c[2]);
      const glm::dvec3 cross = glm::cross(p1 - p0, p2 - p0);
      if (glm::length(cross) <= 1e-4) continue;
      glm::dvec3 n = cross / glm::length(cross);
      const glm::dvec3 stored = mesh.Normal(c[0]);
      if (stored == mesh.Normal(c[1]) && stored == mesh.Normal(c[2]) &&
          glm::dot(n, stored) > 0.99999999) {
        n = glm::normalize(stored);
      }
      const double d = (glm::dot(p0 - m, n) + glm::dot(p1 - m, n) + glm::dot(p2 - m, n)) / 3.0;
      mesh.planeIds[t] =
          static_cast<int32_t>(FindOrAddPlane(mesh, n, d, p0 - m, p1 - m, p2 - m, tolerance));
    }
    for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
      if (mesh.planeIds[t] < 0) continue;
      const FacePlane& plane = mesh.planes[mesh.planeIds[t]];
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = mesh.indexData[3 * t + k];
        glm::dvec3 p = mesh.Position(v);
        p += (plane.distance - glm::dot(plane.normal, p - m)) * plane.normal;
        const double away = glm::distance(start[v], p);
        if (away > 0.1) p += 0.1 * (start[v] - p) / away;
        mesh.SetPosition(v, p);
      }
    }
  }
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    if (mesh.planeIds[t] < 0) continue;
    FacePlane& plane = mesh.planes[mesh.planeIds[t]];
    plane.distance = glm::dot(plane.normal, mesh.Position(mesh.indexData[3 * t]));
  }
}

// Faceted, noisy and near-coplanar triangles with shared vertices and mixed normals, so both
// lookup rules and the neighbour cells of the index are exercised.
MeshBuffer NoisyFacets(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  MeshBuffer mesh;
  for (int f = 0; f < 150; ++f) {
    // Directions clustered near a few axes, tilted by up to a few times the match limits.
    glm::dvec3 axis = glm::dvec3(f % 3 == 0, f % 3 == 1, f % 3 == 2) * (f % 2 ? 1.0 : -1.0);
    axis = glm::normalize(axis + glm::dvec3(u(random), u(random), u(random)) * (2e-3 * (f % 4)));
    const glm::dvec3 side = glm::normalize(glm::cross(axis, glm::dvec3(0.3, 0.5, 0.7)));
    const glm::dvec3 other = glm::cross(axis, side);
    const double offset = (f % 5) * 1e-4 * u(random) + (f % 7 == 0 ? 1.0 : 0.0);
    const glm::dvec3 centre = axis * offset + 3.0 * glm::dvec3(u(random), u(random), 0.0);
    const uint32_t base = mesh.vertexCount;
    const glm::dvec3 n = f % 6 == 0 ? axis : glm::dvec3(u(random), u(random), u(random));
    for (int k = 0; k < 4; ++k) {
      const double a = k * 1.5707963267948966 + 0.1 * u(random);
      mesh.AddPoint(centre + side * std::cos(a) * (1.0 + f % 3) + other * std::sin(a) +
                        axis * 3e-5 * u(random),
                    n);
    }
    mesh.AddIndexedFace(base, base + 1, base + 2);
    mesh.AddIndexedFace(base, base + 2, base + 3);
  }
  return mesh;
}

void ExpectSamePlanes(const MeshBuffer& built, const MeshBuffer& reference) {
  EXPECT_EQ(built.planeIds, reference.planeIds);
  ASSERT_EQ(built.planes.size(), reference.planes.size());
  for (size_t p = 0; p < built.planes.size(); ++p) {
    EXPECT_EQ(built.planes[p].normal, reference.planes[p].normal);
    EXPECT_EQ(built.planes[p].distance, reference.planes[p].distance);
  }
  EXPECT_EQ(built.vertexData, reference.vertexData);
}

TEST(FacePlanesTest, IndexedPlaneLookupEqualsTheLinearScans) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    const MeshBuffer mesh = NoisyFacets(seed);
    for (double tolerance : {1e-4, 1e-3}) {
      SCOPED_TRACE(tolerance);
      MeshBuffer indexed = mesh;
      MeshBuffer reference = mesh;
      BuildFacePlanes(indexed, tolerance, 10);
      ReferenceBuildFacePlanes(reference, tolerance, 10);
      ExpectSamePlanes(indexed, reference);
    }
  }
}

TEST(FacePlanesTest, AKeptScratchBuildsThePlanesOfTheLinearScans) {
  // One scratch for meshes of many planes and of few, in turn: its cell tables grow, are emptied
  // between passes and meshes without being cleared slot by slot, and must never answer with an
  // entry of an earlier mesh or pass.
  FacePlaneScratch scratch;
  MeshBuffer few;
  few.AddFace({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  few.AddFace({1, 0, 0}, {1, 1, 0}, {0, 1, 0});
  few.AddFace({0, 0, 2}, {0, 1, 2}, {1, 0, 2});
  for (unsigned seed : {5u, 6u, 7u}) {
    SCOPED_TRACE(seed);
    for (const MeshBuffer& mesh : {NoisyFacets(seed), few}) {
      for (double tolerance : {1e-3, 1e-4}) {
        SCOPED_TRACE(tolerance);
        MeshBuffer kept = mesh;
        MeshBuffer reference = mesh;
        BuildFacePlanes(kept, tolerance, 10, 1e-4, scratch);
        ReferenceBuildFacePlanes(reference, tolerance, 10);
        ExpectSamePlanes(kept, reference);
      }
    }
  }
}

TEST(FacePlanesTest, NonFinitePositionsDoNotBreakPlaneBuilding) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  MeshBuffer mesh;
  AddSquare(mesh, 0.0, false);
  mesh.AddPoint({nan, 0, 0}, {0, 0, 1});
  mesh.AddPoint({1, nan, 0}, {0, 0, 1});
  mesh.AddPoint({0, 1, 0}, {0, 0, 1});
  mesh.AddIndexedFace(4, 5, 6);
  BuildFacePlanes(mesh, 1e-4, 10);
  EXPECT_TRUE(mesh.planesBuilt);
  EXPECT_EQ(mesh.planeIds[0], mesh.planeIds[1]);
  for (uint32_t v = 0; v < 4; ++v) EXPECT_TRUE(std::isfinite(mesh.Position(v).z));
}

}  // namespace
}  // namespace boolean
