// B-spline faces: the surface made from its data with every refusal and its message, the knot
// helpers, the parameter search, and planar faces whose triangles must cover the bound, lie on
// the plane and face along S_u x S_v, over [0, 1] and over a range of other knots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "log_capture.h"
#include "parsed_model.h"
#include "tessellation.h"
#include "tessellation_internal.h"

namespace tessellation {
namespace {

using geometry::BoundLoop;
using geometry::BSplineSurface;
using geometry::BSplineSurfacePart;
using geometry::MeshBuffer;
using test_support::LogCapture;
using test_support::NearPoint;
constexpr double kTwoPi = 6.283185307179586;

// An orthonormal pair in a tilted plane through kOrigin.
const glm::dvec3 kOrigin(10, -5, 3);
const glm::dvec3 kE1 = glm::normalize(glm::dvec3(1, 0, 1));
const glm::dvec3 kE2 = glm::normalize(glm::cross(glm::dvec3(0.3, 1, 0.2), kE1));
const glm::dvec3 kNormal = glm::cross(kE1, kE2);

// A rows x columns grid spanning the 4 x 4 square kOrigin + (0..4) e1 + (0..4) e2 evenly.
BSplineSurfacePart PlanarPart(uint32_t degreeU, uint32_t degreeV, std::vector<double> uKnots,
                              std::vector<int32_t> uMultiplicities, std::vector<double> vKnots,
                              std::vector<int32_t> vMultiplicities, size_t rows, size_t columns) {
  BSplineSurfacePart part;
  part.active = true;
  part.uDegree = degreeU;
  part.vDegree = degreeV;
  for (size_t i = 0; i < rows; ++i) {
    std::vector<glm::dvec3>& row = part.controlPoints.emplace_back();
    for (size_t j = 0; j < columns; ++j) {
      const double x = rows > 1 ? 4.0 * i / (rows - 1) : 0.0;
      const double y = columns > 1 ? 4.0 * j / (columns - 1) : 0.0;
      row.push_back(kOrigin + x * kE1 + y * kE2);
    }
  }
  part.uKnots = std::move(uKnots);
  part.uMultiplicities = std::move(uMultiplicities);
  part.vKnots = std::move(vKnots);
  part.vMultiplicities = std::move(vMultiplicities);
  return part;
}

BSplineSurfacePart BilinearPart() { return PlanarPart(1, 1, {0, 1}, {2, 2}, {0, 1}, {2, 2}, 2, 2); }

// Degree 1 over u in [0, 2] and v in [-4, 0]: the same square, reached through other knots.
BSplineSurfacePart ShiftedRangePart() {
  return PlanarPart(1, 1, {0, 1, 2}, {2, 1, 2}, {-4, -2, 0}, {2, 1, 2}, 3, 3);
}

BoundLoop Bound(std::vector<glm::dvec3> points) {
  BoundLoop bound;
  bound.loop.points = std::move(points);
  return bound;
}

glm::dvec3 OnSquare(double x, double y) { return kOrigin + x * kE1 + y * kE2; }

// One face through the operations, as TriangulateBspline runs them.
struct Face {
  Face(BSplineSurfacePart surfacePart, std::vector<BoundLoop> faceBounds)
      : part(std::move(surfacePart)), bounds(std::move(faceBounds)) {}

  BSplineSurfacePart part;
  std::vector<BoundLoop> bounds;
  MeshBuffer mesh;
  BSplineFaceContext context;
  std::vector<std::string> problems;

  void Make(double scale = 1.0) {
    StartBSplineFace(context, &mesh, &bounds, part, scale);
    LogCapture log(spdlog::level::warn);
    MakeBSplineSurface(context);
    problems = log.Texts();
  }
  void MakeAndTessellate(double scale = 1.0) {
    Make(scale);
    LogCapture log(spdlog::level::warn);
    TessellateBSplineSurface(context);
    const std::vector<std::string> more = log.Texts();
    problems.insert(problems.end(), more.begin(), more.end());
  }
};

glm::dvec3 Corner(const MeshBuffer& mesh, uint32_t t, int k) {
  return mesh.Position(mesh.indexData[3 * size_t{t} + k]);
}

double TotalArea(const MeshBuffer& mesh) {
  double area = 0.0;
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    area += glm::length(glm::cross(Corner(mesh, t, 1) - Corner(mesh, t, 0),
                                   Corner(mesh, t, 2) - Corner(mesh, t, 0))) /
            2.0;
  }
  return area;
}

TEST(BSplineFaceTest, SurfaceDataThatCannotBeUsedIsReportedInOrder) {
  struct Case {
    std::string name;
    BSplineSurfacePart part;
    std::vector<std::string> problems;
  };
  std::vector<Case> cases;
  auto with = [&](std::string name, std::vector<std::string> problems, auto change) {
    BSplineSurfacePart part = BilinearPart();
    change(part);
    cases.push_back({std::move(name), std::move(part), std::move(problems)});
  };
  with("bicubic over three rows",
       {"Insufficient control point rows: num_u = 3 but UDegree = 3 requires at least 4 rows"},
       [](BSplineSurfacePart& p) {
         p = PlanarPart(3, 3, {0, 1}, {4, 4}, {0, 1}, {4, 4}, 3, 4);
       });
  with("quadratic in v over two columns",
       {"Insufficient control point columns: num_v = 2 but VDegree = 2 requires at least 3 "
        "columns"},
       [](BSplineSurfacePart& p) { p.vDegree = 2; });
  with("no rows at all",
       {"Insufficient control point rows: num_u = 0 but UDegree = 1 requires at least 2 rows"},
       [](BSplineSurfacePart& p) { p.controlPoints.clear(); });
  with("a short second row", {"Control points count mismatch: expected 4, got 3"},
       [](BSplineSurfacePart& p) { p.controlPoints[1].pop_back(); });
  with("a weight missing", {"Weights count mismatch: expected 4, got 3"},
       [](BSplineSurfacePart& p) {
         p.weights = {{1, 1}, {1}};
       });
  with("more multiplicities than knots", {"Invalid knots_u: 2 knots but 3 multiplicities"},
       [](BSplineSurfacePart& p) {
         p.uMultiplicities = {2, 1, 1};
       });
  with("fewer multiplicities than knots", {"Invalid knots_v: 3 knots but 2 multiplicities"},
       [](BSplineSurfacePart& p) {
         p.vKnots = {0, 0.5, 1};
       });
  with("fewer knots than the order", {"Invalid knots_u: size 1 is less than degree_u+1 (2)"},
       [](BSplineSurfacePart& p) {
         p.uMultiplicities = {1, 0};
       });
  with("a knot short of the grid",
       {"Invalid knots_v: size 3 does not match num_v + degree_v + 1 (4)"},
       [](BSplineSurfacePart& p) {
         p.vMultiplicities = {2, 1};
       });
  with("multiplicities of billions",
       {"Invalid knots_u: size 4000000000 does not match num_u + degree_u + 1 (4)"},
       [](BSplineSurfacePart& p) {
         p.uMultiplicities = {2000000000, 2000000000};
       });
  with("a decreasing u knot", {"knots_u is not monotonic increasing at index 2 (1 < 2)"},
       [](BSplineSurfacePart& p) {
         p = PlanarPart(1, 1, {0, 2, 1, 3}, {1, 1, 1, 1}, {0, 1}, {2, 2}, 2, 2);
       });
  with("a decreasing v knot", {"knots_v is not monotonic increasing at index 3 (-1 < 0.5)"},
       [](BSplineSurfacePart& p) {
         p = PlanarPart(1, 1, {0, 1}, {2, 2}, {0, 0.5, -1}, {2, 1, 1}, 2, 2);
       });
  // Silent: an infinite or NaN knot keeps the order test, so nothing names it.
  with("an infinite knot", {}, [](BSplineSurfacePart& p) {
    p = PlanarPart(1, 1, {0, 1, INFINITY}, {2, 1, 1}, {0, 1}, {2, 2}, 2, 2);
  });
  with("a NaN knot", {}, [](BSplineSurfacePart& p) {
    p = PlanarPart(1, 1, {0, NAN, 1}, {2, 1, 1}, {0, 1}, {2, 2}, 2, 2);
  });
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Face face{std::move(c.part), {Bound({OnSquare(0, 0), OnSquare(4, 0), OnSquare(0, 4)})}};
    face.MakeAndTessellate();
    EXPECT_EQ(face.problems, c.problems);
    EXPECT_FALSE(face.context.active);
    EXPECT_EQ(face.mesh.triangleCount, 0u);
  }
}

TEST(BSplineFaceTest, KnotVectorsAreSmoothedAndExpanded) {
  struct Case {
    std::string name;
    std::vector<double> knots;
    std::vector<int32_t> multiplicities;
    std::vector<double> expanded;
  };
  std::vector<double> outlierAtEnd{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1000};
  std::vector<double> outlierInside(21, 0.0);
  for (int i = 0; i < 21; ++i) outlierInside[i] = i;
  outlierInside[10] = 500;
  std::vector<double> smoothedInside = outlierInside;
  smoothedInside[10] = 10;
  std::vector<double> smoothedEnd = outlierAtEnd;
  smoothedEnd.back() = 10;
  const Case cases[] = {
      {"one each", {0, 0, 1, 1}, {1, 1, 1, 1}, {0, 0, 1, 1}},
      {"two knots become 0 and 1", {0, 5}, {2, 1}, {0, 0, 1}},
      {"two knots become 0 and 1 whatever their order", {7, -3}, {1, 2}, {0, 1, 1}},
      {"no spread", {2, 2, 2}, {1, 1, 1}, {2, 2, 2}},
      {"a far last knot takes its neighbour's value", outlierAtEnd, std::vector<int32_t>(12, 1),
       smoothedEnd},
      {"a far inner knot takes its neighbours' mean", outlierInside, std::vector<int32_t>(21, 1),
       smoothedInside},
      {"non-positive multiplicities add nothing", {0, 0.5, 1}, {2, 0, -4}, {0, 0}},
      {"a shorter multiplicity list stops the expansion", {0, 0.5, 1}, {1, 2}, {0, 0.5, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExpandKnots(c.knots, c.multiplicities), c.expanded);
  }
  LogCapture log(spdlog::level::warn);
  EXPECT_TRUE(CheckKnotsMonotonic({0, 0, 1, 1, 1}, "knots_u"));
  EXPECT_FALSE(CheckKnotsMonotonic({0, 3, 2.5}, "knots_v"));
  EXPECT_EQ(log.Texts(),
            std::vector<std::string>{"knots_v is not monotonic increasing at index 2 (2.5 < 3)"});
}

// The weight rows follow the control rows: a rational 2 x 3 grid against the rational Bezier sum.
TEST(BSplineFaceTest, WeightRowsGoRowAfterRow) {
  Face face{PlanarPart(1, 2, {0, 1}, {2, 2}, {0, 1}, {3, 3}, 2, 3), {}};
  face.part.controlPoints[1][2] += 3.0 * kNormal;
  face.part.weights = {{1, 2, 1}, {1, 0.5, 3}};
  face.Make();
  ASSERT_TRUE(face.context.active);
  EXPECT_TRUE(face.problems.empty());
  const std::vector<glm::dvec3> grid = FlattenControlGrid(face.context);
  ASSERT_EQ(grid.size(), 6u);
  EXPECT_EQ(grid[5], face.part.controlPoints[1][2]);
  for (double u : {0.0, 0.3, 1.0}) {
    for (double v : {0.0, 0.6, 1.0}) {
      const double bu[2] = {1 - u, u};
      const double bv[3] = {(1 - v) * (1 - v), 2 * v * (1 - v), v * v};
      glm::dvec3 sum(0.0);
      double weight = 0.0;
      for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
          const double b = bu[i] * bv[j] * face.part.weights[i][j];
          sum += b * face.part.controlPoints[i][j];
          weight += b;
        }
      }
      EXPECT_TRUE(NearPoint(face.context.surface->Evaluate(u, v), sum / weight, 1e-12));
    }
  }
}

TEST(BSplineFaceTest, RangeCornersAndToleranceFollowTheKnots) {
  struct Case {
    std::string name;
    BSplineSurfacePart part;
    glm::dvec4 range;  // uMin, uMax, vMin, vMax
  };
  const Case cases[] = {
      {"two knots each", BilinearPart(), {0, 1, 0, 1}},
      // The corners are taken inside this range: S(1, ...) would lie on the extended end.
      {"knots 0..2 and -4..0", ShiftedRangePart(), {0, 2, -4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Face face{c.part, {}};
    face.Make(0.001);
    ASSERT_TRUE(face.context.active);
    const BSplineFaceContext& ctx = face.context;
    EXPECT_EQ(glm::dvec4(ctx.uMin, ctx.uMax, ctx.vMin, ctx.vMax), c.range);
    EXPECT_TRUE(NearPoint(ctx.cornerPoint, OnSquare(0, 0), 1e-7));
    EXPECT_TRUE(NearPoint(ctx.uEndPoint, OnSquare(4, 0), 1e-7));
    EXPECT_TRUE(NearPoint(ctx.vEndPoint, OnSquare(0, 4), 1e-7));
    EXPECT_NEAR(ctx.uLength, 4.0, 1e-7);
    EXPECT_NEAR(ctx.aspect, 1.0, 1e-7);
    // Millimetres: the metre tolerances become 0.1 and 10 model units.
    EXPECT_DOUBLE_EQ(ctx.fineTolerance, 0.1);
    EXPECT_DOUBLE_EQ(ctx.coarseTolerance, 10.0);
  }
}

// A cylinder of radius 5 and height 3 whose v runs once round a rational circle over knots 0
// to 4: the v side closes on its corner, so its chord says nothing of its length.
TEST(BSplineFaceTest, ClosedSideIsMeasuredAlongItself) {
  const double w = std::sqrt(0.5);
  const glm::dvec2 circle[9] = {{1, 0},   {1, 1},  {0, 1},  {-1, 1}, {-1, 0},
                                {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  BSplineSurfacePart part;
  part.active = true;
  part.uDegree = 1;
  part.vDegree = 2;
  for (double height : {0.0, 3.0}) {
    std::vector<glm::dvec3>& row = part.controlPoints.emplace_back();
    std::vector<double>& weights = part.weights.emplace_back();
    for (int i = 0; i < 9; ++i) {
      row.push_back(glm::dvec3(5.0 * circle[i], height));
      weights.push_back(i % 2 ? w : 1.0);
    }
  }
  part.uKnots = {0, 1};
  part.uMultiplicities = {2, 2};
  part.vKnots = {0, 1, 2, 3, 4};
  part.vMultiplicities = {3, 2, 2, 2, 3};
  std::vector<glm::dvec3> bound;
  for (int k = 0; k < 12; ++k) {
    const double a = k * kTwoPi / 12;
    bound.push_back({5 * std::cos(a), 5 * std::sin(a), k % 2 ? 3.0 : 0.7});
  }
  Face face{part, {Bound(bound)}};
  face.Make();
  ASSERT_TRUE(face.context.active);
  EXPECT_TRUE(face.problems.empty());
  EXPECT_NEAR(face.context.uLength, 3.0, 1e-8);
  // Eight chords at half spans, each running 45 degrees round: the regular octagon.
  const double octagon = 16 * 5 * std::sin(kTwoPi / 16);
  EXPECT_NEAR(face.context.vLength, octagon, 1e-6);
  EXPECT_NEAR(face.context.aspect, 4.0 / (octagon + 1), 1e-6);
  for (const glm::dvec3& q : bound) {
    const glm::dvec2 uv = InverseMethod(face.context, q);
    EXPECT_LT(glm::distance(face.context.surface->Evaluate(uv.x, uv.y), q), 0.01);
  }
}

// Square bounds on the plane: the triangles cover the square, lie on the plane and face along
// S_u x S_v, whichever way the bound runs and whatever range the knots give.
TEST(BSplineFaceTest, PlanarFacesCoverTheirSquareBoundAlongTheSurfaceNormal) {
  struct Case {
    std::string name;
    BSplineSurfacePart part;
    std::vector<glm::dvec3> bound;
  };
  const std::vector<glm::dvec3> square{OnSquare(0, 0), OnSquare(4, 0), OnSquare(4, 4),
                                       OnSquare(0, 4)};
  const std::vector<glm::dvec3> reversed(square.rbegin(), square.rend());
  std::vector<glm::dvec3> withMidpoints;
  for (size_t i = 0; i < 4; ++i) {
    withMidpoints.push_back(square[i]);
    withMidpoints.push_back((square[i] + square[(i + 1) % 4]) / 2.0);
  }
  const Case cases[] = {
      {"bilinear, square", BilinearPart(), square},
      {"bilinear, square reversed", BilinearPart(), reversed},
      {"bilinear, square with its edge midpoints", BilinearPart(), withMidpoints},
      {"knots 0..2 and -4..0, square", ShiftedRangePart(), square},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Face face{c.part, {Bound(c.bound)}};
    face.MakeAndTessellate();
    EXPECT_TRUE(face.problems.empty());
    ASSERT_GT(face.mesh.triangleCount, 0u);
    EXPECT_EQ(face.mesh.triangleCount % 64, 0u);
    // The search stops within the coarse tolerance (0.01) of each corner.
    EXPECT_NEAR(TotalArea(face.mesh), 16.0, 16 * 0.01);
    for (uint32_t t = 0; t < face.mesh.triangleCount; ++t) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(glm::dot(Corner(face.mesh, t, k) - kOrigin, kNormal), 0.0, 1e-12);
      }
      const glm::dvec3 n = glm::cross(Corner(face.mesh, t, 1) - Corner(face.mesh, t, 0),
                                      Corner(face.mesh, t, 2) - Corner(face.mesh, t, 0));
      EXPECT_GT(glm::dot(n, kNormal), 0.0) << t;
    }
    // Every parameter the search found lies in the surface's range.
    for (const glm::dvec2& p : face.context.scratch.parameters) {
      EXPECT_TRUE(p.x >= face.context.uMin && p.x <= face.context.uMax &&
                  p.y >= face.context.vMin && p.y <= face.context.vMax);
    }
  }
}

TEST(BSplineFaceTest, ParametersAreSearchedThinnedAndTriangulated) {
  // Three bound points give one parameter triangle, refined into 64.
  Face three{BilinearPart(), {Bound({OnSquare(0.5, 0.5), OnSquare(3.5, 1), OnSquare(2, 3.5)})}};
  three.MakeAndTessellate();
  EXPECT_EQ(three.mesh.triangleCount, 64u);
  EXPECT_NEAR(TotalArea(three.mesh), 4.125, 0.1);

  // Points repeated, or a hair apart, count once.
  Face repeated{BilinearPart(),
                {Bound({OnSquare(1, 1), OnSquare(1, 1), OnSquare(3, 1), OnSquare(3, 1 + 1e-9),
                        OnSquare(2, 3), OnSquare(1, 1)})}};
  repeated.Make();
  ASSERT_TRUE(repeated.context.active);
  EXPECT_EQ(BSplineInverseEvaluation(repeated.context).size(), 3u);

  // Each found within the coarse tolerance, and the list sorted by v.
  Face search{BilinearPart(), {Bound({OnSquare(3, 3), OnSquare(1, 0.5), OnSquare(2.5, 2)})}};
  search.Make();
  const std::vector<glm::dvec2>& found = BSplineInverseEvaluation(search.context);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end(),
                             [](const glm::dvec2& a, const glm::dvec2& b) { return a.y < b.y; }));
  for (const glm::dvec3& q : search.bounds[0].loop.points) {
    const glm::dvec2 uv = InverseMethod(search.context, q);
    EXPECT_LT(glm::distance(search.context.surface->Evaluate(uv.x, uv.y), q), 0.01);
  }

  // Two points, or three on a line, leave no triangle; nor does an empty bound list.
  const std::vector<std::vector<BoundLoop>> none = {
      {Bound({OnSquare(1, 1), OnSquare(3, 3)})},
      {Bound({OnSquare(0, 0), OnSquare(2, 2), OnSquare(4, 4)})},
      {},
  };
  for (const std::vector<BoundLoop>& bounds : none) {
    Face face{BilinearPart(), bounds};
    face.MakeAndTessellate();
    EXPECT_EQ(face.mesh.triangleCount, 0u);
    EXPECT_TRUE(face.problems.empty());
  }
}

// The parameter search as it runs without leaving anything out: every walk of every repeat
// is walked, its failing step evaluated again.
glm::dvec2 EveryWalkSearch(const BSplineFaceContext& context, const glm::dvec3& point) {
  auto wrap = [](double t, double low, double high) {
    return t < low ? high - (low - t) : t > high ? t - high + low : t;
  };
  const double uSize = context.uMax - context.uMin;
  const double vSize = context.vMax - context.vMin;
  double u = (context.uMin + context.uMax) / 2.0;
  double v = (context.vMin + context.vMax) / 2.0;
  double best = std::numeric_limits<double>::max();
  BSplineSurface& surface = *context.surface;
  for (double density = 100.0; best > context.coarseTolerance && density < 10000.0;
       density *= 3.0) {
    for (int g = 1; g <= 4; ++g) {
      const double radius = 1.0 / (g * g * density);
      const uint64_t maxSteps = static_cast<uint64_t>(g * g * density) + 2;
      for (int repeat = 0; repeat < 3 && best > context.fineTolerance; ++repeat) {
        for (int k = 0; k < 6; ++k) {
          const double angle = k / 6.0 * kTwoPi;
          double du = std::sin(angle) * radius * uSize;
          double dv = std::cos(angle) * radius * vSize;
          if (context.aspect > 1.0) {
            dv *= context.aspect;
          } else {
            du /= context.aspect;
          }
          for (uint64_t step = 0; step < maxSteps; ++step) {
            const double nextU = wrap(u + du, context.uMin, context.uMax);
            const double nextV = wrap(v + dv, context.vMin, context.vMax);
            const double distance = glm::distance(surface.Evaluate(nextU, nextV), point);
            if (!(distance < best)) break;
            u = nextU;
            v = nextV;
            best = distance;
          }
        }
      }
    }
  }
  return {u, v};
}

// A bicubic rational surface rippled out of its plane, 7 x 6 control points.
BSplineSurfacePart RippledPart() {
  BSplineSurfacePart part =
      PlanarPart(3, 3, {0, 0.3, 0.6, 1}, {4, 2, 1, 4}, {0, 0.5, 1}, {4, 2, 4}, 7, 6);
  for (size_t i = 0; i < part.controlPoints.size(); ++i) {
    std::vector<double>& weights = part.weights.emplace_back();
    for (size_t j = 0; j < part.controlPoints[i].size(); ++j) {
      part.controlPoints[i][j] += 0.6 * std::sin(1.3 * i) * std::cos(0.8 * j) * kNormal;
      weights.push_back(1.0 + 0.3 * std::cos(0.9 * i + 0.4 * j));
    }
  }
  return part;
}

// The search leaves out only the steps it has seen fail from the same place against the same
// best distance, and the tessellation evaluates each refined point once: the parameters and
// the triangles are those of the search and the refinement that leave nothing out, to the bit,
// for fewer evaluations.
TEST(BSplineFaceTest, SearchAndRefinementLeaveOutOnlyRepeatedEvaluations) {
  for (const BSplineSurfacePart& part : {BilinearPart(), RippledPart()}) {
    std::vector<glm::dvec3> points;
    {
      Face probe{part, {}};
      probe.Make();
      ASSERT_TRUE(probe.context.active);
      for (int k = 0; k < 9; ++k) {
        const double s = (k % 3 + 0.5) / 3.0, t = (k / 3 + 0.3) / 3.0;
        points.push_back(probe.context.surface->Evaluate(s, t) + 0.01 * (k % 2) * kNormal);
      }
    }
    Face face{part, {Bound(points)}};
    face.Make();
    const uint64_t before = face.context.surface->EvaluationCount();
    std::vector<glm::dvec2> found;
    for (const glm::dvec3& q : points) found.push_back(InverseMethod(face.context, q));
    const uint64_t searched = face.context.surface->EvaluationCount() - before;
    uint64_t plain = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      const uint64_t start = face.context.surface->EvaluationCount();
      const glm::dvec2 expected = EveryWalkSearch(face.context, points[i]);
      plain += face.context.surface->EvaluationCount() - start;
      EXPECT_EQ(found[i].x, expected.x) << i;
      EXPECT_EQ(found[i].y, expected.y) << i;
    }
    EXPECT_LT(searched, plain);

    // The refinement as three passes of triangles with points of their own, every corner
    // evaluated where it lies.
    face.MakeAndTessellate();
    // The refinement works over the scratch lists; the search gives its start again.
    std::vector<glm::dvec2> uv = BSplineInverseEvaluation(face.context);
    std::vector<uint32_t> triangles;
    TriangulateUVBoundary(
        uv,
        1e-4 * (face.context.uMax - face.context.uMin) * (face.context.vMax - face.context.vMin),
        triangles);
    for (int pass = 0; pass < 3; ++pass) {
      std::vector<glm::dvec2> next;
      for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const glm::dvec2 a = uv[triangles[t]], b = uv[triangles[t + 1]], c = uv[triangles[t + 2]];
        const glm::dvec2 ab = (a + b) / 2.0, ac = (a + c) / 2.0, bc = (b + c) / 2.0;
        for (const glm::dvec2& p : {a, ab, ac, ab, bc, ac, ab, b, bc, ac, bc, c}) {
          next.push_back(p);
        }
      }
      uv = next;
      triangles.resize(uv.size());
      for (uint32_t i = 0; i < triangles.size(); ++i) triangles[i] = i;
    }
    MeshBuffer expected;
    BSplineSurface& surface = *face.context.surface;
    const uint64_t start = surface.EvaluationCount();
    for (size_t t = 0; t + 2 < uv.size(); t += 3) {
      const glm::dvec2 ab = uv[t + 1] - uv[t], ac = uv[t + 2] - uv[t];
      const glm::dvec3 a = surface.Evaluate(uv[t].x, uv[t].y);
      const glm::dvec3 b = surface.Evaluate(uv[t + 1].x, uv[t + 1].y);
      const glm::dvec3 c = surface.Evaluate(uv[t + 2].x, uv[t + 2].y);
      if (ab.x * ac.y - ab.y * ac.x < 0.0) {
        expected.AddFace(a, c, b);
      } else {
        expected.AddFace(a, b, c);
      }
    }
    ASSERT_GT(expected.triangleCount, 0u);
    EXPECT_EQ(face.mesh.vertexData, expected.vertexData);
    EXPECT_EQ(face.mesh.indexData, expected.indexData);
    EXPECT_LT(face.context.scratch.surfacePoints.size(), surface.EvaluationCount() - start);
  }
}

TEST(BSplineFaceTest, UVTriangulationKeepsInputIndicesAndDropsSlivers) {
  const std::vector<glm::dvec2> points{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 1e-6}};
  const std::vector<uint32_t> triangles = TriangulateUVBoundary(points);
  // The sliver on the bottom edge has an area of 5e-7 and goes; the rest covers the square.
  double area = 0.0;
  for (size_t t = 0; t < triangles.size(); t += 3) {
    for (int k = 0; k < 3; ++k) ASSERT_LT(triangles[t + k], points.size());
    const glm::dvec2 a = points[triangles[t + 1]] - points[triangles[t]];
    const glm::dvec2 b = points[triangles[t + 2]] - points[triangles[t]];
    const double cross = a.x * b.y - a.y * b.x;
    EXPECT_GE(std::fabs(cross) / 2.0, 1e-4);
    area += std::fabs(cross) / 2.0;
  }
  EXPECT_NEAR(area, 1.0, 1e-5);
  EXPECT_TRUE(TriangulateUVBoundary({}).empty());
  // Points the search could not place are left out, not triangulated.
  EXPECT_EQ(TriangulateUVBoundary({{0, 0}, {1, 0}, {0, 1}, {NAN, 0.5}}).size(), 3u);
}

}  // namespace
}  // namespace tessellation
