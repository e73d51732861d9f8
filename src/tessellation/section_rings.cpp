// Solids and surfaces joined from a sequence of sections (sectioned solids, fixed-reference
// sweeps): the walls between consecutive rings, the oriented end caps with the points the ear
// clipper skipped put back, and the sections built from placed cross-sections.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tessellation.h"
#include "tessellation_internal.h"

namespace tessellation {

namespace {

constexpr double kJunctionParameter = 1e-12;
constexpr double kJunctionDistance = 1e-12;
constexpr double kSectionedSolidTolerance = 1e-6;
// Limit: the junction scan of one cap tests at most this many (triangle, point) pairs, so that
// a huge profile cannot stall a worker; a cap beyond it keeps the rest of its junctions.
constexpr uint64_t kJunctionTestLimit = uint64_t{1} << 28;

using Loop = std::vector<glm::dvec3>;

bool SectionsFinite(const SectionList& sections) {
  for (const std::vector<Loop>& section : sections) {
    for (const Loop& loop : section) {
      if (!AllFinite(loop)) return false;
    }
  }
  return true;
}

// Appends one end cap of `section`, every triangle facing along `normal`.
void AddSectionCap(geometry::MeshBuffer& mesh, const std::vector<Loop>& section,
                   const glm::dvec3& normal, SweepScratch& scratch) {
  std::vector<glm::dvec3>& points = scratch.capPoints;
  points.clear();
  for (const Loop& loop : section) points.insert(points.end(), loop.begin(), loop.end());
  DropAxisTo2D(section, ChooseCapProjection(section[0]), scratch.projected);
  scratch.triangulator.TriangulateRings(scratch.projected);
  std::vector<uint32_t>& triples = scratch.triples;
  triples.assign(scratch.triangulator.Output().begin(), scratch.triangulator.Output().end());
  RepairCapJunctions(points, triples);
  for (size_t t = 0; t + 2 < triples.size(); t += 3) {
    const glm::dvec3& a = points[triples[t]];
    glm::dvec3 b = points[triples[t + 1]];
    glm::dvec3 c = points[triples[t + 2]];
    if (glm::dot(glm::cross(b - a, c - a), normal) < 0.0) std::swap(b, c);
    mesh.AddFace(a, b, c);
  }
}

}  // namespace

glm::dvec3 LoopNewellNormal(const std::vector<glm::dvec3>& loop) {
  glm::dvec3 sum(0.0);
  if (loop.empty()) return sum;
  // Measured from the first point to keep precision far from the origin.
  const glm::dvec3 origin = loop.front();
  for (size_t i = 0; i < loop.size(); ++i) {
    sum += glm::cross(loop[i] - origin, loop[(i + 1) % loop.size()] - origin);
  }
  return sum;
}

void RepairCapJunctions(const std::vector<glm::dvec3>& points, std::vector<uint32_t>& triples) {
  uint64_t tests = 0;
  const uint32_t pointCount = static_cast<uint32_t>(points.size());
  for (size_t t = 0; t + 2 < triples.size(); t += 3) {
    bool split = true;
    while (split) {
      split = false;
      const uint32_t corners[3] = {triples[t], triples[t + 1], triples[t + 2]};
      tests += pointCount;
      if (tests > kJunctionTestLimit) return;
      for (uint32_t j = 0; j < pointCount && !split; ++j) {
        if (j == corners[0] || j == corners[1] || j == corners[2]) continue;
        for (int k = 0; k < 3; ++k) {
          const uint32_t e = corners[k];
          const uint32_t f = corners[(k + 1) % 3];
          const uint32_t g = corners[(k + 2) % 3];
          const glm::dvec3 edge = points[f] - points[e];
          const double length2 = glm::dot(edge, edge);
          if (!(length2 > 0.0)) continue;
          const glm::dvec3 offset = points[j] - points[e];
          const double along = glm::dot(offset, edge) / length2;
          if (!(along > kJunctionParameter && along < 1.0 - kJunctionParameter)) continue;
          if (!(glm::length(offset - along * edge) <= kJunctionDistance)) continue;
          triples[t] = e;
          triples[t + 1] = j;
          triples[t + 2] = g;
          triples.insert(triples.end(), {j, f, g});
          split = true;
          break;
        }
      }
    }
  }
}

geometry::MeshBuffer MeshSectionRings(SectionList sections, bool caps, double tolerance) {
  SweepScratch scratch;
  return MeshSectionRings(sections, caps, tolerance, scratch);
}

geometry::MeshBuffer MeshSectionRings(SectionList& sections, bool caps, double tolerance,
                                      SweepScratch& scratch) {
  geometry::MeshBuffer mesh;
  if (sections.size() < 2 || sections[0].empty() || !SectionsFinite(sections)) return mesh;
  const double tol = std::max(1e-12, tolerance);
  const size_t loopCount = sections[0].size();

  // Whether each loop index wraps around, decided by the first section for all of them.
  std::vector<uint8_t> closed(loopCount, 0);
  for (size_t i = 0; i < loopCount; ++i) {
    const Loop& loop = sections[0][i];
    if (loop.size() < 2) return mesh;
    closed[i] = caps || glm::distance(loop.front(), loop.back()) < tol;
  }
  const size_t shortest = caps ? 3 : 2;
  for (std::vector<Loop>& section : sections) {
    if (section.size() != loopCount) return mesh;
    for (Loop& loop : section) {
      if (loop.size() > 2 && glm::distance(loop.front(), loop.back()) < tol) loop.pop_back();
      if (loop.size() < shortest) return mesh;
    }
  }
  for (const std::vector<Loop>& section : sections) {
    for (size_t i = 0; i < loopCount; ++i) {
      if (section[i].size() != sections[0][i].size()) return mesh;
    }
  }

  uint64_t wallTriangles = 0;
  for (size_t i = 0; i < loopCount; ++i) {
    const uint64_t length = sections[0][i].size();
    wallTriangles += 2 * (closed[i] ? length : length - 1);
  }
  wallTriangles *= sections.size() - 1;
  if (wallTriangles > kMaxSweepTriangles) {
    spdlog::error("[MeshSectionRings()] {} sections of {} loops exceed {} triangles",
                  sections.size(), loopCount, kMaxSweepTriangles);
    return mesh;
  }

  if (caps) {
    glm::dvec3 sweep(0.0);
    for (size_t j = 0; j < sections[0][0].size(); ++j) {
      sweep += sections[1][0][j] - sections[0][0][j];
    }
    // One decision per loop index, from the first section, applied to that loop everywhere:
    // deciding per section would reverse the far sections of a solid that turns by more than
    // a right angle against their neighbours and twist the walls between them.
    for (size_t i = 0; i < loopCount; ++i) {
      const double facing = glm::dot(LoopNewellNormal(sections[0][i]), sweep);
      if (i == 0 ? facing < 0.0 : facing > 0.0) {
        for (std::vector<Loop>& section : sections) {
          std::reverse(section[i].begin(), section[i].end());
        }
      }
    }
  }

  size_t capPoints = 0;
  for (const Loop& loop : sections[0]) capPoints += loop.size();
  const size_t triangles = wallTriangles + (caps ? 2 * (capPoints + 2 * loopCount) : 0);
  mesh.vertexData.reserve(18 * triangles);
  mesh.indexData.reserve(3 * triangles);
  mesh.planeIds.reserve(triangles);

  for (size_t s = 1; s < sections.size(); ++s) {
    for (size_t i = 0; i < loopCount; ++i) {
      const Loop& previous = sections[s - 1][i];
      const Loop& current = sections[s][i];
      const size_t length = previous.size();
      const size_t last = closed[i] ? length : length - 1;
      for (size_t m = 0; m < last; ++m) {
        const size_t next = (m + 1) % length;
        mesh.AddFace(previous[m], previous[next], current[next]);
        mesh.AddFace(previous[m], current[next], current[m]);
      }
    }
  }
  if (caps) {
    AddSectionCap(mesh, sections.front(), -LoopNewellNormal(sections.front()[0]), scratch);
    AddSectionCap(mesh, sections.back(), LoopNewellNormal(sections.back()[0]), scratch);
  }
  return mesh;
}

geometry::ShapeMesh MeshSectionedSolid(const geometry::CrossSections& sections, bool caps) {
  SweepScratch scratch;
  return MeshSectionedSolid(sections, caps, scratch);
}

geometry::ShapeMesh MeshSectionedSolid(const geometry::CrossSections& crossSections, bool caps,
                                       SweepScratch& scratch) {
  SectionList& sections = scratch.sections;
  const size_t count = crossSections.outerCurves.size();
  sections.resize(count);
  for (size_t k = 0; k < count; ++k) {
    const size_t holes = k < crossSections.holeLists.size() ? crossSections.holeLists[k].size() : 0;
    std::vector<Loop>& section = sections[k];
    section.resize(1 + holes);
    section[0].assign(crossSections.outerCurves[k].points.begin(),
                      crossSections.outerCurves[k].points.end());
    for (size_t h = 0; h < holes; ++h) {
      const std::vector<glm::dvec3>& points = crossSections.holeLists[k][h].points;
      section[1 + h].assign(points.begin(), points.end());
    }
  }
  return ShapeMeshFromMeshBuffer(
      MeshSectionRings(sections, caps, kSectionedSolidTolerance, scratch));
}

}  // namespace tessellation
