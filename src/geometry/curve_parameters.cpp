// Curve parameter trimming: the part of a curve between two optional parameters, read per
// curve kind as an angle, a line parameter, a point index, a length fraction or a
// per-segment parameter table.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "geometry.h"
#include "geometry_internal.h"

namespace geometry {

using reader::TokenKind;

namespace {

void AppendDeduplicated(SampledCurve& curve, const glm::dvec3& point) {
  curve.AddCurvePoint(point, true);
}

// Segment k and fraction of `x` over an increasing table: the first entry above x, less one.
glm::dvec3 PointOverTable(const std::vector<glm::dvec3>& points, const std::vector<double>& table,
                          double x, bool clampFraction) {
  // Expects at least one table entry per point, in non-decreasing order. For the table 0, 2, 6 and
  // x = 3 the first larger entry is at index 2, so k = 1 and the fraction is (3 - 2) / 4 = 0.25.
  const size_t n = points.size();
  if (n == 0) return glm::dvec3(0.0);
  if (n == 1) return points[0];
  size_t above =
      static_cast<size_t>(std::upper_bound(table.begin(), table.end(), x) - table.begin());
  size_t k = above == 0 ? 0 : above - 1;
  // When x reaches the last entry nothing lies above it and k would be n - 1. Limiting it to n - 2
  // keeps k + 1 inside both arrays, and the fraction becomes 1 at the last point.
  k = std::min(k, n - 2);
  double width = table[k + 1] - table[k];
  // Repeated entries give a zero width, for which the start of the segment is taken instead of
  // dividing by zero.
  double fraction = width > 0.0 ? (x - table[k]) / width : 0.0;
  // Without the clamp an x outside the table extrapolates along the first or last segment.
  if (clampFraction) fraction = std::clamp(fraction, 0.0, 1.0);
  return points[k] + fraction * (points[k + 1] - points[k]);
}

// Leaves arc pieces and tangents behind, so callers receive a bare polyline.
SampledCurve PointsOnly(const std::vector<glm::dvec3>& points) {
  SampledCurve curve;
  curve.points = points;
  return curve;
}

}  // namespace

// The whole part of t selects the segment and the rest is the position within it: 2.25 lies a
// quarter of the way from points[2] to points[3]. Values outside the range extrapolate, so
// TrimPolylineByIndex limits them beforehand.
glm::dvec3 PointAtIndexParameter(const std::vector<glm::dvec3>& points, double t) {
  const size_t n = points.size();
  if (n == 0) return glm::dvec3(0.0);
  if (n == 1) return points[0];
  double whole = std::trunc(t);
  // A double too large for size_t has no defined conversion, hence the cap before the cast. The
  // limit n - 2 maps the last index to fraction 1: with 4 points, t = 3 gives k = 2 and lands on
  // points[3].
  size_t k = whole <= 0.0 ? 0 : std::min(static_cast<size_t>(std::min(whole, 4e18)), n - 2);
  double fraction = t - static_cast<double>(k);
  return points[k] + fraction * (points[k + 1] - points[k]);
}

glm::dvec3 PointAtLength(const std::vector<glm::dvec3>& points, const std::vector<double>& lengths,
                         double s) {
  return PointOverTable(points, lengths, s, false);
}

glm::dvec3 PointAtTableParameter(const std::vector<glm::dvec3>& points,
                                 const std::vector<double>& table, double x) {
  return PointOverTable(points, table, x, true);
}

// Parameters count points from 0, and a missing bound means that end of the polyline. An interval
// that is empty, reversed or out of range yields the whole polyline with a warning, while fewer
// than two points yield an empty curve.
SampledCurve TrimPolylineByIndex(const std::vector<glm::dvec3>& points, std::optional<double> start,
                                 std::optional<double> end, ExpressID curveId) {
  const size_t n = points.size();
  if (n < 2) return SampledCurve{};
  const double last = static_cast<double>(n - 1);
  const double s = start.value_or(0.0);
  const double f = end.value_or(last);
  // Absorbs rounding in the given parameters and grows with the point count: 11 points allow an
  // overshoot of 1e-8, which is then cut off by the limits on from and to.
  const double tolerance = std::max(last, 1.0) * 1e-9;
  if (s < -tolerance || f > last + tolerance || s >= f) {
    spdlog::warn(
        "[GetCurveWithParameters()] Parameters {}..{} outside curve {} (0..{}), using "
        "untrimmed curve",
        s, f, curveId, last);
    return PointsOnly(points);
  }
  SampledCurve curve;
  const double from = std::max(s, 0.0);
  const double to = std::min(last, f);
  AppendDeduplicated(curve, PointAtIndexParameter(points, from));
  // Both ends are added by interpolation, so the loop covers only indices strictly between them.
  // From 0.5 to 2 it adds points[1] alone; from exactly 1 it starts at 2, as points[1] is already
  // there.
  for (size_t i = static_cast<size_t>(std::floor(from)) + 1; i < n && static_cast<double>(i) < to;
       ++i) {
    AppendDeduplicated(curve, points[i]);
  }
  AppendDeduplicated(curve, PointAtIndexParameter(points, to));
  return curve;
}

// Here the parameters are fractions of the total length and are clamped to 0..1 instead of being
// rejected when outside.
SampledCurve TrimPolylineByLength(const std::vector<glm::dvec3>& points,
                                  std::optional<double> start, std::optional<double> end,
                                  ExpressID curveId) {
  const size_t n = points.size();
  if (n < 2) return SampledCurve{};
  std::vector<double> lengths(n, 0.0);
  for (size_t i = 1; i < n; ++i)
    lengths[i] = lengths[i - 1] + glm::distance(points[i - 1], points[i]);
  const double total = lengths.back();
  // Written as a negated comparison so that NaN fails as well. A curve without usable length has
  // no fractions and comes back empty.
  if (!(total > 0.0) || !std::isfinite(total)) return SampledCurve{};
  const double s = std::clamp(start.value_or(0.0), 0.0, 1.0);
  const double f = std::clamp(end.value_or(1.0), 0.0, 1.0);
  // Clamping can cause this too: 1.5 and 2 both become 1, and the whole curve is returned.
  if (s >= f) {
    spdlog::warn(
        "[GetCurveWithParameters()] Degenerate trim for curve {}, sweeping untrimmed curve",
        curveId);
    return PointsOnly(points);
  }
  const double from = s * total;
  const double to = f * total;
  SampledCurve curve;
  AppendDeduplicated(curve, PointAtLength(points, lengths, from));
  for (size_t i = 0; i < n; ++i) {
    // Strict comparisons leave out vertices that coincide with an end. With lengths 0, 2, 6 and
    // the fractions 0.25 to 1, from is 1.5 and to is 6, so only the vertex at 2 is added between
    // the ends.
    if (lengths[i] > from && lengths[i] < to) AppendDeduplicated(curve, points[i]);
  }
  AppendDeduplicated(curve, PointAtLength(points, lengths, to));
  return curve;
}

// Needs one table value per point, otherwise the result is empty. The caller passes x0 below x1;
// values beyond the table end at its first or last point because the lookup clamps.
SampledCurve TrimPolylineByTable(const std::vector<glm::dvec3>& points,
                                 const std::vector<double>& table, double x0, double x1) {
  SampledCurve curve;
  if (points.empty() || table.size() != points.size()) return curve;
  AppendDeduplicated(curve, PointAtTableParameter(points, table, x0));
  for (size_t i = 0; i < points.size(); ++i) {
    if (table[i] > x0 && table[i] < x1) AppendDeduplicated(curve, points[i]);
  }
  AppendDeduplicated(curve, PointAtTableParameter(points, table, x1));
  return curve;
}

// Gives the parameter span one composite segment takes up, read from its parent curve's definition
// and not from the sampled geometry. No value means the span cannot be told, which makes
// BuildCompositeParameterTable give up on the whole curve.
std::optional<double> GeometryReader::GetSegmentParameterLength(ExpressID parentId,
                                                                size_t pointCount) {
  reader::LineStore& store = *lineStore_;
  TypeCode type = store.GetLineType(parentId);
  if (type == ifc::IFCPOLYLINE) {
    std::vector<TapePos> pointRefs;
    if (store.SeekKind(parentId, 0) == TokenKind::SET_BEGIN) store.GetSetArgument(pointRefs);
    // A polyline that lost points to de-duplication has no index parameter per point.
    if (pointRefs.size() >= 2 && pointRefs.size() == pointCount) {
      // Each polyline edge spans one unit, so 4 points give 3.
      return static_cast<double>(pointRefs.size() - 1);
    }
    return std::nullopt;
  }
  if (type != ifc::IFCTRIMMEDCURVE) return std::nullopt;
  ExpressID basisId = store.SeekKind(parentId, 0) == TokenKind::REF ? store.GetRefArgument() : 0;
  std::vector<TapePos> trimList;
  if (store.SeekKind(parentId, 1) == TokenKind::SET_BEGIN) store.GetSetArgument(trimList);
  TrimSelect trim1 = ReadTrimmingSelect(3, trimList);
  // If the second trim is not a list, nothing refills the vector, and without the clear the first
  // trim would be read a second time.
  trimList.clear();
  if (store.SeekKind(parentId, 2) == TokenKind::SET_BEGIN) store.GetSetArgument(trimList);
  TrimSelect trim2 = ReadTrimmingSelect(3, trimList);
  bool agrees = false;
  if (store.SeekKind(parentId, 3) != TokenKind::LINE_END) agrees = store.ReadEnumText() == "T";
  if (trim1.kind != TrimKind::ParameterValue || trim2.kind != TrimKind::ParameterValue) {
    return std::nullopt;
  }
  const double t1 = trim1.value;
  const double t2 = trim2.value;
  if (!std::isfinite(t1) || !std::isfinite(t2)) return std::nullopt;
  TypeCode basisType = basisId != 0 ? store.GetLineType(basisId) : 0;
  if (basisType == ifc::IFCLINE) {
    double length = std::fabs(t2 - t1);
    if (!(length > 0.0) || !std::isfinite(length)) return std::nullopt;
    return length;
  }
  if (basisType == ifc::IFCCIRCLE || basisType == ifc::IFCELLIPSE) {
    // The trims are in the model's angle unit; the scale takes them to radians for wrapping, and
    // the result is divided by it again, so the span stays in the model's unit.
    const double scale = index_->angleScale;
    if (!std::isfinite(scale) || !(scale > 0.0)) return std::nullopt;
    double g1 = t1 * scale;
    double g2 = t2 * scale;
    if (!std::isfinite(g1) || !std::isfinite(g2)) return std::nullopt;
    g1 = WrapAngleTwoPi(g1);
    g2 = WrapAngleTwoPi(g2);
    // One end is moved by a full turn so that the difference follows the travel direction. In
    // degrees, 350 to 10 spans 20 when the sense agrees and 340 when it does not. Equal angles
    // become a full turn either way.
    if (agrees) {
      if (g2 <= g1) g2 += kTwoPi;
    } else if (g2 >= g1) {
      g1 += kTwoPi;
    }
    double length = std::fabs(g2 - g1) / scale;
    if (!(length > 0.0) || !std::isfinite(length)) return std::nullopt;
    return length;
  }
  return std::nullopt;
}

// Samples each segment and gives each kept point a parameter, with the segments' spans laid end to
// end. On false the two outputs may be partly filled and must not be used.
bool GeometryReader::BuildCompositeParameterTable(ExpressID curveId,
                                                  std::vector<glm::dvec3>& points,
                                                  std::vector<double>& table) {
  reader::LineStore& store = *lineStore_;
  points.clear();
  table.clear();
  std::vector<TapePos> segments;
  if (store.SeekKind(curveId, 0) == TokenKind::SET_BEGIN) store.GetSetArgument(segments);
  double start = 0.0;
  for (TapePos position : segments) {
    // Sought again on every pass, because computing a segment moves the shared cursor away from
    // the list.
    store.Tape().SeekTo(position);
    ExpressID segmentId = store.PeekKind() == TokenKind::REF ? store.GetRefArgument() : 0;
    if (segmentId == 0 || store.GetLineType(segmentId) != ifc::IFCCOMPOSITECURVESEGMENT) {
      return false;
    }
    CurveParams params = InitCurveParams();
    params.dimension = 3;
    SampledCurve segmentCurve;
    ComputeCurve(segmentId, segmentCurve, params, ifc::IFCCOMPOSITECURVESEGMENT);
    const size_t m = segmentCurve.points.size();
    if (m < 2) return false;
    ExpressID parentId =
        store.SeekKind(segmentId, 2) == TokenKind::REF ? store.GetRefArgument() : 0;
    std::optional<double> length = GetSegmentParameterLength(parentId, m);
    if (!length) return false;
    for (size_t i = 0; i < m; ++i) {
      const glm::dvec3& p = segmentCurve.points[i];
      // Drops the joint point that two segments share. The copy already stored carries the same
      // parameter, since the previous segment ended at start. If there is a gap, both points are
      // kept with equal parameters, a zero-width step that PointOverTable handles.
      if (i == 0 && !points.empty() && glm::distance(points.back(), p) <= kMergeDistance) {
        continue;
      }
      points.push_back(p);
      // The span is spread evenly over the sample points by index: with start 5, length 4 and
      // three points the entries are 5, 7 and 9. Using i, not the count of kept points, keeps this
      // right when the first one was dropped.
      table.push_back(start + static_cast<double>(i) * *length / static_cast<double>(m - 1));
    }
    start += *length;
  }
  return points.size() > 1;
}

// Chooses the meaning of the parameters by curve type. Without bounds the full curve is returned,
// a non-finite bound gives an empty one, and types with no parameter rule fall through to a
// warning and the untrimmed curve.
SampledCurve GeometryReader::GetCurveWithParameters(ExpressID curveId, std::optional<double> start,
                                                    std::optional<double> end) {
  if (!start && !end) return GetCurve(curveId, 3);
  if ((start && !std::isfinite(*start)) || (end && !std::isfinite(*end))) return SampledCurve{};

  TypeCode type = lineStore_->GetLineType(curveId);
  // Acts as if the curve were the basis of a trimmed curve with two parameter values, so
  // ComputeCurve does the cutting. The type is passed along to spare a second lookup.
  auto computeTrimmed = [&](double from, double to) {
    CurveParams params = InitCurveParams();
    params.dimension = 3;
    params.trimmed = true;
    params.trim1.kind = TrimKind::ParameterValue;
    params.trim1.value = from;
    params.trim2.kind = TrimKind::ParameterValue;
    params.trim2.value = to;
    params.sense = -1;
    params.senseAgreement = 1;
    SampledCurve computed;
    ComputeCurve(curveId, computed, params, type);
    return PointsOnly(computed.points);
  };

  switch (type) {
    case ifc::IFCLINE:
      // An infinite line offers no default for a missing end, so both bounds are required.
      if (!start || !end || !(*start < *end)) {
        spdlog::error("[GetCurveWithParameters()] A line needs a finite increasing interval {}",
                      curveId);
        return SampledCurve{};
      }
      return computeTrimmed(*start, *end);
    case ifc::IFCCIRCLE:
    case ifc::IFCELLIPSE: {
      // One full turn in the model's angle unit, 360 when that is degrees. A zero scale makes the
      // quotient infinite, which the next check turns into an empty curve.
      const double period = kTwoPi / index_->angleScale;
      if (!std::isfinite(period) || !(period > 0.0)) return SampledCurve{};
      const double from = start.value_or(0.0);
      const double to = end.value_or(period);
      // fmod keeps the sign of its input: with a period of 360, 450 becomes 90 but -90 stays -90.
      // For 0 to 360 both bounds reduce to 0, and the step below restores the end to 360.
      double reducedFrom = std::fmod(from, period);
      double reducedTo = std::fmod(to, period);
      // A full turn stays a full turn after the reduction.
      if (reducedFrom == reducedTo && to - from != 0.0) reducedTo = reducedFrom + period;
      return computeTrimmed(reducedFrom, reducedTo);
    }
    case ifc::IFCPOLYLINE:
      return TrimPolylineByIndex(GetCurve(curveId, 3).points, start, end, curveId);
    case ifc::IFCINDEXEDPOLYCURVE: {
      SampledCurve curve = GetCurve(curveId, 3);
      // Sampling an arc inserts extra points, so point indices no longer match the curve's own
      // parameters. Curves with arcs are therefore trimmed by fraction of length.
      if (curve.arcPieces.empty()) return TrimPolylineByIndex(curve.points, start, end, curveId);
      return TrimPolylineByLength(curve.points, start, end, curveId);
    }
    case ifc::IFCCOMPOSITECURVE: {
      std::vector<glm::dvec3> points;
      std::vector<double> table;
      if (BuildCompositeParameterTable(curveId, points, table)) {
        // A successful build guarantees at least two points, so back() has an entry to read.
        const double total = table.back();
        const double s = start.value_or(0.0);
        const double f = end.value_or(total);
        const double tolerance = std::max(total, 1.0) * 1e-9;
        if (s >= -tolerance && f <= total + tolerance && s < f) {
          return TrimPolylineByTable(points, table, std::max(s, 0.0), std::min(total, f));
        }
        spdlog::warn(
            "[GetCurveWithParameters()] Parameters {}..{} outside composite curve {} (0..{}), "
            "using untrimmed curve",
            s, f, curveId, total);
        return GetCurve(curveId, 3);
      }
      // Leaves the switch for the shared warning below, as a segment without a known parameter
      // span makes the composite untrimmable.
      break;
    }
    default:
      break;
  }
  spdlog::warn(
      "[GetCurveWithParameters()] Unsupported parameter trimming for curve {} (type {}), using "
      "untrimmed curve",
      curveId, type);
  return GetCurve(curveId, 3);
}

}  // namespace geometry
