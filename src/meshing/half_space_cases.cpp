// GetMesh cases of half spaces: a slab on the half space's plane, or a prism on its polygonal
// boundary, reaching far to the material side; the boolean driver scales them to the base.
#include <cstddef>
#include <optional>
#include <vector>

#include "meshing.h"
#include "meshing_internal.h"
#include "tessellation.h"

namespace meshing {

namespace {

// Bounded surfaces on bounded surfaces; real models have one level.
constexpr int kMaxBasisDepth = 8;
// The half-space slab's size and depth, in metres.
constexpr double kHalfSpaceMetres = 100.0;

// The placement of the plane a half space stands on: an IfcPlane's own, or that of the basis
// plane of a bounded or trimmed plane. nullopt for a surface that is no plane.
std::optional<glm::dmat4> GetHalfSpacePlane(ShapeProcessor& processor, ExpressID surfaceId) {
  reader::LineStore& store = processor.Store();
  for (int depth = 0; depth < kMaxBasisDepth && surfaceId != 0 && store.HasLine(surfaceId);
       ++depth) {
    const TypeCode type = store.GetLineType(surfaceId);
    if (type == ifc::IFCPLANE) return processor.GetSurface(surfaceId).placement;
    if (type != ifc::IFCCURVEBOUNDEDPLANE && type != ifc::IFCRECTANGULARTRIMMEDSURFACE) break;
    surfaceId = store.RefAt(surfaceId, 0);
  }
  return std::nullopt;
}

// The slab length in model units.
double HalfSpaceSize(ShapeProcessor& processor) {
  return kHalfSpaceMetres / processor.Index().GetLinearScale();
}

// Turns the prism inside out and its normals with it: a cap vertex serves one cap, so the
// winding of its first triangle decides for it.
void TurnOver(geometry::ShapeMesh& mesh) {
  FlipFirstTwo(mesh);
  std::vector<uint8_t> seen(mesh.vertexCount, 0);
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    const uint32_t* corner = &mesh.indexData[3 * size_t{t}];
    const glm::dvec3 p0 = mesh.Position(corner[0]);
    const glm::dvec3 winding =
        glm::cross(mesh.Position(corner[1]) - p0, mesh.Position(corner[2]) - p0);
    for (int k = 0; k < 3; ++k) {
      if (seen[corner[k]]) continue;
      seen[corner[k]] = 1;
      if (glm::dot(mesh.Normal(corner[k]), winding) < 0.0) {
        mesh.SetNormal(corner[k], -mesh.Normal(corner[k]));
      }
    }
  }
}

// A square slab on the surface reaching to the material side: below it for AgreementFlag .T.
// (the material lies against the surface normal), above it otherwise.
void MeshHalfSpaceSolid(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  const ExpressID surfaceId = store.RefAt(id, 0);
  const bool agreement = store.FlagAt(id, 1);
  const std::optional<glm::dmat4> plane = GetHalfSpacePlane(processor, surfaceId);
  if (!plane) return;
  const double size = HalfSpaceSize(processor);
  geometry::ProfileOutline profile;
  profile.outerCurve = geometry::GetRectangleCurve(size, size, glm::dmat3(1.0),
                                                   processor.settings.CircleSegments, 0.0);
  const glm::dvec3 direction(0.0, 0.0, agreement ? -1.0 : 1.0);
  geometry::ShapeMesh mesh = tessellation::Extrude(std::move(profile), direction, size);
  mesh.isHalfSpace = true;
  if (agreement) TurnOver(mesh);
  node.transformation = *plane;
  StoreGeometry(processor, node, std::move(mesh));
}

// Drops the points of a closed 2D boundary that lie on the straight run between their
// neighbours. They add nothing to the prism, but where its base lies on a face of the solid it
// cuts they would split that face's edges and leave the cut open at them.
void DropStraightRunPoints(std::vector<glm::dvec3>& points) {
  if (points.size() > 1 && points.front() == points.back()) points.pop_back();
  for (size_t i = 0; points.size() > 3 && i < points.size();) {
    const glm::dvec3& before = points[(i + points.size() - 1) % points.size()];
    const glm::dvec3& after = points[(i + 1) % points.size()];
    const glm::dvec3 run = after - before;
    const glm::dvec3 cross = glm::cross(points[i] - before, run);
    const bool between =
        glm::dot(points[i] - before, run) > 0.0 && glm::dot(after - points[i], run) > 0.0;
    if (between && glm::length(cross) <= 1e-9 * glm::dot(run, run)) {
      points.erase(points.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

// A prism on the boundary (in the Position frame) from the surface's plane to the material side.
void MeshPolygonalBoundedHalfSpace(ShapeProcessor& processor, ExpressID id, TypeCode,
                                   MeshNode& node) {
  reader::LineStore& store = processor.Store();
  geometry::GeometryReader& reader = processor.Reader();
  const ExpressID surfaceId = store.RefAt(id, 0);
  const bool agreement = store.FlagAt(id, 1);
  const ExpressID positionId = store.RefAt(id, 2);
  const ExpressID boundaryId = store.RefAt(id, 3);
  const std::optional<glm::dmat4> plane = GetHalfSpacePlane(processor, surfaceId);
  if (!plane || boundaryId == 0) return;
  const glm::dmat4 position =
      positionId != 0 ? reader.GetLocalPlacement(positionId) : glm::dmat4(1.0);
  geometry::ProfileOutline profile;
  profile.outerCurve = reader.GetCurve(boundaryId, 2);
  DropStraightRunPoints(profile.outerCurve.points);
  if (!profile.outerCurve.IsCounterClockwise()) profile.outerCurve.ReversePoints();

  const glm::dmat4 toPosition = glm::inverse(position);
  const glm::dvec3 cutNormal(toPosition * glm::dvec4(glm::dvec3((*plane)[2]), 0.0));
  const glm::dvec3 cutPoint(toPosition * glm::dvec4(glm::dvec3((*plane)[3]), 1.0));
  double depth = HalfSpaceSize(processor);
  const bool up = cutNormal.z > 0.0;
  const bool turned = agreement == up;
  if (turned) depth = -depth;
  geometry::ShapeMesh mesh = tessellation::Extrude(std::move(profile), glm::dvec3(0.0, 0.0, 1.0),
                                                   depth, cutNormal, cutPoint);
  if (turned) TurnOver(mesh);
  node.transformation = position;
  StoreGeometry(processor, node, std::move(mesh));
}

constexpr MeshCaseEntry kHalfSpaceCases[] = {
    {ifc::IFCHALFSPACESOLID, MeshHalfSpaceSolid},
    {ifc::IFCPOLYGONALBOUNDEDHALFSPACE, MeshPolygonalBoundedHalfSpace},
};

}  // namespace

std::span<const MeshCaseEntry> HalfSpaceCases() { return kHalfSpaceCases; }

}  // namespace meshing
