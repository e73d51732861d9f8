// Shape tessellation: the polygon triangulator and the solid builders that turn profiles,
// curves and faces into triangle meshes.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <vector>

#include "geometry.h"

namespace tessellation {

// ---- Ear clipping ----
// Triangulates rings of points (ring 0 the outer boundary, the others holes) into index
// triples numbered over all rings in input order. Outer-ring triangles come out
// counter-clockwise in (x, y) whatever the input winding; no point is ever created.
// Degenerate or self-intersecting input gives fewer triangles (possibly none), never a failure.
// One triangulator per thread; it keeps its node pool between runs.
class EarClipTriangulator {
 public:
  EarClipTriangulator();
  ~EarClipTriangulator();
  EarClipTriangulator(const EarClipTriangulator&) = delete;
  EarClipTriangulator& operator=(const EarClipTriangulator&) = delete;

  // Replaces the output with this run's triples. The 3D form reads only x and y.
  void TriangulateRings(const std::vector<std::vector<glm::dvec2>>& rings);
  void TriangulateRings(const std::vector<std::vector<glm::dvec3>>& rings);

  // Three indices per triangle; valid until the next run.
  const std::vector<uint32_t>& Output() const;
  std::vector<uint32_t> TakeOutput();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One run of a fresh triangulator.
std::vector<uint32_t> TriangulatePolygon(const std::vector<std::vector<glm::dvec2>>& rings);

// ---- Worker scratch ----
// Working lists of the cap repair that splits triangle edges passing over ring points, kept by
// one worker between calls.
struct JunctionScratch {
  std::vector<uint32_t> ringOf;
  std::vector<uint32_t> ringStart;
  std::vector<glm::dvec2> points;
  std::vector<uint8_t> used;
  std::vector<uint64_t> edgeKeys;  // open-addressing table of the edges' uses
  std::vector<uint32_t> edgeUses;
  std::vector<std::pair<double, uint32_t>> between;
  std::vector<uint32_t> mended;
  std::vector<uint32_t> work;
};

// ---- Planar faces ----
// Working buffers of TriangulateBounds, kept by one worker between faces.
struct PlanarFaceScratch {
  std::vector<std::vector<glm::dvec2>> rings;
  EarClipTriangulator triangulator;
  std::vector<uint32_t> triples;
  std::vector<uint8_t> used;
  std::vector<std::vector<glm::dvec3>> junctionRings;
  JunctionScratch junctions;
};

// Appends one planar face to `mesh`: a lone three-point bound as one AddFace triangle, otherwise
// every bound point with one normal and the ear clipper's triangles facing the outer bound's
// right-hand normal, split where an edge passes over another bound point. Reorders `bounds` so the
// enclosing bound is first; `id` names the face in messages. A face that gives no triangles appends
// nothing.
void TriangulateBounds(geometry::MeshBuffer& mesh, std::vector<geometry::BoundLoop>& bounds,
                       geometry::ExpressID id);
void TriangulateBounds(geometry::MeshBuffer& mesh, std::vector<geometry::BoundLoop>& bounds,
                       geometry::ExpressID id, PlanarFaceScratch& scratch);
// Three well-spread, non-collinear points of a loop; false when the loop has no area at all.
[[nodiscard]] bool FindLoopBasis(const std::vector<glm::dvec3>& points, glm::dvec3& a,
                                 glm::dvec3& b, glm::dvec3& c);
// Even-odd containment with points on the boundary (within about 2^-47 relative) inside.
bool PointInPolygon2D(const std::vector<glm::dvec2>& ring, const glm::dvec2& q);
// Exchanges kinds, orientation flags and loops (moved, not copied).
void SwapBoundLoops(geometry::BoundLoop& first, geometry::BoundLoop& second);

// ---- Extrusion ----
// A closed prism: the profile's outer curve and holes (each closed if open) swept by
// direction * depth. A non-zero cutNormal puts the base on the plane through cutPoint with
// that normal. Top cap faces +z, base -z for an XY profile extruded upwards; the caller flips a
// downward extrusion. An empty outer curve gives an empty mesh.
geometry::ShapeMesh Extrude(geometry::ProfileOutline profile, const glm::dvec3& direction,
                            double depth, const glm::dvec3& cutNormal = glm::dvec3(0.0),
                            const glm::dvec3& cutPoint = glm::dvec3(0.0));
// Working lists of one worker's extrusions, kept between calls.
struct ExtrusionScratch {
  std::vector<std::vector<glm::dvec3>> loops;
  std::vector<std::vector<glm::dvec3>> projectedInput;
  std::vector<std::vector<glm::dvec3>> projected;
  std::vector<uint8_t> holeStart;
  std::vector<uint32_t> triples;
  EarClipTriangulator triangulator;
  JunctionScratch junctions;
};
// Extrude with one worker's scratch, the mesh's lists taken from its pool: the same mesh,
// without a list of its own allocated once the worker has meshed a few elements.
geometry::ShapeMesh Extrude(const geometry::ProfileOutline& profile, const glm::dvec3& direction,
                            double depth, const glm::dvec3& cutNormal, const glm::dvec3& cutPoint,
                            ExtrusionScratch& scratch, geometry::BufferPool& buffers);
// Loop 0 outer, the others holes; vertices: top points, base points, then side triangles.
geometry::MeshBuffer ExtrudeLoops(std::vector<std::vector<glm::dvec3>> loops,
                                  const glm::dvec3& direction, double depth,
                                  const glm::dvec3& cutNormal, const glm::dvec3& cutPoint);
// The same over loops held in `scratch.loops` (changed: closed, holes appended to loop 0),
// into `mesh`, whose lists are filled from their start.
void ExtrudeLoops(ExtrusionScratch& scratch, const glm::dvec3& direction, double depth,
                  const glm::dvec3& cutNormal, const glm::dvec3& cutPoint,
                  geometry::MeshBuffer& mesh);
// Absolute area of the loop projected onto coordinates a and b (0 x, 1 y, 2 z); 0 when empty.
double ProjectedLoopArea(const std::vector<glm::dvec3>& loop, int a, int b);
// Reorders every point so the kept pair comes first: pair 0 (x, y, z), 1 (x, z, y),
// 2 (y, z, x). Any other pair gives as many empty loops.
std::vector<std::vector<glm::dvec3>> DropAxisTo2D(const std::vector<std::vector<glm::dvec3>>& loops,
                                                  int axisPair);
void DropAxisTo2D(const std::vector<std::vector<glm::dvec3>>& loops, int axisPair,
                  std::vector<std::vector<glm::dvec3>>& out);
// Wraps a finished buffer: vertices and triangles taken over, no face planes, flags clear.
geometry::ShapeMesh ShapeMeshFromMeshBuffer(geometry::MeshBuffer buffer);

}  // namespace tessellation
