// Alignment curves of ComputeCurve: curve segments placed and joined to their predecessor,
// clothoids, gradient curves (a horizontal curve lifted by its vertical profile) and segmented
// reference curves (their base curve; cant is not applied).
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "geometry.h"
#include "geometry_internal.h"

namespace geometry {

using reader::TokenKind;

namespace {

constexpr int kClothoidSteps = 1000;
constexpr double kSqrtTwoPi = 2.5066282746310005024;

enum class Transition { Continuous, SameGradient, Other };

Transition ParseTransition(std::string_view text) {
  if (text == "CONTINUOUS") return Transition::Continuous;
  if (text == "CONTSAMEGRADIENT" || text == "CONTSAMEGRADIENTSAMECURVATURE") {
    return Transition::SameGradient;
  }
  return Transition::Other;
}

bool AllFinite(const std::vector<glm::dvec3>& points) {
  return std::all_of(points.begin(), points.end(), [](const glm::dvec3& p) { return IsFinite(p); });
}

// The height of the vertical profile (points (distance along, height, 0)) at distance `s`,
// interpolated on the distance along; before the profile its first height, past it its last.
// `segment` carries the search on for distances that grow.
double HeightAt(const std::vector<glm::dvec3>& profile, double s, size_t& segment) {
  if (profile.size() == 1 || s <= profile.front().x) return profile.front().y;
  while (segment + 2 < profile.size() && s > profile[segment + 1].x) ++segment;
  const glm::dvec3& a = profile[segment];
  const glm::dvec3& b = profile[segment + 1];
  if (s > b.x) return profile.back().y;
  const double run = b.x - a.x;
  if (!(run > 0.0)) return b.y;
  return a.y + (b.y - a.y) * std::clamp((s - a.x) / run, 0.0, 1.0);
}

}  // namespace

void AppendCurve(SampledCurve& out, const SampledCurve& curve) {
  const size_t base = out.points.size();
  ReserveMore(out.points, curve.points.size());
  for (const glm::dvec3& p : curve.points) out.AddCurvePoint(p, true);
  // A first point merged into the previous end shifts this curve's indices down by one.
  const size_t shift = out.points.size() < base + curve.points.size() && base > 0 ? 1 : 0;
  const size_t last = out.points.empty() ? 0 : out.points.size() - 1;
  for (uint32_t index : curve.arcPieces) {
    out.arcPieces.push_back(static_cast<uint32_t>(std::min(base + index - shift, last)));
  }
  out.startTangents.insert(out.startTangents.end(), curve.startTangents.begin(),
                           curve.startTangents.end());
  out.endTangent = curve.endTangent;
}

glm::dvec2 ClothoidPointAt(const ClothoidEvaluator& clothoid, double s) {
  if (std::fabs(s) < 1e-9) return glm::dvec2(0.0);
  // Midpoint rule over 1000 steps of h. The angle at the middle of step k is
  // sign h^2 (k^2 + k + 1/2) / (2 A^2), so from one middle to the next it grows by
  // sign h^2 (k + 1) / A^2: the directions follow by rotations, without a cosine per step.
  const double h = s / kClothoidSteps;
  const double unit = clothoid.sign * h * h / clothoid.aSquared;
  glm::dvec2 direction(std::cos(unit / 4.0), std::sin(unit / 4.0));
  const glm::dvec2 step(std::cos(unit), std::sin(unit));
  glm::dvec2 turn = step;
  glm::dvec2 p(0.0);
  for (int k = 0; k < kClothoidSteps; ++k) {
    p += h * direction;
    direction = glm::dvec2(direction.x * turn.x - direction.y * turn.y,
                           direction.x * turn.y + direction.y * turn.x);
    turn = glm::dvec2(turn.x * step.x - turn.y * step.y, turn.x * step.y + turn.y * step.x);
  }
  return p;
}

glm::dmat4 GeometryReader::GetCurveSegmentPlacement(ExpressID placementId,
                                                    const CurveParams& params) {
  if (placementId == 0) return glm::dmat4(1.0);
  if (params.segment3DPlacements) return GetLocalPlacement(placementId);
  const glm::dmat3 m = GetAxis2Placement2D(placementId);
  return glm::dmat4(glm::dvec4(m[0].x, m[0].y, 0, 0), glm::dvec4(m[1].x, m[1].y, 0, 0),
                    glm::dvec4(0, 0, 1, 0), glm::dvec4(m[2].x, m[2].y, 0, 1));
}

void GeometryReader::ComputeCurveSegment(ExpressID curveId, SampledCurve& out,
                                         const CurveParams& params) {
  reader::LineStore& store = *lineStore_;
  Transition transition = Transition::Other;
  if (store.SeekKind(curveId, 0) != TokenKind::LINE_END) {
    transition = ParseTransition(store.ReadEnumText());
  }
  const ExpressID placementId = store.RefAt(curveId, 1);
  const bool placement2D =
      placementId != 0 && store.GetLineType(placementId) == ifc::IFCAXIS2PLACEMENT2D;
  TrimSelect start;
  TrimSelect length;
  if (store.SeekKind(curveId, 2) == TokenKind::KEYWORD) ReadCurveMeasureSelect(start);
  if (store.SeekKind(curveId, 4) == TokenKind::KEYWORD) ReadCurveMeasureSelect(length);
  const ExpressID parentId = store.RefAt(curveId, 6);
  TrimSelect end;
  end.value = start.value + length.value;
  end.kind = length.kind == TrimKind::Length           ? TrimKind::Length
             : length.kind == TrimKind::ParameterValue ? TrimKind::ParameterValue
                                                       : TrimKind::CartesianPoint;
  if (!std::isfinite(start.value) || !std::isfinite(end.value)) {
    spdlog::error("[ComputeCurve()] non-finite trim in curve {}", curveId);
    return;
  }

  std::optional<glm::dmat4> placement;  // read on first use, then kept for this segment
  auto segmentPlacement = [&]() -> const glm::dmat4& {
    if (!placement) placement = GetCurveSegmentPlacement(placementId, params);
    return *placement;
  };

  CurveParams parentParams = InitCurveParams();
  parentParams.dimension = 3;
  parentParams.trimmed = true;
  parentParams.trim1 = start;
  parentParams.trim2 = end;
  if (!params.ignorePosition && params.segment3DPlacements) {
    if (store.GetLineType(parentId) == ifc::IFCLINE) {
      const ExpressID vectorId = store.RefAt(parentId, 1);
      const glm::dvec3 direction = vectorId != 0 ? GetVector(vectorId) : glm::dvec3(0.0);
      const glm::dvec3 xAxis(segmentPlacement()[0]);
      if (glm::length(direction) > 1e-12 && glm::length(xAxis) > 1e-12) {
        parentParams.lineAlongSegmentAxis =
            glm::dot(glm::normalize(direction), glm::normalize(xAxis)) > 0.9999999999;
      }
    }
  } else {
    parentParams.ignorePosition = true;
  }

  // The parent is sampled apart from the output: merged against the output's last point, its
  // first local point would vanish whenever the two happen to coincide.
  SampledCurve parent;
  ComputeCurveById(parentId, parent, parentParams);
  std::vector<glm::dvec3>& q = parent.points;

  const size_t k = out.points.size();
  const glm::dvec3 previousTangent = out.endTangent;
  // Curves that report no end tangent leave the one the output had, as if sampled into it.
  glm::dvec3 tangent = parent.endTangent != glm::dvec3(0.0) ? parent.endTangent : previousTangent;

  const bool applyPlacement = !params.ignorePosition;
  const bool shiftToOrigin = params.segment3DPlacements && !params.ignorePosition && !q.empty();
  const glm::dvec3 shiftOrigin = shiftToOrigin ? q[0] : glm::dvec3(0.0);
  glm::dvec3 direction(0.0);
  if (q.size() >= 2) direction = q[1] - q[0];
  if (!parent.startTangents.empty()) direction = parent.startTangents.back();
  bool keepRotation = true;

  if (k == 0 && params.segment3DPlacements && placement2D && transition != Transition::Other &&
      q.size() >= 2) {
    const glm::dvec3 xAxis(segmentPlacement()[0]);
    if (glm::length(direction) > 1e-12 && glm::length(xAxis) > 1e-12) {
      keepRotation = glm::dot(glm::normalize(direction), glm::normalize(xAxis)) <= 0.99999999;
    }
  }

  if (k > 0 && transition != Transition::Other) {
    const glm::dvec3 joint = out.points[k - 1];
    if (transition == Transition::SameGradient && q.size() >= 2) {
      const double delta =
          std::atan2(previousTangent.y, previousTangent.x) - std::atan2(direction.y, direction.x);
      const double c = std::cos(delta);
      const double s = std::sin(delta);
      const glm::dvec3 first = q[0];
      for (glm::dvec3& p : q) {
        const glm::dvec3 d = p - first;
        p = glm::dvec3(joint.x + c * d.x - s * d.y, joint.y + s * d.x + c * d.y, joint.z);
      }
      const double alpha = std::atan2(tangent.y, tangent.x);
      tangent = glm::dvec3(std::cos(alpha + delta), std::sin(alpha + delta), 0.0);
    }
    if (!q.empty()) {
      const glm::dvec3 offset = joint - q[0];
      for (glm::dvec3& p : q) p += offset;
    }
  } else if (applyPlacement) {
    glm::dmat4 m = segmentPlacement();
    if (!keepRotation) {
      m[0] = glm::dvec4(1, 0, 0, 0);
      m[1] = glm::dvec4(0, 1, 0, 0);
      m[2] = glm::dvec4(0, 0, 1, 0);
    }
    for (glm::dvec3& p : q) p = glm::dvec3(m * glm::dvec4(p - shiftOrigin, 1.0));
    const glm::dmat2 block{glm::dvec2(m[0]), glm::dvec2(m[1])};
    const glm::dvec2 planar = block * glm::dvec2(tangent);
    tangent = glm::dvec3(planar, 0.0);
  }

  if (!AllFinite(q)) {
    spdlog::error("[ComputeCurve()] non-finite value in curve {}", curveId);
    return;
  }
  parent.endTangent = tangent;
  AppendCurve(out, parent);
}

void GeometryReader::ComputeClothoid(ExpressID curveId, SampledCurve& out,
                                     const CurveParams& params) {
  reader::LineStore& store = *lineStore_;
  const ExpressID positionId = store.RefAt(curveId, 0);
  double a = 0.0;
  if (store.SeekKind(curveId, 1) != TokenKind::LINE_END) store.ReadNumber(a);
  const double a2 = a * a;
  if (!(a2 >= 1e-9) || !std::isfinite(a2)) {
    spdlog::error("[ComputeCurve()] IFCCLOTHOID: invalid A parameter {}", a);
    return;
  }
  const ClothoidEvaluator clothoid{a2, a >= 0.0 ? 1.0 : -1.0};
  glm::dmat3 placement(1.0);
  if (!params.ignorePosition && positionId != 0) placement = GetAxis2Placement2D(positionId);

  double s0 = 0.0;
  double s1 = a * kSqrtTwoPi;
  bool reversed = false;
  const TrimSelect& t1 = params.trim1;
  const TrimSelect& t2 = params.trim2;
  if (params.trimmed && t1.kind == t2.kind &&
      (t1.kind == TrimKind::ParameterValue || t1.kind == TrimKind::Length)) {
    s0 = t1.value;
    s1 = t2.value;
    if (params.senseAgreement == 0) {
      std::swap(s0, s1);
      reversed = true;
    }
  }
  // A range that runs backwards (a segment of negative length) is the spiral travelled back.
  if (s1 < s0) {
    std::swap(s0, s1);
    reversed = !reversed;
  }
  if (!std::isfinite(s0) || !std::isfinite(s1)) {
    spdlog::error("[ComputeCurve()] non-finite trim in curve {}", curveId);
    return;
  }

  auto place = [&](const glm::dvec2& p) {
    const glm::dvec3 placed = placement * glm::dvec3(p, 1.0);
    return glm::dvec3(placed.x, placed.y, 0.0);
  };
  auto thetaAt = [&](double s) { return clothoid.sign * s * s / (2.0 * a2); };
  const uint32_t count = std::max<uint32_t>(circleSegments_, 2);
  const double ds = (s1 - s0) / (count - 1);
  std::vector<glm::dvec3>& samples = scratchSamples_;
  samples.clear();
  samples.reserve(count);
  glm::dvec2 p = ClothoidPointAt(clothoid, s0);
  double theta = thetaAt(s0);
  double s = s0;
  for (uint32_t i = 0; i < count; ++i) {
    const glm::dvec3 placed = place(p);
    if (samples.empty() || !SameWithin(placed, samples.back(), kMergeDistance)) {
      samples.push_back(placed);
    }
    if (i + 1 == count) break;
    const double dTheta = clothoid.sign * (ds * ds / (2.0 * a2) + ds * s / a2);
    p += ds * glm::dvec2(std::cos(theta + dTheta / 2.0), std::sin(theta + dTheta / 2.0));
    theta += dTheta;
    s += ds;
  }
  samples.back() = place(ClothoidPointAt(clothoid, s1));
  if (!AllFinite(samples)) {
    spdlog::error("[ComputeCurve()] non-finite value in curve {}", curveId);
    return;
  }

  const glm::dmat2 block{glm::dvec2(placement[0]), glm::dvec2(placement[1])};
  auto direction = [&](double angle) {
    return UnitOrZero(glm::dvec3(block * glm::dvec2(std::cos(angle), std::sin(angle)), 0.0));
  };
  const double factor = reversed ? -1.0 : 1.0;
  // `theta` ran to the end of the range; the start angle is exact.
  out.endTangent = factor * direction(reversed ? thetaAt(s0) : theta);
  out.startTangents.push_back(factor * direction(reversed ? theta : thetaAt(s0)));
  if (reversed) std::reverse(samples.begin(), samples.end());
  ReserveMore(out.points, samples.size());
  for (const glm::dvec3& point : samples) out.AddCurvePoint(point, true);
}

void GeometryReader::ComputeGradientCurve(ExpressID curveId, SampledCurve& out,
                                          const CurveParams& params) {
  reader::LineStore& store = *lineStore_;
  std::vector<TapePos> segments;
  if (store.SeekKind(curveId, 0) == TokenKind::SET_BEGIN) store.GetSetArgument(segments);
  const ExpressID baseId = store.RefAt(curveId, 2);
  SampledCurve axis = GetCurve(baseId, 2);

  // Segments are placed in 2D, their parents in their segments' frames.
  CurveParams segmentParams = params;
  segmentParams.segment3DPlacements = false;
  SampledCurve profile;
  for (TapePos position : segments) {
    store.Tape().SeekTo(position);
    const ExpressID segmentId = store.PeekKind() == TokenKind::REF ? store.GetRefArgument() : 0;
    if (segmentId == 0) continue;
    ComputeCurve(segmentId, profile, segmentParams, store.GetLineType(segmentId));
  }
  if (profile.points.empty() || axis.points.empty()) {
    spdlog::error("IFCGRADIENTCURVE (ID: {}) has no gradient segments or empty base curve.",
                  curveId);
    AppendCurve(out, axis);
    return;
  }

  // Heights are read off the profile at the horizontal distance along, its first coordinate.
  double along = 0.0;
  size_t segment = 0;
  for (size_t i = 0; i < axis.points.size(); ++i) {
    // The base curve lies in z = 0; the heights set so far must not count.
    if (i > 0) along += glm::distance(glm::dvec2(axis.points[i - 1]), glm::dvec2(axis.points[i]));
    axis.points[i].z = HeightAt(profile.points, along, segment);
  }
  AppendCurve(out, axis);
}

void GeometryReader::ComputeSegmentedReferenceCurve(ExpressID curveId, SampledCurve& out) {
  // Limit: the cant segments (argument 0) are not applied; the curve is its base curve.
  AppendCurve(out, GetCurve(lineStore_->RefAt(curveId, 2), 3));
}

}  // namespace geometry
