// GetMesh cases of faces, B-reps, face sets and surface models. None is listed: these types
// take the unhandled-type line and an empty node.
#include "meshing.h"
#include "meshing_internal.h"

namespace meshing {

std::span<const TypeCode> BrepCaseTypes() { return {}; }

void MeshBrepCase(ShapeProcessor&, ExpressID, TypeCode, MeshNode&) {}

}  // namespace meshing
