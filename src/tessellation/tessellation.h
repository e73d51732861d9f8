// Shape tessellation: the polygon triangulator and the solid builders that turn profiles,
// curves and faces into triangle meshes.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <span>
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
// One cap edge by its ordered index pair, and its uses + 1 (0: an empty slot).
struct EdgeUseSlot {
  uint64_t key = 0;
  uint32_t number = 0;
};
// Working lists of the cap repair that splits triangle edges passing over ring points, kept by
// one worker between calls.
struct JunctionScratch {
  std::vector<uint32_t> ringOf;
  std::vector<uint32_t> ringStart;
  std::vector<glm::dvec2> points;
  std::vector<uint8_t> used;
  reader::FlatTable<EdgeUseSlot> edgeUses;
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

// ---- B-spline faces ----
// A distinct parameter point's index in BSplineFaceScratch::distinctParameters + 1 (0: empty).
struct DistinctPointSlot {
  uint32_t number = 0;
};
// Working lists of one B-spline face, cleared (not freed) when a context serves the next face.
struct BSplineFaceScratch {
  std::vector<glm::dvec3> controlPoints;  // row after row
  std::vector<double> weights;
  std::vector<double> knotsU;
  std::vector<double> knotsV;
  std::vector<glm::dvec2> parameters;
  std::vector<glm::dvec2> refinedParameters;
  std::vector<uint32_t> triangles;
  std::vector<uint32_t> refinedTriangles;
  std::vector<glm::dvec2> distinctParameters;  // the refined points, each bit pattern once
  std::vector<uint32_t> pointIndex;            // per refined point, its distinct point
  // Distinct points by their bits: each slot the index of one in distinctParameters + 1.
  reader::FlatTable<DistinctPointSlot> distinctSlots;
  std::vector<glm::dvec3> surfacePoints;  // per distinct point
};

// The working record of one B-spline face. The caller fills the fields up to coarseTolerance,
// MakeBSplineSurface the others.
struct BSplineFaceContext {
  geometry::MeshBuffer* mesh = nullptr;
  const std::vector<geometry::BoundLoop>* bounds =
      nullptr;  // only the first bound's points are used
  const geometry::BSplineSurfacePart* surfacePart = nullptr;
  uint64_t rowCount = 0;          // rows of control points (num_u)
  uint64_t columnCount = 0;       // points of the first row (num_v)
  double scale = 1.0;             // metres per model unit
  double fineTolerance = 1e-4;    // metres; model units once the surface is made
  double coarseTolerance = 0.01;  // metres; model units once the surface is made
  std::shared_ptr<geometry::BSplineSurface> surface;  // built in place when one is lent
  double uMin = 0.0;
  double uMax = 0.0;
  double vMin = 0.0;
  double vMax = 0.0;
  glm::dvec3 cornerPoint{0.0};  // near (uMin, vMin)
  glm::dvec3 uEndPoint{0.0};    // at (uMax, vMin)
  glm::dvec3 vEndPoint{0.0};    // at (uMin, vMax)
  double uLength = 0.0;
  double vLength = 0.0;
  double aspect = 0.0;  // (uLength + 1) / (vLength + 1), 1 when not finite
  bool active = false;  // the surface is made
  BSplineFaceScratch scratch;
};

// Points the context at one face (tolerances 1e-4 and 0.01 m) and clears what
// MakeBSplineSurface fills; the working lists and a lent surface are kept. The pointers must
// outlive the context's use.
void StartBSplineFace(BSplineFaceContext& context, geometry::MeshBuffer* mesh,
                      const std::vector<geometry::BoundLoop>* bounds,
                      const geometry::BSplineSurfacePart& part, double scale);
// Checks the surface data and builds the surface, its parameter range and aspect; one err line
// and `active` clear for data it cannot use (silently for non-finite knots).
void MakeBSplineSurface(BSplineFaceContext& context);
// Appends the face's triangles to the mesh, facing along S_u x S_v; nothing unless active.
void TessellateBSplineSurface(BSplineFaceContext& context);
// The (u, v) of the first bound's points, thinned and sorted by v: the context's scratch list,
// valid until the next call.
const std::vector<glm::dvec2>& BSplineInverseEvaluation(BSplineFaceContext& context);
// The (u, v) whose surface point the search found nearest `point`; the range's centre when no
// evaluation came closer than the largest double.
glm::dvec2 InverseMethod(BSplineFaceContext& context, const glm::dvec3& point);
// ---- Faces on curved surfaces ----
// Working buffers of the curved-face triangulators, kept by one worker between faces.
struct CurvedFaceScratch {
  // Edge group g holds groupPoints[groupStarts[g] .. groupStarts[g + 1]).
  std::vector<uint32_t> groupStarts;
  std::vector<uint32_t> groupFill;
  std::vector<glm::dvec3> groupPoints;
  std::vector<glm::dvec3> collected;
  std::vector<double> angles;
  std::vector<glm::dvec3> profile;
  std::vector<glm::dvec3> rings;
  BSplineFaceContext bspline;
  std::shared_ptr<geometry::BSplineSurface> surface;  // lent to each face's context
};

// The face on its B-spline surface over the convex hull of its first bound's parameters,
// facing along S_u x S_v. Bad surface data is logged and adds nothing; `scale` is metres per
// model unit.
void TriangulateBspline(geometry::MeshBuffer& output,
                        const std::vector<geometry::BoundLoop>& bounds,
                        const geometry::SurfaceDef& surface, double scale);
void TriangulateBspline(geometry::MeshBuffer& output,
                        const std::vector<geometry::BoundLoop>& bounds,
                        const geometry::SurfaceDef& surface, double scale,
                        CurvedFaceScratch& scratch);
// The whole cylinder over the angular range of the bounds' run of curved edges (every point
// when there is none) and their height range: `segments` rings, facing away from the axis in a
// right-handed placement. Nothing without bound points.
void TriangulateCylindricalSurface(geometry::MeshBuffer& output,
                                   const std::vector<geometry::BoundLoop>& bounds,
                                   const geometry::SurfaceDef& surface, double segments);
void TriangulateCylindricalSurface(geometry::MeshBuffer& output,
                                   const std::vector<geometry::BoundLoop>& bounds,
                                   const geometry::SurfaceDef& surface, double segments,
                                   CurvedFaceScratch& scratch);
// The whole profile revolved over the angular range of the bounds' edges (each edge's mean
// point without its last), in `segments` rings. Nothing without an edge of two points.
void TriangulateRevolution(geometry::MeshBuffer& output,
                           const std::vector<geometry::BoundLoop>& bounds,
                           const geometry::SurfaceDef& surface, double segments);
void TriangulateRevolution(geometry::MeshBuffer& output,
                           const std::vector<geometry::BoundLoop>& bounds,
                           const geometry::SurfaceDef& surface, double segments,
                           CurvedFaceScratch& scratch);
// The whole profile extruded (each member's outer curve of a composite), whatever the bounds:
// two triangles per profile segment.
void TriangulateExtrusion(geometry::MeshBuffer& output, const geometry::SurfaceDef& surface);
void TriangulateExtrusion(geometry::MeshBuffer& output, const geometry::SurfaceDef& surface,
                          CurvedFaceScratch& scratch);
// `rings` rings from startDeg to endDeg about column 2 of `frame` (from column 1 towards
// column 0) at heights h0 and h1: 2 (rings - 1) triangles, none below two rings.
geometry::MeshBuffer BuildCylinderPatch(const glm::dmat4& frame, double startDeg, double endDeg,
                                        double h0, double h1, int32_t rings, double radius);
// The profile placed at each of `rings` angles from startDeg to endDeg at its own distance
// from the axis and height along it; points on the axis give dropped triangles.
geometry::MeshBuffer RevolveProfileRange(const glm::dmat4& frame, double startDeg, double endDeg,
                                         std::vector<glm::dvec3> profile, double rings);
// Two triangles per segment, facing along cross(segment, direction) for a positive length.
geometry::MeshBuffer ExtrudePolyline(const std::vector<glm::dvec3>& points,
                                     const glm::dvec3& direction, double length);
// Drops the context's reference to its surface and its pointers into the caller's data.
void ReleaseBsplineContext(BSplineFaceContext& context);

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

// ---- Revolutions, tapered extrusions and sweeps ----
// One station of a mitred sweep: its directrix point, the unit direction the directrix arrives
// with (leaves with, at an open start) and the unit normal of the plane its rings lie in.
struct MitreStation {
  glm::dvec3 point{0.0};
  glm::dvec3 tangent{0.0};
  glm::dvec3 mitre{0.0};
};

// Working buffers of the builders below, kept by one worker between solids (cleared, not
// freed). The forms without a scratch argument make their own.
struct SweepScratch {
  EarClipTriangulator triangulator;
  std::vector<uint32_t> triples;
  std::vector<std::vector<glm::dvec3>> rings;      // a profile's loops, or a cap's rings
  std::vector<std::vector<glm::dvec3>> endRings;   // the end profile of a tapered extrusion
  std::vector<std::vector<glm::dvec3>> projected;  // cap rings reordered for the ear clipper
  std::vector<glm::dmat3> rotations;               // one per revolution step
  std::vector<glm::dvec3> ringA;
  std::vector<glm::dvec3> ringB;
  std::vector<glm::dvec3> directrix;
  std::vector<MitreStation> stations;
  std::vector<glm::dvec3> ringPoints;  // the rings of every station, station by station
  std::vector<size_t> ringStarts;      // where each (station, loop) ring starts, then the end
  // Sections of the sectioned solids and the fixed-reference sweep: section, loop, point.
  std::vector<std::vector<std::vector<glm::dvec3>>> sections;
  std::vector<glm::dvec3> capPoints;      // one cap's loops one after another
  geometry::CrossSections crossSections;  // what the sectioned solids are read into
};

// The solid swept by turning the profile (x, y of its loops) by angleRad about the axis through
// axisPoint along axisDirection (right hand), in max(12, circleSegments) steps per full turn,
// with end caps unless the turn is full; faces out whichever side of the axis the profile lies.
// Empty for a zero or non-finite axis or angle, a turn beyond 2pi + 1e-8 or a short outer loop.
geometry::ShapeMesh RevolveProfile(const geometry::ProfileOutline& profile,
                                   glm::dvec3 axisDirection, const glm::dvec3& axisPoint,
                                   double angleRad, uint16_t circleSegments);
geometry::ShapeMesh RevolveProfile(const geometry::ProfileOutline& profile,
                                   glm::dvec3 axisDirection, const glm::dvec3& axisPoint,
                                   double angleRad, uint16_t circleSegments, SweepScratch& scratch);

// The solid between the start profile at z = 0 and the end profile moved by unit(direction) *
// depth, point i of each loop joined to point i; faces out for either sign of the depth. Empty,
// with one err line, for composite mismatches, a direction without z, or unequal loops.
geometry::ShapeMesh ExtrudeTapered(const geometry::ProfileOutline& startProfile,
                                   const geometry::ProfileOutline& endProfile,
                                   const glm::dvec3& direction, double depth);
geometry::ShapeMesh ExtrudeTapered(const geometry::ProfileOutline& startProfile,
                                   const geometry::ProfileOutline& endProfile,
                                   const glm::dvec3& direction, double depth,
                                   SweepScratch& scratch);

// Two unit vectors across the unit tangent: v against the part of `reference` across it, or
// from a fixed candidate list when that part is (near) zero; u = tangent x v.
struct SweepFrame {
  glm::dvec3 u{0.0};
  glm::dvec3 v{0.0};
};
SweepFrame ComputeSweepFrame(const glm::dvec3& tangent, const glm::dvec3& reference);
// The directrix points kept for a sweep: the last point, and walking back each point farther
// than `tolerance` from the point kept after it. Replaces `out`.
void CleanDirectrix(std::span<const glm::dvec3> points, double tolerance,
                    std::vector<glm::dvec3>& out);
// The stations of a mitred sweep along cleaned points; a closed directrix mitres its seam from
// the points across it. False when the directrix turns back on itself.
[[nodiscard]] bool ComputeMitreStations(std::span<const glm::dvec3> points, bool closed,
                                        std::vector<MitreStation>& out);

// The profile (outer loop, then holes; each closed) swept along the directrix with mitred
// joints and, when open, capped. A loop listed counter-clockwise gets walls facing into it: the
// caller reverses the loops of a solid. Points within 0.001 / scale of the next are merged.
geometry::ShapeMesh SweepAlongDirectrix(double scale, bool closed,
                                        const geometry::ProfileOutline& profile,
                                        const geometry::SampledCurve& directrix,
                                        const glm::dvec3& reference);
geometry::ShapeMesh SweepAlongDirectrix(double scale, bool closed,
                                        const geometry::ProfileOutline& profile,
                                        const geometry::SampledCurve& directrix,
                                        const glm::dvec3& reference, SweepScratch& scratch);
// The most wall triangles one profile sweep may have; a larger one is refused with an err line.
inline constexpr uint64_t kMaxSweepTriangles = uint64_t{1} << 22;
// The walls and caps of SweepAlongDirectrix over loops as given (not closed here).
geometry::MeshBuffer BuildMitredSweep(double scale, bool closed,
                                      const std::vector<std::vector<glm::dvec3>>& loops,
                                      std::span<const glm::dvec3> directrix,
                                      const glm::dvec3& reference, SweepScratch& scratch);
// Appends one cap over the rings (ring 0 outer) with every triangle facing along `normal`.
void AddSweepCap(geometry::MeshBuffer& mesh, const std::vector<std::vector<glm::dvec3>>& rings,
                 const glm::dvec3& normal, SweepScratch& scratch);
// The reference direction of a sweep on `surface` near `point`: a plane's z axis as stored, the
// normal of a surface of linear extrusion; (0, 0, 0), with a notice on standard output, for the
// curved kinds.
glm::dvec3 GetSurfaceNormal(const geometry::SurfaceDef& surface, const glm::dvec3& point);
// The unit normal of the extrusion's swept curve segment nearest `point` across the extrusion
// direction, in the frame of `placement`; (0, 0, 0) when there is none.
glm::dvec3 ExtrusionSurfaceNormal(const geometry::LinearExtrusionSurfacePart& extrusion,
                                  const glm::dmat4& placement, const glm::dvec3& point);

// A closed tube of the disk's circle (outer loop of `profile`) of `radius` along the directrix,
// hollow when 0 < innerRadius < radius, with every triangle oriented by its place about the
// directrix; the ends get fans or annuli unless the directrix is closed. Empty for radii that
// are not 0 <= inner < radius, or a directrix of one point or turning back.
geometry::ShapeMesh SweepCircular(double scale, bool closed,
                                  const geometry::ProfileOutline& profile, double radius,
                                  const geometry::SampledCurve& directrix,
                                  const glm::dvec3& reference, double innerRadius);
geometry::ShapeMesh SweepCircular(double scale, bool closed,
                                  const geometry::ProfileOutline& profile, double radius,
                                  const geometry::SampledCurve& directrix,
                                  const glm::dvec3& reference, double innerRadius,
                                  SweepScratch& scratch);
geometry::MeshBuffer BuildDiskSweep(double scale, bool closed, std::span<const glm::dvec3> ring,
                                    double radius, std::span<const glm::dvec3> directrix,
                                    const glm::dvec3& reference, double innerRadius,
                                    SweepScratch& scratch);
// ---- Section rings ----
// Sections of loops (loop 0 the outer boundary, the others holes) of 3D points.
using SectionList = std::vector<std::vector<std::vector<glm::dvec3>>>;

// Walls between consecutive sections, point j of a loop joined to point j of the same loop in
// the next section, then (with `caps`) one cap at each end; each triangle has vertices of its
// own. With caps the loops are oriented so that the solid faces out. Empty for fewer than two
// sections or loops that differ in number or length. `sections` is changed.
geometry::MeshBuffer MeshSectionRings(SectionList sections, bool caps, double tolerance);
geometry::MeshBuffer MeshSectionRings(SectionList& sections, bool caps, double tolerance,
                                      SweepScratch& scratch);
// Sum of (p_i - p_0) x (p_i+1 - p_0) over the closed loop: twice its area vector when planar.
glm::dvec3 LoopNewellNormal(const std::vector<glm::dvec3>& loop);
// The cross-sections joined by MeshSectionRings, with caps for a solid.
geometry::ShapeMesh MeshSectionedSolid(const geometry::CrossSections& sections, bool caps);
geometry::ShapeMesh MeshSectionedSolid(const geometry::CrossSections& sections, bool caps,
                                       SweepScratch& scratch);
// The profile placed at every directrix point in the frame whose x axis is the part of
// `reference` across the tangent, walls joined, open ends capped. Empty for a zero reference
// or too short a directrix or loop; empty with a warning when the reference runs along it.
geometry::ShapeMesh SweepFixedReference(double scale, bool closed,
                                        const geometry::ProfileOutline& profile,
                                        const geometry::SampledCurve& directrix,
                                        const glm::dvec3& reference);
geometry::ShapeMesh SweepFixedReference(double scale, bool closed,
                                        const geometry::ProfileOutline& profile,
                                        const geometry::SampledCurve& directrix,
                                        const glm::dvec3& reference, SweepScratch& scratch);

// AddFace of the triangle, its last two corners exchanged when it would face against `side`.
void AddOrientedTriangle(geometry::MeshBuffer& mesh, const glm::dvec3& p0, glm::dvec3 p1,
                         glm::dvec3 p2, const glm::dvec3& side);

}  // namespace tessellation
