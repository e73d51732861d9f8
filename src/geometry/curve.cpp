// Curve computation: the ComputeCurve dispatch with its nesting guard, polylines, lines,
// composite and trimmed curves and indexed poly curves.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "geometry.h"
#include "geometry_internal.h"

namespace geometry {

using reader::TokenKind;

namespace {

// Reversal is an exclusive or of the two flags: with sense 0 and invert false the points run
// backwards, while sense 0 and invert true cancel out. Only 0 counts as opposite sense, so both 1
// and the -1 that GetCurveWithParameters passes mean forward.
bool IsReversed(const CurveParams& params) { return params.invert != (params.sense == 0); }

}  // namespace

CurveParams InitCurveParams() { return CurveParams{}; }

SampledCurve GeometryReader::GetCurve(ExpressID curveId, uint8_t dimension) {
  spdlog::debug("[GetCurve({})]", curveId);
  SampledCurve curve;
  CurveParams params = InitCurveParams();
  params.dimension = dimension;
  TypeCode type = lineStore_->GetLineType(curveId);
  // Set only when the curve segment is the curve asked for. ComputeCompositeCurve clears the flag
  // again before it descends into its segments.
  if (type == ifc::IFCCURVESEGMENT) params.segment3DPlacements = true;
  ComputeCurve(curveId, curve, params, type);
  return curve;
}

// Entry point for nested curves whose type the caller does not know yet. It goes back through
// ComputeCurve, so a parent or basis curve passes the same nesting guard as the outermost one.
void GeometryReader::ComputeCurveById(ExpressID curveId, SampledCurve& out,
                                      const CurveParams& params) {
  ComputeCurve(curveId, out, params, lineStore_->GetLineType(curveId));
}

void GeometryReader::ComputeCurve(ExpressID curveId, SampledCurve& out, CurveParams params,
                                  TypeCode type) {
  spdlog::debug("[ComputeCurve({})]", curveId);
  // The guard must stay a named local: it lives until the function returns and so covers all the
  // recursion started by the switch. A trimmed curve whose basis leads back to itself meets its
  // own id in curvesInProgress_ and is refused instead of recursing without end.
  CycleGuard guard(curvesInProgress_, curveId, kMaxCurveDepth);
  if (!guard.Entered()) {
    spdlog::error("[ComputeCurve()] cyclic or too deeply nested curve {}", curveId);
    // Nothing is appended on refusal, but points that earlier segments already put into out remain
    // there, so the caller gets a partial curve.
    return;
  }

  switch (type) {
    case ifc::IFCPOLYLINE:
      ComputePolyline(curveId, out, params);
      break;
    case ifc::IFCLINE:
      ComputeLine(curveId, out, params);
      break;
    case ifc::IFCCOMPOSITECURVE:
      ComputeCompositeCurve(curveId, out, params);
      break;
    case ifc::IFCCOMPOSITECURVESEGMENT:
      ComputeCompositeSegment(curveId, out, params);
      break;
    case ifc::IFCTRIMMEDCURVE:
      ComputeTrimmedCurve(curveId, out, params);
      break;
    case ifc::IFCINDEXEDPOLYCURVE:
      ComputeIndexedPolyCurve(curveId, out, params);
      break;
    case ifc::IFCCIRCLE:
    case ifc::IFCELLIPSE:
      ComputeCircleOrEllipse(curveId, out, params, type);
      break;
    case ifc::IFCBSPLINECURVE:
    case ifc::IFCBSPLINECURVEWITHKNOTS:
    case ifc::IFCRATIONALBSPLINECURVEWITHKNOTS:
      ComputeBSplineCurve(curveId, out, params, type);
      break;
    case ifc::IFCCURVESEGMENT:
      ComputeCurveSegment(curveId, out, params);
      break;
    case ifc::IFCCLOTHOID:
      ComputeClothoid(curveId, out, params);
      break;
    case ifc::IFCGRADIENTCURVE:
      ComputeGradientCurve(curveId, out, params);
      break;
    case ifc::IFCSEGMENTEDREFERENCECURVE:
      // This handler receives no params, so the dimension, trims and sense of an enclosing curve
      // have no effect on it.
      ComputeSegmentedReferenceCurve(curveId, out);
      break;
    default:
      spdlog::error("[ComputeCurve()] Unsupported curve type {}", curveId);
      break;
  }
}

// Appends the polyline's points to whatever out already holds, because a composite curve collects
// all its segments in one SampledCurve. Points that are not references or cannot be read are
// skipped, so the result may have fewer points than the list. GetSegmentParameterLength compares
// those counts for this reason.
void GeometryReader::ComputePolyline(ExpressID curveId, SampledCurve& out,
                                     const CurveParams& params) {
  reader::LineStore& store = *lineStore_;
  // The scratch list is a member shared between calls. It can be used here because this loop
  // computes no nested curve that would refill it.
  std::vector<TapePos>& positions = scratchPositions_;
  store.ListAt(curveId, 0, positions);
  // Marks where this polyline starts, so that the reversal at the end leaves the points of
  // preceding segments in place.
  const size_t base = out.points.size();
  ReserveMore(out.points, positions.size());
  const int dims = params.dimension == 2 ? 2 : 3;
  // Points are read by reference one at a time; nothing below touches the scratch list.
  for (size_t i = 0; i < positions.size(); ++i) {
    ExpressID pointId = store.RefAtPosition(positions[i]);
    glm::dvec3 point;
    if (pointId == 0 || !ReadPoint(pointId, dims, point)) continue;
    out.AddCurvePoint(point, true);
  }
  if (IsReversed(params)) std::reverse(out.points.begin() + base, out.points.end());
}

// Emits the two end points of a trimmed line. An untrimmed line is infinite and has no end points
// to sample, so it adds nothing. Both trims must be of the same kind: two points, two parameter
// values or two lengths.
void GeometryReader::ComputeLine(ExpressID curveId, SampledCurve& out, const CurveParams& params) {
  if (!params.trimmed) return;
  reader::LineStore& store = *lineStore_;
  const bool forward = !IsReversed(params);
  const TrimSelect& t1 = params.trim1;
  const TrimSelect& t2 = params.trim2;
  // A reversed line is produced by swapping the trims up front, so nothing has to be reversed
  // afterwards: trims 2 and 5 give the points at 5 and then 2.
  const TrimSelect& first = forward ? t1 : t2;
  const TrimSelect& second = forward ? t2 : t1;
  const bool byPoints = t1.kind == TrimKind::CartesianPoint && t2.kind == TrimKind::CartesianPoint;
  const bool byValues =
      t1.kind == t2.kind && (t1.kind == TrimKind::ParameterValue || t1.kind == TrimKind::Length);

  if (!byPoints && !byValues) {
    if (params.dimension == 2) {
      spdlog::error("[ComputeCurve()] Unsupported trimmingselect 2D IFCLINE {}", curveId);
    } else {
      spdlog::error("[ComputeCurve()] Unsupported trimmingselect 3D IFCLINE {}", curveId);
    }
    return;
  }
  // Trim points are already positions, so the line's own origin and vector are not read at all.
  if (byPoints) {
    if (params.dimension == 2) {
      out.AddCurvePoint(glm::dvec3(first.point2D, 0.0), true);
      out.AddCurvePoint(glm::dvec3(second.point2D, 0.0), true);
    } else {
      out.AddCurvePoint(first.point3D, true);
      out.AddCurvePoint(second.point3D, true);
    }
    return;
  }

  ExpressID pointId = store.RefAt(curveId, 0);
  ExpressID vectorId = store.RefAt(curveId, 1);
  glm::dvec3 origin(0.0);
  // With ignorePosition set, the line runs from the zero origin along x, and a trim value is
  // directly the x coordinate: trims 2 and 5 give (2,0,0) and (5,0,0).
  glm::dvec3 direction(1.0, 0.0, 0.0);
  if (!params.ignorePosition) {
    glm::dvec3 vector = vectorId != 0 ? GetVector(vectorId) : glm::dvec3(0.0);
    if (params.dimension == 2) {
      origin = pointId != 0 ? glm::dvec3(GetCartesianPoint2D(pointId), 0.0) : glm::dvec3(0.0);
      vector.z = 0.0;
    } else {
      origin = pointId != 0 ? GetCartesianPoint3D(pointId) : glm::dvec3(0.0);
    }
    // Along the segment axis only the vector's length is kept, laid on x. Parameter values thus
    // keep their scale: with a vector of length 2, parameter 3 still lies 6 units from the origin.
    direction = params.lineAlongSegmentAxis ? glm::dvec3(glm::length(vector), 0.0, 0.0) : vector;
  }
  // Lengths run along the unit direction, so the line is parameterised by arc length.
  if (t1.kind == TrimKind::Length && glm::length(direction) > 1e-12) {
    direction = glm::normalize(direction);
  }
  glm::dvec3 a = origin + direction * first.value;
  glm::dvec3 b = origin + direction * second.value;
  // Checked before either point is added, so a bad trim leaves out unchanged. Finite inputs can
  // still overflow in the multiplication.
  if (!IsFinite(a) || !IsFinite(b)) {
    spdlog::error("[ComputeCurve()] non-finite trim in curve {}", curveId);
    return;
  }
  if (params.dimension == 2) {
    out.AddCurvePoint(a, true);
    out.AddCurvePoint(b, true);
    return;
  }
  out.AddCurvePoint(a, true);
  // Equal trims collapse the line to a single point.
  if (first.value != second.value) out.AddCurvePoint(b, true);
  glm::dvec3 tangent = UnitOrZero(direction);
  out.endTangent = tangent;
  // Start tangents accumulate, one for each 3D line trimmed by value or length, whereas endTangent
  // is overwritten and so describes the last such line. The 2D and trim-point branches return
  // earlier and record neither.
  out.startTangents.push_back(tangent);
}

// Walks the segments in list order and lets each append to the same out, so the joined curve is
// simply the concatenation. A self-intersecting curve is logged but still computed.
void GeometryReader::ComputeCompositeCurve(ExpressID curveId, SampledCurve& out,
                                           const CurveParams& params) {
  reader::LineStore& store = *lineStore_;
  // A local list is needed here: the recursion below can reach ComputePolyline, which refills
  // scratchPositions_ and would change the positions under this loop.
  std::vector<TapePos> segments;
  store.ListAt(curveId, 0, segments);
  if (store.SeekKind(curveId, 1) != TokenKind::LINE_END && store.ReadEnumText() == "T") {
    spdlog::error("[ComputeCurve()] Self intersecting composite curve {}", curveId);
  }
  CurveParams segmentParams = params;
  segmentParams.segment3DPlacements = false;
  for (TapePos position : segments) {
    ExpressID segmentId = store.RefAtPosition(position);
    if (segmentId == 0) continue;
    ComputeCurve(segmentId, out, segmentParams, store.GetLineType(segmentId));
  }
}

// Adds no points itself but hands the parent curve on with this segment's direction. The segment's
// flag replaces the sense passed in, while invert travels along unchanged and is combined with it
// in IsReversed. A missing flag, or text other than T, gives sense 0.
void GeometryReader::ComputeCompositeSegment(ExpressID curveId, SampledCurve& out,
                                             const CurveParams& params) {
  reader::LineStore& store = *lineStore_;
  bool sameSense = false;
  if (store.SeekKind(curveId, 1) != TokenKind::LINE_END) sameSense = store.ReadEnumText() == "T";
  ExpressID parentId = store.RefAt(curveId, 2);
  CurveParams parentParams = params;
  parentParams.sense = sameSense ? 1 : 0;
  ComputeCurveById(parentId, out, parentParams);
}

// Turns the two trims into parameters and lets the basis curve do the sampling. If the basis is
// itself a trimmed curve, its own trims replace the ones set here, so the innermost pair applies.
void GeometryReader::ComputeTrimmedCurve(ExpressID curveId, SampledCurve& out,
                                         const CurveParams& params) {
  reader::LineStore& store = *lineStore_;
  ExpressID basisId = store.RefAt(curveId, 0);
  std::vector<TapePos> trimList;
  store.ListAt(curveId, 1, trimList);
  TrimSelect trim1 = ReadTrimmingSelect(params.dimension, trimList);
  store.ListAt(curveId, 2, trimList);
  TrimSelect trim2 = ReadTrimmingSelect(params.dimension, trimList);
  bool agrees = false;
  if (store.SeekKind(curveId, 3) != TokenKind::LINE_END) agrees = store.ReadEnumText() == "T";
  // Rejected here so that no basis handler is started with an infinite or NaN parameter. The curve
  // then contributes no points.
  if (!std::isfinite(trim1.value) || !std::isfinite(trim2.value)) {
    spdlog::error("[ComputeCurve()] non-finite trim in curve {}", curveId);
    return;
  }
  CurveParams basisParams = params;
  basisParams.trimmed = true;
  basisParams.trim1 = trim1;
  basisParams.trim2 = trim2;
  const int32_t inner = agrees ? 1 : 0;
  // Nested agreements combine like signs: an outer 1 keeps the inner flag, an outer 0 flips it.
  // Outer 0 with inner 0 therefore gives 1, since two reversals cancel.
  basisParams.senseAgreement = params.senseAgreement != 0 ? inner : (inner == 0 ? 1 : 0);
  ComputeCurveById(basisId, out, basisParams);
}

// Reads from the store's current cursor, so the caller must have just sought to the segments
// argument. The list may stand in place or behind a reference, in which case the cursor moves to
// the first argument of the referenced line.
std::vector<IndexedSegment> GeometryReader::ReadIndexedSegments() {
  reader::LineStore& store = *lineStore_;
  std::vector<IndexedSegment> segments;
  if (store.PeekKind() == TokenKind::REF) {
    ExpressID listId = store.GetRefArgument();
    if (store.SeekKind(listId, 0) != TokenKind::SET_BEGIN) return segments;
  }
  if (store.PeekKind() != TokenKind::SET_BEGIN) return segments;
  store.ReadTokenKind();
  // Keeps the segments completed so far. The one being read is dropped, because it joins the list
  // only after its closing parenthesis.
  auto malformed = [&]() {
    spdlog::error("[ReadIndexedSegments()] malformed segment list {}", store.GetCursorLineId());
    return segments;
  };
  for (;;) {
    TokenKind kind = store.PeekKind();
    if (kind == TokenKind::SET_END) {
      store.ReadTokenKind();
      return segments;
    }
    if (kind != TokenKind::KEYWORD) return malformed();
    IndexedSegment segment;
    segment.keyword = reader::TypeCodeOf(store.GetTextArgument());
    if (store.PeekKind() != TokenKind::SET_BEGIN) return malformed();
    // KEYWORD((i1, i2, ...)): every integer inside the value's parentheses, at any depth.
    int depth = 0;
    // The test comes last because depth starts at 0 and the opening parenthesis is consumed inside
    // the loop. For KEYWORD((1,2)) depth goes 1, 2, takes both integers, then 1, 0 and stops.
    do {
      kind = store.PeekKind();
      if (kind == TokenKind::SET_BEGIN) {
        store.ReadTokenKind();
        ++depth;
      } else if (kind == TokenKind::SET_END) {
        store.ReadTokenKind();
        --depth;
      } else if (kind == TokenKind::INTEGER) {
        // A negative value or one beyond 32 bits is no index: 0 is rejected later.
        segment.indices.push_back(store.ReadIndex());
      } else if (kind == TokenKind::REAL) {
        (void)store.SkipArgument();
        // A real number is no index, but it keeps its slot as 0. The range check in
        // ComputeIndexedPolyCurve then rejects the segment, where dropping the value would
        // silently join the wrong points.
        segment.indices.push_back(0);
      } else {
        return malformed();
      }
    } while (depth > 0);
    segments.push_back(std::move(segment));
  }
}

// Joins listed points by line and arc segments, or in list order when no segment list is given.
// Whether the curve is 2D is decided by the point list and not by params.dimension; 2D points get
// z = 0.
void GeometryReader::ComputeIndexedPolyCurve(ExpressID curveId, SampledCurve& out,
                                             const CurveParams& params) {
  reader::LineStore& store = *lineStore_;
  ExpressID pointsId = store.RefAt(curveId, 0);
  TokenKind selfIntersect = store.SeekKind(curveId, 2);
  if (selfIntersect != TokenKind::EMPTY && selfIntersect != TokenKind::LINE_END &&
      store.ReadEnumText() == "T") {
    spdlog::error("[ComputeCurve()] Self intersecting ifcindexedpolycurve {}", curveId);
  }
  const bool is2D = pointsId != 0 && ReadIfcCartesianPointList(pointsId);
  std::vector<glm::dvec3> points;
  if (is2D) {
    std::vector<glm::dvec2> points2D = ReadIfcCartesianPointList2D(pointsId);
    points.reserve(points2D.size());
    for (const glm::dvec2& p : points2D) points.emplace_back(p, 0.0);
  } else if (pointsId != 0) {
    points = ReadIfcCartesianPointList3D(pointsId);
  }

  const size_t base = out.points.size();
  const size_t arcBase = out.arcPieces.size();
  std::vector<IndexedSegment> segments;
  // Sought only now, because reading the point list moves the shared cursor and
  // ReadIndexedSegments starts from wherever it stands.
  TokenKind segmentsKind = store.SeekKind(curveId, 1);
  if (segmentsKind == TokenKind::SET_BEGIN || segmentsKind == TokenKind::REF) {
    segments = ReadIndexedSegments();
  }

  // Only an absent list falls back to the plain point order. A list that is present but empty or
  // malformed from the start adds no points.
  if (segmentsKind != TokenKind::SET_BEGIN && segmentsKind != TokenKind::REF) {
    ReserveMore(out.points, points.size());
    for (const glm::dvec3& p : points) out.AddCurvePoint(p, true);
  } else {
    const uint32_t count = static_cast<uint32_t>(points.size());
    // Indices count from 1, so with 4 points the range is 1 to 4 and 0 marks an unusable entry.
    auto valid = [&](uint32_t index) { return index >= 1 && index <= count; };
    for (const IndexedSegment& segment : segments) {
      if (segment.keyword == ifc::IFCLINEINDEX) {
        if (!std::all_of(segment.indices.begin(), segment.indices.end(), valid)) {
          spdlog::error("[ComputeCurve()] invalid segment index in ifcindexedpolycurve {}",
                        curveId);
          // One bad index discards the whole segment, since leaving out a single point would
          // connect its neighbours directly. Later segments are still used.
          continue;
        }
        // 3D line segments keep the point they share with the previous segment.
        for (uint32_t index : segment.indices) out.AddCurvePoint(points[index - 1], is2D);
      } else if (segment.keyword == ifc::IFCARCINDEX) {
        if (segment.indices.size() < 3) {
          spdlog::error(
              "[ComputeCurve()] ifcarcindex needs three indices in ifcindexedpolycurve {}",
              curveId);
          continue;
        }
        if (!valid(segment.indices[0]) || !valid(segment.indices[1]) ||
            !valid(segment.indices[2])) {
          spdlog::error("[ComputeCurve()] invalid segment index in ifcindexedpolycurve {}",
                        curveId);
          continue;
        }
        const glm::dvec3& p1 = points[segment.indices[0] - 1];
        const glm::dvec3& p2 = points[segment.indices[1] - 1];
        const glm::dvec3& p3 = points[segment.indices[2] - 1];
        SampledCurve arc =
            is2D ? BuildArc3Pt(glm::dvec2(p1), glm::dvec2(p2), glm::dvec2(p3), circleSegments_)
                 : Build3DArc3Pt(p1, p2, p3, circleSegments_, 1e-12);
        for (const glm::dvec3& p : arc.points) out.AddCurvePoint(p, is2D);
        // Collinear points come back as at most three points of a straight run: no arc.
        const size_t arcCount = arc.points.size();
        if (arcCount > 3) {
          const size_t c = out.points.size();
          // The comparison keeps the unsigned subtraction from wrapping below zero: an arc of 20
          // points in an otherwise empty curve has c = 20, fails 20 >= 21 and starts at 0.
          const size_t startIndex = c >= arcCount + 1 ? c - arcCount - 1 : 0;
          out.arcPieces.push_back(static_cast<uint32_t>(startIndex));
          // Pieces are stored as flat pairs of start index and inclusive end index, which the
          // reversal below relies on when it steps by two.
          out.arcPieces.push_back(static_cast<uint32_t>(c - 1));
        }
      }
    }
  }

  if (IsReversed(params) && out.points.size() > base) {
    std::reverse(out.points.begin() + base, out.points.end());
    // Arc pieces of this curve follow their points: index i moves to base + last - i.
    const size_t last = out.points.size() - 1;
    for (size_t i = arcBase; i + 1 < out.arcPieces.size(); i += 2) {
      // A piece may start at a point before base, and such points do not move in the reversal, so
      // the range is cut to this curve's own part first.
      size_t a = std::max<size_t>(out.arcPieces[i], base);
      size_t b = std::max<size_t>(out.arcPieces[i + 1], base);
      // Start and end trade places so that the smaller index stays first. With base 0 and 30
      // points, the piece 5..20 becomes 29 - 20 = 9 to 29 - 5 = 24.
      out.arcPieces[i] = static_cast<uint32_t>(base + last - b);
      out.arcPieces[i + 1] = static_cast<uint32_t>(base + last - a);
    }
  }
}

}  // namespace geometry
