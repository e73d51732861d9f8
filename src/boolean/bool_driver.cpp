// The boolean driver: the IFC operators over lists of operands, each base cut by each cutter in
// turn through the CSG core, with half spaces scaled beyond the base and cutters snapped onto the
// base's planes before a difference.
#include <spdlog/spdlog.h>

#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "boolean.h"
#include "boolean_internal.h"

namespace boolean {

namespace {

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

void BuildPlanes(MeshBuffer& mesh, const BooleanSettings& settings) {
  mesh.BuildFacePlanes(settings.planeTolerance, settings.planePasses,
                       settings.tolerances.faceAreaLimit);
}

// A union whose core run failed keeps both operands: the cutter's triangles join the base's,
// whose planes are rebuilt for the next cutter.
void MergeAfterFailedUnion(ShapeMesh& base, MeshBuffer cutter) {
  geometry::AddMeshFaces(base, std::move(cutter));
  base.planes.clear();
  std::fill(base.planeIds.begin(), base.planeIds.end(), -1);
  base.planesBuilt = false;
}

// Steps of one base-cutter pair after the preparation: the core run under the catch-all.
void RunPair(ShapeMesh& base, ShapeMesh& cutter, const std::string& operatorName, bool unite,
             const BooleanSettings& settings, BoolWorkspace& workspace) {
  CsgMesh csgBase = ToCsgMesh(std::move(base));
  CsgMesh csgCutter;
  const uint32_t baseFaces = csgBase.faceCount;
  const uint32_t cutterFaces = cutter.triangleCount;
  auto keepUncut = [&](const char* what) {
    spdlog::error(
        "[BoolProcess()] CSG {} threw ({}); keeping un-cut operand (faces first={}, second={})",
        operatorName, what, baseFaces, cutterFaces);
    base = FromCsgMesh(std::move(csgBase));
    if (unite) {
      MergeAfterFailedUnion(
          base, csgCutter.faceCount > 0 ? FromCsgMesh(std::move(csgCutter)) : std::move(cutter));
    }
  };
  try {
    csgCutter = ToCsgMesh(std::move(cutter));
    const CsgEntry entry = unite ? workspace.unite : workspace.difference;
    CsgMesh result = entry(csgBase, csgCutter, settings.tolerances, workspace.Csg());
    base = FromCsgMesh(std::move(result));
  } catch (const std::exception& error) {
    keepUncut(error.what());
  } catch (...) {
    keepUncut("unknown");
  }
}

}  // namespace

// Each axis is normalised first, so that a frame carried by a scaling operator still measures
// the base's reach in model units.
ShapeMesh ScaleHalfSpace(const ShapeMesh& halfSpace, const MeshBuffer& base) {
  const glm::dvec3 origin = halfSpace.halfSpaceOrigin;
  glm::dvec3 axes[3] = {halfSpace.halfSpaceX - origin, halfSpace.halfSpaceY - origin,
                        halfSpace.halfSpaceZ - origin};
  for (glm::dvec3& axis : axes) {
    const double length = glm::length(axis);
    // A collapsed frame has no directions to stretch along: the slab is cut as it is.
    if (!(length > 0.0) || !std::isfinite(length)) return CopyTriangles(halfSpace);
    axis /= length;
  }
  double reach[3] = {1.0, 1.0, 1.0};
  for (uint32_t v = 0; v < base.vertexCount; ++v) {
    const glm::dvec3 d = base.Position(v) - origin;
    for (int k = 0; k < 3; ++k) reach[k] = std::max(reach[k], std::fabs(glm::dot(d, axes[k])));
  }
  ShapeMesh scaled = CopyTriangles(halfSpace);
  for (uint32_t v = 0; v < scaled.vertexCount; ++v) {
    const glm::dvec3 d = scaled.Position(v) - origin;
    glm::dvec3 p = origin;
    for (int k = 0; k < 3; ++k) p += 2.0 * reach[k] * glm::dot(d, axes[k]) * axes[k];
    scaled.SetPosition(v, p);
  }
  return scaled;
}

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

ShapeMesh InvokeBoolProcess(std::span<const ShapeMesh> first, std::span<const ShapeMesh> second,
                            std::string operatorName, BooleanSettings settings,
                            BoolWorkspace& workspace) {
  return BoolProcess(first, second, operatorName, settings, workspace);
}

ShapeMesh BoolProcess(std::span<const ShapeMesh> first, std::span<const ShapeMesh> second,
                      const std::string& operatorName, const BooleanSettings& settings,
                      BoolWorkspace& workspace) {
  if (operatorName == "INTERSECTION") {
    if (first.empty() || second.empty()) return ShapeMesh{};
    const ShapeMesh outside = InvokeBoolProcess(first, second, "DIFFERENCE", settings, workspace);
    return InvokeBoolProcess(first, std::span<const ShapeMesh>(&outside, 1), "DIFFERENCE", settings,
                             workspace);
  }
  // A fixed text: the braces are part of it, not a placeholder.
  spdlog::default_logger_raw()->log(spdlog::level::debug,
                                    spdlog::string_view_t("[BoolProcess({})]"));
  const bool difference = operatorName == "DIFFERENCE";
  const bool unite = operatorName == "UNION";
  const double snapTolerance = 2.0 * settings.tolerances.onSurfaceDistance;

  ShapeMesh result;
  for (const ShapeMesh& base : first) {
    ShapeMesh cut = CopyTriangles(base);
    for (const ShapeMesh& cutter : second) {
      if (cutter.triangleCount == 0) {
        LogEmptyOperand();
        continue;
      }
      if (cut.triangleCount == 0 && !unite) {
        LogEmptyOperand();
        break;
      }
      ShapeMesh prepared = cutter.isHalfSpace ? ScaleHalfSpace(cutter, cut) : CopyTriangles(cutter);
      BuildPlanes(cut, settings);
      if (difference) {
        ShapeMesh snapped;
        if (SnapToBasePlanes(cut, prepared, snapTolerance, snapped, workspace)) {
          BuildPlanes(snapped, settings);
          if (IsWatertight(snapped)) prepared = std::move(snapped);
        }
      }
      BuildPlanes(prepared, settings);
      if (difference || unite) RunPair(cut, prepared, operatorName, unite, settings, workspace);
    }
    geometry::AddGeometry(result, std::move(cut), glm::dmat4(1.0), 1.0, 1.0, 1.0, glm::dvec3(0.0));
  }
  return result;
}

}  // namespace boolean
