// Revolved solids: triangle counts and step counts, the full turn's seam, caps, refusals, and
// closed outward solids whose volume is that of the faceted revolution (Pappus per step).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mesh_check.h"
#include "tessellation.h"
#include "tessellation_internal.h"
#include "tessellation_test_support.h"

namespace tessellation {
namespace {

using geometry::ProfileOutline;
using geometry::SampledCurve;
using tessellation_test::Closed;
using tessellation_test::Profile;
using tessellation_test::Rectangle;
using tessellation_test::TriangleNormal;
using test_support::IsClosedOutwardSolid;
constexpr double kPi = 3.14159265358979323846;

// The unit square x in [1, 2], y in [0, 1], closed as profile curves come.
ProfileOutline UnitSquare() { return Profile(Closed(Rectangle(1, 0, 2, 1, true))); }

TEST(RevolveTest, StepCounts) {
  struct Case {
    double angleRad;
    uint16_t segments;
    uint64_t steps;
  };
  const Case cases[] = {
      {2 * kPi, 12, 12}, {kPi, 12, 6},    {2 * kPi + 5e-9, 12, 13}, {0.01, 12, 3},
      {kPi / 2, 48, 12}, {kPi / 2, 4, 3}, {kPi / 2, 0, 3},          {1.5, 65535, 15646},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angleRad);
    SCOPED_TRACE(c.segments);
    EXPECT_EQ(RevolutionStepCount(c.angleRad, c.segments), c.steps);
  }
}

TEST(RevolveTest, FullTurnAndHalfTurnOfTheUnitSquare) {
  const glm::dvec3 axis(0, 1, 0);
  const geometry::ShapeMesh full = RevolveProfile(UnitSquare(), axis, glm::dvec3(0.0), 2 * kPi, 12);
  EXPECT_EQ(full.triangleCount, 96u);  // 4 edges x 12 steps x 2, no caps
  EXPECT_EQ(full.vertexCount, 288u);
  EXPECT_EQ(full.planeIds, std::vector<int32_t>(96, -1));
  EXPECT_TRUE(IsClosedOutwardSolid(full, 12 * 1.5 * std::sin(2 * kPi / 12)));

  // The last step of a full turn repeats the first exactly, so the seam shares its points.
  RevolutionState state;
  state.full = true;
  state.stepCount = 12;
  state.angleRad = 2 * kPi;
  state.axisDirection = axis;
  for (const glm::dvec2 p : {glm::dvec2(1, 0), glm::dvec2(2, 1), glm::dvec2(1.5, 0.25)}) {
    EXPECT_EQ(state.RotateProfilePoint(p, 12), state.RotateProfilePoint(p, 0));
    EXPECT_EQ(state.RotateProfilePoint(p, 0), glm::dvec3(p, 0.0));
    // A quarter of the turn carries +x to -z about +y.
    const glm::dvec3 quarter = state.RotateProfilePoint(p, 3);
    EXPECT_NEAR(quarter.x, 0.0, 1e-15);
    EXPECT_NEAR(quarter.z, -p.x, 1e-15);
  }

  const geometry::ShapeMesh half = RevolveProfile(UnitSquare(), axis, glm::dvec3(0.0), kPi, 12);
  ASSERT_EQ(half.triangleCount, 52u);  // 48 wall triangles and two caps of two
  EXPECT_TRUE(IsClosedOutwardSolid(half, 6 * 1.5 * std::sin(kPi / 6)));
  // Walls first; the wall swept by the edge x = 2 faces +x at angle 0 (the second edge).
  EXPECT_GT(TriangleNormal(half, 2).x, 0.9);
  // Caps after the walls: the start cap at z = 0, x > 0 faces +z; the end cap at z = 0, x < 0
  // faces +z too, since the half turn brings it round to the other side.
  for (uint32_t t = 48; t < 52; ++t) {
    const uint32_t* c = &half.indexData[3 * size_t{t}];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(half.Position(c[k]).z, 0.0, 1e-12);
    const bool endCap = (t - 48) % 2 == 1;
    EXPECT_EQ(half.Position(c[0]).x < 0.0, endCap);
    EXPECT_GT(TriangleNormal(half, t).z, 0.999);
  }

  // A turn just over 2pi counts as full: no caps, and one step more.
  const geometry::ShapeMesh over =
      RevolveProfile(UnitSquare(), axis, glm::dvec3(0.0), 2 * kPi + 5e-9, 12);
  EXPECT_EQ(over.triangleCount, 4u * 13u * 2u);
  EXPECT_TRUE(IsClosedOutwardSolid(over, 13 * 1.5 * std::sin(2 * kPi / 13), 1e-6));
}

// A negative angle turns the other way about the same axis: the solid of the positive angle
// about the reversed axis, triangle for triangle.
TEST(RevolveTest, NegativeAngleIsTheReversedAxis) {
  const geometry::ShapeMesh negative =
      RevolveProfile(UnitSquare(), {0, 1, 0}, glm::dvec3(0.0), -kPi, 12);
  const geometry::ShapeMesh reversed =
      RevolveProfile(UnitSquare(), {0, -1, 0}, glm::dvec3(0.0), kPi, 12);
  EXPECT_EQ(negative.vertexData, reversed.vertexData);
  EXPECT_EQ(negative.indexData, reversed.indexData);
  EXPECT_TRUE(IsClosedOutwardSolid(negative, 6 * 1.5 * std::sin(kPi / 6)));
}

// A clockwise listing is reversed first and gives the counter-clockwise listing's triangles.
TEST(RevolveTest, ClockwiseProfileGivesTheSameTriangles) {
  const geometry::ShapeMesh ccw =
      RevolveProfile(Profile(Rectangle(1, 0, 2, 1, true)), {0, 1, 0}, glm::dvec3(0.0), 1.0, 12);
  std::vector<glm::dvec3> cw = Rectangle(1, 0, 2, 1, true);
  std::reverse(cw.begin(), cw.end());
  const geometry::ShapeMesh fromCw =
      RevolveProfile(Profile(cw), {0, 1, 0}, glm::dvec3(0.0), 1.0, 12);
  EXPECT_EQ(ccw.vertexData, fromCw.vertexData);
  EXPECT_EQ(ccw.indexData, fromCw.indexData);
}

struct SolidCase {
  std::string name;
  ProfileOutline profile;
  glm::dvec3 axisDirection;
  glm::dvec3 axisPoint;
  double angleRad;
  double area;          // of the profile
  double axisDistance;  // of its centroid from the axis
};

// The faceted solid turns each step as a wedge of volume area * distance * sin(step), Pappus
// with the chord in place of the arc.
double FacetedVolume(const SolidCase& c) {
  const uint64_t steps = RevolutionStepCount(c.angleRad, 12);
  return static_cast<double>(steps) * c.area * c.axisDistance *
         std::sin(c.angleRad / static_cast<double>(steps));
}

std::vector<SolidCase> SolidCases() {
  const double s2 = std::sqrt(0.5);
  std::vector<SolidCase> cases = {
      {"square_full_turn", UnitSquare(), {0, 1, 0}, {0, 0, 0}, 2 * kPi, 1.0, 1.5},
      {"square_quarter", UnitSquare(), {0, 1, 0}, {0, 0, 0}, kPi / 2, 1.0, 1.5},
      // On the other side of the axis the profile lies right of it: the flip keeps it outward.
      {"left_of_axis",
       Profile(Closed(Rectangle(-2, 0, -1, 1, true))),
       {0, 1, 0},
       {0, 0, 0},
       kPi / 2,
       1.0,
       1.5},
      {"reversed_axis", UnitSquare(), {0, -1, 0}, {0, 0, 0}, kPi, 1.0, 1.5},
      {"clockwise_open",
       Profile(Rectangle(1, 0, 2, 1, false)),
       {0, 1, 0},
       {0, 0, 0},
       2.0,
       1.0,
       1.5},
      // Axes elsewhere in the plane: the line x = -1, a diagonal, the x axis.
      {"moved_axis", UnitSquare(), {0, 1, 0}, {-1, 5, 0}, 3.0, 1.0, 2.5},
      {"diagonal_axis",
       Profile(Closed(Rectangle(2, -1, 3, 0, true))),
       {s2, s2, 0},
       {0, 0, 0},
       4.0,
       1.0,
       3.0 * s2},
      {"axis_along_x",
       Profile(Closed(Rectangle(0, 3, 2, 4, true))),
       {1, 0, 0},
       {0, 0, 0},
       2 * kPi,
       2.0,
       3.5},
      // A hole: the ring between radii 2 and 4 with a square hole, half turn.
      {"with_hole",
       Profile(Closed(Rectangle(2, 0, 4, 2, true)), {Closed(Rectangle(2.5, 0.5, 3.5, 1.5, false))}),
       {0, 1, 0},
       {0, 0, 0},
       kPi,
       3.0,
       3.0},
      // A profile touching the axis: the triangles on it fall away and the solid stays closed.
      {"on_the_axis",
       Profile(Closed(Rectangle(0, 0, 1, 1, true))),
       {0, 1, 0},
       {0, 0, 0},
       kPi,
       1.0,
       0.5},
      // Millimetres far from the origin.
      {"millimetres_far_out",
       Profile(Closed(Rectangle(5000, 100000, 5400, 100300, true))),
       {0, 1, 0},
       {0, 0, 0},
       1.52202550844946,
       400.0 * 300.0,
       5200.0},
  };
  return cases;
}

TEST(RevolveTest, ClosedOutwardSolidsWithTheFacetedVolume) {
  for (const SolidCase& c : SolidCases()) {
    SCOPED_TRACE(c.name);
    const geometry::ShapeMesh mesh =
        RevolveProfile(c.profile, c.axisDirection, c.axisPoint, c.angleRad, 12);
    const double volume = FacetedVolume(c);
    EXPECT_TRUE(IsClosedOutwardSolid(mesh, volume, 1e-9, 1e-7 * std::max(1.0, c.axisDistance)));
    // Pappus' exact volume, within the faceting error of the step.
    const double step = c.angleRad / static_cast<double>(RevolutionStepCount(c.angleRad, 12));
    const double pappus = c.angleRad * c.area * c.axisDistance;
    EXPECT_NEAR(volume / pappus, 1.0, 1.0 - std::sin(step) / step + 1e-12);
  }
}

// The refusals give an empty mesh; one short hole is left out and the rest stands.
TEST(RevolveTest, RefusedInputsAndShortHoles) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    ProfileOutline profile;
    glm::dvec3 axisDirection;
    glm::dvec3 axisPoint;
    double angleRad;
  };
  const Case cases[] = {
      {"beyond_a_turn", UnitSquare(), {0, 1, 0}, {0, 0, 0}, 7.0},
      {"beyond_a_turn_negative", UnitSquare(), {0, 1, 0}, {0, 0, 0}, -7.0},
      {"zero_angle", UnitSquare(), {0, 1, 0}, {0, 0, 0}, 0.0},
      {"infinite_angle", UnitSquare(), {0, 1, 0}, {0, 0, 0}, inf},
      {"nan_angle", UnitSquare(), {0, 1, 0}, {0, 0, 0}, nan},
      {"zero_axis", UnitSquare(), {0, 0, 0}, {0, 0, 0}, kPi},
      {"nan_axis", UnitSquare(), {nan, 1, 0}, {0, 0, 0}, kPi},
      {"infinite_axis_point", UnitSquare(), {0, 1, 0}, {inf, 0, 0}, kPi},
      {"two_points", Profile({{1, 0, 0}, {2, 0, 0}}), {0, 1, 0}, {0, 0, 0}, kPi},
      {"two_points_and_closing",
       Profile({{1, 0, 0}, {2, 0, 0}, {1, 0, 0}}),
       {0, 1, 0},
       {0, 0, 0},
       kPi},
      {"nan_profile_point",
       Profile({{1, 0, 0}, {2, nan, 0}, {2, 1, 0}}),
       {0, 1, 0},
       {0, 0, 0},
       kPi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const geometry::ShapeMesh mesh =
        RevolveProfile(c.profile, c.axisDirection, c.axisPoint, c.angleRad, 12);
    EXPECT_EQ(mesh.triangleCount, 0u);
    EXPECT_EQ(mesh.vertexCount, 0u);
  }

  const ProfileOutline withShortHole =
      Profile(Closed(Rectangle(1, 0, 2, 1, true)), {{{1.2, 0.2, 0}, {1.4, 0.2, 0}, {1.2, 0.2, 0}}});
  const geometry::ShapeMesh mesh =
      RevolveProfile(withShortHole, {0, 1, 0}, glm::dvec3(0.0), kPi, 12);
  const geometry::ShapeMesh plain =
      RevolveProfile(UnitSquare(), {0, 1, 0}, glm::dvec3(0.0), kPi, 12);
  EXPECT_EQ(mesh.vertexData, plain.vertexData);
  EXPECT_TRUE(IsClosedOutwardSolid(mesh, 6 * 1.5 * std::sin(kPi / 6)));
}

// A composite profile revolves member by member; the result holds both as parts.
TEST(RevolveTest, CompositeProfileRevolvesEachMember) {
  ProfileOutline composite;
  composite.isComposite = true;
  composite.memberProfiles = {UnitSquare(), Profile(Closed(Rectangle(3, 0, 4, 2, true)))};
  const geometry::ShapeMesh mesh = RevolveProfile(composite, {0, 1, 0}, glm::dvec3(0.0), kPi, 12);
  ASSERT_EQ(mesh.parts.size(), 2u);
  EXPECT_EQ(mesh.triangleCount, mesh.parts[0].triangleCount + mesh.parts[1].triangleCount);
  const double step = std::sin(kPi / 6) * 6;
  EXPECT_TRUE(IsClosedOutwardSolid(mesh.parts[0], step * 1.5));
  EXPECT_TRUE(IsClosedOutwardSolid(mesh.parts[1], step * 2.0 * 3.5));
  EXPECT_TRUE(IsClosedOutwardSolid(mesh, step * (1.5 + 7.0)));
}

// The buffers of one worker serve solid after solid with the same results.
TEST(RevolveTest, ReusedBuffersGiveTheSameSolids) {
  SweepScratch scratch;
  const std::vector<SolidCase> cases = SolidCases();
  std::vector<geometry::ShapeMesh> first;
  for (const SolidCase& c : cases) {
    first.push_back(
        RevolveProfile(c.profile, c.axisDirection, c.axisPoint, c.angleRad, 12, scratch));
  }
  for (size_t i = cases.size(); i-- > 0;) {
    SCOPED_TRACE(cases[i].name);
    const SolidCase& c = cases[i];
    const geometry::ShapeMesh again =
        RevolveProfile(c.profile, c.axisDirection, c.axisPoint, c.angleRad, 12, scratch);
    EXPECT_EQ(again.vertexData, first[i].vertexData);
    EXPECT_EQ(again.indexData, first[i].indexData);
  }
}

}  // namespace
}  // namespace tessellation
