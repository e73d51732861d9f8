// Shared inside src/meshing and its tests: the GetMesh case families and the argument helpers
// they read with.
//
// GetMesh runs its frame (entry line, started node, guard) and calls the case its table lists
// for the line's type. Each family lives in a file of its own and lists its cases, type by type,
// in its `...Cases()`; adding a case family means one file and one entry in CaseFamilies():
//   structure_cases.cpp   products, representations, sets, mapped items, CSG solids, maps
//   curve_cases.cpp       curves, edges, points and point lists, items without geometry
//   solid_cases.cpp       extruded area solids and the CSG primitives
//   boolean_cases.cpp     boolean and clipping results
//   brep_cases.cpp        faces, B-reps, face sets and surface models
//   sweep_cases.cpp       tapered extrusions, revolutions, sweeps, sections
//   half_space_cases.cpp  half-space solids, plain and polygonally bounded
// A type no family lists is left to the unhandled-type line.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "boolean.h"
#include "geometry.h"
#include "meshing.h"
#include "reader.h"
#include "tessellation.h"

namespace meshing {

// ---- Case families ----
// Fills `node`, which the frame started (id, colour, identity, no children). A case that
// builds geometry stores it with StoreGeometry; `type` is the line's, for cases listed for
// several types.
using MeshCase = void (*)(ShapeProcessor& processor, ExpressID id, TypeCode type, MeshNode& node);

// One row of a family's table.
struct MeshCaseEntry {
  TypeCode type;
  MeshCase mesh;
};

std::span<const MeshCaseEntry> StructureCases();
std::span<const MeshCaseEntry> CurveCases();
std::span<const MeshCaseEntry> SolidCases();
std::span<const MeshCaseEntry> BooleanCases();
std::span<const MeshCaseEntry> BrepCases();
std::span<const MeshCaseEntry> SweepCases();
std::span<const MeshCaseEntry> HalfSpaceCases();

// Every family's table, in the order they are entered (a type listed twice goes to the first
// family).
using MeshCaseFamily = std::span<const MeshCaseEntry> (*)();
std::span<const MeshCaseFamily> CaseFamilies();
// The case of `type`, or nullptr for an unhandled type. Element types are not listed here.
MeshCase FindMeshCase(TypeCode type);

// The element case: placement, representation, then the openings cut (CutOpenings).
void MeshElementCase(ShapeProcessor& processor, ExpressID id, MeshNode& node);

// ---- Worker scratch ----
// The working lists of one processor's mesh cases, kept from element to element. A case that
// needs temporary lists takes them from here, cleared, instead of making its own; the lists of
// the meshes it builds come from the reader's BufferPool. A case may call GetMesh, so a list
// used across such a call belongs to that case alone.
struct MeshingScratch {
  // Lists of ids lent by nesting level, so that a case may hold one across GetMeshCached while
  // the cases below it take the next ones. Take with ScopedIdList.
  std::deque<std::vector<ExpressID>> idLists;
  size_t idListsUsed = 0;
  std::vector<reader::TapePos> positions;  // leaf readers only: never held across a GetMesh
  std::vector<ExpressID> geometryIds;      // GetMeshCached: the geometries of a new entry
  std::vector<uint32_t> vertexUses;        // NegateWallNormalsAgainstWinding
  std::vector<uint8_t> vertexFlags;
  tessellation::ExtrusionScratch extrusion;
  // Lists of meshes lent by nesting level like idLists (the boolean and opening cases' operands
  // and pieces); their meshes' lists come from and go back to the reader's BufferPool. Take
  // with ScopedMeshList.
  std::deque<std::vector<geometry::ShapeMesh>> meshLists;
  size_t meshListsUsed = 0;
};

// An empty id list of the scratch for as long as it lives.
class ScopedIdList {
 public:
  explicit ScopedIdList(MeshingScratch& scratch) : scratch_(scratch) {
    if (scratch_.idListsUsed == scratch_.idLists.size()) scratch_.idLists.emplace_back();
    list_ = &scratch_.idLists[scratch_.idListsUsed++];
    list_->clear();
  }
  ~ScopedIdList() { --scratch_.idListsUsed; }
  ScopedIdList(const ScopedIdList&) = delete;
  ScopedIdList& operator=(const ScopedIdList&) = delete;
  std::vector<ExpressID>& operator*() { return *list_; }

 private:
  MeshingScratch& scratch_;
  std::vector<ExpressID>* list_;
};

// An empty mesh list of the scratch for as long as it lives; its meshes' lists go back to the
// pool when it ends.
class ScopedMeshList {
 public:
  ScopedMeshList(MeshingScratch& scratch, geometry::BufferPool& pool)
      : scratch_(scratch), pool_(pool) {
    if (scratch_.meshListsUsed == scratch_.meshLists.size()) scratch_.meshLists.emplace_back();
    list_ = &scratch_.meshLists[scratch_.meshListsUsed++];
    geometry::GiveMeshes(pool_, *list_);
  }
  ~ScopedMeshList() {
    geometry::GiveMeshes(pool_, *list_);
    --scratch_.meshListsUsed;
  }
  ScopedMeshList(const ScopedMeshList&) = delete;
  ScopedMeshList& operator=(const ScopedMeshList&) = delete;
  std::vector<geometry::ShapeMesh>& operator*() { return *list_; }
  std::vector<geometry::ShapeMesh>* operator->() { return list_; }

 private:
  MeshingScratch& scratch_;
  geometry::BufferPool& pool_;
  std::vector<geometry::ShapeMesh>* list_;
};

// ---- Openings ----
// Cuts the element's openings (the voids relation) out of every geometry of its tree `node`, in
// a work frame at the tree's first vertex; beyond OpeningUnionThreshold openings the ones that are
// no half spaces are united first. Nothing for an element without openings.
void CutOpenings(ShapeProcessor& processor, ExpressID id, MeshNode& node);
// Every triangle geometry of the tree carried into the openings' frame by parent x its node
// transformations, cut, carried back and stored under a derived key that the node then names (the
// item's own entry stays uncut for its other uses). Lines, points, empty geometries and nodes
// under a singular matrix are left as they are.
void SubtractOpenings(ShapeProcessor& processor, MeshNode& node,
                      std::span<const geometry::ShapeMesh> openings,
                      boolean::CsgOperation operation, const glm::dmat4& parent);

// ---- Node and geometry helpers ----
// Stores `mesh` as the geometryMap entry of node.expressID (replacing any earlier one) and
// sets hasGeometry.
void StoreGeometry(ShapeProcessor& processor, MeshNode& node, geometry::ShapeMesh mesh);
// The all-zero node that unhandled types and refused lines give.
MeshNode EmptyNode();
// Polyline (or, with `points`, point set) geometry: normal (0, 0, 1) per point, indices
// 0..n-1.
geometry::ShapeMesh MakeLineMesh(const std::vector<glm::dvec3>& positions, bool points);
// Exchanges the first two indices of every triangle.
void FlipFirstTwo(geometry::MeshBuffer& mesh);
// After FlipFirstTwo of a downward extrusion: the wall vertices (each used by one triangle)
// still carry the normal of the unflipped winding; they are negated. Cap vertices, whose
// normals already follow the direction, are left.
void NegateWallNormalsAgainstWinding(geometry::MeshBuffer& mesh);
void NegateWallNormalsAgainstWinding(geometry::MeshBuffer& mesh, std::vector<uint32_t>& uses,
                                     std::vector<uint8_t>& negated);

// The node's transformation from an optional Position (0 leaves the identity).
void SetPlacement(ShapeProcessor& processor, ExpressID positionId, MeshNode& node);
// Whether the profile has no outer curve points (a composite: no members, or an empty one).
bool IsEmptyProfile(const geometry::ProfileOutline& profile);

// ---- Sweep parameters ----
// A sweep parameter at the cursor, consumed: the number of IFCPARAMETERVALUE(x) or
// IFCLENGTHMEASURE(x), or a plain number; `fallback` for anything else ("$", other types).
double ReadParameterOr(reader::LineStore& store, double fallback);
// The same, and whether it was written IFCLENGTHMEASURE(x).
struct SweepParameter {
  double value = 0.0;
  bool isLength = false;
};
SweepParameter ReadSweepParameter(reader::LineStore& store, double fallback);

}  // namespace meshing
