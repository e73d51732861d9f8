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

constexpr TypeCode kBrepTypes[] = {
    ifc::IFCFACETEDBREP,
    ifc::IFCFACETEDBREPWITHVOIDS,
    ifc::IFCADVANCEDBREP,
    ifc::IFCTRIANGULATEDFACESET,
    ifc::IFCTRIANGULATEDIRREGULARNETWORK,
    ifc::IFCPOLYGONALFACESET,
    ifc::IFCFACESURFACE,
    ifc::IFCFACEBASEDSURFACEMODEL,
    ifc::IFCSHELLBASEDSURFACEMODEL,
};

// A surface model with more children than this of under four triangles each becomes one
// geometry: many tiny pieces cost more as separate meshes than they show.
constexpr size_t kSmallChildLimit = 12;
constexpr uint32_t kSmallChildTriangles = 4;

void TakeColorOf(ShapeProcessor& processor, ExpressID sourceId, MeshNode& node) {
  if (node.hasColor) return;
  if (std::optional<glm::dvec4> color = processor.GetElementColor(sourceId)) {
    node.color = *color;
    node.hasColor = true;
  }
}

void MeshSurfaceModel(ShapeProcessor& processor, FaceReader& faces, ExpressID id, MeshNode& node) {
  const std::vector<ExpressID> childIds = ReadRefListAt(processor.Store(), id, 0);
  size_t smallChildren = 0;
  for (ExpressID childId : childIds) {
    geometry::ShapeMesh mesh = faces.GetBrep(childId);
    if (mesh.triangleCount < kSmallChildTriangles) ++smallChildren;
    processor.geometryMap[childId] = std::move(mesh);
    MeshNode& child = node.children.emplace_back();
    child.expressID = childId;
    child.hasGeometry = true;
    child.transformation = glm::dmat4(1.0);
    child.color = glm::dvec4(1.0);
    TakeColorOf(processor, childId, child);
  }
  if (smallChildren <= kSmallChildLimit) return;

  geometry::ShapeMesh merged;
  for (ExpressID childId : childIds) {
    geometry::AddGeometry(merged, processor.geometryMap[childId], glm::dmat4(1.0), 1.0, 1.0, 1.0,
                          glm::dvec3(0.0));
  }
  node.children.clear();
  StoreGeometry(processor, node, std::move(merged));
}

}  // namespace

std::span<const TypeCode> BrepCaseTypes() { return kBrepTypes; }

void MeshBrepCase(ShapeProcessor& processor, ExpressID id, TypeCode type, MeshNode& node) {
  FaceReader& faces = processor.Faces();
  if (type == ifc::IFCFACETEDBREP || type == ifc::IFCFACETEDBREPWITHVOIDS ||
      type == ifc::IFCADVANCEDBREP) {
    const ExpressID outerId = faces.OuterShell(id);
    StoreGeometry(processor, node, faces.MeshFacetedBrep(id, type == ifc::IFCFACETEDBREPWITHVOIDS));
    TakeColorOf(processor, outerId, node);
    return;
  }
  if (type == ifc::IFCTRIANGULATEDFACESET || type == ifc::IFCTRIANGULATEDIRREGULARNETWORK) {
    if (std::optional<geometry::ShapeMesh> mesh = faces.MeshTriangulatedFaceSet(id)) {
      StoreGeometry(processor, node, std::move(*mesh));
    }
    return;
  }
  if (type == ifc::IFCPOLYGONALFACESET) {
    StoreGeometry(processor, node, faces.MeshPolygonalFaceSet(id));
    return;
  }
  if (type == ifc::IFCFACESURFACE) {
    geometry::ShapeMesh mesh;
    faces.AddFaceToGeometry(id, mesh);
    StoreGeometry(processor, node, std::move(mesh));
    return;
  }
  MeshSurfaceModel(processor, faces, id, node);
}

geometry::SurfaceDef ShapeProcessor::GetSurface(ExpressID surfaceId) {
  return faces_->GetSurface(surfaceId);
}

geometry::ShapeMesh ShapeProcessor::GetBrep(ExpressID shellId) { return faces_->GetBrep(shellId); }

void ShapeProcessor::AddFaceToGeometry(ExpressID faceId, geometry::MeshBuffer& mesh) {
  faces_->AddFaceToGeometry(faceId, mesh);
}

FaceReader& ShapeProcessor::Faces() { return *faces_; }

}  // namespace meshing
