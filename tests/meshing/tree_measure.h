// The placed geometries of a meshed tree measured together: closedness, summed signed volume and
// how many meshes and polylines it holds.
#pragma once

#include <vector>

#include "mesh_check.h"
#include "meshing.h"
#include "meshing_test_model.h"

namespace meshing_test {

struct Measured {
  double volume = 0.0;
  bool closed = true;
  size_t meshes = 0;      // with triangles
  size_t lineMeshes = 0;  // polylines and points kept in the tree
};

// In world coordinates (the node's own matrix included). Corners within `weld` are one; with
// `outward`, a normal against its triangle's winding also counts as not closed.
inline Measured Measure(MeshingModel& model, const meshing::MeshNode& node, double weld = 1e-6,
                        bool outward = true) {
  Measured m;
  const meshing::GeometryMap& geometryMap = model.Processor().geometryMap;
  for (const geometry::ShapeMesh& mesh :
       meshing::FlattenMeshNode(node, geometryMap, glm::dmat4(1.0))) {
    const test_support::MeshReport report = test_support::CheckMesh(mesh, weld);
    m.closed = m.closed && report.IsClosed() && (!outward || report.normalsAgainstWinding == 0);
    m.volume += report.signedVolume;
    ++m.meshes;
  }
  std::vector<const meshing::MeshNode*> nodes{&node};
  while (!nodes.empty()) {
    const meshing::MeshNode* n = nodes.back();
    nodes.pop_back();
    const geometry::ShapeMesh* mesh = geometryMap.find(n->expressID);
    if (n->hasGeometry && mesh && mesh->isLine) ++m.lineMeshes;
    for (const meshing::MeshNode& child : n->children) nodes.push_back(&child);
  }
  return m;
}

}  // namespace meshing_test
