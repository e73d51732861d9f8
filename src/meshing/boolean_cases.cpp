// GetMesh cases of boolean and clipping results: the operands flattened into one work frame at
// the base's first vertex and handed to the boolean driver, long difference chains and chains of
// extrusions sharing one direction in one run, and the plane clip of plain half spaces.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "boolean.h"
#include "meshing.h"
#include "meshing_internal.h"

namespace meshing {

namespace {

using geometry::ShapeMesh;

constexpr size_t kLongChain = 8;
constexpr size_t kSharedDirectionChain = 2;

using boolean::CsgOperation;

TypeCode LineType(reader::LineStore& store, ExpressID id) {
  return id != 0 && store.HasLine(id) ? store.GetLineType(id) : 0;
}

bool IsMeshOperand(reader::LineStore& store, ExpressID id) {
  switch (LineType(store, id)) {
    case ifc::IFCCONNECTEDFACESET:
    case ifc::IFCFACETEDBREP:
    case ifc::IFCFACEBASEDSURFACEMODEL:
    case ifc::IFCPOLYGONALFACESET:
    case ifc::IFCTRIANGULATEDFACESET:
    case ifc::IFCSHELLBASEDSURFACEMODEL:
      return true;
    default:
      return false;
  }
}

// The operator of a boolean result, mapped once from its text; nullopt for an unknown one.
std::optional<CsgOperation> ReadOperator(reader::LineStore& store, ExpressID id) {
  return boolean::ParseCsgOperation(store.EnumerationAt(id, 0));
}

// A chain of nested differences: the cutters from the outermost result inwards, and its base.
struct DifferenceChain {
  explicit DifferenceChain(std::vector<ExpressID>& cutterList) : cutters(cutterList) {}
  ExpressID base = 0;
  std::vector<ExpressID>& cutters;  // a list of the processor's scratch
  bool meshCutter = false;
  bool cyclic = false;
};

// Fills `chain`, whose cutter list is empty; `visited` is the caller's scratch.
void WalkDifferenceChain(reader::LineStore& store, ExpressID id, std::vector<ExpressID>& visited,
                         DifferenceChain& chain) {
  visited.assign(1, id);
  chain.cutters.push_back(store.RefAt(id, 2));
  ExpressID current = store.RefAt(id, 1);
  for (;;) {
    const TypeCode type = LineType(store, current);
    const bool nested =
        type == ifc::IFCBOOLEANCLIPPINGRESULT ||
        (type == ifc::IFCBOOLEANRESULT && ReadOperator(store, current) == CsgOperation::Difference);
    if (!nested) break;
    if (std::find(visited.begin(), visited.end(), current) != visited.end()) {
      chain.cyclic = true;
      break;
    }
    visited.push_back(current);
    chain.cutters.push_back(store.RefAt(current, 2));
    current = store.RefAt(current, 1);
  }
  chain.base = current;
  chain.meshCutter = std::any_of(chain.cutters.begin(), chain.cutters.end(),
                                 [&](ExpressID cutter) { return IsMeshOperand(store, cutter); });
}

// An operand's tree; a missing operand ("$" or a dangling reference) gives an empty node.
MeshNode MeshOperand(ShapeProcessor& processor, ExpressID operandId) {
  if (operandId == 0 || !processor.Store().HasLine(operandId)) return EmptyNode();
  return processor.GetMeshCached(operandId);
}

// The cutter's meshes in the work frame; one without any triangles still reaches the driver as an
// empty mesh, so that the driver's empty-operand line names it.
void AppendCutter(ShapeProcessor& processor, const MeshNode& cutterNode, const glm::dmat4& frame,
                  std::vector<ShapeMesh>& second) {
  const size_t before = second.size();
  FlattenMeshNodeInto(cutterNode, processor.geometryMap, second, frame,
                      processor.Reader().Buffers());
  if (second.size() == before) second.emplace_back();
}

void MergeInto(ShapeMesh& mesh, const std::vector<ShapeMesh>& meshes, geometry::BufferPool& pool) {
  for (const ShapeMesh& piece : meshes) geometry::AddGeometry(mesh, piece, pool);
}

// One driver run with the catch, the error lines and the fallbacks of every boolean path: a
// difference that fails or comes back empty keeps its first operand, a union that fails keeps both
// operands.
ShapeMesh RunGuarded(ShapeProcessor& processor, ExpressID id, const char* typeName,
                     const std::vector<ShapeMesh>& first, const std::vector<ShapeMesh>& second,
                     CsgOperation operation) {
  ShapeMesh mesh;
  bool failed = false;
  try {
    mesh = processor.RunBoolProcess(first, second, operation);
  } catch (const std::exception& error) {
    spdlog::error("[GetMesh()] {} #{} threw exception: {}", typeName, id, error.what());
    mesh = ShapeMesh{};
    failed = true;
  } catch (...) {
    spdlog::error("[GetMesh()] {} #{} threw unknown exception", typeName, id);
    mesh = ShapeMesh{};
    failed = true;
  }
  if (mesh.triangleCount != 0 || first.empty()) return mesh;
  if (operation == CsgOperation::Difference) {
    spdlog::warn("[GetMesh()] {} #{} produced empty result, falling back to first operand",
                 typeName, id);
    MergeInto(mesh, first, processor.Reader().Buffers());
  } else if (operation == CsgOperation::Union && failed) {
    MergeInto(mesh, first, processor.Reader().Buffers());
    MergeInto(mesh, second, processor.Reader().Buffers());
  }
  return mesh;
}

// Stores the result in the work frame and places the node back at the origin; a node without a
// colour takes the base's.
void StoreResult(ShapeProcessor& processor, MeshNode& node, ShapeMesh mesh,
                 const glm::dvec3& origin, const MeshNode& baseNode) {
  StoreGeometry(processor, node, std::move(mesh));
  node.transformation = TranslationMatrix(origin);
  if (!node.hasColor && baseNode.hasColor) {
    node.color = baseNode.color;
    node.hasColor = true;
  }
}

// The chain's base against all its cutters in one run; false when the base has no geometry.
bool MeshChainInOneRun(ShapeProcessor& processor, ExpressID id, const char* typeName,
                       const DifferenceChain& chain, bool turnAgainstBase, MeshNode& node) {
  geometry::BufferPool& pool = processor.Reader().Buffers();
  const MeshNode baseNode = MeshOperand(processor, chain.base);
  const glm::dvec3 origin = GetMeshOrigin(baseNode, processor.geometryMap);
  const glm::dmat4 frame = TranslationMatrix(-origin);
  ScopedMeshList firstList(processor.Scratch(), pool);
  const std::vector<ShapeMesh>& first = *firstList;
  FlattenMeshNodeInto(baseNode, processor.geometryMap, *firstList, frame, pool);
  if (first.empty()) return false;
  ScopedIdList cutterList(processor.Scratch());
  std::vector<ExpressID>& cutterIds = *cutterList;
  cutterIds.assign(chain.cutters.begin(), chain.cutters.end());
  double baseVolume = 0.0;
  if (turnAgainstBase) {
    for (const ShapeMesh& mesh : first) baseVolume += geometry::SignedVolume(mesh, glm::dmat4(1.0));
  } else if (chain.meshCutter) {
    std::reverse(cutterIds.begin(), cutterIds.end());
  }
  ScopedMeshList secondList(processor.Scratch(), pool);
  std::vector<ShapeMesh>& second = *secondList;
  for (ExpressID cutterId : cutterIds) {
    const size_t before = second.size();
    AppendCutter(processor, MeshOperand(processor, cutterId), frame, second);
    if (!turnAgainstBase) continue;
    // A cutter wound against the base would be added, not taken away.
    for (size_t k = before; k < second.size(); ++k) {
      ShapeMesh& mesh = second[k];
      if (mesh.isHalfSpace) continue;
      const double volume = geometry::SignedVolume(mesh, glm::dmat4(1.0));
      if ((volume < 0.0) != (baseVolume < 0.0)) geometry::FlipFaces(mesh);
    }
  }
  StoreResult(processor, node,
              RunGuarded(processor, id, typeName, first, second, CsgOperation::Difference), origin,
              baseNode);
  return true;
}

// Whether the chain's base and its extrusion cutters name one ExtrudedDirection line.
bool SharesDirection(reader::LineStore& store, const DifferenceChain& chain) {
  if (LineType(store, chain.base) != ifc::IFCEXTRUDEDAREASOLID || chain.meshCutter ||
      chain.cutters.size() < kSharedDirectionChain) {
    return false;
  }
  const ExpressID direction = store.RefAt(chain.base, 2);
  return std::all_of(chain.cutters.begin(), chain.cutters.end(), [&](ExpressID cutter) {
    return LineType(store, cutter) != ifc::IFCEXTRUDEDAREASOLID ||
           store.RefAt(cutter, 2) == direction;
  });
}

// The plane of a plain half space in the work frame, as the plane clip takes it: the kept side is
// the normal's.
bool ClipByHalfSpacePlane(ShapeProcessor& processor, ExpressID halfSpaceId,
                          const MeshNode& halfSpaceNode, const glm::dmat4& frame,
                          const std::vector<ShapeMesh>& first, ShapeMesh& mesh) {
  reader::LineStore& store = processor.Store();
  if (!halfSpaceNode.hasGeometry || LineType(store, halfSpaceId) != ifc::IFCHALFSPACESOLID) {
    return false;
  }
  const bool agreement = store.FlagAt(halfSpaceId, 1);
  const glm::dmat4 placed = frame * halfSpaceNode.transformation;
  const glm::dvec3 point(placed * glm::dvec4(0.0, 0.0, 0.0, 1.0));
  glm::dvec3 normal(placed * glm::dvec4(0.0, 0.0, 1.0, 0.0));
  if (!agreement) normal = -normal;
  return boolean::ClipMeshByPlane(first, point, normal, mesh, processor.BoolBuffers());
}

void MeshPairwise(ShapeProcessor& processor, ExpressID id, TypeCode type, CsgOperation operation,
                  MeshNode& node) {
  reader::LineStore& store = processor.Store();
  const char* typeName =
      type == ifc::IFCBOOLEANRESULT ? "IFCBOOLEANRESULT" : "IFCBOOLEANCLIPPINGRESULT";
  const ExpressID firstId = store.RefAt(id, 1);
  const ExpressID secondId = store.RefAt(id, 2);
  geometry::BufferPool& pool = processor.Reader().Buffers();
  const MeshNode firstNode = MeshOperand(processor, firstId);
  const MeshNode secondNode = MeshOperand(processor, secondId);
  const glm::dvec3 origin = GetMeshOrigin(firstNode, processor.geometryMap);
  const glm::dmat4 frame = TranslationMatrix(-origin);
  ScopedMeshList firstList(processor.Scratch(), pool);
  const std::vector<ShapeMesh>& first = *firstList;
  FlattenMeshNodeInto(firstNode, processor.geometryMap, *firstList, frame, pool);
  if (first.empty() && type == ifc::IFCBOOLEANRESULT) return;

  ShapeMesh mesh;
  if (type == ifc::IFCBOOLEANCLIPPINGRESULT && boolean::IsPlaneClipEnabled() &&
      ClipByHalfSpacePlane(processor, secondId, secondNode, frame, first, mesh)) {
    StoreResult(processor, node, std::move(mesh), origin, firstNode);
    return;
  }
  ScopedMeshList secondList(processor.Scratch(), pool);
  std::vector<ShapeMesh>& second = *secondList;
  if (operation == CsgOperation::Intersection) {
    FlattenMeshNodeInto(secondNode, processor.geometryMap, second, frame, pool);
  } else {
    AppendCutter(processor, secondNode, frame, second);
  }
  StoreResult(processor, node, RunGuarded(processor, id, typeName, first, second, operation),
              origin, firstNode);
}

}  // namespace

boolean::BoolWorkspace& ShapeProcessor::BoolBuffers() {
  if (!boolBuffers_) {
    boolBuffers_ = std::make_unique<boolean::BoolWorkspace>();
    boolBuffers_->UsePool(reader_.Buffers());
  }
  return *boolBuffers_;
}

ShapeMesh ShapeProcessor::RunBoolProcess(std::span<const ShapeMesh> first,
                                         std::span<const ShapeMesh> second,
                                         CsgOperation operation) {
  return boolean::BoolProcess(first, second, operation, settings.booleans, BoolBuffers());
}

namespace {

void MeshBooleanResult(ShapeProcessor& processor, ExpressID id, TypeCode type, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  const char* typeName =
      type == ifc::IFCBOOLEANRESULT ? "IFCBOOLEANRESULT" : "IFCBOOLEANCLIPPINGRESULT";
  CsgOperation operation = CsgOperation::Difference;
  if (type == ifc::IFCBOOLEANRESULT) {
    const std::string_view text = store.EnumerationAt(id, 0);
    const std::optional<CsgOperation> read = boolean::ParseCsgOperation(text);
    if (!read) {
      spdlog::error("[GetMesh()] Unsupported boolean op {}", text);
      return;
    }
    operation = *read;
  }
  if (operation == CsgOperation::Difference) {
    ScopedIdList cutters(processor.Scratch());
    ScopedIdList visited(processor.Scratch());
    DifferenceChain chain(*cutters);
    WalkDifferenceChain(store, id, *visited, chain);
    if (chain.cyclic) {
      spdlog::error("[GetMesh()] boolean operand chain of #{} is cyclic", id);
      return;
    }
    if (chain.cutters.size() >= kLongChain &&
        MeshChainInOneRun(processor, id, typeName, chain, false, node)) {
      return;
    }
    if (type == ifc::IFCBOOLEANRESULT && SharesDirection(store, chain)) {
      MeshChainInOneRun(processor, id, typeName, chain, true, node);
      return;
    }
  }
  MeshPairwise(processor, id, type, operation, node);
}

constexpr MeshCaseEntry kBooleanCases[] = {
    {ifc::IFCBOOLEANRESULT, MeshBooleanResult},
    {ifc::IFCBOOLEANCLIPPINGRESULT, MeshBooleanResult},
};

}  // namespace

std::span<const MeshCaseEntry> BooleanCases() { return kBooleanCases; }

}  // namespace meshing
