#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "geometry_internal.h"
#include "log_capture.h"
#include "test_model.h"

namespace {

using geometry::SampledCurve;
using geometry_test::AllFinite;
using geometry_test::ExpectPoints;
using geometry_test::Near;
using geometry_test::TestModel;
using Points = std::vector<glm::dvec3>;

constexpr double kSqrtTwoPi = 2.5066282746310005024;

Points Reversed(Points points) {
  std::reverse(points.begin(), points.end());
  return points;
}

// #5 a line along +x through the origin; #10 the identity 2D placement, #12 one at (100, 50)
// turned by 90 degrees, #20 one at the origin turned by 90 degrees.
const std::string kFrame =
    "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCDIRECTION((1.,0.));\n#3=IFCDIRECTION((0.,1.));\n"
    "#4=IFCVECTOR(#2,1.);\n#5=IFCLINE(#1,#4);\n#10=IFCAXIS2PLACEMENT2D(#1,#2);\n"
    "#11=IFCCARTESIANPOINT((100.,50.));\n#12=IFCAXIS2PLACEMENT2D(#11,#3);\n"
    "#20=IFCAXIS2PLACEMENT2D(#1,#3);\n";

const std::string kSegments =
    kFrame +
    // Two CONTINUOUS segments: the second starts at the first one's end, not at its Placement.
    "#13=IFCCURVESEGMENT(.CONTINUOUS.,#10,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(10.),#5);\n"
    "#14=IFCCURVESEGMENT(.CONTINUOUS.,#12,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(5.),#5);\n"
    "#15=IFCCOMPOSITECURVE((#13,#14),.F.);\n"
    // Up the y axis, a rise of 4 (a polyline reports no tangent), then a line that runs along +x
    // in its own frame, turned onto +y at the height of the joint.
    "#21=IFCCURVESEGMENT(.DISCONTINUOUS.,#20,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(10.),#5);\n"
    "#22=IFCCARTESIANPOINT((0.,0.,0.));\n#23=IFCCARTESIANPOINT((0.,0.,4.));\n"
    "#24=IFCPOLYLINE((#22,#23));\n"
    "#25=IFCCURVESEGMENT(.CONTINUOUS.,#10,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(4.),#24);\n"
    "#26=IFCCURVESEGMENT(.CONTSAMEGRADIENT.,#12,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(5.),#5);\n"
    "#27=IFCCOMPOSITECURVE((#21,#25,#26),.F.);\n"
    // A second segment whose first local point lies where the first segment ends.
    "#30=IFCCARTESIANPOINT((-10.,0.));\n#31=IFCAXIS2PLACEMENT2D(#30,#2);\n"
    "#32=IFCCURVESEGMENT(.CONTINUOUS.,#31,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(10.),#5);\n"
    "#33=IFCCURVESEGMENT(.CONTINUOUS.,#10,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(5.),#5);\n"
    "#34=IFCCOMPOSITECURVE((#32,#33),.F.);\n"
    // Segments on their own take their Placement in 3D: a parent already running along the
    // Placement's x axis is only moved, a line along it runs along the segment axis.
    "#40=IFCCARTESIANPOINT((5.,5.));\n#41=IFCAXIS2PLACEMENT2D(#40,#3);\n"
    "#42=IFCCARTESIANPOINT((5.,15.));\n#43=IFCPOLYLINE((#40,#42));\n"
    "#44=IFCCURVESEGMENT(.CONTINUOUS.,#41,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(10.),#43);\n"
    "#45=IFCVECTOR(#3,1.);\n#46=IFCLINE(#40,#45);\n"
    "#47=IFCCURVESEGMENT(.CONTINUOUS.,#41,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(10.),#46);\n";

TEST(AlignmentTest, CurveSegmentsArePlacedAndJoined) {
  auto model = TestModel::FromData(kSegments);
  geometry::GeometryReader& reader = model->Reader();
  struct Case {
    const char* name;
    geometry::ExpressID id;
    Points points;
    glm::dvec3 endTangent;
  };
  const Case cases[] = {
      {"ContinuousJoint", 15, {{0, 0, 0}, {10, 0, 0}, {15, 0, 0}}, {1, 0, 0}},
      {"SameGradientTurnsAtTheJointHeight",
       27,
       {{0, 0, 0}, {0, 10, 0}, {0, 10, 4}, {0, 15, 4}},
       {0, 1, 0}},
      {"FirstLocalPointOnThePreviousEnd", 34, {{-10, 0, 0}, {0, 0, 0}, {5, 0, 0}}, {1, 0, 0}},
      {"ParentAlongThePlacementIsOnlyMoved", 44, {{5, 5, 0}, {5, 15, 0}}, {0, 0, 0}},
      {"LineAlongTheSegmentAxis", 47, {{5, 5, 0}, {5, 15, 0}}, {0, 1, 0}},
      {"DiscontinuousTakesItsPlacement", 21, {{0, 0, 0}, {0, 10, 0}}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    for (uint8_t dimension : {2, 3}) {
      const SampledCurve curve = reader.GetCurve(c.id, dimension);
      ExpectPoints(curve, c.points);
      EXPECT_TRUE(Near(curve.endTangent, c.endTangent))
          << curve.endTangent.x << " " << curve.endTangent.y;
    }
    EXPECT_EQ(log.ErrorCount(), 0u);
  }
  // The widened 2D placement: rotation and translation in x and y, z untouched.
  geometry::CurveParams params = geometry::InitCurveParams();
  const glm::dmat4 widened = reader.GetCurveSegmentPlacement(12, params);
  EXPECT_TRUE(geometry_test::NearMatrix(
      widened, glm::dmat4(glm::dvec4(0, 1, 0, 0), glm::dvec4(-1, 0, 0, 0), glm::dvec4(0, 0, 1, 0),
                          glm::dvec4(100, 50, 0, 1))));
}

// #51 a clothoid of A = 100 at the identity, #52 one of A = 0, #57 one of A = -100.
const std::string kClothoids =
    kFrame +
    "#51=IFCCLOTHOID(#10,100.);\n#52=IFCCLOTHOID(#10,0.);\n#57=IFCCLOTHOID(#10,-100.);\n"
    "#53=IFCCURVESEGMENT(.DISCONTINUOUS.,#10,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(10.),#51);\n"
    "#54=IFCCURVESEGMENT(.DISCONTINUOUS.,#10,IFCLENGTHMEASURE(10.),IFCLENGTHMEASURE(-10.),#51);\n"
    "#55=IFCTRIMMEDCURVE(#51,(IFCLENGTHMEASURE(0.)),(IFCLENGTHMEASURE(10.)),.T.,.UNSPECIFIED.);\n"
    "#56=IFCTRIMMEDCURVE(#51,(IFCLENGTHMEASURE(10.)),(IFCLENGTHMEASURE(0.)),.F.,.UNSPECIFIED.);\n"
    "#58=IFCTRIMMEDCURVE(#57,(IFCLENGTHMEASURE(0.)),(IFCLENGTHMEASURE(10.)),.T.,.UNSPECIFIED.);\n"
    // A straight run along +x, then the clothoid travelled back from 10 to 0.
    "#60=IFCCURVESEGMENT(.CONTSAMEGRADIENT.,#10,IFCLENGTHMEASURE(10.),IFCLENGTHMEASURE(-10.),"
    "#51);\n#61=IFCCOMPOSITECURVE((#13,#60),.F.);\n"
    "#13=IFCCURVESEGMENT(.CONTINUOUS.,#10,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(10.),#5);\n";

TEST(AlignmentTest, ClothoidPointsAgainstTheFresnelSeries) {
  const geometry::ClothoidEvaluator clothoid{100.0 * 100.0, 1.0};
  EXPECT_EQ(geometry::ClothoidPointAt(clothoid, 5e-10), glm::dvec2(0.0));
  // x = s - s^5 / (40 A^4) + s^9 / (3456 A^8), y = s^3 / (6 A^2) - s^7 / (336 A^6) + ...
  for (double s : {10.0, 100.0, -60.0}) {
    SCOPED_TRACE(s);
    const double t = s / 100.0;
    const double x = s * (1 - std::pow(t, 4) / 40 + std::pow(t, 8) / 3456);
    const double y = s * (t * t / 6 - std::pow(t, 6) / 336 + std::pow(t, 10) / 42240);
    const glm::dvec2 p = geometry::ClothoidPointAt(clothoid, s);
    EXPECT_NEAR(p.x, x, 1e-5 * std::fabs(s));
    EXPECT_NEAR(p.y, y, 1e-5 * std::fabs(s));
  }
}

TEST(AlignmentTest, ClothoidRangesAndDirections) {
  auto model = TestModel::FromData(kClothoids);
  geometry::GeometryReader& reader = model->Reader();
  const geometry::ClothoidEvaluator clothoid{1e4, 1.0};
  test_support::LogCapture log;

  // Untrimmed: 12 points from the origin to the point where the tangent has turned by pi.
  const SampledCurve whole = reader.GetCurve(51, 2);
  ASSERT_EQ(whole.points.size(), 12u);
  EXPECT_TRUE(Near(whole.points.front(), {0, 0, 0}));
  const glm::dvec2 end = geometry::ClothoidPointAt(clothoid, 100 * kSqrtTwoPi);
  EXPECT_TRUE(Near(whole.points.back(), {end.x, end.y, 0}));
  EXPECT_TRUE(std::all_of(whole.points.begin(), whole.points.end(),
                          [](const glm::dvec3& p) { return p.z == 0.0; }));
  EXPECT_TRUE(Near(whole.endTangent, {-1, 0, 0}, 1e-6));

  // Forward from 0 to 10, through a segment and through a trimmed curve.
  const SampledCurve forward = reader.GetCurve(53, 3);
  ASSERT_EQ(forward.points.size(), 12u);
  const glm::dvec2 at10 = geometry::ClothoidPointAt(clothoid, 10);
  EXPECT_TRUE(Near(forward.points.back(), {at10.x, at10.y, 0}));
  const double theta10 = 100.0 / 2e4;
  EXPECT_TRUE(Near(forward.endTangent, {std::cos(theta10), std::sin(theta10), 0}, 1e-6));
  ExpectPoints(reader.GetCurve(55, 3), forward.points);

  // From 10 back to 0 (a negative segment length, or a disagreeing sense): the same points
  // the other way round, with the tangents of that travel.
  // A segment on its own starts at its Placement: here the origin.
  const SampledCurve backward = reader.GetCurve(54, 3);
  Points backFromOrigin = Reversed(forward.points);
  for (glm::dvec3& p : backFromOrigin) p -= glm::dvec3(at10, 0.0);
  ExpectPoints(backward, backFromOrigin);
  EXPECT_TRUE(Near(backward.endTangent, {-1, 0, 0}, 1e-9));
  ASSERT_EQ(backward.startTangents.size(), 1u);
  EXPECT_TRUE(Near(backward.startTangents[0], {-std::cos(theta10), -std::sin(theta10), 0}, 1e-6));
  ExpectPoints(reader.GetCurve(56, 3), Reversed(forward.points));

  // A negative constant turns the other way.
  const SampledCurve mirrored = reader.GetCurve(58, 3);
  ASSERT_EQ(mirrored.points.size(), forward.points.size());
  for (size_t i = 0; i < forward.points.size(); ++i) {
    EXPECT_TRUE(Near(mirrored.points[i], {forward.points[i].x, -forward.points[i].y, 0}));
  }

  // Travelled back after a straight run, the clothoid joins at its s = 10 end, continues
  // along +x and bends the way that travel bends: to the right.
  const SampledCurve joined = reader.GetCurve(61, 2);
  ASSERT_EQ(joined.points.size(), 13u);
  EXPECT_TRUE(Near(joined.points[1], {10, 0, 0}));
  const glm::dvec3 last = joined.points.back();
  EXPECT_NEAR(glm::distance(last, joined.points[1]), glm::length(at10), 1e-9);
  EXPECT_GT(last.x, 19.9);
  EXPECT_LT(last.y, 0.0);
  EXPECT_EQ(log.ErrorCount(), 0u);

  test_support::LogCapture zero;
  EXPECT_TRUE(reader.GetCurve(52, 2).points.empty());
  EXPECT_TRUE(zero.Contains("[ComputeCurve()] IFCCLOTHOID: invalid A parameter 0"));
}

// #63 the base polyline (0,0), (50,0), (100,0); #77 one with vertices every 25 up to 125.
const std::string kGradients =
    kFrame +
    "#60=IFCCARTESIANPOINT((0.,0.));\n#61=IFCCARTESIANPOINT((50.,0.));\n"
    "#62=IFCCARTESIANPOINT((100.,0.));\n#63=IFCPOLYLINE((#60,#61,#62));\n"
    // One grade of 10 %: from (0, 10) to (100, 20), 100.4988 long on the slope.
    "#64=IFCCARTESIANPOINT((0.,10.));\n#65=IFCDIRECTION((100.,10.));\n"
    "#66=IFCAXIS2PLACEMENT2D(#64,#65);\n"
    "#67=IFCCURVESEGMENT(.CONTSAMEGRADIENT.,#66,IFCLENGTHMEASURE(0.),"
    "IFCLENGTHMEASURE(100.498756211209),#5);\n"
    "#68=IFCGRADIENTCURVE((#67),.F.,#63,$);\n"
    // Level at 10 for 50, then a crest curve of radius 1000 from its low point for 50.
    "#70=IFCCARTESIANPOINT((0.,10.));\n#71=IFCAXIS2PLACEMENT2D(#70,#2);\n"
    "#72=IFCCURVESEGMENT(.CONTSAMEGRADIENT.,#71,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(50.),#5);\n"
    "#74=IFCCIRCLE(#10,1000.);\n"
    "#75=IFCCURVESEGMENT(.CONTSAMEGRADIENT.,#10,IFCLENGTHMEASURE(-1570.79632679490),"
    "IFCLENGTHMEASURE(50.),#74);\n"
    "#76=IFCGRADIENTCURVE((#72,#75),.F.,#77,$);\n"
    "#78=IFCCARTESIANPOINT((25.,0.));\n#79=IFCCARTESIANPOINT((75.,0.));\n"
    "#80=IFCCARTESIANPOINT((125.,0.));\n#77=IFCPOLYLINE((#60,#78,#61,#79,#62,#80));\n"
    "#81=IFCGRADIENTCURVE((),.F.,#63,$);\n#82=IFCGRADIENTCURVE((#67),.F.,#5,$);\n"
    "#83=IFCSEGMENTEDREFERENCECURVE((),.F.,#68,$);\n";

TEST(AlignmentTest, GradientCurvesTakeTheirHeightsAtTheDistanceAlong) {
  auto model = TestModel::FromData(kGradients);
  geometry::GeometryReader& reader = model->Reader();
  {
    test_support::LogCapture log;
    // 10 % at 50 is 15, not the 14.975 a walk along the slope's length would give.
    ExpectPoints(reader.GetCurve(68, 3), {{0, 0, 10}, {50, 0, 15}, {100, 0, 20}}, 1e-9);
    ExpectPoints(reader.GetCurve(68, 2), {{0, 0, 10}, {50, 0, 15}, {100, 0, 20}}, 1e-9);
    // The reference curve is its base curve.
    ExpectPoints(reader.GetCurve(83, 3), {{0, 0, 10}, {50, 0, 15}, {100, 0, 20}}, 1e-9);

    const SampledCurve crest = reader.GetCurve(76, 3);
    const double rise = 1000 * (1 - std::cos(0.05));  // at the crest curve's end, x 99.979
    const double at25 = 1000 - std::sqrt(1000.0 * 1000.0 - 25.0 * 25.0);
    // Between the profile's samples the height is interpolated on their chords.
    ExpectPoints(crest,
                 {{0, 0, 10},
                  {25, 0, 10},
                  {50, 0, 10},
                  {75, 0, 10 + at25},
                  {100, 0, 10 + rise},
                  {125, 0, 10 + rise}},
                 3e-3);
    EXPECT_EQ(crest.points[4].z, crest.points[5].z);
    EXPECT_EQ(log.ErrorCount(), 0u);
  }
  struct Refused {
    geometry::ExpressID id;
    Points points;
  };
  const Refused refused[] = {{81, {{0, 0, 0}, {50, 0, 0}, {100, 0, 0}}}, {82, {}}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.id);
    test_support::LogCapture log;
    ExpectPoints(reader.GetCurve(r.id, 3), r.points);
    EXPECT_EQ(log.Texts(spdlog::level::err),
              std::vector<std::string>{"IFCGRADIENTCURVE (ID: " + std::to_string(r.id) +
                                       ") has no gradient segments or empty base curve."});
  }
}

TEST(AlignmentTest, HostileAlignmentCurvesGiveTheirLinesAndNoPoints) {
  auto model = TestModel::FromData(
      kClothoids +
      "#90=IFCCURVESEGMENT(.CONTINUOUS.,#10,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(1.),#90);\n"
      "#91=IFCGRADIENTCURVE((#91),.F.,#91,$);\n"
      "#92=IFCCURVESEGMENT(.CONTINUOUS.,#10,IFCLENGTHMEASURE(1.E308),IFCLENGTHMEASURE(1.E308),"
      "#51);\n"
      "#93=IFCCLOTHOID(#10,1.E200);\n#94=IFCCLOTHOID(#10,$);\n#99=IFCCLOTHOID(#10,1.E400);\n"
      "#95=IFCTRIMMEDCURVE(#51,(IFCLENGTHMEASURE(0.)),(IFCLENGTHMEASURE(1.E200)),.T.,"
      ".UNSPECIFIED.);\n"
      "#96=IFCSEGMENTEDREFERENCECURVE((),.F.,#96,$);\n"
      "#97=IFCCURVESEGMENT(.CONTINUOUS.,#97,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(1.),#5);\n"
      "#98=IFCCURVESEGMENT(.CONTINUOUS.,$,$,$,$);\n");
  geometry::GeometryReader& reader = model->Reader();
  struct Case {
    geometry::ExpressID id;
    const char* line;
  };
  const Case cases[] = {
      {90, "[ComputeCurve()] cyclic or too deeply nested curve 90"},
      {91, "[ComputeCurve()] cyclic or too deeply nested curve 91"},
      {92, "[ComputeCurve()] non-finite trim in curve 92"},
      {93, "[ComputeCurve()] IFCCLOTHOID: invalid A parameter 1e+200"},
      {94, "[ComputeCurve()] IFCCLOTHOID: invalid A parameter 0"},
      {99, "[GetRealArgument()] value out of range or not finite 99"},
      {95, "[ComputeCurve()] non-finite value in curve 51"},
      {96, "[ComputeCurve()] cyclic or too deeply nested curve 96"},
      {97, "[GetLocalPlacement()] unexpected placement type 97"},
      {98, "[ComputeCurve()] Unsupported curve type 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    test_support::LogCapture log;
    for (uint8_t dimension : {2, 3}) {
      const SampledCurve curve = reader.GetCurve(c.id, dimension);
      EXPECT_TRUE(AllFinite(curve));
      EXPECT_LE(curve.points.size(), 2u);
    }
    EXPECT_TRUE(log.Contains(c.line));
  }
}

}  // namespace
