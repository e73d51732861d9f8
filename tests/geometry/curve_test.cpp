/*
 * Checks the points the reader produces for whole curves: polylines, composites, trimmed lines and
 * indexed curves, in 2D and 3D. Each test loads a small model from entity text and compares the
 * sampled points, and where it matters the tangents or arc ranges, with worked values. Bad input
 * is part of the contract: depending on the fault, the reader drops an element or returns an empty
 * curve, and it names the entity in the log. Log captures are therefore scoped tightly, so that a
 * check for no errors does not see the lines of a deliberate failure.
 */
#include <gtest/gtest.h>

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

// #2 and #3 are different entities at the same place, so #10 has four entries but three distinct
// points. #11 and #12 wrap it with opposite senses. #18 continues it with #16, which starts where
// #10 ends, and carries the self-intersection flag. #19 mixes two good points with a string, an
// unset value and a reference to the absent #99.
const char* kPolylines =
    "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.));\n"
    "#3=IFCCARTESIANPOINT((1.,0.));\n#4=IFCCARTESIANPOINT((1.,1.));\n"
    "#10=IFCPOLYLINE((#1,#2,#3,#4));\n"
    "#11=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.F.,#10);\n"
    "#12=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#10);\n"
    "#13=IFCCOMPOSITECURVE((#11),.F.);\n#14=IFCCOMPOSITECURVE((#12),.F.);\n"
    "#15=IFCCARTESIANPOINT((1.,5.));\n#16=IFCPOLYLINE((#4,#15));\n"
    "#17=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#16);\n"
    "#18=IFCCOMPOSITECURVE((#12,#17),.T.);\n"
    "#19=IFCPOLYLINE((#1,'x',$,#99,#4));\n";

// Checks that equal neighbours merge, that a segment's sense flag turns its points round, and that
// joints are not doubled.
TEST(CurveTest, PolylinesAndCompositeCurvesWithSenses) {
  auto model = TestModel::FromData(kPolylines);
  geometry::GeometryReader& reader = model->Reader();
  const Points forward{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  const Points backward{{1, 1, 0}, {1, 0, 0}, {0, 0, 0}};
  {
    test_support::LogCapture log;
    ExpectPoints(reader.GetCurve(10, 2), forward);
    ExpectPoints(reader.GetCurve(10, 3), forward);
    // Composite 13 uses #10 with sense .F. and so returns it backwards, while 14 uses the same
    // polyline with .T. and keeps its order.
    ExpectPoints(reader.GetCurve(13, 2), backward);
    ExpectPoints(reader.GetCurve(14, 2), forward);
    EXPECT_EQ(log.ErrorCount(), 0u);
  }
  {
    // The joint of two segments appears once; the self-intersection flag only logs.
    test_support::LogCapture log;
    ExpectPoints(reader.GetCurve(18, 2), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 5, 0}});
    EXPECT_TRUE(log.Contains("[ComputeCurve()] Self intersecting composite curve 18"));
  }
  {
    // Elements that are no usable point are skipped, each with its reader's line.
    test_support::LogCapture log;
    ExpectPoints(reader.GetCurve(19, 2), {{0, 0, 0}, {1, 1, 0}});
    EXPECT_TRUE(log.Contains("[GetCartesianPoint2D()] invalid point 99"));
  }
}

// The invert flag is set by the caller in the parameters, separately from any sense flag in the
// model. It turns a polyline and a trimmed line round, but a circle keeps its direction.
TEST(CurveTest, InvertReversesEveryCurveKindButCircles) {
  auto model = TestModel::FromData(
      std::string(kPolylines) +
      "#30=IFCCARTESIANPOINT((0.,0.,0.));\n#31=IFCDIRECTION((1.,0.,0.));\n"
      "#32=IFCVECTOR(#31,1.);\n#33=IFCLINE(#30,#32);\n"
      "#34=IFCTRIMMEDCURVE(#33,(IFCPARAMETERVALUE(1.)),(IFCPARAMETERVALUE(3.)),.T.,.PARAMETER.);\n"
      "#35=IFCAXIS2PLACEMENT2D(#1,$);\n#36=IFCCIRCLE(#35,1.);\n");
  geometry::GeometryReader& reader = model->Reader();
  // Starts from the defaults and changes two fields, so the remaining parameters are those of an
  // ordinary read.
  geometry::CurveParams params = geometry::InitCurveParams();
  params.invert = true;
  params.dimension = 3;
  SampledCurve polyline;
  reader.ComputeCurveById(10, polyline, params);
  ExpectPoints(polyline, {{1, 1, 0}, {1, 0, 0}, {0, 0, 0}});
  SampledCurve line;
  reader.ComputeCurveById(34, line, params);
  // Without the flag this trim runs from x = 1 to x = 3.
  ExpectPoints(line, {{3, 0, 0}, {1, 0, 0}});
  SampledCurve circle;
  reader.ComputeCurveById(36, circle, params);
  ASSERT_EQ(circle.points.size(), 12u);
  // The second point tells the direction: it lies at +1/11 of a turn, where a reversed circle
  // would have a negative y. The first point would be the same either way.
  EXPECT_TRUE(Near(circle.points[1],
                   {std::cos(geometry::kTwoPi / 11), std::sin(geometry::kTwoPi / 11), 0}));
}

// The vector of #4 has length 2, which separates the two ways to trim: parameter 3 lies at x = 6,
// but a length measure of 3 lies at x = 3. #12 pairs a point with a parameter. #26 multiplies a
// parameter of 1E300 by a vector of length 1E300, which is more than a double can hold.
const char* kLines =
    "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCDIRECTION((1.,0.));\n#3=IFCVECTOR(#2,2.);\n"
    "#4=IFCLINE(#1,#3);\n"
    "#5=IFCTRIMMEDCURVE(#4,(IFCPARAMETERVALUE(1.)),(IFCPARAMETERVALUE(3.)),.T.,.PARAMETER.);\n"
    "#6=IFCTRIMMEDCURVE(#4,(IFCPARAMETERVALUE(1.)),(IFCPARAMETERVALUE(3.)),.F.,.PARAMETER.);\n"
    "#7=IFCTRIMMEDCURVE(#6,(IFCPARAMETERVALUE(1.)),(IFCPARAMETERVALUE(3.)),.F.,.PARAMETER.);\n"
    "#8=IFCTRIMMEDCURVE(#4,(IFCLENGTHMEASURE(1.)),(IFCLENGTHMEASURE(3.)),.T.,.PARAMETER.);\n"
    "#9=IFCCARTESIANPOINT((5.,1.));\n#10=IFCCARTESIANPOINT((7.,1.));\n"
    "#11=IFCTRIMMEDCURVE(#4,(#9),(#10),.T.,.CARTESIAN.);\n"
    "#12=IFCTRIMMEDCURVE(#4,(#9),(IFCPARAMETERVALUE(3.)),.T.,.CARTESIAN.);\n"
    "#20=IFCCARTESIANPOINT((1.,2.,3.));\n#21=IFCDIRECTION((0.,0.,1.));\n"
    "#22=IFCVECTOR(#21,2.);\n#23=IFCLINE(#20,#22);\n"
    "#24=IFCTRIMMEDCURVE(#23,(IFCPARAMETERVALUE(2.)),(IFCPARAMETERVALUE(2.)),.T.,.PARAMETER.);\n"
    "#25=IFCTRIMMEDCURVE(#23,(IFCLENGTHMEASURE(1.)),(IFCLENGTHMEASURE(3.)),.F.,.PARAMETER.);\n"
    "#26=IFCTRIMMEDCURVE(#28,(IFCPARAMETERVALUE(1E300)),(IFCPARAMETERVALUE(3.)),.T.,.PARAMETER.);\n"
    "#27=IFCVECTOR(#21,1E300);\n#28=IFCLINE(#20,#27);"
    "\n";

// Trims given as parameters, lengths and points must agree on order: the result runs from trim 1
// to trim 2 whatever the sense flag says. In 3D, parameter 2 on #23 gives z = 3 + 2 * 2 = 7, while
// the lengths 1 and 3 give z = 4 and z = 6.
TEST(CurveTest, TrimmedLines) {
  auto model = TestModel::FromData(kLines);
  geometry::GeometryReader& reader = model->Reader();
  struct Case {
    const char* name;
    geometry::ExpressID id;
    uint8_t dimension;
    Points expected;
  };
  // Case 7 trims the trimmed curve #6 instead of the line itself, so the sense flags of two levels
  // meet.
  const Case cases[] = {
      {"2D parameters", 5, 2, {{2, 0, 0}, {6, 0, 0}}},
      {"sense agreement keeps a line from trim 1 to trim 2", 6, 2, {{2, 0, 0}, {6, 0, 0}}},
      {"two disagreeing senses agree", 7, 2, {{2, 0, 0}, {6, 0, 0}}},
      {"2D lengths along the unit direction", 8, 2, {{1, 0, 0}, {3, 0, 0}}},
      {"2D points", 11, 2, {{5, 1, 0}, {7, 1, 0}}},
      {"3D equal parameters", 24, 3, {{1, 2, 7}}},
      {"3D lengths along the unit direction", 25, 3, {{1, 2, 4}, {1, 2, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    ExpectPoints(reader.GetCurve(c.id, c.dimension), c.expected);
    EXPECT_EQ(log.ErrorCount(), 0u);
  }
  SampledCurve single = reader.GetCurve(24, 3);
  // Equal trims leave one point, from which no direction can be derived, so the tangents have to
  // come from the line. They are of unit length although the vector has length 2.
  EXPECT_EQ(single.endTangent, glm::dvec3(0, 0, 1));
  ASSERT_EQ(single.startTangents.size(), 1u);
  EXPECT_EQ(single.startTangents[0], glm::dvec3(0, 0, 1));

  test_support::LogCapture log;
  // An untrimmed line is infinite and has no points to give, but this is not an error. The error
  // count has to be checked before the failing curves below add their own lines to the same
  // capture.
  EXPECT_TRUE(reader.GetCurve(4, 2).points.empty());
  EXPECT_EQ(log.ErrorCount(), 0u);
  EXPECT_TRUE(reader.GetCurve(12, 2).points.empty());
  // The line names #4, the basis curve, and not the trimmed curve 12 that was asked for.
  EXPECT_TRUE(log.Contains("[ComputeCurve()] Unsupported trimmingselect 2D IFCLINE 4"));
  EXPECT_TRUE(reader.GetCurve(12, 3).points.empty());
  EXPECT_TRUE(log.Contains("[ComputeCurve()] Unsupported trimmingselect 3D IFCLINE 4"));
  EXPECT_TRUE(reader.GetCurve(26, 3).points.empty());
  // The product of 1E300 and 1E300 overflows to infinity. The curve is then dropped as a whole, so
  // no infinite coordinate reaches the caller.
  EXPECT_TRUE(log.Contains("[ComputeCurve()] non-finite trim in curve 28"));
}

// Point indices count from 1. #8 mixes good segments with bad ones: (2,4) points past the three
// points, the arc (1,2) lacks an index, and (0,1) starts below the range. #15 and #17 ask for an
// arc through collinear points. The index in #18 does not fit into 32 bits.
const char* kIndexed =
    "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(1.,1.,0.)),$);\n"
    "#2=IFCCARTESIANPOINTLIST2D(((0.,0.),(1.,0.),(1.,1.)),$);\n"
    "#3=IFCINDEXEDPOLYCURVE(#1,(IFCLINEINDEX((1,2)),IFCLINEINDEX((2,3))),.F.);\n"
    "#4=IFCINDEXEDPOLYCURVE(#2,(IFCLINEINDEX((1,2)),IFCLINEINDEX((2,3))),.F.);\n"
    "#5=IFCINDEXEDPOLYCURVE(#2,$,$);\n"
    "#6=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.F.,#4);\n#7=IFCCOMPOSITECURVE((#6),.F.);\n"
    "#8=IFCINDEXEDPOLYCURVE(#2,(IFCLINEINDEX((1,2)),IFCLINEINDEX((2,4)),IFCARCINDEX((1,2)),"
    "IFCLINEINDEX((0,1)),IFCLINEINDEX((2,3))),.T.);\n"
    "#10=IFCCARTESIANPOINTLIST2D(((1.,0.),(0.,1.),(-1.,0.),(-1.,-1.)),$);\n"
    "#11=IFCINDEXEDPOLYCURVE(#10,(IFCARCINDEX((1,2,3)),IFCLINEINDEX((3,4))),$);\n"
    "#12=IFCCARTESIANPOINTLIST3D(((1.,0.,0.),(0.,1.,0.),(-1.,0.,0.)),$);\n"
    "#13=IFCINDEXEDPOLYCURVE(#12,(IFCARCINDEX((1,2,3))),$);\n"
    "#14=IFCCARTESIANPOINTLIST2D(((0.,0.),(1.,0.),(2.,0.)),$);\n"
    "#15=IFCINDEXEDPOLYCURVE(#14,(IFCARCINDEX((1,2,3))),$);\n"
    "#16=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,1.,1.),(2.,2.,2.)),$);\n"
    "#17=IFCINDEXEDPOLYCURVE(#16,(IFCARCINDEX((1,2,3))),$);\n"
    "#18=IFCINDEXEDPOLYCURVE(#14,(IFCLINEINDEX((1,99999999999))),$);\n"
    "#19=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.F.,#11);\n#20=IFCCOMPOSITECURVE((#19),.F.);\n";

// Covers line and arc segments, the damage a bad segment may do, and arcPieces, which holds the
// first and last point index of an arc.
TEST(CurveTest, IndexedPolyCurves) {
  auto model = TestModel::FromData(kIndexed);
  geometry::GeometryReader& reader = model->Reader();
  {
    test_support::LogCapture log;
    // 3D line segments keep the shared point twice, 2D ones once.
    ExpectPoints(reader.GetCurve(3, 3), {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    ExpectPoints(reader.GetCurve(4, 2), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    ExpectPoints(reader.GetCurve(5, 2), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    // Reversed under the same sense rule as polylines.
    ExpectPoints(reader.GetCurve(7, 2), {{1, 1, 0}, {1, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(log.ErrorCount(), 0u);
  }
  {
    test_support::LogCapture log;
    // Bad segments are left out one by one, and the good ones, (1,2) and (2,3), still form the
    // curve.
    ExpectPoints(reader.GetCurve(8, 2), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    EXPECT_TRUE(log.Contains("[ComputeCurve()] Self intersecting ifcindexedpolycurve 8"));
    EXPECT_TRUE(log.Contains("[ComputeCurve()] invalid segment index in ifcindexedpolycurve 8"));
    EXPECT_TRUE(
        log.Contains("[ComputeCurve()] ifcarcindex needs three indices in ifcindexedpolycurve 8"));
    // One line for the self-intersection flag, two for the invalid segments (2,4) and (0,1), and
    // one for the arc with two indices.
    EXPECT_EQ(log.ErrorCount(), 4u);
    EXPECT_TRUE(reader.GetCurve(18, 2).points.empty());
    EXPECT_TRUE(log.Contains("[ComputeCurve()] invalid segment index in ifcindexedpolycurve 18"));
  }
  {
    SampledCurve arc = reader.GetCurve(11, 2);
    ASSERT_EQ(arc.points.size(), 18u);  // 17 arc points and the line's end
    EXPECT_TRUE(Near(arc.points[0], {1, 0, 0}));
    // The 17 arc points make 16 equal steps over the half circle, so its top is at index 8.
    EXPECT_TRUE(Near(arc.points[8], {0, 1, 0}));
    EXPECT_TRUE(Near(arc.points[16], {-1, 0, 0}));
    EXPECT_TRUE(Near(arc.points[17], {-1, -1, 0}));
    for (size_t i = 0; i < 17; ++i) EXPECT_NEAR(glm::length(arc.points[i]), 1.0, 1e-12);
    // The arc covers points 0 to 16. Point 17 belongs to the line segment and stays outside the
    // range.
    EXPECT_EQ(arc.arcPieces, (std::vector<uint32_t>{0, 16}));
  }
  {
    SampledCurve reversed = reader.GetCurve(20, 2);
    ASSERT_EQ(reversed.points.size(), 18u);
    EXPECT_TRUE(Near(reversed.points[0], {-1, -1, 0}));
    EXPECT_TRUE(Near(reversed.points[17], {1, 0, 0}));
    // Reversing 18 points moves index i to 17 - i, so the arc's ends 0 and 16 become 17 and 1. The
    // pair is stored in rising order again.
    EXPECT_EQ(reversed.arcPieces, (std::vector<uint32_t>{1, 17}));
  }
  {
    SampledCurve arc3D = reader.GetCurve(13, 3);
    // In 3D the same half circle has 13 points, not 17, so its top moves to index 6.
    ASSERT_EQ(arc3D.points.size(), 13u);
    EXPECT_TRUE(Near(arc3D.points[6], {0, 1, 0}));
    EXPECT_EQ(arc3D.arcPieces.size(), 2u);
  }
  {
    // Collinear arc points become the straight run through them, in 2D and in 3D.
    test_support::LogCapture log;
    SampledCurve flat = reader.GetCurve(15, 2);
    ExpectPoints(flat, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    // No circle passes through collinear points, so the result must not be marked as an arc.
    EXPECT_TRUE(flat.arcPieces.empty());
    EXPECT_TRUE(log.Contains("3 Point Arc - Error: wrong points"));
    SampledCurve flat3D = reader.GetCurve(17, 3);
    ExpectPoints(flat3D, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}});
    EXPECT_TRUE(AllFinite(flat3D));
  }
}

// Each entry of a segment reads as its 1-based point index, or as 0 (which the curve refuses
// later) when it is no index: a real, a negative value, one beyond 32 bits, an INTEGER text with
// more than digits. Integers inside the value's parentheses count at any depth.
TEST(CurveTest, IndexedSegmentEntries) {
  struct Case {
    std::string segments;
    std::vector<std::vector<uint32_t>> indices;
    // Whether the list is reported as malformed. Segments completed before the fault are kept, and
    // the one being read when it occurs is dropped.
    bool malformed;
  };
  // 4294967295 is the largest 32-bit value and still reads as itself, while the next number up
  // becomes 0. An unset entry breaks its segment, and a reference in place of a segment ends the
  // list after the good one.
  const Case cases[] = {
      {"(IFCLINEINDEX((1,2)),IFCARCINDEX((2,3,4)))", {{1, 2}, {2, 3, 4}}, false},
      {"(IFCLINEINDEX((1,2.5,-3,0)))", {{1, 0, 0, 0}}, false},
      {"(IFCLINEINDEX((4294967295,4294967296,99999999999999999999)))",
       {{4294967295u, 0, 0}},
       false},
      {"(IFCLINEINDEX((1e5,7)))", {{0, 7}}, false},
      {"(IFCLINEINDEX((1,(2,(3)))))", {{1, 2, 3}}, false},
      {"()", {}, false},
      {"(IFCLINEINDEX((1,$)))", {}, true},
      {"(IFCLINEINDEX((1,2)),#4)", {{1, 2}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segments);
    // The point list #2 is not defined, because only the segment list is read and no curve is
    // built.
    auto model = TestModel::FromData("#1=IFCINDEXEDPOLYCURVE(#2," + c.segments + ",$);\n");
    test_support::LogCapture log;
    // ReadIndexedSegments takes no position and reads from where the store stands, so the seek
    // must come first. Arguments count from 0, which makes 1 the segment list.
    model->Store().SeekLineArgument(1, 1);
    std::vector<std::vector<uint32_t>> indices;
    for (const geometry::IndexedSegment& segment : model->Reader().ReadIndexedSegments()) {
      indices.push_back(segment.indices);
    }
    EXPECT_EQ(indices, c.indices);
    EXPECT_EQ(log.Contains("[ReadIndexedSegments()] malformed segment list 1"), c.malformed);
  }
}

// Curves can refer to themselves or nest without end, so the reader must give up with an error
// instead of recursing until the stack runs out.
TEST(CurveTest, UnsupportedAndSelfReferringCurves) {
  std::string lines =
      "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.));\n"
      "#3=IFCPOLYLINE((#1,#2));\n"
      "#10=IFCCOMPOSITECURVE((#11),.F.);\n#11=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#10);\n"
      "#20=IFCTRIMMEDCURVE(#20,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(1.)),.T.,.PARAMETER.);\n"
      "#30=IFCOFFSETCURVE2D(#3,1.,.F.);\n"
      "#31=IFCCOMPOSITECURVE((#32,#32),.F.);\n#32=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#3);\n";
  // A chain of composite segments nested deeper than the limit.
  for (int i = 0; i < 300; ++i) {
    lines += "#" + std::to_string(1000 + 2 * i) + "=IFCCOMPOSITECURVE((#" +
             std::to_string(1001 + 2 * i) + "),.F.);\n#" + std::to_string(1001 + 2 * i) +
             "=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#" +
             std::to_string(i < 299 ? 1002 + 2 * i : 3) + ");\n";
  }
  auto model = TestModel::FromData(lines);
  geometry::GeometryReader& reader = model->Reader();
  struct Case {
    geometry::ExpressID id;
    const char* error;
  };
  // A cycle is reported at the entity where the walk meets itself again: 10 when it starts at 10,
  // and 11 when it starts at the segment. An id with no entity, 77, is reported like an
  // unsupported type. The long chain stops at 1512, the composite with i = 256, after the 256
  // composites from 1000 to 1510.
  const Case cases[] = {
      {10, "[ComputeCurve()] cyclic or too deeply nested curve 10"},
      {11, "[ComputeCurve()] cyclic or too deeply nested curve 11"},
      {20, "[ComputeCurve()] cyclic or too deeply nested curve 20"},
      {30, "[ComputeCurve()] Unsupported curve type 30"},
      {77, "[ComputeCurve()] Unsupported curve type 77"},
      {1000, "[ComputeCurve()] cyclic or too deeply nested curve 1512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    test_support::LogCapture log;
    EXPECT_TRUE(reader.GetCurve(c.id, 2).points.empty());
    EXPECT_TRUE(log.Contains(c.error));
  }
  // The same segment twice is a repetition, not a cycle.
  test_support::LogCapture log;
  // A guard that remembered finished curves would refuse the second use of #32. All four points
  // stay, because the first pass ends at (1,0,0) and the second starts at (0,0,0), so there is no
  // shared joint to merge.
  ExpectPoints(reader.GetCurve(31, 2), {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(log.ErrorCount(), 0u);
}

}  // namespace
