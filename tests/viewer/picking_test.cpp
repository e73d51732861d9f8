/*
 * Checks which mesh index PickMeshByRay returns for a ray given by two points, with -1 for no hit.
 * SceneOf builds meshes that have a bounding box but no real geometry, so the results rest on the
 * boxes alone. The table covers ordering, ties, rays parallel to an axis and input that gives no
 * usable direction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "viewer.h"

namespace viewer {
namespace {

struct Box {
  glm::dvec3 lo, hi;
  bool hasVertices = true;
};

model::RenderScene SceneOf(std::initializer_list<Box> boxes) {
  model::RenderScene scene;
  for (const Box& box : boxes) {
    model::RenderMesh mesh;
    // The zeros only make the vertex list non-empty; a mesh without vertices is not pickable even
    // if its box is hit.
    if (box.hasVertices) mesh.vertices.assign(6, 0.0f);
    mesh.boxMin = box.lo;
    mesh.boxMax = box.hi;
    scene.meshes.push_back(std::move(mesh));
  }
  return scene;
}

TEST(PickingTest, FirstBoxEnteredInFrontOfTheNearPointWins) {
  const Box unit{glm::dvec3(-1.0), glm::dvec3(1.0)};
  const Box front{{-1, -1, 3}, {1, 1, 5}};
  const Box far{{-1, -1, -9}, {1, 1, -7}};
  const Box flat{{-1, -1, 0}, {1, 1, 0}};  // a box of zero depth is still hit
  struct Case {
    const char* name;
    model::RenderScene scene;
    glm::dvec3 nearPoint, farPoint;
    int64_t expected;
  };
  // From z = 10 the ray enters front at z = 5 and unit at z = 1, so front wins wherever it stands
  // in the list. From z = 0.5 the entry into unit lies behind the near point, which leaves far.
  // The ray past the corner is within the box in x only while y runs from 9 to 11.
  const Case cases[] = {
      {"nearer of two boxes", SceneOf({unit, front}), {0, 0, 10}, {0, 0, -10}, 1},
      {"order in the list does not matter", SceneOf({front, unit}), {0, 0, 10}, {0, 0, -10}, 0},
      {"equal entry: the earlier mesh", SceneOf({unit, unit}), {0, 0, 10}, {0, 0, -10}, 0},
      {"axis-parallel ray outside on that axis", SceneOf({unit}), {2, 0, 10}, {2, 0, -10}, -1},
      {"axis-parallel ray on the box's face plane", SceneOf({unit}), {1, 0, 10}, {1, 0, -10}, 0},
      {"camera inside a box picks the one behind",
       SceneOf({unit, far}),
       {0, 0, 0.5},
       {0, 0, -10},
       1},
      {"box behind the near point", SceneOf({front}), {0, 0, 0}, {0, 0, -10}, -1},
      {"diagonal ray", SceneOf({far, unit}), {5, 5, 5}, {-5, -5, -5}, 1},
      {"diagonal ray past the corner", SceneOf({unit}), {5, 5, 5}, {-5, 15, -5}, -1},
      {"zero-depth box", SceneOf({flat}), {0.5, 0.5, 10}, {0.5, 0.5, -10}, 0},
      {"mesh without vertices is skipped",
       SceneOf({{glm::dvec3(-1.0), glm::dvec3(1.0), false}}),
       {0, 0, 10},
       {0, 0, -10},
       -1},
      {"empty scene", SceneOf({}), {0, 0, 10}, {0, 0, -10}, -1},
      {"degenerate ray", SceneOf({unit}), {0, 0, 10}, {0, 0, 10}, -1},
      {"not-a-number ray",
       SceneOf({unit}),
       {0, 0, 10},
       {std::numeric_limits<double>::quiet_NaN(), 0, 0},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PickMeshByRay(c.scene, c.nearPoint, c.farPoint), c.expected);
  }
}

}  // namespace
}  // namespace viewer
