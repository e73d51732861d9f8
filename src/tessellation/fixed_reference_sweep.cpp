// Fixed-reference sweeps: the profile placed at every directrix point in a frame whose x axis
// is the fixed reference made perpendicular to the tangent, joined ring to ring and capped.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tessellation.h"
#include "tessellation_internal.h"

namespace tessellation {

namespace {

// Directrix and profile points closer than this many metres (divided by the scale) merge.
constexpr double kFixedReferenceMetres = 1e-6;
constexpr double kUsableDirection = 1e-6;

glm::dvec3 Unit(const glm::dvec3& v) { return v / glm::length(v); }

// The placed point of profile point (p.x, p.y) at a station.
glm::dvec3 Place(const glm::dvec3& origin, const glm::dvec3& x, const glm::dvec3& y,
                 const glm::dvec3& p) {
  return origin + p.x * x + p.y * y;
}

struct StationFrame {
  glm::dvec3 origin{0.0};
  glm::dvec3 x{0.0};
  glm::dvec3 y{0.0};
};

}  // namespace

geometry::ShapeMesh SweepFixedReference(double scale, bool closed,
                                        const geometry::ProfileOutline& profile,
                                        const geometry::SampledCurve& directrix,
                                        const glm::dvec3& reference) {
  SweepScratch scratch;
  return SweepFixedReference(scale, closed, profile, directrix, reference, scratch);
}

geometry::ShapeMesh SweepFixedReference(double scale, bool closed,
                                        const geometry::ProfileOutline& profile,
                                        const geometry::SampledCurve& directrix,
                                        const glm::dvec3& reference, SweepScratch& scratch) {
  if (profile.isComposite) {
    geometry::ShapeMesh mesh = geometry::InitShapeMesh();
    for (const geometry::ProfileOutline& member : profile.memberProfiles) {
      geometry::ShapeMesh part =
          SweepFixedReference(scale, closed, member, directrix, reference, scratch);
      geometry::AddGeometry(mesh, std::move(part), glm::dmat4(1.0), 1.0, 1.0, 1.0, glm::dvec3(0.0));
    }
    return mesh;
  }
  const double tolerance = kFixedReferenceMetres / scale;
  const double referenceLength = glm::length(reference);
  if (!(referenceLength > 0.0) || !std::isfinite(referenceLength) || !AllFinite(directrix.points)) {
    return geometry::InitShapeMesh();
  }
  const glm::dvec3 r = reference / referenceLength;

  std::vector<glm::dvec3>& points = scratch.directrix;
  points.clear();
  points.reserve(directrix.points.size());
  for (const glm::dvec3& p : directrix.points) {
    if (points.empty() || glm::distance(p, points.back()) > tolerance) points.push_back(p);
  }
  if (points.size() < 2) return geometry::InitShapeMesh();
  if (closed) {
    if (glm::distance(points.back(), points.front()) < tolerance) points.pop_back();
    if (points.size() < 3) return geometry::InitShapeMesh();
  }

  // The loops in (x, y): the outer one counter-clockwise, the holes clockwise.
  std::vector<std::vector<glm::dvec3>>& loops = scratch.rings;
  loops.resize(1 + profile.holeCurves.size());
  for (size_t l = 0; l < loops.size(); ++l) {
    const std::vector<glm::dvec3>& source =
        l == 0 ? profile.outerCurve.points : profile.holeCurves[l - 1].points;
    if (!AllFinite(source)) return geometry::InitShapeMesh();
    CopyOpenRing(source, tolerance, loops[l]);
    if (loops[l].size() < 3) return geometry::InitShapeMesh();
    const double area = RingArea2(loops[l]);
    if (l == 0 ? area <= 0.0 : area > 0.0) std::reverse(loops[l].begin(), loops[l].end());
  }

  const size_t n = points.size();
  SectionList& sections = scratch.sections;
  sections.resize(closed ? n + 1 : n);
  StationFrame ends[2];
  for (size_t i = 0; i < n; ++i) {
    // The ends take the unit direction of their segment: a segment the clean-up kept may be
    // shorter than the test below in a model whose unit is larger than the metre.
    glm::dvec3 t;
    if (!closed && i == 0) {
      t = Unit(points[1] - points[0]);
    } else if (!closed && i + 1 == n) {
      t = Unit(points[n - 1] - points[n - 2]);
    } else {
      const glm::dvec3& before = points[(i + n - 1) % n];
      const glm::dvec3& after = points[(i + 1) % n];
      t = Unit(after - points[i]) + Unit(points[i] - before);
    }
    if (!(glm::length(t) >= kUsableDirection)) return geometry::InitShapeMesh();
    t = Unit(t);
    glm::dvec3 x = r - t * glm::dot(t, r);
    if (!(glm::length(x) >= kUsableDirection)) {
      spdlog::warn("[SweepFixedReference()] FixedReference is parallel to the directrix tangent");
      return geometry::InitShapeMesh();
    }
    x = Unit(x);
    const glm::dvec3 y = glm::cross(t, x);
    if (i == 0) ends[0] = {points[i], x, y};
    if (i + 1 == n) ends[1] = {points[i], x, y};
    std::vector<std::vector<glm::dvec3>>& section = sections[i];
    section.resize(loops.size());
    for (size_t l = 0; l < loops.size(); ++l) {
      std::vector<glm::dvec3>& ring = section[l];
      ring.clear();
      ring.reserve(loops[l].size() + 1);
      for (const glm::dvec3& p : loops[l]) ring.push_back(Place(points[i], x, y, p));
      ring.push_back(ring.front());
    }
  }
  if (closed) sections[n] = sections[0];

  geometry::MeshBuffer mesh = MeshSectionRings(sections, false, tolerance, scratch);
  if (mesh.triangleCount == 0 || closed) return ShapeMeshFromMeshBuffer(std::move(mesh));

  // One triangulation of the profile serves both caps; the points the ear clipper passes over
  // on straight runs are put back, since the walls stop at each of them.
  std::vector<glm::dvec3>& profilePoints = scratch.capPoints;
  profilePoints.clear();
  for (const std::vector<glm::dvec3>& loop : loops) {
    profilePoints.insert(profilePoints.end(), loop.begin(), loop.end());
  }
  scratch.triangulator.TriangulateRings(loops);
  std::vector<uint32_t>& triples = scratch.triples;
  triples.assign(scratch.triangulator.Output().begin(), scratch.triangulator.Output().end());
  RepairCapJunctions(profilePoints, triples);
  for (int cap = 0; cap < 2; ++cap) {
    const StationFrame& frame = ends[cap];
    for (size_t t = 0; t + 2 < triples.size(); t += 3) {
      const glm::dvec3& pa = profilePoints[triples[t]];
      uint32_t b = triples[t + 1];
      uint32_t c = triples[t + 2];
      const double q = (profilePoints[b].x - pa.x) * (profilePoints[c].y - pa.y) -
                       (profilePoints[b].y - pa.y) * (profilePoints[c].x - pa.x);
      // The start cap faces back along the tangent, the end cap forward.
      if (cap == 0 ? q > 0.0 : q <= 0.0) std::swap(b, c);
      mesh.AddFace(Place(frame.origin, frame.x, frame.y, pa),
                   Place(frame.origin, frame.x, frame.y, profilePoints[b]),
                   Place(frame.origin, frame.x, frame.y, profilePoints[c]));
    }
  }
  return ShapeMeshFromMeshBuffer(std::move(mesh));
}

}  // namespace tessellation
