// The inspections of one model that vantrel_inspect can print besides its type counts.
#pragma once

#include <cstdio>

#include "reader.h"

namespace inspect {

// Each prints to standard output and returns false (after a line on standard error) when the
// id names no line the inspection can read.

// Every argument of line `id` by slot: its kind and value, strings decoded to UTF-8.
bool PrintLine(reader::LineStore& store, reader::ExpressID id);

// The sampled points of a curve, in model units.
bool PrintCurve(reader::LineStore& store, reader::ExpressID id);
// The matrix of a 3D placement (rows), in model units.
bool PrintPlacement(reader::LineStore& store, reader::ExpressID id);
// A profile's outer curve and holes, in model units.
bool PrintProfile(reader::LineStore& store, reader::ExpressID id);
// An IfcExtrudedAreaSolid meshed on its own: counts, signed volume and box, in model units.
bool PrintExtrudedSolid(reader::LineStore& store, reader::ExpressID id);

}  // namespace inspect
