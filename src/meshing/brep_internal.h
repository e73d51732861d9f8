// The face readers behind the B-rep, face-set and surface operations of the shape processor:
// surfaces, shells, faces, indexed faces and index lists, over one worker's geometry reader.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <glm/glm.hpp>
#include <optional>
#include <vector>

#include "geometry.h"
#include "meshing.h"
#include "reader.h"
#include "tessellation.h"

namespace meshing {

namespace ifc = reader::ifc;

using reader::ExpressID;

// ---- Index lists ----
// A flat list of integers at the cursor, read to its closing parenthesis; an entry that is no
// integer in 1 .. 2^32 - 1 reads as 0, an index that names nothing. False (with an err line)
// when the cursor holds no list.
[[nodiscard]] bool ReadIndexList(reader::LineStore& store, std::vector<uint32_t>& out);
// The triangles of a CoordIndex list at the cursor, three indices each. Every inner list is
// read to its end and taken only with exactly three entries; the others are left out with one
// err line per list of lists.
std::vector<uint32_t> ReadIndexTriples(reader::LineStore& store, ExpressID faceSetId);

// What the PnIndex slot of a face set holds: IFC4 NormalIndex lists of lists (not used) or the
// PnIndex, a flat list mapping CoordIndex positions to 1-based Coordinates.
struct PointIndexSlot {
  bool hasPnIndex = false;
  std::vector<uint32_t> pnIndex;
};
// With `normalsSlot`, a flat list whose length differs from the count of the set's Normals is an
// IFC4 NormalIndex written flat, not a PnIndex (normals follow the PnIndex positions).
PointIndexSlot ReadPointIndexSlot(reader::LineStore& store, ExpressID faceSetId, uint32_t slot,
                                  std::optional<uint32_t> normalsSlot);
// The 0-based coordinate of 1-based CoordIndex entry `index`, through the PnIndex when present;
// nullopt when either index names nothing.
std::optional<uint32_t> ResolvePointIndex(uint32_t index, const PointIndexSlot& slot,
                                          size_t pointCount);

// Where each run of a lent item starts in the joined lists, the totals last.
struct RunStarts {
  std::vector<size_t> values, indices, triangles;
  std::vector<uint32_t> vertices;
};

// ---- Face reader ----
// One worker's reader of surfaces, shells and faces, held by its shape processor. Not
// thread-safe; keeps its scratch between faces and elements.
class FaceReader {
 public:
  explicit FaceReader(geometry::GeometryReader& reader);

  // The surface's placement and active part; an empty SurfaceDef (with an err line for an
  // unexpected type) otherwise.
  geometry::SurfaceDef GetSurface(ExpressID surfaceId);
  // All faces of an IfcConnectedFaceSet, IfcClosedShell or IfcOpenShell in one mesh; empty for
  // any other type.
  geometry::ShapeMesh GetBrep(ExpressID shellId);
  // Appends one IfcFace, IfcFaceSurface or IfcAdvancedFace, on a plane or a curved surface.
  void AddFaceToGeometry(ExpressID faceId, geometry::MeshBuffer& mesh);
  // The loops of an IfcIndexedPolygonalFace(WithVoids), every loop of kind 0; indices that name
  // no point leave that point out.
  void ReadIndexedPolygonalFace(ExpressID faceId, std::vector<geometry::BoundLoop>& loops,
                                const std::vector<glm::dvec3>& points,
                                const PointIndexSlot& pointIndex);

  // ---- Face sets ----
  // The triangles of an IfcTriangulatedFaceSet or IfcTriangulatedIrregularNetwork; nullopt (with
  // its err line) when any index names no point.
  std::optional<geometry::ShapeMesh> MeshTriangulatedFaceSet(ExpressID faceSetId);
  geometry::ShapeMesh MeshPolygonalFaceSet(ExpressID faceSetId);
  // The outer shell with the void shells' triangles appended as they are wound.
  geometry::ShapeMesh MeshFacetedBrep(ExpressID brepId, bool withVoids);
  // Slot 0 of a B-rep (its Outer shell), 0 when it holds no reference.
  ExpressID OuterShell(ExpressID brepId);

  // ---- Lent faces ----
  // The faces of large items are lent through `spreader` (none: all on this thread).
  void LendThrough(FaceSpreader* spreader) { spreader_ = spreader; }

 private:
  // Adds face k of an item with the reader `faces` (this one or a lent task's).
  using AddOneFace = std::function<void(FaceReader& faces, size_t k, geometry::MeshBuffer& mesh)>;
  // What face k costs against a face on a plane.
  using FaceWeight = std::function<uint32_t(size_t k)>;
  // Appends faces 0 .. count - 1 in order. An item whose faces weigh enough, met while threads
  // are idle, is cut into runs of faces (a curved face alone, planar ones by dozens), each a
  // task of the spreader into a buffer of its own; the buffers are joined in face order, so the
  // mesh is the one a single thread makes. The first exception of a run, in face order, leaves
  // after all have ended.
  void AddFaces(size_t count, const FaceWeight& weight, const AddOneFace& add,
                geometry::MeshBuffer& mesh);
  uint32_t ShellFaceWeight(ExpressID faceId);
  void AddFaceOnSurface(ExpressID faceId, geometry::MeshBuffer& mesh);
  void ReadFaceBounds(ExpressID faceId);

  geometry::GeometryReader* reader_;
  reader::LineStore* store_;
  tessellation::PlanarFaceScratch planar_;
  tessellation::CurvedFaceScratch curved_;
  geometry::MeshBuffer faceScratch_;              // one face's triangles before they are turned
  std::vector<geometry::BoundLoop> bounds_;       // of the face being read; no face nests another
  std::vector<geometry::BoundLoop> spareBounds_;  // records of earlier faces, kept for reuse
  std::vector<ExpressID> faceIds_;                // of the shell being read
  std::vector<reader::TapePos> positions_;
  std::vector<uint32_t> indices_;
  std::vector<ExpressID> scratchIds_;
  std::vector<geometry::BoundLoop> polygonLoops_;  // of the indexed face being read
  std::vector<uint32_t> faceWeights_;              // of the item whose faces may be lent
  std::vector<size_t> runStarts_;
  // The buffers of a lent item's runs and where each goes in the joined lists: cleared and
  // kept for the next item, which a building lends by the hundred.
  std::vector<geometry::MeshBuffer> lentParts_;
  std::vector<std::exception_ptr> lentFailures_;
  RunStarts lentStarts_;
  FaceSpreader* spreader_ = nullptr;
};

}  // namespace meshing
