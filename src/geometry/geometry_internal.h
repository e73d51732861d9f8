// Helpers shared by the geometry sources (and their tests): IFC type codes and safe token
// readers that check the kind before reading, so malformed lines never read a wrong token.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <glm/glm.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "geometry.h"
#include "reader.h"

namespace geometry {

// ---- Tolerances ----
inline constexpr double kMergeDistance = 1e-9;  // per-axis distance of merged neighbours
inline constexpr double kTwoPi = 6.283185307179586476925286766559;
inline constexpr double kPi = 3.1415926535897932384626433832795;

inline bool IsFinite(const glm::dvec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
inline bool IsFinite(const glm::dvec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }
inline bool SameWithin(const glm::dvec3& a, const glm::dvec3& b, double distance) {
  return std::fabs(a.x - b.x) <= distance && std::fabs(a.y - b.y) <= distance &&
         std::fabs(a.z - b.z) <= distance;
}

// Brings an angle into [-2pi, 2pi] as repeated steps of 2pi would, in constant time: values
// above 2pi land in (0, 2pi], values below -2pi in [-2pi, 0). The caller checks finiteness.
double WrapAngleTwoPi(double angleRad);

// The degree + 1 B-spline basis functions that are not zero on `span` at t, into
// out[0 .. degree] (Cox-de Boor); `left` and `right` hold degree + 1 values of scratch.
void BSplineBasis(const double* knots, uint32_t degree, size_t span, double t, double* out,
                  double* left, double* right);

// Room for `extra` more points: at least doubling, so that curves appended piece by piece into
// one output (composite and alignment curves) grow in amortised constant time per point.
inline void ReserveMore(std::vector<glm::dvec3>& points, size_t extra) {
  const size_t needed = points.size() + extra;
  if (needed > points.capacity()) points.reserve(std::max(needed, 2 * points.capacity()));
}

// The unit vector along `v`, or zero for a zero or non-finite length.
glm::dvec3 UnitOrZero(const glm::dvec3& v);

// ---- Alignment curves ----
// The clothoid's constant as the sampling uses it: A squared and the sign of A (+1 for A >= 0).
struct ClothoidEvaluator {
  double aSquared = 1.0;
  double sign = 1.0;
};
// The point at arc length `s` of the unplaced spiral from the origin along +x (1000 midpoint
// steps); (0, 0) for |s| < 1e-9.
glm::dvec2 ClothoidPointAt(const ClothoidEvaluator& clothoid, double s);
// Appends `curve` to `out`: points de-duplicated against the last one, arc pieces renumbered,
// start tangents added and the end tangent taken over.
void AppendCurve(SampledCurve& out, const SampledCurve& curve);

// ---- Distances along curves ----
// Where a walk along a polyline stands: the segment it looks at next and the length before it,
// counting only segments of at least 1e-6 as FrameAtDistance does.
struct DistanceCursor {
  size_t segment = 0;
  double before = 0.0;
};
// The position and (unnormalised) tangent at `distance` as FrameAtDistance finds them. The
// cursor lets ascending distances resume the walk; it must start at zero for a new walk.
void LocateAtDistance(const std::vector<glm::dvec3>& points, double distance,
                      DistanceCursor& cursor, glm::dvec3& position, glm::dvec3& tangent);
// The frame FrameAtDistance builds at `position` with `tangent`.
glm::dmat4 FrameFromTangent(const glm::dvec3& position, glm::dvec3 tangent, int mode);

// ---- Parameter trimming ----
// Points between two point-index parameters (Pk at parameter k).
SampledCurve TrimPolylineByIndex(const std::vector<glm::dvec3>& points, std::optional<double> start,
                                 std::optional<double> end, ExpressID curveId);
glm::dvec3 PointAtIndexParameter(const std::vector<glm::dvec3>& points, double t);
// Points between two fractions of the total length.
SampledCurve TrimPolylineByLength(const std::vector<glm::dvec3>& points,
                                  std::optional<double> start, std::optional<double> end,
                                  ExpressID curveId);
glm::dvec3 PointAtLength(const std::vector<glm::dvec3>& points, const std::vector<double>& lengths,
                         double s);
SampledCurve TrimPolylineByTable(const std::vector<glm::dvec3>& points,
                                 const std::vector<double>& table, double x0, double x1);
glm::dvec3 PointAtTableParameter(const std::vector<glm::dvec3>& points,
                                 const std::vector<double>& table, double x);

// ---- Profiles, arcs, B-spline curves, placements and shape meshes ----
// The parametric outlines: points in profile coordinates mapped through the 2D placement
// (z = 0), the first point repeated at the end, reversed when the placement mirrors. The
// dimensions are not checked: bad ones give degenerate or self-intersecting outlines.
// Limit: I-section fillets are chamfers between the two tangent points.
std::vector<glm::dvec3> MakeIShapeOutline(double width, double depth, double webThickness,
                                          double flangeThickness, bool hasFillet,
                                          double filletRadius, const glm::dmat3& placement);
std::vector<glm::dvec3> MakeUShapeOutline(double depth, double flangeWidth, double webThickness,
                                          double flangeThickness, const glm::dmat3& placement);
// Arcs of max(arcPointCount, 3) points each when `hasFillet`.
std::vector<glm::dvec3> MakeLShapeOutline(double width, double depth, double thickness,
                                          bool hasFillet, double filletRadius,
                                          uint32_t arcPointCount, const glm::dmat3& placement);
std::vector<glm::dvec3> MakeTShapeOutline(double flangeWidth, double depth, double webThickness,
                                          double flangeThickness, const glm::dmat3& placement);
// The internal fillet radius does not change a C section, so it is not an argument.
std::vector<glm::dvec3> MakeCShapeOutline(double width, double depth, double girth,
                                          double wallThickness, const glm::dmat3& placement);
std::vector<glm::dvec3> MakeZShapeOutline(double depth, double flangeWidth, double webThickness,
                                          double flangeThickness, const glm::dmat3& placement);
SampledCurve MakeTrapeziumOutline(double bottomXDim, double topXDim, double yDim, double topXOffset,
                                  const glm::dmat3& placement);
// Counter-clockwise (before mirroring); with a corner radius other than 0 four quarter arcs of
// max(arcPointCount, 3) points whose touching ends are stored once.
std::vector<glm::dvec3> MakeRoundedRectangle(double xDim, double yDim, const glm::dmat3& placement,
                                             uint32_t arcPointCount, double cornerRadius);
// Maps every point of the profile and its members through `placement` as (x, y, 1), z = 0.
void TransformProfile(const glm::dmat3& placement, ProfileOutline& profile);
// One triangle of TransformShapeMesh: corners q0..q2 of source triangle (i0, i1, i2). Without a
// normal matrix, or when the mapped normal is unusable, the face normal stays.
void AddTransformedTriangle(MeshBuffer& target, const MeshBuffer& source, uint32_t i0, uint32_t i1,
                            uint32_t i2, const glm::dvec3& q0, const glm::dvec3& q1,
                            const glm::dvec3& q2, const std::optional<glm::dmat3>& normalMatrix,
                            bool mirror);
// The factor of an IFC SI prefix ("MILLI" 1e-3); 1.0 for an empty or unknown prefix.
double GetSIPrefixFactor(std::string_view prefix);
// Points (z = 0) of the ellipse arc P * (r1 cos t, r2 sin t, 1) from a0 to a1.
std::vector<glm::dvec3> SampleEllipseArc(float radius1, float radius2, uint32_t pointCount,
                                         const glm::dmat3& placement, double startRad,
                                         double endRad);
SampledCurve GetEllipseCurve(float radius1, float radius2, uint32_t pointCount,
                             const glm::dmat3& placement, double startRad, double endRad);
bool IsMirroring(const glm::dmat4& matrix);  // determinant below 0
double VectorToAngleDeg(double x, double y);
// Angle of `point` about `centre` in the frame (xAxis, yAxis), in [0, 2pi).
double AngleOnArc(const glm::dvec3& point, const glm::dvec3& centre, const glm::dvec3& xAxis,
                  const glm::dvec3& yAxis);
// Whether de Boor can run on these arrays: 0 <= degree <= kMaxBSplineDegree, more points than
// the degree, degree + 1 + N non-decreasing finite knots, N finite positive weights.
bool IsUsableBSpline(int64_t degree, size_t pointCount, std::span<const double> knots,
                     std::span<const double> weights);
// The point at t in [0, 1] mapped onto [knots[degree], knots[K - degree - 1]] (clamped there),
// by de Boor on homogeneous points; z stays 0 for 2D points. nullopt (with the out-of-bounds
// notice on standard output) when the mapped parameter is not finite, or unusable arrays.
std::optional<glm::dvec3> InterpolateRationalBSplineCurveWithKnots(
    double t, int64_t degree, std::span<const glm::dvec3> points, std::span<const double> knots,
    std::span<const double> weights);
std::optional<glm::dvec2> InterpolateRationalBSplineCurveWithKnots(
    double t, int64_t degree, std::span<const glm::dvec2> points, std::span<const double> knots,
    std::span<const double> weights);
// A frame at arc length `distance` along `points`: mode 1 keeps z vertical, any other mode
// puts the tangent on z. Identity for no points. Segments shorter than 1e-6 add no length.
glm::dmat4 FrameAtDistance(const std::vector<glm::dvec3>& points, double distance, int mode);

}  // namespace geometry
