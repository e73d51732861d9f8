// IFC surfaces read into SurfaceDefs: planes, cylinders, surfaces of revolution and of linear
// extrusion, and the data of B-spline surfaces with knots.
#include <spdlog/spdlog.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "brep_internal.h"

namespace meshing {
namespace {

using geometry::SurfaceDef;
using reader::TokenKind;

// A degree is a small non-negative count; anything else reads as 0, which no evaluation takes.
uint32_t DegreeAt(reader::LineStore& store, ExpressID id, uint32_t slot) {
  // The seek puts the store's cursor on the argument that the next call reads, so the two must
  // stay together.
  store.SeekLineArgument(id, slot);
  const int64_t value = store.GetIntegerArgument();
  // Checked before narrowing, since the cast would wrap: 4294967297 would turn into a plausible
  // degree of 1.
  if (value < 0 || value > std::numeric_limits<uint32_t>::max()) return 0;
  return static_cast<uint32_t>(value);
}

// A value that does not fit 32 bits is kept as 0 and not dropped, so the later ones hold their
// positions: 2, 5000000000, 4 reads as 2, 0, 4. Multiplicities are matched to knots by index and
// would shift otherwise.
std::vector<int32_t> IntegersAt(reader::LineStore& store, ExpressID id, uint32_t slot) {
  store.SeekLineArgument(id, slot);
  std::vector<int32_t> values;
  for (reader::TapePos position : store.GetSetArgument()) {
    const int64_t value = store.GetIntegerArgumentAt(position);
    const bool fits = value >= std::numeric_limits<int32_t>::min() &&
                      value <= std::numeric_limits<int32_t>::max();
    values.push_back(fits ? static_cast<int32_t>(value) : 0);
  }
  return values;
}

std::vector<double> RealsAt(reader::LineStore& store, ExpressID id, uint32_t slot) {
  store.SeekLineArgument(id, slot);
  std::vector<double> values;
  for (reader::TapePos position : store.GetSetArgument()) {
    values.push_back(store.GetRealArgumentAt(position));
  }
  return values;
}

// Slots 0 and 1 hold the degrees, 2 the grid of control points, 7 and 8 the multiplicities, 9 and
// 10 the knots, with u before v in each pair. Slot 12, the weights, is read only for the rational
// type; otherwise the weights are left untouched.
void ReadBSplineSurface(geometry::GeometryReader& reader, ExpressID id, bool rational,
                        SurfaceDef& surface) {
  reader::LineStore& store = reader.Store();
  geometry::BSplineSurfacePart& part = surface.bspline;
  part.uDegree = DegreeAt(store, id, 0);
  part.vDegree = DegreeAt(store, id, 1);
  store.SeekLineArgument(id, 2);
  // The tape positions of the whole grid are collected before any point is read, so following a
  // reference to another line cannot disturb the walk. The outer list runs along u and the inner
  // one along v.
  std::vector<std::vector<reader::TapePos>> rows = store.GetSetListArgument();
  part.controlPoints.reserve(rows.size());
  for (const std::vector<reader::TapePos>& row : rows) {
    std::vector<glm::dvec3>& points = part.controlPoints.emplace_back();
    points.reserve(row.size());
    for (reader::TapePos position : row) {
      points.push_back(reader.GetCartesianPoint3D(store.GetRefArgumentAt(position)));
    }
  }
  part.uMultiplicities = IntegersAt(store, id, 7);
  part.vMultiplicities = IntegersAt(store, id, 8);
  part.uKnots = RealsAt(store, id, 9);
  part.vKnots = RealsAt(store, id, 10);
  if (rational) {
    store.SeekLineArgument(id, 12);
    for (const std::vector<reader::TapePos>& row : store.GetSetListArgument()) {
      std::vector<double>& weights = part.weights.emplace_back();
      weights.reserve(row.size());
      for (reader::TapePos position : row) weights.push_back(store.GetRealArgumentAt(position));
    }
  }
  // Marks the B-spline part as the one that describes this surface, once its data is in place.
  part.active = true;
}

}  // namespace

// The line's type decides which part of the result is filled, and that part's active flag tells
// the consumer which one to evaluate. A plane sets no flag and is described by its placement
// alone. An unexpected type is logged and returned as an untouched SurfaceDef, so the caller gets
// no other sign of failure.
SurfaceDef FaceReader::GetSurface(ExpressID surfaceId) {
  spdlog::debug("[GetSurface({})]", surfaceId);
  geometry::GeometryReader& reader = *reader_;
  reader::LineStore& store = *store_;
  SurfaceDef surface;
  const reader::TypeCode type = store.GetLineType(surfaceId);

  if (type == ifc::IFCPLANE) {
    surface.placement = reader.GetLocalPlacement(store.GetRefAt(surfaceId, 0));
    return surface;
  }
  if (type == ifc::IFCCYLINDRICALSURFACE) {
    surface.placement = reader.GetLocalPlacement(store.GetRefAt(surfaceId, 0));
    store.SeekLineArgument(surfaceId, 1);
    surface.cylinder.radius = store.GetRealArgument();
    surface.cylinder.active = true;
    return surface;
  }
  if (type == ifc::IFCSURFACEOFREVOLUTION) {
    geometry::ProfileOutline profile = reader.GetProfile3D(store.GetRefAt(surfaceId, 0));
    // Seeks only after the profile has been read, because that visits other lines, while the peek
    // and the read below rely on the cursor standing at slot 1.
    store.SeekLineArgument(surfaceId, 1);
    // The position is optional; without a reference the placement keeps its initial value.
    if (store.PeekKind() == TokenKind::REF) {
      surface.placement = reader.GetLocalPlacement(store.GetRefArgument());
    }
    surface.revolution.axisPlacement = reader.GetLocalPlacement(store.GetRefAt(surfaceId, 2));
    surface.revolution.profile = std::move(profile);
    surface.revolution.active = true;
    return surface;
  }
  if (type == ifc::IFCSURFACEOFLINEAREXTRUSION) {
    const ExpressID profileId = store.GetRefAt(surfaceId, 0);
    geometry::LinearExtrusionSurfacePart& part = surface.linearExtrusion;
    part.profile = reader.GetProfile(profileId);
    part.sweptCurve = part.profile.outerCurve;
    // For an open profile the swept curve is taken from the profile line's own slot 2 and replaces
    // the outer curve set above.
    if (store.GetLineType(profileId) == ifc::IFCARBITRARYOPENPROFILEDEF) {
      part.sweptCurve = reader.GetCurve(store.GetRefAt(profileId, 2), 3);
    }
    part.direction = reader.GetDirection(store.GetRefAt(surfaceId, 2));
    store.SeekLineArgument(surfaceId, 3);
    // Only a token of kind REAL is read as the depth; any other kind, such as an omitted value,
    // gives 0.
    part.depth = store.PeekKind() == TokenKind::REAL ? store.GetRealArgument() : 0.0;
    part.active = true;
    surface.placement = reader.GetLocalPlacement(store.GetRefAt(surfaceId, 1));
    return surface;
  }
  if (type == ifc::IFCBSPLINESURFACEWITHKNOTS || type == ifc::IFCRATIONALBSPLINESURFACEWITHKNOTS) {
    ReadBSplineSurface(reader, surfaceId, type == ifc::IFCRATIONALBSPLINESURFACEWITHKNOTS, surface);
    return surface;
  }
  if (type == ifc::IFCBSPLINESURFACE) {
    // The abstract supertype carries no knots, so nothing can be evaluated from it.
    return surface;
  }
  spdlog::error("[GetSurface()] unexpected surface type");
  return surface;
}

}  // namespace meshing
