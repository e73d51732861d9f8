// Swept disks: a circle, or an annulus, carried along a mitred directrix into a closed tube
// whose every triangle is oriented by its place about the directrix.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "tessellation.h"
#include "tessellation_internal.h"

namespace tessellation {

namespace {

// Builds the mesh in three passes over shared scratch lists. The directrix is first reduced to
// stations, then the profile's ring is slid from station to station onto each mitre plane, and
// finally neighbouring rings are joined by walls and an open tube gets its ends. Faces are turned
// by comparing their normal with a direction away from the tube's centre, so the winding of the
// input ring does not matter. The early exits all come before the first face is added, so rejected
// input gives an empty mesh rather than a partial one.
constexpr double kRingClosing = 1e-4;  // a ring's last point this close to its first repeats it
constexpr double kSeamClosing = 1e-4;  // a closed directrix whose ends meet this close

}  // namespace

// The corners p1 and p2 are copies, so the swap leaves the caller's points alone. With p0 (0,0,0),
// p1 (1,0,0), p2 (0,1,0) the normal is +z; a side of (0,0,-1) gives a dot product of -1 and the
// two are exchanged. A product of exactly zero keeps the given order.
void AddOrientedTriangle(geometry::MeshBuffer& mesh, const glm::dvec3& p0, glm::dvec3 p1,
                         glm::dvec3 p2, const glm::dvec3& side) {
  if (glm::dot(glm::cross(p1 - p0, p2 - p0), side) < 0.0) std::swap(p1, p2);
  mesh.AddFace(p0, p1, p2);
}

geometry::ShapeMesh SweepCircular(double scale, bool closed,
                                  const geometry::ProfileOutline& profile, double radius,
                                  const geometry::SampledCurve& directrix,
                                  const glm::dvec3& reference, double innerRadius) {
  SweepScratch scratch;
  return SweepCircular(scale, closed, profile, radius, directrix, reference, innerRadius, scratch);
}

// Only the outer curve is passed on: the bore of a hollow disk comes from innerRadius, not from
// the profile's holes.
geometry::ShapeMesh SweepCircular(double scale, bool closed,
                                  const geometry::ProfileOutline& profile, double radius,
                                  const geometry::SampledCurve& directrix,
                                  const glm::dvec3& reference, double innerRadius,
                                  SweepScratch& scratch) {
  // Logged as a plain text: the braces are part of it, not a placeholder.
  spdlog::default_logger_raw()->log(spdlog::level::debug,
                                    spdlog::string_view_t("[SweepCircular({})]"));
  // The directrix is cleaned once, by BuildDiskSweep: a second pass would keep every point.
  return ShapeMeshFromMeshBuffer(BuildDiskSweep(scale, closed, profile.outerCurve.points, radius,
                                                directrix.points, reference, innerRadius, scratch));
}

geometry::MeshBuffer BuildDiskSweep(double scale, bool closed, std::span<const glm::dvec3> ring,
                                    double radius, std::span<const glm::dvec3> directrix,
                                    const glm::dvec3& reference, double innerRadius,
                                    SweepScratch& scratch) {
  geometry::MeshBuffer mesh;
  // Written as negated comparisons so that a NaN radius fails them too.
  if (!(radius > 0.0) || !std::isfinite(radius) || !(innerRadius >= 0.0) ||
      !(innerRadius < radius)) {
    return mesh;
  }
  if (!AllFinite(ring) || !PrepareSweepStations(scale, closed, directrix, reference, scratch)) {
    return mesh;
  }
  const std::vector<glm::dvec3>& points = scratch.directrix;
  const std::vector<MitreStation>& stations = scratch.stations;

  // Rings of equal length, station by station: point j of station s at s * m + j.
  const size_t m = ring.size();
  std::vector<glm::dvec3>& rings = scratch.ringPoints;
  rings.clear();
  rings.reserve(stations.size() * m);
  const SweepFrame frame = ComputeSweepFrame(stations[0].tangent, reference);
  for (size_t s = 0; s < stations.size(); ++s) {
    const MitreStation& station = stations[s];
    for (size_t j = 0; j < m; ++j) {
      const glm::dvec3 q = s == 0 ? station.point - ring[j].x * frame.u - ring[j].y * frame.v
                                  : rings[(s - 1) * m + j];
      // Slides q along the arriving tangent until it lies in the mitre plane. For a station at
      // (0,0,5) with tangent +z and q (1,0,0), a mitre along +z gives k = 5, while one halfway
      // between +x and +z gives k = 4: the inside of the bend is shorter.
      const double k =
          glm::dot(station.point - q, station.mitre) / glm::dot(station.mitre, station.tangent);
      rings.push_back(q + k * station.tangent);
    }
  }

  // A ring's closing point goes; every ring must then keep the first ring's length.
  size_t r = m;
  for (size_t s = 0; s < stations.size(); ++s) {
    size_t length = m;
    // Only the count shrinks; the stored stride stays m, so a ring of 33 points with a repeated
    // end is walked as 32 but still indexed by 33.
    if (m > 1 && glm::distance(rings[s * m + m - 1], rings[s * m]) < kRingClosing) --length;
    if (s == 0) r = length;
    // Walls join point j to point j of the next ring, which needs one common length.
    if (length != r) return mesh;
  }
  if (r < 3) return mesh;
  const size_t last = stations.size() - 1;
  if (closed && glm::distance(points.back(), points.front()) < kSeamClosing) {
    // Reusing the first ring's exact points makes the last walls end where the first ones start,
    // without a gap from rounding.
    std::copy(rings.begin(), rings.begin() + m, rings.begin() + last * m);
  }

  const bool hollow = innerRadius > 0.0;
  const double ratio = innerRadius / radius;
  auto at = [&](size_t s, size_t j) -> const glm::dvec3& { return rings[s * m + j]; };
  auto inner = [&](size_t s, size_t j) {
    return InnerRingPoint(stations[s].point, rings[s * m + j], ratio);
  };
  const size_t tubes = hollow ? 2 : 1;
  // Exact for both kinds: a solid open tube with r = 4 and last = 2 has 16 wall and 8 cap
  // triangles, and 2 * 1 * 4 * 3 = 24. A hollow one doubles both parts.
  const size_t triangles = 2 * tubes * r * (last + (closed ? 0 : 1));
  mesh.vertexData.reserve(18 * triangles);
  mesh.indexData.reserve(3 * triangles);
  mesh.planeIds.reserve(triangles);

  for (size_t s = 1; s <= last; ++s) {
    for (size_t j = 0; j < r; ++j) {
      const size_t next = j + 1 == r ? 0 : j + 1;
      const glm::dvec3& a = at(s - 1, j);
      const glm::dvec3& b = at(s - 1, next);
      const glm::dvec3& c = at(s, next);
      const glm::dvec3& d = at(s, j);
      // The middle of the ring edge seen from the station's centre serves both triangles of the
      // quad; the bore's walls take its negative to face the axis.
      const glm::dvec3 outward = (a + b) / 2.0 - stations[s - 1].point;
      AddOrientedTriangle(mesh, a, b, c, outward);
      AddOrientedTriangle(mesh, a, c, d, outward);
      if (hollow) {
        const glm::dvec3 ai = inner(s - 1, j);
        const glm::dvec3 ci = inner(s, next);
        AddOrientedTriangle(mesh, ai, inner(s - 1, next), ci, -outward);
        AddOrientedTriangle(mesh, ai, ci, inner(s, j), -outward);
      }
    }
  }

  if (!closed) {
    const size_t ends[2] = {0, last};
    // Each side points out of the tube past its end, away from the neighbouring directrix point.
    const glm::dvec3 sides[2] = {points[0] - points[1], points[last] - points[last - 1]};
    for (int e = 0; e < 2; ++e) {
      const size_t b = ends[e];
      for (size_t j = 0; j < r; ++j) {
        const size_t next = j + 1 == r ? 0 : j + 1;
        if (hollow) {
          AddOrientedTriangle(mesh, at(b, j), at(b, next), inner(b, next), sides[e]);
          AddOrientedTriangle(mesh, at(b, j), inner(b, next), inner(b, j), sides[e]);
        } else {
          AddOrientedTriangle(mesh, stations[b].point, at(b, j), at(b, next), sides[e]);
        }
      }
    }
  }
  return mesh;
}

}  // namespace tessellation
