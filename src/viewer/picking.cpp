// Picking by boxes: the mesh whose box a ray through the cursor enters first (slab test). The
// ray comes from the OpenGL matrices of the last frame (renderer_win32.cpp).
#include <cmath>
#include <utility>

#include "viewer.h"

namespace viewer {

int64_t PickMeshByRay(const model::RenderScene& scene, const glm::dvec3& nearPoint,
                      const glm::dvec3& farPoint) {
  const glm::dvec3 d = farPoint - nearPoint;
  const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Not-a-number matrices give a NaN length, which fails this test too.
  if (!(length >= 1e-12)) return -1;
  const glm::dvec3 u = d / length;
  int64_t best = -1;
  double bestEntry = 0.0;
  for (size_t i = 0; i < scene.meshes.size(); ++i) {
    const model::RenderMesh& mesh = scene.meshes[i];
    if (mesh.vertices.empty()) continue;
    double tmin = -1e30;
    double tmax = 1e30;
    bool missed = false;
    for (int axis = 0; axis < 3 && !missed; ++axis) {
      const double lo = mesh.boxMin[axis];
      const double hi = mesh.boxMax[axis];
      const double origin = nearPoint[axis];
      if (std::abs(u[axis]) < 1e-12) {
        missed = origin < lo || origin > hi;
        continue;
      }
      double t1 = (lo - origin) / u[axis];
      double t2 = (hi - origin) / u[axis];
      if (t1 > t2) std::swap(t1, t2);
      tmin = std::max(tmin, t1);
      tmax = std::min(tmax, t2);
      missed = tmin > tmax;
    }
    if (missed || !(tmin > 0.0)) continue;
    if (best < 0 || tmin < bestEntry) {
      best = static_cast<int64_t>(i);
      bestEntry = tmin;
    }
  }
  return best;
}

}  // namespace viewer
