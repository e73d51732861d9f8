// GetMesh cases that only build tree structure: product shapes, representations, geometric
// sets, CSG solids, mapped items and representation maps.
#include <array>

#include "meshing.h"
#include "meshing_internal.h"

namespace meshing {

namespace {

constexpr std::array<TypeCode, 9> kStructureTypes = {
    ifc::IFCPRODUCTDEFINITIONSHAPE,
    ifc::IFCPRODUCTREPRESENTATION,
    ifc::IFCSHAPEREPRESENTATION,
    ifc::IFCTOPOLOGYREPRESENTATION,
    ifc::IFCGEOMETRICSET,
    ifc::IFCGEOMETRICCURVESET,
    ifc::IFCCSGSOLID,
    ifc::IFCMAPPEDITEM,
    ifc::IFCREPRESENTATIONMAP,
};

// The children named by the list at `slot` of line `id`, meshed in order.
void AppendChildren(ShapeProcessor& processor, ExpressID id, uint32_t slot, MeshNode& node) {
  MeshingScratch& scratch = processor.Scratch();
  ScopedIdList childIds(scratch);
  ReadRefListAt(processor.Store(), id, slot, *childIds, scratch.positions);
  node.children.reserve(node.children.size() + (*childIds).size());
  for (ExpressID childId : *childIds) node.children.push_back(processor.GetMeshCached(childId));
}

// A placed child: the transformation from `placementSlot`, one child from `childSlot`.
void MeshPlacedChild(ShapeProcessor& processor, ExpressID id, uint32_t childSlot,
                     uint32_t placementSlot, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  const ExpressID childId = ReadRefAt(store, id, childSlot);
  const ExpressID placementId = ReadRefAt(store, id, placementSlot);
  if (placementId != 0) node.transformation = processor.Reader().GetLocalPlacement(placementId);
  if (childId != 0) node.children.push_back(processor.GetMeshCached(childId));
}

}  // namespace

std::span<const TypeCode> StructureCaseTypes() { return kStructureTypes; }

void MeshStructureCase(ShapeProcessor& processor, ExpressID id, TypeCode type, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  switch (type) {
    case ifc::IFCPRODUCTDEFINITIONSHAPE:
    case ifc::IFCPRODUCTREPRESENTATION:
      AppendChildren(processor, id, 2, node);
      break;
    case ifc::IFCSHAPEREPRESENTATION:
    case ifc::IFCTOPOLOGYREPRESENTATION:
      // Every representation identifier and type is meshed; GetFlatMesh decides what is drawn.
      AppendChildren(processor, id, 3, node);
      break;
    case ifc::IFCGEOMETRICSET:
    case ifc::IFCGEOMETRICCURVESET:
      AppendChildren(processor, id, 0, node);
      break;
    case ifc::IFCCSGSOLID: {
      const ExpressID rootId = ReadRefAt(store, id, 0);
      if (rootId != 0) node.children.push_back(processor.GetMeshCached(rootId));
      break;
    }
    case ifc::IFCMAPPEDITEM:
      // MappingSource (a representation map) placed by MappingTarget (an operator).
      MeshPlacedChild(processor, id, 0, 1, node);
      break;
    case ifc::IFCREPRESENTATIONMAP:
      // MappedRepresentation placed by MappingOrigin.
      MeshPlacedChild(processor, id, 1, 0, node);
      break;
    default:
      break;
  }
}

}  // namespace meshing
