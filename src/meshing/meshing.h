// Representation meshing: the per-thread shape processor that turns products,
// representations and representation items into mesh trees whose geometry lives in its
// geometry map, the representation-map cache, and the flattening of one element's tree into
// placed shapes in viewer coordinates (Y up, metres).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "boolean.h"
#include "geometry.h"
#include "id_map.h"
#include "reader.h"

namespace tessellation {
struct SweepScratch;
}

namespace meshing {

using reader::ExpressID;
using reader::TypeCode;
namespace ifc = reader::ifc;  // type codes by keyword: ifc::IFCWALL

// ---- Settings ----
// Every tunable value of the meshing and boolean code, fixed when the processor is built.
struct MeshingSettings {
  bool coordinateToOrigin = false;  // the first placed solid fixes the coordination matrix
  bool linesWhenNoSolids = true;    // draw axes and points of elements without solids
  uint16_t CircleSegments = 12;
  uint16_t OpeningUnionThreshold = 150;  // more openings than this are united before the cut
  // What every boolean run of the processor is handed. Its faceAreaLimit follows the model's
  // length unit: 1e-10 m² in the model's square units (1e-4 in millimetres).
  boolean::CsgTolerances booleans;
};

// ---- Mesh trees ----
// One node of the tree GetMesh returns. The geometry of a node with hasGeometry lies in the
// processor's geometryMap under its expressID, in the node's own frame.
struct MeshNode {
  glm::dvec4 color{0.0};           // RGBA 0..1, meaningful when hasColor
  glm::dmat4 transformation{0.0};  // relative to the parent; the identity for a started node
  ExpressID expressID = 0;         // the line the node was made from; 0 for an empty node
  bool hasGeometry = false;
  bool hasColor = false;
  std::vector<MeshNode> children;
};

// ---- Flat meshes ----
enum class PlacedShapeKind : uint8_t {
  Triangles = 0,
  Polyline = 1,
  Points = 2,
};

// One geometry of an element as it is drawn. `transformation` maps the (centred) geometry
// stored under geometryExpressID to viewer coordinates; flatTransformation is the same matrix
// as 16 doubles, column-major.
struct PlacedShape {
  glm::dvec4 color{1.0};
  bool hasColor = false;
  PlacedShapeKind kind = PlacedShapeKind::Triangles;
  glm::dmat4 transformation{1.0};
  std::array<double, 16> flatTransformation{};
  // The geometryMap key. Above the line store's largest id it names a copy the processor made
  // for a mirroring placement (triangles turned over), so shared geometry is never turned in
  // place.
  ExpressID geometryExpressID = 0;
};

// The placed shapes of one element, in the depth-first order of its tree.
struct FlatMesh {
  std::vector<PlacedShape> shapes;
  ExpressID expressID = 0;
};

// Model (x, y, z) to viewer (x, z, -y).
inline const glm::dmat4 ZUpToYUpMatrix{1.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0,
                                       0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0,  1.0};

using GeometryMap = reader::IdMap<geometry::ShapeMesh>;

// A copy of one IfcRepresentationMap result: the tree and every geometry it names.
struct RepresentationMapCacheEntry {
  MeshNode node;
  std::vector<std::pair<ExpressID, geometry::ShapeMesh>> geometries;  // depth-first order
};

// Bytes and entries the representation-map cache of one processor holds at most.
inline constexpr uint64_t kCacheByteLimit = 0x2000000;
inline constexpr uint64_t kCacheEntryLimit = 0x1000;

class FaceReader;       // the processor's reader of surfaces, shells and faces (internal)
struct MeshingScratch;  // the working lists of the processor's mesh cases (internal)

// ---- Lent faces ----
// Lends the faces of one large face-bearing item to threads that would otherwise wait. Every
// task runs with the face reader of the thread that runs it, the caller's `own` on the calling
// thread; each of those readers reads over a line store of its own.
class FaceSpreader {
 public:
  using FaceTask = std::function<void(FaceReader& faces, size_t index)>;
  virtual ~FaceSpreader() = default;
  // Threads that would take tasks at this moment besides the caller.
  virtual uint32_t IdleThreads() const = 0;
  // Runs task(faces, k) for every k below `count` and returns once all have ended. The tasks
  // must not throw; what keeps a task from running (no reader for its thread) is thrown here
  // after the others have ended.
  virtual void Run(size_t count, FaceReader& own, const FaceTask& task) = 0;
  // Takes the pages of `bytes` reserved but unwritten bytes for the calling thread, so that
  // the threads that join the lent faces share the first writes; by default nothing.
  virtual void PrefaultForWriting(void* data, size_t bytes) const {}
};

// ---- Shape processor ----
// One per meshing thread: owns the thread's geometry reader and index, the geometry map, the
// representation-map cache and the coordination matrix. Not thread-safe, not movable (the
// reader points into the index).
class ShapeProcessor {
 public:
  static constexpr uint32_t kMaxMeshDepth = 256;  // nested GetMesh calls, element included

  // The seven numbers are passed as 1e-4, 3e-4, 3e-4, 1e-10, 1e-4, 10.0 and 150.0 by every
  // caller; planePasses below 1 counts as 1, the threshold is truncated to 16 bits. The face
  // area limit follows from the model's length unit.
  ShapeProcessor(reader::LineStore& lineStore, const reader::SchemaRegistry& schema,
                 bool coordinateToOrigin, double segmentMeetDistance, double onSurfaceDistance,
                 double rayStartSlack, double edgeFunctionSlack, double planeTolerance,
                 double planePasses, double openingUnionThreshold);
  // The same over the model's relation maps built once for all workers (BuildRelationMaps).
  ShapeProcessor(reader::LineStore& lineStore, const reader::SchemaRegistry& schema,
                 bool coordinateToOrigin, double segmentMeetDistance, double onSurfaceDistance,
                 double rayStartSlack, double edgeFunctionSlack, double planeTolerance,
                 double planePasses, double openingUnionThreshold,
                 std::shared_ptr<const geometry::RelationMaps> relations);
  ~ShapeProcessor();
  ShapeProcessor(const ShapeProcessor&) = delete;
  ShapeProcessor& operator=(const ShapeProcessor&) = delete;

  // ---- Meshing ----
  // The tree of line `id` of type `type` (callers pass GetLineType of id). Stores every geometry
  // it builds in geometryMap. An unhandled type, a reference cycle or nesting deeper than
  // kMaxMeshDepth gives an empty node with one error line.
  MeshNode GetMesh(ExpressID id, TypeCode type);
  // GetMesh through the representation-map cache: a map already meshed costs a copy. With
  // `keepMiss` clear a map met for the first time is meshed without a copy kept.
  MeshNode GetMeshCached(ExpressID id, bool keepMiss = true);
  // The element's placed shapes in viewer coordinates. Centres the geometries it places and
  // may fix the coordination matrix; an element without geometry gives no shapes.
  FlatMesh GetFlatMesh(ExpressID id);
  // The same into `out`, whose shape list keeps its storage. `keepMap` clear: `id`, when it is
  // a representation map that is placed only this once, keeps no copy in the cache.
  void GetFlatMesh(ExpressID id, FlatMesh& out, bool keepMap = true);
  // The first colour of the item's styles, else of its materials; nullopt when none.
  std::optional<glm::dvec4> GetElementColor(ExpressID id);

  // ---- Surfaces and faces ----
  // The surface's placement and active part; empty (no part) for an unhandled type.
  geometry::SurfaceDef GetSurface(ExpressID surfaceId);
  // Every face of a shell or connected face set in one mesh; empty for another type.
  geometry::ShapeMesh GetBrep(ExpressID shellId);
  // Appends one face; a face that cannot be triangulated appends nothing.
  void AddFaceToGeometry(ExpressID faceId, geometry::MeshBuffer& mesh);

  // ---- Parts ----
  geometry::GeometryReader& Reader() { return reader_; }
  // The face reader every B-rep, face set and surface of this processor is read with; its
  // scratch lives as long as the processor.
  FaceReader& Faces();
  // Lends the faces of large items through `spreader`, which outlives the processor (none:
  // every item is meshed on this thread).
  void LendFacesThrough(FaceSpreader* spreader);
  // Working lists of the mesh cases and builders, kept (cleared, never freed) from element to
  // element; with the reader's BufferPool, what lets a worker mesh without allocating.
  MeshingScratch& Scratch();
  geometry::GeometryIndex& Index() { return geometryIndex_; }
  reader::LineStore& Store() { return *lineStore_; }
  const reader::SchemaRegistry& Schema() const { return *schema_; }
  // Bytes charged to the representation-map cache and its entry count.
  uint64_t CacheBytes() const { return cacheBytes_; }
  // Lowers the bytes the representation-map cache may hold below kCacheByteLimit (at least
  // 1 MiB), for processors that share the limit: the workers of one load.
  void SetCacheByteLimit(uint64_t bytes);
  uint64_t CacheByteLimit() const { return cacheByteLimit_; }
  size_t CacheEntryCount() const { return representationMapCache_.size(); }

  // A geometryMap key of no line of the model, for a geometry derived per placement (mirrored)
  // or per element; 0 when the 32-bit id space above the model is used up.
  ExpressID NewDerivedGeometryId();
  // The buffers of the revolution, tapered extrusion and sweep builders, made on first use.
  tessellation::SweepScratch& SweepBuffers();
  // The boolean driver's and the CSG core's buffers, made on first use.
  boolean::BoolWorkspace& BoolBuffers();

  // ---- Booleans ----
  // The one way into the boolean driver, with this processor's buffers and boolean settings:
  // every base of `first` after the cutters of `second`, one part per base.
  geometry::ShapeMesh RunBoolProcess(std::span<const geometry::ShapeMesh> first,
                                     std::span<const geometry::ShapeMesh> second,
                                     boolean::CsgOperation operation);

  // Read and written directly by the load pipeline and the render-mesh builder.
  MeshingSettings settings;
  GeometryMap geometryMap;
  bool coordinationSet = false;
  glm::dmat4 coordinationMatrix{1.0};  // applied in front of every placed shape's matrix

 private:
  // Appends the placed shapes of `node` and its subtree under `matrix` (model to viewer).
  void AppendPlacedShapes(FlatMesh& out, const MeshNode& node, const glm::dmat4& matrix,
                          glm::dvec4 color, bool hasColor, bool linesOnly);
  // The id of the mirrored copy of geometry `geometryId` (made once per geometry), or 0.
  ExpressID MirroredGeometryId(ExpressID geometryId);

  reader::LineStore* lineStore_;
  const reader::SchemaRegistry* schema_;
  geometry::GeometryIndex geometryIndex_;
  geometry::GeometryReader reader_;
  std::unique_ptr<FaceReader> faces_;
  std::unique_ptr<MeshingScratch> scratch_;
  reader::IdMap<RepresentationMapCacheEntry> representationMapCache_;
  uint64_t cacheBytes_ = 0;
  uint64_t cacheByteLimit_ = kCacheByteLimit;
  uint64_t cacheGeneration_ = 0;  // identity of the line index the cache belongs to
  // Lines whose GetMesh is running, innermost last: the cycle and depth guard.
  std::vector<ExpressID> meshesInProgress_;
  // Geometry id to its mirrored copy's id (GetFlatMesh).
  reader::IdMap<ExpressID> mirroredGeometryIds_;
  ExpressID nextDerivedId_ = 0;
  std::unique_ptr<tessellation::SweepScratch> sweepBuffers_;
  std::unique_ptr<boolean::BoolWorkspace> boolBuffers_;
};

// ---- Tree utilities ----
// Whether the tree holds a geometry with triangles that is no polyline or point set.
bool HasSolidGeometry(const MeshNode& node, const GeometryMap& geometryMap);
// The world position of the vertex named by the first index of the first geometry with
// triangles, depth-first, under `matrix`; nullopt when there is none.
std::optional<glm::dvec3> FindFirstMeshVertex(const MeshNode& node, const GeometryMap& geometryMap,
                                              const glm::dmat4& matrix);
// FindFirstMeshVertex under the identity, or (0, 0, 0).
glm::dvec3 GetMeshOrigin(const MeshNode& node, const GeometryMap& geometryMap);
// Copies of every geometry of the tree carried into one frame by `matrix` (triangles reversed
// under a mirroring product), one mesh per part of a multi-part geometry.
std::vector<geometry::ShapeMesh> FlattenMeshNode(const MeshNode& node,
                                                 const GeometryMap& geometryMap,
                                                 const glm::dmat4& matrix);
void FlattenMeshNodeInto(const MeshNode& node, const GeometryMap& geometryMap,
                         std::vector<geometry::ShapeMesh>& out, const glm::dmat4& matrix);
// The same with the copies' lists taken from `pool` (give them back with GiveMeshes).
void FlattenMeshNodeInto(const MeshNode& node, const GeometryMap& geometryMap,
                         std::vector<geometry::ShapeMesh>& out, const glm::dmat4& matrix,
                         geometry::BufferPool& pool);
glm::dmat4 TranslationMatrix(const glm::dvec3& offset);

// ---- Representation-map cache ----
// Size charged for a geometry and a tree (192 per node plus each geometry).
uint64_t CacheGeometrySize(const geometry::MeshBuffer& mesh);
// Adds the tree's charged size to `size` and appends its geometry ids, depth-first; false when
// the tree cannot be cached (missing geometry, parts or sweep data, more than 32 MiB).
bool MeasureCacheEntry(const MeshNode& node, const GeometryMap& geometryMap, uint64_t& size,
                       std::vector<ExpressID>& geometryIds);

}  // namespace meshing
