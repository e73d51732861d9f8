// GetMesh cases that only build tree structure: product shapes, representations, geometric
// sets, CSG solids, mapped items and representation maps.
#include "meshing.h"
#include "meshing_internal.h"

namespace meshing {

namespace {

// The children named by the list at `slot` of line `id`, meshed in order.
void AppendChildren(ShapeProcessor& processor, ExpressID id, uint32_t slot, MeshNode& node) {
  MeshingScratch& scratch = processor.Scratch();
  ScopedIdList childIds(scratch);
  processor.Store().RefListAt(id, slot, *childIds, scratch.positions);
  node.children.reserve(node.children.size() + (*childIds).size());
  for (ExpressID childId : *childIds) node.children.push_back(processor.GetMeshCached(childId));
}

// A placed child: the transformation from `placementSlot`, one child from `childSlot`.
void MeshPlacedChild(ShapeProcessor& processor, ExpressID id, uint32_t childSlot,
                     uint32_t placementSlot, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  const ExpressID childId = store.RefAt(id, childSlot);
  const ExpressID placementId = store.RefAt(id, placementSlot);
  if (placementId != 0) node.transformation = processor.Reader().GetLocalPlacement(placementId);
  if (childId != 0) node.children.push_back(processor.GetMeshCached(childId));
}

void MeshProductShape(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  AppendChildren(processor, id, 2, node);
}

// Every representation identifier and type is meshed; GetFlatMesh decides what is drawn.
void MeshRepresentation(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  AppendChildren(processor, id, 3, node);
}

void MeshGeometricSet(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  AppendChildren(processor, id, 0, node);
}

void MeshCsgSolid(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  const ExpressID rootId = processor.Store().RefAt(id, 0);
  if (rootId != 0) node.children.push_back(processor.GetMeshCached(rootId));
}

// MappingSource (a representation map) placed by MappingTarget (an operator).
void MeshMappedItem(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  MeshPlacedChild(processor, id, 0, 1, node);
}

// MappedRepresentation placed by MappingOrigin.
void MeshRepresentationMap(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  MeshPlacedChild(processor, id, 1, 0, node);
}

constexpr MeshCaseEntry kStructureCases[] = {
    {ifc::IFCPRODUCTDEFINITIONSHAPE, MeshProductShape},
    {ifc::IFCPRODUCTREPRESENTATION, MeshProductShape},
    {ifc::IFCSHAPEREPRESENTATION, MeshRepresentation},
    {ifc::IFCTOPOLOGYREPRESENTATION, MeshRepresentation},
    {ifc::IFCGEOMETRICSET, MeshGeometricSet},
    {ifc::IFCGEOMETRICCURVESET, MeshGeometricSet},
    {ifc::IFCCSGSOLID, MeshCsgSolid},
    {ifc::IFCMAPPEDITEM, MeshMappedItem},
    {ifc::IFCREPRESENTATIONMAP, MeshRepresentationMap},
};

}  // namespace

std::span<const MeshCaseEntry> StructureCases() { return kStructureCases; }

}  // namespace meshing
