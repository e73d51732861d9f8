// GetMesh cases of boolean and clipping results. None is listed: IFCBOOLEANRESULT and
// IFCBOOLEANCLIPPINGRESULT take the unhandled-type line and an empty node.
#include "meshing.h"
#include "meshing_internal.h"

namespace meshing {

std::span<const TypeCode> BooleanCaseTypes() { return {}; }

void MeshBooleanCase(ShapeProcessor&, ExpressID, TypeCode, MeshNode&) {}

}  // namespace meshing
