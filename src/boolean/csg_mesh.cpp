// The core's mesh type, its conversions from and to the system's mesh buffers, and the
// workspace that carries one worker's scratch from run to run.
#include <cmath>
#include <limits>
#include <utility>

#include "boolean.h"
#include "boolean_internal.h"

namespace boolean {

namespace {

// Compared with the length of the edge cross product, which is twice the area, so faces of area up
// to 5e-11 are dropped: legs of 1e-6 and 1e-5 give 1e-11.
constexpr double kDegenerateFace = 1e-10;

}  // namespace

void CsgMesh::AddPoint(const glm::dvec3& position, const glm::dvec3& normal) {
  vertexData.insert(vertexData.end(),
                    {position.x, position.y, position.z, normal.x, normal.y, normal.z});
  ++vertexCount;
}

// Each face gets three vertices of its own, since the flat normal is stored per vertex. A refused
// face adds nothing, so faceCount can grow by less than the number of calls.
void CsgMesh::AddFace(const glm::dvec3& p0, const glm::dvec3& p1, const glm::dvec3& p2,
                      int32_t tag) {
  const glm::dvec3 n = glm::cross(p1 - p0, p2 - p0);
  const double length = glm::length(n);
  // Written to refuse NaN and infinite lengths too, which would give a NaN normal.
  if (!(length > kDegenerateFace) || !std::isfinite(length)) return;
  const glm::dvec3 unit = n / length;
  AddPoint(p0, unit);
  AddPoint(p1, unit);
  AddPoint(p2, unit);
  // AddPoint has already advanced vertexCount: from 6 it is now 9, giving indices 6, 7 and 8.
  AddFaceIndices(vertexCount - 3, vertexCount - 2, vertexCount - 1, tag);
}

// Keeps one tag per index triple; the indices are not checked against vertexCount.
void CsgMesh::AddFaceIndices(uint32_t i0, uint32_t i1, uint32_t i2, int32_t tag) {
  indexData.insert(indexData.end(), {i0, i1, i2});
  faceTags.push_back(tag);
  ++faceCount;
}

FaceBox CsgMesh::GetFaceBox(uint32_t face) const {
  glm::dvec3 p0, p1, p2;
  GetCorners(face, p0, p1, p2);
  FaceBox box;
  box.faceIndex = face;
  box.boxMin = glm::min(glm::min(p0, p1), p2);
  box.boxMax = glm::max(glm::max(p0, p1), p2);
  // The midpoint of the box, not the centroid: corner x values 0, 0 and 3 give 1.5, not 1.
  box.centre = (box.boxMin + box.boxMax) * 0.5;
  return box;
}

void CsgMesh::Clear() {
  vertexData.clear();
  indexData.clear();
  faceTags.clear();
  facePlanes.clear();
  planesBuilt = false;
  vertexCount = 0;
  faceCount = 0;
  classifyCount = 0;
}

// Swapping avoids copying the large arrays. Plane ids are not carried over; a plane's position in
// the list stands in for them.
void MoveToCsgMesh(geometry::MeshBuffer& buffer, CsgMesh& mesh) {
  mesh.vertexData.swap(buffer.vertexData);
  mesh.indexData.swap(buffer.indexData);
  mesh.faceTags.swap(buffer.planeIds);
  mesh.facePlanes.clear();
  mesh.facePlanes.reserve(buffer.planes.size());
  for (const geometry::FacePlane& plane : buffer.planes) {
    mesh.facePlanes.push_back({plane.distance, plane.normal});
  }
  mesh.planesBuilt = buffer.planesBuilt;
  mesh.vertexCount = buffer.vertexCount;
  mesh.faceCount = buffer.triangleCount;
  mesh.classifyCount = 0;
  // After the swaps these arrays hold the mesh's former contents, which must not pass for buffer
  // data.
  buffer.vertexData.clear();
  buffer.indexData.clear();
  buffer.planeIds.clear();
  buffer.planes.clear();
  buffer.vertexCount = 0;
  buffer.triangleCount = 0;
}

void MoveFromCsgMesh(CsgMesh& mesh, geometry::BufferPool* pool, geometry::ShapeMesh& shape) {
  // Has to come before `shape` is overwritten below, while it still owns its old arrays.
  if (pool) pool->Give(shape);
  geometry::ShapeMesh fresh = geometry::InitShapeMesh();
  fresh.vertexData.swap(mesh.vertexData);
  fresh.indexData.swap(mesh.indexData);
  fresh.planeIds.swap(mesh.faceTags);
  fresh.vertexCount = mesh.vertexCount;
  fresh.triangleCount = mesh.faceCount;
  fresh.planesBuilt = mesh.planesBuilt;
  if (pool) {
    pool->Take(fresh.planes, mesh.facePlanes.size());
  } else {
    fresh.planes.reserve(mesh.facePlanes.size());
  }
  for (const CsgFacePlane& plane : mesh.facePlanes) {
    // The size before the push is the id, so planes get 0, 1, 2 in list order.
    fresh.planes.push_back({plane.distance, plane.normal, fresh.planes.size()});
  }
  shape = std::move(fresh);
  mesh.vertexCount = 0;
  mesh.faceCount = 0;
  mesh.classifyCount = 0;
}

CsgMesh ToCsgMesh(geometry::MeshBuffer buffer) {
  CsgMesh mesh;
  MoveToCsgMesh(buffer, mesh);
  return mesh;
}

geometry::ShapeMesh FromCsgMesh(CsgMesh mesh) {
  geometry::ShapeMesh shape;
  MoveFromCsgMesh(mesh, nullptr, shape);
  return shape;
}

CsgWorkspace::CsgWorkspace() : context_(std::make_unique<CsgContext>()) {}
// Defaulted here because destroying the owned context needs CsgContext to be a complete type.
CsgWorkspace::~CsgWorkspace() = default;
CsgWorkspace::CsgWorkspace(CsgWorkspace&&) noexcept = default;
CsgWorkspace& CsgWorkspace::operator=(CsgWorkspace&&) noexcept = default;

// The reference points into the context, so it must not outlive it, and a moved-from workspace has
// none to read.
const CsgRunStats& CsgWorkspace::LastRunStats() const { return context_->stats; }

}  // namespace boolean
