/*
 * Builds small IFC models as text, reads them back through the model's reader, and compares
 * points, edge numbers and log lines with exact expected values. Two sorts of loop run through the
 * tests: poly loops list their points directly and carry no edge numbers, while edge loops are
 * joined from edges and carry one edge number per point. GetBound puts a kind and an orientation
 * on top of the loop that GetLoop gives, and turns the loop when the orientation is false. Tests
 * that look at the log create their capture before the reads it has to see.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "geometry.h"
#include "log_capture.h"
#include "test_model.h"

namespace {

using geometry::BoundLoop;
using geometry::SampledCurve;
using geometry_test::TestModel;

// These must agree with the coordinates in kPoints. Zeros and ones are exact in a double, so the
// tests can compare points with plain equality and no tolerance.
const glm::dvec3 A(0, 0, 0), B(1, 0, 0), C(1, 1, 0);

// Points A, B, C as #1, #2, #3 with vertices #11, #12, #13.
const std::string kPoints =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCCARTESIANPOINT((1.,0.,0.));"
    "#3=IFCCARTESIANPOINT((1.,1.,0.));#11=IFCVERTEXPOINT(#1);#12=IFCVERTEXPOINT(#2);"
    "#13=IFCVERTEXPOINT(#3);";

// A triangle of straight edges A-B, B-C, C-A, each used with `sense`, in edge loop #30.
std::string TriangleEdgeLoop(const std::string& sense) {
  // The argument lands between two dots, so it must be the bare letter: "T" becomes ".T.". The
  // stars mark derived attributes: an oriented edge takes its ends from the edge it refers to.
  return kPoints +
         "#21=IFCEDGE(#11,#12);#22=IFCEDGE(#12,#13);#23=IFCEDGE(#13,#11);"
         "#24=IFCORIENTEDEDGE(*,*,#21,." +
         sense + ".);#25=IFCORIENTEDEDGE(*,*,#22,." + sense + ".);#26=IFCORIENTEDEDGE(*,*,#23,." +
         sense + ".);#30=IFCEDGELOOP((#24,#25,#26));";
}

TEST(BoundTest, PolyLoopBoundsFollowTheirOrientation) {
  struct Case {
    std::string name;
    std::string bound;
    uint32_t kind;
    bool orientation;
    std::vector<glm::dvec3> points;
  };
  // The points are in the order expected after the orientation is applied: the loop lists #1, #2,
  // #3, so .T. gives A, B, C and .F. gives C, B, A. The flag itself is still reported in the
  // bound.
  const Case cases[] = {
      {"outer, same sense",
       "#40=IFCFACEOUTERBOUND(#30,.T.);",
       geometry::OuterBound,
       true,
       {A, B, C}},
      {"inner, reversed", "#40=IFCFACEBOUND(#30,.F.);", geometry::InnerBound, false, {C, B, A}},
      {"outer, reversed",
       "#40=IFCFACEOUTERBOUND(#30,.F.);",
       geometry::OuterBound,
       false,
       {C, B, A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = TestModel::FromData(kPoints + "#30=IFCPOLYLOOP((#1,#2,#3));" + c.bound);
    test_support::LogCapture log;
    BoundLoop bound = model->Reader().GetBound(40);
    EXPECT_EQ(bound.kind, c.kind);
    EXPECT_EQ(bound.orientation, c.orientation);
    EXPECT_EQ(bound.loop.points, c.points);
    // A poly loop has no edges to number, so this list stays empty instead of matching the points
    // in length.
    EXPECT_TRUE(bound.loop.edgeNumbers.empty());
    EXPECT_EQ(log.ErrorCount(), 0u);
  }
}

TEST(BoundTest, PolyLoopDropsConsecutiveRepeatsOfOnePoint) {
  auto model = TestModel::FromData(kPoints +
                                   "#30=IFCPOLYLOOP((#1,#1,#2,#3,#3));"
                                   "#31=IFCPOLYLOOP((#1,#2,#1,#3));");
  EXPECT_EQ(model->Reader().GetLoop(30).points, (std::vector<glm::dvec3>{A, B, C}));
  // Only neighbours are compared in a poly loop: the second A comes after B, so it stays. Edge
  // loops differ, since they drop a point that occurs anywhere earlier.
  EXPECT_EQ(model->Reader().GetLoop(31).points, (std::vector<glm::dvec3>{A, B, A, C}));
}

TEST(BoundTest, EdgeLoopJoinsEdgesAndNumbersThem) {
  auto model = TestModel::FromData(TriangleEdgeLoop("T"));
  test_support::LogCapture log;
  SampledCurve loop = model->Reader().GetLoop(30);
  EXPECT_EQ(loop.points, (std::vector<glm::dvec3>{A, B, C}));
  // Edge 0 brings both A and B, edge 1 adds only C, and edge 2 from C to A finds both its ends
  // present and adds nothing. That gives the numbers 0, 0, 1.
  EXPECT_EQ(loop.edgeNumbers, (std::vector<uint16_t>{0, 0, 1}));
  // This line is logged during an ordinary read and is not an error, as the zero count below
  // shows.
  EXPECT_TRUE(log.Contains("[GetOrientedEdge(25)]"));
  EXPECT_EQ(log.ErrorCount(), 0u);

  // Turning every edge around leaves the loop's result unchanged: the points still come out as A,
  // B, C in the order the edges are listed.
  auto reversed = TestModel::FromData(TriangleEdgeLoop("F"));
  SampledCurve forward = reversed->Reader().GetLoop(30);
  EXPECT_EQ(forward.points, (std::vector<glm::dvec3>{A, B, C}));
  EXPECT_EQ(forward.edgeNumbers, (std::vector<uint16_t>{0, 0, 1}));
}

// Reversing a bound turns its edge numbers with its points, so each point keeps its edge.
TEST(BoundTest, ReversedEdgeLoopBoundKeepsPointsAndEdgeNumbersMatched) {
  // Both bounds share loop #30, so any difference between the two reads comes from the orientation
  // flag alone.
  auto model = TestModel::FromData(TriangleEdgeLoop("T") + "#40=IFCFACEOUTERBOUND(#30,.F.);" +
                                   "#41=IFCFACEOUTERBOUND(#30,.T.);");
  BoundLoop same = model->Reader().GetBound(41);
  BoundLoop reversed = model->Reader().GetBound(40);
  EXPECT_EQ(reversed.loop.points, (std::vector<glm::dvec3>{C, B, A}));
  EXPECT_EQ(reversed.loop.edgeNumbers, (std::vector<uint16_t>{1, 0, 0}));
  // The sizes are asserted, not just expected, because the loop below indexes all four lists with
  // one count.
  ASSERT_EQ(same.loop.points.size(), reversed.loop.points.size());
  ASSERT_EQ(reversed.loop.edgeNumbers.size(), reversed.loop.points.size());
  const size_t n = same.loop.points.size();
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(reversed.loop.points[i], same.loop.points[n - 1 - i]);
    EXPECT_EQ(reversed.loop.edgeNumbers[i], same.loop.edgeNumbers[n - 1 - i]);
  }
}

// An edge loop of straight edges, each used in its own sense, between vertices #2000 + i at
// points #1000 + i = (i, i * i mod 7, 0).
std::string StraightEdgeLoop(const std::vector<std::pair<int, int>>& edges) {
  // The highest index used by any edge decides how many points are written, so edges may name the
  // points in any order.
  int last = 0;
  for (const auto& [from, to] : edges) last = std::max({last, from, to});
  std::string data;
  // The x coordinate is the index itself, so no two points coincide, and y keeps the path from
  // being one straight line. For i = 3 the point is (3, 2, 0), as 9 mod 7 is 2. Points, vertices,
  // edges and oriented edges start 1000 apart, so their ids stay distinct only below 1000 items of
  // a sort.
  for (int i = 0; i <= last; ++i) {
    data += "#" + std::to_string(1000 + i) + "=IFCCARTESIANPOINT((" + std::to_string(i) + ".," +
            std::to_string(i * i % 7) + ".,0.));#" + std::to_string(2000 + i) +
            "=IFCVERTEXPOINT(#" + std::to_string(1000 + i) + ");";
  }
  std::string list;
  for (size_t e = 0; e < edges.size(); ++e) {
    const std::string edge = std::to_string(3000 + e);
    const std::string oriented = std::to_string(4000 + e);
    data += "#" + edge + "=IFCEDGE(#" + std::to_string(2000 + edges[e].first) + ",#" +
            std::to_string(2000 + edges[e].second) + ");#" + oriented + "=IFCORIENTEDEDGE(*,*,#" +
            edge + ",.T.);";
    list += (e ? ",#" : "#") + oriented;
  }
  return data + "#30=IFCEDGELOOP((" + list + "));";
}

// Loops long enough that the points met are looked up in a table rather than scanned: a point
// already anywhere in the loop is not added again, also after the loop turned round.
TEST(BoundTest, LongEdgeLoopsAddEveryPointOnce) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, int>> edges;
    std::vector<int> points;
    std::vector<uint16_t> edgeNumbers;
  };
  // Gives to - from edges, so chain(0, 99) has edges 0 to 98 and reaches points 0 to 99.
  auto chain = [](int from, int to) {
    std::vector<std::pair<int, int>> edges;
    for (int i = from; i < to; ++i) edges.emplace_back(i, i + 1);
    return edges;
  };
  auto join = [](std::vector<std::pair<int, int>> edges,
                 const std::vector<std::pair<int, int>>& more) {
    edges.insert(edges.end(), more.begin(), more.end());
    return edges;
  };
  // Both ends are included. The step has to divide the distance exactly, because the loop stops
  // only on meeting to + step: range(70, 0, -1) ends when i is -1.
  auto range = [](int from, int to, int step) {
    std::vector<int> values;
    for (int i = from; i != to + step; i += step) values.push_back(i);
    return values;
  };
  auto numbers = [](std::vector<int> values) {
    return std::vector<uint16_t>(values.begin(), values.end());
  };
  // The leading 0 is there because edge 0 brings two points. The closing edge 99 brings none, so
  // the numbers end at 98.
  std::vector<int> ringNumbers = range(0, 98, 1);
  ringNumbers.insert(ringNumbers.begin(), 0);
  std::vector<int> passNumbers = range(0, 78, 1);
  passNumbers.insert(passNumbers.begin(), 0);
  // Edge 79 runs back to point 10 and adds nothing, so number 79 is missing: points 80 and 81 come
  // from edges 80 and 81, and edge 82 only closes the loop.
  passNumbers.insert(passNumbers.end(), {80, 81});
  std::vector<int> turnedPoints = range(70, 0, -1);
  turnedPoints.push_back(71);
  std::vector<int> turnedNumbers = range(69, 0, -1);
  // After the turn the two zeros of edge 0 stand at the end of the old part, followed by 70 for
  // point 71. Edge 71 adds no number.
  turnedNumbers.insert(turnedNumbers.end(), {0, 70});
  std::vector<int> passPoints = range(0, 81, 1);
  const Case cases[] = {
      {"a closed ring", join(chain(0, 99), {{99, 0}}), range(0, 99, 1), numbers(ringNumbers)},
      {"a pass through an earlier point",
       join(chain(0, 79), {{79, 10}, {10, 80}, {80, 81}, {81, 0}}), passPoints,
       numbers(passNumbers)},
      // Edge 70 joins the loop's first point, which turns the loop round; edge 71 then comes
      // back to point 20, which the turn moved from place 20 to place 50.
      {"turned round", join(chain(0, 70), {{0, 71}, {71, 20}}), turnedPoints,
       numbers(turnedNumbers)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = TestModel::FromData(StraightEdgeLoop(c.edges));
    test_support::LogCapture log;
    const SampledCurve loop = model->Reader().GetLoop(30);
    std::vector<glm::dvec3> expected;
    // Repeats the coordinate formula of StraightEdgeLoop, so the two must change together.
    for (int i : c.points) expected.emplace_back(i, i * i % 7, 0);
    EXPECT_EQ(loop.points, expected);
    EXPECT_EQ(loop.edgeNumbers, c.edgeNumbers);
    EXPECT_EQ(log.ErrorCount(), 0u);
  }
}

TEST(BoundTest, SingleEdgeCurveLoopFollowsItsOrientation) {
  const std::string data = kPoints +
                           "#50=IFCPOLYLINE((#1,#2));#21=IFCEDGECURVE(#11,#12,#50,.T.);"
                           "#24=IFCORIENTEDEDGE(*,*,#21,.T.);#25=IFCORIENTEDEDGE(*,*,#21,.F.);"
                           "#30=IFCEDGELOOP((#24));#31=IFCEDGELOOP((#25));";
  auto model = TestModel::FromData(data);
  SampledCurve edge = model->Reader().GetEdge(21);
  // With fewer than two points an edge equals its own reverse, and the comparisons below would
  // prove nothing.
  ASSERT_GE(edge.points.size(), 2u);
  std::vector<glm::dvec3> reversedEdge(edge.points.rbegin(), edge.points.rend());
  // The loop using the edge with .T. runs against what GetEdge returns for this edge curve, and
  // the one using it with .F. runs along it.
  EXPECT_EQ(model->Reader().GetLoop(30).points, reversedEdge);
  EXPECT_EQ(model->Reader().GetLoop(31).points, edge.points);
}

TEST(BoundTest, EdgeReadsItsTwoVertices) {
  auto model = TestModel::FromData(kPoints + "#21=IFCEDGE(#11,#13);");
  EXPECT_EQ(model->Reader().GetEdge(21).points, (std::vector<glm::dvec3>{A, C}));
  EXPECT_EQ(model->Reader().GetVertexPoint(12), B);
}

TEST(BoundTest, UnsupportedEntitiesLogTheirTypeAndGiveNeutralResults) {
  auto model = TestModel::FromData(
      kPoints +
      "#14=IFCVERTEXPOINT(#15);#15=IFCDIRECTION((1.,0.,0.));#21=IFCEDGE(#11,#12);"
      "#22=IFCSUBEDGE(#11,#12,#21);#24=IFCORIENTEDEDGE(*,*,#22,.T.);"
      "#30=IFCEDGELOOP((#24));#31=IFCVERTEXLOOP(#11);#40=IFCFACEBOUND(#31,.T.);"
      "#41=IFCFACE((#40));");
  test_support::LogCapture log;
  EXPECT_EQ(model->Reader().GetVertexPoint(14), glm::dvec3(0, 0, 0));
  // The id in the message is that of the direction #15 the vertex refers to, not of the vertex
  // #14. The other messages here name the entity that was asked for.
  EXPECT_TRUE(log.Contains("[GetVertexPoint()] unexpected vertxpoint type 15"));

  EXPECT_TRUE(model->Reader().GetEdge(22).points.empty());
  EXPECT_TRUE(log.Contains("[GetEdge())] unexpected edgecurve type 22"));
  // The oriented edge #24 is valid, but it uses the unsupported #22, so the loop gets no points
  // from it.
  EXPECT_TRUE(model->Reader().GetLoop(30).points.empty());

  BoundLoop bound = model->Reader().GetBound(40);
  EXPECT_TRUE(bound.loop.points.empty());
  EXPECT_TRUE(log.Contains("[GetLoop()] unexpected loop type 31"));

  BoundLoop notABound = model->Reader().GetBound(41);
  EXPECT_TRUE(log.Contains("[(GetBounds)] unexpected bound type 41"));
  EXPECT_EQ(notABound.kind, geometry::OuterBound);
  EXPECT_FALSE(notABound.orientation);
  EXPECT_TRUE(notABound.loop.points.empty());
  EXPECT_TRUE(notABound.loop.edgeNumbers.empty());
}

TEST(BoundTest, DanglingReferencesGiveShortLoopsWithoutCrashing) {
  auto model =
      TestModel::FromData(kPoints +
                          "#21=IFCEDGE(#11,#99);#24=IFCORIENTEDEDGE(*,*,#21,.T.);"
                          "#30=IFCEDGELOOP((#24,#98,#25));#25=IFCORIENTEDEDGE(*,*,#97,.T.);"
                          "#31=IFCPOLYLOOP((#1,#96,#2));#40=IFCFACEBOUND(#95,.T.);");
  test_support::LogCapture log;
  SampledCurve loop = model->Reader().GetLoop(30);
  EXPECT_EQ(loop.points.size(), loop.edgeNumbers.size());
  // The missing #96 still takes a place in the loop, so three references give three points.
  EXPECT_EQ(model->Reader().GetLoop(31).points.size(), 3u);
  EXPECT_TRUE(model->Reader().GetBound(40).loop.points.empty());
  EXPECT_GT(log.ErrorCount(), 0u);
}

TEST(BoundTest, ReadingIntoAKeptRecordGivesWhatAFreshReadGives) {
  // A record left from a longer edge loop, with its edge numbers and tangents, then reused for
  // a poly loop, an edge loop, a bound that is none, and an edge.
  auto model = TestModel::FromData(TriangleEdgeLoop("T") + "#31=IFCPOLYLOOP((#1,#2,#3));" +
                                   "#40=IFCFACEOUTERBOUND(#30,.F.);#41=IFCFACEBOUND(#31,.T.);");
  BoundLoop kept;
  // The stale values are chosen to show up if a read leaves anything behind: 50 points at (9, 9,
  // 9), edge number 7 and tangents of ones.
  kept.kind = geometry::InnerBound;
  kept.orientation = true;
  kept.loop.points.assign(50, glm::dvec3(9.0));
  kept.loop.edgeNumbers.assign(50, 7);
  kept.loop.startTangents.assign(3, glm::dvec3(1.0));
  kept.loop.endTangent = glm::dvec3(1.0);
  // The order puts a poly loop after the stale record, a reversed edge loop after that, then #30,
  // which is a loop and not a bound, and last the poly loop again, which must lose the edge
  // numbers.
  for (geometry::ExpressID id : {41u, 40u, 30u, 41u}) {
    SCOPED_TRACE(id);
    model->Reader().GetBound(id, kept);
    const BoundLoop fresh = model->Reader().GetBound(id);
    EXPECT_EQ(kept.kind, fresh.kind);
    EXPECT_EQ(kept.orientation, fresh.orientation);
    EXPECT_EQ(kept.loop.points, fresh.loop.points);
    EXPECT_EQ(kept.loop.edgeNumbers, fresh.loop.edgeNumbers);
    EXPECT_EQ(kept.loop.startTangents, fresh.loop.startTangents);
    EXPECT_EQ(kept.loop.endTangent, fresh.loop.endTangent);
  }
  SampledCurve edge;
  edge.points.assign(5, glm::dvec3(9.0));
  model->Reader().GetEdge(21, edge);
  EXPECT_EQ(edge.points, (std::vector<glm::dvec3>{A, B}));
}

TEST(BoundTest, LongEdgeLoopSkipsEveryRepeatedPoint) {
  // A closed polygon of 300 edges walked once, then its first 100 edges again: the second
  // pass only revisits points already in the loop.
  std::string data;
  // Enough edges that neighbouring points lie about 0.02 apart, well above the six decimals that
  // std::to_string keeps, so rounding does not merge them.
  const int n = 300;
  for (int i = 0; i < n; ++i) {
    double angle = 2.0 * 3.141592653589793 * i / n;
    data += "#" + std::to_string(1000 + i) + "=IFCCARTESIANPOINT((" +
            std::to_string(std::cos(angle)) + "," + std::to_string(std::sin(angle)) + ",0.));";
    data += "#" + std::to_string(2000 + i) + "=IFCVERTEXPOINT(#" + std::to_string(1000 + i) + ");";
  }
  std::string edges;
  for (int i = 0; i < n + 100; ++i) {
    // The remainder closes the polygon and starts the second pass: i = 299 runs from 299 to 0, and
    // i = 300 from 0 to 1 again.
    int from = i % n, to = (i + 1) % n;
    data += "#" + std::to_string(3000 + i) + "=IFCEDGE(#" + std::to_string(2000 + from) + ",#" +
            std::to_string(2000 + to) + ");";
    data += "#" + std::to_string(4000 + i) + "=IFCORIENTEDEDGE(*,*,#" + std::to_string(3000 + i) +
            ",.F.);";
    edges += (i ? ",#" : "#") + std::to_string(4000 + i);
  }
  data += "#9=IFCEDGELOOP((" + edges + "));";
  auto model = TestModel::FromData(data);
  SampledCurve loop = model->Reader().GetLoop(9);
  EXPECT_EQ(loop.points.size(), static_cast<size_t>(n));
  ASSERT_EQ(loop.edgeNumbers.size(), loop.points.size());
  // The second pass meets the loop's start and turns the loop, numbers included.
  EXPECT_EQ(loop.edgeNumbers.front(), n - 2);
  // Before the turn the numbers run 0, 0, 1 up to 298, as edge 299 only closes the polygon.
  // Turned, they start at 298 and end at 0.
  EXPECT_EQ(loop.edgeNumbers.back(), 0);
}

}  // namespace
