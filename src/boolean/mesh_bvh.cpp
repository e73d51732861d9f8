// The shallow bounding-volume hierarchy over one mesh's faces, jittered ray casts through it,
// and the classification that keeps and orients the split faces of a difference or a union.
#include <algorithm>
#include <cmath>
#include <limits>

#include "boolean_internal.h"

namespace boolean {

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr glm::dvec3 kJitter{0.02, 0.01, 0.04};
// Centroid cells of the duplicate search: any size finds duplicates within 1e-12; this one keeps
// cell indices in range for every coordinate a run may make.
constexpr double kCentroidCell = 1e-3;
constexpr double kDuplicateDistance = 1e-12;

// NaN centres sort as the smallest value so the selection keeps a strict weak order.
double CentreKey(const FaceBox& box, int axis) {
  const double v = box.centre[axis];
  return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
}

uint32_t BuildBvhNodes(MeshBvh& bvh, int32_t first, int32_t last, int axis, int depth) {
  const uint32_t index = static_cast<uint32_t>(bvh.nodes.size());
  bvh.nodes.push_back({});
  BvhNode node;
  node.first = first;
  node.last = last;
  node.boxMin = glm::dvec3(kLargest);
  node.boxMax = glm::dvec3(-kLargest);
  for (int32_t k = first; k < last; ++k) {
    node.boxMin = glm::min(node.boxMin, bvh.faceBoxes[k].boxMin);
    node.boxMax = glm::max(node.boxMax, bvh.faceBoxes[k].boxMax);
  }
  if (depth < MeshBvh::kMaxDepth && last - first > MeshBvh::kLeafFaces) {
    const int32_t mid = (first + last) / 2;
    auto begin = bvh.faceBoxes.begin();
    std::nth_element(begin + first, begin + mid, begin + last,
                     [axis](const FaceBox& x, const FaceBox& y) {
                       return CentreKey(x, axis) > CentreKey(y, axis);
                     });
    const int nextAxis = (axis + 1) % 3;
    node.left = BuildBvhNodes(bvh, first, mid, nextAxis, depth + 1);
    node.right = BuildBvhNodes(bvh, mid, last, nextAxis, depth + 1);
  }
  bvh.nodes[index] = node;
  return index;
}

bool BoxesOverlap(const glm::dvec3& aMin, const glm::dvec3& aMax, const glm::dvec3& bMin,
                  const glm::dvec3& bMax, double slack) {
  for (int axis = 0; axis < 3; ++axis) {
    if (!(aMin[axis] <= bMax[axis] + slack && bMin[axis] <= aMax[axis] + slack)) return false;
  }
  return true;
}

int64_t CentroidCell(double v) { return static_cast<int64_t>(std::floor(v / kCentroidCell)); }

bool SamePoint(const glm::dvec3& p, const glm::dvec3& q) {
  return std::fabs(p.x - q.x) <= kDuplicateDistance && std::fabs(p.y - q.y) <= kDuplicateDistance &&
         std::fabs(p.z - q.z) <= kDuplicateDistance;
}

// Whether split face `face` repeats a remembered face in the same cyclic order; remembers it
// when it does not.
bool IsDuplicateFace(const CsgMesh& split, uint32_t face, ClassifyScratch& scratch) {
  glm::dvec3 c[3];
  split.GetCorners(face, c[0], c[1], c[2]);
  const glm::dvec3 centroid = (c[0] + c[1] + c[2]) / 3.0;
  const int64_t cx = CentroidCell(centroid.x), cy = CentroidCell(centroid.y),
                cz = CentroidCell(centroid.z);
  for (int64_t i = -1; i <= 1; ++i) {
    for (int64_t j = -1; j <= 1; ++j) {
      for (int64_t k = -1; k <= 1; ++k) {
        for (uint32_t entry = scratch.centroidCells.First({cx + i, cy + j, cz + k});
             entry != kNoItem; entry = scratch.nextInCell[entry]) {
          glm::dvec3 e[3];
          split.GetCorners(scratch.seenFaces[entry], e[0], e[1], e[2]);
          for (int rotation = 0; rotation < 3; ++rotation) {
            if (SamePoint(c[0], e[rotation]) && SamePoint(c[1], e[(rotation + 1) % 3]) &&
                SamePoint(c[2], e[(rotation + 2) % 3])) {
              return true;
            }
          }
        }
      }
    }
  }
  const uint32_t entry = static_cast<uint32_t>(scratch.seenFaces.size());
  scratch.seenFaces.push_back(face);
  scratch.nextInCell.push_back(kNoItem);
  scratch.centroidCells.Append({cx, cy, cz}, entry, scratch.nextInCell);
  return false;
}

// The three ray directions of one split face.
struct FaceRays {
  glm::dvec3 r1, r2, r3;
};

// r1 against one operand, then r2; a third ray only when they disagree.
PointClassification Vote(const glm::dvec3& sample, const glm::dvec3& n, const MeshBvh& bvh,
                         const FaceRays& rays, bool oppositeIsSurface,
                         const CsgTolerances& tolerances) {
  const CsgMesh& mesh = *bvh.mesh;
  const PointClassification first =
      ClassifyPointByRay(sample, n, mesh, bvh, rays.r1, oppositeIsSurface, tolerances);
  const PointClassification second =
      ClassifyPointByRay(sample, n, mesh, bvh, rays.r2, oppositeIsSurface, tolerances);
  if (first.location == second.location) return first;
  const PointClassification third =
      ClassifyPointByRay(sample, n, mesh, bvh, rays.r3, oppositeIsSurface, tolerances);
  if (third.location == second.location || third.location != first.location) return second;
  return first;
}

// False only where IsPointOnTriangle is false: the point lies clearly farther from the
// triangle's plane than 1e-9 of its longest edge. Squares spare the roots of the full test.
bool MayLieOnTriangle(const glm::dvec3& p, const glm::dvec3& a, const glm::dvec3& b,
                      const glm::dvec3& c) {
  const glm::dvec3 n = glm::cross(b - a, c - a);
  const double h = glm::dot(p - a, n);
  const glm::dvec3 ab = b - a, bc = c - b, ca = a - c;
  const double longest = std::max({glm::dot(ab, ab), glm::dot(bc, bc), glm::dot(ca, ca)});
  return !(h * h > 1.0001e-18 * longest * glm::dot(n, n));
}

enum class Keep { Drop, AsIs, Reversed };

void Append(CsgMesh& out, const glm::dvec3& p0, const glm::dvec3& p1, const glm::dvec3& p2,
            int32_t tag, Keep keep) {
  if (keep == Keep::AsIs) out.AddFace(p0, p1, p2, tag);
  if (keep == Keep::Reversed) out.AddFace(p1, p0, p2, tag);
}

void StartOutput(const CsgMesh& split, CsgMesh& out) {
  out.Clear();
  out.facePlanes.assign(split.facePlanes.begin(), split.facePlanes.end());
  out.planesBuilt = !out.facePlanes.empty();
  out.vertexData.reserve(18 * size_t{split.faceCount});
  out.indexData.reserve(3 * size_t{split.faceCount});
  out.faceTags.reserve(split.faceCount);
}

void AppendUnclassified(const CsgMesh& split, CsgMesh& out) {
  for (uint32_t f = split.classifyCount; f < split.faceCount; ++f) {
    glm::dvec3 p0, p1, p2;
    split.GetCorners(f, p0, p1, p2);
    out.AddFace(p0, p1, p2, split.faceTags[f]);
  }
}

using Table = Keep (*)(const PointClassification& a, const PointClassification& b,
                       const glm::dvec3& n);

Keep DifferenceTable(const PointClassification& a, const PointClassification& b,
                     const glm::dvec3& n) {
  using L = PointLocation;
  if (a.location == L::OnSurface && b.location == L::OnSurface) {
    return glm::dot(a.normal, b.normal) < 0.0 ? Keep::AsIs : Keep::Drop;
  }
  if (a.location == L::OnSurface && b.location == L::Outside) {
    return glm::dot(n, a.normal) < 0.0 ? Keep::Reversed : Keep::AsIs;
  }
  if (a.location == L::Inside && b.location == L::OnSurface) {
    return glm::dot(n, b.normal) < 0.0 ? Keep::AsIs : Keep::Reversed;
  }
  return Keep::Drop;
}

Keep UnionTable(const PointClassification& a, const PointClassification& b, const glm::dvec3& n) {
  using L = PointLocation;
  if (a.location == L::OnSurface && b.location == L::OnSurface) {
    return glm::dot(a.normal, b.normal) > 0.0 ? Keep::AsIs : Keep::Drop;
  }
  if (a.location == L::OnSurface && b.location == L::Outside) {
    return glm::dot(n, a.normal) < 0.0 ? Keep::Reversed : Keep::AsIs;
  }
  if (a.location == L::Outside && b.location == L::OnSurface) {
    return glm::dot(n, b.normal) < 0.0 ? Keep::Reversed : Keep::AsIs;
  }
  return Keep::Drop;
}

// Both rules: classify every face below classifyCount against A and B and keep it by the
// table; append the rest unchanged. `scratch` is given for a difference, which skips faces that
// repeat an earlier one.
void Classify(const CsgMesh& split, const MeshBvh& a, const MeshBvh& b,
              const CsgTolerances& tolerances, bool difference, ClassifyScratch* scratch,
              CsgMesh& out) {
  StartOutput(split, out);
  if (scratch) {
    scratch->centroidCells.Clear();
    scratch->nextInCell.clear();
    scratch->seenFaces.clear();
  }
  const Table table = difference ? DifferenceTable : UnionTable;
  const bool oppositeIsSurface = !difference;
  for (uint32_t f = 0; f < split.classifyCount; ++f) {
    if (scratch && IsDuplicateFace(split, f, *scratch)) continue;
    glm::dvec3 p0, p1, p2;
    split.GetCorners(f, p0, p1, p2);
    const glm::dvec3 n = TriangleUnitNormal(p0, p1, p2);
    const glm::dvec3 sample =
        difference ? (p0 + 1.02 * p1 + 1.03 * p2) / 3.05 : (p0 + 2.0 * p1 + 3.0 * p2) / 6.0;
    const glm::dvec3 side = SideDirection(n);
    FaceRays rays;
    rays.r1 = n + side + kJitter;
    if (difference) {
      rays.r2 = rays.r1 / glm::length(rays.r1) + kJitter;
      const glm::dvec3 w = n + side + glm::dvec3(0.2, -0.1, 0.4);
      rays.r3 = w / glm::length(w) + kJitter;
    } else {
      rays.r2 = glm::dvec3(1.1, 1.4, 1.2) / std::sqrt(4.61) + kJitter;
      rays.r3 = glm::dvec3(-2.1, 1.4, -3.2) / std::sqrt(16.61) + kJitter;
    }
    const PointClassification inA = Vote(sample, n, a, rays, oppositeIsSurface, tolerances);
    const PointClassification inB = Vote(sample, n, b, rays, oppositeIsSurface, tolerances);
    Append(out, p0, p1, p2, split.faceTags[f], table(inA, inB, n));
  }
  AppendUnclassified(split, out);
}

}  // namespace

// ---- Hierarchy ----

void BuildMeshBvh(const CsgMesh& mesh, MeshBvh& bvh) {
  bvh.mesh = &mesh;
  bvh.faceBoxes.clear();
  bvh.nodes.clear();
  bvh.boxMin = glm::dvec3(kLargest);
  bvh.boxMax = glm::dvec3(-kLargest);
  if (mesh.faceCount == 0) return;
  bvh.faceBoxes.reserve(mesh.faceCount);
  for (uint32_t f = 0; f < mesh.faceCount; ++f) {
    bvh.faceBoxes.push_back(mesh.GetFaceBox(f));
    bvh.boxMin = glm::min(bvh.boxMin, bvh.faceBoxes.back().boxMin);
    bvh.boxMax = glm::max(bvh.boxMax, bvh.faceBoxes.back().boxMax);
  }
  BuildBvhNodes(bvh, 0, static_cast<int32_t>(mesh.faceCount), 1, 0);
}

MeshBvh BuildMeshBvh(const CsgMesh& mesh) {
  MeshBvh bvh;
  BuildMeshBvh(mesh, bvh);
  return bvh;
}

bool MeshBvh::AnyFaceBoxOverlaps(const glm::dvec3& lo, const glm::dvec3& hi, double slack) const {
  if (nodes.empty()) return false;
  std::array<uint32_t, 64> stack;
  size_t top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const BvhNode& node = nodes[stack[--top]];
    // A node's box holds its face boxes, so a node that misses cannot hold a face box that hits.
    if (!BoxesOverlap(node.boxMin, node.boxMax, lo, hi, slack)) continue;
    if (node.left != 0 || node.right != 0) {
      stack[top++] = node.left;
      stack[top++] = node.right;
      continue;
    }
    for (int32_t k = node.first; k < node.last; ++k) {
      if (BoxesOverlap(faceBoxes[k].boxMin, faceBoxes[k].boxMax, lo, hi, slack)) return true;
    }
  }
  return false;
}

// ---- Ray tests ----

bool RayHitsBox(const glm::dvec3& boxMin, const glm::dvec3& boxMax, const glm::dvec3& origin,
                const glm::dvec3& direction, double boxHitSlack) {
  double tmin = -std::numeric_limits<double>::infinity();
  double tmax = std::numeric_limits<double>::infinity();
  for (int axis = 0; axis < 3; ++axis) {
    const double d = direction[axis];
    if (d == 0.0) {
      // Parallel to the slab: inside it or never (0 / 0 would be NaN).
      if (origin[axis] < boxMin[axis] || origin[axis] > boxMax[axis]) return false;
      continue;
    }
    const double t1 = (boxMin[axis] - origin[axis]) / d;
    const double t2 = (boxMax[axis] - origin[axis]) / d;
    tmin = std::max(tmin, std::min(t1, t2));
    tmax = std::min(tmax, std::max(t1, t2));
  }
  return !(tmax < -boxHitSlack || tmin > tmax + boxHitSlack);
}

RayTriangleHit IntersectRayTriangle(const glm::dvec3& o, const glm::dvec3& s, const glm::dvec3& a,
                                    const glm::dvec3& b, const glm::dvec3& c,
                                    const CsgTolerances& tolerances) {
  RayTriangleHit result;
  const glm::dvec3 d = s - o;
  const glm::dvec3 n = glm::cross(b - a, c - a);
  const double nd = glm::dot(n, d);
  if (!(std::fabs(nd) >= 1e-10)) return result;  // parallel (or NaN)
  const double t = glm::dot(a - o, n) / nd;
  if (t < -tolerances.rayStartSlack) return result;
  const glm::dvec3 p = o + t * d;
  // The edge functions over n . n are the hit's barycentric coordinates. Taken as they are, in
  // length to the fourth, the slack would let a ray hit a 6 mm triangle of a metre model 0.9 mm
  // outside it, while in millimetres it is below 1e-16 mm.
  const double area = glm::dot(n, n);
  const double edge0 = glm::dot(glm::cross(b - a, p - a), n) / area;
  const double edge1 = glm::dot(glm::cross(c - b, p - b), n) / area;
  const double edge2 = glm::dot(glm::cross(a - c, p - c), n) / area;
  const double slack = -tolerances.edgeFunctionSlack;
  if (!(edge0 >= slack && edge1 >= slack && edge2 >= slack)) return result;
  result.hit = true;
  result.point = p;
  result.t = t;
  result.signedDistance = glm::dot(t * d, n / glm::length(n));
  return result;
}

bool IsPointOnTriangle(const glm::dvec3& p, const glm::dvec3& a, const glm::dvec3& b,
                       const glm::dvec3& c) {
  const glm::dvec3 n = glm::cross(b - a, c - a);
  const double length = glm::length(n);
  if (!(length >= 1e-12)) return false;
  const glm::dvec3 unit = n / length;
  const glm::dvec3 corners[3] = {a, b, c};
  double longest = 0.0;
  for (int k = 0; k < 3; ++k) {
    longest = std::max(longest, glm::distance(corners[k], corners[(k + 1) % 3]));
  }
  const double h = glm::dot(p - a, unit);
  if (std::fabs(h) > 1e-9 * longest) return false;
  const glm::dvec3 projected = p - h * unit;
  for (int k = 0; k < 3; ++k) {
    const glm::dvec3& from = corners[k];
    const glm::dvec3& to = corners[(k + 1) % 3];
    const double l = glm::distance(from, to);
    if (glm::dot(glm::cross(to - from, projected - from), unit) / l < -1e-9 * l) return false;
  }
  return true;
}

bool RayCrossingCounter::operator()(uint32_t face) {
  glm::dvec3 a, b, c;
  mesh.GetCorners(face, a, b, c);
  double delta = 0.0;
  const RayTriangleHit hit = IntersectRayTriangle(origin, origin + direction, a, b, c, tolerances);
  if (hit.hit) {
    delta = hit.signedDistance;
  } else if (!MayLieOnTriangle(origin, a, b, c) || !IsPointOnTriangle(origin, a, b, c)) {
    return false;
  }
  if (std::fabs(delta) >= tolerances.onSurfaceDistance) {
    ++crossings;
    return false;
  }
  const glm::dvec3 m = TriangleUnitNormal(a, b, c);
  // A face across the origin's own plane is no surface the origin lies on, only one it lies
  // near by an edge: taken as surface, its normal would decide nothing (it is neither with nor
  // against the origin's face) and thin faces along edges would be dropped or turned at random.
  // The ray crosses it like any other face, if it meets it ahead.
  if (surfaceNormal != glm::dvec3(0.0) && !(std::fabs(glm::dot(m, surfaceNormal)) > 0.9999)) {
    if (hit.hit && hit.t >= 0.0) ++crossings;
    return false;
  }
  const double agreement = glm::dot(m, referenceNormal);
  if (agreement > 0.9999) {
    result = {PointLocation::OnSurface, referenceNormal};
  } else if (agreement < -0.9999) {
    // A face there facing the other way is outside, or for a union surface with its own
    // orientation: where the operands meet face to face the normals disagree, and the union
    // drops both walls instead of keeping them inside the result.
    result = oppositeIsSurface ? PointClassification{PointLocation::OnSurface, -referenceNormal}
                               : PointClassification{PointLocation::Outside, referenceNormal};
  } else {
    result = {PointLocation::OnSurface, m};
  }
  return true;
}

PointClassification ClassifyPointByRay(const glm::dvec3& origin, const glm::dvec3& referenceNormal,
                                       const CsgMesh& mesh, const MeshBvh& bvh,
                                       glm::dvec3 direction, bool oppositeIsSurface,
                                       const CsgTolerances& tolerances) {
  return ClassifyPointByRay(origin, referenceNormal, referenceNormal, mesh, bvh, direction,
                            oppositeIsSurface, tolerances);
}

PointClassification ClassifyPointByRay(const glm::dvec3& origin, const glm::dvec3& referenceNormal,
                                       const glm::dvec3& surfaceNormal, const CsgMesh& mesh,
                                       const MeshBvh& bvh, glm::dvec3 direction,
                                       bool oppositeIsSurface, const CsgTolerances& tolerances) {
  PointClassification result;
  direction += kJitter;
  RayCrossingCounter counter{mesh,          origin,     direction,         referenceNormal,
                             surfaceNormal, tolerances, oppositeIsSurface, result};
  if (bvh.TraceRay(origin, direction, tolerances.boxHitSlack, counter)) return result;
  result.location = counter.crossings % 2 == 1 ? PointLocation::Inside : PointLocation::Outside;
  result.normal = glm::dvec3(0.0);
  return result;
}

// ---- Classification ----

CsgMesh ClassifyForDifference(const CsgMesh& split, const MeshBvh& a, const MeshBvh& b,
                              const CsgTolerances& tolerances, ClassifyScratch& scratch) {
  CsgMesh out;
  Classify(split, a, b, tolerances, true, &scratch, out);
  return out;
}

CsgMesh ClassifyForUnion(const CsgMesh& split, const MeshBvh& a, const MeshBvh& b,
                         const CsgTolerances& tolerances) {
  CsgMesh out;
  Classify(split, a, b, tolerances, false, nullptr, out);
  return out;
}

void ClassifyForDifference(const CsgMesh& split, const MeshBvh& a, const MeshBvh& b,
                           const CsgTolerances& tolerances, ClassifyScratch& scratch,
                           CsgMesh& out) {
  Classify(split, a, b, tolerances, true, &scratch, out);
}

void ClassifyForUnion(const CsgMesh& split, const MeshBvh& a, const MeshBvh& b,
                      const CsgTolerances& tolerances, CsgMesh& out) {
  Classify(split, a, b, tolerances, false, nullptr, out);
}

glm::dvec3 TriangleUnitNormal(const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c) {
  return glm::normalize(glm::cross(b - a, c - a));
}

glm::dvec3 SideDirection(const glm::dvec3& n) {
  glm::dvec3 q = glm::cross(n, glm::dvec3(0.0, 0.0, 1.0));
  if (glm::length(q) < 1e-8) q = glm::cross(n, glm::dvec3(0.0, 1.0, 0.0));
  return q / glm::length(q);
}

}  // namespace boolean
