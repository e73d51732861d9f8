// The opening path of the element case: the openings flattened into a work frame at the
// element's first vertex, united beyond the threshold, and cut out of every geometry of the
// element's tree through the boolean driver.
#include <cmath>
#include <utility>
#include <vector>

#include "boolean.h"
#include "meshing.h"
#include "meshing_internal.h"

namespace meshing {

namespace {

using geometry::ShapeMesh;

// Below this |det| a node's matrix cannot be inverted to carry the cut back.
constexpr double kSingularMatrix = 1e-12;

}  // namespace

void SubtractOpenings(ShapeProcessor& processor, MeshNode& node,
                      std::span<const ShapeMesh> openings, boolean::CsgOperation operation,
                      const glm::dmat4& parent) {
  const glm::dmat4 matrix = parent * node.transformation;
  const ShapeMesh* geometry =
      node.hasGeometry ? processor.geometryMap.find(node.expressID) : nullptr;
  const double det = glm::determinant(matrix);
  // Polylines and points (an Axis) have nothing to cut and would come back as empty meshes.
  if (geometry && !geometry->isLine && geometry->triangleCount > 0 && std::isfinite(det) &&
      std::fabs(det) >= kSingularMatrix) {
    geometry::BufferPool& pool = processor.Reader().Buffers();
    // A geometry placed before was moved to its own centre; it is carried from where it was built.
    const glm::dmat4 into =
        geometry->isCentred ? matrix * TranslationMatrix(geometry->centreOffset) : matrix;
    ScopedMeshList pieces(processor.Scratch(), pool);
    geometry::TransformShapeMeshInto(*geometry, into, glm::determinant(into) < 0.0, pool, *pieces);
    ShapeMesh cut = processor.RunBoolProcess(*pieces, openings, operation);
    const glm::dmat4 back = glm::inverse(matrix);
    geometry::GiveMeshes(pool, *pieces);
    geometry::TransformShapeMeshInto(cut, back, glm::determinant(back) < 0.0, pool, *pieces);
    pool.Give(cut);
    ShapeMesh result;
    geometry::MergeMeshFaces(*pieces, pool, result);
    // Each occurrence is cut from the uncut item and kept under a key of its own, so an item
    // shared by several elements shows only each element's own holes.
    const ExpressID cutId = processor.NewDerivedGeometryId();
    ShapeMesh& slot = processor.geometryMap[cutId != 0 ? cutId : node.expressID];
    pool.Give(slot);
    slot = std::move(result);
    if (cutId != 0) node.expressID = cutId;
  }
  for (MeshNode& child : node.children) {
    SubtractOpenings(processor, child, openings, operation, matrix);
  }
}

void CutOpenings(ShapeProcessor& processor, ExpressID id, MeshNode& node) {
  const std::vector<ExpressID>* listed = processor.Index().voids.find(id);
  if (!listed || listed->empty()) return;
  MeshingScratch& scratch = processor.Scratch();
  geometry::BufferPool& pool = processor.Reader().Buffers();
  // A copy: meshing the openings must not depend on the relation map staying where it is.
  ScopedIdList openingIds(scratch);
  (*openingIds).assign(listed->begin(), listed->end());
  const glm::dvec3 origin = GetMeshOrigin(node, processor.geometryMap);
  const glm::dmat4 frame = TranslationMatrix(-origin);
  ScopedMeshList openings(scratch, pool);
  for (ExpressID openingId : *openingIds) {
    const MeshNode opening = processor.GetMeshCached(openingId);
    FlattenMeshNodeInto(opening, processor.geometryMap, *openings, frame, pool);
  }
  std::span<const ShapeMesh> cutters = *openings;
  ScopedMeshList united(scratch, pool);
  if ((*openingIds).size() > processor.settings.OpeningUnionThreshold) {
    ShapeMesh all;
    for (ShapeMesh& opening : *openings) {
      if (opening.isHalfSpace) {
        united->push_back(std::move(opening));
        continue;
      }
      ShapeMesh joined = processor.RunBoolProcess(std::span<const ShapeMesh>(&all, 1),
                                                  std::span<const ShapeMesh>(&opening, 1),
                                                  boolean::CsgOperation::Union);
      pool.Give(all);
      all = std::move(joined);
    }
    united->push_back(std::move(all));
    cutters = *united;
  }
  SubtractOpenings(processor, node, cutters, boolean::CsgOperation::Difference, frame);
}

}  // namespace meshing
