// B-spline curves: the samples of the three kinds in 2D and 3D, the rational circle, reversal,
// the clamped end parameter, and degrees, knots and weights that cannot be sampled.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.h"
#include "geometry_internal.h"
#include "log_capture.h"
#include "test_model.h"

namespace {

using geometry::SampledCurve;
using geometry_test::AllFinite;
using geometry_test::Near;
using geometry_test::TestModel;
using Points = std::vector<glm::dvec3>;

constexpr char kOutOfBounds[] = "BSpline tPrime out of bounds\n";
constexpr char kMismatch[] = "Error: Knots and control points do not match\n";

// Curve #10 over the control points #1 (0,0), #2 (10,0), #3 (1,0), #4 (1,1), #5 (0,1) and the
// 3D points #6 (0,0,0), #7 (0,0,10).
std::string Model(const std::string& curve) {
  return "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((10.,0.));\n"
         "#3=IFCCARTESIANPOINT((1.,0.));\n#4=IFCCARTESIANPOINT((1.,1.));\n"
         "#5=IFCCARTESIANPOINT((0.,1.));\n#6=IFCCARTESIANPOINT((0.,0.,0.));\n"
         "#7=IFCCARTESIANPOINT((0.,0.,10.));\n#10=" +
         curve + ";\n";
}

// The curve as sampled, with what went to standard output and the log's error lines.
struct Sampled {
  SampledCurve curve;
  std::string notices;
  std::vector<std::string> errors;
};

Sampled Sample(const std::string& curve, uint8_t dimension, geometry::ExpressID id = 10) {
  auto model = TestModel::FromData(Model(curve));
  test_support::LogCapture log;
  Sampled result;
  ::testing::internal::CaptureStdout();
  result.curve = model->Reader().GetCurve(id, dimension);
  result.notices = ::testing::internal::GetCapturedStdout();
  result.errors = log.Texts(spdlog::level::err);
  return result;
}

Points Segment(glm::dvec3 a, glm::dvec3 b, int steps) {
  Points points;
  for (int i = 0; i <= steps; ++i) points.push_back(a + (b - a) * (i / double(steps)));
  return points;
}

void ExpectPoints(const SampledCurve& curve, const Points& expected, double tolerance = 1e-9) {
  ASSERT_EQ(curve.points.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(Near(curve.points[i], expected[i], tolerance)) << "point " << i;
  }
}

TEST(BSplineCurveTest, SamplesOfTheThreeKinds) {
  struct Case {
    const char* name;
    std::string curve;
    uint8_t dimension;
    Points expected;
  };
  const std::string line2D =
      "IFCBSPLINECURVEWITHKNOTS(1,(#1,#2),.POLYLINE_FORM.,.F.,.F.,(2,2),(0.,1.),.UNSPECIFIED.)";
  const Case cases[] = {
      // 21 samples in 2D at steps of 0.05, N + 1 = 3 in 3D.
      {"degree1_2D", line2D, 2, Segment({0, 0, 0}, {10, 0, 0}, 20)},
      {"degree1_3D", line2D, 3, Segment({0, 0, 0}, {10, 0, 0}, 2)},
      {"degree1_3D_points",
       "IFCBSPLINECURVEWITHKNOTS(1,(#6,#7),.POLYLINE_FORM.,.F.,.F.,(2,2),(0.,1.),.UNSPECIFIED.)", 3,
       Segment({0, 0, 0}, {0, 0, 10}, 2)},
      // Knot values only scale the parameter: (2, 2) over (4.925, 13.525) is the same line.
      {"shifted_knots",
       "IFCBSPLINECURVEWITHKNOTS(1,(#1,#2),.UNSPECIFIED.,.F.,.F.,(2,2),(4.925,13.525),"
       ".UNSPECIFIED.)",
       2, Segment({0, 0, 0}, {10, 0, 0}, 20)},
      // The supertype takes the uniform knots 0, 1, 2, 3: degree 1 over [1, 2].
      {"uniform_supertype", "IFCBSPLINECURVE(1,(#1,#2),.UNSPECIFIED.,.F.,.F.)", 3,
       Segment({0, 0, 0}, {10, 0, 0}, 2)},
      // Unit weights leave a rational curve polynomial.
      {"rational_unit_weights",
       "IFCRATIONALBSPLINECURVEWITHKNOTS(1,(#1,#2),.UNSPECIFIED.,.F.,.F.,(2,2),(0.,1.),"
       ".UNSPECIFIED.,(1.,1.))",
       3, Segment({0, 0, 0}, {10, 0, 0}, 2)},
      // Degree 0 keeps each control point over its own span.
      {"degree0",
       "IFCBSPLINECURVEWITHKNOTS(0,(#1,#2),.UNSPECIFIED.,.F.,.F.,(1,1,1),(0.,1.,2.),"
       ".UNSPECIFIED.)",
       3,
       {{0, 0, 0}, {10, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sampled sampled = Sample(c.curve, c.dimension);
    ExpectPoints(sampled.curve, c.expected);
    EXPECT_EQ(sampled.notices, "");
    EXPECT_EQ(sampled.errors, std::vector<std::string>{});
  }
}

TEST(BSplineCurveTest, RationalQuarterCircleLiesOnTheUnitCircle) {
  const std::string curve =
      "IFCRATIONALBSPLINECURVEWITHKNOTS(2,(#3,#4,#5),.CIRCULAR_ARC.,.F.,.F.,(3,3),(0.,1.),"
      ".UNSPECIFIED.,(1.,0.707106781186548,1.))";
  for (uint8_t dimension : {2, 3}) {
    SCOPED_TRACE(int(dimension));
    const Sampled sampled = Sample(curve, dimension);
    ASSERT_EQ(sampled.curve.points.size(), dimension == 2 ? 21u : 4u);
    EXPECT_TRUE(Near(sampled.curve.points.front(), {1, 0, 0}, 1e-12));
    EXPECT_TRUE(Near(sampled.curve.points.back(), {0, 1, 0}, 1e-12));
    double previousAngle = -1.0;
    for (const glm::dvec3& p : sampled.curve.points) {
      EXPECT_NEAR(glm::length(p), 1.0, 1e-12);
      EXPECT_EQ(p.z, 0.0);
      const double angle = std::atan2(p.y, p.x);
      EXPECT_GT(angle, previousAngle);  // in order along the arc
      previousAngle = angle;
    }
    EXPECT_EQ(sampled.notices, "");
  }
}

// A segment with SameSense .F. reverses the curve, as for polylines; GetEdge's invert does too.
TEST(BSplineCurveTest, ReversedBySenseAndByTheEdgeDirection) {
  auto model = TestModel::FromData(
      Model("IFCBSPLINECURVEWITHKNOTS(1,(#1,#2),.UNSPECIFIED.,.F.,.F.,(2,2),(0.,1.),"
            ".UNSPECIFIED.)") +
      "#11=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.F.,#10);\n#12=IFCCOMPOSITECURVE((#11),.F.);\n"
      "#20=IFCCARTESIANPOINT((0.,0.,0.));\n#21=IFCCARTESIANPOINT((10.,0.,0.));\n"
      "#22=IFCVERTEXPOINT(#20);\n#23=IFCVERTEXPOINT(#21);\n#24=IFCEDGECURVE(#22,#23,#10,.T.);\n");
  geometry::GeometryReader& reader = model->Reader();
  ExpectPoints(reader.GetCurve(12, 2), Segment({10, 0, 0}, {0, 0, 0}, 20));
  ExpectPoints(reader.GetCurve(12, 3), Segment({10, 0, 0}, {0, 0, 0}, 2));
  ExpectPoints(reader.GetEdge(24), Segment({10, 0, 0}, {0, 0, 0}, 2));
}

// Rounding carries t = 1 a hair past the last knot of (4.925, 4.925, 13.525, 13.525); the
// parameter is clamped, so the curve ends on its last control point, not at the origin.
TEST(BSplineCurveTest, EndParameterPastTheLastKnotIsClamped) {
  const std::vector<double> knots{4.925, 4.925, 13.525, 13.525};
  ASSERT_GT((13.525 - 4.925) * 1.0 + 4.925, 13.525);  // the rounding the clamp is for
  const std::vector<glm::dvec3> points{{1, 2, 3}, {5, 6, 7}};
  const std::vector<double> weights{1.0, 1.0};
  ::testing::internal::CaptureStdout();
  const std::optional<glm::dvec3> end =
      geometry::InterpolateRationalBSplineCurveWithKnots(1.0, 1, points, knots, weights);
  const std::vector<glm::dvec3> samples =
      geometry::GetRationalBSplineCurveWithKnots(1, points, knots, weights);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(Near(*end, {5, 6, 7}, 1e-12));
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_TRUE(Near(samples.back(), {5, 6, 7}, 1e-12));

  // Beyond [0, 1] the parameter is held at the ends; a parameter that is no number, or knots
  // so far apart that the mapped parameter overflows, gives no point and the notice.
  const std::vector<glm::dvec2> flat{{1, 2}, {5, 6}};
  const std::optional<glm::dvec2> before =
      geometry::InterpolateRationalBSplineCurveWithKnots(-0.5, 1, flat, knots, weights);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(*before, glm::dvec2(1, 2));
  const std::vector<double> wide{-1.7e308, -1.7e308, 1.7e308, 1.7e308};
  for (const auto& [t, knotsUsed] : {std::pair{std::nan(""), knots}, std::pair{0.5, wide}}) {
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(
        geometry::InterpolateRationalBSplineCurveWithKnots(t, 1, points, knotsUsed, weights));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kOutOfBounds);
  }
}

// Knot vectors that do not fit the control points print the notice once and are cut, or padded
// with their last knot, to degree + 1 + N entries; no multiplicity is expanded beyond that.
TEST(BSplineCurveTest, MismatchedKnotsAreNoticedAndFitted) {
  struct Case {
    const char* name;
    std::string lists;  // multiplicities, knots
    Points expected3D;
  };
  const Case cases[] = {
      // (3, 3) for three points of degree 1: (0, 0, 0, 1, 1) cut from (0, 0, 0, 1, 1, 1), so
      // the first point has an empty span.
      {"too_many", "(3,3),(0.,1.)", {{1, 1, 0}, {2.0 / 3, 1, 0}, {1.0 / 3, 1, 0}, {0, 1, 0}}},
      // (1, 1): (0, 1) padded to (0, 1, 1, 1, 1), all of [0, 1] in the first span's end.
      {"too_few", "(1,1),(0.,1.)", {{0, 1, 0}}},
      {"huge_multiplicity", "(2000000000,2),(0.,1.)", {{0, 1, 0}}},
      // A multiplicity without its knot adds nothing: (0, 0, 1) padded with 1.
      {"lists_differ", "(2,1,1),(0.,1.)", {{1, 0, 0}, {1, 1.0 / 3, 0}, {1, 2.0 / 3, 0}, {0, 1, 0}}},
      {"negative_multiplicity",
       "(2,-5,2),(0.,0.5,1.)",
       {{1, 0, 0}, {1, 1.0 / 3, 0}, {1, 2.0 / 3, 0}, {0, 1, 0}}},
      {"multiplicity_is_text",
       "(2,'a',2),(0.,0.5,1.)",
       {{1, 0, 0}, {1, 1.0 / 3, 0}, {1, 2.0 / 3, 0}, {0, 1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string curve = "IFCBSPLINECURVEWITHKNOTS(1,(#3,#4,#5),.UNSPECIFIED.,.F.,.F.," +
                              c.lists + ",.UNSPECIFIED.)";
    const Sampled sampled3D = Sample(curve, 3);
    EXPECT_EQ(sampled3D.notices, kMismatch);
    EXPECT_TRUE(AllFinite(sampled3D.curve));
    ExpectPoints(sampled3D.curve, c.expected3D);
    const Sampled sampled2D = Sample(curve, 2);
    EXPECT_EQ(sampled2D.notices, kMismatch);
    EXPECT_FALSE(sampled2D.curve.points.empty());
    EXPECT_TRUE(AllFinite(sampled2D.curve));
  }
}

// Degrees that would read outside the arrays are refused with one line; knots out of order,
// a missing knot list and weights that are missing, zero or negative give no curve.
TEST(BSplineCurveTest, UnusableCurvesGiveNoPoints) {
  struct Case {
    const char* name;
    std::string curve;
    std::vector<std::string> errors;
    std::string notices;
  };
  const Case cases[] = {
      {"negative_degree",
       "IFCBSPLINECURVEWITHKNOTS(-1,(#1,#2),.UNSPECIFIED.,.F.,.F.,(1,1,1),(0.,1.,2.),"
       ".UNSPECIFIED.)",
       {"[ComputeCurve()] invalid B-spline degree -1 for 2 control points in #10"},
       ""},
      {"degree_of_point_count",
       "IFCBSPLINECURVEWITHKNOTS(2,(#1,#2),.UNSPECIFIED.,.F.,.F.,(3,2),(0.,1.),.UNSPECIFIED.)",
       {"[ComputeCurve()] invalid B-spline degree 2 for 2 control points in #10"},
       ""},
      {"degree_beyond_the_limit",
       "IFCBSPLINECURVE(65,(" +
           [] {
             std::string refs = "#1";
             for (int i = 0; i < 70; ++i) refs += ",#2";
             return refs;
           }() +
           "),.UNSPECIFIED.,.F.,.F.)",
       {"[ComputeCurve()] invalid B-spline degree 65 for 71 control points in #10"},
       ""},
      {"degree_beyond_64_bits",
       "IFCBSPLINECURVE(99999999999999999999,(#1,#2),.UNSPECIFIED.,.F.,.F.)",
       {"[ComputeCurve()] invalid B-spline degree 9223372036854775807 for 2 control points in "
        "#10"},
       ""},
      {"no_control_points",
       "IFCBSPLINECURVE(0,(),.UNSPECIFIED.,.F.,.F.)",
       {"[ComputeCurve()] invalid B-spline degree 0 for 0 control points in #10"},
       ""},
      {"knots_out_of_order",
       "IFCBSPLINECURVEWITHKNOTS(1,(#1,#2),.UNSPECIFIED.,.F.,.F.,(2,2),(1.,0.),.UNSPECIFIED.)",
       {},
       ""},
      {"no_knots",
       "IFCBSPLINECURVEWITHKNOTS(1,(#1,#2),.UNSPECIFIED.,.F.,.F.,(),(),.UNSPECIFIED.)",
       {},
       kMismatch},
      {"zero_weight",
       "IFCRATIONALBSPLINECURVEWITHKNOTS(1,(#1,#2),.UNSPECIFIED.,.F.,.F.,(2,2),(0.,1.),"
       ".UNSPECIFIED.,(1.,0.))",
       {},
       ""},
      {"negative_weight",
       "IFCRATIONALBSPLINECURVEWITHKNOTS(1,(#1,#2),.UNSPECIFIED.,.F.,.F.,(2,2),(0.,1.),"
       ".UNSPECIFIED.,(1.,-1.))",
       {},
       ""},
      {"too_few_weights",
       "IFCRATIONALBSPLINECURVEWITHKNOTS(1,(#1,#2),.UNSPECIFIED.,.F.,.F.,(2,2),(0.,1.),"
       ".UNSPECIFIED.,(1.))",
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint8_t dimension : {2, 3}) {
      const Sampled sampled = Sample(c.curve, dimension);
      EXPECT_TRUE(sampled.curve.points.empty());
      EXPECT_EQ(sampled.errors, c.errors);
      EXPECT_EQ(sampled.notices, c.notices);
    }
  }
}

// The direct entries refuse the same arrays without reading outside them.
TEST(BSplineCurveTest, DirectEntriesRefuseUnusableArrays) {
  const std::vector<glm::dvec3> points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  const std::vector<double> weights{1, 1, 1};
  struct Case {
    const char* name;
    int64_t degree;
    std::vector<double> knots;
    std::vector<double> weights;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"short_knots", 2, {0, 0, 0, 1, 1}, weights},
      {"long_knots", 1, {0, 0, 0.5, 1, 1, 1}, weights},
      {"degree_of_point_count", 3, {0, 0, 0, 0, 1, 1, 1}, weights},
      {"infinite_knot", 1, {0, 0, 1, inf, inf}, weights},
      {"weight_count", 1, {0, 0, 0.5, 1, 1}, {1, 1}},
      {"nan_weight", 1, {0, 0, 0.5, 1, 1}, {1, std::nan(""), 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(geometry::InterpolateRationalBSplineCurveWithKnots(0.5, c.degree, points, c.knots,
                                                                    c.weights));
    EXPECT_TRUE(
        geometry::GetRationalBSplineCurveWithKnots(c.degree, points, c.knots, c.weights).empty());
  }
  EXPECT_TRUE(geometry::IsUsableBSpline(2, 3, std::vector<double>{0, 0, 0, 1, 1, 1}, weights));
}

// The basin's four closed edge curves (degree 3, seven control points of which the last three
// repeat the first three) sample as closed loops of N + 1 points.
TEST(BSplineCurveTest, PeriodicCurvesOfTheBasinSampleClosed) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/sample-models/basin-advanced-brep.ifc");
  TestModel model(geometry_test::ReadFileText(path));
  ASSERT_TRUE(model.Tokenized());
  const std::vector<geometry::ExpressID> ids =
      model.Store().GetIdsOfType(geometry::ifc::IFCBSPLINECURVEWITHKNOTS);
  ASSERT_EQ(ids.size(), 4u);
  test_support::LogCapture log;
  for (geometry::ExpressID id : ids) {
    SCOPED_TRACE(id);
    ::testing::internal::CaptureStdout();
    const SampledCurve curve = model.Reader().GetCurve(id, 3);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(curve.points.size(), 8u);
    EXPECT_TRUE(Near(curve.points.front(), curve.points.back(), 1e-9));
    // A closed loop of seven distinct points around its centre.
    glm::dvec3 centre(0.0);
    for (size_t i = 0; i + 1 < curve.points.size(); ++i) centre += curve.points[i];
    centre /= 7.0;
    for (size_t i = 0; i + 1 < curve.points.size(); ++i) {
      EXPECT_GT(glm::distance(curve.points[i], curve.points[i + 1]), 1e-3);
      EXPECT_GT(glm::distance(curve.points[i], centre), 1e-3);
    }
  }
  EXPECT_EQ(log.ErrorCount(), 0u);
}

}  // namespace
