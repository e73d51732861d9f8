// GetMesh cases of tapered extrusions, revolutions, swept disks, surface-curve and
// fixed-reference sweeps and sectioned solids and surfaces.
#include <spdlog/spdlog.h>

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

// NaN stands for a missing depth or angle. It survives the unit scaling in MeshRevolvedAreaSolid,
// so the builders can tell "not given" from a real 0.
constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();
// The three closing distances are strict upper bounds on the gap between a directrix's first and
// last point. The surface-curve case accepts a gap ten times wider than the other two.
constexpr double kDiskDirectrixClosing = 1e-6;
constexpr double kSurfaceDirectrixClosing = 1e-5;
constexpr double kFixedReferenceClosing = 1e-6;

// A REAL token at slot `slot` (an INTEGER or anything else is absent).
std::optional<double> ReadRealAt(reader::LineStore& store, ExpressID id, uint32_t slot) {
  if (store.SeekKind(id, slot) != TokenKind::REAL) return std::nullopt;
  return store.GetRealArgument();
}

// Fetches both outlines and leaves the tapering to ExtrudeTapered. Only the start profile is
// required here: a missing direction, depth or end profile goes on as a zero vector, NaN or an
// empty outline.
void MeshExtrudedAreaSolidTapered(ShapeProcessor& processor, ExpressID id, TypeCode,
                                  MeshNode& node) {
  reader::LineStore& store = processor.Store();
  geometry::GeometryReader& reader = processor.Reader();
  const ExpressID profileId = store.RefAt(id, 0);
  const ExpressID positionId = store.RefAt(id, 1);
  const ExpressID directionId = store.RefAt(id, 2);
  const std::optional<double> depth = store.NumberAt(id, 3);
  const ExpressID endProfileId = store.RefAt(id, 4);
  if (profileId == 0) return;
  const geometry::ProfileOutline profile = reader.GetProfile(profileId);
  // Comes before SetPlacement, so an element without a usable start profile leaves the node as it
  // was passed in.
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

// Has no early exit, unlike the tapered case: a missing profile becomes an empty outline, and
// whatever RevolveProfile makes of it is stored.
void MeshRevolvedAreaSolid(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  geometry::GeometryReader& reader = processor.Reader();
  const ExpressID profileId = store.RefAt(id, 0);
  const ExpressID positionId = store.RefAt(id, 1);
  const ExpressID axisId = store.RefAt(id, 2);
  const std::optional<double> angle = store.NumberAt(id, 3);
  const geometry::GeometryIndex& index = processor.Index();
  // Despite its name the value need not be in radians yet. With a scale of 1, an angle of 90 is
  // still 90 here and is converted only if the unit name is exactly "DEGREE"; for other units the
  // scale alone has to do it.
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

// Sweeps a circle along the trimmed directrix. No placement is read or set, since this entity has
// no Position argument, so the node keeps the transform it came with.
void MeshSweptDiskSolid(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  geometry::GeometryReader& reader = processor.Reader();
  const ExpressID directrixId = store.RefAt(id, 0);
  const double radius = store.NumberAt(id, 1).value_or(0.0);
  // Read as REAL only, so an inner radius written as 2 instead of 2. counts as absent and becomes
  // 0.
  const double innerRadius = ReadRealAt(store, id, 2).value_or(0.0);
  // Start and end stay optional up to the curve reader, so an absent parameter is not mistaken for
  // 0.
  const std::optional<double> start = ReadRealAt(store, id, 3);
  const std::optional<double> end = ReadRealAt(store, id, 4);
  if (directrixId == 0) return;
  geometry::SampledCurve directrix = reader.GetCurveWithParameters(directrixId, start, end);
  if (directrix.points.size() <= 1) return;
  // Refers into `directrix`, which is moved into the mesh further down; use it only before that
  // move.
  const std::vector<glm::dvec3>& points = directrix.points;
  // Two points cannot enclose anything, so a pair 1e-7 apart stays open although it is within the
  // closing distance.
  const bool closed =
      points.size() >= 3 && glm::distance(points.back(), points.front()) < kDiskDirectrixClosing;

  // The disk's circle is sampled in single precision; a radius beyond it has no circle.
  if (!(std::fabs(radius) <= std::numeric_limits<float>::max())) {
    // The negated comparison also sends a NaN radius here, as does one of 1e39, which lies past
    // the float maximum of about 3.4e38 and could not be cast below. The node still gets a mesh,
    // the initial one.
    StoreGeometry(processor, node, geometry::InitShapeMesh());
    return;
  }
  geometry::ProfileOutline profile;
  // The outline is built from the rounded float radius, while SweepCircular also receives the
  // unrounded double.
  profile.outerCurve = geometry::GetCircleCurve(static_cast<float>(radius),
                                                processor.settings.CircleSegments, glm::dmat3(1.0));
  geometry::ShapeMesh mesh = tessellation::SweepCircular(
      processor.Index().GetLinearScale(), closed, profile, radius, directrix, glm::dvec3(0.0),
      innerRadius, processor.SweepBuffers());
  // The mesh takes over the curve and outline it was swept from. Both moves must follow the sweep,
  // which still reads them.
  mesh.sweptCurves.push_back(std::move(directrix));
  mesh.sweptProfiles.push_back(std::move(profile));
  StoreGeometry(processor, node, std::move(mesh));
}

// What the sweeps along a directrix share: SweptArea, Position, Directrix, StartParam, EndParam
// and the reference that follows them (a surface or a direction).
struct DirectrixSweepArguments {
  // An id of 0 means the argument is absent; each case decides for itself whether that is an
  // error.
  ExpressID profileId = 0;
  ExpressID positionId = 0;
  ExpressID directrixId = 0;
  SweepParameter start;
  SweepParameter end;
  // A surface for the surface-curve sweep, a direction for the fixed-reference sweep.
  ExpressID referenceId = 0;
};

DirectrixSweepArguments ReadDirectrixSweep(reader::LineStore& store, ExpressID id) {
  DirectrixSweepArguments arguments;
  arguments.profileId = store.RefAt(id, 0);
  arguments.positionId = store.RefAt(id, 1);
  arguments.directrixId = store.RefAt(id, 2);
  // The parameters may be typed values (two slots each), so they are read in turn.
  store.SeekLineArgument(id, 3);
  // These three reads depend on their order, each starting where the last one stopped. With two
  // plain parameters the reference is at slot 5; with two typed ones they fill slots 3 to 6 and it
  // is at 7, so a fixed slot would not find it.
  arguments.start = ReadSweepParameter(store, 0.0);
  arguments.end = ReadSweepParameter(store, 1.0);
  arguments.referenceId = store.ReadRef();
  return arguments;
}

void MeshSurfaceCurveSweptAreaSolid(ShapeProcessor& processor, ExpressID id, TypeCode,
                                    MeshNode& node) {
  geometry::GeometryReader& reader = processor.Reader();
  const DirectrixSweepArguments arguments = ReadDirectrixSweep(processor.Store(), id);
  const ExpressID profileId = arguments.profileId;
  const ExpressID positionId = arguments.positionId;
  const ExpressID directrixId = arguments.directrixId;
  const double start = arguments.start.value;
  const double end = arguments.end.value;
  const ExpressID surfaceId = arguments.referenceId;
  if (profileId == 0 || directrixId == 0 || surfaceId == 0) {
    // Profile, directrix and surface are all required. Without one of them the node is replaced
    // outright, not just left without geometry.
    node = EmptyNode();
    return;
  }

  geometry::ProfileOutline profile = reader.GetProfile(profileId);
  SetPlacement(processor, positionId, node);
  const geometry::SampledCurve directrix = reader.GetCurve(directrixId, 3);
  const geometry::SurfaceDef surface = processor.GetSurface(surfaceId);
  // Reversed loops get walls facing out of the material (see SweepAlongDirectrix).
  profile.outerCurve.ReversePoints();
  // Holes are turned together with the outer loop, so their winding relative to it stays the same.
  for (geometry::SampledCurve& hole : profile.holeCurves) hole.ReversePoints();
  const std::vector<glm::dvec3>& points = directrix.points;
  // One normal, taken at the directrix's first point, serves the whole sweep. The emptiness test
  // guards front().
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
  // Both ends must be lengths; a length paired with a plain number also gives the whole directrix.
  if (!start.isLength || !end.isLength) return directrix;
  std::vector<glm::dvec3> part =
      geometry::TrimPointsByDistance(directrix.points, start.value, end.value);
  // Fewer than two points leave no segment to sweep. The trim wrote to a separate list, so
  // `directrix` is still whole for the fallback.
  if (part.size() < 2) {
    spdlog::warn(
        "[GetMesh()] IFCFIXEDREFERENCESWEPTAREASOLID {} lengths {}..{} outside its directrix "
        "(0..{}), sweeping the whole directrix",
        id, start.value, end.value, geometry::LengthAsFramesMeasure(directrix.points));
    return directrix;
  }
  // Only the points carry over; the other members of the new curve keep their defaults.
  geometry::SampledCurve trimmed;
  trimmed.points = std::move(part);
  return trimmed;
}

void MeshFixedReferenceSweptAreaSolid(ShapeProcessor& processor, ExpressID id, TypeCode,
                                      MeshNode& node) {
  geometry::GeometryReader& reader = processor.Reader();
  const DirectrixSweepArguments arguments = ReadDirectrixSweep(processor.Store(), id);
  const geometry::ProfileOutline profile = arguments.profileId != 0
                                               ? reader.GetProfile(arguments.profileId)
                                               : geometry::ProfileOutline{};
  // Set before the validity check, so the error exit below leaves a node that is placed but has no
  // geometry.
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
  // Trimming has to precede the closing test: a closed loop of length 10 cut to 0..4 generally has
  // its ends apart and must be swept as open.
  directrix = FixedReferenceDirectrix(std::move(directrix), id, arguments.start, arguments.end);
  // Holds at least two points, since the check above ensures that for the whole directrix and
  // FixedReferenceDirectrix returns either that or a part of two or more. front() and back() are
  // therefore valid.
  const std::vector<glm::dvec3>& points = directrix.points;
  const bool closed = glm::distance(points.back(), points.front()) < kFixedReferenceClosing;
  StoreGeometry(
      processor, node,
      tessellation::SweepFixedReference(processor.Index().GetLinearScale(), closed, profile,
                                        directrix, reference, processor.SweepBuffers()));
}

// The sections are placed where the file puts them, so the node keeps the identity. A sectioned
// surface is left open at its ends.
void MeshSectionedCase(ShapeProcessor& processor, ExpressID id, TypeCode type, MeshNode& node) {
  // The sections are read into the processor's shared scratch, and the builder gets both them and
  // the scratch holding them. Its input thus lives inside its own work buffers.
  tessellation::SweepScratch& scratch = processor.SweepBuffers();
  processor.Reader().GetCrossSections3D(id, glm::dmat4(1.0), scratch.crossSections);
  // Every type but the surface counts as solid, including any type later routed to this handler.
  const bool solid = type != ifc::IFCSECTIONEDSURFACE;
  StoreGeometry(processor, node,
                tessellation::MeshSectionedSolid(scratch.crossSections, solid, scratch));
}

// Pairs each type code with its handler. The three sectioned types share one, the only handler
// here that looks at the type code.
constexpr MeshCaseEntry kSweepCases[] = {
    {ifc::IFCEXTRUDEDAREASOLIDTAPERED, MeshExtrudedAreaSolidTapered},
    {ifc::IFCREVOLVEDAREASOLID, MeshRevolvedAreaSolid},
    {ifc::IFCSWEPTDISKSOLID, MeshSweptDiskSolid},
    {ifc::IFCSURFACECURVESWEPTAREASOLID, MeshSurfaceCurveSweptAreaSolid},
    {ifc::IFCFIXEDREFERENCESWEPTAREASOLID, MeshFixedReferenceSweptAreaSolid},
    {ifc::IFCSECTIONEDSOLID, MeshSectionedCase},
    {ifc::IFCSECTIONEDSOLIDHORIZONTAL, MeshSectionedCase},
    {ifc::IFCSECTIONEDSURFACE, MeshSectionedCase},
};

}  // namespace

// Creates the buffers on the first call and returns the same ones afterwards. Nothing locks them,
// so a processor must not be used by two threads at once.
tessellation::SweepScratch& ShapeProcessor::SweepBuffers() {
  if (!sweepBuffers_) sweepBuffers_ = std::make_unique<tessellation::SweepScratch>();
  return *sweepBuffers_;
}

// The table has static storage, so the span never dangles.
std::span<const MeshCaseEntry> SweepCases() { return kSweepCases; }

}  // namespace meshing
