#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry.h"
#include "log_capture.h"
#include "test_model.h"

namespace {

using geometry::BoundLoop;
using geometry::SampledCurve;
using geometry_test::TestModel;

const glm::dvec3 A(0, 0, 0), B(1, 0, 0), C(1, 1, 0);

// Points A, B, C as #1, #2, #3 with vertices #11, #12, #13.
const std::string kPoints =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCCARTESIANPOINT((1.,0.,0.));"
    "#3=IFCCARTESIANPOINT((1.,1.,0.));#11=IFCVERTEXPOINT(#1);#12=IFCVERTEXPOINT(#2);"
    "#13=IFCVERTEXPOINT(#3);";

// A triangle of straight edges A-B, B-C, C-A, each used with `sense`, in edge loop #30.
std::string TriangleEdgeLoop(const std::string& sense) {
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
    EXPECT_TRUE(bound.loop.edgeNumbers.empty());
    EXPECT_EQ(log.ErrorCount(), 0u);
  }
}

TEST(BoundTest, PolyLoopDropsConsecutiveRepeatsOfOnePoint) {
  auto model = TestModel::FromData(kPoints +
                                   "#30=IFCPOLYLOOP((#1,#1,#2,#3,#3));"
                                   "#31=IFCPOLYLOOP((#1,#2,#1,#3));");
  EXPECT_EQ(model->Reader().GetLoop(30).points, (std::vector<glm::dvec3>{A, B, C}));
  EXPECT_EQ(model->Reader().GetLoop(31).points, (std::vector<glm::dvec3>{A, B, A, C}));
}

TEST(BoundTest, EdgeLoopJoinsEdgesAndNumbersThem) {
  auto model = TestModel::FromData(TriangleEdgeLoop("T"));
  test_support::LogCapture log;
  SampledCurve loop = model->Reader().GetLoop(30);
  EXPECT_EQ(loop.points, (std::vector<glm::dvec3>{A, B, C}));
  EXPECT_EQ(loop.edgeNumbers, (std::vector<uint16_t>{0, 0, 1}));
  EXPECT_TRUE(log.Contains("[GetOrientedEdge(25)]"));
  EXPECT_EQ(log.ErrorCount(), 0u);

  auto reversed = TestModel::FromData(TriangleEdgeLoop("F"));
  SampledCurve forward = reversed->Reader().GetLoop(30);
  EXPECT_EQ(forward.points, (std::vector<glm::dvec3>{A, B, C}));
  EXPECT_EQ(forward.edgeNumbers, (std::vector<uint16_t>{0, 0, 1}));
}

// Reversing a bound turns its edge numbers with its points, so each point keeps its edge.
TEST(BoundTest, ReversedEdgeLoopBoundKeepsPointsAndEdgeNumbersMatched) {
  auto model = TestModel::FromData(TriangleEdgeLoop("T") + "#40=IFCFACEOUTERBOUND(#30,.F.);" +
                                   "#41=IFCFACEOUTERBOUND(#30,.T.);");
  BoundLoop same = model->Reader().GetBound(41);
  BoundLoop reversed = model->Reader().GetBound(40);
  EXPECT_EQ(reversed.loop.points, (std::vector<glm::dvec3>{C, B, A}));
  EXPECT_EQ(reversed.loop.edgeNumbers, (std::vector<uint16_t>{1, 0, 0}));
  ASSERT_EQ(same.loop.points.size(), reversed.loop.points.size());
  ASSERT_EQ(reversed.loop.edgeNumbers.size(), reversed.loop.points.size());
  const size_t n = same.loop.points.size();
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(reversed.loop.points[i], same.loop.points[n - 1 - i]);
    EXPECT_EQ(reversed.loop.edgeNumbers[i], same.loop.edgeNumbers[n - 1 - i]);
  }
}

TEST(BoundTest, SingleEdgeCurveLoopFollowsItsOrientation) {
  const std::string data = kPoints +
                           "#50=IFCPOLYLINE((#1,#2));#21=IFCEDGECURVE(#11,#12,#50,.T.);"
                           "#24=IFCORIENTEDEDGE(*,*,#21,.T.);#25=IFCORIENTEDEDGE(*,*,#21,.F.);"
                           "#30=IFCEDGELOOP((#24));#31=IFCEDGELOOP((#25));";
  auto model = TestModel::FromData(data);
  SampledCurve edge = model->Reader().GetEdge(21);
  ASSERT_GE(edge.points.size(), 2u);
  std::vector<glm::dvec3> reversedEdge(edge.points.rbegin(), edge.points.rend());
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
  EXPECT_TRUE(log.Contains("[GetVertexPoint()] unexpected vertxpoint type 15"));

  EXPECT_TRUE(model->Reader().GetEdge(22).points.empty());
  EXPECT_TRUE(log.Contains("[GetEdge())] unexpected edgecurve type 22"));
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
  kept.kind = geometry::InnerBound;
  kept.orientation = true;
  kept.loop.points.assign(50, glm::dvec3(9.0));
  kept.loop.edgeNumbers.assign(50, 7);
  kept.loop.startTangents.assign(3, glm::dvec3(1.0));
  kept.loop.endTangent = glm::dvec3(1.0);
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
  const int n = 300;
  for (int i = 0; i < n; ++i) {
    double angle = 2.0 * 3.141592653589793 * i / n;
    data += "#" + std::to_string(1000 + i) + "=IFCCARTESIANPOINT((" +
            std::to_string(std::cos(angle)) + "," + std::to_string(std::sin(angle)) + ",0.));";
    data += "#" + std::to_string(2000 + i) + "=IFCVERTEXPOINT(#" + std::to_string(1000 + i) + ");";
  }
  std::string edges;
  for (int i = 0; i < n + 100; ++i) {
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
  EXPECT_EQ(loop.edgeNumbers.back(), 0);
}

}  // namespace
