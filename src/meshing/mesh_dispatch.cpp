// The GetMesh frame: entry line, cycle and depth guard, the started node, the dispatch to the
// element case and the case families, and the unhandled type.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>

#include "meshing.h"
#include "meshing_internal.h"

namespace meshing {

namespace {

// The case of every listed type, built once from the families' tables; read-only after.
class CaseTable {
 public:
  CaseTable() {
    for (MeshCaseFamily family : CaseFamilies()) {
      for (const MeshCaseEntry& entry : family()) cases_.try_emplace(entry.type, entry.mesh);
    }
  }
  MeshCase Find(TypeCode type) const {
    const MeshCase* found = cases_.find(type);
    return found ? *found : nullptr;
  }

 private:
  reader::IdMap<MeshCase> cases_;
};

}  // namespace

std::span<const MeshCaseFamily> CaseFamilies() {
  static constexpr std::array<MeshCaseFamily, 7> kFamilies = {
      StructureCases, CurveCases, SolidCases, BooleanCases, BrepCases, SweepCases, HalfSpaceCases,
  };
  return kFamilies;
}

MeshCase FindMeshCase(TypeCode type) {
  static const CaseTable table;
  return table.Find(type);
}

MeshNode ShapeProcessor::GetMesh(ExpressID id, TypeCode type) {
  spdlog::debug("[GetMesh({})]", id);
  // The integer reader may throw through this frame; the guard unmarks the line all the same.
  geometry::CycleGuard guard(meshesInProgress_, id, kMaxMeshDepth);
  if (guard.TooDeep()) {
    spdlog::error("[GetMesh()] representation nested deeper than {} levels at #{}", kMaxMeshDepth,
                  id);
    return EmptyNode();
  }
  if (guard.Cyclic()) {
    spdlog::error("[GetMesh()] reference cycle through #{}", id);
    return EmptyNode();
  }

  MeshNode node;
  node.expressID = id;
  node.transformation = glm::dmat4(1.0);
  if (std::optional<glm::dvec4> color = GetElementColor(id)) {
    node.color = *color;
    node.hasColor = true;
  } else {
    node.color = glm::dvec4(1.0);
  }

  if (schema_->IsElementType(type)) {
    MeshElementCase(*this, id, node);
    return node;
  }
  if (MeshCase meshCase = FindMeshCase(type)) {
    meshCase(*this, id, type, node);
    return node;
  }
  spdlog::error("[GetMesh()] unexpected mesh type {}", id);
  return EmptyNode();
}

void MeshElementCase(ShapeProcessor& processor, ExpressID id, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  const ExpressID placementId = store.RefAt(id, 5);
  const ExpressID representationId = store.RefAt(id, 6);
  if (placementId != 0 && store.HasLine(placementId)) {
    node.transformation = processor.Reader().GetLocalPlacement(placementId);
  }
  if (representationId != 0 && store.HasLine(representationId)) {
    node.children.push_back(processor.GetMeshCached(representationId));
  }
  CutOpenings(processor, id, node);
}

}  // namespace meshing
