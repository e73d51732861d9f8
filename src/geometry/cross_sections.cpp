// Cross-sections of sectioned solids and surfaces: profiles placed at distances along an
// alignment (with a section at every directrix vertex between the first and the last), or at
// placements of their own.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "geometry.h"
#include "geometry_internal.h"

namespace geometry {

using reader::TokenKind;

namespace {

// One usable position of a horizontal sectioned solid with the cross-section paired to it.
struct Station {
  double distance = 0.0;
  // 0 only when the solid lists no cross-sections, in which case the reader returns before any
  // section is placed.
  ExpressID profileId = 0;
  ExpressID curveId = 0;
};

// The profiles one call reads, each once.
class ProfileCache {
 public:
  // The reference holds only until the next call that adds a profile, since the vector may then
  // move its elements; PlaceSection uses it at once. The id alone is the key, so one cache must be
  // used with a single value of `oriented`.
  const ProfileOutline& Get(GeometryReader& reader, ExpressID profileId, bool oriented) {
    for (const auto& [id, profile] : profiles_) {
      if (id == profileId) return profile;
    }
    profiles_.emplace_back(
        profileId, oriented ? reader.GetProfile(profileId) : reader.GetProfileByLine(profileId));
    return profiles_.back().second;
  }

 private:
  std::vector<std::pair<ExpressID, ProfileOutline>> profiles_;
};

// `to` is emptied before `from` is read, so the two must be different curves. Profile points are
// taken as flat: z is set to 0, and w = 1 lets the matrix's translation apply.
void MapCurve(const SampledCurve& from, const glm::dmat4& matrix, SampledCurve& to) {
  to.points.clear();
  to.points.reserve(from.points.size());
  for (const glm::dvec3& p : from.points) {
    to.points.push_back(glm::dvec3(matrix * glm::dvec4(p.x, p.y, 0.0, 1.0)));
  }
}

// Section `index` of `out`: the profile's curves mapped by `matrix`.
void PlaceSection(const ProfileOutline& profile, ExpressID profileId, const glm::dmat4& matrix,
                  size_t index, CrossSections& out) {
  // `index` must lie below the count last given to ResizeSections, as the three lists are written
  // without growing them.
  MapCurve(profile.outerCurve, matrix, out.outerCurves[index]);
  std::vector<SampledCurve>& holes = out.holeLists[index];
  holes.resize(profile.holeCurves.size());
  for (size_t h = 0; h < holes.size(); ++h) MapCurve(profile.holeCurves[h], matrix, holes[h]);
  out.profileIds[index] = profileId;
}

// Keeps the three lists parallel, one entry per section. `distances` is left out because only
// horizontal solids fill it.
void ResizeSections(CrossSections& out, size_t count) {
  out.outerCurves.resize(count);
  out.holeLists.resize(count);
  out.profileIds.resize(count);
}

void ClearSections(CrossSections& out) {
  ResizeSections(out, 0);
  out.distances.clear();
}

// Ascending by distance, one frame per distance.
void SortDistinct(std::vector<DistanceFrame>& frames) {
  // The sort is not stable, so which of several frames at one distance survives is unspecified.
  // That does no harm as long as it runs before the matrices are computed, while all of them are
  // still the identity.
  std::sort(frames.begin(), frames.end(),
            [](const DistanceFrame& a, const DistanceFrame& b) { return a.distance < b.distance; });
  // std::unique drops only neighbours, so it relies on the sort above. The comparison is exact:
  // 5.0 and 5.0000001 both stay.
  frames.erase(std::unique(frames.begin(), frames.end(),
                           [](const DistanceFrame& a, const DistanceFrame& b) {
                             return a.distance == b.distance;
                           }),
               frames.end());
}

// `positions` is scratch space that each call overwrites, so one vector can serve several lists.
// The ids in `out` keep the order of the file, which the callers need to pair lists by index.
void ReadRefList(reader::LineStore& store, ExpressID id, uint32_t slot,
                 std::vector<TapePos>& positions, std::vector<ExpressID>& out) {
  store.ListAt(id, slot, positions);
  out.clear();
  out.reserve(positions.size());
  for (TapePos position : positions) out.push_back(store.RefAtPosition(position));
}

}  // namespace

CrossSections GeometryReader::GetCrossSections3D(ExpressID solidId, const glm::dmat4& transform) {
  CrossSections sections;
  GetCrossSections3D(solidId, transform, sections);
  return sections;
}

void GeometryReader::GetCrossSections3D(ExpressID solidId, const glm::dmat4& transform,
                                        CrossSections& out) {
  spdlog::debug("[GetCrossSections3D({})]", solidId);
  // Clearing comes first, so another entity type or an early return in either reader leaves `out`
  // empty rather than holding the sections of an earlier call.
  ClearSections(out);
  const TypeCode type = lineStore_->GetLineType(solidId);
  if (type == ifc::IFCSECTIONEDSOLIDHORIZONTAL) {
    ReadHorizontalSections(solidId, transform, out);
  } else if (type == ifc::IFCSECTIONEDSOLID || type == ifc::IFCSECTIONEDSURFACE) {
    ReadPlacedSections(solidId, type == ifc::IFCSECTIONEDSURFACE, transform, out);
  }
}

// Works in three steps: pair each usable position with its profile, let getPlacementsOnCurve add
// the directrix vertices and compute the frames, then place one profile per frame. An unusable
// position is skipped alone; the rest still count.
void GeometryReader::ReadHorizontalSections(ExpressID solidId, const glm::dmat4& transform,
                                            CrossSections& out) {
  reader::LineStore& store = *lineStore_;
  const ExpressID directrixId = store.RefAt(solidId, 0);
  std::vector<TapePos> positions;
  std::vector<ExpressID> profileIds;
  std::vector<ExpressID> positionIds;
  ReadRefList(store, solidId, 1, positions, profileIds);
  ReadRefList(store, solidId, 2, positions, positionIds);

  // Position i goes with cross-section i (the last one past the end of the list), so a position
  // that is left out takes its cross-section with it.
  std::vector<Station> stations;
  stations.reserve(positionIds.size());
  for (size_t i = 0; i < positionIds.size(); ++i) {
    const ExpressID positionId = positionIds[i];
    if (store.GetLineType(positionId) != ifc::IFCAXIS2PLACEMENTLINEAR) {
      spdlog::error("[IFCSECTIONEDSOLIDHORIZONTAL] unexpected Location type {}", positionId);
      continue;
    }
    const ExpressID locationId = store.RefAt(positionId, 0);
    if (locationId == 0 || store.GetLineType(locationId) != ifc::IFCPOINTBYDISTANCEEXPRESSION) {
      continue;
    }
    double distance = 0.0;
    bool typed = false;
    // The tests run in token order and each relies on the one before: keyword, its text, then the
    // opening parenthesis. IFCLENGTHMEASURE(12.5) gives 12.5, while a bare 12.5 is rejected.
    if (store.SeekKind(locationId, 0) == TokenKind::KEYWORD &&
        store.GetTextArgument() == "IFCLENGTHMEASURE" && store.PeekKind() == TokenKind::SET_BEGIN) {
      store.ReadTokenKind();
      typed = store.ReadNumber(distance);
    }
    if (!typed) {
      spdlog::error(
          "[IFCSECTIONEDSOLIDHORIZONTAL] unexpected argument type, expected "
          "IFCLENGTHMEASURE");
      continue;
    }
    // A NaN would break the strict ordering that the sorts below require.
    if (!std::isfinite(distance)) {
      spdlog::error("[IFCSECTIONEDSOLIDHORIZONTAL] non-finite distance in {}", locationId);
      continue;
    }
    // The offsets come before the basis curve; a typed one takes two slots.
    uint32_t slot = 2;
    // The typed distance filled slots 0 and 1, so the offsets start at 2. With three plain offsets
    // the curve is in slot 5, with one typed in 6, with all three typed in 8. Only their widths
    // matter here; their values are not read.
    for (int offset = 0; offset < 3; ++offset) {
      slot += store.SeekKind(locationId, slot) == TokenKind::KEYWORD ? 2 : 1;
    }
    const ExpressID curveId = store.RefAt(locationId, slot);
    if (curveId == 0) continue;
    // With two profiles, positions 0, 1, 2 and 3 take profiles 0, 1, 1 and 1. The test for an
    // empty list keeps size() - 1 from wrapping around.
    const ExpressID profileId =
        profileIds.empty() ? 0 : profileIds[std::min(i, profileIds.size() - 1)];
    stations.push_back({distance, profileId, curveId});
  }
  if (stations.empty()) {
    spdlog::error("[IFCSECTIONEDSOLIDHORIZONTAL] no valid CrossSectionPositions");
    return;
  }
  if (profileIds.empty()) {
    spdlog::error("[IFCSECTIONEDSOLIDHORIZONTAL] no valid CrossSections");
    return;
  }

  // Sections follow the positions along the directrix, or along the first curve named.
  const bool onDirectrix = std::any_of(stations.begin(), stations.end(),
                                       [&](const Station& s) { return s.curveId == directrixId; });
  const ExpressID sectionCurveId = onDirectrix ? directrixId : stations.front().curveId;
  std::vector<DistanceFrame> frames;
  frames.reserve(stations.size());
  for (const Station& s : stations) frames.push_back({s.distance, glm::dmat4(1.0)});
  // Of positions at one distance the first listed stands; the others are dropped.
  std::vector<Station> placed;
  placed.reserve(stations.size());
  for (const Station& s : stations) {
    if (s.curveId == sectionCurveId) placed.push_back(s);
  }
  // Stability matters here: equal distances keep their listed order, so std::unique retains the
  // first one listed, together with its profile.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Station& a, const Station& b) { return a.distance < b.distance; });
  placed.erase(
      std::unique(placed.begin(), placed.end(),
                  [](const Station& a, const Station& b) { return a.distance == b.distance; }),
      placed.end());
  // Must come before getPlacementsOnCurve, which takes the front and back frames as the smallest
  // and largest distance.
  SortDistinct(frames);
  if (!getPlacementsOnCurve(directrixId, frames)) return;

  // Each frame takes the profile of the first position at or beyond it, so the sections at
  // the directrix's vertices take the profile of the position they lead to.
  ProfileCache profiles;
  // Sized only now, because the call above may have added frames for the vertices.
  ResizeSections(out, frames.size());
  out.distances.resize(frames.size());
  size_t next = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    while (next + 1 < placed.size() && placed[next].distance < frames[k].distance) ++next;
    // With positions at 0 (profile A) and 10 (profile B), a vertex at 4 takes B, and a frame past
    // 10 keeps B. `next` never steps back because the frames ascend. `placed` has at least one
    // entry, since the chosen curve is that of some station.
    const ExpressID profileId = placed[next].profileId;
    // The frame acts on the profile first and `transform` on the result.
    PlaceSection(profiles.Get(*this, profileId, true), profileId, transform * frames[k].frame, k,
                 out);
    out.distances[k] = frames[k].distance;
  }
}

// Expects `frames` in ascending order and extends it in place. With curve vertices at lengths 0,
// 4, 9 and 15 and positions at 2 and 10, the vertices at 4 and 9 are added and the walk stops at
// 15, giving frames at 2, 4, 9 and 10.
bool GeometryReader::getPlacementsOnCurve(ExpressID curveId, std::vector<DistanceFrame>& frames) {
  if (frames.size() < 2) return true;
  const double first = frames.front().distance;
  const double last = frames.back().distance;
  const SampledCurve curve = GetLocalCurve(curveId);
  const std::vector<glm::dvec3>& points = curve.points;
  if (points.empty()) {
    spdlog::error("[getPlacementsOnCurve] BasisCurve has no points {}", curveId);
    return false;
  }
  // The loop starts at the second point, so the curve's start has to be added here when the
  // positions reach back to it.
  if (first <= 0.0) frames.push_back({0.0, glm::dmat4(1.0)});
  double along = 0.0;
  bool passed = false;
  for (size_t i = 1; i < points.size(); ++i) {
    along += glm::distance(points[i - 1], points[i]);
    if (along > last) {
      passed = true;
      break;
    }
    if (first <= along) frames.push_back({along, glm::dmat4(1.0)});
  }
  // The curve ended without going beyond the last position, so its full length is added. Where the
  // loop has already added it, the two are equal and SortDistinct merges them.
  if (!passed) frames.push_back({along, glm::dmat4(1.0)});
  // Vertices were appended behind the positions, so the order has to be restored before the walk
  // below.
  SortDistinct(frames);
  // Ascending distances let one walk along the curve serve every frame.
  DistanceCursor cursor;
  for (DistanceFrame& f : frames) {
    glm::dvec3 position, tangent;
    LocateAtDistance(points, f.distance, cursor, position, tangent);
    f.frame = FrameFromTangent(position, tangent, 0);
  }
  return true;
}

// Surfaces list the placements before the profiles and solids the other way round, hence the
// swapped slots. `distances` stays empty, as these sections have placements instead of distances.
void GeometryReader::ReadPlacedSections(ExpressID solidId, bool surface,
                                        const glm::dmat4& transform, CrossSections& out) {
  reader::LineStore& store = *lineStore_;
  std::vector<TapePos> positions;
  std::vector<ExpressID> profileIds;
  std::vector<ExpressID> placementIds;
  ReadRefList(store, solidId, surface ? 2 : 1, positions, profileIds);
  ReadRefList(store, solidId, surface ? 1 : 2, positions, placementIds);
  // Profile j belongs to placement j, so lists of different length cannot be paired and no section
  // is produced.
  if (profileIds.size() != placementIds.size()) return;
  ProfileCache profiles;
  ResizeSections(out, profileIds.size());
  for (size_t j = 0; j < profileIds.size(); ++j) {
    const glm::dmat4 placement = GetLocalPlacement(placementIds[j]);
    PlaceSection(profiles.Get(*this, profileIds[j], !surface), profileIds[j], transform * placement,
                 j, out);
  }
}

}  // namespace geometry
