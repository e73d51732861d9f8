// GetMesh cases of tapered extrusions, revolutions, swept disks, surface-curve and
// fixed-reference sweeps and sectioned solids and surfaces, with the readers of sweep parameters.
#include <spdlog/spdlog.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "meshing.h"
#include "meshing_internal.h"
#include "tessellation.h"

namespace meshing {

namespace {

using reader::TokenKind;

constexpr std::array<TypeCode, 10> kSweepTypes = {
    ifc::IFCEXTRUDEDAREASOLIDTAPERED,
    ifc::IFCREVOLVEDAREASOLID,
    ifc::IFCSWEPTDISKSOLID,
    ifc::IFCSURFACECURVESWEPTAREASOLID,
    ifc::IFCFIXEDREFERENCESWEPTAREASOLID,
    ifc::IFCSECTIONEDSOLID,
    ifc::IFCSECTIONEDSOLIDHORIZONTAL,
    ifc::IFCSECTIONEDSURFACE,
    ifc::IFCHALFSPACESOLID,
    ifc::IFCPOLYGONALBOUNDEDHALFSPACE,
};

constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();
constexpr double kDiskDirectrixClosing = 1e-6;
constexpr double kSurfaceDirectrixClosing = 1e-5;
constexpr double kFixedReferenceClosing = 1e-6;

// A REAL token at slot `slot` (an INTEGER or anything else is absent).
std::optional<double> ReadRealAt(reader::LineStore& store, ExpressID id, uint32_t slot) {
  if (!store.HasLine(id)) return std::nullopt;
  store.SeekLineArgument(id, slot);
  if (store.PeekKind() != TokenKind::REAL) return std::nullopt;
  return store.GetRealArgument();
}

// The reference at the cursor (consumed), else 0 with the cursor unmoved.
ExpressID ReadRefHere(reader::LineStore& store) {
  return store.PeekKind() == TokenKind::REF ? store.GetRefArgument() : 0;
}

void MeshExtrudedAreaSolidTapered(ShapeProcessor& processor, ExpressID id, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  geometry::GeometryReader& reader = processor.Reader();
  const ExpressID profileId = ReadRefAt(store, id, 0);
  const ExpressID positionId = ReadRefAt(store, id, 1);
  const ExpressID directionId = ReadRefAt(store, id, 2);
  const std::optional<double> depth = ReadNumberAt(store, id, 3);
  const ExpressID endProfileId = ReadRefAt(store, id, 4);
  if (profileId == 0) return;
  const geometry::ProfileOutline profile = reader.GetProfile(profileId);
  if (IsEmptyProfile(profile)) return;
  SetPlacement(processor, positionId, node);
  const glm::dvec3 direction =
      directionId != 0 ? reader.GetDirection(directionId) : glm::dvec3(0.0);
  const geometry::ProfileOutline endProfile =
      endProfileId != 0 ? reader.GetProfile(endProfileId) : geometry::ProfileOutline{};
  // No flip: the builder orients a downward extrusion itself.
  StoreGeometry(processor, node,
                tessellation::ExtrudeTapered(profile, endProfile, direction,
                                             depth.value_or(kNoNumber), processor.SweepBuffers()));
}

void MeshRevolvedAreaSolid(ShapeProcessor& processor, ExpressID id, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  geometry::GeometryReader& reader = processor.Reader();
  const ExpressID profileId = ReadRefAt(store, id, 0);
  const ExpressID positionId = ReadRefAt(store, id, 1);
  const ExpressID axisId = ReadRefAt(store, id, 2);
  const std::optional<double> angle = ReadNumberAt(store, id, 3);
  const geometry::GeometryIndex& index = processor.Index();
  double angleRad = angle.value_or(kNoNumber) * index.GetAngleScale();
  if (index.GetAngleUnitName() == "DEGREE") angleRad = geometry::AngleToRadians(angleRad, "DEGREE");

  const geometry::ProfileOutline profile =
      profileId != 0 ? reader.GetProfile(profileId) : geometry::ProfileOutline{};
  SetPlacement(processor, positionId, node);
  // Without an axis there is nothing to turn about: a zero axis, which the builder refuses.
  const auto [axisDirection, axisPoint] =
      axisId != 0 ? reader.GetAxis1Placement(axisId)
                  : std::pair<glm::dvec3, glm::dvec3>(glm::dvec3(0.0), glm::dvec3(0.0));
  StoreGeometry(
      processor, node,
      tessellation::RevolveProfile(profile, axisDirection, axisPoint, angleRad,
                                   processor.settings.CircleSegments, processor.SweepBuffers()));
}

void MeshSweptDiskSolid(ShapeProcessor& processor, ExpressID id, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  geometry::GeometryReader& reader = processor.Reader();
  const ExpressID directrixId = ReadRefAt(store, id, 0);
  const double radius = ReadNumberAt(store, id, 1).value_or(0.0);
  const double innerRadius = ReadRealAt(store, id, 2).value_or(0.0);
  const std::optional<double> start = ReadRealAt(store, id, 3);
  const std::optional<double> end = ReadRealAt(store, id, 4);
  if (directrixId == 0) return;
  geometry::SampledCurve directrix = reader.GetCurveWithParameters(directrixId, start, end);
  if (directrix.points.size() <= 1) return;
  const std::vector<glm::dvec3>& points = directrix.points;
  const bool closed =
      points.size() >= 3 && glm::distance(points.back(), points.front()) < kDiskDirectrixClosing;

  // The disk's circle is sampled in single precision; a radius beyond it has no circle.
  if (!(std::fabs(radius) <= std::numeric_limits<float>::max())) {
    StoreGeometry(processor, node, geometry::InitShapeMesh());
    return;
  }
  geometry::ProfileOutline profile;
  profile.outerCurve = geometry::GetCircleCurve(static_cast<float>(radius),
                                                processor.settings.CircleSegments, glm::dmat3(1.0));
  geometry::ShapeMesh mesh = tessellation::SweepCircular(
      processor.Index().GetLinearScale(), closed, profile, radius, directrix, glm::dvec3(0.0),
      innerRadius, processor.SweepBuffers());
  mesh.sweptCurves.push_back(std::move(directrix));
  mesh.sweptProfiles.push_back(std::move(profile));
  StoreGeometry(processor, node, std::move(mesh));
}

// What the sweeps along a directrix share: SweptArea, Position, Directrix, StartParam, EndParam
// and the reference that follows them (a surface or a direction).
struct DirectrixSweepArguments {
  ExpressID profileId = 0;
  ExpressID positionId = 0;
  ExpressID directrixId = 0;
  SweepParameter start;
  SweepParameter end;
  ExpressID referenceId = 0;
};

DirectrixSweepArguments ReadDirectrixSweep(reader::LineStore& store, ExpressID id) {
  DirectrixSweepArguments arguments;
  arguments.profileId = ReadRefAt(store, id, 0);
  arguments.positionId = ReadRefAt(store, id, 1);
  arguments.directrixId = ReadRefAt(store, id, 2);
  // The parameters may be typed values (two slots each), so they are read in turn.
  store.SeekLineArgument(id, 3);
  arguments.start = ReadSweepParameter(store, 0.0);
  arguments.end = ReadSweepParameter(store, 1.0);
  arguments.referenceId = ReadRefHere(store);
  return arguments;
}

void MeshSurfaceCurveSweptAreaSolid(ShapeProcessor& processor, ExpressID id, MeshNode& node) {
  geometry::GeometryReader& reader = processor.Reader();
  const DirectrixSweepArguments arguments = ReadDirectrixSweep(processor.Store(), id);
  const ExpressID profileId = arguments.profileId;
  const ExpressID positionId = arguments.positionId;
  const ExpressID directrixId = arguments.directrixId;
  const double start = arguments.start.value;
  const double end = arguments.end.value;
  const ExpressID surfaceId = arguments.referenceId;
  if (profileId == 0 || directrixId == 0 || surfaceId == 0) {
    node = EmptyNode();
    return;
  }

  geometry::ProfileOutline profile = reader.GetProfile(profileId);
  SetPlacement(processor, positionId, node);
  const geometry::SampledCurve directrix = reader.GetCurve(directrixId, 3);
  const geometry::SurfaceDef surface = processor.GetSurface(surfaceId);
  // Reversed loops get walls facing out of the material (see SweepAlongDirectrix).
  profile.outerCurve.ReversePoints();
  for (geometry::SampledCurve& hole : profile.holeCurves) hole.ReversePoints();
  const std::vector<glm::dvec3>& points = directrix.points;
  const glm::dvec3 reference =
      points.empty() ? glm::dvec3(0.0) : tessellation::GetSurfaceNormal(surface, points.front());
  // Limit: the parameters only decide whether the sweep closes; the whole directrix is swept.
  const bool closed = start == 0.0 && end == 1.0 && !points.empty() &&
                      glm::distance(points.front(), points.back()) < kSurfaceDirectrixClosing;
  StoreGeometry(
      processor, node,
      tessellation::SweepAlongDirectrix(processor.Index().GetLinearScale(), closed, profile,
                                        directrix, reference, processor.SweepBuffers()));
}

// The directrix of a fixed-reference sweep: the stretch between two lengths along it, or the
// whole directrix for parameters of any other kind or a range the directrix does not hold.
geometry::SampledCurve FixedReferenceDirectrix(geometry::SampledCurve directrix, ExpressID id,
                                               const SweepParameter& start,
                                               const SweepParameter& end) {
  if (!start.isLength || !end.isLength) return directrix;
  std::vector<glm::dvec3> part =
      geometry::TrimPointsByDistance(directrix.points, start.value, end.value);
  if (part.size() < 2) {
    spdlog::warn(
        "[GetMesh()] IFCFIXEDREFERENCESWEPTAREASOLID {} lengths {}..{} outside its directrix "
        "(0..{}), sweeping the whole directrix",
        id, start.value, end.value, geometry::LengthAsFramesMeasure(directrix.points));
    return directrix;
  }
  geometry::SampledCurve trimmed;
  trimmed.points = std::move(part);
  return trimmed;
}

void MeshFixedReferenceSweptAreaSolid(ShapeProcessor& processor, ExpressID id, MeshNode& node) {
  geometry::GeometryReader& reader = processor.Reader();
  const DirectrixSweepArguments arguments = ReadDirectrixSweep(processor.Store(), id);
  const geometry::ProfileOutline profile = arguments.profileId != 0
                                               ? reader.GetProfile(arguments.profileId)
                                               : geometry::ProfileOutline{};
  SetPlacement(processor, arguments.positionId, node);
  geometry::SampledCurve directrix = arguments.directrixId != 0
                                         ? reader.GetCurve(arguments.directrixId, 3)
                                         : geometry::SampledCurve{};
  const glm::dvec3 reference =
      arguments.referenceId != 0 ? reader.GetDirection(arguments.referenceId) : glm::dvec3(0.0);
  // A composite profile keeps its outlines in its members, which the builder sweeps one by one.
  if (IsEmptyProfile(profile) || directrix.points.size() < 2) {
    spdlog::error("[GetMesh()] Invalid profile or directrix for IFCFIXEDREFERENCESWEPTAREASOLID {}",
                  id);
    return;
  }
  directrix = FixedReferenceDirectrix(std::move(directrix), id, arguments.start, arguments.end);
  const std::vector<glm::dvec3>& points = directrix.points;
  const bool closed = glm::distance(points.back(), points.front()) < kFixedReferenceClosing;
  StoreGeometry(
      processor, node,
      tessellation::SweepFixedReference(processor.Index().GetLinearScale(), closed, profile,
                                        directrix, reference, processor.SweepBuffers()));
}

// The sections are placed where the file puts them, so the node keeps the identity.
void MeshSectionedCase(ShapeProcessor& processor, ExpressID id, bool solid, MeshNode& node) {
  tessellation::SweepScratch& scratch = processor.SweepBuffers();
  processor.Reader().GetCrossSections3D(id, glm::dmat4(1.0), scratch.crossSections);
  StoreGeometry(processor, node,
                tessellation::MeshSectionedSolid(scratch.crossSections, solid, scratch));
}

}  // namespace

double ReadParameterOr(reader::LineStore& store, double fallback) {
  return ReadSweepParameter(store, fallback).value;
}

SweepParameter ReadSweepParameter(reader::LineStore& store, double fallback) {
  const TokenKind kind = store.PeekKind();
  if (kind == TokenKind::REAL || kind == TokenKind::INTEGER) return {store.GetRealArgument()};
  if (kind != TokenKind::KEYWORD) {
    (void)store.SkipArgument();
    return {fallback};
  }
  const std::string_view keyword = store.GetTextArgument();
  const bool isLength = keyword == "IFCLENGTHMEASURE";
  const bool known = isLength || keyword == "IFCPARAMETERVALUE";
  if (store.PeekKind() != TokenKind::SET_BEGIN) return {fallback};
  if (!known) {
    (void)store.SkipArgument();
    return {fallback};
  }
  store.ReadTokenKind();
  const TokenKind inner = store.PeekKind();
  const bool number = inner == TokenKind::REAL || inner == TokenKind::INTEGER;
  const double value = number ? store.GetRealArgument() : fallback;
  // Whatever else the value holds, up to and with its closing parenthesis.
  while (store.SkipArgument()) {
  }
  if (store.PeekKind() == TokenKind::SET_END) store.ReadTokenKind();
  return {value, isLength && number};
}

// ---- Half spaces ----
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
    surfaceId = ReadRefAt(store, surfaceId, 0);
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
void MeshHalfSpaceSolid(ShapeProcessor& processor, ExpressID id, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  const ExpressID surfaceId = ReadRefAt(store, id, 0);
  const bool agreement = ReadFlagAt(store, id, 1);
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
void MeshPolygonalBoundedHalfSpace(ShapeProcessor& processor, ExpressID id, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  geometry::GeometryReader& reader = processor.Reader();
  const ExpressID surfaceId = ReadRefAt(store, id, 0);
  const bool agreement = ReadFlagAt(store, id, 1);
  const ExpressID positionId = ReadRefAt(store, id, 2);
  const ExpressID boundaryId = ReadRefAt(store, id, 3);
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

}  // namespace

tessellation::SweepScratch& ShapeProcessor::SweepBuffers() {
  if (!sweepBuffers_) sweepBuffers_ = std::make_unique<tessellation::SweepScratch>();
  return *sweepBuffers_;
}

std::span<const TypeCode> SweepCaseTypes() { return kSweepTypes; }

void MeshSweepCase(ShapeProcessor& processor, ExpressID id, TypeCode type, MeshNode& node) {
  switch (type) {
    case ifc::IFCEXTRUDEDAREASOLIDTAPERED:
      MeshExtrudedAreaSolidTapered(processor, id, node);
      break;
    case ifc::IFCREVOLVEDAREASOLID:
      MeshRevolvedAreaSolid(processor, id, node);
      break;
    case ifc::IFCSWEPTDISKSOLID:
      MeshSweptDiskSolid(processor, id, node);
      break;
    case ifc::IFCSURFACECURVESWEPTAREASOLID:
      MeshSurfaceCurveSweptAreaSolid(processor, id, node);
      break;
    case ifc::IFCFIXEDREFERENCESWEPTAREASOLID:
      MeshFixedReferenceSweptAreaSolid(processor, id, node);
      break;
    case ifc::IFCSECTIONEDSOLID:
    case ifc::IFCSECTIONEDSOLIDHORIZONTAL:
      MeshSectionedCase(processor, id, true, node);
      break;
    case ifc::IFCSECTIONEDSURFACE:
      MeshSectionedCase(processor, id, false, node);
      break;
    case ifc::IFCHALFSPACESOLID:
      MeshHalfSpaceSolid(processor, id, node);
      break;
    case ifc::IFCPOLYGONALBOUNDEDHALFSPACE:
      MeshPolygonalBoundedHalfSpace(processor, id, node);
      break;
    default:
      break;
  }
}

}  // namespace meshing
