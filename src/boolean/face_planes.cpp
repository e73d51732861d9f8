// The face planes the boolean core takes: near-coplanar triangles of a mesh buffer snapped onto
// shared planes, found through grids over the normals.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "boolean.h"
#include "boolean_internal.h"

namespace boolean {

using geometry::FacePlane;
using geometry::MeshBuffer;

namespace {

constexpr double kNormalMatch = 1e-4;
constexpr double kNormalDotMatch = 0.999999;
constexpr double kMaxVertexStep = 0.1;
constexpr uint32_t kEnd = ~uint32_t{0};

bool SameNormal(const FacePlane& plane, const glm::dvec3& normal, double distance,
                double planeTolerance) {
  return std::fabs(plane.normal.x - normal.x) <= kNormalMatch &&
         std::fabs(plane.normal.y - normal.y) <= kNormalMatch &&
         std::fabs(plane.normal.z - normal.z) <= kNormalMatch &&
         std::fabs(plane.distance - distance) <= planeTolerance;
}

bool HoldsCorners(const FacePlane& plane, const glm::dvec3& normal, const glm::dvec3& a,
                  const glm::dvec3& b, const glm::dvec3& c, double planeTolerance) {
  return glm::dot(plane.normal, normal) > kNormalDotMatch &&
         std::fabs(glm::dot(plane.normal, a) - plane.distance) <= planeTolerance &&
         std::fabs(glm::dot(plane.normal, b) - plane.distance) <= planeTolerance &&
         std::fabs(glm::dot(plane.normal, c) - plane.distance) <= planeTolerance;
}

// Answers FindOrAddPlane exactly as the linear scans do (the first matching plane in list
// order) from grids over the normal: a match of the first rule differs by at most 1e-4 per
// component, one of the second rule (unit normals, dot above 0.999999) by less than 1.42e-3,
// so each lies in a neighbouring cell of a grid that much coarser. Among the candidates the
// lowest id wins.
class PlaneIndex {
 public:
  PlaneIndex(std::vector<FacePlane>& planes, PlaneCellTable& fine, PlaneCellTable& coarse)
      : planes_(planes), fine_(fine), coarse_(coarse) {}

  // Empties both grids, with room for about `planeCount` planes.
  void Clear(size_t planeCount) {
    fine_.Clear(planeCount);
    coarse_.Clear(planeCount);
  }

  uint64_t FindOrAdd(const glm::dvec3& normal, double distance, const glm::dvec3& a,
                     const glm::dvec3& b, const glm::dvec3& c, double planeTolerance) {
    const bool finite =
        std::isfinite(normal.x) && std::isfinite(normal.y) && std::isfinite(normal.z);
    if (finite) {
      uint64_t best = kNone;
      ForNeighbours(fine_, normal, kFineCell, [&](uint64_t id) {
        if (id < best && SameNormal(planes_[id], normal, distance, planeTolerance)) best = id;
      });
      if (best != kNone) return best;
      ForNeighbours(coarse_, normal, kCoarseCell, [&](uint64_t id) {
        if (id < best && HoldsCorners(planes_[id], normal, a, b, c, planeTolerance)) best = id;
      });
      if (best != kNone) return best;
    }
    // A non-finite normal matches nothing, as in the scans, and is never indexed.
    const uint64_t id = planes_.size();
    planes_.push_back(FacePlane{distance, normal / glm::length(normal), id});
    const glm::dvec3& stored = planes_.back().normal;
    if (std::isfinite(stored.x) && std::isfinite(stored.y) && std::isfinite(stored.z)) {
      fine_.Add(Key(stored, kFineCell), id);
      coarse_.Add(Key(stored, kCoarseCell), id);
    }
    return id;
  }

 private:
  static constexpr uint64_t kNone = ~uint64_t{0};
  // Slightly above the match distances so rounding in the division cannot skip a cell.
  static constexpr double kFineCell = 1.001e-4;
  static constexpr double kCoarseCell = 1.5e-3;
  using Grid = PlaneCellTable;

  static int64_t Cell(double v, double cell) { return static_cast<int64_t>(std::floor(v / cell)); }
  static uint64_t Pack(int64_t x, int64_t y, int64_t z) {
    // Unit normals give cells within +-20000, well inside 21 bits each.
    return (static_cast<uint64_t>(x + (1 << 20)) << 42) |
           (static_cast<uint64_t>(y + (1 << 20)) << 21) | static_cast<uint64_t>(z + (1 << 20));
  }
  static uint64_t Key(const glm::dvec3& n, double cell) {
    return Pack(Cell(n.x, cell), Cell(n.y, cell), Cell(n.z, cell));
  }
  template <typename Visit>
  static void ForNeighbours(const Grid& grid, const glm::dvec3& n, double cell, Visit&& visit) {
    // Normals of planes are unit vectors; a query normal that is not (a stored normal handed
    // in unnormalised) cannot reach any cell beyond the grid's range anyway.
    if (std::fabs(n.x) > 2.0 || std::fabs(n.y) > 2.0 || std::fabs(n.z) > 2.0) return;
    const int64_t cx = Cell(n.x, cell), cy = Cell(n.y, cell), cz = Cell(n.z, cell);
    for (int64_t dx = -1; dx <= 1; ++dx) {
      for (int64_t dy = -1; dy <= 1; ++dy) {
        for (int64_t dz = -1; dz <= 1; ++dz) {
          for (uint32_t e = grid.First(Pack(cx + dx, cy + dy, cz + dz)); e != kEnd;
               e = grid.entryNext[e]) {
            visit(grid.entryIds[e]);
          }
        }
      }
    }
  }

  std::vector<FacePlane>& planes_;
  Grid& fine_;
  Grid& coarse_;
};

}  // namespace

void PlaneCellTable::Clear(size_t cellCount) {
  cells.Reset(cellCount);
  entryIds.clear();
  entryNext.clear();
}

uint32_t PlaneCellTable::First(uint64_t key) const {
  const Cell* cell =
      cells.Find(reader::SpreadBits(key), [key](const Cell& c) { return c.key == key; });
  return cell == nullptr ? kEnd : cell->number - 1;
}

void PlaneCellTable::Add(uint64_t key, uint64_t id) {
  Cell& cell = cells.FindOrAdd(
      reader::SpreadBits(key), [key](const Cell& c) { return c.key == key; },
      [](const Cell& c) { return reader::SpreadBits(c.key); });
  const uint32_t entry = static_cast<uint32_t>(entryIds.size());
  entryIds.push_back(id);
  entryNext.push_back(cell.number == 0 ? kEnd : cell.number - 1);
  cell.key = key;
  cell.number = entry + 1;
}

uint64_t FindOrAddPlane(MeshBuffer& mesh, const glm::dvec3& normal, double distance,
                        const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c,
                        double planeTolerance) {
  for (const FacePlane& plane : mesh.planes) {
    if (SameNormal(plane, normal, distance, planeTolerance)) return plane.id;
  }
  for (const FacePlane& plane : mesh.planes) {
    if (HoldsCorners(plane, normal, a, b, c, planeTolerance)) return plane.id;
  }
  const uint64_t id = mesh.planes.size();
  mesh.planes.push_back(FacePlane{distance, normal / glm::length(normal), id});
  return id;
}

void BuildFacePlanes(MeshBuffer& mesh, double planeTolerance, double planePasses,
                     double faceAreaLimit) {
  if (mesh.planesBuilt) return;
  FacePlaneScratch scratch;
  BuildFacePlanes(mesh, planeTolerance, planePasses, faceAreaLimit, scratch);
}

void BuildFacePlanes(MeshBuffer& mesh, double planeTolerance, double planePasses,
                     double faceAreaLimit, FacePlaneScratch& scratch) {
  if (mesh.planesBuilt) return;
  assert(mesh.indexData.size() >= 3 * size_t{mesh.triangleCount} && "three indices per triangle");
  assert(mesh.vertexData.size() >= 6 * size_t{mesh.vertexCount} && "six values per vertex");
  const uint32_t triangles = mesh.triangleCount;
  mesh.planeIds.resize(triangles, -1);

  std::vector<glm::dvec3>& start = scratch.start;
  start.resize(mesh.vertexCount);
  for (uint32_t v = 0; v < mesh.vertexCount; ++v) start[v] = mesh.Position(v);

  // Non-finite or absurd pass counts would never end; the settings use 10.
  const double passes = std::isfinite(planePasses) ? std::clamp(planePasses, 1.0, 1e6) : 1.0;
  std::vector<double>& areas = scratch.areas;
  areas.resize(triangles);
  std::vector<uint32_t>& order = scratch.order;
  order.resize(triangles);
  PlaneIndex index(mesh.planes, scratch.fine, scratch.coarse);

  for (double pass = 0.0; pass < passes; pass += 1.0) {
    // The last pass's planes are about as many as this one's.
    index.Clear(mesh.planes.size());
    mesh.planes.clear();
    std::fill(mesh.planeIds.begin(), mesh.planeIds.end(), -1);

    // Triangles with non-finite corners never get a plane; they are kept out of the centre so
    // that they cannot turn every other plane's distance into NaN.
    glm::dvec3 centre(0.0);
    uint32_t finiteTriangles = 0;
    for (uint32_t t = 0; t < triangles; ++t) {
      const uint32_t* corner = &mesh.indexData[3 * size_t{t}];
      const glm::dvec3 centroid =
          (mesh.Position(corner[0]) + mesh.Position(corner[1]) + mesh.Position(corner[2])) / 3.0;
      if (!std::isfinite(centroid.x) || !std::isfinite(centroid.y) || !std::isfinite(centroid.z)) {
        continue;
      }
      centre += centroid;
      ++finiteTriangles;
    }
    if (finiteTriangles > 0) centre /= static_cast<double>(finiteTriangles);

    for (uint32_t t = 0; t < triangles; ++t) {
      const uint32_t* corner = &mesh.indexData[3 * size_t{t}];
      const glm::dvec3 p0 = mesh.Position(corner[0]);
      areas[t] =
          glm::length(glm::cross(mesh.Position(corner[1]) - p0, mesh.Position(corner[2]) - p0)) /
          2.0;
    }
    std::iota(order.begin(), order.end(), 0u);
    // NaN areas sort last so the comparison stays a strict weak order.
    // Ties by index give the order a stable sort would, without its temporary buffer.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const double areaA = std::isnan(areas[a]) ? -1.0 : areas[a];
      const double areaB = std::isnan(areas[b]) ? -1.0 : areas[b];
      return areaA > areaB || (areaA == areaB && a < b);
    });

    for (uint32_t t : order) {
      const uint32_t* corner = &mesh.indexData[3 * size_t{t}];
      const glm::dvec3 p0 = mesh.Position(corner[0]);
      const glm::dvec3 p1 = mesh.Position(corner[1]);
      const glm::dvec3 p2 = mesh.Position(corner[2]);
      const glm::dvec3 c = glm::cross(p1 - p0, p2 - p0);
      const double length = glm::length(c);
      if (!(length > faceAreaLimit) || !std::isfinite(length)) continue;
      glm::dvec3 n = c / length;
      const glm::dvec3 stored = mesh.Normal(corner[0]);
      if (stored == mesh.Normal(corner[1]) && stored == mesh.Normal(corner[2]) &&
          glm::dot(n, stored) > 0.99999999) {
        n = glm::normalize(stored);
      }
      const double d =
          (glm::dot(p0 - centre, n) + glm::dot(p1 - centre, n) + glm::dot(p2 - centre, n)) / 3.0;
      const uint64_t id =
          index.FindOrAdd(n, d, p0 - centre, p1 - centre, p2 - centre, planeTolerance);
      mesh.planeIds[t] = static_cast<int32_t>(id);
      mesh.planesBuilt = true;
    }

    for (uint32_t t = 0; t < triangles; ++t) {
      if (mesh.planeIds[t] < 0) continue;
      const FacePlane& plane = mesh.planes[mesh.planeIds[t]];
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = mesh.indexData[3 * size_t{t} + k];
        const glm::dvec3 position = mesh.Position(v);
        const double offset = plane.distance - glm::dot(plane.normal, position - centre);
        glm::dvec3 projected = position + offset * plane.normal;
        // A step of 0.1 back towards the start position, not a clamp to 0.1 from it.
        const glm::dvec3 back = start[v] - projected;
        const double away = glm::length(back);
        if (away > kMaxVertexStep) projected += kMaxVertexStep * back / away;
        mesh.SetPosition(v, projected);
      }
    }
  }

  for (uint32_t t = 0; t < triangles; ++t) {
    if (mesh.planeIds[t] < 0) continue;
    FacePlane& plane = mesh.planes[mesh.planeIds[t]];
    plane.distance = glm::dot(plane.normal, mesh.Position(mesh.indexData[3 * size_t{t}]));
  }
}

}  // namespace boolean
