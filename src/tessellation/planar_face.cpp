// Planar faces with holes: a 2D frame in the plane of the outer bound, the search for the bound
// that really encloses the others, and one ear-clipping run over all bounds.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "tessellation.h"
#include "tessellation_internal.h"

namespace tessellation {

namespace {

using geometry::BoundLoop;
using geometry::MeshBuffer;
using Ring = std::vector<glm::dvec2>;

constexpr double kBasisThresholds[] = {100.0, 1.0, 0.01, 0.001};
constexpr double kBasisFallbackMinimum = 1e-8;
constexpr double kOrientationMergeDistance = 1e-9;
// A warp below this share of the face's size is rounding, not a warp.
constexpr double kFlatShare = 1e-10;
// Model units: a face warped by more than this keeps the normal of its basis points.
constexpr double kMaxWarp = 1e-4;
constexpr double kWarpNormalAgreement = 0.99;

struct FaceFrame {
  glm::dvec3 origin{0.0};
  glm::dvec3 x{0.0};
  glm::dvec3 y{0.0};
  glm::dvec3 normal{0.0};
};

bool IsFinite(const glm::dvec3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

glm::dvec2 Project(const FaceFrame& frame, const glm::dvec3& p) {
  const glm::dvec3 d = p - frame.origin;
  return {glm::dot(frame.x, d), glm::dot(frame.y, d)};
}

// The frame of the basis A, B, C, turned so that the outer loop runs counter-clockwise in it.
FaceFrame BuildFaceFrame(const std::vector<glm::dvec3>& outer, const glm::dvec3& a,
                         const glm::dvec3& b, const glm::dvec3& c) {
  const glm::dvec3 e1 = glm::normalize(c - b);
  const glm::dvec3 e2 = glm::normalize(a - b);
  FaceFrame frame;
  frame.origin = a;
  frame.normal = glm::normalize(glm::cross(e1, e2));
  frame.x = glm::cross(e2, frame.normal);
  frame.y = e2;

  // Twice the negated signed area over the points that survive merging near neighbours.
  double sum = 0.0;
  bool havePoint = false;
  glm::dvec2 first(0.0), last(0.0);
  for (const glm::dvec3& p : outer) {
    const glm::dvec2 q = Project(frame, p);
    if (!havePoint) {
      first = last = q;
      havePoint = true;
      continue;
    }
    if (std::fabs(q.x - last.x) <= kOrientationMergeDistance &&
        std::fabs(q.y - last.y) <= kOrientationMergeDistance) {
      continue;
    }
    sum += (q.x - last.x) * (q.y + last.y);
    last = q;
  }
  if (havePoint) sum += (first.x - last.x) * (first.y + last.y);
  if (!(sum < 0.0)) {
    frame.normal = -frame.normal;
    const glm::dvec3 oldX = frame.x;
    frame.x = e2;
    frame.y = oldX;
  }
  return frame;
}

void ProjectRings(const FaceFrame& frame, const std::vector<BoundLoop>& bounds,
                  std::vector<Ring>& rings) {
  rings.resize(bounds.size());
  for (size_t k = 0; k < bounds.size(); ++k) {
    Ring& ring = rings[k];
    ring.clear();
    ring.reserve(bounds[k].loop.points.size());
    for (const glm::dvec3& p : bounds[k].loop.points) ring.push_back(Project(frame, p));
  }
}

// True when the first point of every other non-empty ring lies in ring `candidate`.
bool ContainsAllOthers(const std::vector<Ring>& rings, size_t candidate) {
  for (size_t k = 0; k < rings.size(); ++k) {
    if (k == candidate || rings[k].empty()) continue;
    if (!PointInPolygon2D(rings[candidate], rings[k].front())) return false;
  }
  return true;
}

// The Newell normal when the face is warped only slightly, else the frame's normal.
glm::dvec3 VertexNormal(const std::vector<BoundLoop>& bounds, const glm::dvec3& frameNormal) {
  const std::vector<glm::dvec3>& outer = bounds.front().loop.points;
  // Summed about the first point: the same normal as about the origin for a closed loop, but
  // without the cancellation of large coordinates.
  const glm::dvec3 o = outer.front();
  glm::dvec3 n(0.0);
  for (size_t i = 0; i < outer.size(); ++i) {
    const glm::dvec3 p = outer[i] - o;
    const glm::dvec3 q = outer[(i + 1) % outer.size()] - o;
    n.x += (p.y - q.y) * (p.z + q.z);
    n.y += (p.z - q.z) * (p.x + q.x);
    n.z += (p.x - q.x) * (p.y + q.y);
  }
  const double length = glm::length(n);
  if (!(length > 0.0)) return frameNormal;
  n /= length;
  if (glm::dot(n, frameNormal) < 0.0) n = -n;

  glm::dvec3 lo = o, hi = o;
  double minHeight = glm::dot(n, o), maxHeight = minHeight;
  for (const BoundLoop& bound : bounds) {
    for (const glm::dvec3& p : bound.loop.points) {
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
      const double h = glm::dot(n, p);
      minHeight = std::min(minHeight, h);
      maxHeight = std::max(maxHeight, h);
    }
  }
  const double diagonal = glm::length(hi - lo);
  const double warp = maxHeight - minHeight;
  if (glm::dot(n, frameNormal) > kWarpNormalAgreement && warp > diagonal * kFlatShare &&
      warp <= kMaxWarp) {
    return n;
  }
  return frameNormal;
}

// Room for `extra` more elements with the vector's own geometric growth: reserving exactly what
// each face adds would copy the whole buffer once per face.
template <typename T>
void ReserveMore(std::vector<T>& values, size_t extra) {
  const size_t needed = values.size() + extra;
  if (needed > values.capacity()) values.reserve(std::max(needed, 2 * values.capacity()));
}

// The ear clipper leaves an edge passing over a point only where it dropped that point or
// bridged a hole along a hole edge; a face without holes that uses every point has neither.
bool MayHaveJunctions(const std::vector<Ring>& rings, const std::vector<uint32_t>& triples,
                      std::vector<uint8_t>& used) {
  if (rings.size() > 1) return true;
  used.assign(rings.front().size(), 0);
  for (uint32_t index : triples) used[index] = 1;
  return std::find(used.begin(), used.end(), 0) != used.end();
}

}  // namespace

bool FindLoopBasis(const std::vector<glm::dvec3>& points, glm::dvec3& a, glm::dvec3& b,
                   glm::dvec3& c) {
  if (points.empty()) return false;
  a = points.front();
  b = a;
  for (const glm::dvec3& p : points) {
    if (p != a) {
      b = p;
      break;
    }
  }
  for (double threshold : kBasisThresholds) {
    for (const glm::dvec3& p : points) {
      if (glm::length(glm::cross(p - a, b - a)) > threshold) {
        c = p;
        return true;
      }
    }
  }

  // Small or nearly straight loops: the two points that spread the loop most.
  b = a;
  double farthest = 0.0;
  for (const glm::dvec3& p : points) {
    const double d = glm::distance(p, a);
    if (d > farthest) {
      farthest = d;
      b = p;
    }
  }
  c = a;
  double widest = -1.0;
  for (const glm::dvec3& p : points) {
    const double spread = glm::distance(p, b) + glm::distance(p, a);
    if (spread > widest) {
      widest = spread;
      c = p;
    }
  }
  return glm::length(glm::cross(b - a, c - a)) > kBasisFallbackMinimum;
}

bool PointInPolygon2D(const std::vector<glm::dvec2>& ring, const glm::dvec2& q) {
  if (ring.empty()) return false;
  bool inside = false;
  const size_t n = ring.size();
  for (size_t i = 0; i < n; ++i) {
    const glm::dvec2 c = ring[i];
    const glm::dvec2 p = ring[i == 0 ? n - 1 : i - 1];
    const glm::dvec2 e = p - c;
    const glm::dvec2 w = q - c;
    const double m = glm::length(e);
    const double scale = std::max({1.0, std::fabs(c.x), std::fabs(c.y), std::fabs(p.x),
                                   std::fabs(p.y), std::fabs(q.x), std::fabs(q.y)});
    const double r = std::ldexp(scale, -47);
    if (m == 0.0 && glm::length(w) <= r) return true;
    if (m > 0.0) {
      const double t = glm::dot(e, w);
      if (-r * m <= t && t <= m * m + r * m && std::fabs(e.x * w.y - e.y * w.x) <= r * m) {
        return true;
      }
    }
    if ((c.y > q.y) != (p.y > q.y)) {
      const double x = c.x + e.x * (q.y - c.y) / e.y;
      if (x > q.x) inside = !inside;
    }
  }
  return inside;
}

void SwapBoundLoops(BoundLoop& first, BoundLoop& second) {
  if (&first == &second) return;
  std::swap(first.kind, second.kind);
  std::swap(first.orientation, second.orientation);
  std::swap(first.loop, second.loop);
}

void TriangulateBounds(MeshBuffer& mesh, std::vector<BoundLoop>& bounds, geometry::ExpressID id) {
  PlanarFaceScratch scratch;
  TriangulateBounds(mesh, bounds, id, scratch);
}

void TriangulateBounds(MeshBuffer& mesh, std::vector<BoundLoop>& bounds, geometry::ExpressID id,
                       PlanarFaceScratch& scratch) {
  spdlog::debug("[TriangulateBounds({})]");

  if (bounds.size() == 1 && bounds.front().loop.points.size() == 3) {
    const std::vector<glm::dvec3>& p = bounds.front().loop.points;
    mesh.AddFace(p[0], p[1], p[2]);
    return;
  }
  if (bounds.empty() || bounds.front().loop.points.size() < 3) {
    spdlog::error("[TriangulateBounds()] bad bound {}", id);
    return;
  }
  // A non-finite coordinate would spread NaN through the frame into every vertex.
  for (const BoundLoop& bound : bounds) {
    for (const glm::dvec3& p : bound.loop.points) {
      if (!IsFinite(p)) {
        spdlog::error("[TriangulateBounds()] bad bound {}", id);
        return;
      }
    }
  }

  const uint32_t base = mesh.vertexCount;

  if (bounds.size() > 1) {
    auto outer = std::find_if(bounds.begin(), bounds.end(), [](const BoundLoop& bound) {
      return bound.kind == geometry::OuterBound;
    });
    if (outer != bounds.end()) {
      SwapBoundLoops(bounds.front(), *outer);
    } else {
      spdlog::error("[TriangulateBounds()] Expected outer bound! {}", id);
    }
  }
  if (bounds.front().kind != geometry::OuterBound) {
    spdlog::error("[TriangulateBounds() Expected outer bound first! {}", id);
  }

  glm::dvec3 a, b, c;
  if (!FindLoopBasis(bounds.front().loop.points, a, b, c)) {
    spdlog::error("[TriangulateBounds()] No basis found for brep! {}", id);
    return;
  }
  FaceFrame frame = BuildFaceFrame(bounds.front().loop.points, a, b, c);
  // Coordinates near the double range overflow the basis vectors.
  if (!IsFinite(frame.normal) || !IsFinite(frame.x)) {
    spdlog::error("[TriangulateBounds()] No basis found for brep! {}", id);
    return;
  }
  std::vector<Ring>& rings = scratch.rings;
  ProjectRings(frame, bounds, rings);

  if (!ContainsAllOthers(rings, 0)) {
    spdlog::warn("[TriangulateBounds()] Labeled outer bound does not contain all inners! {}", id);
    size_t found = bounds.size();
    for (size_t candidate = 0; candidate < bounds.size(); ++candidate) {
      if (ContainsAllOthers(rings, candidate)) {
        found = candidate;
        break;
      }
    }
    if (found == bounds.size()) {
      spdlog::error("[TriangulateBounds()] No bound found that contains all others! {}", id);
      return;
    }
    SwapBoundLoops(bounds.front(), bounds[found]);
    if (!FindLoopBasis(bounds.front().loop.points, a, b, c)) {
      spdlog::error("[TriangulateBounds()] No basis found for true outer bound! {}", id);
      return;
    }
    frame = BuildFaceFrame(bounds.front().loop.points, a, b, c);
    if (!IsFinite(frame.normal) || !IsFinite(frame.x)) {
      spdlog::error("[TriangulateBounds()] No basis found for true outer bound! {}", id);
      return;
    }
    ProjectRings(frame, bounds, rings);
  }

  scratch.triangulator.TriangulateRings(rings);
  std::vector<uint32_t>& triples = scratch.triples;
  triples.assign(scratch.triangulator.Output().begin(), scratch.triangulator.Output().end());
  // Vertices of a face without triangles would only widen the element's box.
  if (triples.empty()) return;
  if (MayHaveJunctions(rings, triples, scratch.used)) {
    std::vector<std::vector<glm::dvec3>>& flat = scratch.junctionRings;
    flat.resize(rings.size());
    for (size_t k = 0; k < rings.size(); ++k) {
      flat[k].clear();
      for (const glm::dvec2& q : rings[k]) flat[k].push_back({q.x, q.y, 0.0});
    }
    SplitCapsAtJunctions(flat, triples, scratch.junctions);
  }

  const glm::dvec3 normal = VertexNormal(bounds, frame.normal);
  size_t pointCount = 0;
  for (const BoundLoop& bound : bounds) pointCount += bound.loop.points.size();
  ReserveMore(mesh.vertexData, 6 * pointCount);
  ReserveMore(mesh.indexData, triples.size());
  ReserveMore(mesh.planeIds, triples.size() / 3);
  for (const BoundLoop& bound : bounds) {
    for (const glm::dvec3& p : bound.loop.points) mesh.AddPoint(p, normal);
  }
  for (size_t t = 0; t + 2 < triples.size(); t += 3) {
    mesh.AddIndexedFace(base + triples[t], base + triples[t + 1], base + triples[t + 2]);
  }
}

}  // namespace tessellation
