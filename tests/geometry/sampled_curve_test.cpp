/*
 * Exercises how a SampledCurve gathers, orients and reverses its points. Points arrive through the
 * adding methods, which may merge a newcomer into the last one, or are written straight into the
 * public vector, which skips merging. The tests then read that vector back, so they depend on
 * point order as well as count.
 */
#include <gtest/gtest.h>

#include "geometry.h"

namespace {

using geometry::SampledCurve;

struct MergeCase {
  const char* name;
  glm::dvec3 first;
  glm::dvec3 second;
  bool deduplicate;
  size_t expectedCount;
};

TEST(SampledCurveTest, AddCurvePointMergesNeighboursWithinOneNanometreOnEveryAxis) {
  const MergeCase cases[] = {
      {"same point", {1, 2, 3}, {1, 2, 3}, true, 1},
      {"same point, no merging", {1, 2, 3}, {1, 2, 3}, false, 2},
      {"5e-10 on x", {1, 2, 3}, {1 + 5e-10, 2, 3}, true, 1},
      {"2e-9 on x", {1, 2, 3}, {1 + 2e-9, 2, 3}, true, 2},
      {"2e-9 on z only", {1, 2, 3}, {1, 2, 3 + 2e-9}, true, 2},
      {"5e-10 on all axes", {0, 0, 0}, {5e-10, -5e-10, 5e-10}, true, 1},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    SampledCurve curve;
    curve.AddCurvePoint(c.first, c.deduplicate);
    curve.AddCurvePoint(c.second, c.deduplicate);
    EXPECT_EQ(curve.points.size(), c.expectedCount);
  }
}

TEST(SampledCurveTest, AddCurvePoint2DComparesTheLastPointsHeightWithZero) {
  SampledCurve nearZero;
  nearZero.AddCurvePoint({0, 0, 5e-10}, true);
  nearZero.AddCurvePoint2D({0, 0});
  EXPECT_EQ(nearZero.points.size(), 1u);

  // The 2D point counts as height 0: 5e-10 above was close enough to merge, 1e-3 is not, so a
  // second point appears.
  SampledCurve raised;
  raised.AddCurvePoint({0, 0, 1e-3}, true);
  raised.AddCurvePoint2D({0, 0});
  ASSERT_EQ(raised.points.size(), 2u);
  EXPECT_EQ(raised.points[1], glm::dvec3(0, 0, 0));
}

TEST(SampledCurveTest, IsCounterClockwiseFollowsTheShoelaceSign) {
  SampledCurve square;
  for (glm::dvec3 p :
       {glm::dvec3(0, 0, 0), glm::dvec3(1, 0, 0), glm::dvec3(1, 1, 0), glm::dvec3(0, 1, 0)}) {
    square.points.push_back(p);
  }
  EXPECT_TRUE(square.IsCounterClockwise());
  square.ReversePoints();
  EXPECT_FALSE(square.IsCounterClockwise());

  // False does not imply clockwise: fewer than three points, or a line enclosing no area, also
  // give false.
  SampledCurve two;
  two.points = {{0, 0, 0}, {1, 0, 0}};
  EXPECT_FALSE(two.IsCounterClockwise());
  EXPECT_FALSE(SampledCurve{}.IsCounterClockwise());
  SampledCurve colinear;
  colinear.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  EXPECT_FALSE(colinear.IsCounterClockwise());
}

TEST(SampledCurveTest, ReversePointsLeavesEdgeNumbersAndTangents) {
  SampledCurve empty;
  empty.ReversePoints();
  EXPECT_TRUE(empty.points.empty());

  SampledCurve curve;
  curve.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  curve.edgeNumbers = {0, 1, 2};
  curve.endTangent = {1, 0, 0};
  curve.startTangents = {{1, 0, 0}};
  curve.ReversePoints();
  EXPECT_EQ(curve.points.front(), glm::dvec3(2, 0, 0));
  // Reversal touches the points alone, so edge numbers keep their old order.
  EXPECT_EQ(curve.edgeNumbers, (std::vector<uint16_t>{0, 1, 2}));
  EXPECT_EQ(curve.endTangent, glm::dvec3(1, 0, 0));

  SampledCurve moved = std::move(curve);
  EXPECT_EQ(moved.points.size(), 3u);
  EXPECT_TRUE(curve.points.empty());  // NOLINT: a moved-from curve is empty by contract
}

}  // namespace
