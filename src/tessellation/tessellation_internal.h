// Shared inside src/tessellation and its tests.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <span>
#include <vector>

#include "geometry.h"
#include "tessellation.h"

namespace tessellation {

// Splits every triangle edge that passes over another point of the rings (x and y used) into a
// fan through those points, so that neighbouring faces share every edge. `triples` index the
// rings' points in order, as the ear clipper numbers them.
void SplitCapsAtJunctions(const std::vector<std::vector<glm::dvec3>>& projected,
                          std::vector<uint32_t>& triples);
void SplitCapsAtJunctions(const std::vector<std::vector<glm::dvec3>>& projected,
                          std::vector<uint32_t>& triples, JunctionScratch& scratch);

// The axis pair (for DropAxisTo2D) of the outer loop's largest projected area; ties go to
// (x, y), then (x, z).
int ChooseCapProjection(const std::vector<glm::dvec3>& outer);
// DropAxisTo2D into `out` (resized to the loop count, each loop's buffer reused).
void DropAxisTo2D(const std::vector<std::vector<glm::dvec3>>& loops, int axisPair,
                  std::vector<std::vector<glm::dvec3>>& out);

// Directrix points of a sweep closer than this many metres (divided by the length scale) merge.
inline constexpr double kDirectrixMergeMetres = 0.001;

// The cleaned directrix (scratch.directrix) and its mitre stations (scratch.stations); false
// for non-finite input, fewer than two points left, or a directrix that turns back.
[[nodiscard]] bool PrepareSweepStations(double scale, bool closed,
                                        std::span<const glm::dvec3> directrix,
                                        const glm::dvec3& reference, SweepScratch& scratch);

// ---- Rings of the revolution, tapered extrusion and sweeps ----
// Replaces `ring` with the x, y of `points` (z = 0), leaving out a last point that lies less
// than `closeDistance` from the first.
void CopyOpenRing(std::span<const glm::dvec3> points, double closeDistance,
                  std::vector<glm::dvec3>& ring);
// Twice the signed area of the ring in (x, y): positive when it runs counter-clockwise.
double RingArea2(const std::vector<glm::dvec3>& ring);
// Whether every coordinate of every point is finite.
bool AllFinite(std::span<const glm::dvec3> points);
// Triangulates a cap over `rings` (ring 0 outer) in the projection of ring 0's largest area,
// with every ring point a corner (edges split at points the ear clipper left out), into
// scratch.triples; the indices number the rings' points in order.
void TriangulateCap(const std::vector<std::vector<glm::dvec3>>& rings, SweepScratch& scratch);

// ---- Section caps ----
// Puts back the points of `points` that lie on a triangle edge strictly between its ends
// (within 1e-12) as corners: the triangle is split there, the new half appended, and the
// scan goes on with the shortened triangle. Triangles index `points`.
void RepairCapJunctions(const std::vector<glm::dvec3>& points, std::vector<uint32_t>& triples);

// ---- Revolution steps ----
// What RotateProfilePoint and AddRevolutionTriangle share during one RevolveProfile.
struct RevolutionState {
  bool full = false;       // a whole turn: step S repeats step 0 exactly
  uint64_t stepCount = 0;  // S
  double angleRad = 0.0;
  glm::dvec3 axisPoint{0.0};
  glm::dvec3 axisDirection{0.0, 0.0, 1.0};  // unit
  bool flip = false;                        // the profile lies right of the axis direction
  geometry::MeshBuffer* mesh = nullptr;

  // The rotation of step k (0 for the last step of a full turn, else k * angle / S).
  glm::dmat3 StepRotation(uint64_t k) const;
  // Profile point (p.x, p.y, 0) turned to step k about the axis.
  glm::dvec3 RotateProfilePoint(const glm::dvec2& p, uint64_t k) const;
  glm::dvec3 Rotate(const glm::dvec3& p, const glm::dmat3& rotation) const {
    return axisPoint + rotation * (p - axisPoint);
  }
  // Adds (p0, p1, p2), its last two corners exchanged under `flip`, unless it is degenerate.
  void AddRevolutionTriangle(const glm::dvec3& p0, glm::dvec3 p1, glm::dvec3 p2);
};
// max(3, ceil(angleRad * max(12, circleSegments) / 2pi)).
uint64_t RevolutionStepCount(double angleRad, uint16_t circleSegments);

// ---- Swept disk ----
// The point of the inner tube for ring point `ringPoint` of the station at `stationPoint`.
inline glm::dvec3 InnerRingPoint(const glm::dvec3& stationPoint, const glm::dvec3& ringPoint,
                                 double innerRatio) {
  return stationPoint + (ringPoint - stationPoint) * innerRatio;
}

// ---- B-spline faces ----
// The Delaunay triangles of the finite points as index triples, without those of (u, v) area
// below `minArea`; none when the triangulation fails.
void TriangulateUVBoundary(const std::vector<glm::dvec2>& points, double minArea,
                           std::vector<uint32_t>& triangles);
std::vector<uint32_t> TriangulateUVBoundary(const std::vector<glm::dvec2>& points);  // area 1e-4
// The smoothed knots, each repeated by its multiplicity, over the pairs both lists hold. The
// caller bounds the sum of the multiplicities.
std::vector<double> ExpandKnots(const std::vector<double>& knots,
                                const std::vector<int32_t>& multiplicities);
// (0, 1) for two knots; otherwise knots more than three standard deviations off the mean are
// replaced by their neighbours (the mean of both inside).
std::vector<double> SmoothKnotVector(const std::vector<double>& knots);
// False, with its err line naming the list, at the first decreasing step.
[[nodiscard]] bool CheckKnotsMonotonic(const std::vector<double>& knots, std::string_view name);
// The control points row after row.
std::vector<glm::dvec3> FlattenControlGrid(const BSplineFaceContext& context);

}  // namespace tessellation
