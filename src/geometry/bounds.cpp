// Face bounds of boundary representations: poly loops and edge loops over vertices and edge
// curves, read into BoundLoops of 3D points.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry.h"

namespace geometry {
namespace {

constexpr double kJoinDistance = 1e-4;
// Below this many points a linear scan finds repeated points at less cost than a hash table.
constexpr size_t kLinearScanLimit = 64;

// Hash of the exact coordinates, equal for -0.0 and 0.0 as == is.
uint64_t ExactPointHash(const glm::dvec3& p) {
  uint64_t bits[3];
  for (int axis = 0; axis < 3; ++axis) {
    const double value = p[axis] == 0.0 ? 0.0 : p[axis];
    std::memcpy(&bits[axis], &value, sizeof value);
  }
  return reader::SpreadBits(bits[0], bits[1], bits[2]);
}

// The points of a loop being built, answering "is this exact point anywhere in it": a scan for
// short loops, a table of point places (in the reader's slots) for long ones. Places name
// points by where they lie, so the table is built again after the loop is reversed.
class LoopPointSet {
 public:
  explicit LoopPointSet(reader::FlatTable<LoopPointSlot>& slots) : slots_(slots) {}

  bool Contains(const std::vector<glm::dvec3>& points, const glm::dvec3& point) {
    if (points.size() < kLinearScanLimit) {
      return std::find(points.begin(), points.end(), point) != points.end();
    }
    if (!indexed_) Index(points);
    return slots_.Find(ExactPointHash(point), [&](const LoopPointSlot& slot) {
      return points[slot.number - 1] == point;
    }) != nullptr;
  }
  // The last point of `points` was just appended.
  void Added(const std::vector<glm::dvec3>& points) {
    if (indexed_) Insert(points, points.size() - 1);
  }
  void Reordered() { indexed_ = false; }

 private:
  void Index(const std::vector<glm::dvec3>& points) {
    slots_.Reset(points.size());
    for (size_t k = 0; k < points.size(); ++k) Insert(points, k);
    indexed_ = true;
  }
  // Every place takes a slot of its own, a repeated point too.
  void Insert(const std::vector<glm::dvec3>& points, size_t k) {
    LoopPointSlot& slot = slots_.FindOrAdd(
        ExactPointHash(points[k]), [](const LoopPointSlot&) { return false; },
        [&points](const LoopPointSlot& s) { return ExactPointHash(points[s.number - 1]); });
    slot.number = static_cast<uint32_t>(k + 1);
  }

  reader::FlatTable<LoopPointSlot>& slots_;
  bool indexed_ = false;
};

void ReverseLoop(SampledCurve& loop) {
  std::reverse(loop.points.begin(), loop.points.end());
  std::reverse(loop.edgeNumbers.begin(), loop.edgeNumbers.end());
}

}  // namespace

BoundLoop GeometryReader::GetBound(ExpressID boundId) {
  BoundLoop bound;
  GetBound(boundId, bound);
  return bound;
}

void GeometryReader::GetBound(ExpressID boundId, BoundLoop& bound) {
  spdlog::debug("[GetBound({})]", boundId);
  reader::LineStore& store = *lineStore_;
  bound.loop.Clear();
  TypeCode type = store.GetLineType(boundId);
  if (type != ifc::IFCFACEOUTERBOUND && type != ifc::IFCFACEBOUND) {
    spdlog::error("[(GetBounds)] unexpected bound type {}", boundId);
    bound.kind = OuterBound;
    bound.orientation = false;
    return;
  }
  bound.kind = type == ifc::IFCFACEOUTERBOUND ? OuterBound : InnerBound;
  store.SeekLineArgument(boundId, 0);
  ExpressID loopId = store.GetRefArgument();
  store.SeekLineArgument(boundId, 1);
  bound.orientation = store.GetTextArgument() == "T";
  GetLoop(loopId, bound.loop);
  // Points and their edge numbers turn together so that each point keeps its edge.
  if (!bound.orientation) ReverseLoop(bound.loop);
}

SampledCurve GeometryReader::GetLoop(ExpressID loopId) {
  SampledCurve loop;
  GetLoop(loopId, loop);
  return loop;
}

void GeometryReader::GetLoop(ExpressID loopId, SampledCurve& loop) {
  spdlog::debug("[GetLoop({})]", loopId);
  reader::LineStore& store = *lineStore_;
  TypeCode type = store.GetLineType(loopId);
  loop.Clear();

  if (type == ifc::IFCPOLYLOOP) {
    store.SeekLineArgument(loopId, 0);
    // Ids first: reading a point moves the cursor.
    store.GetSetArgument(scratchPositions_);
    std::vector<ExpressID>& pointIds = scratchLoopIds_;
    pointIds.clear();
    for (TapePos position : scratchPositions_) pointIds.push_back(store.GetRefArgumentAt(position));
    loop.points.reserve(pointIds.size());
    for (size_t i = 0; i < pointIds.size(); ++i) {
      if (i > 0 && pointIds[i] == pointIds[i - 1]) continue;
      loop.points.push_back(GetCartesianPoint3D(pointIds[i]));
    }
    return;
  }

  if (type == ifc::IFCEDGELOOP) {
    store.SeekLineArgument(loopId, 0);
    store.GetSetArgument(scratchPositions_);
    std::vector<ExpressID>& edgeIds = scratchLoopIds_;
    edgeIds.clear();
    for (TapePos position : scratchPositions_) edgeIds.push_back(store.GetRefArgumentAt(position));

    LoopPointSet seen(scratchPointSlots_);
    std::vector<glm::dvec3>& points = loop.points;
    SampledCurve& edge = scratchEdge_;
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
      GetEdge(edgeId, edge);
      if (sameSense) edge.ReversePoints();
      std::vector<glm::dvec3>& edgePoints = edge.points;

      if (points.empty()) {
        for (const glm::dvec3& point : edgePoints) {
          points.push_back(point);
          loop.edgeNumbers.push_back(edgeNumber);
          seen.Added(points);
        }
        continue;
      }
      if (edgePoints.empty()) continue;
      if (glm::distance(edgePoints.front(), points.back()) < kJoinDistance) {
      } else if (glm::distance(edgePoints.back(), points.back()) < kJoinDistance) {
        std::reverse(edgePoints.begin(), edgePoints.end());
      } else if (glm::distance(edgePoints.front(), points.front()) < kJoinDistance) {
        ReverseLoop(loop);
        seen.Reordered();
      } else if (glm::distance(edgePoints.back(), points.front()) < kJoinDistance) {
        ReverseLoop(loop);
        seen.Reordered();
        std::reverse(edgePoints.begin(), edgePoints.end());
      }
      for (const glm::dvec3& point : edgePoints) {
        if (seen.Contains(points, point)) continue;
        points.push_back(point);
        loop.edgeNumbers.push_back(edgeNumber);
        seen.Added(points);
      }
    }
    return;
  }

  spdlog::error("[GetLoop()] unexpected loop type {}", loopId);
}

SampledCurve GeometryReader::GetEdge(ExpressID edgeId) {
  SampledCurve edge;
  GetEdge(edgeId, edge);
  return edge;
}

void GeometryReader::GetEdge(ExpressID edgeId, SampledCurve& edge) {
  spdlog::debug("[GetEdge({})]", edgeId);
  reader::LineStore& store = *lineStore_;
  edge.Clear();
  TypeCode type = store.GetLineType(edgeId);
  if (type != ifc::IFCEDGECURVE && type != ifc::IFCEDGE) {
    spdlog::error("[GetEdge())] unexpected edgecurve type {}", edgeId);
    return;
  }
  store.SeekLineArgument(edgeId, 0);
  ExpressID startId = store.GetRefArgument();
  store.SeekLineArgument(edgeId, 1);
  ExpressID endId = store.GetRefArgument();
  glm::dvec3 start = GetVertexPoint(startId);
  glm::dvec3 end = GetVertexPoint(endId);

  if (type == ifc::IFCEDGE) {
    edge.points.push_back(start);
    edge.points.push_back(end);
    return;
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
}

glm::dvec3 GeometryReader::GetVertexPoint(ExpressID vertexId) {
  spdlog::debug("[GetVertexPoint({})]", vertexId);
  reader::LineStore& store = *lineStore_;
  ExpressID geometryId = 0;
  if (store.HasLine(vertexId)) {
    store.SeekLineArgument(vertexId, 0);
    geometryId = store.GetRefArgument();
  }
  if (store.GetLineType(geometryId) != ifc::IFCCARTESIANPOINT) {
    spdlog::error("[GetVertexPoint()] unexpected vertxpoint type {}", geometryId);
    return glm::dvec3(0.0);
  }
  return GetCartesianPoint3D(geometryId);
}

}  // namespace geometry
