// GetMesh cases of faces, B-reps, face sets and surface models, and the shape processor's
// surface, shell and face operations over a face reader of its own.
#include <spdlog/spdlog.h>

#include <utility>
#include <vector>

#include "brep_internal.h"
#include "meshing.h"
#include "meshing_internal.h"

namespace meshing {
namespace {

// A surface model with more children than this of under four triangles each becomes one
// geometry: many tiny pieces cost more as separate meshes than they show.
constexpr size_t kSmallChildLimit = 12;
constexpr uint32_t kSmallChildTriangles = 4;

// A colour already on the node wins, and a source without one leaves the node untouched, so
// callers set any default first.
void TakeColorOf(ShapeProcessor& processor, ExpressID sourceId, MeshNode& node) {
  if (node.hasColor) return;
  if (std::optional<glm::dvec4> color = processor.GetElementColor(sourceId)) {
    node.color = *color;
    node.hasColor = true;
  }
}

// Meshes each child as its own node, then decides whether to fold them together. The ids are
// copied out first because GetBrep moves the store's cursor.
void MeshSurfaceModel(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  FaceReader& faces = processor.Faces();
  const std::vector<ExpressID> childIds = processor.Store().RefListAt(id, 0);
  size_t smallChildren = 0;
  for (ExpressID childId : childIds) {
    geometry::ShapeMesh mesh = faces.GetBrep(childId);
    // Counted before the move below empties the mesh. A shell that yields no triangles counts as
    // small too.
    if (mesh.triangleCount < kSmallChildTriangles) ++smallChildren;
    processor.geometryMap[childId] = std::move(mesh);
    MeshNode& child = node.children.emplace_back();
    child.expressID = childId;
    child.hasGeometry = true;
    child.transformation = glm::dmat4(1.0);
    child.color = glm::dvec4(1.0);
    TakeColorOf(processor, childId, child);
  }
  // Twelve small children stay separate; with thirteen, all children are merged, so a 500-triangle
  // shell beside them is folded in as well.
  if (smallChildren <= kSmallChildLimit) return;

  geometry::ShapeMesh merged;
  for (ExpressID childId : childIds) {
    geometry::AddGeometry(merged, processor.geometryMap[childId], glm::dmat4(1.0), 1.0, 1.0, 1.0,
                          glm::dvec3(0.0));
  }
  // Without this the same triangles would hang on the node twice, as children and as merged
  // geometry. The children's colours go with them.
  node.children.clear();
  StoreGeometry(processor, node, std::move(merged));
}

// The colour is looked up on the outer shell, not on the B-rep, and only for a node without one.
// Argument 1 is read as voids for the one type that has them.
void MeshBrep(ShapeProcessor& processor, ExpressID id, TypeCode type, MeshNode& node) {
  FaceReader& faces = processor.Faces();
  const ExpressID outerId = faces.OuterShell(id);
  StoreGeometry(processor, node, faces.MeshFacetedBrep(id, type == ifc::IFCFACETEDBREPWITHVOIDS));
  TakeColorOf(processor, outerId, node);
}

void MeshTriangleSet(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  // Without a mesh the node stays as it came, with no geometry stored.
  if (std::optional<geometry::ShapeMesh> mesh = processor.Faces().MeshTriangulatedFaceSet(id)) {
    StoreGeometry(processor, node, std::move(*mesh));
  }
}

void MeshPolygonSet(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  StoreGeometry(processor, node, processor.Faces().MeshPolygonalFaceSet(id));
}

void MeshFaceSurface(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  // AddFaceToGeometry appends to what it is given, so the face starts from an empty mesh.
  geometry::ShapeMesh mesh;
  processor.Faces().AddFaceToGeometry(id, mesh);
  StoreGeometry(processor, node, std::move(mesh));
}

constexpr MeshCaseEntry kBrepCases[] = {
    {ifc::IFCFACETEDBREP, MeshBrep},
    {ifc::IFCFACETEDBREPWITHVOIDS, MeshBrep},
    {ifc::IFCADVANCEDBREP, MeshBrep},
    {ifc::IFCTRIANGULATEDFACESET, MeshTriangleSet},
    {ifc::IFCTRIANGULATEDIRREGULARNETWORK, MeshTriangleSet},
    {ifc::IFCPOLYGONALFACESET, MeshPolygonSet},
    {ifc::IFCFACESURFACE, MeshFaceSurface},
    {ifc::IFCFACEBASEDSURFACEMODEL, MeshSurfaceModel},
    {ifc::IFCSHELLBASEDSURFACEMODEL, MeshSurfaceModel},
};

}  // namespace

std::span<const MeshCaseEntry> BrepCases() { return kBrepCases; }

geometry::SurfaceDef ShapeProcessor::GetSurface(ExpressID surfaceId) {
  return faces_->GetSurface(surfaceId);
}

geometry::ShapeMesh ShapeProcessor::GetBrep(ExpressID shellId) { return faces_->GetBrep(shellId); }

void ShapeProcessor::AddFaceToGeometry(ExpressID faceId, geometry::MeshBuffer& mesh) {
  faces_->AddFaceToGeometry(faceId, mesh);
}

// The same reader serves the cases above and the forwarding methods, so they share its cursor and
// scratch lists.
FaceReader& ShapeProcessor::Faces() { return *faces_; }

void ShapeProcessor::LendFacesThrough(FaceSpreader* spreader) { faces_->LendThrough(spreader); }

}  // namespace meshing
