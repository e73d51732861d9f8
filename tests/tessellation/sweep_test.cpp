// Mitred profile sweeps: the straight sweep's layout and frame, mitre planes at joints and at the
// seam of a closed directrix, closed outward solids of area times length, the directrix
// clean-up, the sweep frame, the surface normals and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mesh_check.h"
#include "parsed_model.h"
#include "tessellation.h"
#include "tessellation_internal.h"
#include "tessellation_test_support.h"

namespace tessellation {
namespace {

using geometry::ProfileOutline;
using geometry::SampledCurve;
using tessellation_test::TriangleNormal;
using test_support::IsClosedOutwardSolid;
using test_support::NearPoint;
using Points = std::vector<glm::dvec3>;

Points Rectangle(double x0, double y0, double x1, double y1) {
  return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}, {x0, y0, 0}};
}

Points Clockwise(Points points) {
  std::reverse(points.begin(), points.end());
  return points;
}

// The profile as the surface-curve case hands it over: every loop of a profile (outer
// counter-clockwise, holes clockwise) reversed.
ProfileOutline Reversed(Points outer, std::vector<Points> holes = {}) {
  ProfileOutline profile;
  std::reverse(outer.begin(), outer.end());
  profile.outerCurve.points = std::move(outer);
  for (Points& hole : holes) {
    std::reverse(hole.begin(), hole.end());
    profile.holeCurves.emplace_back().points = std::move(hole);
  }
  return profile;
}

SampledCurve Directrix(Points points) {
  SampledCurve curve;
  curve.points = std::move(points);
  return curve;
}

TEST(SweepTest, StraightSweepOfTheUnitSquare) {
  const geometry::ShapeMesh mesh = SweepAlongDirectrix(
      1.0, false, Reversed(Rectangle(0, 0, 1, 1)), Directrix({{0, 0, 0}, {0, 0, 10}}), {1, 0, 0});
  ASSERT_EQ(mesh.triangleCount, 12u);
  EXPECT_EQ(mesh.planeIds, std::vector<int32_t>(12, -1));
  EXPECT_TRUE(IsClosedOutwardSolid(mesh, 10.0));
  // The profile's x runs along +x and its y along +y.
  const test_support::MeshReport report = test_support::CheckMesh(mesh);
  EXPECT_TRUE(NearPoint(report.min, {0, 0, 0}, 1e-12));
  EXPECT_TRUE(NearPoint(report.max, {1, 1, 10}, 1e-12));
  // Eight walls, then the start cap facing -z and the end cap facing +z.
  for (uint32_t t = 0; t < 8; ++t) EXPECT_NEAR(TriangleNormal(mesh, t).z, 0.0, 1e-12);
  for (uint32_t t = 8; t < 12; ++t) {
    EXPECT_NEAR(TriangleNormal(mesh, t).z, t < 10 ? -1.0 : 1.0, 1e-12);
    EXPECT_EQ(mesh.Normal(mesh.indexData[3 * size_t{t}]).z, t < 10 ? -1.0 : 1.0);
  }
}

struct SolidCase {
  std::string name;
  ProfileOutline profile;
  Points directrix;
  bool closed;
  double scale;
  glm::dvec3 reference;
  double volume;  // the profile's area times the directrix length
};

std::vector<SolidCase> SolidCases() {
  const Points lPath{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};
  const Points squarePath{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  Points fine;  // steps of 0.4 mm in metres
  for (int i = 0; i <= 1000; ++i) fine.push_back({0.0004 * i, 0, 0});
  const double length3D = 10 + std::sqrt(125.0) + std::sqrt(149.0) + 10;
  Points open = Rectangle(-0.5, -0.5, 0.5, 0.5);
  open.pop_back();
  return {
      {"straight",
       Reversed(Rectangle(0, 0, 1, 1)),
       {{0, 0, 0}, {0, 0, 10}},
       false,
       1,
       {1, 0, 0},
       10},
      {"l_joint", Reversed(Rectangle(-0.5, -0.5, 0.5, 0.5)), lPath, false, 1, {0, 0, 1}, 20},
      {"l_joint_millimetres",
       Reversed(Rectangle(-500, -500, 500, 500)),
       {{0, 0, 0}, {10000, 0, 0}, {10000, 10000, 0}},
       false,
       0.001,
       {0, 0, 1},
       1e6 * 20000},
      {"closed_square",
       Reversed(Rectangle(-0.5, -0.5, 0.5, 0.5)),
       squarePath,
       true,
       1,
       {0, 0, 1},
       40},
      // A path that climbs and turns in 3D, with the candidate frame (no reference).
      {"three_d",
       Reversed(Rectangle(-0.5, -0.25, 0.5, 0.25)),
       {{0, 0, 0}, {10, 0, 0}, {10, 10, 5}, {0, 10, 12}, {0, 0, 12}},
       false,
       1,
       {0, 0, 0},
       0.5 * length3D},
      {"with_hole",
       Reversed(Rectangle(-1, -1, 1, 1), {Clockwise(Rectangle(-0.5, -0.5, 0.5, 0.5))}),
       lPath,
       false,
       1,
       {0, 0, 1},
       3 * 20},
      // Loops that do not repeat their first point are closed before the sweep.
      {"open_loop", Reversed(open), lPath, false, 1, {0, 0, 1}, 20},
      // Steps below 1 mm: the directrix keeps every third point from its end back, down to
      // 0.4 mm, so the sweep spans 0.3996 m instead of vanishing.
      {"fine_directrix",
       Reversed(Rectangle(-0.05, -0.05, 0.05, 0.05)),
       fine,
       false,
       1,
       {0, 0, 1},
       0.01 * 0.3996},
  };
}

TEST(SweepTest, ClosedOutwardSolidsOfAreaTimesLength) {
  for (const SolidCase& c : SolidCases()) {
    SCOPED_TRACE(c.name);
    const geometry::ShapeMesh mesh =
        SweepAlongDirectrix(c.scale, c.closed, c.profile, Directrix(c.directrix), c.reference);
    EXPECT_TRUE(IsClosedOutwardSolid(mesh, c.volume, 1e-9, 1e-7 / c.scale));
  }
}

// The ring of the joint of an L lies in the plane through the corner with normal unit(1, 1, 0);
// a closed square path mitres its seam the same way, on its first and last rings.
TEST(SweepTest, JointsAndTheSeamAreMitred) {
  SweepScratch scratch;
  std::vector<Points> loops{Rectangle(-0.5, -0.5, 0.5, 0.5)};
  std::reverse(loops[0].begin(), loops[0].end());
  const Points lPath{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};
  const geometry::MeshBuffer l = BuildMitredSweep(1.0, false, loops, lPath, {0, 0, 1}, scratch);
  EXPECT_GT(l.triangleCount, 0u);
  ASSERT_EQ(scratch.ringStarts.size(), 4u);  // three stations of one loop
  const glm::dvec3 mitre = glm::normalize(glm::dvec3(1, 1, 0));
  for (size_t i = scratch.ringStarts[1]; i < scratch.ringStarts[2]; ++i) {
    EXPECT_NEAR(glm::dot(scratch.ringPoints[i] - glm::dvec3(10, 0, 0), mitre), 0.0, 1e-12);
  }
  // The joint ring is the profile stretched by sqrt 2 across the mitre.
  EXPECT_NEAR(glm::distance(scratch.ringPoints[scratch.ringStarts[1]],
                            scratch.ringPoints[scratch.ringStarts[1] + 1]),
              std::sqrt(2.0), 1e-12);

  const Points squarePath{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  const geometry::MeshBuffer square =
      BuildMitredSweep(1.0, true, loops, squarePath, {0, 0, 1}, scratch);
  EXPECT_EQ(square.triangleCount, 4u * 4u * 2u);  // walls only, no caps
  ASSERT_EQ(scratch.ringStarts.size(), 6u);
  const glm::dvec3 seam = glm::normalize(glm::dvec3(1, -1, 0));
  for (size_t station : {size_t{0}, size_t{4}}) {
    SCOPED_TRACE(station);
    for (size_t i = scratch.ringStarts[station]; i < scratch.ringStarts[station + 1]; ++i) {
      EXPECT_NEAR(glm::dot(scratch.ringPoints[i], seam), 0.0, 1e-12);
    }
  }
}

// Directrix points closer than 1 mm (0.001 / scale) to the point kept after them merge into it.
TEST(SweepTest, CloseDirectrixPointsMerge) {
  struct Case {
    const char* name;
    Points directrix;
    double scale;
    Points kept;
  };
  const Case cases[] = {
      {"half_a_millimetre",
       {{0, 0, 0}, {5, 0, 0}, {5.0005, 0, 0}, {10, 0, 0}},
       1,
       {{0, 0, 0}, {5.0005, 0, 0}, {10, 0, 0}}},
      {"millimetre_units_below",
       {{0, 0, 0}, {5, 0, 0}, {5.9, 0, 0}, {10, 0, 0}},
       0.001,
       {{0, 0, 0}, {5.9, 0, 0}, {10, 0, 0}}},
      {"millimetre_units_above",
       {{0, 0, 0}, {5, 0, 0}, {6.5, 0, 0}, {10, 0, 0}},
       0.001,
       {{0, 0, 0}, {5, 0, 0}, {6.5, 0, 0}, {10, 0, 0}}},
      {"repeated_points",
       {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}},
       1,
       {{0, 0, 0}, {1, 0, 0}}},
      {"run_of_close_points",
       {{0, 0, 0}, {0.0004, 0, 0}, {0.0008, 0, 0}, {0.0012, 0, 0}},
       1,
       {{0, 0, 0}, {0.0012, 0, 0}}},
      {"one_point", {{1, 2, 3}}, 1, {{1, 2, 3}}},
      {"no_points", {}, 1, {}},
  };
  std::vector<glm::dvec3> kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CleanDirectrix(c.directrix, kDirectrixMergeMetres / c.scale, kept);
    EXPECT_EQ(kept, c.kept);
    // The sweep walls one segment per kept step: eight triangles of a square each.
    const geometry::ShapeMesh mesh = SweepAlongDirectrix(
        c.scale, false, Reversed(Rectangle(0, 0, 1, 1)), Directrix(c.directrix), {0, 0, 1});
    const size_t segments = kept.size() < 2 ? 0 : kept.size() - 1;
    EXPECT_EQ(mesh.triangleCount, segments == 0 ? 0u : 8 * segments + 4);
  }
}

TEST(SweepTest, SweepFrames) {
  struct Case {
    const char* name;
    glm::dvec3 tangent;
    glm::dvec3 reference;
    glm::dvec3 u;
    glm::dvec3 v;
  };
  const Case cases[] = {
      {"reference_across", {0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0}},
      {"reference_slanted", {0, 0, 1}, {2, 0, 5}, {0, -1, 0}, {-1, 0, 0}},
      // Along the tangent: the first candidate (0, 0, 1) is parallel, (0, 1, 0) is used.
      {"reference_parallel", {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
      {"no_reference", {0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, -1, 0}},
      {"no_reference_along_x", {1, 0, 0}, {0, 0, 0}, {0, 0, -1}, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SweepFrame frame = ComputeSweepFrame(c.tangent, c.reference);
    EXPECT_TRUE(NearPoint(frame.u, c.u, 1e-15));
    EXPECT_TRUE(NearPoint(frame.v, c.v, 1e-15));
  }
  // Any tangent gives an orthonormal frame with u = t x v, also for a zero reference.
  for (const glm::dvec3 t :
       {glm::dvec3(1, 1, 1), glm::dvec3(0.3, -2, 0.1), glm::dvec3(-1, 0, 0), glm::dvec3(1, 1, 0)}) {
    const glm::dvec3 tangent = glm::normalize(t);
    for (const glm::dvec3 r : {glm::dvec3(0.0), tangent, glm::dvec3(0, 0, 1)}) {
      const SweepFrame frame = ComputeSweepFrame(tangent, r);
      EXPECT_NEAR(glm::length(frame.u), 1.0, 1e-12);
      EXPECT_NEAR(glm::length(frame.v), 1.0, 1e-12);
      EXPECT_NEAR(glm::dot(frame.u, frame.v), 0.0, 1e-12);
      EXPECT_NEAR(glm::dot(frame.v, tangent), 0.0, 1e-12);
      EXPECT_TRUE(NearPoint(frame.u, glm::cross(tangent, frame.v), 1e-12));
    }
  }
  // The sweep on the candidate frame: the profile's x runs along +y and its y along -x.
  const geometry::ShapeMesh mesh = SweepAlongDirectrix(
      1.0, false, Reversed(Rectangle(0, 0, 1, 2)), Directrix({{0, 0, 0}, {0, 0, 3}}), {0, 0, 1});
  const test_support::MeshReport report = test_support::CheckMesh(mesh);
  EXPECT_TRUE(NearPoint(report.min, {-2, 0, 0}, 1e-12));
  EXPECT_TRUE(NearPoint(report.max, {0, 1, 3}, 1e-12));
  EXPECT_TRUE(IsClosedOutwardSolid(mesh, 6.0));
}

TEST(SweepTest, RefusedSweepsAreEmpty) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    ProfileOutline profile;
    Points directrix;
    double scale;
  };
  const ProfileOutline square = Reversed(Rectangle(0, 0, 1, 1));
  const Case cases[] = {
      {"turns_back", square, {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}}, 1},
      {"one_point", square, {{0, 0, 0}}, 1},
      {"all_points_merge", square, {{0, 0, 0}, {0.0005, 0, 0}}, 1},
      {"nan_directrix", square, {{0, 0, 0}, {nan, 0, 0}, {1, 1, 1}}, 1},
      {"overflowing_directrix", square, {{-1.7e308, 0, 0}, {1.7e308, 0, 0}}, 1},
      {"zero_scale", square, {{0, 0, 0}, {1, 0, 0}}, 0},
      {"two_point_profile", Reversed({{0, 0, 0}, {1, 0, 0}}), {{0, 0, 0}, {1, 0, 0}}, 1},
      {"nan_profile", Reversed({{0, 0, 0}, {1, nan, 0}, {1, 1, 0}}), {{0, 0, 0}, {1, 0, 0}}, 1},
      {"empty_profile", ProfileOutline{}, {{0, 0, 0}, {1, 0, 0}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const geometry::ShapeMesh mesh =
        SweepAlongDirectrix(c.scale, false, c.profile, Directrix(c.directrix), {0, 0, 1});
    EXPECT_EQ(mesh.triangleCount, 0u);
    EXPECT_EQ(mesh.vertexCount, 0u);
  }
  // Walls beyond the limit are refused before anything is allocated for them.
  std::vector<glm::dvec3> fine;
  for (int i = 0; i <= 2100; ++i) fine.push_back({std::cos(i * 0.003), std::sin(i * 0.003), 0});
  Points long_;
  for (int i = 0; i < 1001; ++i) long_.push_back({0, 0, 0.01 * i});
  {
    test_support::LogCapture log;
    EXPECT_EQ(
        SweepAlongDirectrix(1.0, false, Reversed(fine), Directrix(long_), {1, 0, 0}).triangleCount,
        0u);
    EXPECT_EQ(log.Texts(spdlog::level::err),
              std::vector<std::string>{"[BuildMitredSweep()] 2102 profile points along 1001 "
                                       "directrix points exceed 4194304 triangles"});
  }
  // A hole of two points encloses nothing and is left out.
  const geometry::ShapeMesh withShortHole = SweepAlongDirectrix(
      1.0, false, Reversed(Rectangle(0, 0, 1, 1), {{{0.2, 0.2, 0}, {0.4, 0.2, 0}, {0.2, 0.2, 0}}}),
      Directrix({{0, 0, 0}, {0, 0, 2}}), {1, 0, 0});
  EXPECT_TRUE(IsClosedOutwardSolid(withShortHole, 2.0));
}

TEST(SweepTest, SurfaceNormals) {
  geometry::SurfaceDef plane;
  plane.placement[2] = glm::dvec4(0, 2, 0, 0);  // as stored, not normalised
  EXPECT_EQ(GetSurfaceNormal(plane, {1, 2, 3}), glm::dvec3(0, 2, 0));

  struct Case {
    const char* name;
    bool bspline, cylinder, revolution;
    const char* notices;
  };
  const Case cases[] = {
      {"cylinder", false, true, false, "Normal to cylinder still not implemented\n"},
      {"bspline", true, false, false, "Normal to bspline still not implemented\n"},
      {"revolution", false, false, true, "Normal to revolution still not implemented\n"},
      {"all_three", true, true, true,
       "Normal to bspline still not implemented\nNormal to cylinder still not implemented\n"
       "Normal to revolution still not implemented\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    geometry::SurfaceDef surface;
    surface.bspline.active = c.bspline;
    surface.cylinder.active = c.cylinder;
    surface.revolution.active = c.revolution;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(GetSurfaceNormal(surface, {0, 0, 0}), glm::dvec3(0.0));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.notices);
  }

  // A surface of linear extrusion: the swept curve (0,0,0), (2,0,0), (2,2,0) along +z, placed
  // turned a quarter about z and moved. The normal is that of the nearest segment.
  geometry::SurfaceDef extrusion;
  extrusion.linearExtrusion.active = true;
  extrusion.linearExtrusion.direction = {0, 0, 1};
  extrusion.linearExtrusion.sweptCurve.points = {{0, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 2, 0}};
  extrusion.placement = glm::dmat4(glm::dvec4(0, 1, 0, 0), glm::dvec4(-1, 0, 0, 0),
                                   glm::dvec4(0, 0, 1, 0), glm::dvec4(5, 5, 5, 1));
  auto placed = [&](glm::dvec3 local) {
    return glm::dvec3(extrusion.placement * glm::dvec4(local, 1.0));
  };
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(NearPoint(GetSurfaceNormal(extrusion, placed({1, -1, 7})), {1, 0, 0}, 1e-12));
  EXPECT_TRUE(NearPoint(GetSurfaceNormal(extrusion, placed({3, 1.5, -4})), {0, 1, 0}, 1e-12));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  geometry::LinearExtrusionSurfacePart flat = extrusion.linearExtrusion;
  flat.direction = {0, 0, 0};
  EXPECT_EQ(ExtrusionSurfaceNormal(flat, extrusion.placement, {0, 0, 0}), glm::dvec3(0.0));
  flat = extrusion.linearExtrusion;
  flat.sweptCurve.points = {{1, 1, 1}};
  EXPECT_EQ(ExtrusionSurfaceNormal(flat, extrusion.placement, {0, 0, 0}), glm::dvec3(0.0));
  // A curve that runs along the extrusion direction has no normal.
  flat.sweptCurve.points = {{0, 0, 0}, {0, 0, 3}};
  EXPECT_EQ(ExtrusionSurfaceNormal(flat, glm::dmat4(1.0), {1, 0, 0}), glm::dvec3(0.0));
}

TEST(SweepTest, ReusedBuffersGiveTheSameSolids) {
  SweepScratch scratch;
  const std::vector<SolidCase> cases = SolidCases();
  std::vector<geometry::ShapeMesh> first;
  for (const SolidCase& c : cases) {
    first.push_back(SweepAlongDirectrix(c.scale, c.closed, c.profile, Directrix(c.directrix),
                                        c.reference, scratch));
  }
  for (size_t i = cases.size(); i-- > 0;) {
    SCOPED_TRACE(cases[i].name);
    const SolidCase& c = cases[i];
    const geometry::ShapeMesh again = SweepAlongDirectrix(
        c.scale, c.closed, c.profile, Directrix(c.directrix), c.reference, scratch);
    EXPECT_EQ(again.vertexData, first[i].vertexData);
    EXPECT_EQ(again.indexData, first[i].indexData);
  }
}

}  // namespace
}  // namespace tessellation
