// GetMesh cases of tapered extrusions, revolutions, sweeps, sectioned solids and half spaces.
// None is listed: these types take the unhandled-type line and an empty node.
#include "meshing.h"
#include "meshing_internal.h"

namespace meshing {

std::span<const TypeCode> SweepCaseTypes() { return {}; }

void MeshSweepCase(ShapeProcessor&, ExpressID, TypeCode, MeshNode&) {}

}  // namespace meshing
