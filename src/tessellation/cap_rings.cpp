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
  const double a01 = ProjectedLoopArea(rings[0], 0, 1);
  const double a02 = ProjectedLoopArea(rings[0], 0, 2);
  const double a12 = ProjectedLoopArea(rings[0], 1, 2);
  const int axisPair = (a01 >= a02 && a01 >= a12) ? 0 : (a02 >= a12 ? 1 : 2);
  std::vector<std::vector<glm::dvec3>>& projected = scratch.projected;
  projected.resize(rings.size());
  for (size_t r = 0; r < rings.size(); ++r) {
    projected[r].clear();
    projected[r].reserve(rings[r].size());
    for (const glm::dvec3& p : rings[r]) {
      switch (axisPair) {
        case 0:
          projected[r].push_back(p);
          break;
        case 1:
          projected[r].push_back({p.x, p.z, p.y});
          break;
        default:
          projected[r].push_back({p.y, p.z, p.x});
          break;
      }
    }
  }
  scratch.triangulator.TriangulateRings(projected);
  scratch.triples.assign(scratch.triangulator.Output().begin(),
                         scratch.triangulator.Output().end());
  // The ear clipper leaves out points on a straight run; the walls stop at them, so the cap
  // edge passing over them would open the solid.
  SplitCapsAtJunctions(projected, scratch.triples);
}

}  // namespace tessellation
