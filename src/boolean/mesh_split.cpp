// The split between registration and classification of a core run: every shared plane gains the
// outline of each operand's faces on it and the lines where other planes cut it, every crossing of
// those lines becomes a shared point, and each plane is then re-triangulated from its line work.
#include <algorithm>
#include <cmath>
#include <limits>

#include "boolean_internal.h"

namespace boolean {

namespace {

constexpr double kLineDistance = 1e-4;
constexpr double kParallel = 1e-4;
constexpr double kPlaneBoxSlack = 0.001;
constexpr double kParallelPlanes = 0.9999;
// Segments farther apart than this never meet: only distances up to 0.001 are reduced to their
// part across the common normal. A little more, so that rounding cannot drop a meeting.
constexpr double kMeetReach = 0.0011;
// The cut line is treated as a segment at least this long each way.
constexpr double kMinCutReachSquared = 1e8;

bool BoxesNear(const glm::dvec3& aMin, const glm::dvec3& aMax, const glm::dvec3& bMin,
               const glm::dvec3& bMax, double slack) {
  for (int axis = 0; axis < 3; ++axis) {
    if (!(aMax[axis] + slack >= bMin[axis] && bMax[axis] + slack >= aMin[axis])) return false;
  }
  return true;
}

bool InsideBox(const glm::dvec3& p, const glm::dvec3& lo, const glm::dvec3& hi, double slack) {
  for (int axis = 0; axis < 3; ++axis) {
    if (!(p[axis] >= lo[axis] - slack && p[axis] <= hi[axis] + slack)) return false;
  }
  return true;
}

// Whether every point of the box lies farther than `reach` from the plane m . x = offset on
// one side.
bool BoxBeyondPlane(const glm::dvec3& lo, const glm::dvec3& hi, const glm::dvec3& m, double offset,
                    double reach) {
  const glm::dvec3 centre = (lo + hi) * 0.5;
  const glm::dvec3 extent = (hi - lo) * 0.5;
  const double radius =
      std::fabs(m.x) * extent.x + std::fabs(m.y) * extent.y + std::fabs(m.z) * extent.z;
  return std::fabs(glm::dot(m, centre) - offset) > radius + reach;
}

// A's own tags index A's planes; B's are offset by A's count. A tag that names no plane of its
// mesh stays without one rather than naming a plane of the other operand.
int32_t SplitTag(int32_t tag, size_t ownPlanes, uint32_t offset) {
  if (tag < 0 || static_cast<size_t>(tag) >= ownPlanes) return -1;
  return tag + static_cast<int32_t>(offset);
}

void AppendFaces(const CsgMesh& mesh, const std::vector<uint32_t>& faces, uint32_t offset,
                 CsgMesh& out) {
  for (uint32_t f : faces) {
    glm::dvec3 p0, p1, p2;
    mesh.GetCorners(f, p0, p1, p2);
    out.AddFace(p0, p1, p2, SplitTag(mesh.faceTags[f], mesh.facePlanes.size(), offset));
  }
}

// The line's segments, copied so that the line may gain points while they are visited.
void CopySegments(const CsgLine& line, std::vector<std::pair<uint32_t, uint32_t>>& out) {
  out.clear();
  for (size_t k = 0; k < line.SegmentCount(); ++k) out.push_back(line.Segment(k));
}

}  // namespace

// ---- Lines ----

void CsgLine::Reset() {
  linePoints.clear();
  boxMin = glm::dvec3(std::numeric_limits<double>::max());
  boxMax = glm::dvec3(-std::numeric_limits<double>::max());
}

bool CsgLine::Contains(const glm::dvec3& p) const {
  const glm::dvec3 projection = origin + glm::dot(p - origin, direction) * direction;
  return glm::distance(p, projection) < kLineDistance;
}

double CsgLine::ParameterOf(const glm::dvec3& p) const { return glm::dot(p - origin, direction); }

bool CsgLine::IsParallelTo(const glm::dvec3& other) const {
  const glm::dvec3 same = glm::abs(direction - other);
  const glm::dvec3 opposite = glm::abs(direction + other);
  return (same.x <= kParallel && same.y <= kParallel && same.z <= kParallel) ||
         (opposite.x <= kParallel && opposite.y <= kParallel && opposite.z <= kParallel);
}

bool CsgLine::Matches(const glm::dvec3& point, const glm::dvec3& dir) const {
  return IsParallelTo(dir / glm::length(dir)) && Contains(point);
}

void CsgLine::AddLinePoint(uint32_t point, const glm::dvec3& position) {
  const double parameter = ParameterOf(position);
  auto at = std::lower_bound(
      linePoints.begin(), linePoints.end(), parameter,
      [](const CsgLinePoint& entry, double value) { return entry.parameter < value; });
  // A point always has the same parameter, so it can only sit among the equal ones.
  auto end = at;
  for (; end != linePoints.end() && !(parameter < end->parameter); ++end) {
    if (end->point == point) return;
  }
  linePoints.insert(end, CsgLinePoint{parameter, point});
  boxMin = glm::min(boxMin, position);
  boxMax = glm::max(boxMax, position);
}

void CsgLine::GetSegments(std::vector<std::pair<uint32_t, uint32_t>>& out) const {
  CopySegments(*this, out);
}

std::pair<size_t, bool> CsgPlane::FindOrAddLine(const glm::dvec3& point, const glm::dvec3& dir) {
  const glm::dvec3 unit = dir / glm::length(dir);
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].IsParallelTo(unit) && lines[k].Contains(point)) return {k, false};
  }
  CsgLine& line = lines.EmplaceBack();
  line.Reset();
  line.index = static_cast<int64_t>(lines.size() - 1);
  line.origin = point;
  line.direction = unit;
  return {lines.size() - 1, true};
}

// ---- Segment and plane geometry ----

CutLine IntersectPlanes(const glm::dvec3& na, double da, const glm::dvec3& nb, double db) {
  const glm::dvec3 u = glm::cross(na, nb);
  const double lengthSquared = glm::dot(u, u);
  CutLine line;
  line.origin = (da * glm::cross(nb, u) + db * glm::cross(u, na)) / lengthSquared;
  line.direction = u / std::sqrt(lengthSquared);
  return line;
}

ClosestPoints ClosestPointsOfSegments(const glm::dvec3& p0, const glm::dvec3& p1,
                                      const glm::dvec3& q0, const glm::dvec3& q1,
                                      double onSurfaceDistance) {
  const glm::dvec3 d1 = p1 - p0;
  const glm::dvec3 d2 = q1 - q0;
  const glm::dvec3 r = p0 - q0;
  const double a = glm::dot(d1, d1);
  const double e = glm::dot(d2, d2);
  const double b = glm::dot(d1, d2);
  const double c = glm::dot(d1, r);
  const double f = glm::dot(d2, r);
  const double denominator = a * e - b * b;
  auto clamp = [](double x, double y) {
    if (x <= 0.0) return 0.0;
    if (y <= x) return 1.0;
    return x / y;
  };
  // The three placements of t on Q's ends or inside, with s following.
  auto alongQ = [&](double value, double& s, double& t) {
    if (value <= 0.0) {
      s = clamp(-c, a);
      t = 0.0;
    } else if (value < e) {
      t = value / e;
    } else {
      s = clamp(b - c, a);
      t = 1.0;
    }
  };
  double s = 0.0, t = 0.0;
  if (denominator > 0.0) {
    if (c * e >= f * b) {
      s = 0.0;
      alongQ(f, s, t);
    } else {
      const double fs = b * f - c * e;
      if (denominator <= fs) {
        s = 1.0;
        alongQ(f + b, s, t);
      } else if (c * b >= f * a) {
        s = clamp(-c, a);
        t = 0.0;
      } else {
        const double g = a * f - c * b;
        if (denominator <= g) {
          s = clamp(b - c, a);
          t = 1.0;
        } else {
          s = fs / denominator;
          t = g / denominator;
        }
      }
    }
  } else {
    s = 0.0;
    alongQ(f, s, t);
  }
  ClosestPoints result;
  result.s = s;
  result.t = t;
  result.pointP = p0 + s * d1;
  result.pointQ = q0 + t * d2;
  result.distance = glm::distance(result.pointP, result.pointQ);
  const double lengths = std::sqrt(a) * std::sqrt(e);
  if (result.distance >= 1e-12 && result.distance <= 0.001 && lengths > 0.0 &&
      std::fabs(b) / lengths <= 1.0 - onSurfaceDistance) {
    const glm::dvec3 m = glm::cross(d1, d2);
    const double across = glm::dot(result.pointP - result.pointQ, m) / glm::length(m);
    result.distance = std::sqrt(std::max(0.0, result.distance * result.distance - across * across));
  }
  return result;
}

void OverlapCutParameters(std::span<const double> first, std::span<const double> second,
                          std::vector<std::pair<double, double>>& out) {
  out.clear();
  if (first.empty() || second.empty()) return;
  const double lo = std::max(first.front(), second.front());
  const double hi = std::min(first.back(), second.back());
  // Collected straight into `out` as (value, value) to need no buffer of its own.
  for (std::span<const double> list : {first, second}) {
    for (double v : list) {
      if (lo <= v && v <= hi) out.emplace_back(v, v);
    }
  }
  std::sort(out.begin(), out.end());
  size_t kept = 0;
  for (size_t k = 1; k < out.size(); ++k) {
    const std::pair<double, double> interval{out[k - 1].first, out[k].first};
    if (kept > 0 && out[kept - 1] == interval) continue;
    // Writes trail the reads: interval k lands at index kept <= k - 1.
    out[kept++] = interval;
  }
  out.resize(kept);
}

// ---- Line work of one plane ----

void CsgContext::AddEdgeLine(uint32_t plane, uint32_t p, uint32_t q) {
  const glm::dvec3 from = points[p].position;
  const glm::dvec3 to = points[q].position;
  CsgPlane& owner = planes[plane];
  const size_t line = owner.FindOrAddLine(from, glm::normalize(to - from)).first;
  owner.lines[line].AddLinePoint(p, from);
  owner.lines[line].AddLinePoint(q, to);
}

void CsgContext::AddCutSegments(uint32_t plane, const CutLine& cut,
                                std::span<const std::pair<double, double>> pairs) {
  const size_t line = planes[plane].FindOrAddLine(cut.origin, cut.direction).first;
  for (const auto& [from, to] : pairs) {
    for (double parameter : {from, to}) {
      const uint32_t point = FindOrAddPoint(cut.origin + parameter * cut.direction);
      planes[plane].lines[line].AddLinePoint(point, points[point].position);
      cutPlanePoints.emplace_back(plane, point);
    }
  }
}

void CsgContext::IntersectOwnLines(uint32_t plane) {
  const size_t count = planes[plane].lines.size();
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = i + 1; j < count; ++j) IntersectLinePair(plane, i, j);
  }
}

void CsgContext::IntersectLinePair(uint32_t plane, size_t first, size_t second) {
  {
    // Segments that meet lie within kMeetReach of each other, and so do their lines' boxes.
    const CsgLine& l1 = planes[plane].lines[first];
    const CsgLine& l2 = planes[plane].lines[second];
    if (!BoxesNear(l1.boxMin, l1.boxMax, l2.boxMin, l2.boxMax, kMeetReach)) return;
  }
  CopySegments(planes[plane].lines[first], segmentsFirst);
  size_t copiedPoints = std::numeric_limits<size_t>::max();
  for (const auto& [a, b] : segmentsFirst) {
    const CsgLine& other = planes[plane].lines[second];
    // The second line's segments are taken anew for each segment of the first: it gains points
    // as crossings are found. Points are only ever added, so its size tells whether it did.
    if (other.linePoints.size() != copiedPoints) {
      CopySegments(other, segmentsSecond);
      copiedPoints = other.linePoints.size();
    }
    const glm::dvec3 pa = points[a].position;
    const glm::dvec3 pb = points[b].position;
    const glm::dvec3 lo = glm::min(pa, pb), hi = glm::max(pa, pb);
    for (const auto& [c, e] : segmentsSecond) {
      if (a == c || a == e || b == c || b == e) continue;
      const glm::dvec3 pc = points[c].position;
      const glm::dvec3 pe = points[e].position;
      if (!BoxesNear(lo, hi, glm::min(pc, pe), glm::max(pc, pe), kMeetReach)) continue;
      const ClosestPoints cp =
          ClosestPointsOfSegments(pa, pb, pc, pe, tolerances.onSurfaceDistance);
      const CsgPlane& owner = planes[plane];
      if (!(cp.distance < kLineDistance) ||
          !InsideBox(cp.pointP, owner.boxMin, owner.boxMax, kPlaneBoxSlack)) {
        continue;
      }
      const uint32_t point = FindOrAddPoint(cp.pointP);
      const glm::dvec3 position = points[point].position;
      planes[plane].lines[first].AddLinePoint(point, position);
      planes[plane].lines[second].AddLinePoint(point, position);
    }
  }
}

void CsgContext::CollectCutParameters(uint32_t plane, const CutLine& cut,
                                      std::vector<double>& out) {
  out.clear();
  // Every shared point lies within the points' box, so its farthest corner bounds their
  // distances from the cut's origin: the segment reaches past all of them.
  glm::dvec3 far(0.0);
  for (int axis = 0; axis < 3; ++axis) {
    far[axis] = std::max(std::fabs(pointsMin[axis] - cut.origin[axis]),
                         std::fabs(pointsMax[axis] - cut.origin[axis]));
  }
  const double reachSquared =
      points.empty() ? kMinCutReachSquared : std::max(kMinCutReachSquared, glm::dot(far, far));
  const double length = 2.0 * std::sqrt(reachSquared);
  const glm::dvec3 e1 = cut.origin + length * cut.direction;
  const glm::dvec3 e0 = cut.origin - length * cut.direction;
  // A segment that meets the cut comes within this of the plane through the cut across this
  // plane; most segments of a large plane lie far from it.
  const CsgPlane& owner = planes[plane];
  const glm::dvec3 across = glm::normalize(glm::cross(cut.direction, owner.normal));
  const double offset = glm::dot(across, cut.origin);
  const double reach = std::max(kMeetReach, 1.1 * tolerances.segmentMeetDistance);
  for (const CsgLine& line : owner.lines) {
    if (line.IsParallelTo(cut.direction) ||
        BoxBeyondPlane(line.boxMin, line.boxMax, across, offset, reach)) {
      continue;
    }
    for (size_t k = 0; k < line.SegmentCount(); ++k) {
      const auto [a, b] = line.Segment(k);
      const glm::dvec3 pa = points[a].position;
      const glm::dvec3 pb = points[b].position;
      const double sa = glm::dot(across, pa) - offset;
      const double sb = glm::dot(across, pb) - offset;
      if ((sa > reach && sb > reach) || (sa < -reach && sb < -reach)) continue;
      const ClosestPoints cp =
          ClosestPointsOfSegments(e1, e0, pa, pb, tolerances.onSurfaceDistance);
      if (cp.distance < tolerances.segmentMeetDistance) {
        out.push_back(glm::dot(cp.pointQ - cut.origin, cut.direction));
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// ---- Split and entries ----

void SplitMeshes(const CsgMesh& a, const CsgMesh& b, CsgContext& context, CsgOperation op,
                 CsgMesh& split) {
  split.Clear();
  for (CsgEdgeGraph* graph : {&context.edgesA, &context.edgesB}) {
    graph->CollectBoundaryEdges(context.boundaryEdges);
    for (const PlaneEdge& edge : context.boundaryEdges) {
      context.AddEdgeLine(edge.plane, edge.lower, edge.higher);
    }
  }
  const uint32_t planeCount = static_cast<uint32_t>(context.planes.size());
  for (uint32_t p = 0; p < planeCount; ++p) context.IntersectOwnLines(p);

  for (uint32_t i = 0; i < planeCount; ++i) {
    for (uint32_t j = 0; j < planeCount; ++j) {
      const CsgPlane& pi = context.planes[i];
      const CsgPlane& pj = context.planes[j];
      if (!BoxesNear(pi.boxMin, pi.boxMax, pj.boxMin, pj.boxMax, kPlaneBoxSlack)) continue;
      if (std::fabs(glm::dot(pi.normal, pj.normal)) > kParallelPlanes) continue;
      const CutLine cut = IntersectPlanes(pi.normal, pi.distance, pj.normal, pj.distance);
      context.CollectCutParameters(i, cut, context.cutsFirst);
      context.CollectCutParameters(j, cut, context.cutsSecond);
      OverlapCutParameters(context.cutsFirst, context.cutsSecond, context.cutPairs);
      if (context.cutPairs.empty()) continue;
      context.AddCutSegments(i, cut, context.cutPairs);
      context.AddCutSegments(j, cut, context.cutPairs);
    }
  }
  for (uint32_t p = 0; p < planeCount; ++p) context.IntersectOwnLines(p);

  for (uint32_t p = 0; p < planeCount; ++p) {
    const bool opposite = op == CsgOperation::Difference &&
                          context.planes[p].tagId >= static_cast<int32_t>(context.planeCountA) &&
                          context.HasOppositePlaneOfA(p);
    context.TriangulatePlane(split, p, opposite);
  }
  split.facePlanes.insert(split.facePlanes.end(), a.facePlanes.begin(), a.facePlanes.end());
  split.facePlanes.insert(split.facePlanes.end(), b.facePlanes.begin(), b.facePlanes.end());
  split.planesBuilt = !split.facePlanes.empty();
  AppendFaces(a, context.edgesA.noOverlapFaces, 0, split);
  AppendFaces(b, context.edgesB.noOverlapFaces, context.planeCountA, split);
  split.classifyCount = split.faceCount;
  AppendFaces(a, context.edgesA.outsideBoxFaces, 0, split);
  if (op == CsgOperation::Union) {
    AppendFaces(b, context.edgesB.outsideBoxFaces, context.planeCountA, split);
  }
}

CsgMesh SplitMeshes(const CsgMesh& a, const CsgMesh& b, CsgContext& context, CsgOperation op) {
  CsgMesh split;
  SplitMeshes(a, b, context, op, split);
  return split;
}

}  // namespace boolean
