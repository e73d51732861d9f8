// The difference or union of two items of a model through the CSG core: both meshed as the
// meshing meshes them, in the model's frame, given face planes as a boolean run prepares its
// operands, and the result measured.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <glm/glm.hpp>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "boolean.h"
#include "geometry.h"
#include "inspect.h"
#include "meshing.h"

namespace inspect {

namespace {

// All three counts at zero mean that every counted edge is used once in each direction. A mesh
// without faces gives the same zeros, so the callers also ask for at least one triangle before
// they print "closed".
struct Closedness {
  size_t boundaryEdges = 0;     // used by one face
  size_t nonManifoldEdges = 0;  // used by more than two
  size_t turnedEdges = 0;       // used twice in one direction
};

// Serves both as the edge of a grid cell and as the tolerance per axis in MeasureEdges. The two
// have to stay equal: idOf looks one cell to each side only, so a tolerance larger than the cell
// would miss corners two cells away.
constexpr double kWeld = 1e-6;

// Corners closer than kWeld on every axis are one: faces the core set aside keep their own
// positions, which differ from the shared points by rounding only.
Closedness MeasureEdges(const boolean::CsgMesh& mesh) {
  // Ids of the welded corners by the grid cell they fall in, so that a lookup compares a corner
  // with its close neighbours and not with the whole mesh.
  std::map<std::tuple<int64_t, int64_t, int64_t>, std::vector<uint32_t>> cells;
  std::vector<glm::dvec3> welded;
  auto idOf = [&](const glm::dvec3& p) {
    const int64_t cx = static_cast<int64_t>(std::floor(p.x / kWeld));
    const int64_t cy = static_cast<int64_t>(std::floor(p.y / kWeld));
    const int64_t cz = static_cast<int64_t>(std::floor(p.z / kWeld));
    // Two corners within kWeld can lie on either side of a cell border: x = 0.9e-6 falls in cell 0
    // and x = 1.1e-6 in cell 1. Hence the 27 cells around the corner are searched, not just its
    // own.
    for (int64_t i = -1; i <= 1; ++i) {
      for (int64_t j = -1; j <= 1; ++j) {
        for (int64_t k = -1; k <= 1; ++k) {
          auto found = cells.find({cx + i, cy + j, cz + k});
          if (found == cells.end()) continue;
          for (uint32_t id : found->second) {
            const glm::dvec3 d = glm::abs(welded[id] - p);
            // The comparison is with the corner that founded the id, not with later ones that
            // joined it. With x at 0, 0.8e-6 and 1.6e-6 in that order, the second joins the first,
            // while the third is 1.6e-6 from the founder and gets an id of its own.
            if (d.x <= kWeld && d.y <= kWeld && d.z <= kWeld) return id;
          }
        }
      }
    }
    welded.push_back(p);
    cells[{cx, cy, cz}].push_back(static_cast<uint32_t>(welded.size() - 1));
    return static_cast<uint32_t>(welded.size() - 1);
  };
  // Keyed by the smaller id first, so both directions of an edge share one entry. A triangle with
  // ids 0, 1, 2 adds a forward use to (0,1) and (1,2), and its edge 2 to 0 adds a back use to
  // (0,2).
  std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>> uses;  // forward, back
  for (uint32_t f = 0; f < mesh.faceCount; ++f) {
    glm::dvec3 p[3];
    mesh.GetCorners(f, p[0], p[1], p[2]);
    const uint32_t id[3] = {idOf(p[0]), idOf(p[1]), idOf(p[2])};
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = id[k], b = id[(k + 1) % 3];
      // Both ends were welded into one corner, so there is no edge left to count.
      if (a == b) continue;
      auto& use = uses[{std::min(a, b), std::max(a, b)}];
      ++(a < b ? use.first : use.second);
    }
  }
  Closedness result;
  for (const auto& [edge, use] : uses) {
    const uint32_t total = use.first + use.second;
    if (total == 1) ++result.boundaryEdges;
    // Three or more uses put at least two in one direction, so such an edge is counted under
    // turnedEdges as well. An edge with two uses, both forward, is counted under turnedEdges
    // alone.
    if (total > 2) ++result.nonManifoldEdges;
    if (use.first > 1 || use.second > 1) ++result.turnedEdges;
  }
  return result;
}

// Every mesh of the item's tree in the model's frame, merged, with face planes.
geometry::MeshBuffer MeshItem(meshing::ShapeProcessor& processor, reader::ExpressID id) {
  // Has to come before the flattening, which looks the shapes of the node up in
  // processor.geometryMap.
  const meshing::MeshNode node = processor.GetMesh(id, processor.Store().GetLineType(id));
  geometry::MeshBuffer merged;
  for (geometry::ShapeMesh& mesh :
       meshing::FlattenMeshNode(node, processor.geometryMap, glm::dmat4(1.0))) {
    geometry::AddMeshFaces(merged, std::move(mesh));
  }
  const boolean::CsgTolerances& s = processor.settings.booleans;
  // Runs once, after the last shape has been added, so that the planes cover the faces of the
  // whole merged mesh.
  boolean::BuildFacePlanes(merged, s.planeTolerance, s.planePasses, s.faceAreaLimit);
  return merged;
}

// Converts the core's mesh back to a MeshBuffer, the form that geometry::SignedVolume measures;
// the identity matrix leaves the coordinates as they are.
double SignedVolume(const boolean::CsgMesh& mesh) {
  return geometry::SignedVolume(boolean::FromCsgMesh(mesh), glm::dmat4(1.0));
}

// The closedness of a triangle mesh as the core's result is measured.
Closedness MeasureEdges(const geometry::MeshBuffer& mesh) {
  return MeasureEdges(boolean::ToCsgMesh(mesh));
}

// Edges are measured in the mesh's own coordinates, so kWeld applies before any placement; the
// matrix enters the volume only. An empty mesh prints as "not closed" without the edge counts,
// which would all be zero.
void PrintPlaced(const char* when, const geometry::ShapeMesh& mesh, const glm::dmat4& matrix) {
  const Closedness edges = MeasureEdges(mesh);
  const bool closed = edges.boundaryEdges == 0 && edges.nonManifoldEdges == 0 &&
                      edges.turnedEdges == 0 && mesh.triangleCount > 0;
  std::printf("    %s: %u triangles, %s", when, mesh.triangleCount,
              closed ? "closed" : "not closed");
  if (!closed && mesh.triangleCount > 0) {
    std::printf(" (boundary edges %zu, non-manifold %zu, same direction twice %zu)",
                edges.boundaryEdges, edges.nonManifoldEdges, edges.turnedEdges);
  }
  std::printf(", signed volume %.9g\n", geometry::SignedVolume(mesh, matrix));
}

// Walks the cut tree and the uncut one side by side: SubtractOpenings changes keys, not shape.
void PrintCutPairs(reader::LineStore& store, const meshing::ShapeProcessor& processor,
                   const meshing::MeshNode& cut, const meshing::MeshNode& uncut,
                   const glm::dmat4& parent, size_t& shape) {
  // The parent's matrix goes on the left, so a point passes through the node's own transformation
  // first. The same matrix places both meshes, which keeps the two volumes comparable.
  const glm::dmat4 matrix = parent * cut.transformation;
  const geometry::ShapeMesh* after = processor.geometryMap.find(cut.expressID);
  const geometry::ShapeMesh* before = processor.geometryMap.find(uncut.expressID);
  // A pair is printed only when both keys have a mesh in the map and the uncut one is not line
  // geometry. The counter is passed by reference, so the numbering runs on through the recursion
  // and skipped nodes take no number.
  if (cut.hasGeometry && after && before && !before->isLine) {
    std::printf("  %zu item #%u %s\n", shape++, uncut.expressID,
                reader::GetUpperTypeName(store.GetLineType(uncut.expressID)).c_str());
    PrintPlaced("before", *before, matrix);
    PrintPlaced("after ", *after, matrix);
  }
  // Children are paired by position, and the walk ends with the shorter list.
  for (size_t k = 0; k < cut.children.size() && k < uncut.children.size(); ++k) {
    PrintCutPairs(store, processor, cut.children[k], uncut.children[k], matrix, shape);
  }
}

}  // namespace

// Meshes the element once with its openings, then sets up a second tree whose only child is the
// representation, and lets PrintCutPairs compare them. HasLine is asked first because the type is
// looked up by the same id.
bool PrintCuts(reader::LineStore& store, const reader::SchemaRegistry& registry,
               reader::ExpressID elementId) {
  if (!store.HasLine(elementId) || !registry.IsElementType(store.GetLineType(elementId))) {
    std::fprintf(stderr, "#%u is no element of the model\n", elementId);
    return false;
  }
  // The same settings as in PrintBoolean, so figures from the two inspections can be compared.
  meshing::ShapeProcessor processor(store, registry, false, 1e-4, 3e-4, 3e-4, 1e-10, 1e-4, 10.0,
                                    150.0);
  const meshing::MeshNode cut = processor.GetMesh(elementId, store.GetLineType(elementId));
  // The same tree without the cut: the representation under the element's placement.
  const reader::ExpressID placementId = store.RefAt(elementId, 5);
  // Slots count from 0: in an IfcProduct the placement is argument 5 and the representation
  // argument 6. An id of 0 is treated below as no reference.
  const reader::ExpressID representationId = store.RefAt(elementId, 6);
  meshing::MeshNode uncut = cut;
  // The copied root keeps its key; its children are replaced by the representation, so that child
  // 0 here faces child 0 of the cut tree.
  uncut.children.clear();
  if (representationId != 0 && store.HasLine(representationId)) {
    uncut.children.push_back(processor.GetMeshCached(representationId));
  }
  if (placementId != 0 && store.HasLine(placementId)) {
    uncut.transformation = processor.Reader().GetLocalPlacement(placementId);
  }
  // Null when nothing is recorded for the element, which prints as 0 openings.
  const std::vector<reader::ExpressID>* openings = processor.Index().voids.find(elementId);
  std::printf(
      "#%u %s: %zu openings; each placed shape before and after its cuts, in model "
      "units\n",
      elementId, reader::GetUpperTypeName(store.GetLineType(elementId)).c_str(),
      openings ? openings->size() : size_t{0});
  size_t shape = 0;
  PrintCutPairs(store, processor, cut, uncut, glm::dmat4(1.0), shape);
  return true;
}

// Both ids are checked before any meshing. The operands are then meshed by one processor and stay
// constant, so each timed run starts from the same input.
bool PrintBoolean(reader::LineStore& store, const reader::SchemaRegistry& registry,
                  const BooleanRequest& request) {
  for (reader::ExpressID id : {request.first, request.second}) {
    if (!store.HasLine(id)) {
      std::fprintf(stderr, "#%u is not a line of the model\n", id);
      return false;
    }
  }
  meshing::ShapeProcessor processor(store, registry, false, 1e-4, 3e-4, 3e-4, 1e-10, 1e-4, 10.0,
                                    150.0);
  const boolean::CsgTolerances& s = processor.settings.booleans;
  const boolean::CsgMesh first = boolean::ToCsgMesh(MeshItem(processor, request.first));
  const boolean::CsgMesh second = boolean::ToCsgMesh(MeshItem(processor, request.second));
  const boolean::CsgTolerances& tolerances = s;
  const char* operation = request.unite ? "union" : "difference";
  std::printf("%s of #%u %s (%u triangles, volume %.6g) and #%u %s (%u triangles, volume %.6g)\n",
              operation, request.first,
              reader::GetUpperTypeName(store.GetLineType(request.first)).c_str(), first.faceCount,
              SignedVolume(first), request.second,
              reader::GetUpperTypeName(store.GetLineType(request.second)).c_str(), second.faceCount,
              SignedVolume(second));

  // Declared outside the loop because the runs share it and its statistics are read after the last
  // one.
  boolean::CsgWorkspace workspace;
  boolean::CsgMesh result;
  double bestMs = 0.0, totalMs = 0.0;
  // A repeat of 0 becomes 1, so there is a result to measure and the mean is not divided by zero.
  const uint32_t runs = std::max<uint32_t>(request.repeat, 1);
  try {
    for (uint32_t run = 0; run < runs; ++run) {
      const auto start = std::chrono::steady_clock::now();
      result = request.unite ? boolean::CsgUnion(first, second, tolerances, workspace)
                             : boolean::CsgDifference(first, second, tolerances, workspace);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      // The first run sets the best time, since the starting 0.0 would win every std::min. Runs of
      // 12, 9 and 12 ms give a best of 9 and a mean of 11.
      bestMs = run == 0 ? ms : std::min(bestMs, ms);
      totalMs += ms;
    }
  } catch (const std::exception& error) {
    std::printf("the core threw: %s\n", error.what());
    return false;
  }
  const Closedness edges = MeasureEdges(result);
  const bool closed = edges.boundaryEdges == 0 && edges.nonManifoldEdges == 0 &&
                      edges.turnedEdges == 0 && result.faceCount > 0;
  std::printf("triangles %u, vertices %u\n", result.faceCount, result.vertexCount);
  std::printf("signed volume %.9g\n", SignedVolume(result));
  std::printf(
      "%s (corners within %g welded: boundary edges %zu, non-manifold %zu, same "
      "direction twice %zu)\n",
      closed ? "closed" : "not closed", kWeld, edges.boundaryEdges, edges.nonManifoldEdges,
      edges.turnedEdges);
  const geometry::MeshBounds box = geometry::GetBoundingBox(boolean::FromCsgMesh(result));
  // The bounds come as centre and full size, so half the size goes to each side: centre 2 and size
  // 4 give 0 to 4.
  const glm::dvec3 lo = box.centre - 0.5 * box.size, hi = box.centre + 0.5 * box.size;
  std::printf("box (%.6g, %.6g, %.6g) - (%.6g, %.6g, %.6g)\n", lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
  const boolean::CsgRunStats& stats = workspace.LastRunStats();
  std::printf(
      "core: registered %u + %u, set aside %u + %u, dropped %u (large cutter %u), planes %u, "
      "points %u, split faces %u, second triangulations %u, failed planes %u\n",
      stats.registeredFacesA, stats.registeredFacesB, stats.setAsideFacesA, stats.setAsideFacesB,
      stats.droppedFaces, stats.droppedCutterFaces, stats.planes, stats.points, stats.splitFaces,
      stats.secondCdtAttempts, stats.failedPlanes);
  std::printf("time %.3f ms best, %.3f ms mean of %u\n", bestMs, totalMs / runs, runs);
  return true;
}

}  // namespace inspect
