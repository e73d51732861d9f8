/*
 * Checks how the reader cuts a curve to a start and end parameter. What a parameter means depends
 * on the curve: a point index on polylines, a multiple of the vector on lines, an angle in the
 * model's unit on circles, a fraction of the length on indexed curves with arcs. Composites chain
 * the spans of their segments. The tests build a model from the entity texts below and compare the
 * cut points with worked values or with the untrimmed curve. Log lines matter as well, because a
 * refused interval can return the whole curve. The last test calls the point and trim helpers
 * directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "geometry_internal.h"
#include "log_capture.h"
#include "test_model.h"

namespace {

using geometry::SampledCurve;
using geometry_test::ExpectPoints;
using geometry_test::Near;
using geometry_test::TestModel;
using Points = std::vector<glm::dvec3>;

// Sums the chord lengths. The loop starts at the second point, so an empty or one-point list gives
// 0.
double PolylineLength(const Points& points) {
  double length = 0.0;
  for (size_t i = 1; i < points.size(); ++i) length += glm::distance(points[i - 1], points[i]);
  return length;
}

// Makes the degree the angle unit of a model: #903 gives the radians in one unit, so a parameter
// of 90 is a quarter turn. The text is joined with kCurves into one model, so the ids from 900 up
// must not be used there.
const std::string kDegreeUnits =
    "#900=IFCPROJECT('p',$,'P',$,$,$,$,$,#901);\n#901=IFCUNITASSIGNMENT((#905));\n"
    "#902=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
    "#903=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.017453292519943295),#902);\n"
    "#904=IFCDIMENSIONALEXPONENTS(0,0,0,0,0,0,0);\n"
    "#905=IFCCONVERSIONBASEDUNIT(#904,.PLANEANGLEUNIT.,'DEGREE',#903);\n";

// The tests refer to these curves by id. On #6 the points are one unit apart, so index and x
// agree. #21 and #22 share the same points, once as an arc and once as straight lines. #45 joins a
// polyline of two spans and one of a single span. #53 starts its trim at 1E300, and #60 names
// point #2 twice in a row.
const std::string kCurves =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.,0.));\n"
    "#3=IFCCARTESIANPOINT((2.,0.,0.));\n#4=IFCCARTESIANPOINT((3.,0.,0.));\n"
    "#5=IFCCARTESIANPOINT((4.,0.,0.));\n#6=IFCPOLYLINE((#1,#2,#3,#4,#5));\n"
    "#10=IFCAXIS2PLACEMENT3D(#1,$,$);\n#11=IFCCIRCLE(#10,1.);\n"
    "#20=IFCCARTESIANPOINTLIST3D(((1.,0.,0.),(0.,1.,0.),(-1.,0.,0.)),$);\n"
    "#21=IFCINDEXEDPOLYCURVE(#20,(IFCARCINDEX((1,2,3))),$);\n"
    "#22=IFCINDEXEDPOLYCURVE(#20,(IFCLINEINDEX((1,2,3))),$);\n"
    "#30=IFCDIRECTION((0.,1.,0.));\n#31=IFCVECTOR(#30,2.);\n#32=IFCLINE(#1,#31);\n"
    "#40=IFCCARTESIANPOINT((2.,1.,0.));\n#41=IFCPOLYLINE((#1,#2,#3));\n"
    "#42=IFCPOLYLINE((#3,#40));\n"
    "#43=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#41);\n"
    "#44=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#42);\n"
    "#45=IFCCOMPOSITECURVE((#43,#44),.F.);\n"
    "#50=IFCTRIMMEDCURVE(#11,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(90.)),.T.,.PARAMETER.);\n"
    "#51=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#50);\n"
    "#52=IFCCOMPOSITECURVE((#51),.F.);\n"
    "#53=IFCTRIMMEDCURVE(#11,(IFCPARAMETERVALUE(1E300)),(IFCPARAMETERVALUE(90.)),.T.,"
    ".PARAMETER.);\n"
    "#54=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#53);\n"
    "#55=IFCCOMPOSITECURVE((#54),.F.);\n"
    "#60=IFCPOLYLINE((#1,#2,#2,#3));\n#61=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#60);\n"
    "#62=IFCCOMPOSITECURVE((#61),.F.);\n";

struct ParameterCase {
  const char* name;
  geometry::ExpressID id;
  // An unset start or end means that the caller gives no bound on that side.
  std::optional<double> start;
  std::optional<double> end;
  // The whole curve where a refused interval falls back to it, and no points where the request
  // yields no curve at all.
  Points expected;
  const char* line;  // an expected log line, or ""
};

// Index parameters interpolate between neighbours: on curve 22, 0.5 lies midway between (1,0,0)
// and (0,1,0), which is (0.5,0.5,0). A line multiplies its vector, so 1 to 3 on #32, with length
// 2, runs from y = 2 to y = 6. In composite 45 the first segment covers 0 to 2 and the second 2 to
// 3, so 2.5 is the middle of the second, (2,0.5,0).
TEST(CurveParametersTest, PolylinesLinesAndComposites) {
  auto model = TestModel::FromData(kDegreeUnits + kCurves);
  const Points all{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  // The end of #6 is 4: an excess of 1e-10 still counts as the end, while 4.1 is refused.
  // Non-finite bounds give no points and no log line, unlike an interval that is merely out of
  // range.
  const ParameterCase cases[] = {
      {"polyline 1.5 to 3", 6, 1.5, 3.0, {{1.5, 0, 0}, {2, 0, 0}, {3, 0, 0}}, ""},
      {"polyline end within tolerance", 6, 2.0, 4 + 1e-10, {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, ""},
      {"polyline end beyond", 6, std::nullopt, 4.1, all,
       "[GetCurveWithParameters()] Parameters 0..4.1 outside curve 6 (0..4), using untrimmed "
       "curve"},
      {"polyline reversed interval", 6, 3.0, 1.0, all,
       "[GetCurveWithParameters()] Parameters 3..1 outside curve 6 (0..4), using untrimmed "
       "curve"},
      {"polyline start only", 6, 3.5, std::nullopt, {{3.5, 0, 0}, {4, 0, 0}}, ""},
      {"line", 32, 1.0, 3.0, {{0, 2, 0}, {0, 6, 0}}, ""},
      {"line with a start only",
       32,
       1.0,
       std::nullopt,
       {},
       "[GetCurveWithParameters()] A line needs a finite increasing interval 32"},
      {"non-finite start", 6, INFINITY, 3.0, {}, ""},
      {"NaN end", 32, 1.0, NAN, {}, ""},
      {"composite of 3 and 2 points",
       45,
       std::nullopt,
       2.5,
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0.5, 0}},
       ""},
      {"composite outside",
       45,
       0.0,
       4.0,
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}},
       "[GetCurveWithParameters()] Parameters 0..4 outside composite curve 45 (0..3), using "
       "untrimmed curve"},
      {"indexed curve without arcs by index",
       22,
       0.5,
       1.5,
       {{0.5, 0.5, 0}, {0, 1, 0}, {-0.5, 0.5, 0}},
       ""},
  };
  for (const ParameterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps the lines of one case from satisfying or failing the next.
    test_support::LogCapture log;
    ExpectPoints(model->Reader().GetCurveWithParameters(c.id, c.start, c.end), c.expected);
    if (std::string(c.line).empty()) {
      EXPECT_EQ(log.Count(spdlog::level::warn) + log.ErrorCount(), 0u);
    } else {
      EXPECT_TRUE(log.Contains(c.line));
    }
  }
}

TEST(CurveParametersTest, CirclesTakeAnglesInTheModelUnit) {
  auto model = TestModel::FromData(kDegreeUnits + kCurves);
  geometry::GeometryReader& reader = model->Reader();
  // The 12 points include both ends, so a full turn has 11 steps and its first and last points
  // coincide.
  SampledCurve full = reader.GetCurveWithParameters(11, 0.0, 360.0);
  ASSERT_EQ(full.points.size(), 12u);
  EXPECT_TRUE(Near(full.points.front(), {1, 0, 0}));
  EXPECT_TRUE(Near(full.points.back(), {1, 0, 0}));
  EXPECT_TRUE(
      Near(full.points[1], {std::cos(geometry::kTwoPi / 11), std::sin(geometry::kTwoPi / 11), 0}));

  // 370 and 10 reduce to the same angle, so the end becomes 10 + 360: a full turn from 10.
  SampledCurve turned = reader.GetCurveWithParameters(11, 370.0, 10.0);
  ASSERT_EQ(turned.points.size(), 12u);
  const double ten = 10 * geometry::kPi / 180;
  EXPECT_TRUE(Near(turned.points.front(), {std::cos(ten), std::sin(ten), 0}));
  EXPECT_TRUE(Near(turned.points.back(), {std::cos(ten), std::sin(ten), 0}));

  SampledCurve quarter = reader.GetCurveWithParameters(11, std::nullopt, 90.0);
  ASSERT_EQ(quarter.points.size(), 12u);
  EXPECT_TRUE(Near(quarter.points.back(), {0, 1, 0}));
}

TEST(CurveParametersTest, IndexedCurveWithArcsTrimsByLengthFraction) {
  // Built without the degree units, since the parameters of this curve are fractions of its length
  // and not angles.
  auto model = TestModel::FromData(kCurves);
  geometry::GeometryReader& reader = model->Reader();
  SampledCurve whole = reader.GetCurve(21, 3);
  SampledCurve middle = reader.GetCurveWithParameters(21, 0.25, 0.75);
  const double total = PolylineLength(whole.points);
  EXPECT_NEAR(PolylineLength(middle.points), total / 2, 1e-12);
  // Running length up to each point, the table that PointAtLength needs to find the chord holding
  // a given length.
  std::vector<double> lengths(whole.points.size(), 0.0);
  for (size_t i = 1; i < lengths.size(); ++i) {
    lengths[i] = lengths[i - 1] + glm::distance(whole.points[i - 1], whole.points[i]);
  }
  EXPECT_TRUE(
      Near(middle.points.front(), geometry::PointAtLength(whole.points, lengths, total / 4)));
  EXPECT_TRUE(
      Near(middle.points.back(), geometry::PointAtLength(whole.points, lengths, 3 * total / 4)));
  // The arc is a half circle with its top at (0,1,0). Cutting a quarter of the length from both
  // sides keeps the piece symmetric, so its middle point must still be the top.
  EXPECT_NEAR(middle.points[middle.points.size() / 2].y, 1.0, 1e-12);

  test_support::LogCapture log;
  // A start behind the end is not swapped: the whole curve comes back, and the log line is what
  // tells this from a successful trim.
  EXPECT_EQ(reader.GetCurveWithParameters(21, 0.75, 0.25).points.size(), whole.points.size());
  EXPECT_TRUE(log.Contains(
      "[GetCurveWithParameters()] Degenerate trim for curve 21, sweeping untrimmed curve"));
}

TEST(CurveParametersTest, CompositeParameterTablesOfTrimmedArcs) {
  auto model = TestModel::FromData(kDegreeUnits + kCurves);
  geometry::GeometryReader& reader = model->Reader();
  // A quarter circle segment spans 90 degree units, sampled at 12 points.
  SampledCurve arc = reader.GetCurveWithParameters(52, 0.0, 90.0);
  SampledCurve whole = reader.GetCurve(52, 3);
  ASSERT_EQ(arc.points.size(), whole.points.size());
  EXPECT_TRUE(Near(arc.points.back(), {0, 1, 0}));
  SampledCurve firstHalf = reader.GetCurveWithParameters(52, std::nullopt, 45.0);
  // 45 is 5.5 of the 11 steps, so the end falls midway along a chord. That midpoint lies on the
  // diagonal but slightly inside the circle, which is why x is compared with y and not with the
  // cosine of 45 degrees.
  EXPECT_NEAR(firstHalf.points.back().x, firstHalf.points.back().y, 1e-12);

  // A huge trim angle wraps in constant time; the table still builds.
  SampledCurve huge = reader.GetCurveWithParameters(55, 0.0, 1.0);
  EXPECT_FALSE(huge.points.empty());
  EXPECT_TRUE(geometry_test::AllFinite(huge));

  // A polyline that lost a point to merging has no per-point index parameter.
  test_support::LogCapture log;
  SampledCurve merged = reader.GetCurveWithParameters(62, 0.0, 1.0);
  // The four entries of #60 leave three distinct points, and all of them come back because nothing
  // is trimmed.
  EXPECT_EQ(merged.points.size(), 3u);
  EXPECT_TRUE(
      log.Contains("[GetCurveWithParameters()] Unsupported parameter trimming for curve 62 (type " +
                   std::to_string(geometry::ifc::IFCCOMPOSITECURVE) + "), using untrimmed curve"));
}

// The helpers differ outside their range. With lengths 0, 1, 3, a length of 2 is halfway along the
// second chord, (1,1,0). A length of 5 gives (5 - 1) / 2 = 2 chords past (1,0,0), so PointAtLength
// runs on to (1,4,0), while PointAtTableParameter stops at the last point, and at the first one
// for -1.
TEST(CurveParametersTest, PointAtParameterHelpers) {
  const Points points{{0, 0, 0}, {1, 0, 0}, {1, 2, 0}};
  EXPECT_TRUE(Near(geometry::PointAtIndexParameter(points, 1.5), {1, 1, 0}));
  EXPECT_TRUE(Near(geometry::PointAtIndexParameter(points, 2.0), {1, 2, 0}));
  EXPECT_TRUE(Near(geometry::PointAtIndexParameter(points, 0.25), {0.25, 0, 0}));
  const std::vector<double> lengths{0, 1, 3};
  EXPECT_TRUE(Near(geometry::PointAtLength(points, lengths, 2.0), {1, 1, 0}));
  EXPECT_TRUE(Near(geometry::PointAtLength(points, lengths, 5.0), {1, 4, 0}));
  EXPECT_TRUE(Near(geometry::PointAtTableParameter(points, lengths, 5.0), {1, 2, 0}));
  EXPECT_TRUE(Near(geometry::PointAtTableParameter(points, lengths, -1.0), {0, 0, 0}));
  // A single point has no span to cut, and two equal points have a total length of zero, so both
  // trims return an empty curve.
  EXPECT_TRUE(geometry::TrimPolylineByIndex({{0, 0, 0}}, 0.0, 1.0, 1).points.empty());
  EXPECT_TRUE(geometry::TrimPolylineByLength({{0, 0, 0}, {0, 0, 0}}, 0.0, 1.0, 1).points.empty());
}

}  // namespace
