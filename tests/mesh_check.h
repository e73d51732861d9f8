// The shared mesh checker of the solid builders' tests: welds vertices within a tolerance, then
// counts boundary, non-manifold and doubly directed edges, measures the signed volume and
// checks that vertex normals agree with the triangles' winding.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry.h"

namespace test_support {

struct MeshReport {
  size_t vertexCount = 0;        // input vertices
  size_t weldedVertexCount = 0;  // distinct positions after welding
  size_t triangleCount = 0;
  size_t collapsedTriangles = 0;     // two corners welded together; left out of the edge counts
  size_t flatTriangles = 0;          // zero area within the weld tolerance
  size_t edgeCount = 0;              // undirected welded edges
  size_t boundaryEdges = 0;          // used by one triangle
  size_t nonManifoldEdges = 0;       // used by more than two triangles
  size_t doublyDirectedEdges = 0;    // used twice in the same direction: inconsistent winding
  size_t normalsAgainstWinding = 0;  // vertex normals pointing away from their face's side
  size_t nonFiniteValues = 0;
  double signedVolume = 0.0;
  double area = 0.0;
  glm::dvec3 min{0.0};
  glm::dvec3 max{0.0};

  bool IsClosed() const {
    return boundaryEdges == 0 && nonManifoldEdges == 0 && doublyDirectedEdges == 0 &&
           triangleCount > 0;
  }
  std::string Describe() const {
    std::ostringstream out;
    out << "vertices " << vertexCount << " (welded " << weldedVertexCount << "), triangles "
        << triangleCount << " (collapsed " << collapsedTriangles << ", flat " << flatTriangles
        << "), edges " << edgeCount << ": boundary " << boundaryEdges << ", non-manifold "
        << nonManifoldEdges << ", same direction twice " << doublyDirectedEdges
        << "; normals against winding " << normalsAgainstWinding << ", non-finite values "
        << nonFiniteValues << "; volume " << signedVolume << ", area " << area << ", box (" << min.x
        << ", " << min.y << ", " << min.z << ") - (" << max.x << ", " << max.y << ", " << max.z
        << ")";
    return out.str();
  }
};

// Welds positions closer than `weldTolerance` (cells of that size, neighbours searched), so
// builders that give every triangle its own vertices are measured like shared-vertex meshes.
inline MeshReport CheckMesh(const geometry::MeshBuffer& mesh, double weldTolerance = 1e-7) {
  MeshReport report;
  report.vertexCount = mesh.vertexCount;
  report.triangleCount = mesh.triangleCount;
  for (double v : mesh.vertexData) {
    if (!std::isfinite(v)) ++report.nonFiniteValues;
  }

  std::vector<uint32_t> weldOf(mesh.vertexCount);
  std::unordered_map<uint64_t, std::vector<uint32_t>> cells;
  std::vector<glm::dvec3> welded;
  auto cellOf = [&](const glm::dvec3& p) {
    auto cell = [&](double v) {
      if (!std::isfinite(v)) return int64_t{0};
      return static_cast<int64_t>(std::clamp(std::floor(v / weldTolerance), -4e18, 4e18));
    };
    return glm::i64vec3(cell(p.x), cell(p.y), cell(p.z));
  };
  auto key = [](const glm::i64vec3& c) {
    return (static_cast<uint64_t>(c.x) * 73856093u) ^ (static_cast<uint64_t>(c.y) * 19349663u) ^
           (static_cast<uint64_t>(c.z) * 83492791u);
  };
  bool first = true;
  for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
    const glm::dvec3 p = mesh.Position(v);
    if (first) {
      report.min = report.max = p;
      first = false;
    }
    report.min = glm::min(report.min, p);
    report.max = glm::max(report.max, p);
    const glm::i64vec3 c = cellOf(p);
    uint32_t found = UINT32_MAX;
    for (int dx = -1; dx <= 1 && found == UINT32_MAX; ++dx) {
      for (int dy = -1; dy <= 1 && found == UINT32_MAX; ++dy) {
        for (int dz = -1; dz <= 1 && found == UINT32_MAX; ++dz) {
          auto it = cells.find(key(c + glm::i64vec3(dx, dy, dz)));
          if (it == cells.end()) continue;
          for (uint32_t w : it->second) {
            if (glm::distance(welded[w], p) <= weldTolerance) {
              found = w;
              break;
            }
          }
        }
      }
    }
    if (found == UINT32_MAX) {
      found = static_cast<uint32_t>(welded.size());
      welded.push_back(p);
      cells[key(c)].push_back(found);
    }
    weldOf[v] = found;
  }
  report.weldedVertexCount = welded.size();

  std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> edges;  // forward, backward uses
  // Volume measured from one vertex keeps its precision for meshes far from the origin.
  const glm::dvec3 origin = mesh.vertexCount > 0 ? mesh.Position(0) : glm::dvec3(0.0);
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    const uint32_t* corner = &mesh.indexData[3 * size_t{t}];
    const glm::dvec3 p0 = mesh.Position(corner[0]);
    const glm::dvec3 p1 = mesh.Position(corner[1]);
    const glm::dvec3 p2 = mesh.Position(corner[2]);
    const glm::dvec3 c = glm::cross(p1 - p0, p2 - p0);
    report.signedVolume += glm::dot(p0 - origin, glm::cross(p1 - origin, p2 - origin)) / 6.0;
    report.area += glm::length(c) / 2.0;
    const double longest =
        std::max({glm::distance(p0, p1), glm::distance(p1, p2), glm::distance(p2, p0)});
    const bool flat = glm::length(c) <= weldTolerance * longest;
    if (flat) ++report.flatTriangles;
    const uint32_t w[3] = {weldOf[corner[0]], weldOf[corner[1]], weldOf[corner[2]]};
    if (w[0] == w[1] || w[1] == w[2] || w[2] == w[0]) {
      ++report.collapsedTriangles;
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = w[k], b = w[(k + 1) % 3];
      const uint64_t edgeKey = a < b ? (uint64_t{a} << 32 | b) : (uint64_t{b} << 32 | a);
      auto& uses = edges[edgeKey];
      if (a < b) {
        ++uses.first;
      } else {
        ++uses.second;
      }
    }
    if (!flat) {
      const glm::dvec3 faceNormal = glm::normalize(c);
      for (int k = 0; k < 3; ++k) {
        if (!(glm::dot(mesh.Normal(corner[k]), faceNormal) > 0.0)) ++report.normalsAgainstWinding;
      }
    }
  }
  report.edgeCount = edges.size();
  for (const auto& [edgeKey, uses] : edges) {
    const uint32_t total = uses.first + uses.second;
    if (total == 1) ++report.boundaryEdges;
    if (total > 2) ++report.nonManifoldEdges;
    if (uses.first > 1 || uses.second > 1) ++report.doublyDirectedEdges;
  }
  return report;
}

// A closed, consistently wound solid with outward normals whose volume is `expectedVolume`
// within the relative tolerance.
inline ::testing::AssertionResult IsClosedOutwardSolid(const geometry::MeshBuffer& mesh,
                                                       double expectedVolume,
                                                       double relativeTolerance = 1e-9,
                                                       double weldTolerance = 1e-7) {
  const MeshReport report = CheckMesh(mesh, weldTolerance);
  if (!report.IsClosed()) {
    return ::testing::AssertionFailure() << "not closed: " << report.Describe();
  }
  if (report.normalsAgainstWinding != 0 || report.nonFiniteValues != 0) {
    return ::testing::AssertionFailure() << "normals disagree: " << report.Describe();
  }
  if (!(report.signedVolume > 0.0)) {
    return ::testing::AssertionFailure() << "inward or empty: " << report.Describe();
  }
  if (!(std::fabs(report.signedVolume - expectedVolume) <=
        relativeTolerance * std::fabs(expectedVolume))) {
    return ::testing::AssertionFailure() << "volume " << report.signedVolume << " instead of "
                                         << expectedVolume << ": " << report.Describe();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace test_support
