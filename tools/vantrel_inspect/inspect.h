// The inspections of one model that vantrel_inspect can print besides its type counts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "model.h"
#include "reader.h"

namespace inspect {

// Each prints to standard output and returns false (after a line on standard error) when the
// id names no line the inspection can read.

// Every argument of line `id` by slot: its kind and value, strings decoded to UTF-8.
bool PrintLine(reader::LineStore& store, reader::ExpressID id);

// The sampled points of a curve with the length along it up to each, in model units.
bool PrintCurve(reader::LineStore& store, reader::ExpressID id);
// The sections of a sectioned solid or surface: distance along the directrix (alignment kind),
// profile id and point count of each.
bool PrintSections(reader::LineStore& store, reader::ExpressID id);
// The matrix of a 3D placement (rows), in model units.
bool PrintPlacement(reader::LineStore& store, reader::ExpressID id);
// A profile's outer curve and holes, in model units.
bool PrintProfile(reader::LineStore& store, reader::ExpressID id);
// An IfcExtrudedAreaSolid meshed on its own: counts, signed volume and box, in model units.
bool PrintExtrudedSolid(reader::LineStore& store, reader::ExpressID id);

// ---- Booleans ----
struct BooleanRequest {
  reader::ExpressID first = 0;   // the base
  reader::ExpressID second = 0;  // the cutter
  bool unite = false;            // union instead of difference
  uint32_t repeat = 1;           // core runs timed
};

// The difference (or union) of two items through the CSG core, both meshed as the meshing does
// in the model's frame: counts, signed volume, closedness and box in model units, the core's
// figures and the time of one run. False when an id names no line or the core threw.
bool PrintBoolean(reader::LineStore& store, const reader::SchemaRegistry& registry,
                  const BooleanRequest& request);

// Element `id` meshed with its openings cut: per placed shape of its tree, its item, and the
// triangles, closedness and signed volume (model units, world frame) before and after the cuts.
// False when the id names no element.
bool PrintCuts(reader::LineStore& store, const reader::SchemaRegistry& registry,
               reader::ExpressID id);

// ---- Whole load ----
struct LoadRequest {
  uint32_t workers = 0;      // 0: as many as the hardware threads allow
  bool logPatterns = false;  // the logged lines grouped by message, numbers as "N", with counts
  bool tree = false;         // the spatial tree, indented
  bool meshes = false;       // each mesh's counts, edges and image
  bool digest = false;       // a checksum of each mesh's lists and of the scene's frame
  std::optional<reader::ExpressID> elementId;  // this element's name, GUIDs and property sets
};

// Loads the model as the viewer does and prints the viewer's two status-bar lines (display mode
// "Faces"), the listed elements, the time of each phase and the load's warnings and errors.
// 2 when the file does not exist or the asked element has no mesh, 1 when the load threw,
// otherwise 0.
int PrintLoad(const std::string& path, const LoadRequest& request);
// What --tree, --meshes, --digest and --element ask of a loaded scene; false when the element has
// no mesh.
bool PrintSceneDetails(const model::RenderScene& scene, const LoadRequest& request);

}  // namespace inspect
