/*
 * Compares sampled circles, ellipses, trimmed arcs and three-point arcs with positions worked out
 * from sine and cosine. The curve tests turn IFC text into a TestModel, ask its GeometryReader for
 * a curve by express ID and check points, tangents or log lines. The later tests call the arc
 * builders and angle functions directly with plain numbers. Log checks rely on a LogCapture
 * created before the call whose lines it collects.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry_internal.h"
#include "log_capture.h"
#include "test_model.h"

namespace {

using geometry::kPi;
using geometry::kTwoPi;
using geometry::SampledCurve;
using geometry_test::AllFinite;
using geometry_test::Near;
using geometry_test::TestModel;

// Makes the degree the model's angle unit: one degree is 0.01745... (pi / 180) radian, so a
// parameter trim of 90 reads as pi / 2. The IDs start at 900 so that this text can be joined to
// kCircles without a clash.
const std::string kDegreeUnits =
    "#900=IFCPROJECT('p',$,'P',$,$,$,$,$,#901);\n#901=IFCUNITASSIGNMENT((#905));\n"
    "#902=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
    "#903=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.017453292519943295),#902);\n"
    "#904=IFCDIMENSIONALEXPONENTS(0,0,0,0,0,0,0);\n"
    "#905=IFCCONVERSIONBASEDUNIT(#904,.PLANEANGLEUNIT.,'DEGREE',#903);\n";

// Parameter trims are angles, while length trims are distances along the arc that become angles
// when divided by the radius: on #12, of radius 2, length 6 is 3 radians. #6 trims the already
// trimmed #5, so its sense acts on top of another one. 1E300 still fits in a double, 1E400 does
// not.
const std::string kCircles =
    "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCAXIS2PLACEMENT2D(#1,$);\n"
    "#3=IFCCIRCLE(#2,1.);\n"
    "#4=IFCTRIMMEDCURVE(#3,(IFCPARAMETERVALUE(90.)),(IFCPARAMETERVALUE(0.)),.T.,.PARAMETER.);\n"
    "#5=IFCTRIMMEDCURVE(#3,(IFCPARAMETERVALUE(90.)),(IFCPARAMETERVALUE(0.)),.F.,.PARAMETER.);\n"
    "#6=IFCTRIMMEDCURVE(#5,(IFCPARAMETERVALUE(90.)),(IFCPARAMETERVALUE(0.)),.F.,.PARAMETER.);\n"
    "#10=IFCELLIPSE(#2,2.,1.);\n"
    "#11=IFCTRIMMEDCURVE(#10,(IFCLENGTHMEASURE(2.)),(IFCLENGTHMEASURE(4.)),.T.,.PARAMETER.);\n"
    "#12=IFCCIRCLE(#2,2.);\n"
    "#13=IFCTRIMMEDCURVE(#12,(IFCLENGTHMEASURE(6.)),(IFCLENGTHMEASURE(2.)),.T.,.PARAMETER.);\n"
    "#14=IFCTRIMMEDCURVE(#12,(IFCLENGTHMEASURE(6.)),(IFCLENGTHMEASURE(2.)),.F.,.PARAMETER.);\n"
    "#15=IFCCIRCLE(#2,0.);\n"
    "#16=IFCTRIMMEDCURVE(#15,(IFCLENGTHMEASURE(1.)),(IFCLENGTHMEASURE(2.)),.T.,.PARAMETER.);\n"
    "#17=IFCTRIMMEDCURVE(#3,(IFCPARAMETERVALUE(1E300)),(IFCPARAMETERVALUE(-1E300)),.T.,"
    ".PARAMETER.);\n"
    "#18=IFCTRIMMEDCURVE(#3,(IFCPARAMETERVALUE(1E400)),(IFCPARAMETERVALUE(0.)),.T.,.PARAMETER.);\n"
    "#19=IFCCIRCLE(#2,1E400);\n";

glm::dvec3 OnCircle(double radius, double angle) {
  return {radius * std::cos(angle), radius * std::sin(angle), 0.0};
}

TEST(ArcTest, UntrimmedCircleSamplesTwelvePointsAroundCounterClockwise) {
  auto model = TestModel::FromData(kCircles);
  test_support::LogCapture log;
  SampledCurve circle = model->Reader().GetCurve(3, 2);
  // Twelve points make eleven steps of 2 pi / 11, so the last point falls on the first again. The
  // assertion stops the test before the loop could index a shorter vector.
  ASSERT_EQ(circle.points.size(), 12u);
  for (size_t i = 0; i < 11; ++i) EXPECT_TRUE(Near(circle.points[i], OnCircle(1, i * kTwoPi / 11)));
  EXPECT_TRUE(Near(circle.points.back(), circle.points.front()));
  EXPECT_TRUE(Near(circle.endTangent, {0, 1, 0}));
  ASSERT_EQ(circle.startTangents.size(), 1u);
  EXPECT_TRUE(Near(circle.startTangents[0], {0, 1, 0}));
  EXPECT_EQ(circle.arcPieces, (std::vector<uint32_t>{0, 11}));
  EXPECT_EQ(log.ErrorCount(), 0u);
}

// The expected arc: radius1 runs along x, radius2 along y, and the angles are in radians. An
// endRad below startRad means clockwise travel.
struct TrimmedArcCase {
  const char* name;
  geometry::ExpressID id;
  double radius1;
  double radius2;
  double startRad;
  double endRad;
};

TEST(ArcTest, TrimmedCirclesAndEllipsesInADegreeModel) {
  auto model = TestModel::FromData(kDegreeUnits + kCircles);
  // With agreeing sense, 90 to 0 degrees must run counterclockwise, so the end is moved up a turn
  // to 2 pi. With disagreeing sense it simply falls to 0. Lengths get no such turn: 6 and 2 on
  // radius 2 give 3 to 1 as they stand, and a disagreeing sense swaps them to 1 to 3.
  const TrimmedArcCase cases[] = {
      {"parameters 90 to 0, agreeing: three quarters", 4, 1, 1, kPi / 2, kTwoPi},
      {"parameters 90 to 0, disagreeing: a quarter clockwise", 5, 1, 1, kPi / 2, 0},
      {"two disagreeing senses agree", 6, 1, 1, kPi / 2, kTwoPi},
      {"ellipse lengths divide by the first semi-axis", 11, 2, 1, 1, 2},
      {"lengths 6 to 2, agreeing: backwards without a turn", 13, 2, 2, 3, 1},
      {"lengths 6 to 2, disagreeing: swapped", 14, 2, 2, 1, 3},
  };
  for (const TrimmedArcCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    SampledCurve arc = model->Reader().GetCurve(c.id, 2);
    ASSERT_EQ(arc.points.size(), 12u);
    // The step keeps its sign, so the order of travel is tested as well as the shape: from pi / 2
    // to 0 it is about -0.143 per point.
    const double step = (c.endRad - c.startRad) / 11;
    for (size_t i = 0; i < 12; ++i) {
      const double angle = c.startRad + i * step;
      EXPECT_TRUE(
          Near(arc.points[i], {c.radius1 * std::cos(angle), c.radius2 * std::sin(angle), 0}, 1e-9))
          << "point " << i;
    }
    EXPECT_EQ(log.ErrorCount(), 0u);
  }
  SampledCurve quarter = model->Reader().GetCurve(5, 2);
  // Travel runs clockwise, so the tangent at the end (angle 0) points down.
  EXPECT_TRUE(Near(quarter.endTangent, {0, -1, 0}));
}

TEST(ArcTest, HostileTrimsAndRadii) {
  auto model = TestModel::FromData(kCircles);
  geometry::GeometryReader& reader = model->Reader();
  {
    test_support::LogCapture log;
    // A length cannot be turned into an angle on radius 0, so no points come back. The message
    // names the basis circle #15, not the trimmed curve #16 that was asked for.
    EXPECT_TRUE(reader.GetCurve(16, 2).points.empty());
    EXPECT_TRUE(
        log.Contains("IFCCIRCLE (ID: 15) has zero radius1, cannot compute angles from length."));
  }
  {
    // Huge angles reduce in constant time instead of stepping by 2pi.
    SampledCurve huge = reader.GetCurve(17, 2);
    // Subtracting 2 pi in a loop would never finish here, because a double near 1E300 does not
    // change when 6.28 is taken from it.
    EXPECT_EQ(huge.points.size(), 12u);
    EXPECT_TRUE(AllFinite(huge));
  }
  {
    // Out-of-range numbers read as 0 with the reader's error line: the curve stays finite.
    test_support::LogCapture log;
    SampledCurve zeroTrim = reader.GetCurve(18, 2);
    EXPECT_EQ(zeroTrim.points.size(), 12u);
    EXPECT_TRUE(AllFinite(zeroTrim));
    // The number at the end is the ID of the entity holding the bad value, which tells this line
    // from the one for #19 in the same capture.
    EXPECT_TRUE(log.Contains("[GetRealArgument()] value out of range or not finite 18"));
    SampledCurve zeroRadius = reader.GetCurve(19, 2);
    EXPECT_TRUE(AllFinite(zeroRadius));
    EXPECT_TRUE(log.Contains("[GetRealArgument()] value out of range or not finite 19"));
  }
}

// The placement sits at (1, 1) with its x axis turned onto +y, so its y axis points along -x. The
// ellipse's first semi-axis of 2 therefore reaches (1, 3) at angle 0, and the second, of 1,
// reaches (0, 1) at 90 degrees. On the circles (2, 1) lies at -90 degrees and (1, 2) at 0. A trim
// that ignored the rotation would miss these points.
TEST(ArcTest, PointTrimsMeetTheirPoints) {
  auto model = TestModel::FromData(
      "#1=IFCCARTESIANPOINT((1.,1.));\n#2=IFCDIRECTION((0.,1.));\n"
      "#3=IFCAXIS2PLACEMENT2D(#1,#2);\n"
      "#4=IFCELLIPSE(#3,2.,1.);\n#5=IFCCARTESIANPOINT((1.,3.));\n#6=IFCCARTESIANPOINT((0.,1.));\n"
      "#7=IFCTRIMMEDCURVE(#4,(#5),(#6),.T.,.CARTESIAN.);\n"
      "#10=IFCCARTESIANPOINT((1.,1.,0.));\n#11=IFCDIRECTION((0.,0.,1.));\n"
      "#12=IFCDIRECTION((0.,1.,0.));\n#13=IFCAXIS2PLACEMENT3D(#10,#11,#12);\n"
      "#14=IFCELLIPSE(#13,2.,1.);\n#15=IFCCARTESIANPOINT((1.,3.,0.));\n"
      "#16=IFCCARTESIANPOINT((0.,1.,0.));\n"
      "#17=IFCTRIMMEDCURVE(#14,(#15),(#16),.T.,.CARTESIAN.);\n"
      "#20=IFCCIRCLE(#3,1.);\n#21=IFCCARTESIANPOINT((2.,1.));\n#22=IFCCARTESIANPOINT((1.,2.));\n"
      "#23=IFCTRIMMEDCURVE(#20,(#21),(#22),.T.,.CARTESIAN.);\n"
      "#24=IFCCIRCLE(#13,1.);\n#25=IFCCARTESIANPOINT((2.,1.,0.));\n"
      "#26=IFCCARTESIANPOINT((1.,2.,0.));\n"
      "#27=IFCTRIMMEDCURVE(#24,(#25),(#26),.T.,.CARTESIAN.);\n");
  struct Case {
    const char* name;
    geometry::ExpressID id;
    uint8_t dimension;
    glm::dvec3 first;
    glm::dvec3 last;
    glm::dvec3 middle;  // a point the arc passes
  };
  // The end points alone would also fit an arc going the long way round. The middle is the point
  // at half the quarter turn, for the ellipse (1 - sin 45, 1 + 2 cos 45).
  const Case cases[] = {
      {"rotated 2D ellipse",
       7,
       2,
       {1, 3, 0},
       {0, 1, 0},
       {1 - std::sqrt(0.5), 1 + std::sqrt(2.0), 0}},
      {"rotated 3D ellipse",
       17,
       3,
       {1, 3, 0},
       {0, 1, 0},
       {1 - std::sqrt(0.5), 1 + std::sqrt(2.0), 0}},
      {"rotated 2D circle",
       23,
       2,
       {2, 1, 0},
       {1, 2, 0},
       {1 + std::sqrt(0.5), 1 + std::sqrt(0.5), 0}},
      {"rotated 3D circle",
       27,
       3,
       {2, 1, 0},
       {1, 2, 0},
       {1 + std::sqrt(0.5), 1 + std::sqrt(0.5), 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampledCurve arc = model->Reader().GetCurve(c.id, c.dimension);
    ASSERT_EQ(arc.points.size(), 12u);
    EXPECT_TRUE(Near(arc.points.front(), c.first, 1e-9));
    EXPECT_TRUE(Near(arc.points.back(), c.last, 1e-9));
    double closest = 1e9;
    for (const glm::dvec3& p : arc.points) closest = std::min(closest, glm::distance(p, c.middle));
    // The middle falls between the sixth and seventh samples, half a step of about 4 degrees from
    // each, which is at most 0.15 even on the semi-axis of 2. The wrong way round would stay more
    // than 0.7 away.
    EXPECT_LT(closest, 0.2);
  }
}

TEST(ArcTest, ThreePointArcs) {
  auto model = TestModel::FromData("#1=IFCCARTESIANPOINT((0.,0.));\n");
  geometry::GeometryReader& reader = model->Reader();
  SampledCurve arc = reader.BuildArc3Pt({1, 0}, {0, 1}, {-1, 0}, 12);
  // The three given points are kept as samples 0, 8 and 16, with eight steps in each half,
  // although 12 was asked for.
  ASSERT_EQ(arc.points.size(), 17u);
  EXPECT_TRUE(Near(arc.points[0], {1, 0, 0}));
  EXPECT_TRUE(Near(arc.points[8], {0, 1, 0}));
  EXPECT_TRUE(Near(arc.points[16], {-1, 0, 0}));
  for (const glm::dvec3& p : arc.points) EXPECT_NEAR(glm::length(p), 1.0, 1e-12);

  // Ends of a diameter as the first pair: the middle lies away from the third point.
  SampledCurve semicircle = reader.BuildArc3Pt({1, 0}, {-1, 0}, {0, -1}, 12);
  ASSERT_EQ(semicircle.points.size(), 17u);
  // The midpoint of a diameter is the centre itself, so it gives no direction towards the arc's
  // middle. The third point (0, -1) has to choose the side, which puts sample 4 at (0, 1).
  EXPECT_TRUE(Near(semicircle.points[4], {0, 1, 0}));
  EXPECT_TRUE(AllFinite(semicircle));

  SampledCurve upper = reader.Build3DArc3Pt({1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, 12, 1e-12);
  ASSERT_EQ(upper.points.size(), 13u);
  EXPECT_TRUE(Near(upper.points[6], {0, 1, 0}));
  // Only the middle point differs from the call before, so it alone decides which half circle is
  // taken.
  SampledCurve lower = reader.Build3DArc3Pt({1, 0, 0}, {0, -1, 0}, {-1, 0, 0}, 12, 1e-12);
  ASSERT_EQ(lower.points.size(), 13u);
  EXPECT_TRUE(Near(lower.points[6], {0, -1, 0}));

  // No circle can be drawn through these points. The result falls back to the given points without
  // repeats, and count is how many of them are distinct.
  struct Flat {
    const char* name;
    glm::dvec2 p1, p2, p3;
    size_t count;
  };
  const Flat flats[] = {
      {"collinear", {0, 0}, {1, 1}, {2, 2}, 3},
      {"coincident", {1, 1}, {1, 1}, {1, 1}, 1},
      {"two equal", {0, 0}, {0, 0}, {2, 0}, 2},
  };
  for (const Flat& f : flats) {
    SCOPED_TRACE(f.name);
    test_support::LogCapture log;
    SampledCurve run = reader.BuildArc3Pt(f.p1, f.p2, f.p3, 12);
    EXPECT_EQ(run.points.size(), f.count);
    EXPECT_TRUE(AllFinite(run));
    // Checked before the 3D call, so a line logged there cannot satisfy it.
    EXPECT_TRUE(log.Contains("3 Point Arc - Error: wrong points"));
    SampledCurve run3D = reader.Build3DArc3Pt(glm::dvec3(f.p1, 0), glm::dvec3(f.p2, 0),
                                              glm::dvec3(f.p3, 0), 12, 1e-12);
    EXPECT_EQ(run3D.points.size(), f.count);
  }
}

TEST(ArcTest, AngleRoutines) {
  // The results are not reduced to one turn: (-1, -1) gives 585, which is 225 + 360, and (0, -1)
  // gives -90 instead of 270. The null vector gives 0.
  const struct {
    double x, y, degrees;
  } vectorCases[] = {{0, -1, -90}, {-1, -1, 585}, {1, 0, 0}, {0, 1, 90}, {-1, 0, 180}, {0, 0, 0}};
  for (const auto& c : vectorCases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_NEAR(geometry::VectorToAngleDeg(c.x, c.y), c.degrees, 1e-9);
  }
  // The sine comes first, so (1, 0) is 90 degrees. The pair need not have length 1.
  EXPECT_NEAR(geometry::SinCosToAngleDeg(-1, -1), 225, 1e-9);
  EXPECT_NEAR(geometry::SinCosToAngleDeg(1, 0), 90, 1e-9);
  EXPECT_NEAR(geometry::SinCosToAngleDeg(0, -1), 180, 1e-9);
  // Straight below the centre is three quarters of a turn counterclockwise, not -pi / 2.
  EXPECT_NEAR(geometry::AngleOnArc({0, -1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 1.5 * kPi, 1e-12);
}

TEST(ArcTest, EllipseOutlines) {
  std::vector<glm::dvec3> full = geometry::SampleEllipseArc(1, 1, 3, glm::dmat3(1.0), 0, kTwoPi);
  // A closed outline repeats its first point, so three points would leave only two distinct ones;
  // the count is raised to 4. The closing point must be an exact copy, since the computed sine of
  // 2 pi is not quite 0.
  ASSERT_EQ(full.size(), 4u);
  EXPECT_EQ(full.back(), full.front());
  glm::dmat3 mirror(1.0);
  mirror[0][0] = -1;
  std::vector<glm::dvec3> mirrored = geometry::SampleEllipseArc(2, 1, 12, mirror, 0, kTwoPi);
  ASSERT_EQ(mirrored.size(), 12u);
  // Mirroring x alone would turn the outline clockwise. The points are therefore taken backwards,
  // sample 1 at 10/11 of a turn, and the result runs counterclockwise again.
  EXPECT_TRUE(Near(mirrored[1], {-2 * std::cos(kTwoPi * 10 / 11), std::sin(kTwoPi * 10 / 11), 0}));
  // An open arc asked for with two points gets three.
  EXPECT_EQ(geometry::SampleEllipseArc(1, 1, 2, glm::dmat3(1.0), 0, 1).size(), 3u);
  // Radii are single precision by contract.
  SampledCurve small = geometry::GetCircleCurve(0.1f, 12, glm::dmat3(1.0));
  ASSERT_EQ(small.points.size(), 12u);
  // 0.1f widened to double is about 0.1000000015, so exact equality would fail if the radius were
  // held as the double 0.1.
  EXPECT_EQ(small.points[0].x, static_cast<double>(0.1f));
  glm::dmat4 flip(1.0);
  // One negated axis makes the determinant -1, which changes left and right.
  flip[2][2] = -1;
  EXPECT_TRUE(geometry::IsMirroring(flip));
  EXPECT_FALSE(geometry::IsMirroring(glm::dmat4(1.0)));
}

}  // namespace
