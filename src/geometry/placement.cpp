// Placements: 3D placement chains into 4x4 matrices (cycle-guarded and cached), 2D placements
// and operators into 3x3 matrices, axis-1 placements, frames along curves and typed measures.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "geometry.h"
#include "geometry_internal.h"

namespace geometry {

using reader::TokenKind;

namespace {

constexpr double kParallelLimit = 1e-12;  // |a x b| of unit vectors below this: parallel

// glm matrices are indexed column first, so m[c][r] is row r of column c. One NaN or infinite
// element is enough to reject the whole matrix.
bool IsFinite(const glm::dmat4& m) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      if (!std::isfinite(m[c][r])) return false;
    }
  }
  return true;
}

bool IsFinite(const glm::dmat3& m) {
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      if (!std::isfinite(m[c][r])) return false;
    }
  }
  return true;
}

// A unit vector perpendicular to unit `v`: the world axis least aligned with it, made
// orthogonal.
glm::dvec3 PerpendicularTo(const glm::dvec3& v) {
  // The x axis serves unless |v.x| is 0.9 or more, then y does, so the helper is never close to
  // parallel and the difference below keeps a length above 0.4. For v = (0.8, 0.6, 0) the
  // difference is (0.36, -0.48, 0), which normalizes to (0.6, -0.8, 0).
  glm::dvec3 helper = std::fabs(v.x) < 0.9 ? glm::dvec3(1, 0, 0) : glm::dvec3(0, 1, 0);
  return glm::normalize(helper - glm::dot(helper, v) * v);
}

// Logs and nothing more; the caller picks the replacement direction itself. The function name is
// passed in because several readers share this helper.
void WarnDegenerate(const char* function, ExpressID id) {
  spdlog::warn("[{}()] degenerate axes in {}, using a perpendicular reference direction", function,
               id);
}

// The right-handed frame of axis `z` (unit) and reference direction `ref` (unit):
// y = z x ref, x = y x z. A reference parallel to z is replaced by a perpendicular one.
glm::dmat4 FrameFromAxisAndRef(const glm::dvec3& z, glm::dvec3 ref, const glm::dvec3& origin,
                               ExpressID id) {
  glm::dvec3 y = glm::cross(z, ref);
  // Written as a negated greater-than so that a NaN length also takes the replacement branch.
  if (!(glm::length(y) > kParallelLimit)) {
    WarnDegenerate("GetLocalPlacement", id);
    ref = PerpendicularTo(z);
    y = glm::cross(z, ref);
  }
  y = glm::normalize(y);
  // x is rebuilt from y and z, so ref need not be perpendicular to z; it just fixes the half-plane
  // x lies in. With z = (0, 0, 1) and ref = (0.6, 0, 0.8), y becomes (0, 1, 0) and x becomes (1,
  // 0, 0).
  glm::dvec3 x = glm::normalize(glm::cross(y, z));
  return glm::dmat4(glm::dvec4(x, 0), glm::dvec4(y, 0), glm::dvec4(z, 0), glm::dvec4(origin, 1));
}

glm::dmat4 Translation(const glm::dvec3& offset) {
  glm::dmat4 m(1.0);
  m[3] = glm::dvec4(offset, 1.0);
  return m;
}

}  // namespace

// ---- Placements ----

glm::dmat4 GeometryReader::GetLocalPlacement(ExpressID placementId) {
  // The guard comes before the cache lookup, so a refused id gets the identity even if its matrix
  // is already cached.
  CycleGuard guard(placementsInProgress_, placementId, kMaxPlacementDepth);
  if (!guard.Entered()) {
    spdlog::error("[GetLocalPlacement()] Cyclic or excessively deep placement {}", placementId);
    return glm::dmat4(1.0);
  }
  if (const glm::dmat4* cached = index_->placementCache.find(placementId)) return *cached;

  spdlog::debug("[GetLocalPlacement({})]", placementId);
  TypeCode type = lineStore_->GetLineType(placementId);
  // ComputeLocalPlacement clears this when it has already logged a failure and returned the
  // identity. Such a result skips both the finite check and the cache, so a later request
  // evaluates the placement again.
  bool cacheable = true;
  glm::dmat4 result = ComputeLocalPlacement(placementId, type, cacheable);
  if (cacheable && !IsFinite(result)) {
    spdlog::error("[GetLocalPlacement()] non-finite value in {}", placementId);
    return glm::dmat4(1.0);
  }
  if (cacheable) index_->placementCache.insert(placementId, result);
  return result;
}

// Turns one placement line into a matrix. Nested placements go through GetLocalPlacement rather
// than back into this method, so each level gets the cycle guard and the cache. The flag is
// cleared on failure and never set to true here.
glm::dmat4 GeometryReader::ComputeLocalPlacement(ExpressID id, TypeCode type, bool& cacheable) {
  reader::LineStore& store = *lineStore_;
  auto refAt = [&](uint32_t slot) -> ExpressID {
    // Each slot is sought afresh from the line id, so nested reads that moved the shared store in
    // between do not matter. Anything other than a reference gives 0, which the code below treats
    // as not given.
    return store.SeekKind(id, slot) == TokenKind::REF ? store.GetRefArgument() : 0;
  };
  // A given direction of non-zero length, else `fallback`; `given` tells which.
  auto directionAt = [&](uint32_t slot, const glm::dvec3& fallback, bool& given) {
    given = false;
    ExpressID directionId = refAt(slot);
    if (directionId == 0) return fallback;
    glm::dvec3 direction = GetDirection(directionId);
    // A NaN length also fails this comparison and ends in the fallback. The direction is passed on
    // as GetDirection returned it, without scaling here.
    if (glm::length(direction) > 0.0) {
      given = true;
      return direction;
    }
    return fallback;
  };
  auto locationAt = [&](uint32_t slot) {
    ExpressID pointId = refAt(slot);
    return pointId == 0 ? glm::dvec3(0.0) : GetCartesianPoint3D(pointId);
  };

  switch (type) {
    case ifc::IFCLOCALPLACEMENT: {
      ExpressID parentId = refAt(0);
      ExpressID relativeId = refAt(1);
      glm::dmat4 parent = parentId != 0 ? GetLocalPlacement(parentId) : glm::dmat4(1.0);
      glm::dmat4 relative = relativeId != 0 ? GetLocalPlacement(relativeId) : glm::dmat4(1.0);
      // Matrices act on column vectors, so the relative placement applies first and the parent
      // second. If the parent turns 90 degrees about z at (10, 0, 0) and the relative origin is
      // (1, 0, 0), the result's origin is (10, 1, 0).
      return parent * relative;
    }
    case ifc::IFCAXIS2PLACEMENT3D: {
      bool given = false;
      glm::dvec3 location = locationAt(0);
      glm::dvec3 axis = directionAt(1, glm::dvec3(0, 0, 1), given);
      glm::dvec3 ref = directionAt(2, glm::dvec3(1, 0, 0), given);
      // A lone axis along x is parallel to the default reference, so the frame builder warns and
      // substitutes one. Axis (1, 0, 0) without a reference then gives x = (0, 1, 0) and y = (0,
      // 0, 1).
      return FrameFromAxisAndRef(axis, ref, location, id);
    }
    case ifc::IFCAXIS2PLACEMENT2D: {
      bool given = false;
      glm::dvec3 location = locationAt(0);
      // The reference direction sits in slot 1 here, not 2 as in the 3D case, because z is fixed
      // and takes no slot.
      glm::dvec3 ref = directionAt(1, glm::dvec3(1, 0, 0), given);
      return FrameFromAxisAndRef(glm::dvec3(0, 0, 1), ref, location, id);
    }
    case ifc::IFCAXIS1PLACEMENT: {
      glm::dvec3 location = locationAt(0);
      ExpressID axisId = refAt(1);
      glm::dvec3 axis(0, 0, 1);
      if (axisId != 0) {
        axis = GetDirection(axisId);
        // A missing axis silently means z, while an axis that is present but has no usable length
        // is also reported.
        if (!(glm::length(axis) > 0.0)) {
          WarnDegenerate("GetLocalPlacement", id);
          axis = glm::dvec3(0, 0, 1);
        }
      }
      // Switching the helper once the axis leans more than 0.9 towards x keeps the cross product
      // well away from zero. For axis (0, 0, 1) the helper is x, y becomes (0, 1, 0) and x becomes
      // (-1, 0, 0).
      glm::dvec3 helper = std::fabs(axis.x) > 0.9 ? glm::dvec3(0, 1, 0) : glm::dvec3(1, 0, 0);
      glm::dvec3 y = glm::normalize(glm::cross(axis, helper));
      // Axis x y, not y x Axis: this frame has determinant -1 by design.
      glm::dvec3 x = glm::normalize(glm::cross(axis, y));
      return glm::dmat4(glm::dvec4(x, 0), glm::dvec4(y, 0), glm::dvec4(axis, 0),
                        glm::dvec4(location, 1));
    }
    case ifc::IFCCARTESIANTRANSFORMATIONOPERATOR3D:
    case ifc::IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM: {
      // Slots 0, 1 and 4 hold the three axes, 2 the origin, 3 the scale, and 5 and 6 the extra
      // scales of the non-uniform kind. The flags record which axes were really given, since the
      // defaults alone could not tell.
      bool has1 = false, has2 = false, has3 = false;
      glm::dvec3 axis1 = directionAt(0, glm::dvec3(1, 0, 0), has1);
      glm::dvec3 axis2 = directionAt(1, glm::dvec3(0, 1, 0), has2);
      glm::dvec3 axis3 = directionAt(4, glm::dvec3(0, 0, 1), has3);
      // Separates an axis that is referenced but has zero length from one that is absent: the
      // first deserves a warning, the second is normal.
      bool zeroGiven =
          (refAt(0) != 0 && !has1) || (refAt(1) != 0 && !has2) || (refAt(4) != 0 && !has3);
      bool degenerate = zeroGiven;
      // Missing axes are derived from the given ones (the given ones stay as written), so
      // that one given axis never collides with a fixed default.
      // The default axis made orthogonal to `to`, or another perpendicular when they are
      // parallel (a lone given axis may lie along any default).
      auto perpendicularPart = [&](const glm::dvec3& candidate, const glm::dvec3& to) {
        // Removes the share of the candidate that lies along `to`; what remains is perpendicular
        // to it. This relies on `to` being a unit vector.
        glm::dvec3 rest = candidate - glm::dot(candidate, to) * to;
        if (glm::length(rest) > kParallelLimit) return glm::normalize(rest);
        return PerpendicularTo(to);
      };
      // Builds the third axis from two others. Parallel inputs have no usable cross product, so
      // the backup is returned and the warning further down is triggered.
      auto unitCross = [&](const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& backup) {
        glm::dvec3 c = glm::cross(a, b);
        if (glm::length(c) > kParallelLimit) return glm::normalize(c);
        degenerate = true;
        return backup;
      };
      // With all three axes given no branch below changes them, so a skewed or mirrored operator
      // stays as it is. The derived axes follow the cyclic order x = y x z, y = z x x, z = x x y,
      // which keeps them right-handed.
      if (has3) {
        if (!has1 && !has2) {
          axis1 = perpendicularPart(glm::dvec3(1, 0, 0), axis3);
          axis2 = glm::cross(axis3, axis1);
        } else if (!has1) {
          axis1 = unitCross(axis2, axis3, PerpendicularTo(axis3));
        } else if (!has2) {
          axis2 = unitCross(axis3, axis1, PerpendicularTo(axis1));
        }
      } else if (has1 && has2) {
        axis3 = unitCross(axis1, axis2, PerpendicularTo(axis1));
      } else if (has1) {
        // A lone first axis along z shows the parallel case: the default z has no perpendicular
        // part, so axis3 becomes (1, 0, 0) and axis2 becomes (0, -1, 0), still right-handed.
        axis3 = perpendicularPart(glm::dvec3(0, 0, 1), axis1);
        axis2 = glm::cross(axis3, axis1);
      } else if (has2) {
        axis3 = perpendicularPart(glm::dvec3(0, 0, 1), axis2);
        axis1 = glm::cross(axis2, axis3);
      }
      if (degenerate) WarnDegenerate("GetLocalPlacement", id);
      glm::dvec3 origin = locationAt(2);
      double scale = 1.0;
      if (store.SeekKind(id, 3) == TokenKind::REAL) scale = store.GetRealArgument();
      // The second and third scales inherit the first unless the non-uniform kind supplies its
      // own. A scale of 2 with slot 5 empty and 0.5 in slot 6 gives 2, 2 and 0.5.
      double scale2 = scale;
      double scale3 = scale;
      if (type == ifc::IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM) {
        if (store.SeekKind(id, 5) == TokenKind::REAL) scale2 = store.GetRealArgument();
        if (store.SeekKind(id, 6) == TokenKind::REAL) scale3 = store.GetRealArgument();
      }
      // Checked before the scales reach the matrix. The identity is returned uncached, so the
      // error is logged again on a later request.
      if (!std::isfinite(scale) || !std::isfinite(scale2) || !std::isfinite(scale3)) {
        spdlog::error("[GetLocalPlacement()] non-finite value in {}", id);
        cacheable = false;
        return glm::dmat4(1.0);
      }
      return glm::dmat4(glm::dvec4(axis1 * scale, 0), glm::dvec4(axis2 * scale2, 0),
                        glm::dvec4(axis3 * scale3, 0), glm::dvec4(origin, 1));
    }
    case ifc::IFCLINEARPLACEMENT: {
      ExpressID relativeId = refAt(1);
      return relativeId != 0 ? GetLocalPlacement(relativeId) : glm::dmat4(1.0);
    }
    case ifc::IFCAXIS2PLACEMENTLINEAR: {
      ExpressID locationId = refAt(0);
      bool given = false;
      glm::dvec3 axis = directionAt(1, glm::dvec3(0, 0, 1), given);
      // Unlike the plain 3D placement, a referenced direction of zero length is reported here. The
      // check must come before the next directionAt call, which overwrites `given`.
      if (refAt(1) != 0 && !given) WarnDegenerate("GetLocalPlacement", id);
      glm::dvec3 ref = directionAt(2, glm::dvec3(1, 0, 0), given);
      if (refAt(2) != 0 && !given) WarnDegenerate("GetLocalPlacement", id);
      // The axes are built around a zero origin because they are relative to the location's frame;
      // the product below moves and turns them with it.
      glm::dmat4 local = FrameFromAxisAndRef(axis, ref, glm::dvec3(0.0), id);
      glm::dmat4 location = locationId != 0 ? GetLocalPlacement(locationId) : glm::dmat4(1.0);
      return location * local;
    }
    case ifc::IFCPOINTBYDISTANCEEXPRESSION: {
      // Attributes are walked in order so that a typed offset (two slots) moves the later
      // ones instead of being misread.
      uint32_t slot = 0;
      // Reads the measure at `slot` and advances it, so the four calls below must keep their
      // order. With a typed distance in slots 0 and 1 and three untyped offsets in 2 to 4, the
      // curve is in slot 5; with all four typed it is in slot 8.
      auto measureAt = [&](bool plainAllowed) {
        TokenKind kind = store.SeekKind(id, slot);
        double value = 0.0;
        if (kind == TokenKind::KEYWORD) {
          // SeekKind has just placed the store at the keyword, which is where ReadLenghtMeasure
          // starts reading.
          value = ReadLenghtMeasure();
          slot += 2;
        } else {
          if (plainAllowed && kind == TokenKind::REAL) value = store.GetRealArgument();
          slot += 1;
        }
        return value;
      };
      double distanceAlong = measureAt(false);
      double lateral = measureAt(true);
      double vertical = measureAt(true);
      double longitudinal = measureAt(true);
      ExpressID curveId = refAt(slot);
      if (!std::isfinite(distanceAlong) || !std::isfinite(lateral) || !std::isfinite(vertical) ||
          !std::isfinite(longitudinal)) {
        spdlog::error("[GetLocalPlacement()] non-finite value in {}", id);
        cacheable = false;
        return glm::dmat4(1.0);
      }
      SampledCurve curve;
      if (curveId != 0) curve = GetLocalCurve(curveId);
      // Without a curve the point list is empty and the frame is the identity. Mode 1 keeps z
      // vertical, so the offsets below are measured in a level frame.
      glm::dmat4 frame = FrameAtDistance(curve.points, distanceAlong, 1);
      if (std::fabs(lateral) > 1e-6 || std::fabs(vertical) > 1e-6 ||
          std::fabs(longitudinal) > 1e-6) {
        // The vertical offset is applied on the left, along world z, while the others are applied
        // on the right, along the frame's x and y. For a frame at (5, 0, 0) heading along +y,
        // lateral 2 and vertical 1 give (3, 0, 1).
        return Translation(glm::dvec3(0, 0, vertical)) * frame *
               Translation(glm::dvec3(longitudinal, lateral, 0));
      }
      return frame;
    }
    default:
      spdlog::error("[GetLocalPlacement()] unexpected placement type {}", id);
      cacheable = false;
      return glm::dmat4(1.0);
  }
}

glm::dmat3 GeometryReader::GetAxis2Placement2D(ExpressID placementId) {
  if (placementId == 0) return glm::dmat3(1.0);
  spdlog::debug("[GetAxis2Placement2D({})]", placementId);
  reader::LineStore& store = *lineStore_;
  auto refAt = [&](uint32_t slot) -> ExpressID {
    return store.SeekKind(placementId, slot) == TokenKind::REF ? store.GetRefArgument() : 0;
  };
  TypeCode type = store.GetLineType(placementId);
  if (type == ifc::IFCAXIS2PLACEMENT2D) {
    ExpressID locationId = refAt(0);
    ExpressID refId = refAt(1);
    glm::dvec2 location = locationId != 0 ? GetCartesianPoint2D(locationId) : glm::dvec2(0.0);
    glm::dvec2 x(1.0, 0.0);
    if (refId != 0) {
      // The direction is read as plain coordinates, so its length is divided out here. A reference
      // of (3, 4) gives x = (0.6, 0.8) and y = (-0.8, 0.6).
      glm::dvec2 ref = GetCartesianPoint2D(refId);
      double length = glm::length(ref);
      if (length > 0.0 && std::isfinite(length)) {
        x = ref / length;
      } else {
        WarnDegenerate("GetAxis2Placement2D", placementId);
      }
    }
    return glm::dmat3(glm::dvec3(x.x, x.y, 0), glm::dvec3(-x.y, x.x, 0), glm::dvec3(location, 1));
  }
  if (type == ifc::IFCCARTESIANTRANSFORMATIONOPERATOR2D ||
      type == ifc::IFCCARTESIANTRANSFORMATIONOPERATOR2DNONUNIFORM) {
    // Only x and y of a direction count; a direction without them counts as not given.
    auto axisAt = [&](uint32_t slot, bool& given) {
      given = false;
      ExpressID directionId = refAt(slot);
      if (directionId == 0) return glm::dvec2(0.0);
      glm::dvec2 axis(GetDirection(directionId));
      if (glm::length(axis) > kParallelLimit) {
        given = true;
      } else {
        WarnDegenerate("GetAxis2Placement2D", placementId);
      }
      return axis;
    };
    bool has1 = false, has2 = false;
    glm::dvec2 axis1 = axisAt(0, has1);
    glm::dvec2 axis2 = axisAt(1, has2);
    glm::dvec2 first(1.0, 0.0), second(0.0, 1.0);
    if (has1) {
      first = axis1;
      // The second axis is always perpendicular to the first; a given axis2 merely chooses the
      // side. With axis1 = (1, 0) and axis2 = (0, -1) the dot product is -1, so second flips to
      // (0, -1) and the operator mirrors.
      second = glm::dvec2(-axis1.y, axis1.x);
      if (has2 && glm::dot(axis2, second) < 0.0) second = glm::dvec2(axis1.y, -axis1.x);
    } else if (has2) {
      // With just the second axis given, the first is that axis turned 90 degrees clockwise: (0,
      // 1) gives (1, 0).
      first = glm::dvec2(axis2.y, -axis2.x);
      second = axis2;
    }
    ExpressID originId = refAt(2);
    glm::dvec2 origin = originId != 0 ? GetCartesianPoint2D(originId) : glm::dvec2(0.0);
    double scale = 1.0;
    if (store.SeekKind(placementId, 3) == TokenKind::REAL) scale = store.GetRealArgument();
    double scale2 = scale;
    if (type == ifc::IFCCARTESIANTRANSFORMATIONOPERATOR2DNONUNIFORM &&
        store.SeekKind(placementId, 4) == TokenKind::REAL) {
      scale2 = store.GetRealArgument();
    }
    glm::dmat3 result(glm::dvec3(first * scale, 0), glm::dvec3(second * scale2, 0),
                      glm::dvec3(origin, 1));
    // One check on the finished matrix covers axes, origin and both scales together.
    if (!IsFinite(result)) {
      spdlog::error("[GetAxis2Placement2D()] non-finite value in {}", placementId);
      return glm::dmat3(1.0);
    }
    return result;
  }
  spdlog::error("[GetAxis2DPlacement()] unexpected 2D placement type {}", placementId);
  return glm::dmat3(0.0);
}

// Returns the axis first and the location second. The axis is read as plain coordinates and
// normalized here; missing or unusable ones become z, a missing location the origin.
std::pair<glm::dvec3, glm::dvec3> GeometryReader::GetAxis1Placement(ExpressID placementId) {
  spdlog::debug("[GetAxis1Placement({})]", placementId);
  reader::LineStore& store = *lineStore_;
  ExpressID locationId =
      store.SeekKind(placementId, 0) == TokenKind::REF ? store.GetRefArgument() : 0;
  ExpressID axisId = store.SeekKind(placementId, 1) == TokenKind::REF ? store.GetRefArgument() : 0;
  glm::dvec3 axis(0, 0, 1);
  if (axisId != 0) {
    glm::dvec3 ratios = GetCartesianPoint3D(axisId);
    double length = glm::length(ratios);
    if (length > 0.0 && std::isfinite(length)) {
      axis = ratios / length;
    } else {
      WarnDegenerate("GetAxis1Placement", placementId);
    }
  }
  glm::dvec3 location = locationId != 0 ? GetCartesianPoint3D(locationId) : glm::dvec3(0.0);
  return {axis, location};
}

SampledCurve GeometryReader::GetLocalCurve(ExpressID curveId) {
  spdlog::debug("[GetLocalCurve({})]", curveId);
  // localCurveIds and localCurves are parallel lists: entry i of one belongs to entry i of the
  // other, so they must grow together and in the same order.
  std::vector<ExpressID>& ids = index_->localCurveIds;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == curveId) return index_->localCurves[i];
  }
  SampledCurve curve = GetCurve(curveId, 3);
  // An empty curve may be the cut of a reference cycle, so it is not kept as the answer.
  if (!curve.points.empty()) {
    ids.push_back(curveId);
    index_->localCurves.push_back(curve);
  }
  return curve;
}

// Walks the polyline to `distance` and reports the point and the direction of the segment there,
// not normalized. The cursor lets a later call continue from the same segment; the walk does not
// go back, so distances sharing a cursor must not decrease.
void LocateAtDistance(const std::vector<glm::dvec3>& points, double distance,
                      DistanceCursor& cursor, glm::dvec3& position, glm::dvec3& tangent) {
  position = points.size() == 1 ? points[0] : glm::dvec3(0.0);
  // The sums run in the same order whether a walk starts afresh or resumes, so a resumed
  // walk lands on the same point bit for bit.
  for (size_t i = cursor.segment; i + 1 < points.size(); ++i) {
    const glm::dvec3 segment = points[i + 1] - points[i];
    const double length = glm::length(segment);
    // Skips segments too short to give a direction, and NaN lengths too. LengthAsFramesMeasure
    // uses the same limit, so both agree on the total length.
    if (!(length >= 1e-6)) continue;
    const double running = cursor.before + length;
    // The tolerance makes a distance that falls on a vertex belong to the segment ending there. On
    // (0,0,0), (10,0,0), (10,5,0), distance 10 gives (10,0,0) heading along x, and 12 gives t =
    // 0.4 in the second segment, so (10,2,0).
    if (distance - 1e-6 <= running) {
      // Clamping puts a negative distance at the start of the segment and absorbs the small
      // overrun the tolerance allows.
      const double t = std::clamp((distance - (running - length)) / length, 0.0, 1.0);
      position = points[i] + t * segment;
      tangent = segment;
      // cursor.before still holds the length ahead of this segment, so a resumed walk tests the
      // same segment again and may stop in it twice.
      cursor.segment = i;
      return;
    }
    cursor.before = running;
  }
  // Beyond the end the cursor is parked on the last point, so a resumed walk skips the loop and
  // lands on the end again.
  cursor.segment = points.empty() ? 0 : points.size() - 1;
  tangent = glm::dvec3(1, 0, 0);
  if (points.size() >= 2) {
    position = points.back();
    tangent = points.back() - points[points.size() - 2];
  }
}

// Mode 1 gives a level frame: z is up and x is the horizontal part of the tangent, so (3, 0, 4)
// yields x = (1, 0, 0). Other modes put z along the tangent; a tangent along x then gives x = (0,
// 1, 0) and y = (0, 0, 1).
glm::dmat4 FrameFromTangent(const glm::dvec3& position, glm::dvec3 tangent, int mode) {
  double tangentLength = glm::length(tangent);
  tangent = tangentLength > 1e-6 ? tangent / tangentLength : glm::dvec3(1, 0, 0);
  const glm::dvec3 up(0, 0, 1);
  glm::dvec3 n = glm::cross(up, tangent);
  glm::dvec3 x, y, z;
  if (mode == 1) {
    // A vertical tangent has no horizontal heading, so y falls back to world y and x comes out as
    // world x.
    if (glm::length(n) < 1e-6) n = glm::dvec3(0, 1, 0);
    y = glm::normalize(n);
    x = glm::normalize(glm::cross(y, up));
    z = up;
  } else {
    if (glm::length(n) < 1e-6) n = glm::dvec3(1, 0, 0);
    n = glm::normalize(n);
    y = glm::normalize(glm::cross(tangent, n));
    x = glm::normalize(glm::cross(y, tangent));
    z = tangent;
  }
  return glm::dmat4(glm::dvec4(x, 0), glm::dvec4(y, 0), glm::dvec4(z, 0), glm::dvec4(position, 1));
}

glm::dmat4 FrameAtDistance(const std::vector<glm::dvec3>& points, double distance, int mode) {
  if (points.empty() || !std::isfinite(distance)) return glm::dmat4(1.0);
  DistanceCursor cursor;
  // Left unset on purpose of the call below: LocateAtDistance writes both on each of its paths.
  glm::dvec3 position, tangent;
  LocateAtDistance(points, distance, cursor, position, tangent);
  return FrameFromTangent(position, tangent, mode);
}

double LengthAsFramesMeasure(const std::vector<glm::dvec3>& points) {
  double total = 0.0;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const double length = glm::distance(points[i], points[i + 1]);
    if (length >= 1e-6) total += length;
  }
  return total;
}

std::vector<glm::dvec3> TrimPointsByDistance(const std::vector<glm::dvec3>& points, double start,
                                             double end) {
  std::vector<glm::dvec3> out;
  // The negated comparisons also reject NaN limits. A range that is reversed, empty or past the
  // measured length gives an empty list, not a clamped one.
  if (points.size() < 2 || !(start >= 0.0) || !(start < end) ||
      !(end <= LengthAsFramesMeasure(points))) {
    return out;
  }
  // One cursor serves both lookups, so start must be located before end. Its segment is saved in
  // between because the second call overwrites it.
  DistanceCursor cursor;
  glm::dvec3 first, last, tangent;
  LocateAtDistance(points, start, cursor, first, tangent);
  const size_t firstSegment = cursor.segment;
  LocateAtDistance(points, end, cursor, last, tangent);
  SampledCurve trimmed;
  trimmed.points.reserve(cursor.segment - firstSegment + 2);
  trimmed.AddCurvePoint(first, true);
  // Adds the original vertices strictly between the two cuts. Trimming (0,0,0), (10,0,0), (10,5,0)
  // from 4 to 12 gives (4,0,0), (10,0,0), (10,2,0).
  for (size_t i = firstSegment + 1; i <= cursor.segment && i < points.size(); ++i) {
    trimmed.AddCurvePoint(points[i], true);
  }
  trimmed.AddCurvePoint(last, true);
  out = std::move(trimmed.points);
  return out;
}

// ---- Typed measures ----

double GeometryReader::ReadLenghtMeasure() {
  // Reads from wherever the store stands, so the caller must have sought the measure first. A
  // token that is no keyword, an unknown type or a missing parenthesis all give 0.
  reader::LineStore& store = *lineStore_;
  if (store.Tape().AtEnd()) return 0.0;
  TokenKind kind = store.ReadTokenKind();
  if (kind != TokenKind::KEYWORD) return 0.0;
  // Reading the token kind consumed a byte; it is put back so that the keyword is read from its
  // first letter.
  store.UnreadByte();
  std::string_view keyword = store.GetTextArgument();
  if (keyword != "IFCLENGTHMEASURE" && keyword != "IFCNONNEGATIVELENGTHMEASURE") {
    spdlog::warn("[ReadLenghtMeasure()] Unrecognised type {}", keyword);
    return 0.0;
  }
  if (store.PeekKind() != TokenKind::SET_BEGIN) return 0.0;
  store.ReadTokenKind();
  double value = 0.0;
  store.ReadNumber(value);
  return value;
}

void GeometryReader::ReadCurveMeasureSelect(TrimSelect& trim) {
  reader::LineStore& store = *lineStore_;
  // Peeking leaves a non-keyword token unread for the caller.
  if (store.PeekKind() != TokenKind::KEYWORD) return;
  std::string_view keyword = store.GetTextArgument();
  TrimKind kind = TrimKind::None;
  if (keyword == "IFCPARAMETERVALUE") kind = TrimKind::ParameterValue;
  if (keyword == "IFCLENGTHMEASURE") kind = TrimKind::Length;
  if (kind == TrimKind::None) {
    spdlog::warn("[ReadCurveMeasureSelect()] Unrecognised type {}", keyword);
    return;
  }
  if (store.PeekKind() != TokenKind::SET_BEGIN) return;
  store.ReadTokenKind();
  double value = 0.0;
  if (!store.ReadNumber(value)) return;
  // `trim` is written after all checks have passed, so an unknown type or an unreadable number
  // leaves the caller's values untouched.
  trim.kind = kind;
  trim.value = value;
}

}  // namespace geometry
