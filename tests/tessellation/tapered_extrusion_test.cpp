// Tapered extrusions: frusta up, down and sideways closed and outward with their volume, the cap
// layout, holes and composite profiles, the three refusal messages and the silent refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mesh_check.h"
#include "tessellation.h"
#include "tessellation_test_support.h"

namespace tessellation {
namespace {

using geometry::ProfileOutline;
using geometry::SampledCurve;
using tessellation_test::Profile;
using tessellation_test::TriangleNormal;
using test_support::IsClosedOutwardSolid;

std::vector<glm::dvec3> Square(double half, bool ccw, bool closed, glm::dvec2 centre = {0, 0}) {
  std::vector<glm::dvec3> points{{centre.x - half, centre.y - half, 0},
                                 {centre.x + half, centre.y - half, 0},
                                 {centre.x + half, centre.y + half, 0},
                                 {centre.x - half, centre.y + half, 0}};
  if (!ccw) std::reverse(points.begin(), points.end());
  if (closed) points.push_back(points.front());
  return points;
}

// Frustum volume of two similar caps of areas a and b at height h.
double Frustum(double a, double b, double h) { return h / 3.0 * (a + b + std::sqrt(a * b)); }

// Start square of side 2, end square of side 1, both closed by a repeat that is dropped: 8
// walls, then the bottom cap at z = 0 and the top cap at z = depth.
TEST(TaperedExtrusionTest, FrustumLayoutUpAndDown) {
  for (double depth : {3.0, -3.0}) {
    SCOPED_TRACE(depth);
    test_support::LogCapture log;
    const geometry::ShapeMesh mesh = ExtrudeTapered(
        Profile(Square(1, true, true)), Profile(Square(0.5, true, true)), {0, 0, 1}, depth);
    EXPECT_EQ(log.ErrorCount(), 0u);
    ASSERT_EQ(mesh.triangleCount, 12u);
    EXPECT_EQ(mesh.vertexCount, 36u);
    EXPECT_TRUE(IsClosedOutwardSolid(mesh, 7.0));
    // The bottom cap faces -z on an upward extrusion and +z on a downward one; the top the
    // other way, at z = depth.
    const double down = depth > 0 ? -1.0 : 1.0;
    for (uint32_t t = 8; t < 12; ++t) {
      const bool bottom = t < 10;
      EXPECT_NEAR(TriangleNormal(mesh, t).z, bottom ? down : -down, 1e-12);
      const uint32_t* c = &mesh.indexData[3 * size_t{t}];
      for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh.Position(c[k]).z, bottom ? 0.0 : depth);
    }
  }
}

struct SolidCase {
  std::string name;
  ProfileOutline start;
  ProfileOutline end;
  glm::dvec3 direction;
  double depth;
  double volume;
};

std::vector<SolidCase> SolidCases() {
  const double r2 = std::sqrt(2.0);
  return {
      {"frustum",
       Profile(Square(1, true, true)),
       Profile(Square(0.5, true, true)),
       {0, 0, 1},
       3.0,
       7.0},
      // Sheared: O = (sqrt 2, 0, sqrt 2), so the height is sqrt 2.
      {"sideways",
       Profile(Square(1, true, true)),
       Profile(Square(0.5, true, true)),
       {1, 0, 1},
       2.0,
       Frustum(4, 1, r2)},
      // A direction of any length is normalised.
      {"long_direction",
       Profile(Square(1, true, false)),
       Profile(Square(0.5, true, false)),
       {0, 0, 7},
       3.0,
       7.0},
      // Clockwise listings are reversed together, judged on the start profile.
      {"clockwise",
       Profile(Square(1, false, true)),
       Profile(Square(0.5, false, true)),
       {0, 0, 1},
       3.0,
       7.0},
      {"clockwise_down",
       Profile(Square(1, false, false)),
       Profile(Square(0.5, false, false)),
       {0, 0, -1},
       3.0,
       7.0},
      // The end profile moved sideways in its own plane, and a prism without taper.
      {"offset_end",
       Profile(Square(1, true, true)),
       Profile(Square(0.5, true, true, {2, 1})),
       {0, 0, 1},
       3.0,
       7.0},
      {"prism",
       Profile(Square(1, true, true)),
       Profile(Square(1, true, true)),
       {0, 0, 1},
       2.5,
       10.0},
      {"with_hole",
       Profile(Square(2, true, true), {Square(1, false, true)}),
       Profile(Square(1, true, true), {Square(0.5, false, true)}),
       {0, 0, 1},
       3.0,
       Frustum(16, 4, 3) - Frustum(4, 1, 3)},
      {"with_hole_down",
       Profile(Square(2, true, true), {Square(1, false, true)}),
       Profile(Square(1, true, true), {Square(0.5, false, true)}),
       {0, 0, 1},
       -3.0,
       Frustum(16, 4, 3) - Frustum(4, 1, 3)},
      // Millimetres.
      {"millimetres",
       Profile(Square(1000, true, true)),
       Profile(Square(500, true, true)),
       {0, 0, 1},
       3000.0,
       7e9},
  };
}

TEST(TaperedExtrusionTest, ClosedOutwardSolids) {
  for (const SolidCase& c : SolidCases()) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    const geometry::ShapeMesh mesh = ExtrudeTapered(c.start, c.end, c.direction, c.depth);
    EXPECT_EQ(log.ErrorCount(), 0u);
    EXPECT_TRUE(IsClosedOutwardSolid(mesh, c.volume, 1e-9, 1e-7 * std::fabs(c.depth)));
  }
  // The sideways top sits sqrt 2 along x.
  const geometry::ShapeMesh sideways = ExtrudeTapered(
      Profile(Square(1, true, true)), Profile(Square(0.5, true, true)), {1, 0, 1}, 2.0);
  const test_support::MeshReport report = test_support::CheckMesh(sideways);
  EXPECT_NEAR(report.max.x, std::sqrt(2.0) + 0.5, 1e-12);
  EXPECT_NEAR(report.max.z, std::sqrt(2.0), 1e-12);
}

TEST(TaperedExtrusionTest, CompositeProfilesExtrudeMemberByMember) {
  ProfileOutline start;
  ProfileOutline end;
  start.isComposite = end.isComposite = true;
  start.memberProfiles = {Profile(Square(1, true, true)), Profile(Square(1, true, true, {5, 0}))};
  end.memberProfiles = {Profile(Square(0.5, true, true)), Profile(Square(0.5, true, true, {5, 0}))};
  const geometry::ShapeMesh mesh = ExtrudeTapered(start, end, {0, 0, 1}, 3.0);
  ASSERT_EQ(mesh.parts.size(), 2u);
  EXPECT_EQ(mesh.triangleCount, 24u);
  EXPECT_TRUE(IsClosedOutwardSolid(mesh, 14.0));
}

// Each refusal logs its one line; bad depths and directions that the checks cannot name are
// refused silently.
TEST(TaperedExtrusionTest, RefusalsGiveEmptyMeshes) {
  const char* composites = "[ExtrudeTapered()] Incompatible composite profiles";
  const char* boundaries = "[ExtrudeTapered()] Incompatible boundaries or extrusion direction";
  const char* vertices = "[ExtrudeTapered()] Profiles need matching sampled boundary vertices";
  ProfileOutline composite;
  composite.isComposite = true;
  composite.memberProfiles = {Profile(Square(1, true, true))};
  ProfileOutline twoMembers = composite;
  twoMembers.memberProfiles.push_back(Profile(Square(1, true, true)));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    ProfileOutline start;
    ProfileOutline end;
    glm::dvec3 direction;
    double depth;
    std::vector<std::string> errors;
  };
  const ProfileOutline square = Profile(Square(1, true, true));
  const ProfileOutline small = Profile(Square(0.5, true, true));
  std::vector<glm::dvec3> fivePoints = Square(0.5, true, false);
  fivePoints.insert(fivePoints.begin() + 1, {0, -0.5, 0});
  const Case cases[] = {
      {"one_composite", composite, square, {0, 0, 1}, 3.0, {composites}},
      {"member_counts", composite, twoMembers, {0, 0, 1}, 3.0, {composites}},
      {"horizontal_direction", square, small, {1, 0, 0}, 3.0, {boundaries}},
      {"zero_direction", square, small, {0, 0, 0}, 3.0, {boundaries}},
      {"hole_counts",
       Profile(Square(2, true, true), {Square(1, false, true)}),
       small,
       {0, 0, 1},
       3.0,
       {boundaries}},
      {"four_and_five_points", square, Profile(fivePoints), {0, 0, 1}, 3.0, {vertices}},
      {"two_points",
       Profile({{0, 0, 0}, {1, 0, 0}}),
       Profile({{0, 0, 0}, {1, 0, 0}}),
       {0, 0, 1},
       3.0,
       {vertices}},
      {"empty_end", square, ProfileOutline{}, {0, 0, 1}, 3.0, {vertices}},
      {"zero_depth", square, small, {0, 0, 1}, 0.0, {}},
      {"nan_depth", square, small, {0, 0, 1}, nan, {}},
      {"infinite_depth", square, small, {0, 0, 1}, inf, {}},
      {"nan_direction", square, small, {nan, 0, 1}, 3.0, {}},
      {"nan_point", Profile({{0, 0, 0}, {1, nan, 0}, {1, 1, 0}}), small, {0, 0, 1}, 3.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    const geometry::ShapeMesh mesh = ExtrudeTapered(c.start, c.end, c.direction, c.depth);
    EXPECT_EQ(mesh.triangleCount, 0u);
    EXPECT_EQ(mesh.vertexCount, 0u);
    EXPECT_EQ(log.Texts(spdlog::level::err), c.errors);
  }
}

}  // namespace
}  // namespace tessellation
