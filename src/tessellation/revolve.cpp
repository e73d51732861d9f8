// Revolved solids: a planar profile turned about an axis in fixed steps, walled ring by ring and
// closed by ear-clipped end caps unless the turn is full.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "tessellation.h"
#include "tessellation_internal.h"

namespace tessellation {

namespace {

// Copies a flat profile to a series of angles and joins neighbouring copies into walls.
// RevolveProfile checks the input, brings the rings into a known order and direction, then fills a
// RevolutionState that hands the angle, the axis, the step count and the flip decision to the
// helper methods. The rotation matrices are computed once and shared by walls and caps, so both
// meet on the same points. Working buffers belong to the caller's SweepScratch and are overwritten
// by the next solid. Input that cannot give a solid returns the mesh without faces.
constexpr double kTwoPi = 6.283185307179586;
// Turns up to this much count as a full turn or less; anything beyond is refused.
constexpr double kLargestTurn = 6.283185317179586;
// An angle this close to kTwoPi makes the last ring reuse the first one's rotation and leaves out
// the caps.
constexpr double kFullTurnTolerance = 1e-8;
constexpr double kCloseDistance = 1e-8;
constexpr double kFlatTriangle = 1e-14;

}  // namespace

// With 32 segments, 1 radian gives 32 / 6.283 = 5.09, rounded up to 6 steps. With 6 segments the
// floor of 12 applies: 1.91 rounds up to 2 and is raised to 3. The angle must be finite and not
// negative, because the quotient is cast to an unsigned integer.
uint64_t RevolutionStepCount(double angleRad, uint16_t circleSegments) {
  const double segments = std::max<double>(12.0, circleSegments);
  return std::max<uint64_t>(3, static_cast<uint64_t>(std::ceil(angleRad * segments / kTwoPi)));
}

// The last step of a full turn takes angle 0, because the sine of a rounded full turn is not
// exactly zero and the last ring would miss the first by a hair.
glm::dmat3 RevolutionState::StepRotation(uint64_t k) const {
  const double angle = full && k == stepCount
                           ? 0.0
                           : static_cast<double>(k) * angleRad / static_cast<double>(stepCount);
  // Rodrigues' rotation about the unit axis; an angle of 0 gives the identity exactly.
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double t = 1.0 - c;
  const glm::dvec3& d = axisDirection;
  // glm fills matrices column by column, so each source line here is a column; transposing it
  // would turn the solid the other way.
  return glm::dmat3(t * d.x * d.x + c, t * d.x * d.y + s * d.z, t * d.x * d.z - s * d.y,
                    t * d.x * d.y - s * d.z, t * d.y * d.y + c, t * d.y * d.z + s * d.x,
                    t * d.x * d.z + s * d.y, t * d.y * d.z - s * d.x, t * d.z * d.z + c);
}

glm::dvec3 RevolutionState::RotateProfilePoint(const glm::dvec2& p, uint64_t k) const {
  return Rotate(glm::dvec3(p, 0.0), StepRotation(k));
}

void RevolutionState::AddRevolutionTriangle(const glm::dvec3& p0, glm::dvec3 p1, glm::dvec3 p2) {
  if (flip) std::swap(p1, p2);
  // The cross product's length is twice the triangle's area. A profile point on the axis does not
  // move, so one of the two triangles beside it has two equal corners and is dropped here.
  if (glm::length(glm::cross(p1 - p0, p2 - p0)) > kFlatTriangle) mesh->AddFace(p0, p1, p2);
}

geometry::ShapeMesh RevolveProfile(const geometry::ProfileOutline& profile,
                                   glm::dvec3 axisDirection, const glm::dvec3& axisPoint,
                                   double angleRad, uint16_t circleSegments) {
  SweepScratch scratch;
  return RevolveProfile(profile, axisDirection, axisPoint, angleRad, circleSegments, scratch);
}

geometry::ShapeMesh RevolveProfile(const geometry::ProfileOutline& profile,
                                   glm::dvec3 axisDirection, const glm::dvec3& axisPoint,
                                   double angleRad, uint16_t circleSegments,
                                   SweepScratch& scratch) {
  geometry::ShapeMesh mesh = geometry::InitShapeMesh();
  if (profile.isComposite) {
    for (const geometry::ProfileOutline& member : profile.memberProfiles) {
      // The members can share one scratch because they run one after another and this level keeps
      // nothing in it.
      geometry::ShapeMesh part =
          RevolveProfile(member, axisDirection, axisPoint, angleRad, circleSegments, scratch);
      geometry::AddGeometry(mesh, std::move(static_cast<geometry::MeshBuffer&>(part)),
                            glm::dmat4(1.0), 1.0, 1.0, 1.0, glm::dvec3(0.0));
    }
    return mesh;
  }

  const double axisLength = glm::length(axisDirection);
  // The negated comparison also refuses a NaN length, which a plain test for zero would let
  // through.
  if (!(axisLength > 0.0) || !std::isfinite(axisLength) || !AllFinite({&axisPoint, 1}) ||
      !std::isfinite(angleRad) || angleRad == 0.0 || profile.outerCurve.points.size() < 3) {
    return mesh;
  }
  // A turn by -a about d equals a turn by a about -d. Negation keeps the length, so axisLength
  // still fits the division below.
  if (angleRad < 0.0) {
    axisDirection = -axisDirection;
    angleRad = -angleRad;
  }
  if (angleRad > kLargestTurn) return mesh;
  axisDirection /= axisLength;

  // Rings: the outer loop counter-clockwise, holes clockwise. A hole of fewer than three points
  // encloses nothing and is left out; the rest of the solid stands without it.
  std::vector<std::vector<glm::dvec3>>& rings = scratch.rings;
  rings.resize(1 + profile.holeCurves.size());
  size_t ringCount = 0;
  // Here l reads and ringCount writes, so a skipped hole leaves no gap: if the first of two holes
  // is too short, the second lands in rings[1]. The outer loop stays at rings[0], since the
  // function returns when it is unusable.
  for (size_t l = 0; l < rings.size(); ++l) {
    const geometry::SampledCurve& curve = l == 0 ? profile.outerCurve : profile.holeCurves[l - 1];
    if (!AllFinite(curve.points)) return mesh;
    std::vector<glm::dvec3>& ring = rings[ringCount];
    CopyOpenRing(curve.points, kCloseDistance, ring);
    if (ring.size() < 3) {
      if (l == 0) return mesh;
      continue;
    }
    const double area = RingArea2(ring);
    if (l == 0 ? area <= 0.0 : area > 0.0) std::reverse(ring.begin(), ring.end());
    ++ringCount;
  }
  rings.resize(ringCount);

  RevolutionState state;
  state.full = std::fabs(angleRad - kTwoPi) < kFullTurnTolerance;
  state.stepCount = RevolutionStepCount(angleRad, circleSegments);
  state.angleRad = angleRad;
  state.axisPoint = axisPoint;
  state.axisDirection = axisDirection;
  state.mesh = &mesh;
  glm::dvec2 centre(0.0);
  for (const glm::dvec3& p : rings[0]) centre += glm::dvec2(p);
  centre /= static_cast<double>(rings[0].size());
  // This is the z component of axis × (centre - axisPoint), the direction in which the profile
  // starts to move. For the axis (0, 1, 0) through the origin and a centre at (2, 0) it is 0 - 1 *
  // 2 = -2: the profile leaves towards -z, and every triangle has to be flipped.
  const double side =
      axisDirection.x * (centre.y - axisPoint.y) - axisDirection.y * (centre.x - axisPoint.x);
  state.flip = side < 0.0;

  const uint64_t steps = state.stepCount;
  std::vector<glm::dmat3>& rotations = scratch.rotations;
  rotations.clear();
  rotations.reserve(steps + 1);
  for (uint64_t k = 0; k <= steps; ++k) rotations.push_back(state.StepRotation(k));

  size_t pointCount = 0;
  for (const std::vector<glm::dvec3>& ring : rings) pointCount += ring.size();
  const size_t triangles = 2 * steps * pointCount + (state.full ? 0 : 4 * pointCount);
  mesh.vertexData.reserve(18 * triangles);
  mesh.indexData.reserve(3 * triangles);
  mesh.planeIds.reserve(triangles);

  // Each ring is turned once per step, into two buffers that trade places.
  std::vector<glm::dvec3>& previous = scratch.ringA;
  std::vector<glm::dvec3>& current = scratch.ringB;
  for (const std::vector<glm::dvec3>& ring : rings) {
    const size_t n = ring.size();
    previous.resize(n);
    current.resize(n);
    for (size_t i = 0; i < n; ++i) previous[i] = state.Rotate(ring[i], rotations[0]);
    for (uint64_t k = 0; k < steps; ++k) {
      // Turning the original ring each time, not the previous copy, keeps rounding errors from
      // adding up over the steps.
      for (size_t i = 0; i < n; ++i) current[i] = state.Rotate(ring[i], rotations[k + 1]);
      for (size_t i = 0; i < n; ++i) {
        // The rings are open, so the last point needs this wrap to get its wall back to the first.
        const size_t j = i + 1 == n ? 0 : i + 1;
        state.AddRevolutionTriangle(previous[i], previous[j], current[j]);
        state.AddRevolutionTriangle(previous[i], current[j], current[i]);
      }
      std::swap(previous, current);
    }
  }

  if (!state.full) {
    TriangulateCap(rings, scratch);
    // Cap corners by their number over the rings in order.
    std::vector<glm::dvec3>& points = scratch.ringA;
    // ringA held wall points until now and is free for reuse once the walls are done.
    points.clear();
    for (const std::vector<glm::dvec3>& ring : rings)
      points.insert(points.end(), ring.begin(), ring.end());
    const std::vector<uint32_t>& triples = scratch.triples;
    for (size_t t = 0; t + 2 < triples.size(); t += 3) {
      const glm::dvec3& p0 = points[triples[t]];
      glm::dvec3 p1 = points[triples[t + 1]];
      glm::dvec3 p2 = points[triples[t + 2]];
      const glm::dvec2 e1(p1 - p0);
      const glm::dvec2 e2(p2 - p0);
      // Twice the signed area in the profile plane; after the swap the corners run
      // counter-clockwise. The start cap below then lists them backwards and the end cap forwards,
      // so that the two face away from each other.
      if (e1.x * e2.y - e1.y * e2.x < 0.0) std::swap(p1, p2);
      state.AddRevolutionTriangle(state.Rotate(p0, rotations[0]), state.Rotate(p2, rotations[0]),
                                  state.Rotate(p1, rotations[0]));
      state.AddRevolutionTriangle(state.Rotate(p0, rotations[steps]),
                                  state.Rotate(p1, rotations[steps]),
                                  state.Rotate(p2, rotations[steps]));
    }
  }
  return mesh;
}

}  // namespace tessellation
