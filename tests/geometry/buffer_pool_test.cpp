/*
 * Checks how a pool of list storage takes buffers in, lends them out and limits what it keeps.
 * Give empties a list and moves its storage into the pool, Take hands out kept storage or makes
 * new room, and KeptBytes shows which of the two happened. Meshes go through the same path, one
 * buffer per list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "geometry.h"

namespace geometry {
namespace {

TEST(BufferPoolTest, GivenStorageIsLentAgainSmallestFirst) {
  BufferPool pool;
  std::vector<double> small(100, 1.0);
  std::vector<double> large(1000, 2.0);
  const double* smallData = small.data();
  const double* largeData = large.data();
  pool.Give(large);
  pool.Give(small);
  EXPECT_TRUE(small.empty() && small.capacity() == 0);
  EXPECT_EQ(pool.KeptBytes(), (100 + 1000) * sizeof(double));

  std::vector<double> taken;
  pool.Take(taken, 50);
  EXPECT_EQ(taken.data(), smallData);  // the smallest list with room enough
  EXPECT_TRUE(taken.empty());
  std::vector<double> other;
  pool.Take(other, 500);
  EXPECT_EQ(other.data(), largeData);
  EXPECT_EQ(pool.KeptBytes(), 0u);

  // A list with room keeps its own storage; one without gives it back and gets room.
  taken.push_back(3.0);
  pool.Take(taken, 10);
  EXPECT_EQ(taken.data(), smallData);
  EXPECT_TRUE(taken.empty());
  // The 100-element storage is too small for 5000, so it returns to the pool and accounts for the
  // bytes kept below.
  pool.Take(taken, 5000);
  EXPECT_GE(taken.capacity(), 5000u);
  EXPECT_EQ(pool.KeptBytes(), 100 * sizeof(double));
}

TEST(BufferPoolTest, KeepsAFewListsOfBoundedSize) {
  BufferPool pool;
  for (size_t i = 1; i <= 100; ++i) {
    std::vector<uint32_t> list(i * 10);
    pool.Give(list);
  }
  // Only the largest few are kept.
  EXPECT_LE(pool.KeptBytes(), 100 * 10 * sizeof(uint32_t) * 24);
  // If 24 lists stay, they are those of i = 77 to 100, so each holds at least 770 elements.
  EXPECT_GE(pool.KeptBytes(), 77 * 10 * sizeof(uint32_t) * 24);
  std::vector<uint32_t> huge;
  // One element more than 64 MiB holds, so the list is just past the size the pool accepts.
  huge.reserve((size_t{64} << 20) / sizeof(uint32_t) + 1);
  const uint64_t before = pool.KeptBytes();
  pool.Give(huge);
  EXPECT_EQ(pool.KeptBytes(), before);
}

TEST(BufferPoolTest, MeshesGoBackWholeAndCopiesTakeTheirRoomFromThePool) {
  BufferPool pool;
  ShapeMesh mesh;
  mesh.AddFace({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  mesh.planes.push_back(FacePlane{});
  ShapeMesh part;
  part.AddFace({0, 0, 1}, {1, 0, 1}, {0, 1, 1});
  mesh.parts.push_back(part);
  // Copied before Give, which empties mesh and would leave nothing to compare with.
  const ShapeMesh source = mesh;
  pool.Give(mesh);
  EXPECT_TRUE(mesh.vertexData.empty() && mesh.indexData.empty() && mesh.planeIds.empty());
  EXPECT_TRUE(mesh.planes.empty() && mesh.parts.empty());
  EXPECT_EQ(mesh.vertexCount, 0u);
  EXPECT_EQ(mesh.triangleCount, 0u);

  ShapeMesh copy;
  pool.Copy(source, copy);
  EXPECT_EQ(copy.vertexData, source.vertexData);
  EXPECT_EQ(copy.indexData, source.indexData);
  EXPECT_EQ(copy.planeIds, source.planeIds);
  EXPECT_EQ(copy.planes.size(), source.planes.size());
  ASSERT_EQ(copy.parts.size(), 1u);
  EXPECT_EQ(copy.parts[0].vertexData, source.parts[0].vertexData);
  EXPECT_EQ(copy.vertexCount, source.vertexCount);
  EXPECT_EQ(copy.triangleCount, source.triangleCount);
}

}  // namespace
}  // namespace geometry
