// The geometry readers: points, placements, curves, profiles, bounds and colours read from
// the line store into plain double-precision geometry, the per-worker geometry index with
// its relation maps and unit scales, and the mesh buffers every mesh builder writes into.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flat_table.h"
#include "id_map.h"
#include "reader.h"

namespace geometry {

using reader::ExpressID;
using reader::TapePos;
using reader::TypeCode;
namespace ifc = reader::ifc;  // type codes by keyword: ifc::IFCWALL

// ---- Sampled curves ----
// The one curve record: ordered 3D points (z = 0 for curves read in 2D) with the index pairs
// of their arc pieces, per-point edge numbers of face loops, and tangents of travel.
struct SampledCurve {
  std::vector<glm::dvec3> points;
  std::vector<uint32_t> arcPieces;        // pairs of point indices, one pair per arc
  std::vector<uint16_t> edgeNumbers;      // per point of an edge loop, else empty
  glm::dvec3 endTangent{0.0};             // unit direction at the last point, or zero
  std::vector<glm::dvec3> startTangents;  // one per piece that reports one

  // Appends `point` unless `deduplicate` is set and it is within 1e-9 of the last point on
  // every axis.
  void AddCurvePoint(const glm::dvec3& point, bool deduplicate = true);
  // Appends (x, y, 0), always de-duplicated against the last point (its z compared with 0).
  void AddCurvePoint2D(const glm::dvec2& point);
  // Reverses the points only; edge numbers and tangents stay as they are.
  void ReversePoints();
  // Empties every list, keeping its storage for the next curve, and zeroes the end tangent.
  void Clear();
  // Orientation of the closed loop in the x, y plane; false for fewer than three points and
  // for degenerate loops.
  bool IsCounterClockwise() const;
};

// ---- Mesh buffers ----
// One plane of a MeshBuffer: dot(normal, p) = distance for its points.
struct FacePlane {
  double distance = 0.0;
  glm::dvec3 normal{0.0};
  uint64_t id = 0;  // index in the buffer's planes
};

// The triangle mesh of doubles every builder writes into: six values per vertex (position,
// normal), three indices per triangle, one plane index per triangle (-1 for none). The planes
// are built by the boolean area (boolean::BuildFacePlanes).
struct MeshBuffer {
  bool planesBuilt = false;
  uint32_t vertexCount = 0;
  uint32_t triangleCount = 0;
  std::vector<double> vertexData;
  std::vector<uint32_t> indexData;
  std::vector<int32_t> planeIds;
  std::vector<FacePlane> planes;
  bool isLine = false;    // the buffer holds a polyline
  bool isPoints = false;  // the buffer holds a point set (set with isLine)

  // ---- Mesh buffer operations ----
  // Appends one vertex; nothing is checked.
  void AddPoint(const glm::dvec3& position, const glm::dvec3& normal);
  // One triangle with vertices of its own and the unit face normal. Adds nothing when the
  // cross product is at most 1e-10 long or not finite.
  void AddFace(const glm::dvec3& p0, const glm::dvec3& p1, const glm::dvec3& p2);
  // Appends the triple with plane index -1; the indices must be below vertexCount.
  void AddIndexedFace(uint32_t i0, uint32_t i1, uint32_t i2);

  glm::dvec3 Position(uint32_t vertex) const {
    const double* v = &vertexData[6 * size_t{vertex}];
    return {v[0], v[1], v[2]};
  }
  glm::dvec3 Normal(uint32_t vertex) const {
    const double* v = &vertexData[6 * size_t{vertex} + 3];
    return {v[0], v[1], v[2]};
  }
  void SetPosition(uint32_t vertex, const glm::dvec3& p) {
    double* v = &vertexData[6 * size_t{vertex}];
    v[0] = p.x;
    v[1] = p.y;
    v[2] = p.z;
  }
  void SetNormal(uint32_t vertex, const glm::dvec3& n) {
    double* v = &vertexData[6 * size_t{vertex} + 3];
    v[0] = n.x;
    v[1] = n.y;
    v[2] = n.z;
  }
};

// ---- Buffer reuse ----
struct ShapeMesh;

// Keeps the storage of lists one worker has finished with and lends it to the next lists it
// fills, so that meshing element after element allocates next to nothing: a finished mesh's
// lists go back with Give, a builder takes room with Take before it fills a list. Lists of
// doubles, 32-bit indices, plane ids, face planes and 3D points are kept, a few of each, the
// largest (up to 64 MiB each) first. One per worker (its GeometryReader holds it), never
// shared between threads.
class BufferPool {
 public:
  BufferPool();
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // Empties `values` and gives it room for at least `count` elements, from a kept list when
  // one is large enough. Its own storage is kept when it has the room already.
  template <typename T>
  void Take(std::vector<T>& values, size_t count);
  // Takes the storage of `values`, which is left empty without storage.
  template <typename T>
  void Give(std::vector<T>& values);
  // The four lists of `mesh` (and those of its parts) back to the pool; the mesh keeps its
  // flags and counts are zeroed.
  void Give(MeshBuffer& mesh);
  void Give(ShapeMesh& mesh);
  // `target` becomes a copy of `source` whose lists come from the pool.
  void Copy(const ShapeMesh& source, ShapeMesh& target);
  // Bytes of storage kept for lending.
  uint64_t KeptBytes() const;

 private:
  struct Shelves;
  std::unique_ptr<Shelves> shelves_;
};

// ---- Profiles ----
// A profile in its own 2D frame (z = 0), placement applied. GetProfile orients the outer curve
// counter-clockwise and the holes clockwise. A composite keeps its geometry in memberProfiles.
struct ProfileOutline {
  SampledCurve outerCurve;
  std::vector<SampledCurve> holeCurves;
  bool isComposite = false;
  std::vector<ProfileOutline> memberProfiles;
};

SampledCurve GetRectangleCurve(double xDim, double yDim, const glm::dmat3& placement,
                               uint32_t arcPointCount, double cornerRadius);
// `angle` itself when `unitName` is exactly "RADIAN", otherwise degrees converted to radians.
double AngleToRadians(double angle, std::string unitName);

// ---- Shape meshes ----
// One tessellated shape: the triangles plus half-space frame, parts, centring offset and the
// swept-disk data. The half-space frame is four points so affine maps carry it along.
struct ShapeMesh : MeshBuffer {
  bool isHalfSpace = false;
  std::vector<ShapeMesh> parts;
  glm::dvec3 halfSpaceX{1.0, 0.0, 0.0};
  glm::dvec3 halfSpaceY{0.0, 1.0, 0.0};
  glm::dvec3 halfSpaceZ{0.0, 0.0, 1.0};
  glm::dvec3 halfSpaceOrigin{0.0, 0.0, 0.0};
  glm::dvec3 centreOffset{0.0, 0.0, 0.0};
  std::vector<ProfileOutline> sweptProfiles;
  std::vector<SampledCurve> sweptCurves;
  bool isCentred = false;
};

// The axis-aligned box of a mesh's vertex positions.
struct MeshBounds {
  glm::dvec3 centre{0.0};
  glm::dvec3 size{0.0};
};

ShapeMesh InitShapeMesh();
// Over the first vertexCount positions, ignoring non-finite coordinates; zero for no vertices.
MeshBounds GetBoundingBox(const MeshBuffer& mesh);
// Signed volume of the triangles mapped by `matrix`, positive for a closed mesh wound
// counter-clockwise seen from outside; triangles with a cross product up to 1e-6 add nothing.
double SignedVolume(const MeshBuffer& mesh, const glm::dmat4& matrix);
// Reverses every triangle's winding; normals and planes stay as they are.
void FlipFaces(MeshBuffer& mesh);
// Moves the mesh, its parts, its half-space frame and its swept curves and profiles to the
// mesh's bounding-box centre (once) and returns the translation back to where it was.
glm::dmat4 CenterOnBounds(ShapeMesh& mesh);
void AddPart(ShapeMesh& mesh, ShapeMesh part);
// Appends other's triangles scaled by (sx, sy, sz) along the columns of `frame` about `origin`
// (unscaled when all three are 1), and keeps the unscaled triangles as a new part.
void AddGeometry(ShapeMesh& mesh, MeshBuffer other, const glm::dmat4& frame, double sx, double sy,
                 double sz, const glm::dvec3& origin);
// Every triangle of `other` through AddFace: own vertices, fresh normals, degenerate ones dropped.
void AddMeshFaces(MeshBuffer& mesh, MeshBuffer other);
// The mesh (or each of its parts with triangles) mapped by `matrix` into new meshes with no parts;
// `mirror` swaps each triangle's first two corners. Smooth normals go through the inverse
// transpose; a singular or near-singular matrix leaves every triangle its face normal.
std::vector<ShapeMesh> TransformShapeMesh(const ShapeMesh& mesh, const glm::dmat4& matrix,
                                          bool mirror);
// The same appended to `out`, each new mesh's lists taken from `pool`: the form for the meshing
// workers, whose `out` is a kept list emptied with GiveMeshes.
void TransformShapeMeshInto(const ShapeMesh& mesh, const glm::dmat4& matrix, bool mirror,
                            BufferPool& pool, std::vector<ShapeMesh>& out);
// AddMeshFaces of every mesh in `meshes` into `mesh`, whose lists are taken from `pool` with room
// for all of them first (any earlier contents go back to the pool).
void MergeMeshFaces(std::span<const ShapeMesh> meshes, BufferPool& pool, MeshBuffer& mesh);
// AddGeometry(mesh, other, identity, 1, 1, 1, origin) without copying `other` and with the new
// part's lists taken from `pool`; `mesh`'s own lists grow geometrically.
void AddGeometry(ShapeMesh& mesh, const MeshBuffer& other, BufferPool& pool);
// Every mesh's lists back to the pool and the list emptied, keeping its own storage.
void GiveMeshes(BufferPool& pool, std::vector<ShapeMesh>& meshes);

// ---- Face bounds ----
inline constexpr uint32_t OuterBound = 0;  // IfcFaceOuterBound
inline constexpr uint32_t InnerBound = 1;  // IfcFaceBound

// One face bound: its loop in 3D, already reversed when its Orientation is not "T". A bound
// that cannot be read is all zero.
struct BoundLoop {
  uint32_t kind = OuterBound;
  bool orientation = false;
  SampledCurve loop;
};

// ---- Surfaces ----
// The data of a B-spline surface with knots, as read (its evaluation is separate). Rows of
// control points follow ControlPointsList; weights are empty unless the surface is rational.
struct BSplineSurfacePart {
  bool active = false;
  uint32_t uDegree = 0;
  uint32_t vDegree = 0;
  std::vector<std::vector<glm::dvec3>> controlPoints;
  std::vector<int32_t> uMultiplicities;
  std::vector<int32_t> vMultiplicities;
  std::vector<double> uKnots;
  std::vector<double> vKnots;
  std::vector<std::vector<double>> weights;
};

struct CylinderSurfacePart {
  bool active = false;
  double radius = 0.0;
};

struct RevolutionSurfacePart {
  bool active = false;
  glm::dmat4 axisPlacement{1.0};
  ProfileOutline profile;
};

struct LinearExtrusionSurfacePart {
  bool active = false;
  glm::dvec3 direction{0.0};  // unit vector
  ProfileOutline profile;
  double depth = 0.0;
  SampledCurve sweptCurve;
};

// One IFC surface: its placement and at most one active part (a plane has none). A plain value:
// copies and moves are member-wise.
struct SurfaceDef {
  glm::dmat4 placement{1.0};
  BSplineSurfacePart bspline;
  CylinderSurfacePart cylinder;
  RevolutionSurfacePart revolution;
  LinearExtrusionSurfacePart linearExtrusion;
};

// ---- B-spline surfaces ----
// A rational B-spline surface: degrees, knot vectors and a row-major grid of control points
// (row index = u) with a weight each. Outside the knot range the first or last span is used,
// extending its polynomial. Not thread-safe: evaluation works in scratch of its own.
class BSplineSurface {
 public:
  // Replaces the surface. False, leaving it empty, unless there are more rows than degreeU and
  // columns than degreeV, a point and a weight per grid place and count + degree + 1 knots in
  // each direction. The knots must not decrease.
  [[nodiscard]] bool Build(uint32_t degreeU, uint32_t degreeV, std::span<const double> knotsU,
                           std::span<const double> knotsV, std::span<const glm::dvec3> points,
                           std::span<const double> weights, size_t rowCount, size_t columnCount);
  // S(u, v): the origin for an empty surface, not finite where the weights cancel.
  glm::dvec3 Evaluate(double u, double v);
  bool Empty() const { return empty_; }
  uint64_t EvaluationCount() const { return evaluations_; }  // since the last Build

 private:
  // The basis functions of one direction at the parameter they were last computed for.
  struct Direction {
    uint32_t degree = 0;
    size_t count = 0;  // control points along the direction
    std::vector<double> knots;
    std::vector<double> basis;  // degree + 1 values
    size_t span = 0;
    uint64_t parameterBits = 0;  // of the parameter `basis` holds, compared bit for bit
    bool valid = false;
  };
  static size_t Span(const std::vector<double>& knots, uint32_t degree, size_t count, double t);
  void Prepare(Direction& direction, double t);

  Direction u_;
  Direction v_;
  size_t columnCount_ = 0;
  bool empty_ = true;
  std::vector<glm::dvec4> weighted_;  // (w x, w y, w z, w) per control point
  std::vector<double> left_;
  std::vector<double> right_;
  uint64_t evaluations_ = 0;
};

// ---- Geometry index ----
// Relation maps keyed by ExpressID; values in file order of the relationship lines.
using RelationMap = reader::IdMap<std::vector<ExpressID>>;
// Pairs of (id of the relationship line, related id).
using PairRelationMap = reader::IdMap<std::vector<std::pair<ExpressID, ExpressID>>>;

// The project's units as scales of the model's lengths and angles.
struct UnitScales {
  double lengthScale = 1.0;   // metres per model length unit
  double angleScale = 1.0;    // radians per model angle unit of a conversion-based unit
  std::string angleUnitName;  // Name of an SI plane-angle unit ("RADIAN"), else empty
};

// The relation maps and unit scales of one model: built once (BuildRelationMaps) and shared
// read-only by the GeometryIndex of every worker, so a unit problem is logged once per model.
struct RelationMaps {
  RelationMap voids;            // element -> openings, also those inherited through aggregation
  RelationMap aggregates;       // whole -> parts
  PairRelationMap styledItems;  // item -> (IfcStyledItem, style)
  PairRelationMap materialAssociations;  // object -> (IfcRelAssociatesMaterial, material)
  PairRelationMap materialDefinitions;   // material -> (definition, representation)
  UnitScales units;
};

// Built once per worker from the whole model (MakeGeometryIndex); the maps and scales are
// read-only afterwards, the caches fill lazily on the worker's thread. The maps are the
// shared RelationMaps, so a worker's index costs only its scales and caches.
struct GeometryIndex {
  explicit GeometryIndex(std::shared_ptr<const RelationMaps> maps);

  reader::LineStore* lineStore = nullptr;
  std::shared_ptr<const RelationMaps> relations;  // never null; read-only while workers run
  const RelationMap& voids;
  const RelationMap& aggregates;
  const PairRelationMap& styledItems;
  const PairRelationMap& materialAssociations;
  const PairRelationMap& materialDefinitions;
  double lengthScale = 1.0;               // metres per model length unit
  double angleScale = 1.0;                // radians per model angle unit of a conversion-based unit
  std::string angleUnitName;              // Name of an SI plane-angle unit ("RADIAN"), else empty
  std::vector<SampledCurve> localCurves;  // parallel to localCurveIds, searched linearly
  std::vector<ExpressID> localCurveIds;
  reader::IdMap<glm::dvec3> point3DCache;
  reader::IdMap<glm::dvec2> point2DCache;
  reader::IdMap<glm::dmat4> placementCache;

  double GetLinearScale() const { return lengthScale; }
  double GetAngleScale() const { return angleScale; }
  std::string GetAngleUnitName() const { return angleUnitName; }
};

// The relation maps and the project's units of the model behind `lineStore`. Never fails.
std::shared_ptr<const RelationMaps> BuildRelationMaps(reader::LineStore& lineStore);
// The project's units; problems are logged and leave the scales at what they had reached.
UnitScales ReadLinearScalingFactor(reader::LineStore& lineStore);
// Builds the relation maps with the units. Never fails.
GeometryIndex MakeGeometryIndex(reader::LineStore& lineStore);
// The same over maps already built for this model (by any thread's copy of its line store),
// whose unit scales it takes without reading the units again.
GeometryIndex MakeGeometryIndex(reader::LineStore& lineStore,
                                std::shared_ptr<const RelationMaps> maps);

// ---- Curve parameters ----
enum class TrimKind : uint32_t {
  None = 0,
  CartesianPoint = 1,
  ParameterValue = 2,  // IFCPARAMETERVALUE
  Length = 3,          // IFCLENGTHMEASURE
};

// One trimming value of a curve. Zero-initialised means no trim.
struct TrimSelect {
  TrimKind kind = TrimKind::None;
  double value = 0.0;
  glm::dvec2 point2D{0.0};
  glm::dvec3 point3D{0.0};
};

// The parameter record of the curve computation; each nested call gets its own copy.
struct CurveParams {
  uint8_t dimension = 2;              // 2 reads points as 2D (z = 0), 3 as 3D
  bool ignorePosition = false;        // the curve's own Position is replaced by the identity
  bool lineAlongSegmentAxis = false;  // an IfcLine runs along +x with its vector's length
  bool segment3DPlacements = false;   // alignment segments place and join in 3D
  bool invert = false;                // the caller asks for the curve reversed
  int32_t sense = -1;                 // -1 outside a composite segment, else SameSense 1 / 0
  bool trimmed = false;
  TrimSelect trim1;
  TrimSelect trim2;
  int32_t senseAgreement = 1;
};

CurveParams InitCurveParams();

// One segment of an IfcIndexedPolyCurve: its keyword and 1-based point indices.
struct IndexedSegment {
  TypeCode keyword = 0;  // TypeCodeOf of the keyword text ("IFCLINEINDEX", "IFCARCINDEX")
  std::vector<uint32_t> indices;
};

// ---- Arcs and angles ----
SampledCurve GetCircleCurve(float radius, uint32_t pointCount, const glm::dmat3& placement);
double SinCosToAngleDeg(double s, double c);

// ---- B-spline curves ----
// The highest degree sampled: de Boor costs degree squared per point, and real curves stay far
// below this.
inline constexpr int64_t kMaxBSplineDegree = 64;
// The samples of a curve: in 3D at t = 0, 1/N, 2/N, ... (accumulated) below 1, then 1; in 2D
// at t = 0, 0.05, ... below 1, then 1 (21 points). Empty for unusable arrays.
std::vector<glm::dvec3> GetRationalBSplineCurveWithKnots(int64_t degree,
                                                         std::span<const glm::dvec3> points,
                                                         std::span<const double> knots,
                                                         std::span<const double> weights);
std::vector<glm::dvec2> GetRationalBSplineCurveWithKnots(int64_t degree,
                                                         std::span<const glm::dvec2> points,
                                                         std::span<const double> knots,
                                                         std::span<const double> weights);

// ---- Placements along curves ----
// The length of `points` as FrameAtDistance measures it.
double LengthAsFramesMeasure(const std::vector<glm::dvec3>& points);
// The part of `points` between two such lengths, 0 <= start < end <= that length: the points at
// both distances with the vertices between; empty for any other range.
std::vector<glm::dvec3> TrimPointsByDistance(const std::vector<glm::dvec3>& points, double start,
                                             double end);

// ---- Cross-sections ----
// The placed sections of a sectioned solid or surface, one entry per section in every list.
struct CrossSections {
  std::vector<SampledCurve> outerCurves;
  std::vector<std::vector<SampledCurve>> holeLists;
  std::vector<ExpressID> profileIds;
  std::vector<double> distances;  // along the directrix (horizontal kind only), else empty
};

// One frame of the sections along a directrix.
struct DistanceFrame {
  double distance = 0.0;
  glm::dmat4 frame{1.0};
};

// ---- Cycle guard ----
// Marks `id` in progress on `inProgress` (innermost last) for the life of the guard, unless the
// id is in progress already or `maxDepth` ids are: Entered() is then false and nothing is
// marked. The mark goes on every way out of the scope, an exception's included.
class CycleGuard {
 public:
  CycleGuard(std::vector<ExpressID>& inProgress, ExpressID id, size_t maxDepth)
      : inProgress_(inProgress),
        cyclic_(std::find(inProgress.begin(), inProgress.end(), id) != inProgress.end()),
        tooDeep_(inProgress.size() >= maxDepth) {
    if (Entered()) inProgress_.push_back(id);
  }
  ~CycleGuard() {
    if (Entered()) inProgress_.pop_back();
  }
  CycleGuard(const CycleGuard&) = delete;
  CycleGuard& operator=(const CycleGuard&) = delete;

  bool Entered() const { return !cyclic_ && !tooDeep_; }
  bool Cyclic() const { return cyclic_; }    // the id is in progress further out
  bool TooDeep() const { return tooDeep_; }  // `maxDepth` ids are in progress

 private:
  std::vector<ExpressID>& inProgress_;
  bool cyclic_;
  bool tooDeep_;
};

// ---- Geometry reader ----
// A slot of the table of a long edge loop's points.
struct LoopPointSlot {
  uint32_t number = 0;  // the point's place in the loop + 1
};

// The per-worker object through which every IFC geometric entity is read. Not thread-safe:
// one per worker, over that worker's line store and geometry index.
class GeometryReader {
 public:
  static constexpr uint32_t kMaxPlacementDepth = 512;
  static constexpr uint32_t kMaxCurveDepth = 512;

  GeometryReader(reader::LineStore& lineStore, GeometryIndex& index);

  reader::LineStore& Store() { return *lineStore_; }
  GeometryIndex& Index() { return *index_; }
  uint16_t CircleSegments() const { return circleSegments_; }
  // The worker's pool of list storage: every mesh builder of the worker takes room from it and
  // every finished mesh goes back to it.
  BufferPool& Buffers() { return buffers_; }

  // ---- Points and directions ----
  // Cached by id. An id without a line, or whose argument 0 is no list of numbers, gives zero.
  glm::dvec3 GetCartesianPoint3D(ExpressID pointId);
  glm::dvec2 GetCartesianPoint2D(ExpressID pointId);
  // The unit vector; zero for a zero-length or unreadable direction.
  glm::dvec3 GetDirection(ExpressID directionId);
  // Unit Orientation times Magnitude; zero when either is unusable.
  glm::dvec3 GetVector(ExpressID vectorId);
  // True for an IfcCartesianPointList2D; leaves the cursor on argument 0 of the line.
  bool ReadIfcCartesianPointList(ExpressID listId);
  std::vector<glm::dvec3> ReadIfcCartesianPointList3D(ExpressID listId);
  std::vector<glm::dvec2> ReadIfcCartesianPointList2D(ExpressID listId);
  // One trimming select from the tape positions of its list; kind None when empty.
  TrimSelect ReadTrimmingSelect(uint8_t dimension, const std::vector<TapePos>& elements);

  // ---- Placements ----
  // The 4x4 matrix of a 3D placement, resolved through its chain and cached; identity on
  // failure (unknown type, cycle, deeper than 512).
  glm::dmat4 GetLocalPlacement(ExpressID placementId);
  // The 3x3 matrix of a 2D placement or 2D operator; identity for id 0, zero matrix for a
  // line of another type.
  glm::dmat3 GetAxis2Placement2D(ExpressID placementId);
  // (unit axis, location).
  std::pair<glm::dvec3, glm::dvec3> GetAxis1Placement(ExpressID placementId);
  // The curve sampled in 3D, cached by id.
  SampledCurve GetLocalCurve(ExpressID curveId);
  // A typed length value at the cursor; 0 for anything else.
  double ReadLenghtMeasure();
  // Sets kind ParameterValue or Length from a typed value at the cursor, else leaves `trim`.
  void ReadCurveMeasureSelect(TrimSelect& trim);

  // ---- Curves ----
  SampledCurve GetCurve(ExpressID curveId, uint8_t dimension);
  // Appends the curve's points to `out`; an unsupported or unreadable curve appends nothing.
  void ComputeCurve(ExpressID curveId, SampledCurve& out, CurveParams params, TypeCode type);
  void ComputeCurveById(ExpressID curveId, SampledCurve& out, const CurveParams& params);
  // The Segments list at the cursor (or at argument 0 of a referenced line).
  std::vector<IndexedSegment> ReadIndexedSegments();

  // ---- Alignment curves ----
  // The placement of an IfcCurveSegment: its Placement in 3D when the parameters ask for
  // segment 3D placements, else the 2D placement widened to 4x4; identity for id 0.
  glm::dmat4 GetCurveSegmentPlacement(ExpressID placementId, const CurveParams& params);

  // ---- Cross-sections ----
  // The sections of an IfcSectionedSolidHorizontal, IfcSectionedSolid or IfcSectionedSurface,
  // every point mapped by `transform`; empty (after its error line) when they cannot be placed.
  CrossSections GetCrossSections3D(ExpressID solidId, const glm::dmat4& transform);
  // The same into `out`, whose buffers are reused.
  void GetCrossSections3D(ExpressID solidId, const glm::dmat4& transform, CrossSections& out);
  // Frames (tangent on z) along the curve at the sorted distances of `frames`, with one added at
  // every vertex between the first and the last and at 0 when the first is not positive.
  // Nothing changes for fewer than two; false (with its error line) for a curve without points.
  [[nodiscard]] bool getPlacementsOnCurve(ExpressID curveId, std::vector<DistanceFrame>& frames);

  // ---- Arcs ----
  // 17 points (with 12 segments) in z = 0 through three points; collinear points give the
  // straight segment p1, p3.
  SampledCurve BuildArc3Pt(const glm::dvec2& p1, const glm::dvec2& p2, const glm::dvec2& p3,
                           uint32_t pointCount);
  // count + 1 points through three points; empty when they are collinear within `tolerance`.
  SampledCurve Build3DArc3Pt(const glm::dvec3& p1, const glm::dvec3& p2, const glm::dvec3& p3,
                             uint32_t pointCount, double tolerance);

  // ---- Parameter trimming ----
  // The 3D points of a curve between two optional parameters (angle, line parameter, point
  // index, length fraction or composite table by curve kind); empty for non-finite values.
  SampledCurve GetCurveWithParameters(ExpressID curveId, std::optional<double> start,
                                      std::optional<double> end);

  // ---- Profiles ----
  static constexpr uint32_t kMaxProfileDepth = 512;
  // The profile with its outer curve counter-clockwise and its holes clockwise (for a
  // composite, those of its direct members). Empty for an unsupported or unusable profile.
  ProfileOutline GetProfile(ExpressID profileId);
  // The profile as read, without the orientation step.
  ProfileOutline GetProfileByLine(ExpressID profileId);
  // The open curve of an IfcArbitraryOpenProfileDef in 3D; empty for any other type.
  ProfileOutline GetProfile3D(ExpressID profileId);

  // ---- Colours ----
  static constexpr uint32_t kMaxColorDepth = 512;
  // The RGBA colour (as written, alpha 1 unless a transparency says otherwise) that a style,
  // presentation or material entity leads to; nullopt when none, on a cycle or past 512 levels.
  std::optional<glm::dvec4> GetColor(ExpressID styleId);

  // ---- Face bounds, loops and edges ----
  // The bound's loop in its final direction; the all-zero bound for an unsupported type.
  BoundLoop GetBound(ExpressID boundId);
  // The points of an IfcPolyLoop or IfcEdgeLoop (edge loops also number each point's edge).
  SampledCurve GetLoop(ExpressID loopId);
  // The points of an IfcEdgeCurve or IfcEdge from start to end; empty for other types.
  SampledCurve GetEdge(ExpressID edgeId);
  // The three above into a record the caller keeps, whose lists keep their storage: a face
  // reader that reads every bound into the same records allocates nothing once they are grown.
  void GetBound(ExpressID boundId, BoundLoop& bound);
  void GetLoop(ExpressID loopId, SampledCurve& loop);
  void GetEdge(ExpressID edgeId, SampledCurve& edge);
  // The point of an IfcVertexPoint; (0, 0, 0) when its geometry is no IfcCartesianPoint.
  glm::dvec3 GetVertexPoint(ExpressID vertexId);

 private:
  // ---- Private: points ----
  // The cached point of `pointId` read with `dims` coordinates; false (with its err line)
  // for a missing or malformed point, which is not cached.
  bool ReadPoint(ExpressID pointId, int dims, glm::dvec3& point);

  // ---- Private: placements ----
  glm::dmat4 ComputeLocalPlacement(ExpressID placementId, TypeCode type, bool& cacheable);

  // ---- Private: curves ----
  void ComputePolyline(ExpressID curveId, SampledCurve& out, const CurveParams& params);
  void ComputeLine(ExpressID curveId, SampledCurve& out, const CurveParams& params);
  void ComputeCompositeCurve(ExpressID curveId, SampledCurve& out, const CurveParams& params);
  void ComputeCompositeSegment(ExpressID curveId, SampledCurve& out, const CurveParams& params);
  void ComputeTrimmedCurve(ExpressID curveId, SampledCurve& out, const CurveParams& params);
  void ComputeIndexedPolyCurve(ExpressID curveId, SampledCurve& out, const CurveParams& params);
  void ComputeBSplineCurve(ExpressID curveId, SampledCurve& out, const CurveParams& params,
                           TypeCode type);
  void ComputeCircleOrEllipse(ExpressID curveId, SampledCurve& out, const CurveParams& params,
                              TypeCode type);
  void ComputeCurveSegment(ExpressID curveId, SampledCurve& out, const CurveParams& params);
  void ComputeClothoid(ExpressID curveId, SampledCurve& out, const CurveParams& params);
  void ComputeGradientCurve(ExpressID curveId, SampledCurve& out, const CurveParams& params);
  void ComputeSegmentedReferenceCurve(ExpressID curveId, SampledCurve& out);

  // ---- Private: cross-sections ----
  void ReadHorizontalSections(ExpressID solidId, const glm::dmat4& transform, CrossSections& out);
  void ReadPlacedSections(ExpressID solidId, bool surface, const glm::dmat4& transform,
                          CrossSections& out);

  // ---- Private: parameter trimming ----
  bool BuildCompositeParameterTable(ExpressID curveId, std::vector<glm::dvec3>& points,
                                    std::vector<double>& table);
  std::optional<double> GetSegmentParameterLength(ExpressID parentId, size_t pointCount);

  // ---- Private: profiles and colours ----
  ProfileOutline ReadProfileLine(ExpressID profileId, TypeCode type);
  ProfileOutline ReadNestedProfile(ExpressID profileId, TypeCode type);
  ProfileOutline ReadOpenCrossProfile(ExpressID profileId);
  glm::dmat3 ReadProfilePosition(ExpressID profileId, bool optionalReader);
  std::optional<glm::dvec4> ComputeColor(ExpressID styleId, TypeCode type);
  std::optional<glm::dvec4> FirstColorOfList(ExpressID styleId, uint32_t slot);

  // Placement ids under resolution, innermost last; empty between top-level calls.
  std::vector<ExpressID> placementsInProgress_;
  // Curve ids under computation, innermost last.
  std::vector<ExpressID> curvesInProgress_;
  // Profile and style ids under evaluation, innermost last; guard against reference cycles.
  std::vector<ExpressID> profilesInProgress_;
  std::vector<ExpressID> colorsInProgress_;
  // The list positions of each nesting level of the colour walk.
  std::deque<std::vector<TapePos>> colorPositions_;
  reader::LineStore* lineStore_;
  GeometryIndex* index_;
  uint16_t circleSegments_ = 12;
  BufferPool buffers_;
  // Scratch reused across calls so hot paths do not allocate per point.
  std::vector<TapePos> scratchPositions_;   // leaf readers only: never held across a recursion
  std::vector<glm::dvec3> scratchSamples_;  // circle samples, filled after the placement
  std::vector<ExpressID> scratchLoopIds_;   // GetLoop: the points or edges of the loop
  SampledCurve scratchEdge_;                // GetLoop: the edge being joined to the loop
  reader::FlatTable<LoopPointSlot> scratchPointSlots_;  // GetLoop: a long edge loop's points
  // One B-spline curve's arrays; no curve is read while another B-spline is being sampled.
  struct BSplineScratch {
    std::vector<glm::dvec3> points;
    std::vector<double> knots;  // expanded by the multiplicities
    std::vector<double> weights;
    std::vector<int64_t> multiplicities;
    std::vector<double> distinctKnots;
  };
  BSplineScratch bsplineScratch_;
};

}  // namespace geometry
