// The boolean engine: the driver that evaluates the IFC boolean operators over lists of shape
// meshes (with half-space scaling and cutter snapping), the CSG core under it with its own mesh
// type, and the half-space plane clip with its process-wide counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "geometry.h"

namespace boolean {

// ---- Operations and settings ----
// The core runs Difference and Union; the driver evaluates Intersection as base minus (base
// minus cutters).
enum class CsgOperation : int { Difference = 0, Union = 1, Intersection = 2 };

// The operation of an IFC operator text, compared exactly ("DIFFERENCE", "UNION",
// "INTERSECTION"); nullopt for any other text, lower case included.
std::optional<CsgOperation> ParseCsgOperation(std::string_view text);
// The operator text of the operation, as the file writes it.
std::string_view CsgOperationName(CsgOperation operation);

// The values of one boolean run, in model units: the core's distances and the face-plane values
// the driver builds planes with. The meshing settings hold one, handed down by reference;
// never process-wide, since workers run booleans at the same time.
struct CsgTolerances {
  double segmentMeetDistance = 1e-4;  // a cut line meets a plane's segment below this
  double onSurfaceDistance = 3e-4;    // a ray origin this close to a face lies on it
  double rayStartSlack = 3e-4;        // ray hits are accepted from t >= -rayStartSlack
  double edgeFunctionSlack = 1e-10;   // ray hits are accepted with edge functions down to -this
  double boxHitSlack = 0.01;          // ray-box slack in ray-parameter units
  // Registration drops a face whose edge cross product (twice its area, square model units) is
  // at most this: 1e-10 m² through the length scale, so 1e-4 in a millimetre model.
  double faceAreaLimit = 1e-4;
  double planeTolerance = 1e-4;  // a face joins a plane within this distance
  double planePasses = 10.0;     // passes that pull vertices onto their planes, at least 1
};

// ---- Face planes ----
// Gives every triangle with a cross product above `faceAreaLimit` (square model units) a shared
// face plane and pulls its vertices onto it over `planePasses` passes (at least one); does
// nothing once planesBuilt.
void BuildFacePlanes(geometry::MeshBuffer& mesh, double planeTolerance, double planePasses,
                     double faceAreaLimit = 1e-4);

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

// ---- Boolean driver ----
// One core entry: CsgDifference or CsgUnion with a workspace.
using CsgEntry = CsgMesh (*)(const CsgMesh& a, const CsgMesh& b, const CsgTolerances& tolerances,
                             CsgWorkspace& workspace);

struct DriverScratch;

// The per-worker state of the driver: the core's workspace and the snapping and plane-clip
// buffers, emptied but not freed between runs. One per worker thread, not thread-safe.
class BoolWorkspace {
 public:
  BoolWorkspace();
  ~BoolWorkspace();
  BoolWorkspace(const BoolWorkspace&) = delete;
  BoolWorkspace& operator=(const BoolWorkspace&) = delete;

  CsgWorkspace& Csg() { return csg_; }
  DriverScratch& Scratch() { return *scratch_; }
  // Where the driver's and the core's meshes take their lists and give them back: the
  // workspace's own pool until the owner names its worker's (the shape processor's reader's).
  geometry::BufferPool& Pool() { return *pool_; }
  void UsePool(geometry::BufferPool& pool);
  // The core entries the driver calls; a test puts a failing one in to reach the driver's catch.
  CsgEntry difference = CsgDifference;
  CsgEntry unite = CsgUnion;

 private:
  CsgWorkspace csg_;
  std::unique_ptr<DriverScratch> scratch_;
  geometry::BufferPool ownPool_;
  geometry::BufferPool* pool_ = &ownPool_;
};

// Every base of `first` after the cutters of `second` under the operation, one part per base,
// in order. A failed core run is logged and keeps the base un-cut (a union keeps both operands);
// exceptions of the preparation leave the call.
geometry::ShapeMesh BoolProcess(std::span<const geometry::ShapeMesh> first,
                                std::span<const geometry::ShapeMesh> second, CsgOperation operation,
                                const CsgTolerances& settings, BoolWorkspace& workspace);
// Whether the triangles bound a volume: the area vectors sum to zero and the first moments of
// area are isotropic. False for no triangles and for non-finite positions.
bool IsWatertight(const geometry::MeshBuffer& mesh);

// ---- Cutter snapping ----
// V = a copy of cutter C whose faces lying within `tol` of one plane of base S (both with face
// planes) are moved onto it, each vertex onto the (at most three) planes that claim it; V's
// planes are to be rebuilt. False, V untouched, when nothing snaps or C is not closed.
[[nodiscard]] bool SnapToBasePlanes(const geometry::ShapeMesh& base,
                                    const geometry::ShapeMesh& cutter, double tol,
                                    geometry::ShapeMesh& snapped, BoolWorkspace& workspace);
[[nodiscard]] bool SnapToBasePlanes(const geometry::ShapeMesh& base,
                                    const geometry::ShapeMesh& cutter, double tol,
                                    geometry::ShapeMesh& snapped);
// q = the point nearest to p on all of the (at most three) planes; false, q untouched, when
// they are degenerate (a pivot below 1e-6).
[[nodiscard]] bool ProjectOntoPlanes(const glm::dvec3& p,
                                     std::span<const geometry::FacePlane* const> planes,
                                     glm::dvec3& q);

// ---- Half-space plane clip ----
// How clip attempts ended, process-wide, counted from every meshing thread (relaxed atomic
// increments; nothing else depends on them).
struct PlaneClipStats {
  std::atomic<int32_t> tries{0};
  std::atomic<int32_t> done{0};
  std::atomic<int32_t> notClosed{0};
  std::atomic<int32_t> inPlane{0};
  std::atomic<int32_t> chain{0};
  std::atomic<int32_t> nest{0};
  std::atomic<int32_t> earcut{0};
  std::atomic<int32_t> empty{0};
};

// Whether STRAVO_PLANE_CLIP exists (any value); read once per process, thread-safe.
bool IsPlaneClipEnabled();
// The counters, zeroed on first use, which also registers PrintPlaneClipStats to run at exit.
PlaneClipStats& GetPlaneClipStats();
// At exit: the counters' line on standard error when STRAVO_PLANE_CLIP_STATS exists then.
void PrintPlaneClipStats();
// The parts of the closed meshes on the side `normal` points to, the cut closed by caps facing
// against it. False (result untouched, the reason counted) for anything it does not handle.
[[nodiscard]] bool ClipMeshByPlane(std::span<const geometry::ShapeMesh> meshes,
                                   const glm::dvec3& point, const glm::dvec3& normal,
                                   geometry::ShapeMesh& result, BoolWorkspace& workspace);
[[nodiscard]] bool ClipMeshByPlane(std::span<const geometry::ShapeMesh> meshes,
                                   const glm::dvec3& point, const glm::dvec3& normal,
                                   geometry::ShapeMesh& result);
// Whether every directed edge between corners keyed by `tolerance` occurs once and its reverse
// once; triangles with repeated corners are ignored. False for a key that does not fit 64 bits.
bool IsClosedMesh(std::span<const geometry::ShapeMesh> meshes, double tolerance);
bool IsClosedMesh(std::span<const geometry::ShapeMesh> meshes, double tolerance,
                  BoolWorkspace& workspace);
// Even-odd test of `point` against the ring, by a ray towards +x.
bool IsPointInPolygon2D(const glm::dvec2& point, std::span<const glm::dvec2> ring);

}  // namespace boolean
