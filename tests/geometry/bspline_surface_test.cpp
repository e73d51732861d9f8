// The rational B-spline surface evaluator against closed forms: a bilinear patch, a quarter
// cylinder of degree 2, the end polynomials past the knot range, degree 0, and the sizes it
// refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "geometry.h"
#include "geometry_internal.h"
#include "test_model.h"

namespace geometry {
namespace {

using geometry_test::Near;

struct Grid {
  uint32_t degreeU = 1;
  uint32_t degreeV = 1;
  std::vector<double> knotsU;
  std::vector<double> knotsV;
  size_t rows = 0;
  size_t columns = 0;
  std::vector<glm::dvec3> points;  // row-major, row = u
  std::vector<double> weights;     // ones when empty
};

BSplineSurface Make(const Grid& g) {
  BSplineSurface surface;
  std::vector<double> weights = g.weights;
  if (weights.empty()) weights.assign(g.points.size(), 1.0);
  EXPECT_TRUE(surface.Build(g.degreeU, g.degreeV, g.knotsU, g.knotsV, g.points, weights, g.rows,
                            g.columns));
  return surface;
}

// P00, P01 (row u = 0), P10, P11 (row u = 1).
const glm::dvec3 kP00(0, 0, 0), kP01(0, 1, 0), kP10(2, 0, 1), kP11(2, 3, 4);

glm::dvec3 Bilinear(double u, double v) {
  return (1 - u) * (1 - v) * kP00 + (1 - u) * v * kP01 + u * (1 - v) * kP10 + u * v * kP11;
}

TEST(BSplineSurfaceTest, BilinearPatchInsideAndPastItsRange) {
  Grid grid{1, 1, {0, 0, 1, 1}, {0, 0, 1, 1}, 2, 2, {kP00, kP01, kP10, kP11}, {}};
  BSplineSurface surface = Make(grid);
  // Past the range the one span's polynomial goes on: the bilinear form still holds.
  const glm::dvec2 params[] = {{0, 0},     {1, 0},     {0, 1},    {1, 1},     {0.25, 0.75},
                               {0.5, 0.1}, {1.5, 0.5}, {-0.5, 2}, {0.3, -1.2}};
  for (const glm::dvec2& p : params) {
    SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
    EXPECT_TRUE(Near(surface.Evaluate(p.x, p.y), Bilinear(p.x, p.y), 1e-14));
  }
  EXPECT_EQ(surface.EvaluationCount(), std::size(params));

  // Equal weights other than 1 cancel out.
  grid.weights = {3, 3, 3, 3};
  BSplineSurface weighted = Make(grid);
  EXPECT_TRUE(Near(weighted.Evaluate(0.3, 0.6), Bilinear(0.3, 0.6), 1e-14));
}

// u: the quarter circle (1, 0) .. (0, 1) as a rational quadratic; v: heights 0 to 2.
TEST(BSplineSurfaceTest, RationalQuadraticLiesOnTheCylinder) {
  const double w = std::sqrt(0.5);
  Grid grid{2,
            1,
            {0, 0, 0, 1, 1, 1},
            {0, 0, 1, 1},
            3,
            2,
            {{1, 0, 0}, {1, 0, 2}, {1, 1, 0}, {1, 1, 2}, {0, 1, 0}, {0, 1, 2}},
            {1, 1, w, w, 1, 1}};
  BSplineSurface surface = Make(grid);
  for (double u = 0.0; u <= 1.0; u += 0.125) {
    for (double v : {0.0, 0.3, 1.0}) {
      SCOPED_TRACE(std::to_string(u) + ", " + std::to_string(v));
      const double b0 = (1 - u) * (1 - u), b1 = 2 * u * (1 - u) * w, b2 = u * u;
      const glm::dvec3 expected((b0 + b1) / (b0 + b1 + b2), (b1 + b2) / (b0 + b1 + b2), 2 * v);
      const glm::dvec3 p = surface.Evaluate(u, v);
      EXPECT_TRUE(Near(p, expected, 1e-12));
      EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-12);
    }
  }
}

// Two linear spans in u: below the range the first one's line goes on, above it the last one's.
TEST(BSplineSurfaceTest, EndSpansExtendOutsideTheKnotRange) {
  Grid grid{1, 0, {0, 0, 1, 2, 2}, {0, 1}, 3, 1, {{0, 0, 0}, {1, 0, 0}, {1, 5, 0}}, {}};
  BSplineSurface surface = Make(grid);
  struct Case {
    double u;
    glm::dvec3 expected;
  };
  const Case cases[] = {
      {0.5, {0.5, 0, 0}}, {1.0, {1, 0, 0}},     {1.5, {1, 2.5, 0}}, {2.0, {1, 5, 0}},
      {2.5, {1, 7.5, 0}}, {-0.5, {-0.5, 0, 0}}, {4.0, {1, 15, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.u);
    EXPECT_TRUE(Near(surface.Evaluate(c.u, 0.5), c.expected, 1e-14));
  }
  // NaN takes the last span and gives NaN, never an index outside the grid.
  EXPECT_TRUE(std::isnan(surface.Evaluate(std::nan(""), 0.5).x));
}

// Degree 0: the control point of the span, constant inside it.
TEST(BSplineSurfaceTest, DegreeZeroPicksTheSpansPoint) {
  Grid grid{0, 0, {0, 1, 2}, {0, 1, 2, 3}, 2, 3, {}, {}};
  for (int i = 0; i < 6; ++i) grid.points.push_back({i, 10.0 * i, 0});
  BSplineSurface surface = Make(grid);
  struct Case {
    double u, v;
    int point;
  };
  const Case cases[] = {{0.2, 0.2, 0}, {0.9, 2.5, 2},  {1.0, 1.0, 4},
                        {1.7, 0.1, 3}, {-3.0, 9.0, 2}, {9.0, -1.0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.u) + ", " + std::to_string(c.v));
    EXPECT_EQ(surface.Evaluate(c.u, c.v), grid.points[c.point]);
  }
}

TEST(BSplineSurfaceTest, SizesThatDoNotFitTheGridAreRefused) {
  const Grid good{1, 1, {0, 0, 1, 1}, {0, 0, 1, 1}, 2, 2, {kP00, kP01, kP10, kP11}, {1, 1, 1, 1}};
  struct Case {
    std::string name;
    Grid grid;
  };
  std::vector<Case> cases;
  auto with = [&](std::string name, auto change) {
    Grid g = good;
    change(g);
    cases.push_back({std::move(name), g});
  };
  with("a knot too few in u", [](Grid& g) { g.knotsU.pop_back(); });
  with("a knot too many in v", [](Grid& g) { g.knotsV.push_back(1); });
  with("a weight missing", [](Grid& g) { g.weights.pop_back(); });
  with("fewer points than the grid", [](Grid& g) { g.points.pop_back(); });
  with("degree as high as the rows", [](Grid& g) {
    g.degreeU = 2;
    g.knotsU = {0, 0, 0, 1, 1};
  });
  with("no columns", [](Grid& g) {
    g.columns = 0;
    g.points.clear();
    g.weights.clear();
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BSplineSurface surface;
    EXPECT_FALSE(surface.Build(c.grid.degreeU, c.grid.degreeV, c.grid.knotsU, c.grid.knotsV,
                               c.grid.points, c.grid.weights, c.grid.rows, c.grid.columns));
    EXPECT_TRUE(surface.Empty());
    EXPECT_EQ(surface.Evaluate(0.5, 0.5), glm::dvec3(0.0));
  }
  // A refused build also empties a surface that was built before.
  BSplineSurface surface;
  ASSERT_TRUE(surface.Build(good.degreeU, good.degreeV, good.knotsU, good.knotsV, good.points,
                            good.weights, good.rows, good.columns));
  const std::vector<double> shortKnots{0, 1};
  EXPECT_FALSE(surface.Build(good.degreeU, good.degreeV, good.knotsU, shortKnots, good.points,
                             good.weights, good.rows, good.columns));
  EXPECT_TRUE(surface.Empty());
}

// The textbook evaluation: the span by a scan, the basis of the recurrence for any degree and
// the weighted sum, every term in the order of the rows.
glm::dvec3 TextbookPoint(const Grid& g, double u, double v) {
  auto span = [](const std::vector<double>& knots, uint32_t degree, size_t count, double t) {
    size_t s = degree;
    while (s + 1 < count && !(t < knots[s + 1])) ++s;
    return s;
  };
  auto basis = [](const std::vector<double>& knots, uint32_t degree, size_t s, double t) {
    std::vector<double> out(degree + 1), left(degree + 1), right(degree + 1);
    BSplineBasis(knots.data(), degree, s, t, out.data(), left.data(), right.data());
    return out;
  };
  const size_t su = span(g.knotsU, g.degreeU, g.rows, u);
  const size_t sv = span(g.knotsV, g.degreeV, g.columns, v);
  const std::vector<double> bu = basis(g.knotsU, g.degreeU, su, u);
  const std::vector<double> bv = basis(g.knotsV, g.degreeV, sv, v);
  glm::dvec4 sum(0.0);
  for (size_t i = 0; i <= g.degreeU; ++i) {
    glm::dvec4 along(0.0);
    for (size_t j = 0; j <= g.degreeV; ++j) {
      const size_t k = (su - g.degreeU + i) * g.columns + (sv - g.degreeV + j);
      const double w = g.weights.empty() ? 1.0 : g.weights[k];
      along += bv[j] * glm::dvec4(g.points[k] * w, w);
    }
    sum += bu[i] * along;
  }
  return glm::dvec3(sum) / sum.w;
}

// A wavy rational grid over uneven knots with a double knot inside.
Grid WavyGrid(uint32_t degreeU, uint32_t degreeV, size_t rows, size_t columns) {
  Grid g;
  g.degreeU = degreeU;
  g.degreeV = degreeV;
  g.rows = rows;
  g.columns = columns;
  auto knots = [](uint32_t degree, size_t count) {
    std::vector<double> k(degree + 1, 0.0);
    const size_t inner = count - degree - 1;
    for (size_t i = 1; i <= inner; ++i) k.push_back(std::pow(double(i) / (inner + 1), 1.3));
    if (inner >= 3) k[degree + 2] = k[degree + 1];  // a repeated knot
    k.insert(k.end(), degree + 1, 1.0);
    return k;
  };
  g.knotsU = knots(degreeU, rows);
  g.knotsV = knots(degreeV, columns);
  for (size_t i = 0; i < rows; ++i) {
    for (size_t j = 0; j < columns; ++j) {
      g.points.push_back({double(i), double(j), std::sin(1.7 * i) * std::cos(0.9 * j)});
      g.weights.push_back(1.0 + 0.4 * std::sin(0.7 * i + 1.3 * j));
    }
  }
  return g;
}

// The evaluator keeps the span and basis of a parameter met again and sums unrolled for small
// degrees: walks along either parameter, jumps between spans, knots hit exactly and points past
// the range give the textbook point to the bit, whatever came before.
TEST(BSplineSurfaceTest, EveryOrderOfPointsGivesTheTextbookPointToTheBit) {
  const std::pair<uint32_t, uint32_t> degrees[] = {{1, 1}, {2, 2}, {3, 3}, {3, 2},
                                                   {2, 3}, {4, 4}, {5, 3}, {0, 2}};
  for (const auto& [du, dv] : degrees) {
    SCOPED_TRACE(std::to_string(du) + "x" + std::to_string(dv));
    const Grid g = WavyGrid(du, dv, du + 7, dv + 6);
    BSplineSurface surface = Make(g);
    std::vector<glm::dvec2> points;
    for (int k = 0; k <= 40; ++k) points.push_back({0.3, k / 40.0});  // u kept
    for (int k = 0; k <= 40; ++k) points.push_back({k / 40.0, 0.7});  // v kept
    for (int k = 0; k <= 60; ++k) points.push_back({(k * 37 % 61) / 60.0, (k * 11 % 61) / 60.0});
    for (double t : g.knotsU) points.push_back({t, t});  // on the knots
    points.push_back({-0.25, 1.5});
    points.push_back({1.25, -0.5});
    points.push_back({0.3, 0.7});
    for (const glm::dvec2& p : points) {
      SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
      const glm::dvec3 got = surface.Evaluate(p.x, p.y);
      const glm::dvec3 expected = TextbookPoint(g, p.x, p.y);
      EXPECT_EQ(got.x, expected.x);
      EXPECT_EQ(got.y, expected.y);
      EXPECT_EQ(got.z, expected.z);
    }
    // Built again over another grid, nothing of the last one's spans or basis is used.
    const Grid other = WavyGrid(du, dv, du + 3, dv + 3);
    ASSERT_TRUE(surface.Build(other.degreeU, other.degreeV, other.knotsU, other.knotsV,
                              other.points, other.weights, other.rows, other.columns));
    const glm::dvec3 got = surface.Evaluate(0.3, 0.7);
    const glm::dvec3 expected = TextbookPoint(other, 0.3, 0.7);
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace geometry
