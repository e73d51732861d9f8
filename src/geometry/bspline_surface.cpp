// Rational B-spline surface point evaluation: knot span search, the Cox-de Boor basis functions
// (Piegl and Tiller, The NURBS Book, algorithms A2.1 and A2.2) and the weighted sum over
// homogeneous control points.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "geometry.h"
#include "geometry_internal.h"

namespace geometry {

namespace {

// Two lanes of doubles: each operation on them is the two scalar operations side by side, so
// a sum over them is the scalar sum to the bit, at half the instructions.
using Lanes = double __attribute__((vector_size(16)));

inline void LoadLanes(const glm::dvec4& point, Lanes& low, Lanes& high) {
  std::memcpy(&low, &point.x, sizeof low);
  std::memcpy(&high, &point.z, sizeof high);
}

// The sum over the (du + 1) x (dv + 1) control points the spans select, for degrees known when
// compiling. The terms are added in the order of the general loop below, so the point is the
// same to the bit.
template <uint32_t du, uint32_t dv>
glm::dvec4 WeightedSum(const glm::dvec4* grid, size_t columnCount, const double* basisU,
                       const double* basisV) {
  Lanes sumLow = {0.0, 0.0};
  Lanes sumHigh = {0.0, 0.0};
  for (uint32_t i = 0; i <= du; ++i) {
    const glm::dvec4* row = grid + i * columnCount;
    Lanes alongLow = {0.0, 0.0};
    Lanes alongHigh = {0.0, 0.0};
    for (uint32_t j = 0; j <= dv; ++j) {
      Lanes low, high;
      LoadLanes(row[j], low, high);
      alongLow += basisV[j] * low;
      alongHigh += basisV[j] * high;
    }
    sumLow += basisU[i] * alongLow;
    sumHigh += basisU[i] * alongHigh;
  }
  return glm::dvec4(sumLow[0], sumLow[1], sumHigh[0], sumHigh[1]);
}

glm::dvec4 WeightedSum(const glm::dvec4* grid, size_t columnCount, uint32_t degreeU,
                       uint32_t degreeV, const double* basisU, const double* basisV) {
  glm::dvec4 sum(0.0);
  for (size_t i = 0; i <= degreeU; ++i) {
    const glm::dvec4* row = grid + i * columnCount;
    glm::dvec4 along(0.0);
    for (size_t j = 0; j <= degreeV; ++j) along += basisV[j] * row[j];
    sum += basisU[i] * along;
  }
  return sum;
}

// The degree + 1 basis functions that are not zero on the span, into out[0 .. degree]: the
// degree known when compiling (kDegree above 0), which unrolls the recurrence, or `degree` at
// run time (kDegree 0). The operations are the same either way.
template <uint32_t kDegree>
void BasisRecurrence(const double* knots, uint32_t degree, size_t span, double t,
                     double* __restrict out, double* __restrict left, double* __restrict right) {
  const uint32_t order = kDegree > 0 ? kDegree : degree;
  out[0] = 1.0;
  for (uint32_t j = 1; j <= order; ++j) {
    left[j] = t - knots[span + 1 - j];
    right[j] = knots[span + j] - t;
    double saved = 0.0;
    for (uint32_t r = 0; r < j; ++r) {
      const double term = out[r] / (right[r + 1] + left[j - r]);
      out[r] = saved + right[r + 1] * term;
      saved = left[j - r] * term;
    }
    out[j] = saved;
  }
}

}  // namespace

bool BSplineSurface::Build(uint32_t degreeU, uint32_t degreeV, std::span<const double> knotsU,
                           std::span<const double> knotsV, std::span<const glm::dvec3> points,
                           std::span<const double> weights, size_t rowCount, size_t columnCount) {
  empty_ = true;
  columnCount_ = 0;
  weighted_.clear();
  // Every span read below indexes the grid through these sizes, so they are the whole check.
  const bool fits = rowCount > degreeU && columnCount > degreeV &&
                    points.size() % columnCount == 0 && points.size() / columnCount == rowCount &&
                    weights.size() == points.size() && knotsU.size() == rowCount + degreeU + 1 &&
                    knotsV.size() == columnCount + degreeV + 1;
  if (!fits) return false;

  const auto setUp = [](Direction& direction, uint32_t degree, size_t count,
                        std::span<const double> knots) {
    direction.degree = degree;
    direction.count = count;
    direction.knots.assign(knots.begin(), knots.end());
    direction.basis.assign(size_t{degree} + 1, 0.0);
    direction.valid = false;
  };
  setUp(u_, degreeU, rowCount, knotsU);
  setUp(v_, degreeV, columnCount, knotsV);
  weighted_.resize(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    weighted_[i] = glm::dvec4(points[i] * weights[i], weights[i]);
  }
  const size_t largest = std::max(degreeU, degreeV) + size_t{1};
  left_.assign(largest, 0.0);
  right_.assign(largest, 0.0);
  columnCount_ = columnCount;
  empty_ = false;
  evaluations_ = 0;
  return true;
}

void BSplineSurface::Prepare(Direction& direction, double t) {
  // The search walks and the refined points often keep one parameter from point to point;
  // the same bits give the same span and basis, so they are kept.
  const uint64_t bits = std::bit_cast<uint64_t>(t);
  if (direction.valid && direction.parameterBits == bits) return;
  direction.parameterBits = bits;
  direction.valid = true;
  // The span of the last parameter holds again when t lies in it; the ends stand for all that
  // lies beyond them, as the search below gives them.
  const size_t span = direction.span;
  const double* knots = direction.knots.data();
  const bool inSpan = span >= direction.degree && span < direction.count &&
                      (span == direction.degree || knots[span] <= t) &&
                      (span + 1 == direction.count || t < knots[span + 1]);
  if (!inSpan) direction.span = Span(direction.knots, direction.degree, direction.count, t);
  double* out = direction.basis.data();
  double* left = left_.data();
  double* right = right_.data();
  switch (direction.degree) {
    case 1:
      BasisRecurrence<1>(knots, 1, direction.span, t, out, left, right);
      break;
    case 2:
      BasisRecurrence<2>(knots, 2, direction.span, t, out, left, right);
      break;
    case 3:
      BasisRecurrence<3>(knots, 3, direction.span, t, out, left, right);
      break;
    default:
      BSplineBasis(knots, direction.degree, direction.span, t, out, left, right);
      break;
  }
}

glm::dvec3 BSplineSurface::Evaluate(double u, double v) {
  ++evaluations_;
  if (empty_) return glm::dvec3(0.0);
  Prepare(u_, u);
  Prepare(v_, v);
  const glm::dvec4* grid = &weighted_[(u_.span - u_.degree) * columnCount_ + (v_.span - v_.degree)];
  const double* basisU = u_.basis.data();
  const double* basisV = v_.basis.data();
  glm::dvec4 sum;
  if (u_.degree == 3 && v_.degree == 3) {
    sum = WeightedSum<3, 3>(grid, columnCount_, basisU, basisV);
  } else if (u_.degree == 2 && v_.degree == 2) {
    sum = WeightedSum<2, 2>(grid, columnCount_, basisU, basisV);
  } else if (u_.degree == 1 && v_.degree == 1) {
    sum = WeightedSum<1, 1>(grid, columnCount_, basisU, basisV);
  } else {
    sum = WeightedSum(grid, columnCount_, u_.degree, v_.degree, basisU, basisV);
  }
  return glm::dvec3(sum) / sum.w;
}

// The span i in [degree, count - 1] with knots[i] <= t < knots[i + 1]: below the knot range the
// first span, above it (and for NaN) the last, so the end polynomials extend outwards.
size_t BSplineSurface::Span(const std::vector<double>& knots, uint32_t degree, size_t count,
                            double t) {
  // The first knot above t among knots[degree + 1 .. count - 1] ends the span; none above t
  // leaves the last span. A repeated knot ends no span, so the span found is never empty
  // inside the range.
  const auto first = knots.begin() + degree + 1;
  const auto last = knots.begin() + static_cast<std::ptrdiff_t>(count);
  const auto above = std::upper_bound(first, last, t);
  return static_cast<size_t>(above - knots.begin()) - 1;
}

void BSplineBasis(const double* knots, uint32_t degree, size_t span, double t, double* out,
                  double* left, double* right) {
  BasisRecurrence<0>(knots, degree, span, t, out, left, right);
}

}  // namespace geometry
