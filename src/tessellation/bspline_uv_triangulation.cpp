// The Delaunay triangulation of a B-spline face's parameter points, in a translation unit of its
// own: CGAL is slow to compile wherever it is included.
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "tessellation_internal.h"

namespace tessellation {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<uint32_t, Kernel>;
using DataStructure =
    CGAL::Triangulation_data_structure_2<VertexBase, CGAL::Triangulation_face_base_2<Kernel>>;
using Delaunay = CGAL::Delaunay_triangulation_2<Kernel, DataStructure>;

}  // namespace

void TriangulateUVBoundary(const std::vector<glm::dvec2>& points, double minArea,
                           std::vector<uint32_t>& triangles) {
  triangles.clear();
  if (points.empty()) return;
  try {
    std::vector<std::pair<Kernel::Point_2, uint32_t>> sites;
    sites.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      // A point the search could not place would poison the predicates.
      if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) continue;
      sites.emplace_back(Kernel::Point_2(points[i].x, points[i].y), static_cast<uint32_t>(i));
    }
    Delaunay delaunay;
    delaunay.insert(sites.begin(), sites.end());
    for (auto face = delaunay.finite_faces_begin(); face != delaunay.finite_faces_end(); ++face) {
      const uint32_t i0 = face->vertex(0)->info();
      const uint32_t i1 = face->vertex(1)->info();
      const uint32_t i2 = face->vertex(2)->info();
      const glm::dvec2 a = points[i1] - points[i0];
      const glm::dvec2 b = points[i2] - points[i0];
      if (std::fabs(a.x * b.y - a.y * b.x) / 2.0 < minArea) continue;
      triangles.insert(triangles.end(), {i0, i1, i2});
    }
  } catch (...) {
    // CGAL reports broken preconditions by exceptions; such a face gets no triangles.
    triangles.clear();
  }
}

std::vector<uint32_t> TriangulateUVBoundary(const std::vector<glm::dvec2>& points) {
  std::vector<uint32_t> triangles;
  TriangulateUVBoundary(points, 1e-4, triangles);
  return triangles;
}

}  // namespace tessellation
