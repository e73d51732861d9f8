// Closed outlines of the parameterised profile definitions: I, U, L, T, C and Z sections, the
// trapezium and rectangles with optional rounded corners, all in the profile's placed frame.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "geometry.h"
#include "geometry_internal.h"

namespace geometry {
namespace {

// An absolute limit per axis, not a distance and not scaled to the size of the profile.
constexpr double kSameTolerance = 1e-9;

// Comparisons with NaN are false, so NaN points never count as the same and stay in the outline
// for callers to find.
bool WithinTolerance(const glm::dvec3& a, const glm::dvec3& b) {
  return std::abs(a.x - b.x) <= kSameTolerance && std::abs(a.y - b.y) <= kSameTolerance &&
         std::abs(a.z - b.z) <= kSameTolerance;
}

// Collects outline points in profile coordinates and maps them through the placement, which
// is embedded in a 4x4 matrix so that its determinant decides the mirroring.
class OutlineBuilder {
 public:
  // glm matrices are indexed by column, so placement[2] is the translation and moves to column 3.
  // With z left as identity, the determinant is that of the two placed axes alone: x axis (-1, 0)
  // with y axis (0, 1) gives -1, a mirroring.
  explicit OutlineBuilder(const glm::dmat3& placement) {
    profileToPlaced_ = glm::dmat4(1.0);
    profileToPlaced_[0] = glm::dvec4(placement[0][0], placement[0][1], placement[0][2], 0.0);
    profileToPlaced_[1] = glm::dvec4(placement[1][0], placement[1][1], placement[1][2], 0.0);
    profileToPlaced_[2] = glm::dvec4(0.0, 0.0, 1.0, 0.0);
    profileToPlaced_[3] = glm::dvec4(placement[2][0], placement[2][1], 0.0, 1.0);
    points_.reserve(24);
  }

  void Add(double x, double y) { points_.push_back(Map(x, y)); }

  // Compares after mapping, and only with the point added last. A match between the end and the
  // start of the outline is left to CloseUnlessSame.
  void AddUnlessSame(double x, double y) {
    glm::dvec3 point = Map(x, y);
    if (!points_.empty() && WithinTolerance(points_.back(), point)) return;
    points_.push_back(point);
  }

  // A quarter ellipse arc about (centreX, centreY), sampled as the curve code samples arcs.
  void AddArc(double radiusX, double radiusY, uint32_t pointCount, double centreX, double centreY,
              double startRad, double endRad) {
    // Holds only the centre, so the arc comes back in profile coordinates. The placement is
    // applied once, when each point is added below.
    glm::dmat3 arcToProfile(1.0);
    arcToProfile[2] = glm::dvec3(centreX, centreY, 1.0);
    std::vector<glm::dvec3> arc =
        SampleEllipseArc(static_cast<float>(radiusX), static_cast<float>(radiusY), pointCount,
                         arcToProfile, startRad, endRad);
    for (const glm::dvec3& point : arc) AddUnlessSame(point.x, point.y);
  }

  // Repeats the first point without a test, for outlines built from listed corners whose last
  // corner is not the first one again.
  void Close() {
    if (!points_.empty()) points_.push_back(points_.front());
  }

  // An outline whose last point already lands on its first (within 1e-9) ends on that first
  // point exactly, so that every closed outline repeats its first point bit for bit.
  void CloseUnlessSame() {
    if (points_.size() < 2) return;
    if (WithinTolerance(points_.back(), points_.front())) {
      points_.back() = points_.front();
    } else {
      points_.push_back(points_.front());
    }
  }

  // Mirroring flips the direction of travel, and reversing the points flips it back. A closed
  // outline still starts and ends on the same point. This must be the last call on the builder,
  // because the points are moved out of it.
  std::vector<glm::dvec3> Finish() {
    if (glm::determinant(profileToPlaced_) < 0.0) std::reverse(points_.begin(), points_.end());
    return std::move(points_);
  }

 private:
  glm::dvec3 Map(double x, double y) const {
    glm::dvec4 placed = profileToPlaced_ * glm::dvec4(x, y, 0.0, 1.0);
    return glm::dvec3(placed.x, placed.y, 0.0);
  }

  glm::dmat4 profileToPlaced_;
  std::vector<glm::dvec3> points_;
};

SampledCurve CurveOf(std::vector<glm::dvec3> points) {
  SampledCurve curve;
  curve.points = std::move(points);
  return curve;
}

}  // namespace

// Runs clockwise from the top left, centred on the origin. Width 100, depth 200, web 10 and flange
// 20 give a = 50, b = 100, c = 5 and e = 80. That makes 12 corners plus the closing point, or 16
// plus one with fillets, where each inner corner becomes two points.
std::vector<glm::dvec3> MakeIShapeOutline(double width, double depth, double webThickness,
                                          double flangeThickness, bool hasFillet,
                                          double filletRadius, const glm::dmat3& placement) {
  const double a = width / 2.0;
  const double b = depth / 2.0;
  const double c = webThickness / 2.0;
  const double e = b - flangeThickness;
  const double r = filletRadius;
  OutlineBuilder outline(placement);
  outline.Add(-a, b);
  outline.Add(a, b);
  outline.Add(a, e);
  // Limit: a fillet is approximated by a chamfer joining the two tangent points.
  if (hasFillet) {
    // With c = 5, e = 80 and r = 10 the corner (5, 80) is replaced by (15, 80) and (5, 70).
    outline.Add(c + r, e);
    outline.Add(c, e - r);
    outline.Add(c, -e + r);
    outline.Add(c + r, -e);
  } else {
    outline.Add(c, e);
    outline.Add(c, -e);
  }
  outline.Add(a, -e);
  outline.Add(a, -b);
  outline.Add(-a, -b);
  outline.Add(-a, -e);
  if (hasFillet) {
    outline.Add(-c - r, -e);
    outline.Add(-c, -e + r);
    outline.Add(-c, e - r);
    outline.Add(-c - r, e);
  } else {
    outline.Add(-c, -e);
    outline.Add(-c, e);
  }
  outline.Add(-a, e);
  outline.Close();
  return outline.Finish();
}

// The web lies on the left and the section opens towards +x. For flange width 80 and web 8 the
// inner face of the web is at x = 8 - 40 = -32.
std::vector<glm::dvec3> MakeUShapeOutline(double depth, double flangeWidth, double webThickness,
                                          double flangeThickness, const glm::dmat3& placement) {
  const double a = flangeWidth / 2.0;
  const double b = depth / 2.0;
  const double tw = webThickness;
  const double tf = flangeThickness;
  OutlineBuilder outline(placement);
  outline.Add(-a, b);
  outline.Add(a, b);
  outline.Add(a, b - tf);
  outline.Add(tw - a, b - tf);
  outline.Add(tw - a, tf - b);
  outline.Add(a, tf - b);
  outline.Add(a, -b);
  outline.Add(-a, -b);
  outline.Close();
  return outline.Finish();
}

// Unlike the I, U, T, C and Z sections, this one runs counter-clockwise, with the heel at the
// bottom left. Width 100 and thickness 10 put the inner face of the upright leg at x = 10 - 50 =
// -40.
std::vector<glm::dvec3> MakeLShapeOutline(double width, double depth, double thickness,
                                          bool hasFillet, double filletRadius,
                                          uint32_t arcPointCount, const glm::dmat3& placement) {
  const double a = width / 2.0;
  const double b = depth / 2.0;
  const double t = thickness;
  const double r = filletRadius;
  OutlineBuilder outline(placement);
  outline.Add(-a, b);
  outline.Add(-a, -b);
  outline.Add(a, -b);
  if (hasFillet) {
    // The toe arcs cannot be taller than the leg is thick.
    const double m = std::min(t, r);
    // Rounds the end of the lower leg from (a, t - b - m) to (a - r, t - b). When r is at least t,
    // m equals t and the arc starts on the corner (a, -b) added above.
    outline.AddArc(r, m, arcPointCount, a - r, t - b - m, 0.0, kPi / 2.0);
    // The inner corner is concave, so this arc runs backwards, from 3pi/2 down to pi, while the
    // outline as a whole turns the other way.
    outline.AddArc(r, r, arcPointCount, t - a + r, t - b + r, 3.0 * kPi / 2.0, kPi);
    // Rounds the top of the upright leg and ends at (t - a - m, b). With m equal to t that is the
    // first point (-a, b).
    outline.AddArc(m, r, arcPointCount, t - a - m, b - r, 0.0, kPi / 2.0);
    // When the last arc ends on the first point the outline is already closed.
    outline.CloseUnlessSame();
  } else {
    outline.Add(a, t - b);
    outline.Add(t - a, t - b);
    outline.Add(t - a, b);
    outline.Close();
  }
  return outline.Finish();
}

// The flange is at the top, and the origin is the middle of the bounding box, not the centroid.
// Depth 120 and flange 15 make the web run from y = 45 down to y = -60.
std::vector<glm::dvec3> MakeTShapeOutline(double flangeWidth, double depth, double webThickness,
                                          double flangeThickness, const glm::dmat3& placement) {
  const double a = flangeWidth / 2.0;
  const double b = depth / 2.0;
  const double c = webThickness / 2.0;
  const double tf = flangeThickness;
  OutlineBuilder outline(placement);
  outline.Add(a, b);
  outline.Add(a, b - tf);
  outline.Add(c, b - tf);
  outline.Add(c, -b);
  outline.Add(-c, -b);
  outline.Add(-c, b - tf);
  outline.Add(-a, b - tf);
  outline.Add(-a, b);
  outline.Close();
  return outline.Finish();
}

// The girth is measured from the outer face, so it includes the wall. Depth 100, girth 20 and wall
// 3 end the upper lip at y = 30 and put the inner flange face at y = 47, which leaves 17 of the
// lip showing inside.
std::vector<glm::dvec3> MakeCShapeOutline(double width, double depth, double girth,
                                          double wallThickness, const glm::dmat3& placement) {
  const double a = width / 2.0;
  const double b = depth / 2.0;
  const double g = girth;
  const double t = wallThickness;
  OutlineBuilder outline(placement);
  outline.Add(-a, b);
  outline.Add(a, b);
  outline.Add(a, b - g);
  outline.Add(a - t, b - g);
  outline.Add(a - t, b - t);
  outline.Add(t - a, b - t);
  outline.Add(t - a, t - b);
  outline.Add(a - t, t - b);
  outline.Add(a - t, g - b);
  outline.Add(a, g - b);
  outline.Add(a, -b);
  outline.Add(-a, -b);
  outline.Close();
  return outline.Finish();
}

// The top flange points left and the bottom one right. Each corner (x, y) has a partner (-x, -y)
// four places on, so a change to one half needs the same change in the other.
std::vector<glm::dvec3> MakeZShapeOutline(double depth, double flangeWidth, double webThickness,
                                          double flangeThickness, const glm::dmat3& placement) {
  const double a = flangeWidth / 2.0;
  const double b = depth / 2.0;
  const double c = webThickness / 2.0;
  const double tf = flangeThickness;
  OutlineBuilder outline(placement);
  outline.Add(-a, b);
  outline.Add(c, b);
  outline.Add(c, tf - b);
  outline.Add(a, tf - b);
  outline.Add(a, -b);
  outline.Add(-c, -b);
  outline.Add(-c, b - tf);
  outline.Add(-a, b - tf);
  outline.Close();
  return outline.Finish();
}

// The offset runs from the bottom left corner to the top left one. Bottom 10, top 6 and offset 1
// put the top edge from x = -4 to x = 2. Only the bottom edge is centred on x = 0.
SampledCurve MakeTrapeziumOutline(double bottomXDim, double topXDim, double yDim, double topXOffset,
                                  const glm::dmat3& placement) {
  const double h = yDim / 2.0;
  const double left = -bottomXDim / 2.0;
  OutlineBuilder outline(placement);
  outline.Add(left, -h);
  outline.Add(bottomXDim / 2.0, -h);
  outline.Add(topXOffset + left + topXDim, h);
  outline.Add(topXOffset + left, h);
  outline.Close();
  return CurveOf(outline.Finish());
}

std::vector<glm::dvec3> MakeRoundedRectangle(double xDim, double yDim, const glm::dmat3& placement,
                                             uint32_t arcPointCount, double cornerRadius) {
  const double a = xDim / 2.0;
  const double b = yDim / 2.0;
  const double d = cornerRadius;
  OutlineBuilder outline(placement);
  // A NaN radius takes the arc path on purpose: its points are NaN and callers reject them.
  if (d == 0.0) {
    // Sides of zero length collapse here, since a corner equal to the one before it is dropped.
    // The fifth call closes the outline.
    outline.AddUnlessSame(-a, -b);
    outline.AddUnlessSame(a, -b);
    outline.AddUnlessSame(a, b);
    outline.AddUnlessSame(-a, b);
    outline.AddUnlessSame(-a, -b);
  } else {
    // The straight sides are the gaps between one arc's end and the next one's start. For 10 by 6
    // with radius 1 this arc runs from (-5, -2) to (-4, -3), and the next starts at (4, -3).
    outline.AddArc(d, d, arcPointCount, d - a, d - b, kPi, 3.0 * kPi / 2.0);
    outline.AddArc(d, d, arcPointCount, a - d, d - b, 3.0 * kPi / 2.0, 2.0 * kPi);
    outline.AddArc(d, d, arcPointCount, a - d, b - d, 0.0, kPi / 2.0);
    outline.AddArc(d, d, arcPointCount, d - a, b - d, kPi / 2.0, kPi);
    outline.CloseUnlessSame();
  }
  return outline.Finish();
}

SampledCurve GetRectangleCurve(double xDim, double yDim, const glm::dmat3& placement,
                               uint32_t arcPointCount, double cornerRadius) {
  return CurveOf(MakeRoundedRectangle(xDim, yDim, placement, arcPointCount, cornerRadius));
}

// Any name other than exactly "RADIAN", the empty one included, is taken as degrees: 90 becomes 90
// / 360 * 2 * pi, about 1.5708.
double AngleToRadians(double angle, std::string unitName) {
  if (unitName == "RADIAN") return angle;
  return angle / 360.0 * 2.0 * kPi;
}

}  // namespace geometry
