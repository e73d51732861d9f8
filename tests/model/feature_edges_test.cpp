// Feature edges: welding, the sharp and all-edge lists, and the same edges on any number of
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>

#include "fixtures.h"
#include "scene_pass_support.h"

namespace {

using test_support::MakeMesh;

// The edges of a list as unordered pairs of positions.
std::set<std::pair<std::array<float, 3>, std::array<float, 3>>> EdgePositions(
    const model::RenderMesh& mesh, const std::vector<uint32_t>& edges) {
  std::set<std::pair<std::array<float, 3>, std::array<float, 3>>> set;
  EXPECT_EQ(edges.size() % 2, 0u);
  for (size_t i = 0; i + 1 < edges.size(); i += 2) {
    std::array<float, 3> a, b;
    for (int k = 0; k < 3; ++k) {
      a[k] = mesh.vertices[6 * edges[i] + k];
      b[k] = mesh.vertices[6 * edges[i + 1] + k];
    }
    if (b < a) std::swap(a, b);
    EXPECT_TRUE(set.insert({a, b}).second) << "an edge listed twice";
  }
  return set;
}

model::RenderMesh WithEdges(model::RenderMesh mesh) {
  model::RenderScene scene;
  scene.meshes.push_back(std::move(mesh));
  model::ComputeFeatureEdges(scene, 1);
  return std::move(scene.meshes.front());
}

TEST(FeatureEdgesTest, EdgesOfSmallMeshes) {
  const float c = std::cos(3.14159265f / 4);
  struct Case {
    const char* name;
    std::vector<glm::vec3> positions;
    std::vector<uint32_t> indices;
    size_t all;
    size_t sharp;
  };
  const Case cases[] = {
      {"one triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, 3, 3},
      {"two coplanar triangles with duplicated vertices",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}},
       {0, 1, 2, 3, 4, 5},
       5,
       4},
      {"folded by 90 degrees",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}},
       {0, 1, 2, 3, 4, 5},
       5,
       5},
      {"folded by 45 degrees",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, -c, c}},
       {0, 1, 2, 3, 4, 5},
       5,
       4},
      {"degenerate and out-of-range triangles are skipped",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
       {0, 1, 2, 0, 3, 1, 0, 1, 9},
       3,
       3},
      {"a zero-area face never makes an edge sharp",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}},
       {0, 1, 2, 1, 0, 3},
       5,
       4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const model::RenderMesh mesh = WithEdges(MakeMesh(1, 1, k.positions, k.indices));
    EXPECT_EQ(EdgePositions(mesh, mesh.allEdges).size(), k.all);
    const auto sharp = EdgePositions(mesh, mesh.sharpEdges);
    EXPECT_EQ(sharp.size(), k.sharp);
    const auto all = EdgePositions(mesh, mesh.allEdges);
    EXPECT_TRUE(std::includes(all.begin(), all.end(), sharp.begin(), sharp.end()));
  }
  // The shared edge of the flat pair is in allEdges only.
  const model::RenderMesh flat =
      WithEdges(MakeMesh(1, 1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                         {0, 1, 2, 3, 4, 5}));
  const std::pair<std::array<float, 3>, std::array<float, 3>> diagonal{{0, 0, 0}, {1, 1, 0}};
  EXPECT_TRUE(EdgePositions(flat, flat.allEdges).count(diagonal));
  EXPECT_FALSE(EdgePositions(flat, flat.sharpEdges).count(diagonal));
}

TEST(FeatureEdgesTest, WeldingFollowsTheBoxAndSkipsWhatIsNoTriangleMesh) {
  model::FeatureEdgeWorker worker;
  // A box of zero size welds at 1e-6: points 1e-7 apart meet, 1e-5 apart do not.
  const float vertices[] = {0, 0, 0, 0, 0, 1, 1e-7f, 0, 0, 0, 0, 1, 1e-5f, 0, 0, 0, 0, 1};
  const std::span<const uint32_t> ids =
      worker.WeldVertices(vertices, 3, glm::dvec3(0.0), glm::dvec3(0.0));
  EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.end()), (std::vector<uint32_t>{0, 0, 1}));
  // Non-finite positions weld as 0 rather than wrap.
  const float far[] = {1e30f, 0, 0, 0, 0, 1, NAN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  const std::span<const uint32_t> farIds =
      worker.WeldVertices(far, 3, glm::dvec3(0.0), glm::dvec3(1.0));
  EXPECT_EQ(farIds[1], farIds[2]);

  model::RenderScene scene;
  scene.meshes.push_back(MakeMesh(1, 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
  scene.meshes.back().isPolyline = true;
  scene.meshes.push_back(MakeMesh(1, 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
  scene.meshes.back().isPoints = true;
  scene.meshes.push_back(MakeMesh(1, 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}));
  model::ComputeFeatureEdges(scene, 8);
  for (const model::RenderMesh& mesh : scene.meshes) {
    EXPECT_TRUE(mesh.allEdges.empty());
    EXPECT_TRUE(mesh.sharpEdges.empty());
  }
}

// Edge lists as the renderer draws them: each mesh's pairs of vertex indices, in order.
std::vector<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> EdgeLists(
    const model::RenderScene& scene) {
  std::vector<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> lists;
  for (const model::RenderMesh& mesh : scene.meshes)
    lists.emplace_back(mesh.allEdges, mesh.sharpEdges);
  return lists;
}

TEST(FeatureEdgesTest, OneAndEightThreadsGiveTheSameEdges) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/xbim/SampleHouse4.ifc");
  model::RenderScene scene;
  ASSERT_TRUE(test_support::LoadForTest(path, scene));
  model::ComputeFeatureEdges(scene, 1);
  const auto one = EdgeLists(scene);
  size_t sharp = 0;
  size_t all = 0;
  for (const model::RenderMesh& mesh : scene.meshes) {
    const size_t vertexCount = mesh.vertices.size() / 6;
    for (uint32_t i : mesh.allEdges) ASSERT_LT(i, vertexCount);
    for (uint32_t i : mesh.sharpEdges) ASSERT_LT(i, vertexCount);
    sharp += mesh.sharpEdges.size();
    all += mesh.allEdges.size();
  }
  EXPECT_GT(sharp, 0u);
  EXPECT_GT(all, sharp);
  for (model::RenderMesh& mesh : scene.meshes) {
    mesh.allEdges.clear();
    mesh.sharpEdges.clear();
  }
  model::ComputeFeatureEdges(scene, 8);
  EXPECT_TRUE(one == EdgeLists(scene));
}

}  // namespace
