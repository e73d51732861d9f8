// Rings and end caps shared by the revolution, the tapered extrusion and the sweeps: open
// copies of profile loops, their orientation, and caps whose corners are every ring point.
#include <cmath>
#include <vector>

#include "tessellation.h"
#include "tessellation_internal.h"

namespace tessellation {

void CopyOpenRing(std::span<const glm::dvec3> points, double closeDistance,
                  std::vector<glm::dvec3>& ring) {
  ring.clear();
  ring.reserve(points.size());
  for (const glm::dvec3& p : points) ring.push_back({p.x, p.y, 0.0});
  if (ring.size() >= 2 && glm::distance(ring.front(), ring.back()) < closeDistance) {
    ring.pop_back();
  }
}

double RingArea2(const std::vector<glm::dvec3>& ring) {
  double sum = 0.0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const glm::dvec3& p = ring[i];
    const glm::dvec3& q = ring[(i + 1) % ring.size()];
    sum += p.x * q.y - q.x * p.y;
  }
  return sum;
}

bool AllFinite(std::span<const glm::dvec3> points) {
  for (const glm::dvec3& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  return true;
}

void TriangulateCap(const std::vector<std::vector<glm::dvec3>>& rings, SweepScratch& scratch) {
  scratch.triples.clear();
  if (rings.empty()) return;
  std::vector<std::vector<glm::dvec3>>& projected = scratch.projected;
  DropAxisTo2D(rings, ChooseCapProjection(rings[0]), projected);
  scratch.triangulator.TriangulateRings(projected);
  scratch.triples.assign(scratch.triangulator.Output().begin(),
                         scratch.triangulator.Output().end());
  // The ear clipper leaves out points on a straight run; the walls stop at them, so the cap
  // edge passing over them would open the solid.
  SplitCapsAtJunctions(projected, scratch.triples);
}

}  // namespace tessellation
