// The first phase of a core run: the shared point grid that welds every corner taking part in
// the intersection, the shared plane registry, the per-plane edge graphs of both operands, and
// the registration that sorts every face into the split or into one of the set-aside lists.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "boolean_internal.h"

namespace boolean {

namespace {

constexpr double kBoxSlack = 0.001;
constexpr double kPlaneMatch = 1e-4;
// Plane grid cells: slightly above the match distance so that rounding in the division cannot
// put two matching planes two cells apart.
constexpr double kPlaneCell = 1.001e-4;
// Distances up to this divide into cell indices precise to 1e-4 of a cell; planes farther out
// are kept in a list that every search scans.
constexpr double kPlaneGridRange = 1e8;
// Points made inside a run lie near the operands; this bound keeps their cell indices in range.
constexpr double kWeldRange = 1e14;

constexpr double kLargest = std::numeric_limits<double>::max();

bool BoxesOverlap(const glm::dvec3& aMin, const glm::dvec3& aMax, const glm::dvec3& bMin,
                  const glm::dvec3& bMax, double slack) {
  for (int axis = 0; axis < 3; ++axis) {
    if (!(bMin[axis] <= aMax[axis] + slack && aMin[axis] <= bMax[axis] + slack)) return false;
  }
  return true;
}

bool WithinRange(const glm::dvec3& p, double range) {
  // Also false for NaN.
  return std::fabs(p.x) <= range && std::fabs(p.y) <= range && std::fabs(p.z) <= range;
}

[[noreturn]] void ThrowBadCoordinate() {
  throw std::invalid_argument("non-finite or huge coordinate");
}

int64_t WeldCell(double v) { return static_cast<int64_t>(std::floor(v / kWeldDistance)); }

int64_t PlaneCell(double v) { return static_cast<int64_t>(std::floor(v / kPlaneCell)); }

bool InPlaneGrid(const glm::dvec3& normal, double distance, double range) {
  return std::fabs(distance) <= range && WithinRange(normal, 2.0);
}

bool SamePlaneGeometry(const CsgPlane& plane, const glm::dvec3& normal, double distance) {
  return std::fabs(plane.normal.x - normal.x) <= kPlaneMatch &&
         std::fabs(plane.normal.y - normal.y) <= kPlaneMatch &&
         std::fabs(plane.normal.z - normal.z) <= kPlaneMatch &&
         std::fabs(plane.distance - distance) <= kPlaneMatch;
}

// A face plane that a face can be filed under: finite, a normal of some length, a distance
// the operand's coordinate bound allows.
bool IsUsablePlane(const CsgFacePlane& plane) {
  const double length = glm::length(plane.normal);
  return std::isfinite(length) && length > 0.0 && std::isfinite(plane.distance) &&
         std::fabs(plane.distance) <= 2.0 * kCoordinateLimit * length;
}

// Lists that disagree with the counts, or indices past the vertices, would be read out of
// bounds; coordinates beyond the bound would overflow the weld's cell indices.
void ValidateOperand(const CsgMesh& mesh) {
  if (mesh.vertexData.size() / 6 < mesh.vertexCount || mesh.indexData.size() / 3 < mesh.faceCount ||
      mesh.faceTags.size() < mesh.faceCount) {
    throw std::invalid_argument("malformed mesh");
  }
  for (size_t k = 0; k < 3 * size_t{mesh.faceCount}; ++k) {
    if (mesh.indexData[k] >= mesh.vertexCount) throw std::invalid_argument("malformed mesh");
  }
  for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
    if (!WithinRange(mesh.Position(v), kCoordinateLimit)) ThrowBadCoordinate();
  }
}

void VertexBox(const CsgMesh& mesh, glm::dvec3& lo, glm::dvec3& hi) {
  lo = glm::dvec3(kLargest);
  hi = glm::dvec3(-kLargest);
  for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
    const glm::dvec3 p = mesh.Position(v);
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
}

}  // namespace

// ---- Context ----

void CsgContext::Reset(const CsgTolerances& runTolerances) {
  tolerances = runTolerances;
  operation = CsgOperation::Difference;
  points.clear();
  planes.Clear();
  edgesA.Clear();
  edgesB.Clear();
  operandA = nullptr;
  operandB = nullptr;
  planeCountA = 0;
  registeredA.Clear();
  registeredB.Clear();
  bvhA.mesh = bvhB.mesh = operandBvhA.mesh = operandBvhB.mesh = nullptr;
  bvhA.nodes.clear();
  bvhB.nodes.clear();
  operandBvhA.nodes.clear();
  operandBvhB.nodes.clear();
  stats = CsgRunStats{};
  pointsMin = glm::dvec3(kLargest);
  pointsMax = glm::dvec3(-kLargest);
  pointGrid.Clear();
  nextPointInCell.clear();
  planeGrid.Clear();
  nextPlaneInCell.clear();
  planeOfTag.clear();
  answerOfTag.clear();
  largePlanes.clear();
  cutPlanePoints.clear();
}

uint32_t CsgContext::FindOrAddPoint(const glm::dvec3& p) {
  if (!WithinRange(p, kWeldRange)) ThrowBadCoordinate();
  const int64_t cx = WeldCell(p.x), cy = WeldCell(p.y), cz = WeldCell(p.z);
  for (int64_t i = -1; i <= 1; ++i) {
    for (int64_t j = -1; j <= 1; ++j) {
      for (int64_t k = -1; k <= 1; ++k) {
        for (uint32_t q = pointGrid.First({cx + i, cy + j, cz + k}); q != kNoItem;
             q = nextPointInCell[q]) {
          const glm::dvec3& position = points[q].position;
          if (std::fabs(position.x - p.x) <= kWeldDistance &&
              std::fabs(position.y - p.y) <= kWeldDistance &&
              std::fabs(position.z - p.z) <= kWeldDistance) {
            return q;
          }
        }
      }
    }
  }
  if (points.size() >= kNoItem) throw std::length_error("too many shared points");
  const uint32_t index = static_cast<uint32_t>(points.size());
  points.push_back({index, p});
  nextPointInCell.push_back(kNoItem);
  pointGrid.Append({cx, cy, cz}, index, nextPointInCell);
  pointsMin = glm::min(pointsMin, p);
  pointsMax = glm::max(pointsMax, p);
  return index;
}

// Calls visit(plane) for every plane that may lie within the match distance of (normal,
// distance): those in the neighbouring grid cells and those kept out of the grid.
template <typename Visit>
static void ForPlaneCandidates(const CsgContext& context, const glm::dvec3& normal, double distance,
                               Visit&& visit) {
  for (uint32_t plane : context.largePlanes) visit(plane);
  if (!InPlaneGrid(normal, distance, kPlaneGridRange + 1.0)) return;
  const int64_t cx = PlaneCell(normal.x), cy = PlaneCell(normal.y), cz = PlaneCell(normal.z),
                cd = PlaneCell(distance);
  for (int64_t i = -1; i <= 1; ++i) {
    for (int64_t j = -1; j <= 1; ++j) {
      for (int64_t k = -1; k <= 1; ++k) {
        for (int64_t l = -1; l <= 1; ++l) {
          for (uint32_t plane = context.planeGrid.First({cx + i, cy + j, cz + k, cd + l});
               plane != kNoItem; plane = context.nextPlaneInCell[plane]) {
            visit(plane);
          }
        }
      }
    }
  }
}

uint32_t CsgContext::FindPlaneByGeometry(const glm::dvec3& normal, double distance,
                                         uint32_t below) const {
  uint32_t best = below;
  ForPlaneCandidates(*this, normal, distance, [&](uint32_t plane) {
    if (plane < best && SamePlaneGeometry(planes[plane], normal, distance)) best = plane;
  });
  return best;
}

void CsgContext::FilePlane(uint32_t plane) {
  const CsgPlane& filed = planes[plane];
  nextPlaneInCell.resize(planes.size(), kNoItem);
  const glm::dvec3& n = filed.normal;
  if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z) ||
      !std::isfinite(filed.distance)) {
    return;  // matches no search
  }
  if (!InPlaneGrid(n, filed.distance, kPlaneGridRange)) {
    largePlanes.push_back(plane);
    return;
  }
  planeGrid.Append({PlaneCell(n.x), PlaneCell(n.y), PlaneCell(n.z), PlaneCell(filed.distance)},
                   plane, nextPlaneInCell);
}

uint32_t CsgContext::FindOrAddPlane(const glm::dvec3& normal, double distance, int32_t tagId) {
  // The answer is the first plane in list order filed under tagId or matching the geometry.
  uint32_t byTag = static_cast<uint32_t>(planes.size());
  if (tagId >= 0 && static_cast<size_t>(tagId) < planeOfTag.size()) {
    if (planeOfTag[tagId] >= 0) byTag = static_cast<uint32_t>(planeOfTag[tagId]);
  } else {
    for (const CsgPlane& plane : planes) {
      if (plane.tagId == tagId) {
        byTag = plane.index;
        break;
      }
    }
  }
  const uint32_t found = FindPlaneByGeometry(normal, distance, byTag);
  if (found < planes.size()) return found;

  const uint32_t index = static_cast<uint32_t>(planes.size());
  CsgPlane& plane = planes.EmplaceBack();
  plane.tagId = tagId;
  plane.index = index;
  plane.distance = distance;
  plane.normal = normal / glm::length(normal);
  plane.boxMin = glm::dvec3(kLargest);
  plane.boxMax = glm::dvec3(-kLargest);
  // Tags outside the table (sized from the operands' plane counts) are found by the scan.
  if (tagId >= 0 && static_cast<size_t>(tagId) < planeOfTag.size()) {
    planeOfTag[tagId] = static_cast<int32_t>(index);
  }
  FilePlane(index);
  return index;
}

bool CsgContext::HasOppositePlaneOfA(uint32_t plane) const {
  const CsgPlane& p = planes[plane];
  bool found = false;
  ForPlaneCandidates(*this, -p.normal, -p.distance, [&](uint32_t candidate) {
    const CsgPlane& q = planes[candidate];
    if (found || q.tagId < 0 || static_cast<uint32_t>(q.tagId) >= planeCountA) return;
    found = std::fabs(q.normal.x + p.normal.x) <= kPlaneMatch &&
            std::fabs(q.normal.y + p.normal.y) <= kPlaneMatch &&
            std::fabs(q.normal.z + p.normal.z) <= kPlaneMatch &&
            std::fabs(q.distance + p.distance) <= kPlaneMatch;
  });
  return found;
}

void CsgContext::RegisterOperands(const CsgMesh& a, const CsgMesh& b, CsgOperation op) {
  ValidateOperand(a);
  ValidateOperand(b);
  operation = op;
  operandA = &a;
  operandB = &b;
  planeCountA = static_cast<uint32_t>(a.facePlanes.size());
  const size_t tags = a.facePlanes.size() + b.facePlanes.size();
  if (tags >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::invalid_argument("malformed mesh");
  }
  planeOfTag.assign(tags, -1);
  answerOfTag.assign(2 * tags, -1);
  // The hierarchies over the whole operands answer registration's overlap searches exactly as
  // a scan of every face box would, and serve the classification afterwards.
  BuildMeshBvh(a, operandBvhA);
  BuildMeshBvh(b, operandBvhB);
  glm::dvec3 minA, maxA, minB, maxB;
  VertexBox(a, minA, maxA);
  VertexBox(b, minB, maxB);
  RegisterTriangles(a, operandBvhB, minB, maxB, true, 0);
  RegisterTriangles(b, operandBvhA, minA, maxA, false, static_cast<int32_t>(planeCountA));
  stats.registeredFacesA = registeredA.faceCount;
  stats.registeredFacesB = registeredB.faceCount;
  stats.setAsideFacesA =
      static_cast<uint32_t>(edgesA.outsideBoxFaces.size() + edgesA.noOverlapFaces.size());
  stats.setAsideFacesB =
      static_cast<uint32_t>(edgesB.outsideBoxFaces.size() + edgesB.noOverlapFaces.size());
}

void CsgContext::RegisterTriangles(const CsgMesh& mesh, const MeshBvh& other,
                                   const glm::dvec3& otherMin, const glm::dvec3& otherMax,
                                   bool first, int32_t tagOffset) {
  CsgEdgeGraph& graph = first ? edgesA : edgesB;
  CsgMesh& registered = first ? registeredA : registeredB;
  registered.vertexData.reserve(18 * size_t{mesh.faceCount});
  registered.indexData.reserve(3 * size_t{mesh.faceCount});
  registered.faceTags.reserve(mesh.faceCount);
  for (uint32_t f = 0; f < mesh.faceCount; ++f) {
    const FaceBox box = mesh.GetFaceBox(f);
    if (!BoxesOverlap(otherMin, otherMax, box.boxMin, box.boxMax, kBoxSlack)) {
      graph.outsideBoxFaces.push_back(f);
      continue;
    }
    if (!other.AnyFaceBoxOverlaps(box.boxMin, box.boxMax, kBoxSlack)) {
      if (first || operation == CsgOperation::Union || mesh.faceCount < kLargeCutterFaces) {
        graph.noOverlapFaces.push_back(f);
      } else {
        ++stats.droppedCutterFaces;
      }
      continue;
    }
    glm::dvec3 p0, p1, p2;
    mesh.GetCorners(f, p0, p1, p2);
    const glm::dvec3 c = glm::cross(p1 - p0, p2 - p0);
    const double length = glm::length(c);
    const int32_t tag = mesh.faceTags[f];
    // A face without a usable plane cannot be filed: it is dropped like a degenerate one.
    if (!(length > tolerances.faceAreaLimit) || !std::isfinite(length) || tag < 0 ||
        static_cast<size_t>(tag) >= mesh.facePlanes.size() ||
        !IsUsablePlane(mesh.facePlanes[tag])) {
      ++stats.droppedFaces;
      continue;
    }
    const CsgFacePlane& facePlane = mesh.facePlanes[tag];
    const bool reversed = glm::dot(c / length, facePlane.normal) < 0.0;
    // Every face under one tag and orientation asks the same question, whose first answer
    // stays the answer while planes are only appended.
    int32_t& answer = answerOfTag[2 * size_t(tagOffset + tag) + (reversed ? 1 : 0)];
    if (answer < 0) {
      answer = static_cast<int32_t>(
          reversed ? FindOrAddPlane(-facePlane.normal, -facePlane.distance, tagOffset + tag)
                   : FindOrAddPlane(facePlane.normal, facePlane.distance, tagOffset + tag));
    }
    const uint32_t planeIndex = static_cast<uint32_t>(answer);
    const uint32_t i0 = FindOrAddPoint(p0);
    const uint32_t i1 = FindOrAddPoint(p1);
    const uint32_t i2 = FindOrAddPoint(p2);
    CsgPlane& plane = planes[planeIndex];
    plane.boxMin = glm::min(plane.boxMin, glm::min(glm::min(p0, p1), p2));
    plane.boxMax = glm::max(plane.boxMax, glm::max(glm::max(p0, p1), p2));
    graph.AddTriangle(planeIndex, i0, i1, i2);
    registered.AddFace(p0, p1, p2, plane.tagId);
  }
  BuildMeshBvh(registered, first ? bvhA : bvhB);
}

std::vector<uint32_t> CsgContext::GetPlanePointIds(uint32_t plane) const {
  const CsgPlane& p = planes[plane];
  std::vector<uint32_t> ids;
  for (const CsgPoint& point : points) {
    if (std::fabs(p.distance - glm::dot(p.normal, point.position)) <= kWeldDistance) {
      ids.push_back(point.index);
    }
  }
  for (const auto& [cutPlane, point] : cutPlanePoints) {
    if (cutPlane == plane) ids.push_back(point);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// ---- Edge graphs ----

void CsgEdgeGraph::Clear() {
  edgeUses.clear();
  outsideBoxFaces.clear();
  noOverlapFaces.clear();
}

void CsgEdgeGraph::CountEdge(uint32_t plane, uint32_t a, uint32_t b) {
  if (a == b) return;
  edgeUses.push_back({plane, std::min(a, b), std::max(a, b)});
}

void CsgEdgeGraph::AddTriangle(uint32_t plane, uint32_t a, uint32_t b, uint32_t c) {
  CountEdge(plane, a, b);
  CountEdge(plane, b, c);
  CountEdge(plane, c, a);
}

void CsgEdgeGraph::CollectBoundaryEdges(std::vector<PlaneEdge>& out) {
  out.clear();
  std::sort(edgeUses.begin(), edgeUses.end(), [](const PlaneEdge& x, const PlaneEdge& y) {
    if (x.plane != y.plane) return x.plane < y.plane;
    if (x.lower != y.lower) return x.lower < y.lower;
    return x.higher < y.higher;
  });
  for (size_t k = 0; k < edgeUses.size();) {
    size_t end = k + 1;
    while (end < edgeUses.size() && edgeUses[end] == edgeUses[k]) ++end;
    if (end - k == 1) out.push_back(edgeUses[k]);
    k = end;
  }
}

}  // namespace boolean
