// The sampled-curve record: de-duplicating appends, reversal and loop orientation.
#include <algorithm>
#include <cmath>

#include "geometry.h"

namespace geometry {

namespace {
// Applied to each axis separately, so the points that count as equal fill a small cube, not a
// sphere.
constexpr double kMergeDistance = 1e-9;

bool SameWithin(const glm::dvec3& a, const glm::dvec3& b) {
  return std::fabs(a.x - b.x) <= kMergeDistance && std::fabs(a.y - b.y) <= kMergeDistance &&
         std::fabs(a.z - b.z) <= kMergeDistance;
}
}  // namespace

void SampledCurve::AddCurvePoint(const glm::dvec3& point, bool deduplicate) {
  // Only the last stored point is compared, so a closing point that repeats the first one is still
  // appended.
  if (deduplicate && !points.empty() && SameWithin(points.back(), point)) return;
  points.push_back(point);
}

void SampledCurve::AddCurvePoint2D(const glm::dvec2& point) {
  AddCurvePoint(glm::dvec3(point, 0.0), true);
}

void SampledCurve::ReversePoints() { std::reverse(points.begin(), points.end()); }

void SampledCurve::Clear() {
  points.clear();
  arcPieces.clear();
  edgeNumbers.clear();
  endTangent = glm::dvec3(0.0);
  startTangents.clear();
}

// Shoelace sum in the xy plane, closing the loop from last point to first. The square (0,0),
// (1,0), (1,1), (0,1) sums to -2, so it is counter-clockwise; zero area yields false.
bool SampledCurve::IsCounterClockwise() const {
  const size_t count = points.size();
  if (count == 0) return false;
  double sum = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const glm::dvec3& previous = points[i == 0 ? count - 1 : i - 1];
    const glm::dvec3& current = points[i];
    sum += (previous.y + current.y) * (current.x - previous.x);
  }
  return sum < 0.0;
}

}  // namespace geometry
