// The triangles a thumbnail keeps: every triangle that is the nearest at some pixel centre, as a
// rasteriser that rounds and snaps its corners sees it, is kept, and hidden ones go.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "viewer.h"

namespace viewer {
namespace {

using Triangle = std::array<glm::vec3, 3>;

model::RenderMesh MeshOf(const std::vector<Triangle>& triangles) {
  model::RenderMesh mesh;
  for (const Triangle& triangle : triangles) {
    for (const glm::vec3& corner : triangle) {
      mesh.indices.push_back(static_cast<uint32_t>(mesh.vertices.size() / 6));
      mesh.vertices.insert(mesh.vertices.end(), {corner.x, corner.y, corner.z, 0.0f, 1.0f, 0.0f});
    }
  }
  mesh.boxMin = glm::dvec3(-1e9);
  mesh.boxMax = glm::dvec3(1e9);
  return mesh;
}

// A scene about the origin, radius 1, as the thumbnail camera frames it.
model::RenderScene SceneOf(std::vector<model::RenderMesh> meshes) {
  model::RenderScene scene;
  scene.meshes = std::move(meshes);
  scene.centre = glm::dvec3(0.0);
  scene.radius = 1.0;
  return scene;
}

// The triangles of each mesh that `drawn` keeps, by number: the kept lists are the mesh's
// triangles in order with some left out.
std::vector<std::vector<bool>> KeptTriangles(const model::RenderScene& scene,
                                             const ThumbnailTriangles& triangles) {
  std::vector<std::vector<bool>> kept;
  for (size_t m = 0; m < scene.meshes.size(); ++m) {
    const std::vector<uint32_t>& all = scene.meshes[m].indices;
    const std::span<const uint32_t> drawn = triangles.drawn[m];
    std::vector<bool>& mine = kept.emplace_back(all.size() / 3, false);
    if (drawn.data() == all.data()) {
      std::fill(mine.begin(), mine.end(), true);
      continue;
    }
    EXPECT_EQ(drawn.size() % 3, 0u);
    size_t next = 0;
    for (size_t t = 0; t < mine.size() && next < drawn.size(); ++t) {
      if (std::equal(all.begin() + 3 * t, all.begin() + 3 * t + 3, drawn.begin() + next)) {
        mine[t] = true;
        next += 3;
      }
    }
    EXPECT_EQ(next, drawn.size()) << "kept lists hold the mesh's triangles in order";
  }
  return kept;
}

// The triangle each pixel centre shows when drawn in order with the depth test "less": its
// corners projected, then moved by up to `jitter` pixels and their depths by up to four steps
// of a 24-bit buffer, as a rasteriser that rounds and snaps may have them; it rounds a position
// the same way wherever it meets it. Mesh and triangle number per pixel; none where nothing
// covers it.
struct Winner {
  size_t mesh = SIZE_MAX;
  size_t triangle = 0;
};
std::vector<Winner> Rasterise(const model::RenderScene& scene, const glm::dmat4& clip, int width,
                              int height, std::mt19937& random, double jitter) {
  std::uniform_real_distribution<double> move(-jitter, jitter);
  std::uniform_real_distribution<double> moveDepth(-4.0 / (1 << 24), 4.0 / (1 << 24));
  std::vector<Winner> winners(static_cast<size_t>(width) * height);
  std::vector<double> depths(winners.size(), 1.0);
  std::map<std::array<uint32_t, 3>, glm::dvec3> moves;  // by a position's bits
  for (size_t m = 0; m < scene.meshes.size(); ++m) {
    const model::RenderMesh& mesh = scene.meshes[m];
    if (mesh.isPolyline || mesh.isPoints) continue;
    std::vector<glm::dvec3> window;
    bool clipped = false;
    for (size_t v = 0; v < mesh.vertices.size() / 6; ++v) {
      const float* p = &mesh.vertices[6 * v];
      const glm::dvec4 c = clip * glm::dvec4(p[0], p[1], p[2], 1.0);
      clipped = clipped || !(c.w > 0.0) || c.z < -c.w || c.z > c.w;
      std::array<uint32_t, 3> bits;
      std::memcpy(bits.data(), p, sizeof bits);
      auto [it, fresh] = moves.try_emplace(bits);
      if (fresh) it->second = glm::dvec3(move(random), move(random), moveDepth(random));
      window.emplace_back((c.x / c.w + 1.0) * 0.5 * width + it->second.x,
                          (c.y / c.w + 1.0) * 0.5 * height + it->second.y,
                          (c.z / c.w + 1.0) * 0.5 + it->second.z);
    }
    if (clipped) continue;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
      if (std::max({mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]}) >= window.size())
        continue;
      const glm::dvec3 a = window[mesh.indices[t]];
      const glm::dvec3 b = window[mesh.indices[t + 1]];
      const glm::dvec3 c = window[mesh.indices[t + 2]];
      const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
      if (area == 0.0) continue;
      const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
      const int x1 = std::min(width - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
      const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
      const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          const double px = x + 0.5;
          const double py = y + 0.5;
          const double l0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
          const double l1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
          const double l2 = 1.0 - l0 - l1;
          if (l0 < 0.0 || l1 < 0.0 || l2 < 0.0) continue;
          const double z = l0 * a.z + l1 * b.z + l2 * c.z;
          const size_t pixel = static_cast<size_t>(y) * width + x;
          if (z < depths[pixel]) {
            depths[pixel] = z;
            winners[pixel] = Winner{m, t / 3};
          }
        }
      }
    }
  }
  return winners;
}

// Every triangle any of a few jittered rasterisations shows is kept; returns how many of all
// the triangles were kept.
size_t ExpectWinnersKept(const model::RenderScene& scene, int width, int height, unsigned seed) {
  const ThumbnailCamera camera = MakeThumbnailCamera(scene, width, height);
  ThumbnailTriangles triangles;
  EXPECT_TRUE(SelectThumbnailTriangles(scene, camera, width, height, 24, 3, triangles));
  const std::vector<std::vector<bool>> kept = KeptTriangles(scene, triangles);
  std::mt19937 random(seed);
  // As far as a corner snapped to 1/256 pixel may move, and half that.
  for (double jitter : {0.0, 1.0 / 512, 1.0 / 256, 1.0 / 256}) {
    for (const Winner& winner : Rasterise(scene, camera.clip, width, height, random, jitter)) {
      if (winner.mesh == SIZE_MAX) continue;
      EXPECT_TRUE(kept[winner.mesh][winner.triangle])
          << "mesh " << winner.mesh << " triangle " << winner.triangle << " shows";
    }
  }
  size_t count = 0;
  for (const std::vector<bool>& mesh : kept) count += std::count(mesh.begin(), mesh.end(), true);

  return count;
}

std::vector<Triangle> RandomTriangles(std::mt19937& random, size_t count) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<float> scale(-6.0f, 0.0f);
  std::vector<Triangle> triangles;
  while (triangles.size() < count) {
    const glm::vec3 centre(unit(random), unit(random), unit(random));
    if (glm::length(centre) > 1.0f) continue;
    // Sizes from a millionth of the scene to all of it, some of them slivers.
    const float size = std::pow(10.0f, scale(random));
    Triangle triangle;
    for (glm::vec3& corner : triangle) {
      corner = centre + size * glm::vec3(unit(random), unit(random), unit(random));
    }
    if (triangles.size() % 7 == 0) triangle[2] = triangle[0] + 1e-4f * (triangle[1] - triangle[0]);
    triangles.push_back(triangle);
  }
  return triangles;
}

// The two triangles of an axis-aligned square facing +z at depth z, of half size h about (x, y).
std::vector<Triangle> Square(float x, float y, float z, float h) {
  return {{glm::vec3(x - h, y - h, z), glm::vec3(x + h, y - h, z), glm::vec3(x + h, y + h, z)},
          {glm::vec3(x - h, y - h, z), glm::vec3(x + h, y + h, z), glm::vec3(x - h, y + h, z)}};
}

// The closed box of half size h about c.
std::vector<Triangle> Box(glm::vec3 c, float h) {
  std::vector<Triangle> triangles;
  const glm::vec3 corners[8] = {c + glm::vec3(-h, -h, -h), c + glm::vec3(h, -h, -h),
                                c + glm::vec3(h, h, -h),   c + glm::vec3(-h, h, -h),
                                c + glm::vec3(-h, -h, h),  c + glm::vec3(h, -h, h),
                                c + glm::vec3(h, h, h),    c + glm::vec3(-h, h, h)};
  const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                           {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
  for (const auto& f : faces) {
    triangles.push_back({corners[f[0]], corners[f[1]], corners[f[2]]});
    triangles.push_back({corners[f[0]], corners[f[2]], corners[f[3]]});
  }
  return triangles;
}

TEST(ThumbnailTrianglesTest, EveryTriangleThatShowsIsKept) {
  struct Case {
    const char* name;
    int width;
    int height;
  };
  // A picture of single centres, and one large enough for cells of several.
  const Case sizes[] = {{"small picture", 48, 40}, {"cells of several centres", 700, 400}};
  for (const Case& size : sizes) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(size.name) + " seed " + std::to_string(seed));
      std::mt19937 random(seed);
      std::vector<model::RenderMesh> meshes;
      for (int m = 0; m < 4; ++m) meshes.push_back(MeshOf(RandomTriangles(random, 60)));
      // Coplanar copies tie: the first drawn keeps the pixel.
      const std::vector<Triangle> wall = Square(0.0f, 0.0f, 0.2f, 0.5f);
      meshes.push_back(MeshOf(wall));
      meshes.push_back(MeshOf(wall));
      // Nearly coplanar, a little behind and a little ahead: a few depth steps apart.
      meshes.push_back(MeshOf(Square(0.1f, 0.0f, 0.2f - 2e-5f, 0.3f)));
      meshes.push_back(MeshOf(Square(-0.1f, 0.0f, 0.2f + 2e-5f, 0.3f)));
      // Reaching far outside the picture.
      meshes.push_back(MeshOf(Square(0.0f, 0.0f, -0.5f, 20.0f)));
      ExpectWinnersKept(SceneOf(std::move(meshes)), size.width, size.height, seed);
    }
  }
}

// The scene point the thumbnail camera shows at window (x, y) and depth z in [0, 1].
glm::vec3 WorldAt(const ThumbnailCamera& camera, int width, int height, double x, double y,
                  double z) {
  const glm::dvec4 ndc(2.0 * x / width - 1.0, 2.0 * y / height - 1.0, 2.0 * z - 1.0, 1.0);
  const glm::dvec4 world = glm::inverse(camera.clip) * ndc;
  return glm::vec3(world / world.w);
}

// Edges a thousandth of a pixel from a centre, on either side: a corner snapped to 1/256 pixel
// takes the centre in or out. A small triangle that just misses a centre, in front; a large one
// that just holds a centre, with a small one just behind it there.
TEST(ThumbnailTrianglesTest, EdgesWithinASnapOfACentre) {
  constexpr int kSize = 32;
  const model::RenderScene frame = SceneOf({});
  const ThumbnailCamera camera = MakeThumbnailCamera(frame, kSize, kSize);
  auto at = [&](double x, double y, double z) { return WorldAt(camera, kSize, kSize, x, y, z); };
  const glm::dvec4 origin = camera.clip * glm::dvec4(0.0, 0.0, 0.0, 1.0);
  const double z = (origin.z / origin.w + 1.0) * 0.5;
  const double near = z - 1e-4;
  const double step = 2e-5;  // past the depth bounds
  std::vector<Triangle> missing;
  std::vector<Triangle> holding;
  std::vector<Triangle> behind;
  for (int j = 2; j < kSize - 2; j += 4) {
    for (int i = 2; i < kSize - 2; i += 4) {
      const double cx = i + 0.5;
      const double cy = j + 0.5;
      // Its lower edge a thousandth of a pixel above the centre.
      missing.push_back(
          {at(cx - 0.2, cy + 0.001, near), at(cx + 0.2, cy + 0.001, near), at(cx, cy + 0.3, near)});
      // Its apex a thousandth of a pixel above the centre two pixels to the right.
      const double hx = cx + 2.0;
      holding.push_back(
          {at(hx - 1.2, cy - 1.2, z), at(hx + 1.2, cy - 1.2, z), at(hx, cy + 0.001, z)});
      behind.push_back({at(hx - 0.1, cy - 0.1, z + step), at(hx + 0.1, cy - 0.1, z + step),
                        at(hx, cy + 0.1, z + step)});
    }
  }
  std::vector<model::RenderMesh> meshes;
  meshes.push_back(MeshOf(holding));
  meshes.push_back(MeshOf(behind));
  meshes.push_back(MeshOf(missing));
  const model::RenderScene scene = SceneOf(std::move(meshes));
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    ExpectWinnersKept(scene, kSize, kSize, seed);
  }
}

TEST(ThumbnailTrianglesTest, WhatABoxHidesGoes) {
  // Small boxes inside a large closed one.
  std::vector<model::RenderMesh> meshes;
  std::vector<Triangle> hidden;
  for (int i = 0; i < 10; ++i) {
    const std::vector<Triangle> box = Box(glm::vec3(-0.1f + 0.02f * i, 0.0f, -0.2f), 0.01f);
    hidden.insert(hidden.end(), box.begin(), box.end());
  }
  meshes.push_back(MeshOf(Box(glm::vec3(0.0f, 0.0f, 0.0f), 0.9f)));
  meshes.push_back(MeshOf(hidden));
  const model::RenderScene scene = SceneOf(std::move(meshes));
  EXPECT_LE(ExpectWinnersKept(scene, 64, 64, 7), 12u);
  ThumbnailTriangles triangles;
  ASSERT_TRUE(SelectThumbnailTriangles(scene, MakeThumbnailCamera(scene, 64, 64), 64, 64, 24, 1,
                                       triangles));
  EXPECT_TRUE(triangles.drawn[1].empty()) << "the boxes inside the large one are hidden";
}

// Triangles with the corners of an earlier drawn one tie with it at every pixel: a copy of a
// mesh, a repeat inside one, and the same corners begun at another corner.
TEST(ThumbnailTrianglesTest, RepeatsOfADrawnTriangleKeepWhatShows) {
  const std::vector<Triangle> box = Box(glm::vec3(0.0f), 0.5f);
  std::vector<Triangle> turned = box;
  for (Triangle& triangle : turned)
    std::rotate(triangle.begin(), triangle.begin() + 1, triangle.end());
  std::vector<Triangle> twice = Box(glm::vec3(0.6f, 0.3f, 0.0f), 0.2f);
  twice.insert(twice.end(), twice.begin(), twice.end());
  std::vector<model::RenderMesh> meshes;
  meshes.push_back(MeshOf(box));
  meshes.push_back(MeshOf(box));
  meshes.push_back(MeshOf(turned));
  meshes.push_back(MeshOf(twice));
  const model::RenderScene scene = SceneOf(std::move(meshes));
  for (uint32_t threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    ThumbnailTriangles triangles;
    ASSERT_TRUE(SelectThumbnailTriangles(scene, MakeThumbnailCamera(scene, 64, 64), 64, 64, 24,
                                         threads, triangles));
    EXPECT_FALSE(triangles.drawn[0].empty());
    EXPECT_FALSE(triangles.drawn[3].empty());
  }
  for (unsigned seed = 1; seed <= 3; ++seed) ExpectWinnersKept(scene, 64, 64, seed);
}

TEST(ThumbnailTrianglesTest, MeshesItCannotJudgeAreDrawnWhole) {
  std::vector<model::RenderMesh> meshes;
  // A corner behind the eye: the rasteriser clips the mesh.
  meshes.push_back(MeshOf({{glm::vec3(0.0f), glm::vec3(0.1f, 0.0f, 0.0f), glm::vec3(9.0f)}}));
  // An index past the vertices.
  meshes.push_back(MeshOf(Square(0.0f, 0.0f, 0.0f, 0.1f)));
  meshes.back().indices[4] = 99;
  // Curves.
  meshes.push_back(MeshOf(Square(0.0f, 0.0f, 0.0f, 0.1f)));
  meshes.back().isPolyline = true;
  // More corners than a thread projects at once, behind the box below.
  meshes.push_back(MeshOf(Square(0.0f, 0.0f, 0.0f, 0.01f)));
  meshes.back().vertices.resize(6 * ((size_t{1} << 20) + 1), 0.0f);
  // A corner a hair inside the near plane, where a rasteriser's rounding may clip it, beside a
  // triangle hidden in the box below. The corner is sought among points near the plane whose
  // single-precision coordinates land in that hair.
  {
    const ThumbnailCamera camera = MakeThumbnailCamera(SceneOf({}), 64, 64);
    glm::vec3 corner(0.0f);
    bool found = false;
    for (int k = 0; k < 1000 && !found; ++k) {
      corner = WorldAt(camera, 64, 64, 30.0 + 0.01 * k, 30.0, 1e-6 * (1 + k % 7));
      const glm::dvec4 c = camera.clip * glm::dvec4(glm::dvec3(corner), 1.0);
      found = c.w > 0.0 && c.z > -c.w && c.z < -c.w * (1.0 - 1e-5);
    }
    ASSERT_TRUE(found);
    std::vector<Triangle> triangles = Square(0.0f, 0.0f, 0.0f, 0.01f);
    triangles[1] = {corner, WorldAt(camera, 64, 64, 34.0, 30.0, 0.5),
                    WorldAt(camera, 64, 64, 32.0, 34.0, 0.5)};
    meshes.push_back(MeshOf(triangles));
  }
  // Hidden behind a box, but not a whole triangle: the two trailing indices.
  meshes.push_back(MeshOf(Box(glm::vec3(0.0f), 0.9f)));
  meshes.push_back(MeshOf(Square(0.0f, 0.0f, 0.0f, 0.01f)));
  meshes.back().indices.resize(4);
  const model::RenderScene scene = SceneOf(std::move(meshes));
  ThumbnailTriangles triangles;
  ASSERT_TRUE(SelectThumbnailTriangles(scene, MakeThumbnailCamera(scene, 64, 64), 64, 64, 24, 2,
                                       triangles));
  for (size_t m = 0; m < 5; ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(triangles.drawn[m].data(), scene.meshes[m].indices.data());
    EXPECT_EQ(triangles.drawn[m].size(), scene.meshes[m].indices.size());
  }
  EXPECT_TRUE(triangles.drawn[6].empty()) << "its whole triangle is hidden, the rest is none";
}

}  // namespace
}  // namespace viewer
