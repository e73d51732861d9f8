// The re-triangulation of one shared plane from its line work: the segments of every line are
// the constraints of one constrained Delaunay triangulation in the plane's own frame, and each
// triangle is kept only where it lies on a surface of either operand, oriented by that surface.
#include <algorithm>
#include <cmath>

#include "boolean_internal.h"

namespace boolean {

namespace {

constexpr double kSliver = 0.9999999999;
constexpr double kProbeScale = 0.9;
constexpr double kParallelNormals = 0.9999;

bool IsSliver(const glm::dvec3& p0, const glm::dvec3& p1, const glm::dvec3& p2) {
  const glm::dvec3 e01 = glm::normalize(p1 - p0);
  const glm::dvec3 e02 = glm::normalize(p2 - p0);
  const glm::dvec3 e12 = glm::normalize(p2 - p1);
  return std::fabs(glm::dot(e01, e02)) > kSliver || std::fabs(glm::dot(e02, e12)) > kSliver ||
         std::fabs(glm::dot(e01, e12)) > kSliver;
}

}  // namespace

PlaneBasis CsgPlane::GetBasis() const {
  PlaneBasis basis;
  basis.origin = distance * normal;
  basis.normal = normal;
  const bool vertical = std::fabs(normal.x) <= 1e-4 &&
                        std::fabs(std::fabs(normal.y) - 1.0) <= 1e-4 && std::fabs(normal.z) <= 1e-4;
  basis.axisU = glm::normalize(
      glm::cross(normal, vertical ? glm::dvec3(1.0, 0.0, 0.0) : glm::dvec3(0.0, 1.0, 0.0)));
  basis.axisV = glm::normalize(glm::cross(basis.axisU, normal));
  return basis;
}

void CsgContext::GetOrderedLineSegments(const CsgLine& line,
                                        std::vector<std::pair<uint32_t, uint32_t>>& out) {
  // The points are kept sorted and distinct, so listing both ends of every segment by
  // descending parameter and pairing neighbours walks them backwards.
  out.clear();
  for (size_t k = line.linePoints.size(); k > 1; --k) {
    out.emplace_back(line.linePoints[k - 1].point, line.linePoints[k - 2].point);
  }
}

bool IsInsidePlaneBoundary(const glm::dvec2& a, const glm::dvec2& b, const glm::dvec2& c,
                           std::span<const std::pair<uint32_t, uint32_t>> edges,
                           std::span<const glm::dvec2> vertices) {
  const glm::dvec2 centroid = (a + b + c) / 3.0;
  bool inside = false;
  for (const auto& [from, to] : edges) {
    const glm::dvec2 u = vertices[from];
    const glm::dvec2 w = vertices[to];
    if ((centroid.y < u.y) != (centroid.y < w.y) &&
        centroid.x < (centroid.y - u.y) * (w.x - u.x) / (w.y - u.y) + u.x) {
      inside = !inside;
    }
  }
  return inside;
}

std::optional<glm::dvec3> FindFaceNormalAtPoint(const glm::dvec3& p, const CsgMesh& mesh,
                                                double onSurfaceDistance) {
  for (uint32_t f = 0; f < mesh.faceCount; ++f) {
    glm::dvec3 q0, q1, q2;
    mesh.GetCorners(f, q0, q1, q2);
    glm::dvec3 m = glm::cross(q1 - q0, q2 - q0);
    const double length = glm::length(m);
    if (!(length >= 1e-12)) continue;
    m /= length;
    const double h = glm::dot(p - q0, m);
    if (!(std::fabs(h) <= onSurfaceDistance)) continue;
    const glm::dvec3 projected = p - h * m;
    const double e0 = glm::dot(glm::cross(q1 - q0, projected - q0), m);
    const double e1 = glm::dot(glm::cross(q2 - q1, projected - q1), m);
    const double e2 = glm::dot(glm::cross(q0 - q2, projected - q2), m);
    if ((e0 >= -1e-6 && e1 >= -1e-6 && e2 >= -1e-6) || (e0 <= 1e-6 && e1 <= 1e-6 && e2 <= 1e-6)) {
      return m;
    }
  }
  return std::nullopt;
}

void CsgContext::TriangulatePlane(CsgMesh& out, uint32_t plane, bool oppositeFlag) {
  const PlaneBasis basis = planes[plane].GetBasis();
  const int32_t tag = planes[plane].tagId;

  // A fresh stamp empties the point-to-vertex table of the previous plane.
  if (++planeStamp == 0) {
    std::fill(pointStamp.begin(), pointStamp.end(), 0u);
    planeStamp = 1;
  }
  pointStamp.resize(points.size(), 0u);
  pointToVertex.resize(points.size());
  planeVertices.clear();
  vertexToPoint.clear();
  constraintEdges.clear();
  auto vertexOf = [&](uint32_t point) {
    if (pointStamp[point] != planeStamp) {
      pointStamp[point] = planeStamp;
      pointToVertex[point] = static_cast<uint32_t>(planeVertices.size());
      planeVertices.push_back(basis.To2D(points[point].position));
      vertexToPoint.push_back(point);
    }
    return pointToVertex[point];
  };
  for (const CsgLine& line : planes[plane].lines) {
    GetOrderedLineSegments(line, segmentsFirst);
    for (const auto& [a, b] : segmentsFirst) {
      const uint32_t va = vertexOf(a);
      const uint32_t vb = vertexOf(b);
      // Kept once with the smaller index first: an edge listed twice would also count twice in
      // the boundary's crossing parity.
      if (va != vb) constraintEdges.emplace_back(std::min(va, vb), std::max(va, vb));
    }
  }
  std::sort(constraintEdges.begin(), constraintEdges.end());
  constraintEdges.erase(std::unique(constraintEdges.begin(), constraintEdges.end()),
                        constraintEdges.end());

  if (!RunPlaneCdt(planeVertices, constraintEdges, CdtAttempt::First, cdt)) {
    ++stats.secondCdtAttempts;
    if (!RunPlaneCdt(planeVertices, constraintEdges, CdtAttempt::Second, cdt)) {
      ++stats.failedPlanes;
      return;
    }
  }
  for (const glm::dvec2& added : cdt.addedVertices) {
    vertexToPoint.push_back(FindOrAddPoint(basis.To3D(added)));
    planeVertices.push_back(added);
  }

  const CsgTolerances& t = tolerances;
  const glm::dvec3 noNormal(0.0);
  for (size_t k = 0; k + 2 < cdt.triangles.size(); k += 3) {
    const uint32_t v0 = cdt.triangles[k], v1 = cdt.triangles[k + 1], v2 = cdt.triangles[k + 2];
    const uint32_t i0 = vertexToPoint[v0], i1 = vertexToPoint[v1], i2 = vertexToPoint[v2];
    // Corners welded into one shared point leave no triangle.
    if (i0 == i1 || i1 == i2 || i2 == i0) continue;
    const glm::dvec3 p0 = points[i0].position, p1 = points[i1].position, p2 = points[i2].position;
    if (IsSliver(p0, p1, p2)) continue;
    const glm::dvec3 centroid = (p0 + p1 + p2) / 3.0;
    const glm::dvec3 n = TriangleUnitNormal(p0, p1, p2);
    const glm::dvec3 d = n + SideDirection(n);
    PointClassification inA =
        ClassifyPointByRay(centroid, noNormal, basis.normal, registeredA, bvhA, d, false, t);
    const PointClassification inB =
        ClassifyPointByRay(centroid, noNormal, basis.normal, registeredB, bvhB, d, false, t);
    const bool onA = inA.location == PointLocation::OnSurface;
    const bool onB = inB.location == PointLocation::OnSurface;
    if (oppositeFlag && onA) continue;
    if (!onA && !onB) {
      if (inB.location == PointLocation::Inside) continue;
      const std::optional<glm::dvec3> m =
          FindFaceNormalAtPoint(centroid, registeredA, t.onSurfaceDistance);
      if (!m) continue;
      inA = {PointLocation::OnSurface, *m};
    } else if (!IsInsidePlaneBoundary(planeVertices[v0], planeVertices[v1], planeVertices[v2],
                                      constraintEdges, planeVertices)) {
      bool probesOnSurface = true;
      for (const glm::dvec3& corner : {p0, p1, p2}) {
        const glm::dvec3 probe = centroid + kProbeScale * (corner - centroid);
        if (ClassifyPointByRay(probe, noNormal, basis.normal, registeredA, bvhA, d, false, t)
                    .location == PointLocation::OnSurface ||
            ClassifyPointByRay(probe, noNormal, basis.normal, registeredB, bvhB, d, false, t)
                    .location == PointLocation::OnSurface) {
          continue;
        }
        probesOnSurface = false;
        break;
      }
      if (!probesOnSurface) continue;
    }
    glm::dvec3 s = inA.location == PointLocation::OnSurface ? inA.normal : inB.normal;
    // A normal across the plane is that of a face meeting it, found because the centroid of a
    // thin triangle along an edge lies within onSurfaceDistance of that face; it cannot tell
    // the triangle's side, the plane's own orientation can.
    if (!(std::fabs(glm::dot(s, basis.normal)) > kParallelNormals)) s = basis.normal;
    if (glm::dot(d, s) < 0.0) {
      out.AddFace(p1, p0, p2, tag);
    } else {
      out.AddFace(p0, p1, p2, tag);
    }
  }
}

}  // namespace boolean
