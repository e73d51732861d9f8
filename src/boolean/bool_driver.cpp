// The boolean driver: the IFC operators over lists of operands, each base cut by each cutter in
// turn through the CSG core, with half spaces scaled beyond the base and cutters snapped onto the
// base's planes before a difference.
#include <spdlog/spdlog.h>

#include <cmath>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "boolean.h"
#include "boolean_internal.h"

namespace boolean {

namespace {

using geometry::BufferPool;
using geometry::MeshBuffer;
using geometry::ShapeMesh;

constexpr double kOpenSurface = 1e-6;  // of the area (sum) or of the first moments (moments)

void LogEmptyOperand() {
  spdlog::error("[BoolProcess()] bool aborted due to empty source or target");
}

// A shape mesh holding only a copy of `mesh`'s triangles and planes.
ShapeMesh CopyTriangles(const MeshBuffer& mesh) {
  ShapeMesh copy;
  static_cast<MeshBuffer&>(copy) = mesh;
  return copy;
}

// The same into `copy`, whose earlier lists go back to the pool and whose new ones come from it.
void CopyTriangles(const MeshBuffer& mesh, BufferPool& pool, ShapeMesh& copy) {
  pool.Give(copy);
  ShapeMesh fresh;
  pool.Take(fresh.vertexData, mesh.vertexData.size());
  pool.Take(fresh.indexData, mesh.indexData.size());
  pool.Take(fresh.planeIds, mesh.planeIds.size());
  pool.Take(fresh.planes, mesh.planes.size());
  static_cast<MeshBuffer&>(fresh) = mesh;
  copy = std::move(fresh);
}

void BuildPlanes(MeshBuffer& mesh, const CsgTolerances& settings, DriverScratch& scratch) {
  BuildFacePlanes(mesh, settings.planeTolerance, settings.planePasses, settings.faceAreaLimit,
                  scratch.planes);
}

// A union whose core run failed keeps both operands: the cutter's triangles join the base's,
// whose planes are rebuilt for the next cutter.
void MergeAfterFailedUnion(ShapeMesh& base, const MeshBuffer& cutter) {
  geometry::AddMeshFaces(base, cutter);
  base.planes.clear();
  std::fill(base.planeIds.begin(), base.planeIds.end(), -1);
  base.planesBuilt = false;
}

// Steps of one base-cutter pair after the preparation: the core run under the catch-all.
void RunPair(ShapeMesh& base, ShapeMesh& cutter, CsgOperation operation,
             const CsgTolerances& settings, BoolWorkspace& workspace) {
  const bool unite = operation == CsgOperation::Union;
  DriverScratch& scratch = workspace.Scratch();
  BufferPool& pool = workspace.Pool();
  CsgContext& context = workspace.Csg().Context();
  CsgMesh& csgBase = scratch.csgBase;
  CsgMesh& csgCutter = scratch.csgCutter;
  csgCutter.Clear();
  MoveToCsgMesh(base, csgBase);
  const uint32_t baseFaces = csgBase.faceCount;
  const uint32_t cutterFaces = cutter.triangleCount;
  auto keepUncut = [&](const char* what) {
    spdlog::error(
        "[BoolProcess()] CSG {} threw ({}); keeping un-cut operand (faces first={}, second={})",
        CsgOperationName(operation), what, baseFaces, cutterFaces);
    MoveFromCsgMesh(csgBase, &pool, base);
    if (unite) {
      if (csgCutter.faceCount > 0) MoveFromCsgMesh(csgCutter, &pool, cutter);
      MergeAfterFailedUnion(base, cutter);
    }
  };
  context.pool = &pool;
  try {
    MoveToCsgMesh(cutter, csgCutter);
    const CsgEntry entry = unite ? workspace.unite : workspace.difference;
    CsgMesh result = entry(csgBase, csgCutter, settings, workspace.Csg());
    MoveFromCsgMesh(result, &pool, base);
    context.spareFacePlanes.swap(result.facePlanes);
    // The operands' lists go back for the next meshes.
    pool.Give(csgBase.vertexData);
    pool.Give(csgBase.indexData);
    pool.Give(csgBase.faceTags);
    pool.Give(csgCutter.vertexData);
    pool.Give(csgCutter.indexData);
    pool.Give(csgCutter.faceTags);
  } catch (const std::exception& error) {
    keepUncut(error.what());
  } catch (...) {
    keepUncut("unknown");
  }
}

// The half space's frame axes as unit vectors; false for a collapsed frame.
bool HalfSpaceAxes(const ShapeMesh& halfSpace, glm::dvec3 (&axes)[3]) {
  const glm::dvec3 origin = halfSpace.halfSpaceOrigin;
  axes[0] = halfSpace.halfSpaceX - origin;
  axes[1] = halfSpace.halfSpaceY - origin;
  axes[2] = halfSpace.halfSpaceZ - origin;
  for (glm::dvec3& axis : axes) {
    const double length = glm::length(axis);
    if (!(length > 0.0) || !std::isfinite(length)) return false;
    axis /= length;
  }
  return true;
}

void StretchHalfSpace(const glm::dvec3 (&axes)[3], const glm::dvec3& origin, const MeshBuffer& base,
                      ShapeMesh& scaled) {
  double reach[3] = {1.0, 1.0, 1.0};
  for (uint32_t v = 0; v < base.vertexCount; ++v) {
    const glm::dvec3 d = base.Position(v) - origin;
    for (int k = 0; k < 3; ++k) reach[k] = std::max(reach[k], std::fabs(glm::dot(d, axes[k])));
  }
  for (uint32_t v = 0; v < scaled.vertexCount; ++v) {
    const glm::dvec3 d = scaled.Position(v) - origin;
    glm::dvec3 p = origin;
    for (int k = 0; k < 3; ++k) p += 2.0 * reach[k] * glm::dot(d, axes[k]) * axes[k];
    scaled.SetPosition(v, p);
  }
}

}  // namespace

// Each axis is normalised first, so that a frame carried by a scaling operator still measures
// the base's reach in model units. A collapsed frame has no directions to stretch along: the
// slab is cut as it is.
ShapeMesh ScaleHalfSpace(const ShapeMesh& halfSpace, const MeshBuffer& base) {
  glm::dvec3 axes[3];
  ShapeMesh scaled = CopyTriangles(halfSpace);
  if (HalfSpaceAxes(halfSpace, axes)) {
    StretchHalfSpace(axes, halfSpace.halfSpaceOrigin, base, scaled);
  }
  return scaled;
}

void ScaleHalfSpace(const ShapeMesh& halfSpace, const MeshBuffer& base, BufferPool& pool,
                    ShapeMesh& scaled) {
  glm::dvec3 axes[3];
  CopyTriangles(halfSpace, pool, scaled);
  if (HalfSpaceAxes(halfSpace, axes)) {
    StretchHalfSpace(axes, halfSpace.halfSpaceOrigin, base, scaled);
  }
}

void BoolWorkspace::UsePool(BufferPool& pool) { pool_ = &pool; }

BoolWorkspace::BoolWorkspace() : scratch_(std::make_unique<DriverScratch>()) {}
BoolWorkspace::~BoolWorkspace() = default;

bool IsWatertight(const MeshBuffer& mesh) {
  if (mesh.triangleCount == 0 || mesh.vertexCount == 0) return false;
  glm::dvec3 centre(0.0);
  for (uint32_t v = 0; v < mesh.vertexCount; ++v) centre += mesh.Position(v);
  centre /= static_cast<double>(mesh.vertexCount);

  glm::dvec3 areaSum(0.0);
  double area = 0.0;
  double moments = 0.0;
  glm::dmat3 firstMoments(0.0);  // firstMoments[j][i] = sum of g_i a_j
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    const uint32_t* corner = &mesh.indexData[3 * size_t{t}];
    const glm::dvec3 p0 = mesh.Position(corner[0]) - centre;
    const glm::dvec3 p1 = mesh.Position(corner[1]) - centre;
    const glm::dvec3 p2 = mesh.Position(corner[2]) - centre;
    const glm::dvec3 a = 0.5 * glm::cross(p1 - p0, p2 - p0);
    const glm::dvec3 g = (p0 + p1 + p2) / 3.0;
    areaSum += a;
    const double aLength = glm::length(a);
    area += aLength;
    firstMoments += glm::outerProduct(g, a);
    moments += glm::length(g) * aLength;
  }
  if (!std::isfinite(moments) || !(area > 0.0)) return false;
  if (glm::length(areaSum) > kOpenSurface * area) return false;
  // A closed surface has sum g a^T = (volume) I: off-diagonal moments vanish, diagonals agree.
  const double trace = (firstMoments[0][0] + firstMoments[1][1] + firstMoments[2][2]) / 3.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double expected = i == j ? trace : 0.0;
      if (!(std::fabs(firstMoments[j][i] - expected) <= kOpenSurface * moments)) return false;
    }
  }
  return true;
}

std::optional<CsgOperation> ParseCsgOperation(std::string_view text) {
  if (text == "DIFFERENCE") return CsgOperation::Difference;
  if (text == "UNION") return CsgOperation::Union;
  if (text == "INTERSECTION") return CsgOperation::Intersection;
  return std::nullopt;
}

std::string_view CsgOperationName(CsgOperation operation) {
  switch (operation) {
    case CsgOperation::Difference:
      return "DIFFERENCE";
    case CsgOperation::Union:
      return "UNION";
    case CsgOperation::Intersection:
      return "INTERSECTION";
  }
  return {};
}

ShapeMesh BoolProcess(std::span<const ShapeMesh> first, std::span<const ShapeMesh> second,
                      CsgOperation operation, const CsgTolerances& settings,
                      BoolWorkspace& workspace) {
  if (operation == CsgOperation::Intersection) {
    if (first.empty() || second.empty()) return ShapeMesh{};
    ShapeMesh outside = BoolProcess(first, second, CsgOperation::Difference, settings, workspace);
    ShapeMesh inside = BoolProcess(first, std::span<const ShapeMesh>(&outside, 1),
                                   CsgOperation::Difference, settings, workspace);
    workspace.Pool().Give(outside);
    return inside;
  }
  // A fixed text: the braces are part of it, not a placeholder.
  spdlog::default_logger_raw()->log(spdlog::level::debug,
                                    spdlog::string_view_t("[BoolProcess({})]"));
  const bool difference = operation == CsgOperation::Difference;
  const bool unite = operation == CsgOperation::Union;
  const double snapTolerance = 2.0 * settings.onSurfaceDistance;

  DriverScratch& scratch = workspace.Scratch();
  BufferPool& pool = workspace.Pool();
  std::vector<ShapeMesh>& cuts = scratch.cuts;
  GiveMeshes(pool, cuts);
  for (const ShapeMesh& base : first) {
    ShapeMesh& cut = cuts.emplace_back();
    CopyTriangles(base, pool, cut);
    for (const ShapeMesh& cutter : second) {
      if (cutter.triangleCount == 0) {
        LogEmptyOperand();
        continue;
      }
      if (cut.triangleCount == 0 && !unite) {
        LogEmptyOperand();
        break;
      }
      ShapeMesh& prepared = scratch.prepared;
      if (cutter.isHalfSpace) {
        ScaleHalfSpace(cutter, cut, pool, prepared);
      } else {
        CopyTriangles(cutter, pool, prepared);
      }
      BuildPlanes(cut, settings, scratch);
      if (difference) {
        ShapeMesh& snapped = scratch.snapped;
        if (SnapToBasePlanes(cut, prepared, snapTolerance, snapped, workspace)) {
          BuildPlanes(snapped, settings, scratch);
          if (IsWatertight(snapped)) std::swap(prepared, snapped);
        }
      }
      BuildPlanes(prepared, settings, scratch);
      RunPair(cut, prepared, operation, settings, workspace);
    }
  }
  // Counted first, so that the result's lists are taken once.
  size_t triangles = 0;
  for (const ShapeMesh& cut : cuts) triangles += cut.triangleCount;
  ShapeMesh result;
  pool.Take(result.vertexData, 18 * triangles);
  pool.Take(result.indexData, 3 * triangles);
  pool.Take(result.planeIds, triangles);
  result.parts.reserve(cuts.size());
  for (const ShapeMesh& cut : cuts) geometry::AddGeometry(result, cut, pool);
  GiveMeshes(pool, cuts);
  return result;
}

}  // namespace boolean
