// Profile sweeps along a directrix with mitred joints: the directrix clean-up, the stations and
// their frames shared with the swept disk, the walls and end caps, and the reference direction
// a sweep takes from its surface.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "tessellation.h"
#include "tessellation_internal.h"

namespace tessellation {

namespace {

// Carries a profile along a polyline and meshes the walls between its positions, with two caps
// when the directrix is open. SweepAlongDirectrix closes the profile loops and passes them to
// BuildMitredSweep, which gets a cleaned directrix and one mitre plane per point from
// PrepareSweepStations. The first ring is placed through a SweepFrame; each later ring is the one
// before it, slid onto the next mitre plane, so rings must be built in station order. SweepScratch
// carries the results between these steps. GetSurfaceNormal derives a direction from a surface, or
// zero where it has none.
constexpr double kTurnBack = -0.999999;
// Compared with the length of the reference's part across the tangent; at or below this the
// reference counts as zero or parallel to the tangent.
constexpr double kUsableReference = 1e-12;
constexpr double kRingMerge = 1e-9;    // per axis, between neighbours of one ring
constexpr double kLoopClosing = 1e-9;  // a loop whose ends lie this close is closed
// A cap triangle whose corner angle has a sine below this is too flat to tell its winding.
constexpr double kFlatTriangle = 1e-9;

// A zero vector gives NaN here, so callers either rule it out first or test the result with
// AllFinite.
glm::dvec3 Unit(const glm::dvec3& v) { return v / glm::length(v); }

// Tests a box, not a sphere: points 0.9e-9 apart on each axis match at 1e-9 although their
// distance is about 1.56e-9.
bool SameWithin(const glm::dvec3& a, const glm::dvec3& b, double distance) {
  return std::fabs(a.x - b.x) <= distance && std::fabs(a.y - b.y) <= distance &&
         std::fabs(a.z - b.z) <= distance;
}

// Q moved along the station's tangent onto its mitre plane.
glm::dvec3 OntoMitre(const glm::dvec3& q, const MitreStation& station) {
  // Solves for the shift that puts q on the plane through station.point with normal mitre. Turning
  // from x to y at the origin, with tangent (1, 0, 0) and mitre (0.707, 0.707, 0), q = (-5, 1, 0)
  // gives k = 2.828 / 0.707 = 4 and lands on (-1, 1, 0). The divisor is the cosine of half the
  // turn, which the kTurnBack test keeps away from zero.
  const double k =
      glm::dot(station.point - q, station.mitre) / glm::dot(station.mitre, station.tangent);
  return q + k * station.tangent;
}

}  // namespace

// Expects a unit tangent. The vector v points against the reference's part across the tangent, and
// the sweep subtracts p.x * v, so profile x runs along the reference and profile y along tangent ×
// reference.
SweepFrame ComputeSweepFrame(const glm::dvec3& tangent, const glm::dvec3& reference) {
  SweepFrame frame;
  const glm::dvec3 w = reference - tangent * glm::dot(tangent, reference);
  const double length = glm::length(w);
  if (length > kUsableReference) {
    frame.v = -w / length;
  } else {
    const glm::dvec3& t = tangent;
    // Reordered copies of the tangent come first, then the coordinate axes, at least one of which
    // is not parallel to it. For t = (0, 0, 1) the first candidate equals t and is passed over,
    // and the second, (0, 1, 0), is taken.
    const glm::dvec3 candidates[] = {{t.y, t.x, t.z}, {t.x, t.z, t.y}, {t.z, t.y, t.x},
                                     {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    glm::dvec3 chosen = candidates[5];
    for (const glm::dvec3& c : candidates) {
      if (glm::cross(t, c) != glm::dvec3(0.0)) {
        chosen = c;
        break;
      }
    }
    // The double cross product is minus the part of chosen across t, the same sign convention as
    // in the branch above. For t = (0, 0, 1) and chosen (0, 1, 0) it gives v = (0, -1, 0).
    frame.v = Unit(glm::cross(t, glm::cross(t, chosen)));
  }
  frame.u = Unit(glm::cross(tangent, frame.v));
  return frame;
}

// The points must not be a view of out, which is cleared before they are read.
void CleanDirectrix(std::span<const glm::dvec3> points, double tolerance,
                    std::vector<glm::dvec3>& out) {
  out.clear();
  if (points.empty()) return;
  // A tolerance that is no positive number keeps every distinct point.
  if (!(tolerance > 0.0)) tolerance = 0.0;
  out.reserve(points.size());
  out.push_back(points.back());
  // Walking backwards keeps the last point exactly and lets a crowded first point go: positions 0,
  // 0.5 and 3 with a tolerance of 1 become 0.5 and 3. Each point is measured against the last one
  // kept, not its direct neighbour.
  for (size_t i = points.size() - 1; i-- > 0;) {
    if (glm::distance(points[i], out.back()) > tolerance) out.push_back(points[i]);
  }
  std::reverse(out.begin(), out.end());
}

// Gives one station per point, open or closed. On false, out may hold the stations made so far and
// must not be used.
bool ComputeMitreStations(std::span<const glm::dvec3> points, bool closed,
                          std::vector<MitreStation>& out) {
  out.clear();
  const size_t n = points.size();
  if (n < 2) return false;
  // A closed directrix gets its neighbours across the seam in front and at the end, so that its
  // own first and last points are mitred like the others.
  const size_t extended = closed ? n + 2 : n;
  // For the closed square (0,0), (1,0), (1,1), (0,1), (0,0), index 0 gives (0,1), the point before
  // the seam. Adding differences to the end points keeps the directions right even if the two ends
  // do not match exactly.
  auto at = [&](size_t i) -> glm::dvec3 {
    if (!closed) return points[i];
    if (i == 0) return points[0] + (points[n - 2] - points[n - 1]);
    if (i == n + 1) return points[n - 1] + (points[1] - points[0]);
    return points[i - 1];
  };
  out.reserve(n);
  // A closed directrix runs from 1 to n, so the invented neighbours get no station and the two end
  // branches below are not taken.
  for (size_t i = closed ? 1 : 0; i < (closed ? n + 1 : n); ++i) {
    MitreStation station;
    station.point = at(i);
    if (i == 0) {
      station.tangent = station.mitre = Unit(at(1) - station.point);
    } else if (i + 1 == extended) {
      station.tangent = station.mitre = Unit(station.point - at(i - 1));
    } else {
      const glm::dvec3 a = Unit(station.point - at(i - 1));
      const glm::dvec3 b = Unit(at(i + 1) - station.point);
      // In a near reversal a + b shrinks towards zero and the mitre plane would lie almost along
      // the path, throwing ring points far away.
      if (glm::dot(a, b) < kTurnBack) return false;
      station.mitre = Unit(a + b);
      // The incoming direction is stored because a ring arrives from the previous station along
      // that segment.
      station.tangent = a;
    }
    // Coordinates near the end of the double range give infinite differences.
    if (!AllFinite({&station.mitre, 1}) || !AllFinite({&station.tangent, 1})) return false;
    out.push_back(station);
  }
  return true;
}

bool PrepareSweepStations(double scale, bool closed, std::span<const glm::dvec3> directrix,
                          const glm::dvec3& reference, SweepScratch& scratch) {
  if (!AllFinite(directrix) || !AllFinite({&reference, 1})) return false;
  // The merge distance is set in metres, and dividing by scale brings it into the units of the
  // directrix: at a scale of 0.001 it becomes 1000 times larger. At least two points must survive
  // to form a segment.
  CleanDirectrix(directrix, kDirectrixMergeMetres / scale, scratch.directrix);
  return scratch.directrix.size() >= 2 &&
         ComputeMitreStations(scratch.directrix, closed, scratch.stations);
}

geometry::ShapeMesh SweepAlongDirectrix(double scale, bool closed,
                                        const geometry::ProfileOutline& profile,
                                        const geometry::SampledCurve& directrix,
                                        const glm::dvec3& reference) {
  SweepScratch scratch;
  return SweepAlongDirectrix(scale, closed, profile, directrix, reference, scratch);
}

geometry::ShapeMesh SweepAlongDirectrix(double scale, bool closed,
                                        const geometry::ProfileOutline& profile,
                                        const geometry::SampledCurve& directrix,
                                        const glm::dvec3& reference, SweepScratch& scratch) {
  // Loops: the outer curve, then the holes, each closed so that every edge gets its wall. A
  // hole of fewer than three points encloses nothing and is left out.
  std::vector<std::vector<glm::dvec3>>& loops = scratch.rings;
  loops.resize(1 + profile.holeCurves.size());
  size_t loopCount = 0;
  for (size_t l = 0; l < loops.size(); ++l) {
    const std::vector<glm::dvec3>& points =
        l == 0 ? profile.outerCurve.points : profile.holeCurves[l - 1].points;
    if (!AllFinite(points)) return geometry::InitShapeMesh();
    const bool isClosed =
        points.size() > 1 && glm::distance(points.front(), points.back()) <= kLoopClosing;
    // The repeated end point does not count: a closed triangle has four points and passes with
    // three, while three points of which the last repeats the first are refused.
    if (points.size() - (isClosed ? 1 : 0) < 3) {
      if (l == 0) return geometry::InitShapeMesh();
      continue;
    }
    std::vector<glm::dvec3>& loop = loops[loopCount++];
    loop.assign(points.begin(), points.end());
    // The walls join consecutive points without wrapping around, so the closing edge exists only
    // through this repeated point.
    if (!isClosed) loop.push_back(loop.front());
  }
  loops.resize(loopCount);
  return ShapeMeshFromMeshBuffer(
      BuildMitredSweep(scale, closed, loops, directrix.points, reference, scratch));
}

geometry::MeshBuffer BuildMitredSweep(double scale, bool closed,
                                      const std::vector<std::vector<glm::dvec3>>& loops,
                                      std::span<const glm::dvec3> directrix,
                                      const glm::dvec3& reference, SweepScratch& scratch) {
  geometry::MeshBuffer mesh;
  if (loops.empty() || !PrepareSweepStations(scale, closed, directrix, reference, scratch)) {
    return mesh;
  }
  const std::vector<glm::dvec3>& points = scratch.directrix;
  const std::vector<MitreStation>& stations = scratch.stations;

  // Every ring of every station, station by station; ringStarts[s * loops + l] opens a ring.
  const size_t loopCount = loops.size();
  size_t loopPoints = 0;
  for (const std::vector<glm::dvec3>& loop : loops) loopPoints += loop.size();
  // The walls grow with the product of the two counts, so a small file could ask for terabytes.
  if (static_cast<double>(loopPoints) * static_cast<double>(stations.size()) * 2.0 >
      static_cast<double>(kMaxSweepTriangles)) {
    spdlog::error(
        "[BuildMitredSweep()] {} profile points along {} directrix points exceed {} "
        "triangles",
        loopPoints, stations.size(), kMaxSweepTriangles);
    return mesh;
  }
  std::vector<glm::dvec3>& ringPoints = scratch.ringPoints;
  std::vector<size_t>& ringStarts = scratch.ringStarts;
  ringPoints.clear();
  ringPoints.reserve(stations.size() * loopPoints);
  ringStarts.clear();
  ringStarts.reserve(stations.size() * loopCount + 1);
  // The frame is computed once for the whole sweep; later rings inherit their orientation from it
  // through the ring before.
  const SweepFrame frame = ComputeSweepFrame(stations[0].tangent, reference);
  for (size_t s = 0; s < stations.size(); ++s) {
    for (size_t l = 0; l < loopCount; ++l) {
      const size_t start = ringPoints.size();
      // The start must be stored before the previous ring's end is read below. With a single loop
      // that end is the very entry pushed here.
      ringStarts.push_back(start);
      auto append = [&](const glm::dvec3& q) {
        const glm::dvec3 p = OntoMitre(q, stations[s]);
        // Points that fall together on the mitre plane are stored once, so rings of the same loop
        // can differ in length between stations.
        if (ringPoints.size() > start && SameWithin(p, ringPoints.back(), kRingMerge)) return;
        ringPoints.push_back(p);
      };
      if (s == 0) {
        for (const glm::dvec3& p : loops[l]) {
          // Only x and y of the profile point are used. On an open directrix the result already
          // lies in the first plane and OntoMitre leaves it in place, up to rounding.
          append(stations[0].point - p.x * frame.v - p.y * frame.u);
        }
      } else {
        const size_t from = ringStarts[(s - 1) * loopCount + l];
        const size_t to = ringStarts[(s - 1) * loopCount + l + 1];
        for (size_t i = from; i < to; ++i) append(ringPoints[i]);
      }
    }
  }
  // Closes the last ring, so that ringStarts[r + 1] is the end of ring r for the final one too.
  ringStarts.push_back(ringPoints.size());

  const size_t triangles = 2 * ringPoints.size() + (closed ? 0 : 4 * loopPoints);
  mesh.vertexData.reserve(18 * triangles);
  mesh.indexData.reserve(3 * triangles);
  mesh.planeIds.reserve(triangles);

  for (size_t s = 1; s < stations.size(); ++s) {
    for (size_t l = 0; l < loopCount; ++l) {
      const size_t previous = ringStarts[(s - 1) * loopCount + l];
      const size_t current = ringStarts[s * loopCount + l];
      // Since merging can shorten a ring, the smaller count keeps both indices from running into
      // the next ring.
      const size_t length = std::min(ringStarts[(s - 1) * loopCount + l + 1] - previous,
                                     ringStarts[s * loopCount + l + 1] - current);
      for (size_t j = 1; j < length; ++j) {
        const glm::dvec3& a = ringPoints[previous + j - 1];
        const glm::dvec3& b = ringPoints[previous + j];
        const glm::dvec3& c = ringPoints[current + j - 1];
        const glm::dvec3& d = ringPoints[current + j];
        mesh.AddFace(c, b, a);
        mesh.AddFace(c, d, b);
      }
    }
  }

  if (!closed) {
    // A buffer of its own, because loops may refer to scratch.rings, as it does when
    // SweepAlongDirectrix calls.
    std::vector<std::vector<glm::dvec3>>& capRings = scratch.endRings;
    capRings.resize(loopCount);
    const size_t last = stations.size() - 1;
    const size_t n = points.size();
    // Both normals point out of the sweep, against the first segment and along the last. The
    // clean-up left at least two points with distinct neighbours, so neither length is zero.
    const glm::dvec3 normals[2] = {-Unit(points[1] - points[0]),
                                   Unit(points[n - 1] - points[n - 2])};
    const size_t capStations[2] = {0, last};
    for (int cap = 0; cap < 2; ++cap) {
      for (size_t l = 0; l < loopCount; ++l) {
        const size_t r = capStations[cap] * loopCount + l;
        capRings[l].assign(ringPoints.begin() + ringStarts[r],
                           ringPoints.begin() + ringStarts[r + 1]);
      }
      AddSweepCap(mesh, capRings, normals[cap], scratch);
    }
  }
  return mesh;
}

// Cap points are added anew with the cap's normal instead of sharing the wall's vertices. One
// triangle decides the winding of the whole cap, so the triples must all run the same way round.
void AddSweepCap(geometry::MeshBuffer& mesh, const std::vector<std::vector<glm::dvec3>>& rings,
                 const glm::dvec3& normal, SweepScratch& scratch) {
  // Taken before the points are added: corner numbers count over the rings in order, and base
  // turns them into vertex numbers of the mesh.
  const uint32_t base = mesh.vertexCount;
  for (const std::vector<glm::dvec3>& ring : rings) {
    for (const glm::dvec3& p : ring) mesh.AddPoint(p, normal);
  }
  TriangulateCap(rings, scratch);
  const std::vector<uint32_t>& triples = scratch.triples;
  // The winding test needs a triangle with a usable normal: the repair fans may start flat.
  bool flip = false;
  for (size_t t = 0; t + 2 < triples.size(); t += 3) {
    const glm::dvec3 p0 = mesh.Position(base + triples[t]);
    const glm::dvec3 e1 = mesh.Position(base + triples[t + 1]) - p0;
    const glm::dvec3 e2 = mesh.Position(base + triples[t + 2]) - p0;
    const glm::dvec3 c = glm::cross(e1, e2);
    const double length = glm::length(c);
    // Dividing by both edge lengths would give the sine of the corner angle, so the test does not
    // depend on the size of the cap. Repeated corners give 0 > 0 and are passed over; if no
    // triangle qualifies, the order stays as it is.
    if (length > kFlatTriangle * glm::length(e1) * glm::length(e2) && std::isfinite(length)) {
      flip = glm::dot(c, normal) < 0.0;
      break;
    }
  }
  for (size_t t = 0; t + 2 < triples.size(); t += 3) {
    if (flip) {
      mesh.AddIndexedFace(base + triples[t], base + triples[t + 2], base + triples[t + 1]);
    } else {
      mesh.AddIndexedFace(base + triples[t], base + triples[t + 1], base + triples[t + 2]);
    }
  }
}

// A linear extrusion takes precedence over the other surface kinds. A zero result means no
// direction, and ComputeSweepFrame then falls back to its candidates.
glm::dvec3 GetSurfaceNormal(const geometry::SurfaceDef& surface, const glm::dvec3& point) {
  if (surface.linearExtrusion.active) {
    return ExtrusionSurfaceNormal(surface.linearExtrusion, surface.placement, point);
  }
  if (!surface.bspline.active && !surface.cylinder.active && !surface.revolution.active) {
    // The third column is the placement's local z axis. It is not normalised here;
    // ComputeSweepFrame divides the length out.
    return glm::dvec3(surface.placement[2]);
  }
  // Limit: curved reference surfaces give no normal, and the sweep takes the candidate frame.
  if (surface.bspline.active) std::fputs("Normal to bspline still not implemented\n", stdout);
  if (surface.cylinder.active) std::fputs("Normal to cylinder still not implemented\n", stdout);
  if (surface.revolution.active) {
    std::fputs("Normal to revolution still not implemented\n", stdout);
  }
  return glm::dvec3(0.0);
}

// Looks along the extrusion direction, where the surface shrinks to its curve, finds the curve
// segment nearest to the point and returns the normal there. A curve along x extruded along z
// gives (1, 0, 0) × (0, 0, 1) = (0, -1, 0) before placement.
glm::dvec3 ExtrusionSurfaceNormal(const geometry::LinearExtrusionSurfacePart& extrusion,
                                  const glm::dmat4& placement, const glm::dvec3& point) {
  const std::vector<glm::dvec3>& curve = extrusion.sweptCurve.points;
  const double directionLength = glm::length(extrusion.direction);
  if (curve.size() < 2 || !(directionLength > 0.0)) return glm::dvec3(0.0);
  const glm::dvec3 d = extrusion.direction / directionLength;
  auto across = [&](const glm::dvec3& p) { return p - d * glm::dot(d, p); };
  // The curve is in the surface's local coordinates, so the point is brought there before its part
  // along d is removed.
  const glm::dvec3 q = across(glm::dvec3(glm::inverse(placement) * glm::dvec4(point, 1.0)));

  bool found = false;
  double best = 0.0;
  glm::dvec3 segment(0.0);
  for (size_t i = 0; i + 1 < curve.size(); ++i) {
    const glm::dvec3& a = curve[i];
    const glm::dvec3& b = curve[i + 1];
    if (glm::distance(a, b) == 0.0) continue;
    const glm::dvec3 pa = across(a);
    const glm::dvec3 edge = across(b) - pa;
    const double length2 = glm::dot(edge, edge);
    // Clamping keeps the nearest point on the segment itself. A segment parallel to d shrinks to a
    // point in this view, and t = 0 avoids the division by zero.
    const double t = length2 > 0.0 ? std::clamp(glm::dot(q - pa, edge) / length2, 0.0, 1.0) : 0.0;
    const glm::dvec3 closest = pa + t * edge;
    const double distance2 = glm::dot(q - closest, q - closest);
    // The strict comparison keeps the earlier segment on a tie, as for a point nearest to a shared
    // corner.
    if (!found || distance2 < best) {
      found = true;
      best = distance2;
      // The segment is kept unprojected, since the cross product with d removes its part along d
      // anyway.
      segment = b - a;
    }
  }
  if (!found) return glm::dvec3(0.0);
  const glm::dvec3 n = glm::cross(segment, d);
  if (glm::length(n) == 0.0) return glm::dvec3(0.0);
  // The fourth coordinate 0 leaves out the placement's translation, which must not act on a
  // direction.
  const glm::dvec3 placed = Unit(glm::dvec3(placement * glm::dvec4(n, 0.0)));
  // A placement that flattens the normal to zero makes Unit return NaN, which becomes the zero
  // vector here.
  return AllFinite({&placed, 1}) ? placed : glm::dvec3(0.0);
}

}  // namespace tessellation
