// Boundary representations: shells and connected face sets, faces with bounds on planes and on
// curved surfaces, and faceted B-reps with voids.
#include <spdlog/spdlog.h>

#include <utility>
#include <vector>

#include "brep_internal.h"

namespace meshing {
namespace {

using geometry::BoundLoop;
using geometry::MeshBuffer;
using reader::TypeCodeOf;

constexpr reader::TypeCode kConnectedFaceSet = TypeCodeOf("IFCCONNECTEDFACESET");
constexpr reader::TypeCode kClosedShell = TypeCodeOf("IFCCLOSEDSHELL");
constexpr reader::TypeCode kOpenShell = TypeCodeOf("IFCOPENSHELL");
constexpr reader::TypeCode kFace = TypeCodeOf("IFCFACE");
constexpr reader::TypeCode kFaceSurface = TypeCodeOf("IFCFACESURFACE");
constexpr reader::TypeCode kAdvancedFace = TypeCodeOf("IFCADVANCEDFACE");
constexpr reader::TypeCode kPlane = TypeCodeOf("IFCPLANE");

// Empties a buffer and keeps its capacity for the next face.
void ClearMesh(MeshBuffer& mesh) {
  mesh.vertexCount = 0;
  mesh.triangleCount = 0;
  mesh.vertexData.clear();
  mesh.indexData.clear();
  mesh.planeIds.clear();
  mesh.planes.clear();
  mesh.planesBuilt = false;
}

}  // namespace

FaceReader::FaceReader(geometry::GeometryReader& reader)
    : reader_(&reader), store_(&reader.Store()) {}

ExpressID FaceReader::OuterShell(ExpressID brepId) {
  store_->SeekLineArgument(brepId, 0);
  return store_->GetRefArgument();
}

geometry::ShapeMesh FaceReader::GetBrep(ExpressID shellId) {
  spdlog::debug("[GetBrep({})]", shellId);
  reader::LineStore& store = *store_;
  geometry::ShapeMesh mesh;
  const reader::TypeCode type = store.GetLineType(shellId);
  if (type != kConnectedFaceSet && type != kClosedShell && type != kOpenShell) {
    spdlog::error("[GetBrep()] unexpected shell type {}", shellId);
    return mesh;
  }
  store.SeekLineArgument(shellId, 0);
  // Face ids first: every face moves the cursor.
  std::vector<ExpressID> faceIds;
  store.GetSetArgument(positions_);
  faceIds.reserve(positions_.size());
  for (reader::TapePos position : positions_) faceIds.push_back(store.GetRefArgumentAt(position));
  // Most faces of faceted B-reps are triangles or quads: about six vertices each.
  mesh.vertexData.reserve(6 * 6 * faceIds.size());
  for (ExpressID faceId : faceIds) AddFaceToGeometry(faceId, mesh);
  return mesh;
}

void FaceReader::ReadFaceBounds(ExpressID faceId) {
  reader::LineStore& store = *store_;
  store.SeekLineArgument(faceId, 0);
  store.GetSetArgument(positions_);
  bounds_.clear();
  // Bound ids first: reading a bound moves the cursor and reuses positions_.
  std::vector<ExpressID>& boundIds = scratchIds_;
  boundIds.clear();
  for (reader::TapePos position : positions_) boundIds.push_back(store.GetRefArgumentAt(position));
  for (ExpressID boundId : boundIds) bounds_.push_back(reader_->GetBound(boundId));
}

void FaceReader::AddFaceToGeometry(ExpressID faceId, MeshBuffer& mesh) {
  spdlog::debug("[AddFaceToGeometry({})]", faceId);
  const reader::TypeCode type = store_->GetLineType(faceId);
  if (type == kFace) {
    ReadFaceBounds(faceId);
    tessellation::TriangulateBounds(mesh, bounds_, faceId, planar_);
    return;
  }
  if (type == kFaceSurface || type == kAdvancedFace) {
    AddFaceOnSurface(faceId, mesh);
    return;
  }
  spdlog::error("[AddFaceToGeometry()] unexpected face type {}", faceId);
}

void FaceReader::AddFaceOnSurface(ExpressID faceId, MeshBuffer& mesh) {
  reader::LineStore& store = *store_;
  ReadFaceBounds(faceId);
  store.SeekLineArgument(faceId, 1);
  const ExpressID surfaceId = store.GetRefArgument();
  store.SeekLineArgument(faceId, 2);
  const bool sameSense = store.GetTextArgument() == "T";

  const geometry::SurfaceDef surface = GetSurface(surfaceId);
  MeshBuffer& temporary = faceScratch_;
  ClearMesh(temporary);
  const double segments = reader_->CircleSegments();
  if (surface.bspline.active) {
    tessellation::TriangulateBspline(temporary, bounds_, surface, reader_->Index().GetLinearScale(),
                                     curved_);
  } else if (surface.cylinder.active) {
    tessellation::TriangulateCylindricalSurface(temporary, bounds_, surface, segments, curved_);
  } else if (surface.revolution.active) {
    tessellation::TriangulateRevolution(temporary, bounds_, surface, segments, curved_);
  } else if (surface.linearExtrusion.active) {
    tessellation::TriangulateExtrusion(temporary, surface, curved_);
  } else {
    tessellation::TriangulateBounds(temporary, bounds_, faceId, planar_);
  }

  // The face turns to agree with its plane's normal, or with the cylinder's outward direction,
  // or against them when not in the same sense; other surfaces keep their winding then.
  glm::dvec3 reference(0.0);
  if (store.GetLineType(surfaceId) == kPlane) reference = glm::dvec3(surface.placement[2]);
  const glm::dvec3 axisOrigin(surface.placement[3]);
  const glm::dvec3 axis = glm::normalize(glm::dvec3(surface.placement[2]));
  for (uint32_t t = 0; t < temporary.triangleCount; ++t) {
    const uint32_t* corner = &temporary.indexData[3 * size_t{t}];
    const glm::dvec3 a = temporary.Position(corner[0]);
    const glm::dvec3 b = temporary.Position(corner[1]);
    const glm::dvec3 c = temporary.Position(corner[2]);
    if (surface.cylinder.active) {
      const glm::dvec3 offset = (a + b + c) / 3.0 - axisOrigin;
      reference = offset - glm::dot(offset, axis) * axis;
    }
    const double facing = glm::dot(glm::cross(b - a, c - a), reference);
    const bool keep = sameSense ? facing >= 0.0 : facing < 0.0;
    if (keep) {
      mesh.AddFace(a, b, c);
    } else {
      mesh.AddFace(a, c, b);
    }
  }
}

geometry::ShapeMesh FaceReader::MeshFacetedBrep(ExpressID brepId, bool withVoids) {
  geometry::ShapeMesh mesh = GetBrep(OuterShell(brepId));
  if (!withVoids) return mesh;
  reader::LineStore& store = *store_;
  store.SeekLineArgument(brepId, 1);
  std::vector<ExpressID> voidIds;
  for (reader::TapePos position : store.GetSetArgument()) {
    voidIds.push_back(store.GetRefArgumentAt(position));
  }
  for (ExpressID voidId : voidIds) geometry::AddMeshFaces(mesh, GetBrep(voidId));
  return mesh;
}

}  // namespace meshing
