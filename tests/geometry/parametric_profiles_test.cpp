/*
 * Builds the outlines of parametric section profiles and compares them with areas, point counts
 * and corner positions worked out by hand. One table of cases, each holding a builder that takes a
 * placement, drives both the general test and the mirroring test. Together they hold the builders
 * to one contract: the outline is closed by repeating its first point, has no repeated neighbours,
 * lies at z = 0 and keeps its winding under each placement tried, a mirroring one included.
 * Separate tests cover exact corners, fillet arcs, degenerate sizes and angle units.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "geometry.h"
#include "geometry_internal.h"

namespace {

using geometry::AngleToRadians;
using geometry::MakeCShapeOutline;
using geometry::MakeIShapeOutline;
using geometry::MakeLShapeOutline;
using geometry::MakeRoundedRectangle;
using geometry::MakeTrapeziumOutline;
using geometry::MakeTShapeOutline;
using geometry::MakeUShapeOutline;
using geometry::MakeZShapeOutline;

constexpr double kPi = 3.141592653589793;

// Twice the signed area of the closed loop (positive counter-clockwise).
double SignedArea(const std::vector<glm::dvec3>& points) {
  double twice = 0.0;
  for (size_t i = 0; i < points.size(); ++i) {
    const glm::dvec3& p = points[i];
    // The modulo joins the last point to the first. Outlines that already repeat their first point
    // are unaffected, as the extra term is p cross p = 0.
    const glm::dvec3& q = points[(i + 1) % points.size()];
    twice += p.x * q.y - q.x * p.y;
  }
  // Halving the sum gives the area itself, negative for a clockwise loop.
  return twice / 2.0;
}

// Area of the fan from the centre over a sampled quarter arc of the unit circle.
double QuarterArcPolygonArea(uint32_t pointCount) {
  // Fewer than 3 points are raised to 3, as the builders do. Then n points make n - 1 triangles:
  // 12 points give 11/2 * sin(90°/11) = 0.7827, a little under the true quarter circle's 0.7854,
  // and 3 points give sin(45°) = 0.7071.
  double segments = std::max(pointCount, 3u) - 1.0;
  return segments / 2.0 * std::sin(kPi / 2.0 / segments);
}

glm::dmat3 Placement(double angleRad, glm::dvec2 origin, bool mirrored = false) {
  // GLM matrices are column-major: columns 0 and 1 are the axes and column 2 the origin.
  glm::dmat3 m(1.0);
  m[0] = glm::dvec3(std::cos(angleRad), std::sin(angleRad), 0.0);
  m[1] = glm::dvec3(-std::sin(angleRad), std::cos(angleRad), 0.0);
  // Negating one axis makes the determinant -1, so the placement turns a loop's direction round.
  if (mirrored) m[1] = -m[1];
  m[2] = glm::dvec3(origin, 1.0);
  return m;
}

glm::dvec3 Apply(const glm::dmat3& m, const glm::dvec3& p) {
  // The third component is 1 so that the origin column is added; it is not a height, hence the 0
  // in the result.
  glm::dvec3 placed = m * glm::dvec3(p.x, p.y, 1.0);
  return {placed.x, placed.y, 0.0};
}

using Builder = std::function<std::vector<glm::dvec3>(const glm::dmat3&)>;

struct OutlineCase {
  std::string name;
  Builder build;
  // Includes the closing point, so a plain rectangle counts 5.
  size_t pointCount;
  double area;  // positive
  int winding;  // +1 counter-clockwise, -1 clockwise, before any placement
};

std::vector<OutlineCase> OutlineCases() {
  // Arcs are polygons, so the expected areas use the sampled quarter rather than pi / 4. Rounding
  // a corner of radius r removes r * r * (1 - q) from the square corner, and filling an inner
  // corner adds the same amount.
  const double q12 = QuarterArcPolygonArea(12);
  const double q3 = QuarterArcPolygonArea(3);
  return {
      {"I 200x300 web 10 flange 15",
       [](const glm::dmat3& p) { return MakeIShapeOutline(200, 300, 10, 15, false, 0, p); }, 13,
       200.0 * 300 - 190.0 * 270, -1},
      {"I with chamfered fillet 8",
       [](const glm::dmat3& p) { return MakeIShapeOutline(200, 300, 10, 15, true, 8, p); }, 17,
       200.0 * 300 - 190.0 * 270 + 4 * 8.0 * 8.0 / 2.0, -1},
      {"I thin 0.1 x 0.2",
       [](const glm::dmat3& p) { return MakeIShapeOutline(0.1, 0.2, 0.005, 0.01, false, 0, p); },
       13, 0.1 * 0.2 - 0.095 * 0.18, -1},
      {"U 300 deep flange 100",
       [](const glm::dmat3& p) { return MakeUShapeOutline(300, 100, 10, 15, p); }, 9,
       100.0 * 300 - 90.0 * 270, -1},
      {"L 100x150 t 10",
       [](const glm::dmat3& p) { return MakeLShapeOutline(100, 150, 10, false, 0, 12, p); }, 7,
       100.0 * 150 - 90.0 * 140, 1},
      {"L 100x100 t 10 fillet 5",
       [](const glm::dmat3& p) { return MakeLShapeOutline(100, 100, 10, true, 5, 12, p); }, 40,
       100.0 * 100 - 90.0 * 90 - 2 * (5.0 * 5 * (1 - q12)) + 5.0 * 5 * (1 - q12), 1},
      {"L 100x100 t 10 fillet 12 (toes flattened to the thickness)",
       [](const glm::dmat3& p) { return MakeLShapeOutline(100, 100, 10, true, 12, 12, p); }, 38,
       100.0 * 100 - 90.0 * 90 - 2 * (12.0 * 10 * (1 - q12)) + 12.0 * 12 * (1 - q12), 1},
      {"L fillet with 2 arc points sampled as 3",
       [](const glm::dmat3& p) { return MakeLShapeOutline(100, 100, 10, true, 5, 2, p); }, 13,
       100.0 * 100 - 90.0 * 90 - 2 * (5.0 * 5 * (1 - q3)) + 5.0 * 5 * (1 - q3), 1},
      {"T flange 100 depth 200",
       [](const glm::dmat3& p) { return MakeTShapeOutline(100, 200, 10, 15, p); }, 9,
       100.0 * 15 + 10.0 * 185, -1},
      {"C 100x200 girth 20 wall 5",
       [](const glm::dmat3& p) { return MakeCShapeOutline(100, 200, 20, 5, p); }, 13,
       100.0 * 200 - 95.0 * 190 + 2 * 5.0 * 15, -1},
      {"Z depth 200 flange 100",
       [](const glm::dmat3& p) { return MakeZShapeOutline(200, 100, 10, 15, p); }, 9,
       2 * 55.0 * 15 + 10.0 * 170, -1},
      {"trapezium 100/60 x 40 offset 10",
       [](const glm::dmat3& p) { return MakeTrapeziumOutline(100, 60, 40, 10, p).points; }, 5,
       80.0 * 40, 1},
      {"trapezium with top beyond the bottom",
       [](const glm::dmat3& p) { return MakeTrapeziumOutline(10, 30, 5, -25, p).points; }, 5,
       20.0 * 5, 1},
      {"rectangle 4x2", [](const glm::dmat3& p) { return MakeRoundedRectangle(4, 2, p, 12, 0.0); },
       5, 8.0, 1},
      {"rectangle 4x2 corner 0.5",
       [](const glm::dmat3& p) { return MakeRoundedRectangle(4, 2, p, 12, 0.5); }, 49,
       8.0 - 4 * 0.25 * (1 - q12), 1},
      {"rectangle 4x1 corner 0.5 (ends of arcs meet)",
       [](const glm::dmat3& p) { return MakeRoundedRectangle(4, 1, p, 12, 0.5); }, 47,
       4.0 - 4 * 0.25 * (1 - q12), 1},
      {"square 2x2 corner 1 (a sampled circle)",
       [](const glm::dmat3& p) { return MakeRoundedRectangle(2, 2, p, 12, 1.0); }, 45,
       4.0 - 4 * (1 - q12), 1},
  };
}

TEST(ParametricOutlineTest, AreasPointCountsAndWindingForATableOfDimensions) {
  // The identity and two rotations with an offset. None of them mirrors, so area and winding must
  // stay those of the table.
  const std::vector<glm::dmat3> placements = {glm::dmat3(1.0), Placement(0.7, {1000.0, -250.0}),
                                              Placement(-2.5, {-3.0, 0.5})};
  for (const OutlineCase& c : OutlineCases()) {
    SCOPED_TRACE(c.name);
    for (size_t k = 0; k < placements.size(); ++k) {
      SCOPED_TRACE("placement " + std::to_string(k));
      std::vector<glm::dvec3> points = c.build(placements[k]);
      ASSERT_EQ(points.size(), c.pointCount);
      // Compared exactly: the closing point has to be a copy of the first, not a value recomputed
      // with rounding.
      EXPECT_EQ(points.front(), points.back()) << "outline is not closed";
      for (size_t i = 1; i < points.size(); ++i) {
        EXPECT_FALSE(points[i] == points[i - 1]) << "repeated point " << i;
      }
      for (const glm::dvec3& p : points) {
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        EXPECT_EQ(p.z, 0.0);
      }
      double area = SignedArea(points);
      EXPECT_NEAR(std::abs(area), c.area, 1e-9 * std::max(1.0, c.area) + 1e-9);
      EXPECT_EQ(area > 0 ? 1 : -1, c.winding);
    }
  }
}

TEST(ParametricOutlineTest, MirroringPlacementReversesEveryOutlineAndKeepsItsWinding) {
  const glm::dmat3 plain = Placement(0.3, {5.0, 7.0});
  const glm::dmat3 mirrored = Placement(0.3, {5.0, 7.0}, true);
  // The mirror of `plain` about its own x axis, applied to the unplaced outline.
  const glm::dmat3 flipY(glm::dvec3(1, 0, 0), glm::dvec3(0, -1, 0), glm::dvec3(0, 0, 1));
  for (const OutlineCase& c : OutlineCases()) {
    SCOPED_TRACE(c.name);
    std::vector<glm::dvec3> unplaced = c.build(glm::dmat3(1.0));
    std::vector<glm::dvec3> expected;
    // The flip is applied first and the plain placement second, which equals negating the
    // placement's y axis.
    for (const glm::dvec3& p : unplaced) expected.push_back(Apply(plain * flipY, p));
    // A reflection alone would reverse the winding. The builder is expected to undo that by
    // listing the points backwards, so the comparison runs in reversed order; the closed loop
    // still starts at the same point.
    std::reverse(expected.begin(), expected.end());
    std::vector<glm::dvec3> points = c.build(mirrored);
    ASSERT_EQ(points.size(), expected.size());
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_NEAR(points[i].x, expected[i].x, 1e-9);
      EXPECT_NEAR(points[i].y, expected[i].y, 1e-9);
    }
    EXPECT_EQ(SignedArea(points) > 0 ? 1 : -1, c.winding);
    EXPECT_GT(SignedArea(c.build(plain)) * SignedArea(points), 0.0);
  }
}

TEST(ParametricOutlineTest, ISectionCornerPoints) {
  std::vector<glm::dvec3> sharp = MakeIShapeOutline(200, 300, 10, 15, false, 0, glm::dmat3(1.0));
  // Half the width is 100 and half the depth 150. The flange's underside lies at 150 - 15 = 135
  // and the web face at 10 / 2 = 5. The walk starts top left and goes clockwise.
  const std::vector<glm::dvec3> sharpStart = {
      {-100, 150, 0}, {100, 150, 0}, {100, 135, 0}, {5, 135, 0}, {5, -135, 0}};
  EXPECT_TRUE(std::equal(sharpStart.begin(), sharpStart.end(), sharp.begin()));

  std::vector<glm::dvec3> filleted = MakeIShapeOutline(200, 300, 10, 15, true, 8, glm::dmat3(1.0));
  ASSERT_EQ(filleted.size(), 17u);
  // The fillet of this section is a straight cut: 8 out along the flange (5 + 8 = 13) and 8 down
  // the web (135 - 8 = 127). Two points replace each inner corner, hence 17 instead of 13.
  EXPECT_EQ(filleted[3], glm::dvec3(13, 135, 0));
  EXPECT_EQ(filleted[4], glm::dvec3(5, 127, 0));
}

TEST(ParametricOutlineTest, LSectionFilletArcsHaveTheirRadii) {
  struct Arc {
    glm::dvec2 centre;
    // The two radii differ once the fillet exceeds the leg thickness: 12 is cut to 10 across the
    // leg but kept along it.
    glm::dvec2 radii;
  };
  struct Case {
    double fillet;
    Arc toe, inner, top;
  };
  // W = D = 100, t = 10: a = b = 50.
  const Case cases[] = {
      {5, {{45, -45}, {5, 5}}, {{-35, -35}, {5, 5}}, {{-45, 45}, {5, 5}}},
      {12, {{38, -50}, {12, 10}}, {{-28, -28}, {12, 12}}, {{-50, 38}, {10, 12}}},
  };
  // With fillet 5 the toe centre is (50 - 5, -40 - 5) = (45, -45). With 12 it is (50 - 12, -40 -
  // 10) = (38, -50).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fillet);
    std::vector<glm::dvec3> points =
        MakeLShapeOutline(100, 100, 10, true, c.fillet, 12, glm::dmat3(1.0));
    // After the three corners (-a, b), (-a, -b), (a, -b) come the arcs of 12 points each; with
    // fillet 12 the toe arc's first point falls on (a, -b) and is stored once.
    size_t first = c.fillet == 12 ? 2 : 3;
    // In the order in which the outline runs through them.
    const Arc* arcs[] = {&c.toe, &c.inner, &c.top};
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 12; ++i) {
        size_t index = first + k * 12 + i;
        // Keeps an outline with too few points from being read past its end.
        if (index >= points.size()) break;
        // Dividing by the radii turns the ellipse into a unit circle, so one length check serves
        // both shapes.
        glm::dvec2 d = (glm::dvec2(points[index]) - arcs[k]->centre) / arcs[k]->radii;
        EXPECT_NEAR(glm::length(d), 1.0, 1e-6) << "arc " << k << " point " << i;
      }
    }
  }
}

TEST(ParametricOutlineTest, RoundedRectangleStartsAndClosesAtTheFirstArcPoint) {
  std::vector<glm::dvec3> points = MakeRoundedRectangle(4, 2, glm::dmat3(1.0), 12, 0.5);
  // The first arc belongs to the lower left corner and starts on the left side, at y = -1 + 0.5.
  EXPECT_NEAR(points.front().x, -2.0, 1e-12);
  EXPECT_NEAR(points.front().y, -0.5, 1e-12);
  EXPECT_EQ(points.back(), points.front());
  EXPECT_EQ(geometry::GetRectangleCurve(4, 2, glm::dmat3(1.0), 12, 0.5).points, points);
}

TEST(ParametricOutlineTest, DegenerateDimensionsGiveFinitePoints) {
  struct Case {
    std::string name;
    std::vector<glm::dvec3> points;
  };
  // For zero or negative sizes the promise is limited to at least one point and finite
  // coordinates. A fillet on a section of zero thickness is the case where a division by zero
  // could creep in.
  const glm::dmat3 id(1.0);
  const Case cases[] = {
      {"rectangle 0x0", MakeRoundedRectangle(0, 0, id, 12, 0)},
      {"rectangle 0x2", MakeRoundedRectangle(0, 2, id, 12, 0)},
      {"I all zero", MakeIShapeOutline(0, 0, 0, 0, false, 0, id)},
      {"L all zero with fillet", MakeLShapeOutline(0, 0, 0, true, 0.5, 12, id)},
      {"C negative", MakeCShapeOutline(-1, -2, -0.1, -0.2, id)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.points.empty());
    for (const glm::dvec3& p : c.points) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
  }
  // A rectangle of zero size keeps one point, since every later one repeats it.
  EXPECT_EQ(MakeRoundedRectangle(0, 0, id, 12, 0).size(), 1u);
}

TEST(ParametricOutlineTest, AngleToRadiansTakesEveryUnitButRadianAsDegrees) {
  EXPECT_DOUBLE_EQ(AngleToRadians(90, "DEGREE"), kPi / 2);
  EXPECT_DOUBLE_EQ(AngleToRadians(1, "RADIAN"), 1.0);
  EXPECT_DOUBLE_EQ(AngleToRadians(180, ""), kPi);
  // The unit is matched by exact case, so lower-case "radian" counts as degrees and 180 becomes
  // pi.
  EXPECT_DOUBLE_EQ(AngleToRadians(180, "radian"), kPi);
}

}  // namespace
