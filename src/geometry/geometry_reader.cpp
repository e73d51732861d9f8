// The geometry reader's lowest layer: safe token readers, Cartesian points, directions,
// vectors, coordinate lists and trimming selects.
#include <spdlog/spdlog.h>

#include <cmath>

#include "geometry.h"
#include "geometry_internal.h"

namespace geometry {

using reader::TokenKind;

// ---- Safe token readers ----

glm::dvec3 UnitOrZero(const glm::dvec3& v) {
  // NaN fails the first test and a length that overflows to infinity fails the second, so both end
  // as zero.
  double length = glm::length(v);
  return length > 0.0 && std::isfinite(length) ? v / length : glm::dvec3(0.0);
}

double WrapAngleTwoPi(double angleRad) {
  if (angleRad > kTwoPi) {
    // fmod gives 0 for whole turns, which is lifted to 2pi so that a full circle does not collapse
    // to nothing. Thus 4pi becomes 2pi, while 7.0 becomes about 0.717.
    double r = std::fmod(angleRad, kTwoPi);
    return r <= 0.0 ? r + kTwoPi : r;
  }
  if (angleRad < -kTwoPi) {
    // fmod keeps the sign of the angle, so -7.0 becomes about -0.717. A whole number of turns
    // gives -0.0, which passes the >= test and becomes -2pi.
    double r = std::fmod(angleRad, kTwoPi);
    return r >= 0.0 ? r - kTwoPi : r;
  }
  return angleRad;
}

// ---- Reader ----

GeometryReader::GeometryReader(reader::LineStore& lineStore, GeometryIndex& index)
    : lineStore_(&lineStore), index_(&index) {
  placementsInProgress_.reserve(32);
  curvesInProgress_.reserve(32);
}

namespace {

// Reads argument 0 of `id` as a list of `dims` finite numbers (z of a 3D point may be left
// out). False for a missing line, a non-list or a non-number.
bool ReadPointCoordinates(reader::LineStore& store, ExpressID id, int dims, glm::dvec3& out) {
  if (store.SeekKind(id, 0) != TokenKind::SET_BEGIN) return false;
  // Steps over the opening bracket so that the next read meets the first number.
  store.ReadTokenKind();
  out = glm::dvec3(0.0);
  if (!store.ReadNumber(out.x) || !store.ReadNumber(out.y)) return false;
  // The result is ignored on purpose: a list of two numbers is still a valid 3D point.
  if (dims == 3) store.ReadNumber(out.z);
  return IsFinite(out);
}

}  // namespace

// ---- Points and directions ----

bool GeometryReader::ReadPoint(ExpressID pointId, int dims, glm::dvec3& point) {
  // Looks in the cache for the requested dimension and goes to the tape only on a miss. The caches
  // are separate because a point read as 2D has lost its z. Failures are not cached, so asking
  // again for an invalid point reads and logs again.
  if (dims == 3) {
    spdlog::debug("[GetCartesianPoint3D({})]", pointId);
    if (const glm::dvec3* cached = index_->point3DCache.find(pointId)) {
      point = *cached;
      return true;
    }
  } else {
    spdlog::debug("[GetCartesianPoint2D({})]", pointId);
    if (const glm::dvec2* cached = index_->point2DCache.find(pointId)) {
      point = glm::dvec3(*cached, 0.0);
      return true;
    }
  }
  if (!ReadPointCoordinates(*lineStore_, pointId, dims, point)) {
    if (dims == 3) {
      spdlog::error("[GetCartesianPoint3D()] invalid point {}", pointId);
    } else {
      spdlog::error("[GetCartesianPoint2D()] invalid point {}", pointId);
    }
    // A failed read may have filled some coordinates already, so they are cleared.
    point = glm::dvec3(0.0);
    return false;
  }
  if (dims == 3) {
    index_->point3DCache.insert(pointId, point);
  } else {
    point.z = 0.0;
    index_->point2DCache.insert(pointId, glm::dvec2(point));
  }
  return true;
}

// Drops the success flag: an invalid point comes back as the origin. Callers that must tell the
// two apart need ReadPoint.
glm::dvec3 GeometryReader::GetCartesianPoint3D(ExpressID pointId) {
  glm::dvec3 point;
  ReadPoint(pointId, 3, point);
  return point;
}

glm::dvec2 GeometryReader::GetCartesianPoint2D(ExpressID pointId) {
  glm::dvec3 point;
  ReadPoint(pointId, 2, point);
  return glm::dvec2(point);
}

// Reads the ratios through the point reader, so they share the 3D point cache and are stored there
// unnormalised; the division happens on every call. Ratios (3, 4) give (0.6, 0.8, 0).
glm::dvec3 GeometryReader::GetDirection(ExpressID directionId) {
  glm::dvec3 ratios = GetCartesianPoint3D(directionId);
  double length = glm::length(ratios);
  // A zero or overflowing length has no direction: zero, never a division by zero.
  if (!(length > 0.0) || !std::isfinite(length)) return glm::dvec3(0.0);
  return ratios / length;
}

// Only the magnitude sets the length, since GetDirection normalises the orientation: ratios (0, 0,
// 2) with magnitude 5 give (0, 0, 5). A negative magnitude turns the vector round.
glm::dvec3 GeometryReader::GetVector(ExpressID vectorId) {
  spdlog::debug("[GetVector({})]", vectorId);
  reader::LineStore& store = *lineStore_;
  if (store.SeekKind(vectorId, 0) != TokenKind::REF) {
    spdlog::error("[GetVector()] invalid vector {}", vectorId);
    return glm::dvec3(0.0);
  }
  ExpressID orientationId = store.GetRefArgument();
  double magnitude = 0.0;
  store.SeekLineArgument(vectorId, 1);
  if (!store.ReadNumber(magnitude) || !std::isfinite(magnitude)) {
    spdlog::error("[GetVector()] invalid vector {}", vectorId);
    return glm::dvec3(0.0);
  }
  glm::dvec3 result = GetDirection(orientationId) * magnitude;
  return IsFinite(result) ? result : glm::dvec3(0.0);
}

// Reads no points: it leaves the tape at the coordinate argument and tells whether the list is 2D.
// False means either another type or type code 0, and in the latter case the tape has not been
// moved.
bool GeometryReader::ReadIfcCartesianPointList(ExpressID listId) {
  spdlog::debug("[ReadIfcCartesianPointList({})]", listId);
  TypeCode type = lineStore_->GetLineType(listId);
  if (type == 0) return false;
  lineStore_->SeekLineArgument(listId, 0);
  return type == ifc::IFCCARTESIANPOINTLIST2D;
}

namespace {

// The CoordList of a point list: inner lists of numbers, `dims` used per point (a missing z
// of a 3D list is 0). Anything else empties the result and returns false.
template <typename Point>
bool ReadCoordinateList(reader::LineStore& store, ExpressID listId, int dims,
                        std::vector<Point>& out) {
  // Accepts only a list of closed inner lists. With `dims` 3, ((0,0),(1,2,3,4)) gives (0,0,0) and
  // (1,2,3).
  out.clear();
  if (store.SeekKind(listId, 0) != TokenKind::SET_BEGIN) return false;
  store.ReadTokenKind();
  for (;;) {
    TokenKind kind = store.PeekKind();
    // An empty outer list ends here too and counts as valid, with no points.
    if (kind == TokenKind::SET_END) {
      store.ReadTokenKind();
      return true;
    }
    if (kind != TokenKind::SET_BEGIN) break;
    store.ReadTokenKind();
    double coords[3] = {0.0, 0.0, 0.0};
    int count = 0;
    bool closed = false;
    for (;;) {
      double value = 0.0;
      if (store.ReadNumber(value)) {
        if (!std::isfinite(value)) {
          out.clear();
          return false;
        }
        // Numbers past the third are counted but dropped.
        if (count < 3) coords[count] = value;
        ++count;
        continue;
      }
      if (store.PeekKind() == TokenKind::SET_END) {
        store.ReadTokenKind();
        closed = true;
      }
      break;
    }
    // One bad point rejects the whole list, because the break leads to the clearing below.
    if (!closed || count < 2) break;
    Point point;
    for (int axis = 0; axis < dims; ++axis) point[axis] = coords[axis];
    out.push_back(point);
  }
  out.clear();
  return false;
}

}  // namespace

// An empty result can mean a valid empty list or a malformed one; only the latter is logged.
std::vector<glm::dvec3> GeometryReader::ReadIfcCartesianPointList3D(ExpressID listId) {
  spdlog::debug("[ReadIfcCartesianPointList3D({})]", listId);
  std::vector<glm::dvec3> points;
  if (!ReadCoordinateList(*lineStore_, listId, 3, points)) {
    spdlog::error("[ReadIfcCartesianPointList3D()] invalid coordinate list {}", listId);
  }
  return points;
}

std::vector<glm::dvec2> GeometryReader::ReadIfcCartesianPointList2D(ExpressID listId) {
  spdlog::debug("[ReadIfcCartesianPointList2D({})]", listId);
  std::vector<glm::dvec2> points;
  if (!ReadCoordinateList(*lineStore_, listId, 2, points)) {
    spdlog::error("[ReadIfcCartesianPointList2D()] invalid coordinate list {}", listId);
  }
  return points;
}

// ---- Trimming selects ----

TrimSelect GeometryReader::ReadTrimmingSelect(uint8_t dimension,
                                              const std::vector<TapePos>& elements) {
  // Later elements override `kind`, but a point read earlier stays filled in. A reference followed
  // by IFCPARAMETERVALUE and 0.5 ends as ParameterValue with value 0.5 and both point fields set.
  reader::LineStore& store = *lineStore_;
  TrimSelect trim;
  for (size_t i = 0; i < elements.size(); ++i) {
    // Reading a referenced point moves the tape, so each element is sought anew.
    store.Tape().SeekTo(elements[i]);
    TokenKind kind = store.PeekKind();
    if (kind == TokenKind::REF) {
      ExpressID pointId = store.GetRefArgument();
      if (dimension == 2) {
        trim.point2D = GetCartesianPoint2D(pointId);
        trim.point3D = glm::dvec3(trim.point2D, 0.0);
      } else {
        trim.point3D = GetCartesianPoint3D(pointId);
        trim.point2D = glm::dvec2(trim.point3D);
      }
      trim.kind = TrimKind::CartesianPoint;
    } else if (kind == TokenKind::KEYWORD) {
      std::string_view keyword = store.GetTextArgument();
      TrimKind measure = TrimKind::None;
      if (keyword == "IFCPARAMETERVALUE") measure = TrimKind::ParameterValue;
      if (keyword == "IFCLENGTHMEASURE") measure = TrimKind::Length;
      // The value after an unknown keyword is not skipped here; the next round passes over it, as
      // a number is neither a reference nor a keyword.
      if (measure == TrimKind::None || i + 1 >= elements.size()) continue;
      store.Tape().SeekTo(elements[++i]);
      double value = 0.0;
      if (!store.ReadNumber(value)) continue;
      trim.kind = measure;
      trim.value = value;
    }
  }
  return trim;
}

}  // namespace geometry
