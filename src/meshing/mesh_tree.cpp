// Walks of mesh trees: the flattening of an element into placed shapes in viewer coordinates,
// the solid test of the lines-only rule, the first mesh vertex and the operand flattening.
#include <spdlog/spdlog.h>

#include <utility>

#include "meshing.h"
#include "meshing_internal.h"

namespace meshing {

// GLM matrices are column-major, so index 3 selects the fourth column, which holds the
// translation: an offset of (2, 3, 4) makes that column (2, 3, 4, 1).
glm::dmat4 TranslationMatrix(const glm::dvec3& offset) {
  glm::dmat4 matrix(1.0);
  matrix[3] = glm::dvec4(offset, 1.0);
  return matrix;
}

// Depth-first and stops at the first solid found. Transformations play no part, so the answer
// holds for the tree under any matrix.
bool HasSolidGeometry(const MeshNode& node, const GeometryMap& geometryMap) {
  if (node.hasGeometry) {
    // A geometry without triangles (a builder that failed, a missing entry) is no solid: it
    // must not hide the element's axis or points.
    const geometry::ShapeMesh* mesh = geometryMap.find(node.expressID);
    if (mesh && !mesh->isLine && mesh->triangleCount > 0) return true;
  }
  for (const MeshNode& child : node.children) {
    if (HasSolidGeometry(child, geometryMap)) return true;
  }
  return false;
}

// Each level multiplies its own transformation on the right of the parent's product, so a point
// goes through the innermost node first and `matrix` last.
std::optional<glm::dvec3> FindFirstMeshVertex(const MeshNode& node, const GeometryMap& geometryMap,
                                              const glm::dmat4& matrix) {
  const glm::dmat4 nodeMatrix = matrix * node.transformation;
  const geometry::ShapeMesh* mesh = geometryMap.find(node.expressID);
  if (mesh && mesh->triangleCount > 0) {
    // Goes through the index list, so the vertex returned is one that a triangle uses, which
    // vertex 0 need not be.
    glm::dvec3 p = mesh->Position(mesh->indexData[0]);
    // GetFlatMesh centres entries in place, and other trees may share them. Adding the offset back
    // gives the same position whether or not the entry has been centred yet.
    if (mesh->isCentred) p += mesh->centreOffset;
    return glm::dvec3(nodeMatrix * glm::dvec4(p, 1.0));
  }
  for (const MeshNode& child : node.children) {
    if (auto found = FindFirstMeshVertex(child, geometryMap, nodeMatrix)) return found;
  }
  return std::nullopt;
}

// A result of (0, 0, 0) can also be a real vertex; call FindFirstMeshVertex where the difference
// matters.
glm::dvec3 GetMeshOrigin(const MeshNode& node, const GeometryMap& geometryMap) {
  return FindFirstMeshVertex(node, geometryMap, glm::dmat4(1.0)).value_or(glm::dvec3(0.0));
}

// Appends to `out` without clearing it, parents before children, and leaves the map's entries as
// they are.
void FlattenMeshNodeInto(const MeshNode& node, const GeometryMap& geometryMap,
                         std::vector<geometry::ShapeMesh>& out, const glm::dmat4& matrix) {
  const glm::dmat4 nodeMatrix = matrix * node.transformation;
  if (const geometry::ShapeMesh* mesh = geometryMap.find(node.expressID)) {
    // A centred geometry is carried back to where GetMesh built it first.
    const glm::dmat4 meshMatrix =
        mesh->isCentred ? nodeMatrix * TranslationMatrix(mesh->centreOffset) : nodeMatrix;
    // A negative determinant means the accumulated product mirrors, which would turn the triangles
    // inside out. Two mirrors along one path cancel and give false.
    const bool mirror = glm::determinant(meshMatrix) < 0.0;
    for (geometry::ShapeMesh& piece : geometry::TransformShapeMesh(*mesh, meshMatrix, mirror)) {
      out.push_back(std::move(piece));
    }
  }
  for (const MeshNode& child : node.children) {
    FlattenMeshNodeInto(child, geometryMap, out, nodeMatrix);
  }
}

void FlattenMeshNodeInto(const MeshNode& node, const GeometryMap& geometryMap,
                         std::vector<geometry::ShapeMesh>& out, const glm::dmat4& matrix,
                         geometry::BufferPool& pool) {
  const glm::dmat4 nodeMatrix = matrix * node.transformation;
  if (const geometry::ShapeMesh* mesh = geometryMap.find(node.expressID)) {
    const glm::dmat4 meshMatrix =
        mesh->isCentred ? nodeMatrix * TranslationMatrix(mesh->centreOffset) : nodeMatrix;
    geometry::TransformShapeMeshInto(*mesh, meshMatrix, glm::determinant(meshMatrix) < 0.0, pool,
                                     out);
  }
  for (const MeshNode& child : node.children) {
    FlattenMeshNodeInto(child, geometryMap, out, nodeMatrix, pool);
  }
}

std::vector<geometry::ShapeMesh> FlattenMeshNode(const MeshNode& node,
                                                 const GeometryMap& geometryMap,
                                                 const glm::dmat4& matrix) {
  std::vector<geometry::ShapeMesh> out;
  FlattenMeshNodeInto(node, geometryMap, out, matrix);
  return out;
}

FlatMesh ShapeProcessor::GetFlatMesh(ExpressID id) {
  FlatMesh result;
  GetFlatMesh(id, result);
  return result;
}

// The solid test needs the whole tree, so the tree is built completely before any shape is placed.
void ShapeProcessor::GetFlatMesh(ExpressID id, FlatMesh& result, bool keepMap) {
  spdlog::debug("[GetFlatMesh({})]", id);
  result.shapes.clear();
  result.expressID = id;
  const MeshNode node = GetMeshCached(id, keepMap);
  const double scale = geometryIndex_.GetLinearScale();
  glm::dmat4 scaling(1.0);
  scaling[0][0] = scale;
  scaling[1][1] = scale;
  scaling[2][2] = scale;
  // Decided once for the whole element: a single solid anywhere in the tree suppresses its lines
  // and points.
  const bool linesOnly = settings.linesWhenNoSolids && !HasSolidGeometry(node, geometryMap);
  // The scaling acts first, then the axis change: with a scale of 0.001 the model point (1000,
  // 2000, 3000) becomes (1, 2, 3) and then (1, 3, -2).
  AppendPlacedShapes(result, node, ZUpToYUpMatrix * scaling, glm::dvec4(1.0), false, linesOnly);
}

// `color` and `hasColor` are passed by value, so a node's colour reaches its own subtree, where a
// nearer colour replaces it, and never its siblings.
void ShapeProcessor::AppendPlacedShapes(FlatMesh& out, const MeshNode& node,
                                        const glm::dmat4& matrix, glm::dvec4 color, bool hasColor,
                                        bool linesOnly) {
  const glm::dmat4 nodeMatrix = matrix * node.transformation;
  if (node.hasColor) {
    color = node.color;
    hasColor = true;
  }
  if (node.hasGeometry) {
    geometry::ShapeMesh& mesh = geometryMap[node.expressID];
    // Happens at most once while coordinationSet stays true, so later elements share the offset
    // and keep their relative positions. A first vertex placed at (5, 2, -3) gives a translation
    // by (-5, -2, 3), which puts it at the origin.
    if (settings.coordinateToOrigin && !coordinationSet && mesh.vertexCount > 0 && !mesh.isLine) {
      glm::dvec3 first = mesh.Position(0);
      if (mesh.isCentred) first += mesh.centreOffset;
      const glm::dvec3 placed(nodeMatrix * glm::dvec4(first, 1.0));
      coordinationMatrix = TranslationMatrix(-placed);
      coordinationSet = true;
    }
    PlacedShapeKind kind = PlacedShapeKind::Triangles;
    if (mesh.isLine) {
      // Without linesOnly neither this node nor its subtree is drawn.
      if (!linesOnly) return;
      kind = mesh.isPoints ? PlacedShapeKind::Points : PlacedShapeKind::Polyline;
    }
    const glm::dmat4 placed = coordinationMatrix * nodeMatrix;
    // Centring changes the stored entry, so it comes before the mirrored copy is taken; `back`
    // then fits both the entry and the copy.
    const glm::dmat4 back = geometry::CenterOnBounds(mesh);
    ExpressID geometryId = node.expressID;
    if (mesh.triangleCount > 0 && glm::determinant(glm::dmat3(placed)) < 0.0) {
      // The shared entry keeps its winding for every other placement; this placement draws a
      // copy whose triangles are turned over, so that the mirror leaves them facing out.
      geometry::ShapeMesh mirrored = mesh;
      for (uint32_t t = 0; t < mirrored.triangleCount; ++t) {
        // Exchanging the outer two indices turns (a, b, c) into (c, b, a); for t = 2 these are
        // entries 6 and 8. The size_t widening keeps 3 * t from wrapping at 32 bits.
        std::swap(mirrored.indexData[3 * size_t{t}], mirrored.indexData[3 * size_t{t} + 2]);
      }
      const ExpressID mirroredId = MirroredGeometryId(node.expressID);
      if (mirroredId != 0) {
        // `mesh` refers into this map and is not used after this point, so the insertion may move
        // entries.
        geometryMap[mirroredId] = std::move(mirrored);
        geometryId = mirroredId;
      } else {
        // No id left for a copy: the entry itself is turned, as a lone placement needs.
        geometryMap[node.expressID] = std::move(mirrored);
      }
    }
    PlacedShape shape;
    shape.color = color;
    shape.hasColor = hasColor;
    shape.kind = kind;
    shape.transformation = placed * back;
    for (int c = 0; c < 4; ++c) {
      // Column-major order: column 3, row 1 lands at index 13, and the translation fills 12 to 14.
      for (int r = 0; r < 4; ++r) shape.flatTransformation[4 * c + r] = shape.transformation[c][r];
    }
    shape.geometryExpressID = geometryId;
    out.shapes.push_back(shape);
  }
  for (const MeshNode& child : node.children) {
    // Children get nodeMatrix without the coordination matrix, since each call multiplies that in
    // itself; passing `placed` would apply it twice.
    AppendPlacedShapes(out, child, nodeMatrix, color, hasColor, linesOnly);
  }
}

}  // namespace meshing
