// Rational B-spline surface point evaluation: knot span search, the Cox-de Boor basis functions
// (Piegl and Tiller, The NURBS Book, algorithms A2.1 and A2.2) and the weighted sum over
// homogeneous control points.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry.h"

namespace geometry {

bool BSplineSurface::Build(uint32_t degreeU, uint32_t degreeV, std::span<const double> knotsU,
                           std::span<const double> knotsV, std::span<const glm::dvec3> points,
                           std::span<const double> weights, size_t rowCount, size_t columnCount) {
  rowCount_ = 0;
  columnCount_ = 0;
  weighted_.clear();
  // Every span read below indexes the grid through these sizes, so they are the whole check.
  const bool fits = rowCount > degreeU && columnCount > degreeV &&
                    points.size() % columnCount == 0 && points.size() / columnCount == rowCount &&
                    weights.size() == points.size() && knotsU.size() == rowCount + degreeU + 1 &&
                    knotsV.size() == columnCount + degreeV + 1;
  if (!fits) return false;

  degreeU_ = degreeU;
  degreeV_ = degreeV;
  knotsU_.assign(knotsU.begin(), knotsU.end());
  knotsV_.assign(knotsV.begin(), knotsV.end());
  weighted_.resize(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    weighted_[i] = glm::dvec4(points[i] * weights[i], weights[i]);
  }
  basisU_.assign(size_t{degreeU} + 1, 0.0);
  basisV_.assign(size_t{degreeV} + 1, 0.0);
  const size_t largest = std::max(degreeU, degreeV) + size_t{1};
  left_.assign(largest, 0.0);
  right_.assign(largest, 0.0);
  rowCount_ = rowCount;
  columnCount_ = columnCount;
  evaluations_ = 0;
  return true;
}

glm::dvec3 BSplineSurface::Evaluate(double u, double v) {
  ++evaluations_;
  if (rowCount_ == 0) return glm::dvec3(0.0);
  const size_t spanU = Span(knotsU_, degreeU_, rowCount_, u);
  const size_t spanV = Span(knotsV_, degreeV_, columnCount_, v);
  // Stack scratch for the degrees surfaces have; the members only for larger ones.
  double stackU[kStackOrder], stackV[kStackOrder], stackLeft[kStackOrder], stackRight[kStackOrder];
  const bool small = degreeU_ < kStackOrder && degreeV_ < kStackOrder;
  double* basisU = small ? stackU : basisU_.data();
  double* basisV = small ? stackV : basisV_.data();
  double* left = small ? stackLeft : left_.data();
  double* right = small ? stackRight : right_.data();
  Basis(knotsU_.data(), degreeU_, spanU, u, basisU, left, right);
  Basis(knotsV_.data(), degreeV_, spanV, v, basisV, left, right);

  glm::dvec4 sum(0.0);
  const glm::dvec4* grid = &weighted_[(spanU - degreeU_) * columnCount_ + (spanV - degreeV_)];
  for (size_t i = 0; i <= degreeU_; ++i) {
    const glm::dvec4* row = grid + i * columnCount_;
    glm::dvec4 along(0.0);
    for (size_t j = 0; j <= degreeV_; ++j) along += basisV[j] * row[j];
    sum += basisU[i] * along;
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

// The degree + 1 basis functions that are not zero on the span, into out[0 .. degree].
void BSplineSurface::Basis(const double* knots, uint32_t degree, size_t span, double t,
                           double* __restrict out, double* __restrict left,
                           double* __restrict right) {
  out[0] = 1.0;
  for (size_t j = 1; j <= degree; ++j) {
    left[j] = t - knots[span + 1 - j];
    right[j] = knots[span + j] - t;
    double saved = 0.0;
    for (size_t r = 0; r < j; ++r) {
      const double term = out[r] / (right[r + 1] + left[j - r]);
      out[r] = saved + right[r + 1] * term;
      saved = left[j - r] * term;
    }
    out[j] = saved;
  }
}

}  // namespace geometry
