// Circular and elliptical geometry: the circle and ellipse curves of ComputeCurve, arcs
// through three points, sampled ellipse outlines and the direction-to-angle routines.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "geometry.h"
#include "geometry_internal.h"

namespace geometry {

using reader::TokenKind;

namespace {

// The straight run that stands in for an arc through collinear or coincident points.
SampledCurve StraightRun(const glm::dvec3& p1, const glm::dvec3& p2, const glm::dvec3& p3) {
  SampledCurve run;
  run.AddCurvePoint(p1, true);
  run.AddCurvePoint(p2, true);
  run.AddCurvePoint(p3, true);
  return run;
}

}  // namespace

// ---- Angles ----

double VectorToAngleDeg(double x, double y) {
  // The vector need not be unit length: it is scaled here, and one shorter than 1e-12 has no
  // usable direction and gives 0.
  double length = std::sqrt(x * x + y * y);
  if (length < 1e-12) return 0.0;
  x /= length;
  y /= length;
  const double toDeg = 360.0 / kTwoPi;
  // The arc cosine covers 0 to 180 degrees, so it settles directions with y at or above zero. The
  // candidate is accepted when both its cosine and its sine match within 1e-5; (0, 1) gives 90
  // here.
  double e = std::acos(x);
  if (std::fabs(x - std::cos(e)) <= 1e-5 && std::fabs(y - std::sin(e)) <= 1e-5) return e * toDeg;
  // With y below zero, the arc sine fits when x is positive. The result is then negative, so (1,
  // -1) gives -45, not 315.
  double g = std::asin(y);
  if (std::fabs(x - std::cos(g)) <= 1e-5 && std::fabs(y - std::sin(g)) <= 1e-5) return g * toDeg;
  // What remains has both x and y negative. For (-1, -1), g is -45 degrees, m starts at 405, fails
  // the check and gains 180, giving 585: the direction of 225 plus a full turn. Callers that
  // compare angles must therefore wrap the result first.
  double m = kTwoPi - g;
  if (std::fabs(x - std::cos(m)) > 1e-5 || std::fabs(y - std::sin(m)) > 1e-5) m += kPi;
  return m * toDeg;
}

// Takes the sine first, then the cosine, and tries its candidates in another order than
// VectorToAngleDeg, so the two can differ by whole turns: for s = c = -1 this one gives 225
// degrees where the other gives 585. Results run from about -90 to 270.
double SinCosToAngleDeg(double s, double c) {
  double length = std::sqrt(s * s + c * c);
  if (length < 1e-12) return 0.0;
  s /= length;
  c /= length;
  const double toDeg = 360.0 / kTwoPi;
  double e = std::asin(s);
  // The sine matches by construction, so the cosine alone decides; this accepts the right
  // half-plane.
  if (std::fabs(c - std::cos(e)) <= 1e-5) return e * toDeg;
  e = std::acos(c);
  if (std::fabs(c - std::cos(e)) <= 1e-5 && std::fabs(s - std::sin(e)) <= 1e-5) return e * toDeg;
  double h = kTwoPi - e;
  if (std::fabs(c - std::cos(h)) > 1e-5 || std::fabs(s - std::sin(h)) > 1e-5) h += kPi;
  return h * toDeg;
}

// Projects the direction from the centre onto the two axes, which should be perpendicular and of
// equal length, and moves negative angles up a turn. A point on the negative y axis gives
// atan2(-1, 0) = -π/2, returned as 3π/2.
double AngleOnArc(const glm::dvec3& point, const glm::dvec3& centre, const glm::dvec3& xAxis,
                  const glm::dvec3& yAxis) {
  glm::dvec3 d = UnitOrZero(point - centre);
  double angle = std::atan2(glm::dot(d, yAxis), glm::dot(d, xAxis));
  return angle < 0.0 ? angle + kTwoPi : angle;
}

// A negative determinant means the matrix flips handedness. A matrix that flattens space has
// determinant zero and does not count as mirroring.
bool IsMirroring(const glm::dmat4& matrix) { return glm::determinant(matrix) < 0.0; }

// ---- Ellipse outlines ----

std::vector<glm::dvec3> SampleEllipseArc(float radius1, float radius2, uint32_t pointCount,
                                         const glm::dmat3& placement, double startRad,
                                         double endRad) {
  const double r1 = radius1;
  const double r2 = radius2;
  const double span = endRad - startRad;
  // A turn in either direction counts as full, and only full outlines get the closing and winding
  // treatment below.
  const bool full = std::fabs(std::fabs(span) - kTwoPi) < 1e-12;
  // A full outline spends its last point on repeating the first, so four points leave three
  // distinct corners. The minimum also keeps the division by count - 1 away from zero.
  const uint32_t count = std::max<uint32_t>(pointCount, full ? 4u : 3u);
  std::vector<glm::dvec3> points;
  points.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Both ends are sampled: a full turn with 5 points lands on 0, 90, 180, 270 and 360 degrees.
    double theta = static_cast<double>(i) / (count - 1) * span + startRad;
    // The third component of 1 lets the last column of the matrix act as a translation.
    glm::dvec3 p = placement * glm::dvec3(r1 * std::cos(theta), r2 * std::sin(theta), 1.0);
    points.emplace_back(p.x, p.y, 0.0);
  }
  if (full) {
    // The sine of 2π is not exactly zero in floating point, so the first point is copied to close
    // the outline exactly.
    points.back() = points.front();
    // A mirroring placement turns the outline the other way round, and reversing restores the
    // winding. Open arcs keep their order from startRad to endRad.
    if (glm::determinant(placement) < 0.0) std::reverse(points.begin(), points.end());
  }
  return points;
}

SampledCurve GetEllipseCurve(float radius1, float radius2, uint32_t pointCount,
                             const glm::dmat3& placement, double startRad, double endRad) {
  spdlog::debug("[GetEllipseCurve({{}})]");
  SampledCurve curve;
  curve.points = SampleEllipseArc(radius1, radius2, pointCount, placement, startRad, endRad);
  return curve;
}

SampledCurve GetCircleCurve(float radius, uint32_t pointCount, const glm::dmat3& placement) {
  // The full turn makes SampleEllipseArc close the outline and correct its winding.
  return GetEllipseCurve(radius, radius, pointCount, placement, 0.0, kTwoPi);
}

// ---- Arcs through three points ----

SampledCurve GeometryReader::BuildArc3Pt(const glm::dvec2& p1, const glm::dvec2& p2,
                                         const glm::dvec2& p3, uint32_t pointCount) {
  spdlog::debug("[BuildArc3Pt({{}})]");
  const glm::dvec3 q1(p1, 0.0), q2(p2, 0.0), q3(p3, 0.0);
  const glm::dvec2 u1 = p2 - p1;
  const glm::dvec2 u2 = p3 - p1;
  // Twice the signed area of the triangle. Compared with the product of both side lengths, it
  // tests the sine of the angle at p1, so the limit does not depend on the drawing's scale. The
  // negated comparison also catches NaN.
  const double cross = u1.x * u2.y - u1.y * u2.x;
  // The centre's denominator is twice this cross product: collinear points (and points
  // nearly so, whose centre is meaningless) become the straight run through them.
  if (!(std::fabs(cross) > 1e-12 * glm::length(u1) * glm::length(u2))) {
    spdlog::error("3 Point Arc - Error: wrong points");
    return StraightRun(q1, q2, q3);
  }
  // Equal distance from the centre to p1 and p2 gives 2cx(p1.x - p2.x) + 2cy(p1.y - p2.y) = a, and
  // p1 with p3 gives the same form with b. Eliminating cy yields cx.
  const double a = p1.x * p1.x - p2.x * p2.x + p1.y * p1.y - p2.y * p2.y;
  const double b = p1.x * p1.x - p3.x * p3.x + p1.y * p1.y - p3.y * p3.y;
  const double d13 = p1.y - p3.y;
  const double d12 = p1.y - p2.y;
  const double cx = (d13 * a - d12 * b) / (2.0 * (p1.x - p2.x) * d13 - 2.0 * (p1.x - p3.x) * d12);
  // Each equation gives its own cy, but its divisor vanishes when its two points share a height.
  // The one with the larger divisor is tried first. For (1, 0), (0, 1), (-1, 0), d13 is 0 and u is
  // NaN, while t gives the centre height 0.
  const double t = (a - 2.0 * cx * (p1.x - p2.x)) / (2.0 * d12);
  const double u = (b - 2.0 * cx * (p1.x - p3.x)) / (2.0 * d13);
  const double choices[3] = {std::fabs(2.0 * d13) > std::fabs(2.0 * d12) ? u : t, u, t};
  double cy = 0.0;
  bool found = false;
  for (double choice : choices) {
    if (std::isfinite(choice)) {
      cy = choice;
      found = true;
      break;
    }
  }
  const glm::dvec2 centre(cx, cy);
  const double radius = glm::length(p1 - centre);
  if (!found || !std::isfinite(cx) || !std::isfinite(radius)) {
    spdlog::error("3 Point Arc - Error: wrong points");
    return StraightRun(q1, q2, q3);
  }

  // Each pass keeps the existing points and adds one between every two neighbours, by pushing the
  // chord's midpoint out to the circle. The count goes 3, 5, 9, 17, so asking for 10 points
  // returns 17, and asking for 3 or fewer returns the inputs.
  std::vector<glm::dvec2> current{p1, p2, p3};
  std::vector<glm::dvec2> next;
  bool firstLevel = true;
  while (current.size() < pointCount) {
    next.clear();
    next.reserve(current.size() * 2);
    for (size_t i = 0; i + 1 < current.size(); ++i) {
      next.push_back(current[i]);
      glm::dvec2 mid = (current[i] + current[i + 1]) * 0.5;
      glm::dvec2 outward = mid - centre;
      if (!(glm::length(outward) > 1e-12 * radius)) {
        // Two input points at the ends of a diameter: the arc's middle lies on the side
        // away from the third point.
        glm::dvec2 chord = current[i + 1] - current[i];
        outward = glm::dvec2(-chord.y, chord.x);
        // On the first pass, piece 0 runs from p1 to p2 and piece 1 from p2 to p3, so the third
        // point is p3 or p1 respectively.
        const glm::dvec2& other = firstLevel ? (i == 0 ? p3 : p1) : current[i];
        if (glm::dot(outward, other - centre) > 0.0) outward = -outward;
      }
      next.push_back(centre + radius * glm::normalize(outward));
    }
    next.push_back(current.back());
    current.swap(next);
    firstLevel = false;
  }
  SampledCurve arc;
  arc.points.reserve(current.size());
  for (const glm::dvec2& p : current) arc.AddCurvePoint2D(p);
  return arc;
}

SampledCurve GeometryReader::Build3DArc3Pt(const glm::dvec3& p1, const glm::dvec3& p2,
                                           const glm::dvec3& p3, uint32_t pointCount,
                                           double tolerance) {
  spdlog::debug("[Build3DArc3Pt({{}})]");
  const glm::dvec3 u1 = p2 - p1;
  const glm::dvec3 u2 = p3 - p1;
  // The normal of the plane through the points; its length is twice the triangle's area. The
  // tolerance below is compared with that length, so it bounds an area and not a distance.
  const glm::dvec3 m = glm::cross(u1, u2);
  const double m2 = glm::dot(m, m);
  if (tolerance * tolerance > m2 || !(m2 > 0.0) ||
      !(std::sqrt(m2) > 1e-12 * glm::length(u1) * glm::length(u2))) {
    return StraightRun(p1, p2, p3);
  }
  // Circumcentre by vector products, with no need to project into a plane. For (1, 0, 0), (0, 1,
  // 0), (-1, 0, 0), m is (0, 0, 2) and the offset from p1 is (-8, 0, 0) / 8, which puts the centre
  // at the origin.
  const glm::dvec3 centre =
      p1 +
      (glm::dot(u2, u2) * glm::cross(m, u1) + glm::dot(u1, u1) * glm::cross(u2, m)) / (2.0 * m2);
  const double radius = glm::length(p1 - centre);
  if (!IsFinite(centre) || !std::isfinite(radius) || !(radius > 0.0)) {
    return StraightRun(p1, p2, p3);
  }
  // With the x axis through p1, the arc starts at angle 0 and the angles of p2 and p3 are measured
  // from there.
  const glm::dvec3 xAxis = glm::normalize(p1 - centre);
  const glm::dvec3 yAxis = glm::normalize(glm::cross(glm::normalize(m), xAxis));
  const double alpha2 = AngleOnArc(p2, centre, xAxis, yAxis);
  const double alpha3 = AngleOnArc(p3, centre, xAxis, yAxis);
  // The sweep must pass p2 on its way to p3. Angles of 90 and 180 degrees give a sweep of 180;
  // angles of 200 and 90 would give -270, reaching p2 at -160.
  const double sweep = alpha3 > alpha2 ? alpha3 : alpha3 - kTwoPi;
  // Here pointCount is the number of pieces, so one more point is sampled; at least two keep the
  // division below valid.
  const uint32_t count = std::max<uint32_t>(pointCount + 1, 2);
  SampledCurve arc;
  arc.points.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    double phi = static_cast<double>(i) / (count - 1) * sweep;
    arc.AddCurvePoint(centre + radius * (xAxis * std::cos(phi) + yAxis * std::sin(phi)), true);
  }
  return arc;
}

// ---- Circle and ellipse curves ----

void GeometryReader::ComputeCircleOrEllipse(ExpressID curveId, SampledCurve& out,
                                            const CurveParams& params, TypeCode type) {
  reader::LineStore& store = *lineStore_;
  // Id 0 stands for no placement. SeekKind leaves the cursor on the argument, so the read that
  // follows takes that same argument.
  const ExpressID positionId =
      store.SeekKind(curveId, 0) == TokenKind::REF ? store.GetRefArgument() : 0;
  double r1 = 0.0;
  if (store.SeekKind(curveId, 1) != TokenKind::LINE_END) store.ReadNumber(r1);
  // The second radius follows the first unless an ellipse supplies a REAL token for it.
  double r2 = r1;
  if (type == ifc::IFCELLIPSE && store.SeekKind(curveId, 2) == TokenKind::REAL) {
    r2 = store.GetRealArgument();
  }
  // Leaves before anything is appended, so the caller's curve stays as it was.
  if (!std::isfinite(r1) || !std::isfinite(r2)) {
    spdlog::error("[ComputeCurve()] non-finite value in curve {}", curveId);
    return;
  }
  // The placement's own type decides between 3D and 2D, not params.dimension. This holds even when
  // ignorePosition leaves the matrix at identity, and it also selects which form of the trim
  // points is read.
  const bool is3D = positionId != 0 && store.GetLineType(positionId) == ifc::IFCAXIS2PLACEMENT3D;
  const bool usePosition = !params.ignorePosition && positionId != 0;
  const bool isEllipse = type == ifc::IFCELLIPSE;

  // The sampling placement: 3D as a 4x4 matrix, 2D as a 3x3 one.
  glm::dmat4 placement3D(1.0);
  glm::dmat3 placement2D(1.0);
  if (is3D) {
    if (usePosition) placement3D = GetLocalPlacement(positionId);
  } else if (usePosition) {
    placement2D = GetAxis2Placement2D(positionId);
  }

  const TrimSelect& t1 = params.trim1;
  const TrimSelect& t2 = params.trim2;
  double startRad = 0.0;
  double endRad = kTwoPi;
  bool pointTrim = false;
  if (params.trimmed) {
    bool trimmedCase = false;
    // Both trims must be of the same kind; a mixed pair keeps the full turn set above.
    if (t1.kind == TrimKind::ParameterValue && t2.kind == TrimKind::ParameterValue) {
      startRad = t1.value * index_->angleScale;
      endRad = t2.value * index_->angleScale;
      trimmedCase = true;
    } else if (t1.kind == TrimKind::Length && t2.kind == TrimKind::Length) {
      if (r1 <= 0.0) {
        spdlog::error("IFCCIRCLE (ID: {}) has zero radius1, cannot compute angles from length.",
                      curveId);
        return;
      }
      // Arc length over radius is the angle in radians: length 3 on radius 2 gives 1.5.
      startRad = t1.value / r1;
      endRad = t2.value / r1;
      trimmedCase = true;
    } else if (t1.kind == TrimKind::CartesianPoint && t2.kind == TrimKind::CartesianPoint) {
      pointTrim = true;
      trimmedCase = true;
      // Circles keep the angle of the point about the centre. Ellipses take the parametric
      // angle in their own (rotated) frame, so the arc ends meet the trim points.
      auto angleOf = [&](const glm::dvec2& local) {
        // Dividing by the radii turns the ellipse into a unit circle. With radii 2 and 1, the
        // point (1.414, 0.707) has parameter 45 degrees although its direction is about 26.6.
        if (isEllipse && r1 > 0.0 && r2 > 0.0) return std::atan2(local.y / r2, local.x / r1);
        return VectorToAngleDeg(local.x, local.y) * kPi / 180.0;
      };
      if (is3D) {
        // Column 3 of the matrix holds the origin, columns 0 and 1 the in-plane axes.
        const glm::dvec3 origin(placement3D[3]);
        const glm::dvec3 xAxis(placement3D[0]);
        const glm::dvec3 yAxis(placement3D[1]);
        auto local = [&](const glm::dvec3& p) {
          glm::dvec3 v = p - origin;
          return glm::dvec2(glm::dot(v, xAxis), glm::dot(v, yAxis));
        };
        startRad = angleOf(local(t1.point3D));
        endRad = angleOf(local(t2.point3D));
      } else {
        const glm::dvec2 origin(placement2D[2]);
        glm::dmat2 toLocal(1.0);
        if (isEllipse) {
          // The inverse of the upper 2x2 block takes the point into the ellipse's own frame. A
          // singular block has no inverse, so the identity stays.
          glm::dmat2 block{glm::dvec2(placement2D[0]), glm::dvec2(placement2D[1])};
          if (std::fabs(glm::determinant(block)) > 1e-300) toLocal = glm::inverse(block);
        }
        startRad = angleOf(toLocal * (t1.point2D - origin));
        endRad = angleOf(toLocal * (t2.point2D - origin));
      }
    }
    if (trimmedCase) {
      if (!std::isfinite(startRad) || !std::isfinite(endRad)) {
        spdlog::error("[ComputeCurve()] non-finite trim in curve {}", curveId);
        return;
      }
      // The angle routine may return values such as -45 or 585 degrees; both ends are wrapped
      // before the comparisons below rely on their order.
      startRad = WrapAngleTwoPi(startRad);
      endRad = WrapAngleTwoPi(endRad);
    }
  }

  const int32_t senseAgreement = params.senseAgreement;
  if (params.trimmed && t1.kind == TrimKind::Length) {
    if (senseAgreement == 0) std::swap(startRad, endRad);
  } else {
    // Sense 1 needs a rising angle and sense 0 a falling one. From 350 to 10 degrees, sense 1
    // moves the end to 370 for a span of 20; from 10 to 350, sense 0 moves the start to 370 for a
    // span of -20. Equal angles become a full turn.
    if (senseAgreement == 1 && endRad <= startRad) endRad += kTwoPi;
    if (senseAgreement == 0 && startRad <= endRad) startRad += kTwoPi;
  }
  const double span = endRad - startRad;

  // A 2D circle trimmed by points measures its angles about world axes, so its rotation is
  // dropped and only its translation kept.
  if (!is3D && pointTrim && !isEllipse) {
    placement2D[0] = glm::dvec3(1, 0, 0);
    placement2D[1] = glm::dvec3(0, 1, 0);
  }
  auto pointAt = [&](double theta) {
    const double x = r1 * std::cos(theta);
    const double y = r2 * std::sin(theta);
    if (is3D) return glm::dvec3(placement3D * glm::dvec4(x, y, 0.0, 1.0));
    glm::dvec3 p = placement2D * glm::dvec3(x, y, 1.0);
    return glm::dvec3(p.x, p.y, 0.0);
  };
  auto tangentAt = [&](double theta) {
    // The derivative of pointAt by angle. Its last component is 0, so the placement's translation
    // does not affect it.
    const glm::dvec3 local(-r1 * std::sin(theta), r2 * std::cos(theta), 0.0);
    if (is3D) return UnitOrZero(glm::dvec3(placement3D * glm::dvec4(local, 0.0)));
    glm::dvec3 t = placement2D * local;
    return UnitOrZero(glm::dvec3(t.x, t.y, 0.0));
  };

  // At least four samples, which also keeps the step's divisor above zero.
  const uint32_t count = std::max<uint32_t>(circleSegments_, 4);
  const double step = span / (count - 1);
  const size_t before = out.points.size();
  const size_t sampleStart = before;
  ReserveMore(out.points, count + 1);
  // Sampled first, then appended in travel order through the de-duplicating append.
  std::vector<glm::dvec3>& samples = scratchSamples_;
  samples.clear();
  samples.reserve(count);
  double theta = startRad;
  for (uint32_t i = 0; i < count; ++i) {
    samples.push_back(pointAt(theta));
    theta += step;
  }
  // Adding the step repeatedly gathers rounding error, so the last sample is computed again at the
  // exact end angle.
  samples.back() = pointAt(endRad);

  // The derivative points towards rising angles, so a falling sweep flips it, and sense 0 flips it
  // once more.
  double factor = step < 0.0 ? -1.0 : 1.0;
  if (params.sense == 0) factor = -factor;
  out.endTangent = factor * tangentAt(endRad);
  out.startTangents.push_back(factor * tangentAt(startRad));

  if (params.sense == 0) std::reverse(samples.begin(), samples.end());
  for (const glm::dvec3& p : samples) out.AddCurvePoint(p, true);
  const size_t after = out.points.size();
  if (after > sampleStart) {
    // Arc pieces are stored as pairs: the index of the first and of the last point, both
    // inclusive. Nothing is recorded if no point was added.
    out.arcPieces.push_back(static_cast<uint32_t>(before));
    out.arcPieces.push_back(static_cast<uint32_t>(after - 1));
    if (!params.trimmed) {
      // Taken by value, because appending may move the vector's storage. The closing point comes
      // after the end of the arc piece just recorded.
      const glm::dvec3 first = out.points[sampleStart];
      out.AddCurvePoint(first, true);
    }
  }
}

}  // namespace geometry
