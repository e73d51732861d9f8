// B-spline curves: IfcBSplineCurve and its two kinds with knots read into rational B-splines
// and sampled by de Boor's algorithm on homogeneous control points at fixed parameters.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "geometry.h"
#include "geometry_internal.h"

namespace geometry {

using reader::TokenKind;

namespace {

constexpr char kOutOfBoundsNotice[] = "BSpline tPrime out of bounds\n";
constexpr char kKnotMismatchNotice[] = "Error: Knots and control points do not match\n";
constexpr double kStep2D = 0.05;

// Each of the two flags asks for a reversal, so when both are set they cancel out.
bool IsReversed(const CurveParams& params) { return params.invert != (params.sense == 0); }

// Logged as plain texts: the braces are part of them, not placeholders.
void LogPlain(const char* text) {
  spdlog::default_logger_raw()->log(spdlog::level::debug, spdlog::string_view_t(text));
}
void LogInterpolation() { LogPlain("[InterpolateRationalBSplineCurveWithKnots({})]"); }

// De Boor at t on arrays that IsUsableBSpline accepted. The span is found by bisection, which
// on non-decreasing knots gives the span a linear search from the degree would.
template <glm::length_t L>
std::optional<glm::vec<L, double>> Evaluate(double t, size_t p,
                                            std::span<const glm::vec<L, double>> points,
                                            std::span<const double> knots,
                                            std::span<const double> weights) {
  using Homogeneous = glm::vec<L + 1, double>;
  // The curve is defined between knots[p] and knots[k - p - 1], and t from 0 to 1 is mapped onto
  // that range. With degree 2 and knots 0 to 6, the range is 2 to 4, so t = 0.5 gives u = 3.
  const size_t k = knots.size();
  const double low = knots[p];
  const double high = knots[k - p - 1];
  double u = (high - low) * t + low;
  // Catches a non-finite t as well as finite knots so far apart that their difference overflows.
  if (!std::isfinite(u)) {
    std::fputs(kOutOfBoundsNotice, stdout);
    return std::nullopt;
  }
  // Rounding can carry u a hair past either end, which the last span still evaluates.
  u = std::clamp(u, low, high);
  const double* first = knots.data() + p;
  const double* last = knots.data() + (k - p - 1);
  // The search leaves out the upper end of the range, so u at that end falls into the last span
  // and s stays between p and the last control point. In the example above, u = 3 and u = 4 both
  // give s = 3, which uses control points 1 to 3.
  const size_t s = static_cast<size_t>(std::upper_bound(first, last, u) - knots.data()) - 1;

  // Fixed storage on the stack; the degree check in IsUsableBSpline is what keeps p within it.
  std::array<Homogeneous, kMaxBSplineDegree + 1> v;
  const size_t base = s - p;
  for (size_t j = 0; j <= p; ++j) {
    const double w = weights[base + j];
    // Coordinates are multiplied by their weight and the weight is carried along, so the blending
    // below stays linear even for rational curves.
    v[j] = Homogeneous(points[base + j] * w, w);
  }
  for (size_t r = 1; r <= p; ++r) {
    // Runs downwards so that v[j - 1] still holds the previous level's value when v[j] is
    // overwritten. The lower bound is at least 1, so the unsigned index cannot wrap.
    for (size_t i = s; i >= base + r; --i) {
      // The share of the later point. For degree 2 on knots 0, 1, 2 and so on, u = 2.5 gives s =
      // 2; the first level then uses 0.25 for i = 2 and 0.75 for i = 1.
      const double alpha = (u - knots[i]) / (knots[i + p + 1 - r] - knots[i]);
      const double a = std::isfinite(alpha) ? alpha : 1.0;  // a zero-length knot interval
      const size_t j = i - base;
      v[j] = (1.0 - a) * v[j - 1] + a * v[j];
    }
  }
  const Homogeneous& h = v[p];
  // Dividing by the blended weight returns to ordinary coordinates; positive weights are required
  // so that this divisor does not reach zero.
  const glm::vec<L, double> point = glm::vec<L, double>(h) / h[L];
  for (glm::length_t c = 0; c < L; ++c) {
    if (!std::isfinite(point[c])) return std::nullopt;  // coordinates beyond double range
  }
  return point;
}

// Calls emit(point) for each sample: steps of 1/N in 3D, of 0.05 in 2D, then t = 1.
template <glm::length_t L, typename Emit>
void Sample(size_t p, std::span<const glm::vec<L, double>> points, std::span<const double> knots,
            std::span<const double> weights, bool threeD, Emit&& emit) {
  // In 3D the density follows the number of control points: 4 points give t = 0, 0.25, 0.5, 0.75
  // and then 1.
  const double step = threeD ? 1.0 / static_cast<double>(points.size()) : kStep2D;
  // The steps are summed, so rounding can leave t just below 1 and add a sample right before the
  // end. Ten steps of 0.1 do this, which is why callers reserve two places more than there are
  // points.
  for (double t = 0.0; t < 1.0; t += step) {
    LogInterpolation();
    if (auto point = Evaluate<L>(t, p, points, knots, weights)) emit(*point);
  }
  LogInterpolation();
  // Evaluated apart from the loop so that the curve reaches the end of its range whatever the step
  // adds up to.
  if (auto point = Evaluate<L>(1.0, p, points, knots, weights)) emit(*point);
}

template <glm::length_t L>
std::vector<glm::vec<L, double>> SampleAll(int64_t degree,
                                           std::span<const glm::vec<L, double>> points,
                                           std::span<const double> knots,
                                           std::span<const double> weights, bool threeD) {
  LogPlain("[GetRationalBSplineCurveWithKnots({})]");
  std::vector<glm::vec<L, double>> samples;
  // Refused input gives an empty list, not an error.
  if (!IsUsableBSpline(degree, points.size(), knots, weights)) return samples;
  samples.reserve(threeD ? points.size() + 2 : 21);
  Sample<L>(static_cast<size_t>(degree), points, knots, weights, threeD,
            [&](const glm::vec<L, double>& point) { samples.push_back(point); });
  return samples;
}

template <glm::length_t L>
std::optional<glm::vec<L, double>> Interpolate(double t, int64_t degree,
                                               std::span<const glm::vec<L, double>> points,
                                               std::span<const double> knots,
                                               std::span<const double> weights) {
  LogInterpolation();
  // The arrays are checked in full on each call, so the cost grows with the knot count even for a
  // single point.
  if (!IsUsableBSpline(degree, points.size(), knots, weights)) return std::nullopt;
  return Evaluate<L>(t, static_cast<size_t>(degree), points, knots, weights);
}

// An INTEGER token at the cursor (consumed); false, cursor unmoved, for any other kind. A value
// beyond 64 bits saturates, which every count check refuses.
bool ReadInteger(reader::LineStore& store, int64_t& value) {
  if (store.PeekKind() != TokenKind::INTEGER) return false;
  const reader::IntegerText text = reader::ScanIntegerText(store.GetTextArgument());
  value = text.whole || text.outOfRange ? text.value : 0;
  return true;
}

}  // namespace

// The conditions Evaluate relies on for its indexing and divisions; run this before calling it.
// The knot count must be degree + 1 + points, so degree 3 with 5 points needs 9 knots.
bool IsUsableBSpline(int64_t degree, size_t pointCount, std::span<const double> knots,
                     std::span<const double> weights) {
  if (degree < 0 || degree > kMaxBSplineDegree) return false;
  // The cast is valid because negative degrees have already been refused.
  const size_t p = static_cast<size_t>(degree);
  if (pointCount <= p || knots.size() != p + 1 + pointCount || weights.size() != pointCount) {
    return false;
  }
  for (size_t i = 0; i < knots.size(); ++i) {
    // Equal neighbours are allowed, as repeated knots are normal, but a decreasing pair would
    // break the bisection for the span.
    if (!std::isfinite(knots[i]) || (i > 0 && knots[i] < knots[i - 1])) return false;
  }
  return std::all_of(weights.begin(), weights.end(),
                     [](double w) { return std::isfinite(w) && w > 0.0; });
}

std::optional<glm::dvec3> InterpolateRationalBSplineCurveWithKnots(
    double t, int64_t degree, std::span<const glm::dvec3> points, std::span<const double> knots,
    std::span<const double> weights) {
  return Interpolate<3>(t, degree, points, knots, weights);
}

std::optional<glm::dvec2> InterpolateRationalBSplineCurveWithKnots(
    double t, int64_t degree, std::span<const glm::dvec2> points, std::span<const double> knots,
    std::span<const double> weights) {
  return Interpolate<2>(t, degree, points, knots, weights);
}

std::vector<glm::dvec3> GetRationalBSplineCurveWithKnots(int64_t degree,
                                                         std::span<const glm::dvec3> points,
                                                         std::span<const double> knots,
                                                         std::span<const double> weights) {
  // The last argument selects the step: 1/N here, and the fixed 0.05 in the 2D overload whatever
  // the number of points.
  return SampleAll<3>(degree, points, knots, weights, true);
}

std::vector<glm::dvec2> GetRationalBSplineCurveWithKnots(int64_t degree,
                                                         std::span<const glm::dvec2> points,
                                                         std::span<const double> knots,
                                                         std::span<const double> weights) {
  return SampleAll<2>(degree, points, knots, weights, false);
}

void GeometryReader::ComputeBSplineCurve(ExpressID curveId, SampledCurve& out,
                                         const CurveParams& params, TypeCode type) {
  if (params.dimension != 2 && params.dimension != 3) return;
  reader::LineStore& store = *lineStore_;
  // These buffers belong to the reader and are reused between curves, so each one is cleared
  // before it is filled.
  BSplineScratch& scratch = bsplineScratch_;

  int64_t degree = 0;
  // An absent degree stays 0, which passes the later checks if there is at least one control
  // point.
  if (store.SeekKind(curveId, 0) != TokenKind::LINE_END && !ReadInteger(store, degree)) {
    degree = store.GetIntegerArgument();  // another kind: its err line and 0
  }

  // Control points: 2D through the 2D point reader only for the supertype, as read elsewhere.
  scratch.points.clear();
  std::vector<TapePos>& positions = scratchPositions_;
  auto readList = [&](uint32_t slot) {
    // Cleared first, so an argument that is not a list reads as empty instead of repeating the
    // previous list.
    positions.clear();
    if (store.SeekKind(curveId, slot) == TokenKind::SET_BEGIN) store.GetSetArgument(positions);
  };
  readList(1);
  scratch.points.reserve(positions.size());
  const bool read2D = params.dimension == 2 && type == ifc::IFCBSPLINECURVE;
  for (TapePos position : positions) {
    // Reading a point moves the cursor to another line, so each entry is sought again by its
    // stored position.
    store.Tape().SeekTo(position);
    // Entries that are not references are skipped. The count n, and with it the number of knots
    // needed, covers only the points read.
    if (store.PeekKind() != TokenKind::REF) continue;
    const ExpressID pointId = store.GetRefArgument();
    glm::dvec3 point =
        read2D ? glm::dvec3(GetCartesianPoint2D(pointId), 0.0) : GetCartesianPoint3D(pointId);
    // The 3D reader may have supplied a height, which a 2D curve must not carry.
    if (params.dimension == 2) point.z = 0.0;
    scratch.points.push_back(point);
  }
  const size_t n = scratch.points.size();
  // Checked before the cast and before the knot count is derived from the degree.
  if (degree < 0 || degree > kMaxBSplineDegree || static_cast<uint64_t>(degree) >= n) {
    spdlog::error("[ComputeCurve()] invalid B-spline degree {} for {} control points in #{}",
                  degree, n, curveId);
    return;
  }
  const size_t p = static_cast<size_t>(degree);
  const size_t knotCount = p + 1 + n;

  scratch.knots.clear();
  scratch.knots.reserve(knotCount);
  if (type == ifc::IFCBSPLINECURVE) {
    // Evenly spaced knots 0, 1, 2 and so on. They do not repeat at the ends, so for degrees above
    // 1 the curve does not in general start or end on its outer control points.
    for (size_t i = 0; i < knotCount; ++i) scratch.knots.push_back(static_cast<double>(i));
  } else {
    scratch.multiplicities.clear();
    readList(5);
    for (TapePos position : positions) {
      store.Tape().SeekTo(position);
      int64_t multiplicity = 0;
      if (!ReadInteger(store, multiplicity)) multiplicity = -1;  // no count: a mismatch
      scratch.multiplicities.push_back(multiplicity);
    }
    scratch.distinctKnots.clear();
    readList(6);
    for (TapePos position : positions)
      scratch.distinctKnots.push_back(store.GetRealArgumentAt(position));

    // The expansion stops at the count the points need, so a huge multiplicity costs nothing;
    // a vector that falls short is padded with its last knot.
    bool matches = scratch.multiplicities.size() == scratch.distinctKnots.size();
    // Capped at one more than needed: enough to reveal an excess, with no risk of overflow from
    // huge multiplicities. Multiplicities 3, 1, 3 with knots 0, 1, 2 expand to 0, 0, 0, 1, 2, 2,
    // 2, the 7 knots that degree 2 with 4 points needs.
    uint64_t total = 0;
    for (size_t i = 0; i < scratch.multiplicities.size(); ++i) {
      const int64_t multiplicity = scratch.multiplicities[i];
      if (multiplicity < 0) {
        matches = false;
        continue;
      }
      total = std::min<uint64_t>(total + static_cast<uint64_t>(multiplicity), knotCount + 1);
      // A multiplicity without a knot value still counts towards the total but adds nothing.
      if (i >= scratch.distinctKnots.size()) continue;
      const size_t room = knotCount - scratch.knots.size();
      const size_t repeat = std::min<uint64_t>(static_cast<uint64_t>(multiplicity), room);
      scratch.knots.insert(scratch.knots.end(), repeat, scratch.distinctKnots[i]);
    }
    // A mismatch is reported and sampling still goes on with the cut or padded vector, unless no
    // knot was read at all.
    if (!matches || total != knotCount) std::fputs(kKnotMismatchNotice, stdout);
    // Must come before the padding, since back() on an empty vector is undefined.
    if (scratch.knots.empty()) return;
    scratch.knots.resize(knotCount, scratch.knots.back());
  }

  scratch.weights.clear();
  if (type == ifc::IFCRATIONALBSPLINECURVEWITHKNOTS) {
    readList(8);
    for (TapePos position : positions) scratch.weights.push_back(store.GetRealArgumentAt(position));
  } else {
    // Equal weights cancel in the final division, leaving an ordinary, non-rational B-spline.
    scratch.weights.assign(n, 1.0);
  }
  // Unsorted knots and missing, zero or negative weights have no curve to sample.
  if (!IsUsableBSpline(degree, n, scratch.knots, scratch.weights)) return;

  LogPlain("[GetRationalBSplineCurveWithKnots({})]");
  // Marks where this curve's points begin, as out may already hold earlier ones.
  const size_t start = out.points.size();
  const bool threeD = params.dimension == 3;
  ReserveMore(out.points, threeD ? n + 2 : 21);
  // Both dimensions are sampled as 3D vectors, the 2D ones with z = 0; the flag sets the step and
  // the way points are appended.
  Sample<3>(p, std::span<const glm::dvec3>(scratch.points), scratch.knots, scratch.weights, threeD,
            [&](const glm::dvec3& point) {
              if (threeD) {
                out.AddCurvePoint(point, true);
              } else {
                out.AddCurvePoint2D(glm::dvec2(point));
              }
            });
  // Turns round only the points added here, so earlier segments in out keep their order.
  if (IsReversed(params)) std::reverse(out.points.begin() + start, out.points.end());
}

}  // namespace geometry
