// Face bounds of boundary representations: poly loops and edge loops over vertices and edge
// curves, read into BoundLoops of 3D points.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "geometry.h"

namespace geometry {
namespace {

using reader::TypeCodeOf;

constexpr TypeCode kFaceOuterBound = TypeCodeOf("IFCFACEOUTERBOUND");
constexpr TypeCode kFaceBound = TypeCodeOf("IFCFACEBOUND");
constexpr TypeCode kPolyLoop = TypeCodeOf("IFCPOLYLOOP");
constexpr TypeCode kEdgeLoop = TypeCodeOf("IFCEDGELOOP");
constexpr TypeCode kEdgeCurve = TypeCodeOf("IFCEDGECURVE");
constexpr TypeCode kEdge = TypeCodeOf("IFCEDGE");
constexpr TypeCode kCartesianPoint = TypeCodeOf("IFCCARTESIANPOINT");

constexpr double kJoinDistance = 1e-4;
// Below this many points a linear scan finds repeated points faster than a hash set.
constexpr size_t kLinearScanLimit = 64;

// Hash of the exact coordinates, equal for -0.0 and 0.0 as == is.
struct ExactPointHash {
  size_t operator()(const glm::dvec3& p) const {
    size_t hash = 0;
    for (int axis = 0; axis < 3; ++axis) {
      double value = p[axis] == 0.0 ? 0.0 : p[axis];
      uint64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      hash = (hash ^ bits) * 0x100000001B3ull;
    }
    return hash;
  }
};

// The points of a loop being built, answering "is this exact point anywhere in it".
class LoopPointSet {
 public:
  bool Contains(const std::vector<glm::dvec3>& points, const glm::dvec3& point) {
    if (points.size() < kLinearScanLimit) {
      return std::find(points.begin(), points.end(), point) != points.end();
    }
    if (!indexed_) {
      set_.insert(points.begin(), points.end());
      indexed_ = true;
    }
    return set_.count(point) != 0;
  }
  void Added(const glm::dvec3& point) {
    if (indexed_) set_.insert(point);
  }

 private:
  bool indexed_ = false;
  std::unordered_set<glm::dvec3, ExactPointHash> set_;
};

void ReverseLoop(SampledCurve& loop) {
  std::reverse(loop.points.begin(), loop.points.end());
  std::reverse(loop.edgeNumbers.begin(), loop.edgeNumbers.end());
}

}  // namespace

BoundLoop GeometryReader::GetBound(ExpressID boundId) {
  spdlog::debug("[GetBound({})]", boundId);
  reader::LineStore& store = *lineStore_;
  TypeCode type = store.GetLineType(boundId);
  if (type != kFaceOuterBound && type != kFaceBound) {
    spdlog::error("[(GetBounds)] unexpected bound type {}", boundId);
    return {};
  }
  BoundLoop bound;
  bound.kind = type == kFaceOuterBound ? OuterBound : InnerBound;
  store.SeekLineArgument(boundId, 0);
  ExpressID loopId = store.GetRefArgument();
  store.SeekLineArgument(boundId, 1);
  bound.orientation = store.GetTextArgument() == "T";
  bound.loop = GetLoop(loopId);
  // Points and their edge numbers turn together so that each point keeps its edge.
  if (!bound.orientation) ReverseLoop(bound.loop);
  return bound;
}

SampledCurve GeometryReader::GetLoop(ExpressID loopId) {
  spdlog::debug("[GetLoop({})]", loopId);
  reader::LineStore& store = *lineStore_;
  TypeCode type = store.GetLineType(loopId);
  SampledCurve loop;

  if (type == kPolyLoop) {
    store.SeekLineArgument(loopId, 0);
    std::vector<TapePos> positions = store.GetSetArgument();
    std::vector<ExpressID> pointIds;
    pointIds.reserve(positions.size());
    for (TapePos position : positions) pointIds.push_back(store.GetRefArgumentAt(position));
    loop.points.reserve(pointIds.size());
    for (size_t i = 0; i < pointIds.size(); ++i) {
      if (i > 0 && pointIds[i] == pointIds[i - 1]) continue;
      loop.points.push_back(GetCartesianPoint3D(pointIds[i]));
    }
    return loop;
  }

  if (type == kEdgeLoop) {
    store.SeekLineArgument(loopId, 0);
    std::vector<TapePos> positions = store.GetSetArgument();
    std::vector<ExpressID> edgeIds;
    edgeIds.reserve(positions.size());
    for (TapePos position : positions) edgeIds.push_back(store.GetRefArgumentAt(position));

    LoopPointSet seen;
    std::vector<glm::dvec3>& points = loop.points;
    for (size_t k = 0; k < edgeIds.size(); ++k) {
      ExpressID orientedId = edgeIds[k];
      spdlog::debug("[GetOrientedEdge({})]", orientedId);
      // Limit: edge numbers are 16-bit, so loops of more than 65,536 edges repeat numbers.
      const uint16_t edgeNumber = static_cast<uint16_t>(k);
      bool sameSense = false;
      ExpressID edgeId = 0;
      if (store.HasLine(orientedId)) {
        store.SeekLineArgument(orientedId, 3);
        sameSense = store.GetTextArgument() == "T";
        store.SeekLineArgument(orientedId, 2);
        edgeId = store.GetRefArgument();
      }
      SampledCurve edge = GetEdge(edgeId);
      if (sameSense) edge.ReversePoints();
      std::vector<glm::dvec3>& edgePoints = edge.points;

      if (points.empty()) {
        for (const glm::dvec3& point : edgePoints) {
          points.push_back(point);
          loop.edgeNumbers.push_back(edgeNumber);
          seen.Added(point);
        }
        continue;
      }
      if (edgePoints.empty()) continue;
      if (glm::distance(edgePoints.front(), points.back()) < kJoinDistance) {
      } else if (glm::distance(edgePoints.back(), points.back()) < kJoinDistance) {
        std::reverse(edgePoints.begin(), edgePoints.end());
      } else if (glm::distance(edgePoints.front(), points.front()) < kJoinDistance) {
        ReverseLoop(loop);
      } else if (glm::distance(edgePoints.back(), points.front()) < kJoinDistance) {
        ReverseLoop(loop);
        std::reverse(edgePoints.begin(), edgePoints.end());
      }
      for (const glm::dvec3& point : edgePoints) {
        if (seen.Contains(points, point)) continue;
        points.push_back(point);
        loop.edgeNumbers.push_back(edgeNumber);
        seen.Added(point);
      }
    }
    return loop;
  }

  spdlog::error("[GetLoop()] unexpected loop type {}", loopId);
  return loop;
}

SampledCurve GeometryReader::GetEdge(ExpressID edgeId) {
  spdlog::debug("[GetEdge({})]", edgeId);
  reader::LineStore& store = *lineStore_;
  TypeCode type = store.GetLineType(edgeId);
  if (type != kEdgeCurve && type != kEdge) {
    spdlog::error("[GetEdge())] unexpected edgecurve type {}", edgeId);
    return {};
  }
  store.SeekLineArgument(edgeId, 0);
  ExpressID startId = store.GetRefArgument();
  store.SeekLineArgument(edgeId, 1);
  ExpressID endId = store.GetRefArgument();
  glm::dvec3 start = GetVertexPoint(startId);
  glm::dvec3 end = GetVertexPoint(endId);

  SampledCurve edge;
  if (type == kEdge) {
    edge.points = {start, end};
    return edge;
  }
  store.SeekLineArgument(edgeId, 2);
  ExpressID curveId = store.GetRefArgument();
  CurveParams params = InitCurveParams();
  params.dimension = 3;
  params.invert = true;
  params.sense = -1;
  params.trimmed = true;
  params.trim1.kind = TrimKind::CartesianPoint;
  params.trim1.point3D = start;
  params.trim1.point2D = glm::dvec2(start);
  params.trim2.kind = TrimKind::CartesianPoint;
  params.trim2.point3D = end;
  params.trim2.point2D = glm::dvec2(end);
  params.senseAgreement = 1;
  ComputeCurveById(curveId, edge, params);
  return edge;
}

glm::dvec3 GeometryReader::GetVertexPoint(ExpressID vertexId) {
  spdlog::debug("[GetVertexPoint({})]", vertexId);
  reader::LineStore& store = *lineStore_;
  ExpressID geometryId = 0;
  if (store.HasLine(vertexId)) {
    store.SeekLineArgument(vertexId, 0);
    geometryId = store.GetRefArgument();
  }
  if (store.GetLineType(geometryId) != kCartesianPoint) {
    spdlog::error("[GetVertexPoint()] unexpected vertxpoint type {}", geometryId);
    return glm::dvec3(0.0);
  }
  return GetCartesianPoint3D(geometryId);
}

}  // namespace geometry
