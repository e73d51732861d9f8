// Extrusion of planar profiles with holes into closed prisms, with the projection helpers and
// the buffer wrapping the other sweeps share.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tessellation.h"
#include "tessellation_internal.h"

namespace tessellation {

namespace {

using Loop = std::vector<glm::dvec3>;

constexpr double kCloseDistance = 1e-8;
// A cap triangle whose corner angle has a sine below this is too flat to tell its winding.
constexpr double kFlatTriangle = 1e-9;
// Collinearity of a dropped profile point with the cap edge that passes over it, relative to
// the lengths involved; the ear clipper drops only exactly collinear points.
constexpr double kCollinear = 1e-9;

bool IsFinite(const glm::dvec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

void CloseLoop(Loop& loop) {
  if (!loop.empty() && glm::distance(loop.front(), loop.back()) > kCloseDistance) {
    loop.push_back(loop.front());
  }
}

// Points the scan for T-junctions across rings may test in one extrusion; the scan runs only
// for cap edges that join points of no common boundary run, which a clean cap has not.
constexpr uint64_t kJunctionScanLimit = uint64_t{1} << 26;

}  // namespace

namespace {

// The uses of every cap edge, keys the ordered index pairs, in the scratch's table. An erased
// edge keeps its slot with no uses.
class EdgeUseTable {
  static auto KeyIs(uint64_t key) {
    return [key](const EdgeUseSlot& slot) { return slot.key == key; };
  }

 public:
  EdgeUseTable(reader::FlatTable<EdgeUseSlot>& table, size_t edges) : table_(table) {
    table_.Reset(edges);
  }
  void Add(uint64_t key) {
    EdgeUseSlot& slot =
        table_.FindOrAdd(reader::SpreadBits(key), KeyIs(key),
                         [](const EdgeUseSlot& s) { return reader::SpreadBits(s.key); });
    if (slot.number == 0) {
      slot.key = key;
      slot.number = 1;
    }
    ++slot.number;
  }
  uint32_t Uses(uint64_t key) const {
    const EdgeUseSlot* slot = table_.Find(reader::SpreadBits(key), KeyIs(key));
    return slot == nullptr ? 0 : slot->number - 1;
  }
  void Erase(uint64_t key) {
    if (EdgeUseSlot* slot = table_.Find(reader::SpreadBits(key), KeyIs(key))) slot->number = 1;
  }

 private:
  reader::FlatTable<EdgeUseSlot>& table_;
};

}  // namespace

void SplitCapsAtJunctions(const std::vector<Loop>& projected, std::vector<uint32_t>& triples) {
  JunctionScratch scratch;
  SplitCapsAtJunctions(projected, triples, scratch);
}

// The ear clipper drops profile points that lie on a straight run (once holes are merged, and
// on stuck rings), and bridges can run along hole edges; either leaves a cap edge passing over
// points where the walls or other cap triangles stop: a T-junction that opens the solid. Each
// cap edge used by one triangle only is checked for points strictly inside it, and its
// triangle is split into a fan from the opposite corner through them, so that caps and walls
// share every edge.
void SplitCapsAtJunctions(const std::vector<Loop>& projected, std::vector<uint32_t>& triples,
                          JunctionScratch& scratch) {
  std::vector<uint32_t>& ringOf = scratch.ringOf;
  std::vector<uint32_t>& ringStart = scratch.ringStart;
  std::vector<glm::dvec2>& points = scratch.points;
  ringOf.clear();
  ringStart.assign(1, 0);
  points.clear();
  for (uint32_t r = 0; r < projected.size(); ++r) {
    for (const glm::dvec3& p : projected[r]) {
      points.push_back({p.x, p.y});
      ringOf.push_back(r);
    }
    ringStart.push_back(static_cast<uint32_t>(points.size()));
  }
  std::vector<uint8_t>& used = scratch.used;
  used.assign(points.size(), 0);
  for (uint32_t index : triples) used[index] = 1;

  auto edgeKey = [](uint32_t a, uint32_t b) {
    return a < b ? (uint64_t{a} << 32 | b) : (uint64_t{b} << 32 | a);
  };
  EdgeUseTable edgeUses(scratch.edgeUses, triples.size());
  for (size_t t = 0; t < triples.size(); t += 3) {
    for (int k = 0; k < 3; ++k) edgeUses.Add(edgeKey(triples[t + k], triples[t + (k + 1) % 3]));
  }
  uint64_t scanned = 0;

  // Fills `between` with the points strictly inside edge (u, v), ordered from u.
  std::vector<std::pair<double, uint32_t>>& between = scratch.between;
  auto collectBetween = [&](uint32_t u, uint32_t v) {
    between.clear();
    if (edgeUses.Uses(edgeKey(u, v)) != 1) return;
    const glm::dvec2 a = points[u];
    const glm::dvec2 edge = points[v] - a;
    const double length2 = glm::dot(edge, edge);
    if (!(length2 > 0.0)) return;
    // The parameter along the edge when w lies on it strictly between the ends, else -1.
    auto inside = [&](uint32_t w) {
      const glm::dvec2 d = points[w] - a;
      const double t = glm::dot(d, edge) / length2;
      if (!(t > 0.0 && t < 1.0)) return -1.0;
      if (std::fabs(edge.x * d.y - edge.y * d.x) > kCollinear * length2) return -1.0;
      if (points[w] == a || points[w] == points[v]) return -1.0;
      return t;
    };
    // Boundary run: from u along its ring to v through unused points only (the dropped ones).
    if (ringOf[u] == ringOf[v]) {
      const uint32_t first = ringStart[ringOf[u]];
      const uint32_t count = ringStart[ringOf[u] + 1] - first;
      for (int direction : {1, -1}) {
        between.clear();
        uint32_t i = u;
        bool onLine = true;
        for (uint32_t step = 0; step < count; ++step) {
          i = first + (i - first + count + direction) % count;
          if (i == v || used[i]) break;
          const double t = inside(i);
          if (t >= 0.0) {
            between.push_back({t, i});
          } else if (points[i] != a && points[i] != points[v]) {
            onLine = false;
            break;
          }
        }
        if (i == v && onLine) {
          std::sort(between.begin(), between.end());
          return;
        }
      }
    }
    // No boundary run joins the ends: look for any point on the edge.
    between.clear();
    if (scanned + points.size() > kJunctionScanLimit) return;
    scanned += points.size();
    for (uint32_t w = 0; w < points.size(); ++w) {
      const double t = inside(w);
      if (t >= 0.0) between.push_back({t, w});
    }
    std::sort(between.begin(), between.end());
    // Duplicated positions (closing points, touching rings) are inserted once.
    between.erase(std::unique(between.begin(), between.end(),
                              [&](const auto& x, const auto& y) {
                                return points[x.second] == points[y.second];
                              }),
                  between.end());
  };

  std::vector<uint32_t>& mended = scratch.mended;
  mended.clear();
  mended.reserve(triples.size());
  std::vector<uint32_t>& work = scratch.work;
  for (size_t t = 0; t < triples.size(); t += 3) {
    work.assign(triples.begin() + t, triples.begin() + t + 3);
    while (!work.empty()) {
      const uint32_t tri[3] = {work[work.size() - 3], work[work.size() - 2], work.back()};
      work.resize(work.size() - 3);
      bool split = false;
      for (int k = 0; k < 3 && !split; ++k) {
        const uint32_t u = tri[k], v = tri[(k + 1) % 3], x = tri[(k + 2) % 3];
        collectBetween(u, v);
        if (between.empty()) continue;
        split = true;
        // The edge is filled: it must not be split again from a sub-triangle.
        edgeUses.Erase(edgeKey(u, v));
        uint32_t from = u;
        for (const auto& [param, w] : between) {
          work.insert(work.end(), {from, w, x});
          from = w;
        }
        work.insert(work.end(), {from, v, x});
      }
      if (!split) mended.insert(mended.end(), tri, tri + 3);
    }
  }
  // Both keep their storage: the caller's list takes the mended triangles by value.
  triples.assign(mended.begin(), mended.end());
}

double ProjectedLoopArea(const std::vector<glm::dvec3>& loop, int a, int b) {
  if (loop.empty()) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < loop.size(); ++i) {
    const glm::dvec3& p = loop[i];
    const glm::dvec3& q = loop[(i + 1) % loop.size()];
    sum += p[a] * q[b] - q[a] * p[b];
  }
  return std::fabs(sum) / 2.0;
}

int ChooseCapProjection(const std::vector<glm::dvec3>& outer) {
  const double a01 = ProjectedLoopArea(outer, 0, 1);
  const double a02 = ProjectedLoopArea(outer, 0, 2);
  const double a12 = ProjectedLoopArea(outer, 1, 2);
  return (a01 >= a02 && a01 >= a12) ? 0 : (a02 >= a12 ? 1 : 2);
}

void DropAxisTo2D(const std::vector<Loop>& loops, int axisPair, std::vector<Loop>& out) {
  out.resize(loops.size());
  for (size_t l = 0; l < loops.size(); ++l) {
    out[l].clear();
    if (axisPair < 0 || axisPair > 2) continue;
    out[l].reserve(loops[l].size());
    for (const glm::dvec3& p : loops[l]) {
      switch (axisPair) {
        case 0:
          out[l].push_back(p);
          break;
        case 1:
          out[l].push_back({p.x, p.z, p.y});
          break;
        default:
          out[l].push_back({p.y, p.z, p.x});
          break;
      }
    }
  }
}

std::vector<std::vector<glm::dvec3>> DropAxisTo2D(const std::vector<std::vector<glm::dvec3>>& loops,
                                                  int axisPair) {
  std::vector<Loop> result;
  DropAxisTo2D(loops, axisPair, result);
  return result;
}

geometry::ShapeMesh ShapeMeshFromMeshBuffer(geometry::MeshBuffer buffer) {
  geometry::ShapeMesh mesh = geometry::InitShapeMesh();
  mesh.vertexCount = buffer.vertexCount;
  mesh.triangleCount = buffer.triangleCount;
  mesh.vertexData = std::move(buffer.vertexData);
  mesh.indexData = std::move(buffer.indexData);
  // The buffer's own list is reused: a fresh block per mesh is dear on the Windows heap.
  mesh.planeIds = std::move(buffer.planeIds);
  mesh.planeIds.assign(mesh.triangleCount, -1);
  return mesh;
}

geometry::MeshBuffer ExtrudeLoops(std::vector<std::vector<glm::dvec3>> loops,
                                  const glm::dvec3& direction, double depth,
                                  const glm::dvec3& cutNormal, const glm::dvec3& cutPoint) {
  ExtrusionScratch scratch;
  scratch.loops = std::move(loops);
  geometry::MeshBuffer mesh;
  ExtrudeLoops(scratch, direction, depth, cutNormal, cutPoint, mesh);
  return mesh;
}

void ExtrudeLoops(ExtrusionScratch& scratch, const glm::dvec3& direction, double depth,
                  const glm::dvec3& cutNormal, const glm::dvec3& cutPoint,
                  geometry::MeshBuffer& mesh) {
  mesh.vertexData.clear();
  mesh.indexData.clear();
  mesh.planeIds.clear();
  mesh.planes.clear();
  mesh.vertexCount = 0;
  mesh.triangleCount = 0;
  std::vector<Loop>& loops = scratch.loops;
  if (loops.empty()) return;
  // Holes are closed by the same rule as the outer loop, so their last edge gets its wall.
  for (Loop& loop : loops) CloseLoop(loop);

  const glm::dvec3 newell = LoopNewellNormal(loops[0]);
  const double newellLength = glm::length(newell);
  glm::dvec3 topNormal;
  if (newellLength > 0.0) {
    topNormal = newell / newellLength;
  } else if (glm::length(direction) > 0.0) {
    topNormal = glm::normalize(direction);
  } else {
    topNormal = glm::dvec3(0.0, 0.0, 1.0);  // no direction at all: keep normals finite
  }
  if (glm::dot(topNormal, direction) < 0.0) topNormal = -topNormal;

  size_t pointCount = 0;
  for (const Loop& loop : loops) pointCount += loop.size();
  // Two cap vertices per point and six wall vertices per edge; caps about two triangles per
  // point and two walls per edge.
  mesh.vertexData.reserve(6 * 8 * pointCount);
  mesh.indexData.reserve(3 * 4 * pointCount);
  mesh.planeIds.reserve(4 * pointCount);

  const glm::dvec3 offset = direction * depth;
  std::vector<Loop>& projectedInput = scratch.projectedInput;
  projectedInput.resize(loops.size());
  for (Loop& loop : projectedInput) loop.clear();
  std::vector<uint8_t>& holeStart = scratch.holeStart;
  holeStart.clear();
  Loop& combined = loops[0];
  for (const glm::dvec3& p : combined) {
    mesh.AddPoint(p + offset, topNormal);
    projectedInput[0].push_back(p);
    holeStart.push_back(0);
  }
  for (size_t k = 1; k < loops.size(); ++k) {
    for (size_t m = 0; m < loops[k].size(); ++m) {
      const glm::dvec3 p = loops[k][m];
      holeStart.push_back(m == 0 ? 1 : 0);
      combined.push_back(p);
      mesh.AddPoint(p + offset, topNormal);
      projectedInput[k].push_back(p);
    }
  }
  const size_t n = combined.size();

  std::vector<Loop>& projected = scratch.projected;
  DropAxisTo2D(projectedInput, ChooseCapProjection(projectedInput[0]), projected);

  scratch.triangulator.TriangulateRings(projected);
  std::vector<uint32_t>& triples = scratch.triples;
  triples.assign(scratch.triangulator.Output().begin(), scratch.triangulator.Output().end());
  SplitCapsAtJunctions(projected, triples, scratch.junctions);

  if (!triples.empty()) {
    // The winding test needs a triangle with a usable normal: the first one may be a flat
    // triangle of the repair stages, whose normal is noise or NaN.
    bool keepOrder = true;
    for (size_t t = 0; t < triples.size(); t += 3) {
      const glm::dvec3 p0 = mesh.Position(triples[t]);
      const glm::dvec3 e1 = mesh.Position(triples[t + 1]) - p0;
      const glm::dvec3 e2 = mesh.Position(triples[t + 2]) - p0;
      const glm::dvec3 c = glm::cross(e1, e2);
      const double length = glm::length(c);
      if (length > kFlatTriangle * glm::length(e1) * glm::length(e2) && std::isfinite(length)) {
        keepOrder = c.z / length > 0.0;
        break;
      }
    }
    for (size_t t = 0; t < triples.size(); t += 3) {
      if (keepOrder) {
        mesh.AddIndexedFace(triples[t], triples[t + 1], triples[t + 2]);
      } else {
        mesh.AddIndexedFace(triples[t], triples[t + 2], triples[t + 1]);
      }
    }
  }

  const bool cut = cutNormal != glm::dvec3(0.0);
  glm::dvec3 baseNormal = -topNormal;
  if (cut) {
    baseNormal = glm::normalize(cutNormal);
    if (glm::dot(baseNormal, direction) > 0.0) baseNormal = -baseNormal;
  }
  const uint32_t j = mesh.vertexCount;
  const double along = glm::dot(cutNormal, direction);
  for (glm::dvec3 p : combined) {
    if (cut && along != 0.0) p += (glm::dot(cutPoint - p, cutNormal) / along) * direction;
    mesh.AddPoint(p, baseNormal);
  }
  for (size_t t = 0; t < triples.size(); t += 3) {
    mesh.AddIndexedFace(j + triples[t], j + triples[t + 2], j + triples[t + 1]);
  }

  for (size_t i = 1; i < n; ++i) {
    if (holeStart[i]) continue;
    const glm::dvec3 tPrev = mesh.Position(static_cast<uint32_t>(i - 1));
    const glm::dvec3 tCur = mesh.Position(static_cast<uint32_t>(i));
    const glm::dvec3 bPrev = mesh.Position(j + static_cast<uint32_t>(i - 1));
    const glm::dvec3 bCur = mesh.Position(j + static_cast<uint32_t>(i));
    mesh.AddFace(bPrev, tCur, tPrev);
    mesh.AddFace(bPrev, bCur, tCur);
  }
}

namespace {

// Profiles that put NaN into every position and normal downstream are refused.
bool IsExtrudable(const geometry::ProfileOutline& profile, const glm::dvec3& direction,
                  double depth, const glm::dvec3& cutNormal, const glm::dvec3& cutPoint) {
  if (profile.outerCurve.points.empty()) return false;
  bool finite =
      IsFinite(direction) && std::isfinite(depth) && IsFinite(cutNormal) && IsFinite(cutPoint);
  for (const glm::dvec3& p : profile.outerCurve.points) finite = finite && IsFinite(p);
  for (const geometry::SampledCurve& hole : profile.holeCurves) {
    for (const glm::dvec3& p : hole.points) finite = finite && IsFinite(p);
  }
  return finite;
}

void LogExtrudeEntry() {
  // Logged as a plain text: the braces are part of it, not a placeholder.
  spdlog::default_logger_raw()->log(spdlog::level::debug, spdlog::string_view_t("[Extrude({})]"));
}

}  // namespace

geometry::ShapeMesh Extrude(geometry::ProfileOutline profile, const glm::dvec3& direction,
                            double depth, const glm::dvec3& cutNormal, const glm::dvec3& cutPoint) {
  LogExtrudeEntry();
  if (!IsExtrudable(profile, direction, depth, cutNormal, cutPoint)) {
    return geometry::InitShapeMesh();
  }
  std::vector<Loop> loops;
  loops.reserve(1 + profile.holeCurves.size());
  loops.push_back(std::move(profile.outerCurve.points));
  for (geometry::SampledCurve& hole : profile.holeCurves) loops.push_back(std::move(hole.points));
  return ShapeMeshFromMeshBuffer(
      ExtrudeLoops(std::move(loops), direction, depth, cutNormal, cutPoint));
}

geometry::ShapeMesh Extrude(const geometry::ProfileOutline& profile, const glm::dvec3& direction,
                            double depth, const glm::dvec3& cutNormal, const glm::dvec3& cutPoint,
                            ExtrusionScratch& scratch, geometry::BufferPool& buffers) {
  LogExtrudeEntry();
  geometry::ShapeMesh mesh = geometry::InitShapeMesh();
  if (!IsExtrudable(profile, direction, depth, cutNormal, cutPoint)) return mesh;
  std::vector<Loop>& loops = scratch.loops;
  loops.resize(1 + profile.holeCurves.size());
  loops[0].assign(profile.outerCurve.points.begin(), profile.outerCurve.points.end());
  for (size_t k = 0; k < profile.holeCurves.size(); ++k) {
    loops[k + 1].assign(profile.holeCurves[k].points.begin(), profile.holeCurves[k].points.end());
  }
  // Room as ExtrudeLoops counts it, from the pool.
  size_t pointCount = 0;
  for (const Loop& loop : loops) pointCount += loop.size() + 1;
  buffers.Take(mesh.vertexData, 6 * 8 * pointCount);
  buffers.Take(mesh.indexData, 3 * 4 * pointCount);
  buffers.Take(mesh.planeIds, 4 * pointCount);
  ExtrudeLoops(scratch, direction, depth, cutNormal, cutPoint, mesh);
  // What ShapeMeshFromMeshBuffer leaves: no face planes, every triangle without one.
  mesh.planeIds.assign(mesh.triangleCount, -1);
  mesh.planes.clear();
  mesh.planesBuilt = false;
  mesh.isLine = false;
  mesh.isPoints = false;
  return mesh;
}

}  // namespace tessellation
