// Shared inside src/boolean and its tests: the state of one core run (shared points and planes,
// lines, edge graphs, hierarchies) and the steps of registration, split, per-plane
// triangulation and ray classification.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <glm/glm.hpp>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "boolean.h"
#include "flat_table.h"
#include "tessellation.h"

namespace boolean {

// ---- Face planes ----
// Cell keys to chains of plane ids over kept lists, so that filling and emptying it again
// allocates nothing once it has grown.
struct PlaneCellTable {
  struct Cell {
    uint64_t key = 0;
    uint32_t number = 0;  // first entry of the cell's chain + 1; 0 empty
  };
  reader::FlatTable<Cell> cells;
  std::vector<uint64_t> entryIds;
  std::vector<uint32_t> entryNext;  // next entry of the same cell, or ~0

  // Empties the table, with room for `cellCount` cells before it grows.
  void Clear(size_t cellCount);
  void Add(uint64_t key, uint64_t id);
  // The entries of cell `key`, in no particular order; ~0 ends the chain.
  uint32_t First(uint64_t key) const;
};

// The working lists of BuildFacePlanes, kept by a caller that builds planes mesh after mesh.
struct FacePlaneScratch {
  std::vector<glm::dvec3> start;
  std::vector<double> areas;
  std::vector<uint32_t> order;
  PlaneCellTable fine;
  PlaneCellTable coarse;
};

// BuildFacePlanes on the caller's working lists.
void BuildFacePlanes(geometry::MeshBuffer& mesh, double planeTolerance, double planePasses,
                     double faceAreaLimit, FacePlaneScratch& scratch);
// The id of the first plane of `mesh` matching the triangle's unit normal and distance (or
// holding its corners), else of a plane appended for it: the linear scans the grids answer as.
uint64_t FindOrAddPlane(geometry::MeshBuffer& mesh, const glm::dvec3& normal, double distance,
                        const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c,
                        double planeTolerance);

inline constexpr double kWeldDistance = 1e-4;
// Operand coordinates beyond this are refused: the weld's cell indices stay far inside 64 bits.
inline constexpr double kCoordinateLimit = 1e12;
inline constexpr uint32_t kNoItem = 0xFFFFFFFFu;
// A difference whose cutter has this many faces or more leaves out the cutter faces that lie
// near no base face: a deliberate bound on the cost of large cutters.
inline constexpr uint32_t kLargeCutterFaces = 2000;

// ---- Reusable lists ----
// A list whose elements outlive Clear: an element is reset and reused by the next EmplaceBack,
// so the buffers it owns keep their capacity from run to run. T needs Reset().
template <typename T>
class ReusableList {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) {
    assert(i < size_ && "index within the list");
    return items_[i];
  }
  const T& operator[](size_t i) const {
    assert(i < size_ && "index within the list");
    return items_[i];
  }
  T& back() { return items_[size_ - 1]; }
  T* begin() { return items_.data(); }
  T* end() { return items_.data() + size_; }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + size_; }
  // Invalidates references to elements when the list grows.
  T& EmplaceBack() {
    if (size_ == items_.size()) {
      items_.emplace_back();
    } else {
      items_[size_].Reset();
    }
    return items_[size_++];
  }
  void Clear() { size_ = 0; }

 private:
  std::vector<T> items_;
  size_t size_ = 0;
};

// ---- Cell tables ----
// Map from N signed 64-bit cell indices to a chain of items (in the order they were appended)
// whose links live in the caller's `next` array. Clear is a stamp: the slots are kept between
// runs and none is written.
template <int N>
class CellTable {
 public:
  using Key = std::array<int64_t, N>;

  void Clear() { cells_.Clear(); }
  // The first item of the cell, kNoItem when it has none.
  uint32_t First(const Key& key) const {
    const Cell* cell = cells_.Find(Hash(key), [&key](const Cell& c) { return c.key == key; });
    return cell == nullptr ? kNoItem : cell->number - 1;
  }
  // Appends `item` to the end of its cell's chain; `next` must have room for `item`.
  void Append(const Key& key, uint32_t item, std::vector<uint32_t>& next) {
    next[item] = kNoItem;
    Cell& cell = cells_.FindOrAdd(
        Hash(key), [&key](const Cell& c) { return c.key == key; },
        [](const Cell& c) { return Hash(c.key); });
    if (cell.number == 0) {
      cell.key = key;
      cell.number = item + 1;
    } else {
      next[cell.tail] = item;
    }
    cell.tail = item;
  }

 private:
  struct Cell {
    Key key{};
    uint32_t number = 0;  // the chain's first item + 1
    uint32_t tail = 0;    // the chain's last item
    uint32_t stamp = 0;
  };

  static uint64_t Hash(const Key& key) {
    uint64_t h = 0x517cc1b727220a95ull;
    for (int64_t v : key) {
      h ^= static_cast<uint64_t>(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    }
    // The combine leaves neighbouring cells with neighbouring hashes; a final mix spreads them.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
  }

  reader::FlatTable<Cell, reader::StampedHalfFull> cells_;
};

// ---- Ray classification ----
enum class PointLocation : uint8_t { Inside = 0, Outside = 1, OnSurface = 2 };

// One ray against one mesh; the normal is meaningful only for OnSurface.
struct PointClassification {
  PointLocation location = PointLocation::OnSurface;
  glm::dvec3 normal{0.0};
};

// Covers the face boxes [first, last); a node whose children are both 0 is a leaf.
struct BvhNode {
  int32_t first = 0;
  int32_t last = 0;
  uint32_t left = 0;
  uint32_t right = 0;
  glm::dvec3 boxMin{0.0};
  glm::dvec3 boxMax{0.0};
};

bool RayHitsBox(const glm::dvec3& boxMin, const glm::dvec3& boxMax, const glm::dvec3& origin,
                const glm::dvec3& direction, double boxHitSlack);

// RayHitsBox for one ray against many boxes: the reciprocals of the direction once, not a
// division per slab.
struct RayBoxTest {
  glm::dvec3 origin;
  glm::dvec3 inverse;
  bool parallel[3];
  double slack;

  RayBoxTest(const glm::dvec3& o, const glm::dvec3& d, double boxHitSlack)
      : origin(o), inverse(1.0 / d.x, 1.0 / d.y, 1.0 / d.z), slack(boxHitSlack) {
    for (int axis = 0; axis < 3; ++axis) parallel[axis] = d[axis] == 0.0;
  }
  bool Hits(const glm::dvec3& boxMin, const glm::dvec3& boxMax) const {
    double tmin = -std::numeric_limits<double>::infinity();
    double tmax = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
      if (parallel[axis]) {
        // Inside the slab or never (0 times infinity would be NaN).
        if (origin[axis] < boxMin[axis] || origin[axis] > boxMax[axis]) return false;
        continue;
      }
      const double t1 = (boxMin[axis] - origin[axis]) * inverse[axis];
      const double t2 = (boxMax[axis] - origin[axis]) * inverse[axis];
      tmin = std::max(tmin, std::min(t1, t2));
      tmax = std::min(tmax, std::max(t1, t2));
    }
    return !(tmax < -slack || tmin > tmax + slack);
  }
};

// A hierarchy of at most 127 nodes (depth 6) over the faces of one mesh, which must outlive it.
struct MeshBvh {
  static constexpr int kMaxDepth = 6;
  static constexpr int kLeafFaces = 12;

  glm::dvec3 boxMin{0.0};
  glm::dvec3 boxMax{0.0};
  std::vector<FaceBox> faceBoxes;
  std::vector<BvhNode> nodes;
  const CsgMesh* mesh = nullptr;

  // Calls callback(face) for every face whose box the ray may hit, right children first; true
  // when a callback returned true and so stopped the walk.
  template <typename Callback>
  bool TraceRay(const glm::dvec3& origin, const glm::dvec3& direction, double boxHitSlack,
                Callback&& callback) const {
    if (nodes.empty()) return false;
    const RayBoxTest ray(origin, direction, boxHitSlack);
    // Depth 6 holds the stack to 7 entries; the array leaves room to spare.
    std::array<uint32_t, 64> stack;
    size_t top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const BvhNode& node = nodes[stack[--top]];
      if (!ray.Hits(node.boxMin, node.boxMax)) continue;
      if (node.left != 0 || node.right != 0) {
        assert(top + 2 <= stack.size() && "the depth limit bounds the stack");
        stack[top++] = node.left;
        stack[top++] = node.right;
        continue;
      }
      for (int32_t k = node.first; k < node.last; ++k) {
        const FaceBox& box = faceBoxes[k];
        if (!ray.Hits(box.boxMin, box.boxMax)) continue;
        if (callback(box.faceIndex)) return true;
      }
    }
    return false;
  }
  // Whether some face box overlaps [lo, hi] when both are widened by `slack`.
  bool AnyFaceBoxOverlaps(const glm::dvec3& lo, const glm::dvec3& hi, double slack) const;
};

// Rebuilds `bvh` over `mesh`, keeping its buffers.
void BuildMeshBvh(const CsgMesh& mesh, MeshBvh& bvh);
MeshBvh BuildMeshBvh(const CsgMesh& mesh);

struct RayTriangleHit {
  bool hit = false;
  glm::dvec3 point{0.0};
  double t = 0.0;
  double signedDistance = 0.0;  // (t d) . unit face normal
};

// The ray from o through s (d = s - o, not normalised) against triangle (a, b, c).
RayTriangleHit IntersectRayTriangle(const glm::dvec3& o, const glm::dvec3& s, const glm::dvec3& a,
                                    const glm::dvec3& b, const glm::dvec3& c,
                                    const CsgTolerances& tolerances);
// Within 1e-9 of the longest edge of the triangle's plane and inside its edges.
bool IsPointOnTriangle(const glm::dvec3& p, const glm::dvec3& a, const glm::dvec3& b,
                       const glm::dvec3& c);

// The per-face callback of a classification trace (CountRayCrossing). The origin lies on a face
// of plane `surfaceNormal` (zero: any plane); a face across that plane within
// onSurfaceDistance is an edge nearby, not a surface the origin lies on.
struct RayCrossingCounter {
  const CsgMesh& mesh;
  glm::dvec3 origin;
  glm::dvec3 direction;
  glm::dvec3 referenceNormal;
  glm::dvec3 surfaceNormal;
  const CsgTolerances& tolerances;
  bool oppositeIsSurface;
  PointClassification& result;
  uint32_t crossings = 0;

  bool operator()(uint32_t face);
};

// One jittered ray from `origin` along `direction` against `mesh` through its hierarchy. The
// direction is the caller's copy; a zero reference normal reports the normal of the face hit.
// The origin lies on a face of plane `surfaceNormal`, the reference normal unless given.
PointClassification ClassifyPointByRay(const glm::dvec3& origin, const glm::dvec3& referenceNormal,
                                       const CsgMesh& mesh, const MeshBvh& bvh,
                                       glm::dvec3 direction, bool oppositeIsSurface,
                                       const CsgTolerances& tolerances);
PointClassification ClassifyPointByRay(const glm::dvec3& origin, const glm::dvec3& referenceNormal,
                                       const glm::dvec3& surfaceNormal, const CsgMesh& mesh,
                                       const MeshBvh& bvh, glm::dvec3 direction,
                                       bool oppositeIsSurface, const CsgTolerances& tolerances);

// Working tables of the classification: the faces seen so far, found by their centroids.
struct ClassifyScratch {
  CellTable<3> centroidCells;
  std::vector<uint32_t> nextInCell;
  std::vector<uint32_t> seenFaces;  // split-mesh face of each remembered entry
};

// The last step of CsgDifference and CsgUnion: the kept faces of the split mesh, oriented,
// with the split mesh's face planes. `a` and `b` are hierarchies over the whole operands.
CsgMesh ClassifyForDifference(const CsgMesh& split, const MeshBvh& a, const MeshBvh& b,
                              const CsgTolerances& tolerances, ClassifyScratch& scratch);
CsgMesh ClassifyForUnion(const CsgMesh& split, const MeshBvh& a, const MeshBvh& b,
                         const CsgTolerances& tolerances);
// The same into `out`, whose lists are emptied and keep their storage.
void ClassifyForDifference(const CsgMesh& split, const MeshBvh& a, const MeshBvh& b,
                           const CsgTolerances& tolerances, ClassifyScratch& scratch, CsgMesh& out);
void ClassifyForUnion(const CsgMesh& split, const MeshBvh& a, const MeshBvh& b,
                      const CsgTolerances& tolerances, CsgMesh& out);

// ---- Lines and segments ----
struct CsgLinePoint {
  double parameter = 0.0;
  uint32_t point = 0;
};

// A line of one plane with the shared points on it, each once, sorted by ascending parameter.
struct CsgLine {
  int64_t index = 0;
  glm::dvec3 origin{0.0};
  glm::dvec3 direction{0.0};  // unit
  std::vector<CsgLinePoint> linePoints;
  glm::dvec3 boxMin{0.0};  // of the line's points: every segment lies inside
  glm::dvec3 boxMax{0.0};

  void Reset();
  bool Contains(const glm::dvec3& p) const;
  double ParameterOf(const glm::dvec3& p) const;
  bool IsParallelTo(const glm::dvec3& otherDirection) const;
  bool IsParallelTo(const CsgLine& other) const { return IsParallelTo(other.direction); }
  bool Matches(const glm::dvec3& point, const glm::dvec3& dir) const;
  // Adds the point at its parameter unless the line holds it already.
  void AddLinePoint(uint32_t point, const glm::dvec3& position);
  size_t SegmentCount() const { return linePoints.size() < 2 ? 0 : linePoints.size() - 1; }
  std::pair<uint32_t, uint32_t> Segment(size_t k) const {
    return {linePoints[k].point, linePoints[k + 1].point};
  }
  void GetSegments(std::vector<std::pair<uint32_t, uint32_t>>& out) const;
};

struct CutLine {
  glm::dvec3 origin{0.0};
  glm::dvec3 direction{0.0};  // unit
};

struct ClosestPoints {
  double s = 0.0;  // on the first segment, in [0, 1]
  double t = 0.0;  // on the second
  glm::dvec3 pointP{0.0};
  glm::dvec3 pointQ{0.0};
  double distance = 0.0;
};

// Closest points of segments P0-P1 and Q0-Q1. A distance of 1e-12 to 0.001 between segments
// that are not nearly parallel (cosine above 1 - onSurfaceDistance) is reduced to its part
// across their common normal, so skew segments that pass close by count as meeting.
ClosestPoints ClosestPointsOfSegments(const glm::dvec3& p0, const glm::dvec3& p1,
                                      const glm::dvec3& q0, const glm::dvec3& q1,
                                      double onSurfaceDistance);
// The line on both planes na . x = da and nb . x = db through the point nearest the origin.
CutLine IntersectPlanes(const glm::dvec3& na, double da, const glm::dvec3& nb, double db);
// The intervals between neighbouring values of both lists inside their common range.
void OverlapCutParameters(std::span<const double> first, std::span<const double> second,
                          std::vector<std::pair<double, double>>& out);
glm::dvec3 TriangleUnitNormal(const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c);
// The unit vector n x (0, 0, 1), or n x (0, 1, 0) when n is nearly vertical: rays leave a face
// along n plus this.
glm::dvec3 SideDirection(const glm::dvec3& n);

// ---- Planes ----
// The plane's own 2D frame.
struct PlaneBasis {
  glm::dvec3 origin{0.0};
  glm::dvec3 normal{0.0};
  glm::dvec3 axisU{0.0};
  glm::dvec3 axisV{0.0};

  glm::dvec2 To2D(const glm::dvec3& p) const {
    const glm::dvec3 r = p - origin;
    return {glm::dot(r, axisU), glm::dot(r, axisV)};
  }
  glm::dvec3 To3D(const glm::dvec2& q) const { return origin + q.x * axisU + q.y * axisV; }
};

struct CsgPlane {
  int32_t tagId = 0;  // the face tag the plane was first filed under (B's offset by A's planes)
  uint32_t index = 0;
  double distance = 0.0;
  glm::dvec3 normal{0.0};  // unit
  ReusableList<CsgLine> lines;
  glm::dvec3 boxMin{0.0};  // of every corner of every face registered on the plane
  glm::dvec3 boxMax{0.0};

  void Reset() { lines.Clear(); }
  // (line index, created): the first line that Matches, else a new one.
  std::pair<size_t, bool> FindOrAddLine(const glm::dvec3& point, const glm::dvec3& dir);
  PlaneBasis GetBasis() const;
};

struct CsgPoint {
  uint32_t index = 0;
  glm::dvec3 position{0.0};
};

// ---- Edge graphs ----
struct PlaneEdge {
  uint32_t plane = 0;
  uint32_t lower = 0;
  uint32_t higher = 0;
  bool operator==(const PlaneEdge&) const = default;
};

// The edges of one operand's registered faces per plane, counted when collected, and the faces
// registration set aside.
struct CsgEdgeGraph {
  std::vector<PlaneEdge> edgeUses;  // one entry per use, sorted by CollectBoundaryEdges
  std::vector<uint32_t> outsideBoxFaces;
  std::vector<uint32_t> noOverlapFaces;

  void Clear();
  void CountEdge(uint32_t plane, uint32_t a, uint32_t b);
  void AddTriangle(uint32_t plane, uint32_t a, uint32_t b, uint32_t c);
  // Edges used exactly once on their plane, by ascending plane, then (lower, higher): the outline
  // of the operand's faces on each plane, holes included.
  void CollectBoundaryEdges(std::vector<PlaneEdge>& out);
};

// ---- Per-plane triangulation ----
enum class CdtAttempt { First, Second };

struct CdtResult {
  std::vector<uint32_t> triangles;  // three vertex indices each
  // Vertices the library added (resolved crossings), numbered from the input count on.
  std::vector<glm::dvec2> addedVertices;
  std::vector<std::pair<uint32_t, uint32_t>> splitEdges;  // scratch of the second attempt
  std::vector<std::pair<double, uint32_t>> nearVertices;  // scratch of the second attempt
};

// One constrained Delaunay triangulation of the vertices (in order) and the constraints. An
// exactly repeated vertex maps to the first; constraints whose ends merged are skipped. The
// first attempt refuses crossing constraints; the second resolves them and splits a constraint
// at every vertex closer to it than 1e-4 times its length. False when the library threw.
[[nodiscard]] bool RunPlaneCdt(std::span<const glm::dvec2> vertices,
                               std::span<const std::pair<uint32_t, uint32_t>> edges,
                               CdtAttempt attempt, CdtResult& result);
// Even-odd crossings of the constraints by a ray towards +x from the triangle's centroid.
bool IsInsidePlaneBoundary(const glm::dvec2& a, const glm::dvec2& b, const glm::dvec2& c,
                           std::span<const std::pair<uint32_t, uint32_t>> edges,
                           std::span<const glm::dvec2> vertices);
// The unit normal of the first face within onSurfaceDistance whose edges hold the point.
std::optional<glm::dvec3> FindFaceNormalAtPoint(const glm::dvec3& p, const CsgMesh& mesh,
                                                double onSurfaceDistance);

// ---- Run state ----
// The state of one core run. Reset empties it for the next run and keeps every buffer.
struct CsgContext {
  CsgTolerances tolerances;
  CsgOperation operation = CsgOperation::Difference;
  std::vector<CsgPoint> points;
  ReusableList<CsgPlane> planes;
  CsgEdgeGraph edgesA;
  CsgEdgeGraph edgesB;
  const CsgMesh* operandA = nullptr;
  const CsgMesh* operandB = nullptr;
  uint32_t planeCountA = 0;  // A's facePlanes: B's tags are offset by this
  CsgMesh registeredA;
  CsgMesh registeredB;
  MeshBvh bvhA;         // over registeredA
  MeshBvh bvhB;         // over registeredB
  MeshBvh operandBvhA;  // over all of A
  MeshBvh operandBvhB;  // over all of B
  CsgRunStats stats;
  // Box of every shared point, grown as points are made.
  glm::dvec3 pointsMin{0.0};
  glm::dvec3 pointsMax{0.0};

  // Resets the context for a run with these distances (InitCsgContext).
  void Reset(const CsgTolerances& runTolerances);

  // ---- Shared points and planes ----
  // The first point within 1e-4 on every axis in the 27 cells around p's, else a new one.
  // Throws std::invalid_argument for a coordinate that is not finite or out of range.
  uint32_t FindOrAddPoint(const glm::dvec3& p);
  // The first plane filed under tagId or within 1e-4 of (normal, distance), else a new one.
  uint32_t FindOrAddPlane(const glm::dvec3& normal, double distance, int32_t tagId);
  // The first plane belonging to A that is the opposite of plane `plane`, if any.
  bool HasOppositePlaneOfA(uint32_t plane) const;
  // Registers the faces of both operands; throws std::invalid_argument on bad operands.
  void RegisterOperands(const CsgMesh& a, const CsgMesh& b, CsgOperation op);
  // Shared points found to lie on the plane, ascending, each once.
  std::vector<uint32_t> GetPlanePointIds(uint32_t plane) const;

  // ---- Split ----
  void AddEdgeLine(uint32_t plane, uint32_t p, uint32_t q);
  void AddCutSegments(uint32_t plane, const CutLine& cut,
                      std::span<const std::pair<double, double>> pairs);
  void IntersectOwnLines(uint32_t plane);
  void IntersectLinePair(uint32_t plane, size_t first, size_t second);
  // Sorted, distinct parameters along the cut where the plane's lines meet it.
  void CollectCutParameters(uint32_t plane, const CutLine& cut, std::vector<double>& out);
  // The line's segments from its far end back to its start.
  void GetOrderedLineSegments(const CsgLine& line, std::vector<std::pair<uint32_t, uint32_t>>& out);
  // Appends the kept triangles of one plane to `out`, oriented by the surface they lie on.
  void TriangulatePlane(CsgMesh& out, uint32_t plane, bool oppositeFlag);

  // ---- Scratch ----
  CellTable<3> pointGrid;
  std::vector<uint32_t> nextPointInCell;
  CellTable<4> planeGrid;
  std::vector<uint32_t> nextPlaneInCell;
  std::vector<int32_t> planeOfTag;    // the plane first filed under each tag, or -1
  std::vector<int32_t> answerOfTag;   // FindOrAddPlane's answer per tag and orientation, or -1
  std::vector<uint32_t> largePlanes;  // planes kept out of the grid (distance beyond its range)
  std::vector<std::pair<uint32_t, uint32_t>> cutPlanePoints;  // (plane, point) of cut segments
  std::vector<PlaneEdge> boundaryEdges;
  std::vector<double> cutsFirst;
  std::vector<double> cutsSecond;
  std::vector<std::pair<double, double>> cutPairs;
  std::vector<std::pair<uint32_t, uint32_t>> segmentsFirst;
  std::vector<std::pair<uint32_t, uint32_t>> segmentsSecond;
  std::vector<glm::dvec2> planeVertices;
  std::vector<uint32_t> vertexToPoint;
  std::vector<uint32_t> pointToVertex;  // valid where pointStamp equals planeStamp
  std::vector<uint32_t> pointStamp;
  uint32_t planeStamp = 0;
  std::vector<std::pair<uint32_t, uint32_t>> constraintEdges;
  CdtResult cdt;
  ClassifyScratch classify;
  CsgMesh split;
  // Where a run's result takes its lists: the worker's pool (set by the driver's owner) and the
  // face-plane list the driver hands back once it has converted the result.
  geometry::BufferPool* pool = nullptr;
  std::vector<CsgFacePlane> spareFacePlanes;

 private:
  void RegisterTriangles(const CsgMesh& mesh, const MeshBvh& other, const glm::dvec3& otherMin,
                         const glm::dvec3& otherMax, bool first, int32_t tagOffset);
  uint32_t FindPlaneByGeometry(const glm::dvec3& normal, double distance, uint32_t below) const;
  void FilePlane(uint32_t plane);
};

// The split of operands registered in `context`: the line work and re-triangulation of every
// plane, then the faces set aside. Faces below classifyCount are to be classified.
CsgMesh SplitMeshes(const CsgMesh& a, const CsgMesh& b, CsgContext& context, CsgOperation op);
void SplitMeshes(const CsgMesh& a, const CsgMesh& b, CsgContext& context, CsgOperation op,
                 CsgMesh& split);

// ---- Conversions by exchange ----
// ToCsgMesh without copying or freeing: `mesh` takes the buffer's lists and the buffer is left
// empty with the lists `mesh` had, so that storage goes round instead of being made.
void MoveToCsgMesh(geometry::MeshBuffer& buffer, CsgMesh& mesh);
// FromCsgMesh into `shape`, replaced as a fresh mesh: the lists are exchanged, the planes come
// from `pool` (when given, which also takes shape's old lists); `mesh` is left empty.
void MoveFromCsgMesh(CsgMesh& mesh, geometry::BufferPool* pool, geometry::ShapeMesh& shape);

// ---- Driver ----
// The half space carried so that it outreaches every vertex of the base: each axis of its frame
// is stretched about the frame's origin by twice the base's reach along it (at least 1).
geometry::ShapeMesh ScaleHalfSpace(const geometry::ShapeMesh& halfSpace,
                                   const geometry::MeshBuffer& base);
// The same into `scaled`, its lists taken from `pool`.
void ScaleHalfSpace(const geometry::ShapeMesh& halfSpace, const geometry::MeshBuffer& base,
                    geometry::BufferPool& pool, geometry::ShapeMesh& scaled);

// ---- Driver scratch ----
// One base plane claiming one welded cutter position; `order` keeps the claims' sequence.
struct PlaneClaim {
  uint32_t welded = 0;
  uint32_t order = 0;
  uint32_t plane = 0;
};

struct SnapScratch {
  std::vector<uint8_t> planeSeen;
  std::vector<uint32_t> candidates;                    // indices of base planes
  std::vector<std::pair<uint32_t, uint32_t>> matches;  // (cutter triangle, base plane)
  std::vector<uint32_t> order;                         // cutter vertices sorted by x
  std::vector<uint32_t> weldOf;                        // per cutter vertex
  std::vector<glm::dvec3> welded;
  std::vector<glm::dvec3> moved;
  std::vector<PlaneClaim> claims;
};

// One triangle corner or segment end under its point key.
struct KeyedItem {
  std::array<int64_t, 3> key{};
  uint32_t item = 0;
};

struct ClipSegment {
  glm::dvec3 start{0.0};
  glm::dvec3 end{0.0};
  std::array<int64_t, 3> startKey{};
  std::array<int64_t, 3> endKey{};
  bool chained = false;
};

struct ClipScratch {
  std::vector<KeyedItem> corners;
  std::vector<uint32_t> cornerIds;
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  std::vector<ClipSegment> segments;
  std::vector<KeyedItem> starts;  // segments by start key
  std::vector<glm::dvec3> polygon;
  std::vector<uint8_t> onPlane;
  std::vector<std::vector<glm::dvec3>> loops;
  std::vector<std::vector<glm::dvec2>> loops2D;
  std::vector<double> areas;
  std::vector<int32_t> holeOwner;  // per loop: its outer loop, -1 for an outer loop or ignored
  std::vector<std::vector<glm::dvec2>> rings;
  std::vector<glm::dvec3> ringPoints;
  tessellation::EarClipTriangulator triangulator;
};

struct DriverScratch {
  SnapScratch snap;
  ClipScratch clip;
  // One BoolProcess call's meshes, emptied and refilled from the pool call after call.
  std::vector<geometry::ShapeMesh> cuts;  // one per base
  geometry::ShapeMesh prepared;           // the cutter of the pair being run
  geometry::ShapeMesh snapped;
  CsgMesh csgBase;
  CsgMesh csgCutter;
  FacePlaneScratch planes;
};

// The three 64-bit integers nearest to p / tolerance (halves away from zero); false when a
// quotient is not finite or does not fit.
[[nodiscard]] bool PointKey(const glm::dvec3& p, double tolerance, std::array<int64_t, 3>& key);

// Sorts `order` (vertex indices of `mesh`) by x, ties by index.
void SortIndicesByX(const geometry::MeshBuffer& mesh, std::vector<uint32_t>& order);
// Sorts the plane references by their distance |normal . p - distance| from p, ties kept.
void SortPlanesByDistance(std::span<const geometry::FacePlane*> planes, const glm::dvec3& p);

}  // namespace boolean
