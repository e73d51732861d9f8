// One constrained Delaunay triangulation of a cutting plane's vertices and constraints, over
// CGAL (exact predicates, inexact constructions). The only file that includes CGAL.
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_data_structure_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "boolean_internal.h"

namespace boolean {

namespace {

// The input index of a vertex; vertices the library adds keep kNoItem.
struct VertexInfo {
  uint32_t index = kNoItem;
};

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<VertexInfo, Kernel>;
using FaceBase = CGAL::Constrained_triangulation_face_base_2<Kernel>;
using DataStructure = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
// First attempt: crossing constraints are refused (the library throws). Second: they are
// resolved by inserting their crossing points.
using RefusingCdt = CGAL::Constrained_Delaunay_triangulation_2<
    Kernel, DataStructure, CGAL::No_constraint_intersection_requiring_constructions_tag>;
using ResolvingCdt =
    CGAL::Constrained_Delaunay_triangulation_2<Kernel, DataStructure, CGAL::Exact_predicates_tag>;

constexpr double kNearConstraint = 1e-4;

// For the second attempt: each constraint split at every vertex closer to it than 1e-4 times
// its length, so that such a vertex lies on the constraint instead of beside it.
void SplitAtNearVertices(std::span<const glm::dvec2> vertices,
                         std::span<const std::pair<uint32_t, uint32_t>> edges, CdtResult& result) {
  result.splitEdges.clear();
  for (const auto& [from, to] : edges) {
    const glm::dvec2 u = vertices[from];
    const glm::dvec2 w = vertices[to];
    const glm::dvec2 along = w - u;
    const double lengthSquared = glm::dot(along, along);
    const double reach = kNearConstraint * std::sqrt(lengthSquared);
    const glm::dvec2 lo = glm::min(u, w) - reach;
    const glm::dvec2 hi = glm::max(u, w) + reach;
    result.nearVertices.clear();
    for (uint32_t v = 0; v < vertices.size(); ++v) {
      const glm::dvec2 p = vertices[v];
      if (v == from || v == to || p.x < lo.x || p.y < lo.y || p.x > hi.x || p.y > hi.y) continue;
      const double s = glm::dot(p - u, along) / lengthSquared;
      if (!(s > 0.0 && s < 1.0)) continue;
      if (glm::distance(p, u + s * along) < reach) result.nearVertices.emplace_back(s, v);
    }
    std::sort(result.nearVertices.begin(), result.nearVertices.end());
    uint32_t start = from;
    for (const auto& [s, v] : result.nearVertices) {
      result.splitEdges.emplace_back(start, v);
      start = v;
    }
    result.splitEdges.emplace_back(start, to);
  }
}

template <typename Triangulation>
void Triangulate(std::span<const glm::dvec2> vertices,
                 std::span<const std::pair<uint32_t, uint32_t>> edges, CdtResult& result) {
  using VertexHandle = typename Triangulation::Vertex_handle;
  using FaceHandle = typename Triangulation::Face_handle;
  Triangulation triangulation;
  std::vector<VertexHandle> handles;
  handles.reserve(vertices.size());
  FaceHandle hint;
  // In the given order: an exactly repeated point returns the vertex already there, which keeps
  // the first index.
  for (uint32_t k = 0; k < vertices.size(); ++k) {
    const VertexHandle vertex =
        triangulation.insert(typename Kernel::Point_2(vertices[k].x, vertices[k].y), hint);
    if (vertex->info().index == kNoItem) vertex->info().index = k;
    handles.push_back(vertex);
    hint = vertex->face();
  }
  for (const auto& [from, to] : edges) {
    // Ends that merged into one vertex leave no constraint.
    if (handles[from] == handles[to]) continue;
    // An edge already there only needs its flag on both sides, which is all the library's
    // insertion would do with it; the insertion itself allocates work lists per constraint.
    FaceHandle face;
    int side = 0;
    if (triangulation.dimension() == 2 &&
        triangulation.is_edge(handles[from], handles[to], face, side)) {
      face->set_constraint(side, true);
      face->neighbor(side)->set_constraint(triangulation.mirror_index(face, side), true);
      continue;
    }
    triangulation.insert_constraint(handles[from], handles[to]);
  }
  uint32_t next = static_cast<uint32_t>(vertices.size());
  for (auto vertex = triangulation.finite_vertices_begin();
       vertex != triangulation.finite_vertices_end(); ++vertex) {
    if (vertex->info().index != kNoItem) continue;
    vertex->info().index = next++;
    result.addedVertices.emplace_back(vertex->point().x(), vertex->point().y());
  }
  result.triangles.reserve(3 * triangulation.number_of_faces());
  for (auto face = triangulation.finite_faces_begin(); face != triangulation.finite_faces_end();
       ++face) {
    for (int corner = 0; corner < 3; ++corner) {
      result.triangles.push_back(face->vertex(corner)->info().index);
    }
  }
}

}  // namespace

bool RunPlaneCdt(std::span<const glm::dvec2> vertices,
                 std::span<const std::pair<uint32_t, uint32_t>> edges, CdtAttempt attempt,
                 CdtResult& result) {
  result.triangles.clear();
  result.addedVertices.clear();
  try {
    if (attempt == CdtAttempt::First) {
      Triangulate<RefusingCdt>(vertices, edges, result);
    } else {
      SplitAtNearVertices(vertices, edges, result);
      Triangulate<ResolvingCdt>(vertices, result.splitEdges, result);
    }
    return true;
  } catch (const std::bad_alloc&) {
    throw;  // memory exhaustion leaves the run, as elsewhere
  } catch (const std::exception&) {
    result.triangles.clear();
    result.addedVertices.clear();
    return false;
  }
}

}  // namespace boolean
