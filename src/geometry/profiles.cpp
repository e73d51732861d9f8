// Profile definitions read into ProfileOutlines: arbitrary, parametric, circular, derived,
// composite and open cross profiles, and the orientation rule of GetProfile.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "geometry.h"
#include "geometry_internal.h"

namespace geometry {
namespace {

using reader::TokenKind;

// Largest difference per coordinate at which two successive points of an open cross profile count
// as the same point.
constexpr double kSameTolerance = 1e-9;

bool IsFinitePoint(const glm::dvec3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

bool IsFiniteCurve(const SampledCurve& curve) {
  // An empty curve passes, so a profile without points is not reported as non-finite.
  return std::all_of(curve.points.begin(), curve.points.end(), IsFinitePoint);
}

// Descends into member profiles, so one bad point in a nested member rejects the whole composite.
bool IsFiniteProfile(const ProfileOutline& profile) {
  if (!IsFiniteCurve(profile.outerCurve)) return false;
  for (const SampledCurve& hole : profile.holeCurves) {
    if (!IsFiniteCurve(hole)) return false;
  }
  for (const ProfileOutline& member : profile.memberProfiles) {
    if (!IsFiniteProfile(member)) return false;
  }
  return true;
}

// Lengths that must be positive, lengths that may also be zero and offsets of any sign, all
// finite. A false result has been logged.
bool CheckDimensions(ExpressID profileId, std::initializer_list<double> positive,
                     std::initializer_list<double> nonNegative = {},
                     std::initializer_list<double> anySign = {}) {
  // Once false it stays false, so several bad values still produce a single error. NaN is caught
  // by isfinite, and an empty list changes nothing.
  bool usable = true;
  for (double value : positive) usable = usable && std::isfinite(value) && value > 0.0;
  for (double value : nonNegative) usable = usable && std::isfinite(value) && value >= 0.0;
  for (double value : anySign) usable = usable && std::isfinite(value);
  if (!usable) {
    spdlog::error("[GetProfileByLine()] profile #{} has a zero, negative or non-finite dimension",
                  profileId);
  }
  return usable;
}

SampledCurve CurveOf(std::vector<glm::dvec3> points) {
  SampledCurve curve;
  curve.points = std::move(points);
  return curve;
}

// Brings the outer curve to counter-clockwise and the holes to clockwise. It does not descend into
// member profiles; GetProfile calls it for each member instead.
void OrientOutline(ProfileOutline& profile) {
  if (!profile.outerCurve.IsCounterClockwise()) profile.outerCurve.ReversePoints();
  for (SampledCurve& hole : profile.holeCurves) {
    if (hole.IsCounterClockwise()) hole.ReversePoints();
  }
}

void TransformCurve(const glm::dmat3& placement, SampledCurve& curve) {
  for (glm::dvec3& point : curve.points) {
    // The third coordinate is set to 1 so that the matrix's translation column takes effect. The
    // old z is discarded and the result lies flat at z = 0.
    glm::dvec3 placed = placement * glm::dvec3(point.x, point.y, 1.0);
    point = glm::dvec3(placed.x, placed.y, 0.0);
  }
}

}  // namespace

// Applies one placement to the outline, its holes and, by recursion, its members, so a derived
// profile can have a composite parent.
void TransformProfile(const glm::dmat3& placement, ProfileOutline& profile) {
  TransformCurve(placement, profile.outerCurve);
  for (SampledCurve& hole : profile.holeCurves) TransformCurve(placement, hole);
  for (ProfileOutline& member : profile.memberProfiles) TransformProfile(placement, member);
}

ProfileOutline GeometryReader::GetProfile(ExpressID profileId) {
  spdlog::debug("[GetProfile({})]", profileId);
  ProfileOutline profile = GetProfileByLine(profileId);
  // Orientation is settled here, after all nesting and transforms are done. A mirroring operator
  // in a derived profile turns a counter-clockwise outline clockwise, and this step turns it back.
  // A composite carries its outlines in its members, so those are oriented instead.
  if (profile.isComposite) {
    for (ProfileOutline& member : profile.memberProfiles) OrientOutline(member);
  } else {
    OrientOutline(profile);
  }
  return profile;
}

// Reads a profile without orienting it. Nested profiles come back through this method, so the
// guard and the finite check apply at each level; any failure is logged and gives an empty
// profile.
ProfileOutline GeometryReader::GetProfileByLine(ExpressID profileId) {
  spdlog::debug("[GetProfileByLine({})]", profileId);
  CycleGuard guard(profilesInProgress_, profileId, kMaxProfileDepth);
  if (guard.Cyclic()) {
    spdlog::error("[GetProfileByLine()] profile #{} refers to itself", profileId);
    return {};
  }
  if (guard.TooDeep()) {
    spdlog::error("[GetProfileByLine()] profiles nested deeper than {} at #{}", kMaxProfileDepth,
                  profileId);
    return {};
  }
  TypeCode type = lineStore_->GetLineType(profileId);
  ProfileOutline profile = type == ifc::IFCCOMPOSITEPROFILEDEF || type == ifc::IFCDERIVEDPROFILEDEF
                               ? ReadNestedProfile(profileId, type)
                               : ReadProfileLine(profileId, type);
  // Checked after placements and operators have been applied, so non-finite values they introduce
  // are caught as well.
  if (!IsFiniteProfile(profile)) {
    spdlog::error("[GetProfileByLine()] profile #{} has non-finite points", profileId);
    return {};
  }
  return profile;
}

// Reads the placement in slot 2 of a parametric profile. The flag chooses between the store's own
// optional reader and a plain peek that treats anything but a reference as missing; a missing
// placement means the identity.
glm::dmat3 GeometryReader::ReadProfilePosition(ExpressID profileId, bool optionalReader) {
  reader::LineStore& store = *lineStore_;
  store.SeekLineArgument(profileId, 2);
  ExpressID positionId = 0;
  if (optionalReader) {
    positionId = store.GetOptionalRefArgument();
  } else if (store.PeekKind() == TokenKind::REF) {
    positionId = store.GetRefArgument();
  }
  return positionId == 0 ? glm::dmat3(1.0) : GetAxis2Placement2D(positionId);
}

ProfileOutline GeometryReader::ReadProfileLine(ExpressID profileId, TypeCode type) {
  reader::LineStore& store = *lineStore_;
  // Does not look at the token kind first, so it serves the slots a profile must have. The two
  // readers below check the kind and give 0 for a missing value.
  auto real = [&](uint32_t slot) {
    store.SeekLineArgument(profileId, slot);
    return store.GetRealArgument();
  };
  // A REAL or an INTEGER, read as text so that an out-of-range integer cannot throw.
  auto numberOrZero = [&](uint32_t slot) {
    store.SeekLineArgument(profileId, slot);
    TokenKind kind = store.PeekKind();
    if (kind != TokenKind::REAL && kind != TokenKind::INTEGER) return 0.0;
    return store.GetRealArgument();
  };
  // Stricter than numberOrZero: an INTEGER token gives 0 here too.
  auto realOrZero = [&](uint32_t slot) {
    store.SeekLineArgument(profileId, slot);
    if (store.PeekKind() != TokenKind::REAL) return 0.0;
    return store.GetRealArgument();
  };
  const uint32_t segments = circleSegments_;
  ProfileOutline profile;

  // Closed and open outlines are read alike; nothing here closes the curve or marks it as open.
  if (type == ifc::IFCARBITRARYCLOSEDPROFILEDEF || type == ifc::IFCARBITRARYOPENPROFILEDEF) {
    store.SeekLineArgument(profileId, 2);
    profile.outerCurve = GetCurve(store.GetRefArgument(), 3);
    return profile;
  }
  if (type == ifc::IFCARBITRARYPROFILEDEFWITHVOIDS) {
    store.SeekLineArgument(profileId, 2);
    ExpressID outerId = store.GetRefArgument();
    store.SeekLineArgument(profileId, 3);
    // The positions of the hole references are collected first and each is read by position,
    // because GetCurve moves the shared store.
    std::vector<TapePos> holePositions = store.GetSetArgument();
    profile.outerCurve = GetCurve(outerId, 3);
    for (TapePos position : holePositions) {
      ExpressID holeId = store.GetRefArgumentAt(position);
      profile.holeCurves.push_back(GetCurve(holeId, 3));
    }
    return profile;
  }
  if (type == ifc::IFCCIRCLEPROFILEDEF || type == ifc::IFCCIRCLEHOLLOWPROFILEDEF) {
    glm::dmat3 placement = ReadProfilePosition(profileId, true);
    double radius = real(3);
    // A solid circle has no wall, so a harmless 1.0 stands in to satisfy the positive check below.
    double wall = type == ifc::IFCCIRCLEHOLLOWPROFILEDEF ? real(4) : 1.0;
    if (!CheckDimensions(profileId, {radius, wall})) return {};
    profile.outerCurve = GetEllipseCurve(static_cast<float>(radius), static_cast<float>(radius),
                                         segments, placement, 0.0, 2.0 * kPi);
    if (type == ifc::IFCCIRCLEHOLLOWPROFILEDEF) {
      // A wall as thick as the radius would leave a hole of zero or negative size, so the profile
      // becomes a solid disc. Radius 5 with wall 1 gives a hole of radius 4; with wall 5 there is
      // none.
      if (wall >= radius) {
        spdlog::warn("[GetProfileByLine()] wall of profile #{} leaves no hole, hole left out",
                     profileId);
      } else {
        float holeRadius = static_cast<float>(radius - wall);
        SampledCurve hole =
            GetEllipseCurve(holeRadius, holeRadius, segments, placement, 0.0, 2.0 * kPi);
        // Reversed to run against the outer curve. OrientOutline tests the direction before
        // reversing, so a hole that is already clockwise is not turned back.
        hole.ReversePoints();
        profile.holeCurves.push_back(std::move(hole));
      }
    }
    return profile;
  }
  if (type == ifc::IFCELLIPSEPROFILEDEF) {
    glm::dmat3 placement = ReadProfilePosition(profileId, true);
    double semiAxis1 = real(3);
    double semiAxis2 = real(4);
    if (!CheckDimensions(profileId, {semiAxis1, semiAxis2})) return {};
    profile.outerCurve =
        GetEllipseCurve(static_cast<float>(semiAxis1), static_cast<float>(semiAxis2), segments,
                        placement, 0.0, 2.0 * kPi);
    return profile;
  }
  if (type == ifc::IFCRECTANGLEPROFILEDEF || type == ifc::IFCROUNDEDRECTANGLEPROFILEDEF) {
    glm::dmat3 placement = ReadProfilePosition(profileId, true);
    double xDim = real(3);
    double yDim = real(4);
    if (!CheckDimensions(profileId, {xDim, yDim})) return {};
    // Limit: the rounding radius is not applied; a rounded rectangle is drawn sharp.
    profile.outerCurve = GetRectangleCurve(xDim, yDim, placement, segments, 0.0);
    return profile;
  }
  if (type == ifc::IFCRECTANGLEHOLLOWPROFILEDEF) {
    glm::dmat3 placement = ReadProfilePosition(profileId, true);
    double xDim = real(3);
    double yDim = real(4);
    double wall = real(5);
    double innerFillet = realOrZero(6);
    double outerFillet = realOrZero(7);
    // The walls and sides must be positive, but the fillets may be zero, which is also what a
    // missing fillet reads as.
    if (!CheckDimensions(profileId, {xDim, yDim, wall}, {innerFillet, outerFillet})) return {};
    profile.outerCurve = GetRectangleCurve(xDim, yDim, placement, segments, outerFillet);
    // Half the shorter side is the limit because the wall is taken off both sides. For 100 x 60,
    // wall 5 leaves a 90 x 50 hole, while wall 30 would leave 40 x 0 and the hole is dropped.
    if (wall >= std::min(xDim, yDim) / 2.0) {
      spdlog::warn("[GetProfileByLine()] wall of profile #{} leaves no hole, hole left out",
                   profileId);
    } else {
      SampledCurve hole =
          GetRectangleCurve(xDim - 2.0 * wall, yDim - 2.0 * wall, placement, segments, innerFillet);
      hole.ReversePoints();
      profile.holeCurves.push_back(std::move(hole));
    }
    return profile;
  }
  if (type == ifc::IFCTRAPEZIUMPROFILEDEF) {
    glm::dmat3 placement = ReadProfilePosition(profileId, true);
    double bottomXDim = real(3);
    double topXDim = real(4);
    double yDim = real(5);
    double topXOffset = real(6);
    // The top offset may be negative, shifting the top edge the other way, so it is checked for
    // being finite and nothing else.
    if (!CheckDimensions(profileId, {bottomXDim, topXDim, yDim}, {}, {topXOffset})) return {};
    profile.outerCurve = MakeTrapeziumOutline(bottomXDim, topXDim, yDim, topXOffset, placement);
    return profile;
  }
  if (type == ifc::IFCISHAPEPROFILEDEF) {
    glm::dmat3 placement = ReadProfilePosition(profileId, false);
    double width = real(3);
    double depth = real(4);
    double web = real(5);
    double flange = real(6);
    double fillet = numberOrZero(7);
    if (!CheckDimensions(profileId, {width, depth, web, flange}, {fillet})) return {};
    // The fillet is passed twice, as a flag and as a radius; a missing or zero radius switches
    // rounding off.
    profile.outerCurve =
        CurveOf(MakeIShapeOutline(width, depth, web, flange, fillet > 0.0, fillet, placement));
    return profile;
  }
  // These three kinds keep the same four dimensions in the same slots, so they share the reading
  // and the check and differ in the outline builder.
  if (type == ifc::IFCUSHAPEPROFILEDEF || type == ifc::IFCTSHAPEPROFILEDEF ||
      type == ifc::IFCZSHAPEPROFILEDEF) {
    glm::dmat3 placement = ReadProfilePosition(profileId, false);
    double depth = real(3);
    double flangeWidth = real(4);
    double web = real(5);
    double flange = real(6);
    if (!CheckDimensions(profileId, {depth, flangeWidth, web, flange})) return {};
    if (type == ifc::IFCUSHAPEPROFILEDEF) {
      profile.outerCurve = CurveOf(MakeUShapeOutline(depth, flangeWidth, web, flange, placement));
    } else if (type == ifc::IFCTSHAPEPROFILEDEF) {
      // The T builder takes the flange width before the depth, the reverse of the U and Z
      // builders.
      profile.outerCurve = CurveOf(MakeTShapeOutline(flangeWidth, depth, web, flange, placement));
    } else {
      profile.outerCurve = CurveOf(MakeZShapeOutline(depth, flangeWidth, web, flange, placement));
    }
    return profile;
  }
  if (type == ifc::IFCLSHAPEPROFILEDEF) {
    glm::dmat3 placement = ReadProfilePosition(profileId, false);
    double depth = real(3);
    double width = numberOrZero(4);
    double thickness = real(5);
    double fillet = numberOrZero(6);
    // A missing width means equal legs: depth 100 without a width gives a 100 x 100 angle. This
    // must come before the check, which would reject the 0.
    if (width == 0.0) width = depth;
    if (!CheckDimensions(profileId, {depth, width, thickness}, {fillet})) return {};
    profile.outerCurve = CurveOf(
        MakeLShapeOutline(width, depth, thickness, fillet > 0.0, fillet, segments, placement));
    return profile;
  }
  if (type == ifc::IFCCSHAPEPROFILEDEF) {
    glm::dmat3 placement = ReadProfilePosition(profileId, false);
    double depth = real(3);
    double width = real(4);
    double wall = real(5);
    double girth = real(6);
    if (!CheckDimensions(profileId, {depth, width, wall, girth})) return {};
    // The builder takes width, depth, girth, wall, which is not the order of the slots read above.
    profile.outerCurve = CurveOf(MakeCShapeOutline(width, depth, girth, wall, placement));
    return profile;
  }
  if (type == ifc::IFCOPENCROSSPROFILEDEF) return ReadOpenCrossProfile(profileId);

  spdlog::error("[GetProfileByLine()] unexpected profile type {}", profileId);
  return {};
}

// Composite and derived profiles recurse, so they are read apart from the other kinds to keep
// the frames of a deep chain small on a worker's stack.
ProfileOutline GeometryReader::ReadNestedProfile(ExpressID profileId, TypeCode type) {
  reader::LineStore& store = *lineStore_;
  ProfileOutline profile;
  if (type == ifc::IFCCOMPOSITEPROFILEDEF) {
    // Set before the member list is checked, so a composite with an unreadable list is still
    // marked composite, with no members.
    profile.isComposite = true;
    store.SeekLineArgument(profileId, 2);
    if (store.PeekKind() != TokenKind::SET_BEGIN) return profile;
    std::vector<TapePos> memberPositions = store.GetSetArgument();
    std::vector<ExpressID> memberIds;
    memberIds.reserve(memberPositions.size());
    // All member ids are gathered before any member is read, because reading a member moves the
    // shared store. The list ends at the first entry that is not a reference; members before it
    // are kept.
    for (TapePos position : memberPositions) {
      store.Tape().SeekTo(position);
      if (store.ReadTokenKind() != TokenKind::REF) break;
      memberIds.push_back(store.GetRefArgumentAt(position));
    }
    // A member that fails to read is still added, as an empty profile, so the members keep the
    // order and count of the ids.
    for (ExpressID memberId : memberIds)
      profile.memberProfiles.push_back(GetProfileByLine(memberId));
    return profile;
  }
  if (type == ifc::IFCDERIVEDPROFILEDEF) {
    // Both references are read before the parent profile, whose reading moves the store away from
    // this line.
    store.SeekLineArgument(profileId, 2);
    ExpressID parentId = store.GetRefArgument();
    store.SeekLineArgument(profileId, 3);
    ExpressID operatorId = store.GetRefArgument();
    profile = GetProfileByLine(parentId);
    // The parent already has its own placement applied, so the operator acts on the placed
    // outline. If the parent is composite, its flag and members are taken over and the members are
    // transformed too.
    TransformProfile(GetAxis2Placement2D(operatorId), profile);
    return profile;
  }
  return profile;
}

ProfileOutline GeometryReader::ReadOpenCrossProfile(ExpressID profileId) {
  reader::LineStore& store = *lineStore_;
  // Collects the positions of a list's entries, then reads each one as a real number.
  auto readNumbers = [&](uint32_t slot) {
    store.SeekLineArgument(profileId, slot);
    std::vector<TapePos> positions = store.GetSetArgument();
    std::vector<double> numbers;
    numbers.reserve(positions.size());
    for (TapePos position : positions) numbers.push_back(store.GetRealArgumentAt(position));
    return numbers;
  };
  std::vector<double> widths = readNumbers(3);
  std::vector<double> slopes = readNumbers(4);
  bool usable =
      std::all_of(widths.begin(), widths.end(),
                  [](double w) { return std::isfinite(w) && w >= 0.0; }) &&
      std::all_of(slopes.begin(), slopes.end(), [](double s) { return std::isfinite(s); });
  if (!usable) {
    spdlog::error("[GetProfileByLine()] profile #{} has a zero, negative or non-finite dimension",
                  profileId);
    return {};
  }
  // A width without a slope has no direction, so the profile stops at the shorter list.
  if (slopes.size() != widths.size()) {
    spdlog::warn("[GetProfileByLine()] profile #{} has {} widths and {} slopes, using {}",
                 profileId, widths.size(), slopes.size(), std::min(widths.size(), slopes.size()));
  }
  // Any unit name other than exactly RADIAN makes the slopes count as degrees.
  const bool inRadians = index_->angleUnitName == "RADIAN";
  ProfileOutline profile;
  SampledCurve& curve = profile.outerCurve;
  // Skips a point that coincides with the previous one, so a zero width does not produce a segment
  // without length.
  auto append = [&](const glm::dvec3& point) {
    if (!curve.points.empty()) {
      const glm::dvec3& last = curve.points.back();
      if (std::abs(last.x - point.x) <= kSameTolerance &&
          std::abs(last.y - point.y) <= kSameTolerance &&
          std::abs(last.z - point.z) <= kSameTolerance) {
        return;
      }
    }
    curve.points.push_back(point);
  };
  glm::dvec3 current(0.0);
  const size_t count = std::min(widths.size(), slopes.size());
  // Each slope is measured from the x axis, not from the previous segment. Starting at the origin,
  // widths 2 and 1 with slopes 0 and 90 degrees give (0, 0), (2, 0) and (2, 1).
  for (size_t i = 0; i < count; ++i) {
    append(current);
    double slopeRad = inRadians ? slopes[i] : slopes[i] / 180.0 * kPi;
    current += glm::dvec3(widths[i] * std::cos(slopeRad), widths[i] * std::sin(slopeRad), 0.0);
  }
  // Adds the end of the last segment. If both lists are empty, this leaves the origin as the
  // single point.
  append(current);
  return profile;
}

// Reads an open profile's curve directly. Unlike GetProfile, it neither orients the points nor
// checks them for being finite, so they keep the order and coordinates GetCurve returned. Other
// profile types are logged and give an empty profile.
ProfileOutline GeometryReader::GetProfile3D(ExpressID profileId) {
  spdlog::debug("[GetProfile3D({})]", profileId);
  ProfileOutline profile;
  if (lineStore_->GetLineType(profileId) != ifc::IFCARBITRARYOPENPROFILEDEF) {
    spdlog::error("[GetProfilebyLine()] unexpected 3D profile type {}", profileId);
    return profile;
  }
  lineStore_->SeekLineArgument(profileId, 2);
  profile.outerCurve = GetCurve(lineStore_->GetRefArgument(), 3);
  return profile;
}

}  // namespace geometry
