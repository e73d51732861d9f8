// Boundary representations: shells and connected face sets, faces with bounds on planes and on
// curved surfaces, and faceted B-reps with voids.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "brep_internal.h"

namespace meshing {
namespace {

using geometry::BoundLoop;
using geometry::MeshBuffer;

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

// Turns the triangles whose vertices of their own start at `start` (as AddFace adds them) into
// what AddFace makes of the corners a, c, b: the normal is computed as it computes it, so that
// even the signs of zero components agree.
void TurnTriangles(MeshBuffer& mesh, uint32_t start) {
  for (uint32_t v = start; v + 2 < mesh.vertexCount; v += 3) {
    const glm::dvec3 a = mesh.Position(v);
    const glm::dvec3 b = mesh.Position(v + 1);
    const glm::dvec3 c = mesh.Position(v + 2);
    const glm::dvec3 cross = glm::cross(c - a, b - a);  // AddFace(a, c, b)
    const glm::dvec3 normal = cross / glm::length(cross);
    double* corners = &mesh.vertexData[6 * size_t{v}];
    const double turned[18] = {a.x, a.y, a.z, normal.x, normal.y, normal.z,
                               c.x, c.y, c.z, normal.x, normal.y, normal.z,
                               b.x, b.y, b.z, normal.x, normal.y, normal.z};
    std::copy(turned, turned + 18, corners);
  }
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
  if (type != ifc::IFCCONNECTEDFACESET && type != ifc::IFCCLOSEDSHELL &&
      type != ifc::IFCOPENSHELL) {
    spdlog::error("[GetBrep()] unexpected shell type {}", shellId);
    return mesh;
  }
  store.SeekLineArgument(shellId, 0);
  // Face ids first: every face moves the cursor. No shell nests another, so one list serves.
  std::vector<ExpressID>& faceIds = faceIds_;
  store.GetSetArgument(positions_);
  faceIds.clear();
  for (reader::TapePos position : positions_) faceIds.push_back(store.GetRefArgumentAt(position));
  // Most faces of faceted B-reps are triangles or quads: about four vertices and two triangles
  // each, so the buffers grow past this only for faces with more corners or holes.
  geometry::BufferPool& buffers = reader_->Buffers();
  buffers.Take(mesh.vertexData, 6 * 4 * faceIds.size());
  buffers.Take(mesh.indexData, 3 * 2 * faceIds.size());
  buffers.Take(mesh.planeIds, 2 * faceIds.size());
  AddFaces(
      faceIds.size(), [this, &faceIds](size_t k) { return ShellFaceWeight(faceIds[k]); },
      [&faceIds](FaceReader& faces, size_t k, MeshBuffer& part) {
        faces.AddFaceToGeometry(faceIds[k], part);
      },
      mesh);
  return mesh;
}

void FaceReader::ReadFaceBounds(ExpressID faceId) {
  reader::LineStore& store = *store_;
  store.SeekLineArgument(faceId, 0);
  store.GetSetArgument(positions_);
  // Bound ids first: reading a bound moves the cursor and reuses positions_.
  std::vector<ExpressID>& boundIds = scratchIds_;
  boundIds.clear();
  for (reader::TapePos position : positions_) boundIds.push_back(store.GetRefArgumentAt(position));
  // The bounds of earlier faces lend their storage: records beyond this face's count wait in
  // spareBounds_ rather than being freed.
  while (bounds_.size() > boundIds.size()) {
    spareBounds_.push_back(std::move(bounds_.back()));
    bounds_.pop_back();
  }
  while (bounds_.size() < boundIds.size()) {
    if (spareBounds_.empty()) {
      bounds_.emplace_back();
    } else {
      bounds_.push_back(std::move(spareBounds_.back()));
      spareBounds_.pop_back();
    }
  }
  for (size_t k = 0; k < boundIds.size(); ++k) reader_->GetBound(boundIds[k], bounds_[k]);
}

void FaceReader::AddFaceToGeometry(ExpressID faceId, MeshBuffer& mesh) {
  spdlog::debug("[AddFaceToGeometry({})]", faceId);
  const reader::TypeCode type = store_->GetLineType(faceId);
  if (type == ifc::IFCFACE) {
    ReadFaceBounds(faceId);
    tessellation::TriangulateBounds(mesh, bounds_, faceId, planar_);
    return;
  }
  if (type == ifc::IFCFACESURFACE || type == ifc::IFCADVANCEDFACE) {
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
  if (surface.bspline.active) {
    // Without a plane or a cylinder to agree with, every triangle keeps its winding in the
    // same sense and turns otherwise, so the face goes straight into the B-rep's lists and is
    // turned where it lies. A turned triangle is the one AddFace makes of the corners
    // reordered: the same length of the cross product, the normal negated exactly.
    const uint32_t start = mesh.vertexCount;
    tessellation::TriangulateBspline(mesh, bounds_, surface, reader_->Index().GetLinearScale(),
                                     curved_);
    if (!sameSense) TurnTriangles(mesh, start);
    return;
  }
  MeshBuffer& temporary = faceScratch_;
  ClearMesh(temporary);
  const double segments = reader_->CircleSegments();
  if (surface.cylinder.active) {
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
  if (store.GetLineType(surfaceId) == ifc::IFCPLANE) reference = glm::dvec3(surface.placement[2]);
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
  store.GetSetArgument(positions_);
  std::vector<ExpressID> voidIds;
  voidIds.reserve(positions_.size());
  for (reader::TapePos position : positions_) voidIds.push_back(store.GetRefArgumentAt(position));
  for (ExpressID voidId : voidIds) geometry::AddMeshFaces(mesh, GetBrep(voidId));
  return mesh;
}

}  // namespace meshing
