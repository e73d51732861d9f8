// The boolean engine's CSG core: its own mesh type with the conversions to and from mesh
// buffers, and the difference and union of two closed triangle meshes, each run with its
// distances handed in and its scratch in a workspace one worker reuses.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <vector>

#include "geometry.h"

namespace boolean {

// ---- Tolerances ----
// The distances of one core run, in model units; never process-wide, since workers run booleans
// at the same time.
struct CsgTolerances {
  double segmentMeetDistance = 1e-4;  // a cut line meets a plane's segment below this
  double onSurfaceDistance = 3e-4;    // a ray origin this close to a face lies on it
  double rayStartSlack = 3e-4;        // ray hits are accepted from t >= -rayStartSlack
  double edgeFunctionSlack = 1e-10;   // ray hits are accepted with edge functions down to -this
  double boxHitSlack = 0.01;          // ray-box slack in ray-parameter units
  // Registration drops a face whose edge cross product (twice its area, square model units) is
  // at most this: 1e-10 m² through the length scale, so 1e-4 in a millimetre model.
  double faceAreaLimit = 1e-4;
};

// ---- CSG meshes ----
// A point p lies on the plane when dot(normal, p) = distance.
struct CsgFacePlane {
  double distance = 0.0;
  glm::dvec3 normal{0.0};
};

// The bounding box of one face and its midpoint.
struct FaceBox {
  uint32_t faceIndex = 0;
  glm::dvec3 boxMin{0.0};
  glm::dvec3 boxMax{0.0};
  glm::dvec3 centre{0.0};
};

// The core's mesh: six values per vertex (position, normal), three indices per face and one tag
// per face, the index of its plane in facePlanes (-1 for none). Faces made by AddFace never
// share vertices. In a split mesh the faces below classifyCount are classified by rays, the
// others are kept as they are.
struct CsgMesh {
  std::vector<double> vertexData;
  std::vector<uint32_t> indexData;
  std::vector<int32_t> faceTags;
  std::vector<CsgFacePlane> facePlanes;
  bool planesBuilt = false;
  uint32_t vertexCount = 0;
  uint32_t faceCount = 0;
  uint32_t classifyCount = 0;

  // Appends one vertex; nothing is checked.
  void AddPoint(const glm::dvec3& position, const glm::dvec3& normal);
  // One face with vertices of its own and the unit face normal; nothing when the cross product
  // is at most 1e-10 long or not finite.
  void AddFace(const glm::dvec3& p0, const glm::dvec3& p1, const glm::dvec3& p2, int32_t tag);
  // Appends the triple and the tag; the indices must be below vertexCount.
  void AddFaceIndices(uint32_t i0, uint32_t i1, uint32_t i2, int32_t tag);
  FaceBox GetFaceBox(uint32_t face) const;
  void Clear();  // empties every list, keeping its capacity

  glm::dvec3 Position(uint32_t vertex) const {
    const double* v = &vertexData[6 * size_t{vertex}];
    return {v[0], v[1], v[2]};
  }
  // The three corner positions of a face, in index order.
  void GetCorners(uint32_t face, glm::dvec3& p0, glm::dvec3& p1, glm::dvec3& p2) const {
    const uint32_t* corner = &indexData[3 * size_t{face}];
    p0 = Position(corner[0]);
    p1 = Position(corner[1]);
    p2 = Position(corner[2]);
  }
};

// Takes the buffer's vertices, triangles, plane ids (as tags) and planes over; classifyCount 0.
CsgMesh ToCsgMesh(geometry::MeshBuffer buffer);
// A fresh ShapeMesh whose buffer takes the mesh over; plane ids are the planes' positions.
geometry::ShapeMesh FromCsgMesh(CsgMesh mesh);

// ---- Runs ----
// What the last run of a workspace did, for measuring and for the inspection tool.
struct CsgRunStats {
  uint32_t registeredFacesA = 0;  // faces of each operand that took part in the split
  uint32_t registeredFacesB = 0;
  uint32_t setAsideFacesA = 0;  // faces kept or classified without being cut
  uint32_t setAsideFacesB = 0;
  uint32_t droppedFaces = 0;        // degenerate or without a plane
  uint32_t droppedCutterFaces = 0;  // faces of a difference's cutter of 2000 faces or more
  uint32_t planes = 0;
  uint32_t points = 0;
  uint32_t splitFaces = 0;
  uint32_t secondCdtAttempts = 0;  // planes whose first triangulation failed
  uint32_t failedPlanes = 0;       // planes left out after both attempts failed
};

struct CsgContext;

// The scratch of the core (point grid, planes and lines, hierarchies, edge graphs,
// triangulation inputs), emptied but not freed between runs. One per worker thread.
class CsgWorkspace {
 public:
  CsgWorkspace();
  ~CsgWorkspace();
  CsgWorkspace(CsgWorkspace&&) noexcept;
  CsgWorkspace& operator=(CsgWorkspace&&) noexcept;
  CsgWorkspace(const CsgWorkspace&) = delete;
  CsgWorkspace& operator=(const CsgWorkspace&) = delete;

  const CsgRunStats& LastRunStats() const;
  CsgContext& Context() { return *context_; }

 private:
  std::unique_ptr<CsgContext> context_;
};

// A minus B (the base minus the cutter) and A joined with B, as new meshes whose tags index A's
// face planes followed by B's. Both operands should be closed, outward and carry face planes.
// Throws std::invalid_argument for a coordinate that is not finite or beyond 1e12 and for a
// mesh whose lists disagree with its counts; std::bad_alloc when memory runs out.
CsgMesh CsgDifference(const CsgMesh& a, const CsgMesh& b, const CsgTolerances& tolerances);
CsgMesh CsgDifference(const CsgMesh& a, const CsgMesh& b, const CsgTolerances& tolerances,
                      CsgWorkspace& workspace);
CsgMesh CsgUnion(const CsgMesh& a, const CsgMesh& b, const CsgTolerances& tolerances);
CsgMesh CsgUnion(const CsgMesh& a, const CsgMesh& b, const CsgTolerances& tolerances,
                 CsgWorkspace& workspace);

}  // namespace boolean
