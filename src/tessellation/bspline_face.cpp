// Faces on B-spline surfaces: the surface built from its IFC data with its checks, the search
// for the parameters of the face's bound points, and the triangles of the parameter points
// refined three times and lifted onto the surface.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "tessellation.h"
#include "tessellation_internal.h"

namespace tessellation {
namespace {

using geometry::BoundLoop;
using geometry::BSplineSurface;
using geometry::BSplineSurfacePart;
using geometry::MeshBuffer;

constexpr double kTwoPi = 6.283185307179586476925286766559;

constexpr double kCornerOffset = 1e-9;      // of the parameter range, keeps corners off the seam
constexpr double kSameParameter = 1e-5;     // bound points this close in u and v count once
constexpr double kMinParameterArea = 1e-4;  // of the range's area, for a parameter triangle
constexpr double kStartDensity = 100.0;
constexpr double kEndDensity = 10000.0;
constexpr int kRefinePasses = 3;
constexpr int kSideSteps = 8;  // chords along each side for the aspect

void LogLiteral(std::string_view text) {
  spdlog::default_logger_raw()->log(spdlog::level::debug, spdlog::string_view_t(text));
}

// The number of knots ExpandKnots makes of the lists (non-positive multiplicities add none).
uint64_t ExpandedKnotCount(const std::vector<int32_t>& multiplicities) {
  uint64_t count = 0;
  for (int32_t m : multiplicities) count += m > 0 ? static_cast<uint64_t>(m) : 0;
  return count;
}

// The knot and multiplicity lists of one direction agree with the control grid: equal lengths,
// then a knot vector of count + degree + 1 entries.
bool CheckKnotCounts(const std::vector<double>& knots, const std::vector<int32_t>& multiplicities,
                     uint64_t count, uint32_t degree, char direction) {
  if (knots.size() != multiplicities.size()) {
    spdlog::error("Invalid knots_{}: {} knots but {} multiplicities", direction, knots.size(),
                  multiplicities.size());
    return false;
  }
  const uint64_t size = ExpandedKnotCount(multiplicities);
  const uint64_t order = uint64_t{degree} + 1;
  if (size < order) {
    spdlog::error("Invalid knots_{}: size {} is less than degree_{}+1 ({})", direction, size,
                  direction, order);
    return false;
  }
  if (size != count + order) {
    spdlog::error("Invalid knots_{}: size {} does not match num_{} + degree_{} + 1 ({})", direction,
                  size, direction, direction, count + order);
    return false;
  }
  return true;
}

// The parameter range the knot vector leaves for its degree; false, with its err line, when
// there are too few knots.
bool KnotRange(const std::vector<double>& knots, size_t degree, char direction, double& low,
               double& high) {
  if (degree + 1 >= knots.size()) {
    spdlog::error("Not enough knots in knots_{} to determine range, size={}, degree_{}={}",
                  direction, knots.size(), direction, degree);
    return false;
  }
  low = knots[degree];
  high = knots[knots.size() - degree - 1];
  return true;
}

bool AllFinite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The place and best distance a walk of the parameter search failed its step from, compared bit
// for bit.
class WalkEnd {
 public:
  bool Is(double u, double v, double best) const {
    return set_ && u_ == std::bit_cast<uint64_t>(u) && v_ == std::bit_cast<uint64_t>(v) &&
           best_ == std::bit_cast<uint64_t>(best);
  }
  void Set(double u, double v, double best) {
    u_ = std::bit_cast<uint64_t>(u);
    v_ = std::bit_cast<uint64_t>(v);
    best_ = std::bit_cast<uint64_t>(best);
    set_ = true;
  }

 private:
  uint64_t u_ = 0;
  uint64_t v_ = 0;
  uint64_t best_ = 0;
  bool set_ = false;
};

// Moves a parameter that left the range back in from the other end, once.
double Wrap(double t, double low, double high) {
  if (t < low) return high - (low - t);
  if (t > high) return t - high + low;
  return t;
}

void FlattenControlGridInto(const BSplineFaceContext& context, std::vector<glm::dvec3>& points) {
  points.clear();
  if (context.surfacePart == nullptr) return;
  size_t count = 0;
  for (const std::vector<glm::dvec3>& row : context.surfacePart->controlPoints) count += row.size();
  points.reserve(count);
  for (const std::vector<glm::dvec3>& row : context.surfacePart->controlPoints) {
    points.insert(points.end(), row.begin(), row.end());
  }
}

// The refined points repeat: a point inside the triangulation is a corner of up to six
// triangles, each holding a copy of its own. Copies are made from the same two points by the
// same midpoint, so they are equal to the bit, and each distinct pair of bits is evaluated
// once; every point gets the index of its surface point in `pointIndex`.
void EvaluateDistinctPoints(BSplineSurface& surface, const std::vector<glm::dvec2>& points,
                            BSplineFaceScratch& scratch) {
  std::vector<glm::dvec2>& distinct = scratch.distinctParameters;
  auto hashOf = [](const glm::dvec2& point) {
    return reader::SpreadBits(std::bit_cast<uint64_t>(point.x), std::bit_cast<uint64_t>(point.y));
  };
  reader::FlatTable<DistinctPointSlot>& slots = scratch.distinctSlots;
  slots.Reset(points.size());
  scratch.pointIndex.resize(points.size());
  distinct.clear();
  for (size_t i = 0; i < points.size(); ++i) {
    const uint64_t u = std::bit_cast<uint64_t>(points[i].x);
    const uint64_t v = std::bit_cast<uint64_t>(points[i].y);
    DistinctPointSlot& slot = slots.FindOrAdd(
        hashOf(points[i]),
        [&](const DistinctPointSlot& s) {
          const glm::dvec2& seen = distinct[s.number - 1];
          return std::bit_cast<uint64_t>(seen.x) == u && std::bit_cast<uint64_t>(seen.y) == v;
        },
        [&](const DistinctPointSlot& s) { return hashOf(distinct[s.number - 1]); });
    if (slot.number == 0) {
      distinct.push_back(points[i]);
      slot.number = static_cast<uint32_t>(distinct.size());
    }
    scratch.pointIndex[i] = slot.number - 1;
  }
  scratch.surfacePoints.resize(scratch.distinctParameters.size());
  for (size_t i = 0; i < scratch.distinctParameters.size(); ++i) {
    scratch.surfacePoints[i] =
        surface.Evaluate(scratch.distinctParameters[i].x, scratch.distinctParameters[i].y);
  }
}

// Room for `count` more triangles of vertices of their own, growing by at least half the
// capacity, so that a B-rep of many such faces copies its lists a few times, not once a face.
void ReserveTriangles(MeshBuffer& mesh, size_t count) {
  auto grow = [](auto& list, size_t more) {
    const size_t needed = list.size() + more;
    if (needed > list.capacity()) list.reserve(std::max(needed, list.capacity() * 3 / 2));
  };
  grow(mesh.vertexData, 18 * count);
  grow(mesh.indexData, 3 * count);
  grow(mesh.planeIds, count);
}

}  // namespace

std::vector<double> SmoothKnotVector(const std::vector<double>& knots) {
  const size_t n = knots.size();
  if (n == 2) return {0.0, 1.0};
  std::vector<double> smoothed = knots;
  if (n < 2) return smoothed;
  double sum = 0.0;
  double squares = 0.0;
  for (double k : knots) {
    sum += k;
    squares += k * k;
  }
  const double mean = sum / static_cast<double>(n);
  const double deviation = std::sqrt(squares / static_cast<double>(n) - mean * mean);
  for (size_t j = 0; j < n; ++j) {
    // A NaN score (no spread) leaves the knot alone.
    if (!(std::fabs((knots[j] - mean) / deviation) > 3.0)) continue;
    if (j == 0) {
      smoothed[j] = knots[1];
    } else if (j == n - 1) {
      smoothed[j] = knots[n - 2];
    } else {
      smoothed[j] = (knots[j - 1] + knots[j + 1]) / 2.0;
    }
  }
  return smoothed;
}

std::vector<double> ExpandKnots(const std::vector<double>& knots,
                                const std::vector<int32_t>& multiplicities) {
  const std::vector<double> smoothed = SmoothKnotVector(knots);
  const size_t pairs = std::min(smoothed.size(), multiplicities.size());
  std::vector<double> expanded;
  expanded.reserve(ExpandedKnotCount(multiplicities));
  for (size_t i = 0; i < pairs; ++i) {
    for (int32_t m = 0; m < multiplicities[i]; ++m) expanded.push_back(smoothed[i]);
  }
  return expanded;
}

bool CheckKnotsMonotonic(const std::vector<double>& knots, std::string_view name) {
  for (size_t i = 1; i < knots.size(); ++i) {
    if (knots[i - 1] > knots[i]) {
      spdlog::error("{} is not monotonic increasing at index {} ({} < {})", name, i, knots[i],
                    knots[i - 1]);
      return false;
    }
  }
  return true;
}

std::vector<glm::dvec3> FlattenControlGrid(const BSplineFaceContext& context) {
  std::vector<glm::dvec3> points;
  FlattenControlGridInto(context, points);
  return points;
}

void StartBSplineFace(BSplineFaceContext& context, MeshBuffer* mesh,
                      const std::vector<BoundLoop>* bounds, const BSplineSurfacePart& part,
                      double scale) {
  context.mesh = mesh;
  context.bounds = bounds;
  context.surfacePart = &part;
  context.rowCount = part.controlPoints.size();
  context.columnCount = part.controlPoints.empty() ? 0 : part.controlPoints.front().size();
  context.scale = scale;
  context.fineTolerance = 1e-4;
  context.coarseTolerance = 0.01;
  context.uMin = context.uMax = context.vMin = context.vMax = 0.0;
  context.cornerPoint = context.uEndPoint = context.vEndPoint = glm::dvec3(0.0);
  context.uLength = context.vLength = context.aspect = 0.0;
  context.active = false;
}

void MakeBSplineSurface(BSplineFaceContext& context) {
  context.active = false;
  if (context.surfacePart == nullptr) return;
  const BSplineSurfacePart& part = *context.surfacePart;
  BSplineFaceScratch& scratch = context.scratch;
  const uint64_t rows = context.rowCount;
  const uint64_t columns = context.columnCount;
  const uint64_t orderU = uint64_t{part.uDegree} + 1;
  const uint64_t orderV = uint64_t{part.vDegree} + 1;
  if (rows < orderU) {
    spdlog::error(
        "Insufficient control point rows: num_u = {} but UDegree = {} requires at least {} rows",
        rows, part.uDegree, orderU);
    return;
  }
  if (columns < orderV) {
    spdlog::error(
        "Insufficient control point columns: num_v = {} but VDegree = {} requires at least {} "
        "columns",
        columns, part.vDegree, orderV);
    return;
  }
  // Degrees are read unsigned, so the check for negative degrees has nothing left to refuse.

  FlattenControlGridInto(context, scratch.controlPoints);
  const uint64_t expected = rows * columns;
  if (scratch.controlPoints.size() != expected) {
    spdlog::error("Control points count mismatch: expected {}, got {}", expected,
                  scratch.controlPoints.size());
    return;
  }
  scratch.weights.clear();
  if (!part.weights.empty()) {
    for (const std::vector<double>& row : part.weights) {
      scratch.weights.insert(scratch.weights.end(), row.begin(), row.end());
    }
  } else {
    scratch.weights.assign(expected, 1.0);
  }
  if (scratch.weights.size() != expected) {
    spdlog::error("Weights count mismatch: expected {}, got {}", expected, scratch.weights.size());
    return;
  }

  // Checked before expanding: a multiplicity list may be longer than its knots, or add up to
  // billions of knots.
  if (!CheckKnotCounts(part.uKnots, part.uMultiplicities, rows, part.uDegree, 'u') ||
      !CheckKnotCounts(part.vKnots, part.vMultiplicities, columns, part.vDegree, 'v')) {
    return;
  }
  scratch.knotsU = ExpandKnots(part.uKnots, part.uMultiplicities);
  scratch.knotsV = ExpandKnots(part.vKnots, part.vMultiplicities);
  if (!CheckKnotsMonotonic(scratch.knotsU, "knots_u") ||
      !CheckKnotsMonotonic(scratch.knotsV, "knots_v")) {
    return;
  }
  // An infinite or NaN knot passes the order test but leaves no range to search.
  if (!AllFinite(scratch.knotsU) || !AllFinite(scratch.knotsV)) return;

  if (!context.surface) context.surface = std::make_shared<BSplineSurface>();
  if (!context.surface->Build(part.uDegree, part.vDegree, scratch.knotsU, scratch.knotsV,
                              scratch.controlPoints, scratch.weights, rows, columns)) {
    return;
  }

  if (!KnotRange(scratch.knotsU, part.uDegree, 'u', context.uMin, context.uMax) ||
      !KnotRange(scratch.knotsV, part.vDegree, 'v', context.vMin, context.vMax)) {
    return;
  }

  // Taken within the parameter range, whatever it is, so that a range other than [0, 1] still
  // measures the surface's own sides.
  BSplineSurface& surface = *context.surface;
  const double uNear = context.uMin + kCornerOffset * (context.uMax - context.uMin);
  const double vNear = context.vMin + kCornerOffset * (context.vMax - context.vMin);
  context.cornerPoint = surface.Evaluate(uNear, vNear);
  context.uEndPoint = surface.Evaluate(context.uMax, vNear);
  context.vEndPoint = surface.Evaluate(uNear, context.vMax);
  // Each side is measured along itself: the chord from the corner is zero for a side that
  // closes on itself, as a periodic direction does, and would blow the aspect up.
  auto sideLength = [&](bool alongU) {
    double length = 0.0;
    glm::dvec3 previous = context.cornerPoint;
    for (int i = 1; i <= kSideSteps; ++i) {
      const double t = static_cast<double>(i) / kSideSteps;
      const glm::dvec3 p = i == kSideSteps ? (alongU ? context.uEndPoint : context.vEndPoint)
                           : alongU ? surface.Evaluate(uNear + t * (context.uMax - uNear), vNear)
                                    : surface.Evaluate(uNear, vNear + t * (context.vMax - vNear));
      length += glm::distance(p, previous);
      previous = p;
    }
    return length;
  };
  context.uLength = sideLength(true);
  context.vLength = sideLength(false);
  context.aspect = (context.uLength + 1.0) / (context.vLength + 1.0);
  if (!std::isfinite(context.aspect)) context.aspect = 1.0;

  context.fineTolerance /= context.scale;
  context.coarseTolerance /= context.scale;
  context.active = true;
}

glm::dvec2 InverseMethod(BSplineFaceContext& context, const glm::dvec3& point) {
  LogLiteral("[InverseMethod({})]");
  const double uSize = context.uMax - context.uMin;
  const double vSize = context.vMax - context.vMin;
  // The search starts at the centre of the range, which need not hold 0.5.
  double u = (context.uMin + context.uMax) / 2.0;
  double v = (context.vMin + context.vMax) / 2.0;
  if (!context.surface) return {u, v};
  BSplineSurface& surface = *context.surface;
  // The six directions' sines and cosines, the same at every radius.
  double sines[6], cosines[6];
  for (int k = 0; k < 6; ++k) {
    const double angle = k / 6.0 * kTwoPi;
    sines[k] = std::sin(angle);
    cosines[k] = std::cos(angle);
  }
  double best = std::numeric_limits<double>::max();
  // The square whose root `best` is: a step no nearer in the square is no nearer in the root,
  // which is rounded the same way for both, so only a nearer square is rooted.
  double bestSquare = std::numeric_limits<double>::infinity();
  for (double density = kStartDensity; best > context.coarseTolerance && density < kEndDensity;
       density *= 3.0) {
    for (int g = 1; g <= 4; ++g) {
      const double radius = 1.0 / (g * g * density);
      // A walk never needs to cross the range more than once; the cap only stops a descent
      // that circles a wrapped range without end.
      const uint64_t maxSteps = static_cast<uint64_t>(g * g * density) + 2;
      // Where each direction's walk last failed its step: from the same place against the same
      // best distance the step is the same and fails again, so it is not evaluated. The walks
      // that remain go exactly as they would.
      WalkEnd failed[6];
      for (int repeat = 0; repeat < 3 && best > context.fineTolerance; ++repeat) {
        for (int k = 0; k < 6; ++k) {
          if (failed[k].Is(u, v, best)) continue;
          double du = sines[k] * radius * uSize;
          double dv = cosines[k] * radius * vSize;
          if (context.aspect > 1.0) {
            dv *= context.aspect;
          } else {
            du /= context.aspect;
          }
          for (uint64_t step = 0; step < maxSteps; ++step) {
            const double nextU = Wrap(u + du, context.uMin, context.uMax);
            const double nextV = Wrap(v + dv, context.vMin, context.vMax);
            const glm::dvec3 offset = surface.Evaluate(nextU, nextV) - point;
            const double square = glm::dot(offset, offset);
            const double distance = square >= bestSquare ? best : std::sqrt(square);
            if (!(distance < best)) {
              failed[k].Set(u, v, best);
              break;
            }
            u = nextU;
            v = nextV;
            best = distance;
            bestSquare = square;
          }
        }
      }
    }
  }
  return {u, v};
}

const std::vector<glm::dvec2>& BSplineInverseEvaluation(BSplineFaceContext& context) {
  std::vector<glm::dvec2>& parameters = context.scratch.parameters;
  parameters.clear();
  if (context.bounds == nullptr || context.bounds->empty()) return parameters;
  const std::vector<glm::dvec3>& points = context.bounds->front().loop.points;
  parameters.reserve(points.size());
  for (const glm::dvec3& point : points) {
    LogLiteral("[BSplineInverseEvaluation({})]");
    parameters.push_back(InverseMethod(context, point));
  }
  std::sort(parameters.begin(), parameters.end(), [](const glm::dvec2& a, const glm::dvec2& b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
  });
  size_t kept = 0;
  for (size_t i = 0; i < parameters.size(); ++i) {
    if (kept > 0 && std::fabs(parameters[i].x - parameters[kept - 1].x) < kSameParameter &&
        std::fabs(parameters[i].y - parameters[kept - 1].y) < kSameParameter) {
      continue;
    }
    parameters[kept++] = parameters[i];
  }
  parameters.resize(kept);
  // Stable, so that points of equal v keep their u order and the triangulation its input order.
  std::stable_sort(parameters.begin(), parameters.end(),
                   [](const glm::dvec2& a, const glm::dvec2& b) { return a.y < b.y; });
  return parameters;
}

void TessellateBSplineSurface(BSplineFaceContext& context) {
  if (!context.active || !context.surface || context.mesh == nullptr) return;
  BSplineFaceScratch& scratch = context.scratch;
  BSplineInverseEvaluation(context);
  const double minArea =
      kMinParameterArea * (context.uMax - context.uMin) * (context.vMax - context.vMin);
  TriangulateUVBoundary(scratch.parameters, minArea, scratch.triangles);

  // Each pass gives every triangle six points of its own and four triangles over them.
  std::vector<glm::dvec2>* points = &scratch.parameters;
  std::vector<uint32_t>* triangles = &scratch.triangles;
  std::vector<glm::dvec2>* nextPoints = &scratch.refinedParameters;
  std::vector<uint32_t>* nextTriangles = &scratch.refinedTriangles;
  for (int pass = 0; pass < kRefinePasses; ++pass) {
    const size_t count = triangles->size() / 3;
    nextPoints->clear();
    nextTriangles->clear();
    nextPoints->reserve(6 * count);
    nextTriangles->reserve(12 * count);
    for (size_t t = 0; t < count; ++t) {
      const glm::dvec2 a = (*points)[(*triangles)[3 * t]];
      const glm::dvec2 b = (*points)[(*triangles)[3 * t + 1]];
      const glm::dvec2 c = (*points)[(*triangles)[3 * t + 2]];
      const uint32_t base = static_cast<uint32_t>(nextPoints->size());
      nextPoints->insert(nextPoints->end(), {a, b, c, (a + b) / 2.0, (a + c) / 2.0, (b + c) / 2.0});
      const uint32_t ia = base, ib = base + 1, ic = base + 2;
      const uint32_t iab = base + 3, iac = base + 4, ibc = base + 5;
      nextTriangles->insert(nextTriangles->end(),
                            {ia, iab, iac, iab, ibc, iac, iab, ib, ibc, iac, ibc, ic});
    }
    std::swap(points, nextPoints);
    std::swap(triangles, nextTriangles);
  }

  EvaluateDistinctPoints(*context.surface, *points, scratch);
  MeshBuffer& mesh = *context.mesh;
  const size_t count = triangles->size() / 3;
  ReserveTriangles(mesh, count);
  const std::vector<glm::dvec3>& s = scratch.surfacePoints;
  const std::vector<uint32_t>& at = scratch.pointIndex;
  for (size_t t = 0; t < count; ++t) {
    const uint32_t ia = (*triangles)[3 * t];
    const uint32_t ib = (*triangles)[3 * t + 1];
    const uint32_t ic = (*triangles)[3 * t + 2];
    const glm::dvec2 ab = (*points)[ib] - (*points)[ia];
    const glm::dvec2 ac = (*points)[ic] - (*points)[ia];
    // Emitted counter-clockwise in (u, v), so the face turns along S_u x S_v.
    if (ab.x * ac.y - ab.y * ac.x < 0.0) {
      mesh.AddFace(s[at[ia]], s[at[ic]], s[at[ib]]);
    } else {
      mesh.AddFace(s[at[ia]], s[at[ib]], s[at[ic]]);
    }
  }
}

}  // namespace tessellation
