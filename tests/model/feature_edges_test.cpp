// Feature edges: welding, the sharp and all-edge lists, and the same edges on any number of
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>

#include "fixtures.h"
#include "ifc_shared.h"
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

// A weld coordinate is the nearest whole number, halves away from zero, on both builds: the
// Windows C runtime's round adds a half and floors, which takes 0.49999999999999994 to 1.
// Also at the edges of the exact range, and 0 past it.
TEST(FeatureEdgesTest, WeldCoordinatesRoundToTheNearestWithHalvesAwayFromZero) {
  const double two52 = 4503599627370496.0;
  const double two63 = 9223372036854775808.0;
  const double belowTwo63 = std::nextafter(two63, 0.0);
  const struct {
    double quotient;
    int64_t expected;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {0.49999999999999994, 0},
      {-0.49999999999999994, 0},
      {0.5, 1},
      {-0.5, -1},
      {1.5, 2},
      {2.5, 3},
      {-2.5, -3},
      {-3.5000000000000004, -4},
      {2.4999999999999996, 2},
      {1e15 + 0.5, 1000000000000001},
      {two52 - 0.5, 4503599627370496},
      {-(two52 - 0.5), -4503599627370496},
      {two52, 4503599627370496},
      {two52 + 1.0, 4503599627370497},
      {-two63 / 2, -4611686018427387904},
      {belowTwo63, 9223372036854774784},
      {-belowTwo63, -9223372036854774784},
      {1e-300, 0},
      {-1e-300, 0},
      {123456.49999999999, 123456},
      {-987654.5, -987655},
      {two63, 0},
      {-two63, 0},
      {1e300, 0},
      {double(INFINITY), 0},
      {-double(INFINITY), 0},
      {double(NAN), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quotient);
    EXPECT_EQ(model::WeldCoordinate(c.quotient), c.expected);
  }
}

// Ids follow the first occurrence of each key: many distinct positions (past the first size of
// the weld table), each met again later in reverse, and a zero of either sign, whose bits
// differ but whose key is the same.
TEST(FeatureEdgesTest, WeldedIdsFollowTheKeysWhateverThePositionsBits) {
  std::vector<float> vertices;
  constexpr uint32_t kDistinct = 3000;
  for (uint32_t i = 0; i < kDistinct; ++i) {
    vertices.insert(vertices.end(), {float(i % 97), float(i / 97), 0.5f * float(i % 7), 0, 0, 1});
  }
  for (uint32_t i = kDistinct; i-- > 0;) {
    vertices.insert(vertices.end(), vertices.begin() + 6 * i, vertices.begin() + 6 * i + 6);
  }
  vertices.insert(vertices.end(), {0.0f, 0.0f, 0.0f, 0, 0, 1, -0.0f, 0.0f, -0.0f, 0, 0, 1});
  model::FeatureEdgeWorker worker;
  const std::span<const uint32_t> ids = worker.WeldVertices(
      vertices.data(), vertices.size() / 6, glm::dvec3(0.0), glm::dvec3(100.0, 31.0, 3.0));
  ASSERT_EQ(ids.size(), 2 * kDistinct + 2);
  for (uint32_t i = 0; i < kDistinct; ++i) {
    ASSERT_EQ(ids[i], i);
    ASSERT_EQ(ids[2 * kDistinct - 1 - i], i);
  }
  EXPECT_EQ(ids[2 * kDistinct], 0u);  // (0, 0, 0) is the first position
  EXPECT_EQ(ids[2 * kDistinct + 1], 0u);

  // Positions outside the box they are welded by (a box of the same size moved far away)
  // weld as they do inside it: the same tolerance gives the same ids.
  const std::vector<uint32_t> inside(ids.begin(), ids.end());
  const std::span<const uint32_t> outside =
      worker.WeldVertices(vertices.data(), vertices.size() / 6, glm::dvec3(1e9, -1e9, 5e8),
                          glm::dvec3(1e9 + 100.0, -1e9 + 31.0, 5e8 + 3.0));
  EXPECT_EQ(std::vector<uint32_t>(outside.begin(), outside.end()), inside);
}

// Two triangles folded about their shared edge: whether the edge is sharp is the quotient's
// verdict on the normals as the pass computes them, near the threshold and at scales from the
// tiny to where their squares overflow.
TEST(FeatureEdgesTest, SharpnessIsTheQuotientsNearTheThresholdAndAtAnyScale) {
  const double threshold = std::cos(3.14159265358979323846 / 3.0);
  const double anglesDeg[] = {0.0,     1.0,  30.0, 59.9,  59.99999, 59.999999, 60.0, 60.000001,
                              60.0001, 60.1, 90.0, 135.0, 179.9,    45.0,      10.0};
  const float scales[] = {1e-3f, 1.0f, 7.5f, 1e6f, 1e18f, 1e37f, 3e38f};
  size_t sharpSeen = 0;
  size_t smoothSeen = 0;
  for (float scale : scales) {
    for (double angleDeg : anglesDeg) {
      SCOPED_TRACE(std::to_string(scale) + " at " + std::to_string(angleDeg));
      const double rad = angleDeg / 180.0 * 3.14159265358979323846;
      const glm::vec3 p0(0, 0, 0), p1(scale, 0, 0), p2(0, scale, 0);
      // The second face turns about the x axis by the angle from the first one's plane.
      const glm::vec3 q2(0.5f * scale, -float(std::cos(rad)) * scale, float(std::sin(rad)) * scale);
      const model::RenderMesh mesh =
          WithEdges(MakeMesh(1, 1, {p0, p1, p2, p1, p0, q2}, {0, 1, 2, 3, 4, 5}));
      auto normal = [](const glm::vec3& a, const glm::vec3& b, const glm::vec3& c) {
        return glm::cross(glm::dvec3(b) - glm::dvec3(a), glm::dvec3(c) - glm::dvec3(a));
      };
      const glm::dvec3 n1 = normal(p0, p1, p2);
      const glm::dvec3 n2 = normal(p1, p0, q2);
      const double l1 = glm::dot(n1, n1);
      const double l2 = glm::dot(n2, n2);
      const bool expected =
          l1 > 1e-20 && l2 > 1e-20 && glm::dot(n1, n2) / std::sqrt(l1 * l2) < threshold;
      const std::pair<std::array<float, 3>, std::array<float, 3>> shared{{0, 0, 0}, {scale, 0, 0}};
      EXPECT_TRUE(EdgePositions(mesh, mesh.allEdges).count(shared));
      EXPECT_EQ(EdgePositions(mesh, mesh.sharpEdges).count(shared) == 1, expected);
      (expected ? sharpSeen : smoothSeen) += 1;
    }
  }
  EXPECT_GT(sharpSeen, 0u);
  EXPECT_GT(smoothSeen, 0u);
}

// A disk of many triangles about one hub, each with vertices of its own: every spoke is met
// twice and the hub has thousands of edges, more than its own list holds.
TEST(FeatureEdgesTest, AHubOfThousandsOfEdgesKeepsEachEdgeOnce) {
  constexpr uint32_t kSpokes = 5000;
  std::vector<glm::vec3> positions;
  std::vector<uint32_t> indices;
  auto rim = [](uint32_t k) {
    const double a = 2.0 * 3.14159265358979323846 * (k % kSpokes) / kSpokes;
    return glm::vec3(float(std::cos(a)), float(std::sin(a)), 0.0f);
  };
  for (uint32_t k = 0; k < kSpokes; ++k) {
    for (const glm::vec3& p : {glm::vec3(0.0f), rim(k), rim(k + 1)}) {
      indices.push_back(static_cast<uint32_t>(positions.size()));
      positions.push_back(p);
    }
  }
  const model::RenderMesh mesh = WithEdges(MakeMesh(1, 1, positions, indices));
  EXPECT_EQ(EdgePositions(mesh, mesh.allEdges).size(), 2u * kSpokes);
  EXPECT_EQ(EdgePositions(mesh, mesh.sharpEdges).size(), size_t{kSpokes});  // the rim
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

// A folded sheet of `columns` x `rows` quads, each triangle with vertices of its own as render
// meshes have them, with ridges every few columns (sharp edges inside the sheet), and, when
// `faults` is set, a fan of 40 spokes (a hub past the listed edges), triangles with a repeated
// vertex and triangles with an index past the vertices.
model::RenderMesh FoldedSheet(uint32_t columns, uint32_t rows, bool faults) {
  std::vector<glm::vec3> positions;
  std::vector<uint32_t> indices;
  auto height = [](uint32_t x) { return float((x % 6 < 3 ? x % 6 : 6 - x % 6) * 1.5); };
  auto corner = [&](uint32_t x, uint32_t y) { return glm::vec3(float(x), float(y), height(x)); };
  auto triangle = [&](const glm::vec3& a, const glm::vec3& b, const glm::vec3& c) {
    for (const glm::vec3& p : {a, b, c}) {
      indices.push_back(static_cast<uint32_t>(positions.size()));
      positions.push_back(p);
    }
  };
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      triangle(corner(x, y), corner(x + 1, y), corner(x + 1, y + 1));
      triangle(corner(x, y), corner(x + 1, y + 1), corner(x, y + 1));
      if (faults && (x + y) % 97 == 0) triangle(corner(x, y), corner(x, y), corner(x + 1, y));
    }
  }
  if (faults) {
    const glm::vec3 hub(-5.0f, -5.0f, 1.0f);
    for (uint32_t k = 0; k < 40; ++k) {
      triangle(hub, glm::vec3(-10.0f + 0.25f * k, -8.0f, 0.0f),
               glm::vec3(-10.0f + 0.25f * (k + 1), -8.0f, 0.0f));
    }
    const uint32_t past = static_cast<uint32_t>(positions.size());
    indices.insert(indices.end(), {0, past, 1, past + 7, 2, 3});
  }
  return MakeMesh(1, 2, positions, indices);
}

TEST(FeatureEdgesTest, ALargeMeshLentToTheCrewGivesOneThreadsEdges) {
  struct Case {
    const char* name;
    bool faults;
    bool boxTooSmall;  // positions outside the box: welded by whole keys
  };
  const Case cases[] = {
      {"folded sheet", false, false},
      {"with a hub, repeated vertices and indices past the vertices", true, false},
      {"with a box that does not hold the mesh", true, true},
  };
  ifc_shared::WorkerCrew crew(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::RenderScene scene;
    scene.meshes.push_back(FoldedSheet(260, 130, c.faults));
    ASSERT_GE(scene.meshes[0].indices.size() / 3, model::FeatureEdgeWorker::kSpreadTriangles);
    if (c.boxTooSmall) scene.meshes[0].boxMax = glm::dvec3(1.0);
    for (uint32_t k = 0; k < 3; ++k) scene.meshes.push_back(FoldedSheet(4 + k, 3, c.faults));
    model::ComputeFeatureEdges(scene, 1);
    const auto one = EdgeLists(scene);
    EXPECT_GT(one[0].second.size(), 2u * (2 * 260 + 2 * 130));  // the ridges, not only the rim
    for (model::RenderMesh& mesh : scene.meshes) {
      mesh.allEdges.clear();
      mesh.sharpEdges.clear();
    }
    model::ComputeFeatureEdges(scene, 4, &crew);
    EXPECT_TRUE(one == EdgeLists(scene));
  }
}

}  // namespace
