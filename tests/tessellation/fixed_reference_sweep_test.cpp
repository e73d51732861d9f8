// Fixed-reference sweeps: the frame the reference gives, closed outward solids straight, bent
// and closed, with holes and points on straight sides, composite profiles, the directrix
// clean-up by the length scale, and the refusals with the parallel-reference warning.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mesh_check.h"
#include "parsed_model.h"
#include "tessellation.h"
#include "tessellation_test_support.h"

namespace tessellation {
namespace {

using tessellation_test::Closed;
using tessellation_test::Curve;
using tessellation_test::Profile;
using tessellation_test::Rectangle;
using test_support::IsClosedOutwardSolid;
using Points = std::vector<glm::dvec3>;

const Points kUp{{0, 0, 0}, {0, 0, 10}};

TEST(FixedReferenceSweepTest, ReferenceGivesTheProfileAxes) {
  test_support::LogCapture log;
  // A 2 x 1 rectangle: u runs along the reference, v along the tangent times it.
  const geometry::ShapeMesh mesh = SweepFixedReference(
      1.0, false, Profile(Closed(Rectangle(0, 0, 2, 1, true))), Curve(kUp), {1, 0, 0});
  EXPECT_TRUE(IsClosedOutwardSolid(mesh, 20.0));
  const test_support::MeshReport report = test_support::CheckMesh(mesh);
  EXPECT_TRUE(test_support::NearPoint(report.min, {0, 0, 0}));
  EXPECT_TRUE(test_support::NearPoint(report.max, {2, 1, 10}));
  EXPECT_EQ(mesh.triangleCount, 12u);
  // A reference with a part along the tangent and any length gives the same frame; a
  // clockwise profile is turned first.
  const geometry::ShapeMesh tilted =
      SweepFixedReference(1.0, false, Profile(Rectangle(0, 0, 2, 1, false)), Curve(kUp), {3, 0, 7});
  EXPECT_TRUE(IsClosedOutwardSolid(tilted, 20.0));
  EXPECT_TRUE(test_support::NearPoint(test_support::CheckMesh(tilted).max, {2, 1, 10}));
  EXPECT_EQ(log.Texts(), std::vector<std::string>{});
}

TEST(FixedReferenceSweepTest, ClosedOutwardSolids) {
  struct Case {
    const char* name;
    geometry::ProfileOutline profile;
    Points directrix;
    bool closed;
    glm::dvec3 reference;
    double volume;
    double tolerance;  // relative
  };
  const Points holeCw = Rectangle(0.5, 0.5, 1.5, 1.5, false);
  // (1, 0) on the straight bottom side: the caps must stop there as the walls do.
  const Points withMidpoint{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  const Points square{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  const Case cases[] = {
      {"Hole",
       Profile(Closed(Rectangle(0, 0, 2, 2, true)), {Closed(holeCw)}),
       kUp,
       false,
       {1, 0, 0},
       30.0,
       1e-9},
      {"PointOnAStraightSide", Profile(withMidpoint, {holeCw}), kUp, false, {0, 1, 0}, 30.0, 1e-9},
      // The station at a corner stands across the bisector without widening, so each leg is a
      // prism of planar faces narrowing to 1 / sqrt(2) there: 5 + 5 sqrt(2) / 2 per leg of the
      // L, 10 / sqrt(2) per side of the closed square.
      {"Bent",
       Profile(Rectangle(-0.5, -0.5, 0.5, 0.5, true)),
       {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}},
       false,
       {0, 0, 1},
       10 + 5 * std::sqrt(2.0),
       1e-9},
      {"ClosedDirectrix",
       Profile(Rectangle(-0.5, -0.5, 0.5, 0.5, true)),
       square,
       true,
       {0, 0, 1},
       40 / std::sqrt(2.0),
       1e-9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const geometry::ShapeMesh mesh =
        SweepFixedReference(1.0, c.closed, c.profile, Curve(c.directrix), c.reference);
    EXPECT_TRUE(IsClosedOutwardSolid(mesh, c.volume, c.tolerance));
  }
}

TEST(FixedReferenceSweepTest, CompositeProfilesSweepEachMember) {
  geometry::ProfileOutline composite;
  composite.isComposite = true;
  composite.memberProfiles = {Profile(Rectangle(0, 0, 1, 1, true)),
                              Profile(Rectangle(2, 0, 4, 1, true))};
  const geometry::ShapeMesh mesh =
      SweepFixedReference(1.0, false, composite, Curve(kUp), {1, 0, 0});
  EXPECT_EQ(mesh.parts.size(), 2u);
  EXPECT_TRUE(IsClosedOutwardSolid(mesh, 30.0));
}

// Points closer than 1e-6 / scale to the last one kept are dropped: in metres the near point
// goes, in kilometres it stays and adds a station.
TEST(FixedReferenceSweepTest, DirectrixCleanUpFollowsTheLengthScale) {
  const geometry::ProfileOutline profile = Profile(Rectangle(0, 0, 1, 1, true));
  const Points nearStart{{0, 0, 0}, {0, 0, 5e-7}, {0, 0, 10}};
  EXPECT_EQ(SweepFixedReference(1.0, false, profile, Curve(nearStart), {1, 0, 0}).triangleCount,
            12u);
  const geometry::ShapeMesh kilometres =
      SweepFixedReference(1000.0, false, profile, Curve(nearStart), {1, 0, 0});
  EXPECT_EQ(kilometres.triangleCount, 20u);
}

TEST(FixedReferenceSweepTest, RefusalsGiveEmptyMeshes) {
  const double inf = std::numeric_limits<double>::infinity();
  const geometry::ProfileOutline square = Profile(Rectangle(0, 0, 1, 1, true));
  struct Case {
    const char* name;
    geometry::ProfileOutline profile;
    Points directrix;
    bool closed;
    glm::dvec3 reference;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"AlongTheTangent",
       square,
       kUp,
       false,
       {0, 0, 1},
       {"[SweepFixedReference()] FixedReference is parallel to the directrix tangent"}},
      {"ZeroReference", square, kUp, false, {0, 0, 0}, {}},
      {"InfiniteReference", square, kUp, false, {inf, 0, 0}, {}},
      {"OnePoint", square, {{0, 0, 0}, {0, 0, 1e-7}}, false, {1, 0, 0}, {}},
      {"ClosedOfTwo", square, {{0, 0, 0}, {0, 0, 10}, {0, 0, 0}}, true, {1, 0, 0}, {}},
      {"TurnsBack", square, {{0, 0, 0}, {0, 0, 10}, {0, 0, 0}}, false, {1, 0, 0}, {}},
      {"TwoPointProfile", Profile({{0, 0, 0}, {1, 0, 0}}), kUp, false, {1, 0, 0}, {}},
      {"ShortHole", Profile(Rectangle(0, 0, 2, 2, true), {{{1, 1, 0}}}), kUp, false, {1, 0, 0}, {}},
      {"InfiniteDirectrix", square, {{0, 0, 0}, {0, 0, inf}}, false, {1, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    const geometry::ShapeMesh mesh =
        SweepFixedReference(1.0, c.closed, c.profile, Curve(c.directrix), c.reference);
    EXPECT_EQ(mesh.triangleCount, 0u);
    EXPECT_EQ(log.Texts(), c.lines);
  }
}

}  // namespace
}  // namespace tessellation
