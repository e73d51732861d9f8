// The half-space plane clip: closed meshes cut directly by one plane, the kept side closed by
// ear-clipped caps, with process-wide counters of how the attempts ended.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "boolean.h"
#include "boolean_internal.h"

namespace boolean {

namespace {

using geometry::ShapeMesh;
using Key = std::array<int64_t, 3>;

// Compared with the length of a cross product, so it bounds twice a triangle's area. It is
// absolute and does not grow with the mesh, unlike the tolerances in ClipMeshByPlane.
constexpr double kFanTriangle = 1e-10;
// Quotients from here on do not fit a signed 64-bit integer.
constexpr double kKeyLimit = 9223372036854775808.0;

// Relaxed order is enough because the counters are plain tallies and no other data is published
// through them.
void Count(std::atomic<int32_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

// The tie on item makes the order total. A probe with item 0 therefore sorts no later than any
// entry of the same key, which is what findStart's lower_bound relies on.
bool KeyLess(const KeyedItem& a, const KeyedItem& b) {
  return a.key != b.key ? a.key < b.key : a.item < b.item;
}

// Map drops the part of p along the normal, so points that lie within tolerance of the plane lose
// only that small offset.
struct ClipFrame {
  glm::dvec3 point{0.0};
  glm::dvec3 u{0.0};
  glm::dvec3 v{0.0};
  glm::dvec2 Map(const glm::dvec3& p) const {
    return {glm::dot(p - point, u), glm::dot(p - point, v)};
  }
};

// The plane's 2D frame: its normal u x v is -n, so loops around material run counter-clockwise.
ClipFrame MakeFrame(const glm::dvec3& point, const glm::dvec3& n) {
  const glm::dvec3 m = -n;
  // The helper axis must not be parallel to n, or u would have no length to normalise. When |n.x|
  // is 0.9 or more, |n.y| is at most about 0.44, so the y axis is far enough off. For n = (0,0,1)
  // this gives u = (1,0,0) and v = (0,-1,0).
  const glm::dvec3 h = std::fabs(n.x) < 0.9 ? glm::dvec3(1.0, 0.0, 0.0) : glm::dvec3(0.0, 1.0, 0.0);
  ClipFrame frame;
  frame.point = point;
  frame.u = glm::normalize(h - glm::dot(h, m) * m);
  frame.v = glm::cross(m, frame.u);
  return frame;
}

// Returns twice the signed area, positive for counter-clockwise loops: a unit square gives 2.
// CapLoops uses only the sign and the relative size, so the factor does no harm.
double LoopArea(const std::vector<glm::dvec2>& loop) {
  double area = 0.0;
  for (size_t k = 0; k < loop.size(); ++k) {
    const glm::dvec2& a = loop[k];
    const glm::dvec2& b = loop[(k + 1) % loop.size()];
    area += a.x * b.y - a.y * b.x;
  }
  return area;
}

// Cuts one triangle into `out`; false when it lies in the plane.
bool CutTriangle(const glm::dvec3 (&c)[3], const glm::dvec3& point, const glm::dvec3& n,
                 double planeTol, ShapeMesh& out, ClipScratch& scratch) {
  double d[3];
  int side[3];
  for (int k = 0; k < 3; ++k) {
    d[k] = glm::dot(n, c[k] - point);
    // 1 is the kept side, the one the normal points to, and 0 means on the plane within planeTol.
    // All later decisions use these classes rather than the raw distances, so they cannot disagree
    // about a corner.
    side[k] = d[k] > planeTol ? 1 : (d[k] < -planeTol ? -1 : 0);
  }
  if (side[0] == 0 && side[1] == 0 && side[2] == 0) return false;
  // Nothing of the triangle is kept. One that merely touches the plane with an edge from below
  // adds no segment either; the kept triangle across that edge supplies it.
  if (side[0] != 1 && side[1] != 1 && side[2] != 1) return true;

  std::vector<glm::dvec3>& polygon = scratch.polygon;
  std::vector<uint8_t>& onPlane = scratch.onPlane;
  polygon.clear();
  onPlane.clear();
  // Walks the outline, keeping corners that are above or on the plane and adding a point where an
  // edge passes from one strict side to the other. Sides 1,-1,-1 give three points, and 1,1,-1
  // give four.
  for (int k = 0; k < 3; ++k) {
    const int next = (k + 1) % 3;
    if (side[k] >= 0) {
      polygon.push_back(c[k]);
      onPlane.push_back(side[k] == 0);
    }
    if ((side[k] > 0 && side[next] < 0) || (side[k] < 0 && side[next] > 0)) {
      // The distances have opposite signs, so the divisor is not zero and s lies between 0 and 1:
      // distances 3 and -1 give s = 0.75. The neighbour may walk this edge from its other end and
      // round differently, so ends are later matched by key, not by exact value.
      const double s = d[k] / (d[k] - d[next]);
      polygon.push_back(c[k] + s * (c[next] - c[k]));
      onPlane.push_back(1);
    }
  }
  const size_t m = polygon.size();
  // A triangle cut by a plane stays convex, so a fan from the first point covers it. Each fan
  // triangle gets its own three vertices with one flat normal.
  for (size_t j = 2; j < m; ++j) {
    const glm::dvec3 cross = glm::cross(polygon[j - 1] - polygon[0], polygon[j] - polygon[0]);
    const double length = glm::length(cross);
    // Slivers are left out because their normal would be unreliable. The negated test also drops a
    // NaN length. The segments below are still collected, so the cap outline does not lose a
    // piece.
    if (!(length > kFanTriangle)) continue;
    const glm::dvec3 normal = cross / length;
    out.AddPoint(polygon[0], normal);
    out.AddPoint(polygon[j - 1], normal);
    out.AddPoint(polygon[j], normal);
    out.AddIndexedFace(out.vertexCount - 3, out.vertexCount - 2, out.vertexCount - 1);
  }
  // At least one corner is strictly above here, so a triangle yields at most one segment.
  // Reversing it makes the cap run along the shared edge opposite to this triangle, as
  // neighbouring faces of a closed surface must.
  for (size_t j = 0; j < m; ++j) {
    const size_t next = (j + 1) % m;
    if (onPlane[j] && onPlane[next]) {
      ClipSegment segment;
      segment.start = polygon[next];  // against the polygon's order
      segment.end = polygon[j];
      scratch.segments.push_back(segment);
    }
  }
  return true;
}

// Chains the segments into closed loops (kept when of three points or more); the reason
// counter when they do not chain.
bool ChainSegments(double mergeTol, ClipScratch& scratch, PlaneClipStats& stats) {
  std::vector<ClipSegment>& segments = scratch.segments;
  scratch.starts.clear();
  for (uint32_t s = 0; s < segments.size(); ++s) {
    if (!PointKey(segments[s].start, mergeTol, segments[s].startKey) ||
        !PointKey(segments[s].end, mergeTol, segments[s].endKey)) {
      Count(stats.chain);
      return false;
    }
    scratch.starts.push_back(KeyedItem{segments[s].startKey, s});
  }
  std::sort(scratch.starts.begin(), scratch.starts.end(), KeyLess);
  for (size_t i = 1; i < scratch.starts.size(); ++i) {
    // Two segments leaving one point would make the next step ambiguous, for instance where two
    // outlines touch at a point. The clip is given up rather than guessing a path.
    if (scratch.starts[i].key == scratch.starts[i - 1].key) {
      Count(stats.chain);
      return false;
    }
  }
  auto findStart = [&](const Key& key) -> int64_t {
    auto found =
        std::lower_bound(scratch.starts.begin(), scratch.starts.end(), KeyedItem{key, 0}, KeyLess);
    if (found == scratch.starts.end() || found->key != key) return -1;
    return found->item;
  };
  // Start keys are unique by now, so each segment has at most one successor. The walk must come
  // back to s itself: an end without a successor, or one that runs into a segment already used
  // elsewhere, fails.
  for (uint32_t s = 0; s < segments.size(); ++s) {
    if (segments[s].chained) continue;
    std::vector<glm::dvec3> loop;
    uint32_t current = s;
    for (;;) {
      segments[current].chained = true;
      loop.push_back(segments[current].start);
      const int64_t next = findStart(segments[current].endKey);
      if (next < 0) {
        Count(stats.chain);
        return false;
      }
      if (!segments[next].chained) {
        current = static_cast<uint32_t>(next);
        continue;
      }
      if (next == s) break;
      Count(stats.chain);
      return false;
    }
    // Loops of one or two points enclose no area and are dropped without failing the clip.
    if (loop.size() >= 3) scratch.loops.push_back(std::move(loop));
  }
  return true;
}

// Caps the loops: outer loops with the holes they hold, ear-clipped into `out`.
bool CapLoops(const ClipFrame& frame, ShapeMesh& out, ClipScratch& scratch, PlaneClipStats& stats) {
  const size_t count = scratch.loops.size();
  scratch.loops2D.resize(count);
  scratch.areas.assign(count, 0.0);
  scratch.holeOwner.assign(count, -1);
  for (size_t i = 0; i < count; ++i) {
    scratch.loops2D[i].clear();
    for (const glm::dvec3& p : scratch.loops[i]) scratch.loops2D[i].push_back(frame.Map(p));
    scratch.areas[i] = LoopArea(scratch.loops2D[i]);
  }
  // Negative area marks a hole, and it goes to the smallest outer loop that contains it. With
  // outers of area 200 and 20 both around it, the second owns it. Testing one point of the hole is
  // enough as long as loops do not cross. Loops of zero area are neither outer nor hole and get no
  // cap.
  for (size_t i = 0; i < count; ++i) {
    if (!(scratch.areas[i] < 0.0)) continue;
    int64_t owner = -1;
    for (size_t o = 0; o < count; ++o) {
      if (!(scratch.areas[o] > 0.0)) continue;
      if (!IsPointInPolygon2D(scratch.loops2D[i].front(), scratch.loops2D[o])) continue;
      if (owner < 0 || scratch.areas[o] < scratch.areas[owner]) owner = static_cast<int64_t>(o);
    }
    if (owner < 0) {
      Count(stats.nest);
      return false;
    }
    scratch.holeOwner[i] = static_cast<int32_t>(owner);
  }
  for (size_t o = 0; o < count; ++o) {
    if (!(scratch.areas[o] > 0.0)) continue;
    scratch.rings.clear();
    scratch.ringPoints.clear();
    // Rings and ringPoints must grow in the same order, outer loop first and then its holes,
    // because the triangulator's indices count through the rings as one list. They pick the
    // original 3D points, so nothing is mapped back from 2D.
    auto addRing = [&](size_t loop) {
      scratch.rings.push_back(scratch.loops2D[loop]);
      scratch.ringPoints.insert(scratch.ringPoints.end(), scratch.loops[loop].begin(),
                                scratch.loops[loop].end());
    };
    addRing(o);
    for (size_t h = 0; h < count; ++h) {
      if (scratch.holeOwner[h] == static_cast<int32_t>(o)) addRing(h);
    }
    scratch.triangulator.TriangulateRings(scratch.rings);
    const std::vector<uint32_t>& indices = scratch.triangulator.Output();
    if (indices.empty()) {
      Count(stats.earcut);
      return false;
    }
    for (size_t k = 0; k + 2 < indices.size(); k += 3) {
      out.AddFace(scratch.ringPoints[indices[k]], scratch.ringPoints[indices[k + 1]],
                  scratch.ringPoints[indices[k + 2]]);
    }
  }
  return true;
}

}  // namespace

// Rounds to a grid of tolerance-sized cells: 0.26 with tolerance 0.1 gives 3. Equal keys mean the
// points are within about one tolerance on each axis, but close points can still fall into
// neighbouring cells. On false, key may be partly written.
bool PointKey(const glm::dvec3& p, double tolerance, Key& key) {
  for (int axis = 0; axis < 3; ++axis) {
    const double quotient = p[axis] / tolerance;
    // Tested before rounding because llround has no defined result for values that do not fit.
    // Written so that NaN fails as well.
    if (!(quotient > -kKeyLimit && quotient < kKeyLimit)) return false;
    key[axis] = std::llround(quotient);
  }
  return true;
}

// Even-odd rule: counts the edges crossed by a ray towards +x. An empty ring gives false, since
// the loop does not run.
bool IsPointInPolygon2D(const glm::dvec2& point, std::span<const glm::dvec2> ring) {
  bool inside = false;
  const size_t n = ring.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const glm::dvec2& a = ring[i];
    const glm::dvec2& b = ring[j];
    // The half-open comparison counts a vertex at the ray's height consistently for both its
    // edges. It also skips horizontal edges, so b.y - a.y is not zero in the division.
    if ((point.y < a.y) != (point.y < b.y) &&
        point.x < (point.y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x) {
      inside = !inside;
    }
  }
  return inside;
}

bool IsClosedMesh(std::span<const ShapeMesh> meshes, double tolerance) {
  BoolWorkspace workspace;
  return IsClosedMesh(meshes, tolerance, workspace);
}

// Closed means that every directed edge occurs once and its reverse occurs too. Corners are
// numbered across all the meshes together, so separate meshes may close each other.
bool IsClosedMesh(std::span<const ShapeMesh> meshes, double tolerance, BoolWorkspace& workspace) {
  ClipScratch& scratch = workspace.Scratch().clip;
  scratch.corners.clear();
  uint32_t corner = 0;
  for (const ShapeMesh& mesh : meshes) {
    for (size_t i = 0; i < 3 * size_t{mesh.triangleCount}; ++i) {
      KeyedItem keyed;
      if (!PointKey(mesh.Position(mesh.indexData[i]), tolerance, keyed.key)) return false;
      keyed.item = corner++;
      scratch.corners.push_back(keyed);
    }
  }
  // Corners of one key share one number (the rank of the key).
  std::sort(scratch.corners.begin(), scratch.corners.end(), KeyLess);
  scratch.cornerIds.assign(corner, 0);
  uint32_t id = 0;
  for (size_t i = 0; i < scratch.corners.size(); ++i) {
    if (i > 0 && scratch.corners[i].key != scratch.corners[i - 1].key) ++id;
    scratch.cornerIds[scratch.corners[i].item] = id;
  }
  scratch.edges.clear();
  for (uint32_t c = 0; c + 2 < corner; c += 3) {
    const uint32_t a = scratch.cornerIds[c], b = scratch.cornerIds[c + 1],
                   d = scratch.cornerIds[c + 2];
    // A triangle with two corners merged would only add an edge and its own reverse. Skipping it
    // lets its two neighbours pair up directly.
    if (a == b || b == d || d == a) continue;
    scratch.edges.emplace_back(a, b);
    scratch.edges.emplace_back(b, d);
    scratch.edges.emplace_back(d, a);
  }
  if (scratch.edges.empty()) return false;
  std::sort(scratch.edges.begin(), scratch.edges.end());
  for (size_t i = 0; i < scratch.edges.size(); ++i) {
    // Repeats are adjacent after the sort. One means that more than two faces meet at the edge, or
    // that two neighbours have opposite winding.
    if (i > 0 && scratch.edges[i] == scratch.edges[i - 1]) return false;
    const std::pair<uint32_t, uint32_t> reverse(scratch.edges[i].second, scratch.edges[i].first);
    if (!std::binary_search(scratch.edges.begin(), scratch.edges.end(), reverse)) return false;
  }
  return true;
}

bool IsPlaneClipEnabled() {
  // Read once per process, so later changes to the environment have no effect. Only presence
  // counts: a value of 0 enables it too.
  static const bool enabled = std::getenv("STRAVO_PLANE_CLIP") != nullptr;
  return enabled;
}

PlaneClipStats& GetPlaneClipStats() {
  // Both statics are made under the language's one-time initialisation, so the first use from
  // several workers zeroes and registers exactly once.
  static PlaneClipStats stats;
  // Registered after stats is constructed, so the handler runs before stats would be destroyed at
  // exit.
  static const bool registered = [] { return std::atexit(PrintPlaneClipStats) == 0; }();
  (void)registered;
  return stats;
}

void PrintPlaneClipStats() {
  if (std::getenv("STRAVO_PLANE_CLIP_STATS") == nullptr) return;
  const PlaneClipStats& s = GetPlaneClipStats();
  std::fprintf(stderr,
               "PLANECLIP tries=%ld done=%ld notClosed=%ld inPlane=%ld chain=%ld nest=%ld "
               "earcut=%ld empty=%ld\n",
               static_cast<long>(s.tries.load()), static_cast<long>(s.done.load()),
               static_cast<long>(s.notClosed.load()), static_cast<long>(s.inPlane.load()),
               static_cast<long>(s.chain.load()), static_cast<long>(s.nest.load()),
               static_cast<long>(s.earcut.load()), static_cast<long>(s.empty.load()));
}

bool ClipMeshByPlane(std::span<const ShapeMesh> meshes, const glm::dvec3& point,
                     const glm::dvec3& normal, ShapeMesh& result) {
  BoolWorkspace workspace;
  return ClipMeshByPlane(meshes, point, normal, result, workspace);
}

// Keeps the side the normal points to and treats the meshes as one solid. On false, result is
// untouched, as the output is built in a local mesh and moved over only at the end.
bool ClipMeshByPlane(std::span<const ShapeMesh> meshes, const glm::dvec3& point,
                     const glm::dvec3& normal, ShapeMesh& result, BoolWorkspace& workspace) {
  PlaneClipStats& stats = GetPlaneClipStats();
  // Counted before the input checks. A zero or non-finite normal and input without triangles
  // return without a reason counter, so tries can exceed the sum of the others.
  Count(stats.tries);
  const double normalLength = glm::length(normal);
  if (!(normalLength > 0.0) || !std::isfinite(normalLength)) return false;
  const glm::dvec3 n = normal / normalLength;
  if (meshes.empty()) return false;

  glm::dvec3 lo(1e300), hi(-1e300);
  uint64_t triangles = 0;
  for (const ShapeMesh& mesh : meshes) {
    for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
      lo = glm::min(lo, mesh.Position(v));
      hi = glm::max(hi, mesh.Position(v));
    }
    triangles += mesh.triangleCount;
  }
  if (triangles == 0) return false;
  const double diagonal = glm::length(hi - lo);
  // Both tolerances scale with the box: a diagonal of 10 gives about 1e-6 for merging and 1e-8 for
  // the plane. The added constants keep them above zero when all points coincide.
  const double mergeTol = diagonal * 1e-7 + 1e-10;
  const double planeTol = diagonal * 1e-9 + 1e-12;
  // A key that does not fit (huge or non-finite coordinates) counts as not closed.
  if (!IsClosedMesh(meshes, mergeTol, workspace)) {
    Count(stats.notClosed);
    return false;
  }

  ClipScratch& scratch = workspace.Scratch().clip;
  // CutTriangle and ChainSegments only append to these, so leftovers from an earlier clip in the
  // same workspace would enter this one.
  scratch.segments.clear();
  scratch.loops.clear();
  ShapeMesh out;
  out.vertexData.reserve(18 * triangles);
  out.indexData.reserve(3 * triangles);
  for (const ShapeMesh& mesh : meshes) {
    for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
      const uint32_t* corner = &mesh.indexData[3 * size_t{t}];
      const glm::dvec3 c[3] = {mesh.Position(corner[0]), mesh.Position(corner[1]),
                               mesh.Position(corner[2])};
      // A face lying in the plane ends the whole attempt, not just this triangle.
      if (!CutTriangle(c, point, n, planeTol, out, scratch)) {
        Count(stats.inPlane);
        return false;
      }
    }
  }
  // Without segments the plane cut nothing, so out holds whatever lay on the kept side and needs
  // no cap. If that is nothing, the check below reports failure rather than an empty result.
  if (!scratch.segments.empty()) {
    if (!ChainSegments(mergeTol, scratch, stats)) return false;
    if (!CapLoops(MakeFrame(point, n), out, scratch, stats)) return false;
  }
  if (out.triangleCount == 0) {
    Count(stats.empty);
    return false;
  }
  Count(stats.done);
  result = std::move(out);
  return true;
}

}  // namespace boolean
