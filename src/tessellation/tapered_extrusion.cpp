// Tapered extrusion: the solid between a start profile at z = 0 and an end profile moved along
// the extrusion direction, point i of every loop joined to point i of the same loop.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "tessellation.h"
#include "tessellation_internal.h"

namespace tessellation {

namespace {

// Pairs the loops of two profiles, brings them to a common winding, then emits side walls followed
// by a cap at each end. Composite profiles are handled by recursion, one member pair at a time,
// with the results gathered into one mesh. Wall and cap facing both depend on the winding fixed
// beforehand and on whether the offset points down, so those are settled before any face is added.
// The rings stay in scratch without the offset, which walls and top cap each add for themselves.
constexpr double kCloseDistance = 1e-8;

// Loop 1 is holeCurves[0]. The index is not checked here, so callers must have compared the hole
// counts of both profiles first.
const geometry::SampledCurve& LoopOf(const geometry::ProfileOutline& profile, size_t loop) {
  return loop == 0 ? profile.outerCurve : profile.holeCurves[loop - 1];
}

// Appends the cap of `rings` lifted by `offset`: the top (`up`) faces +z and the bottom -z for
// an upward extrusion, both the other way for a downward one.
void AddTaperedCap(geometry::MeshBuffer& mesh, const std::vector<std::vector<glm::dvec3>>& rings,
                   const glm::dvec3& offset, bool up, bool downward, SweepScratch& scratch) {
  TriangulateCap(rings, scratch);
  // The triples number the points over all rings in order, so the rings are flattened in that same
  // order.
  std::vector<glm::dvec3>& points = scratch.ringA;
  points.clear();
  for (const std::vector<glm::dvec3>& ring : rings) {
    for (const glm::dvec3& p : ring) points.push_back(p + offset);
  }
  const std::vector<uint32_t>& triples = scratch.triples;
  for (size_t t = 0; t + 2 < triples.size(); t += 3) {
    const uint32_t a = triples[t];
    uint32_t b = triples[t + 1];
    uint32_t c = triples[t + 2];
    const glm::dvec2 e1(points[b] - points[a]);
    const glm::dvec2 e2(points[c] - points[a]);
    const double q = e1.x * e2.y - e1.y * e2.x;
    // q is twice the signed area in (x, y). For (0,0), (1,0), (0,1) it is 1: the top keeps that
    // order and faces +z, the bottom swaps it and faces -z. A downward extrusion then swaps once
    // more.
    if (up ? q <= 0.0 : q > 0.0) std::swap(b, c);
    if (downward) std::swap(b, c);
    mesh.AddFace(points[a], points[b], points[c]);
  }
}

}  // namespace

geometry::ShapeMesh ExtrudeTapered(const geometry::ProfileOutline& startProfile,
                                   const geometry::ProfileOutline& endProfile,
                                   const glm::dvec3& direction, double depth) {
  SweepScratch scratch;
  return ExtrudeTapered(startProfile, endProfile, direction, depth, scratch);
}

geometry::ShapeMesh ExtrudeTapered(const geometry::ProfileOutline& startProfile,
                                   const geometry::ProfileOutline& endProfile,
                                   const glm::dvec3& direction, double depth,
                                   SweepScratch& scratch) {
  geometry::ShapeMesh mesh = geometry::InitShapeMesh();
  if (startProfile.isComposite != endProfile.isComposite ||
      (startProfile.isComposite &&
       startProfile.memberProfiles.size() != endProfile.memberProfiles.size())) {
    spdlog::error("[ExtrudeTapered()] Incompatible composite profiles");
    return mesh;
  }
  if (startProfile.isComposite) {
    for (size_t i = 0; i < startProfile.memberProfiles.size(); ++i) {
      // Sharing the scratch is possible because this level keeps nothing in it and each member is
      // finished before the next begins. A member that fails adds an empty part and the others are
      // still built.
      geometry::ShapeMesh part = ExtrudeTapered(
          startProfile.memberProfiles[i], endProfile.memberProfiles[i], direction, depth, scratch);
      geometry::AddGeometry(mesh, std::move(static_cast<geometry::MeshBuffer&>(part)),
                            glm::dmat4(1.0), 1.0, 1.0, 1.0, glm::dvec3(0.0));
    }
    return mesh;
  }
  const double length = glm::length(direction);
  // A zero length would divide by zero below, and a direction without z would keep both caps in
  // one plane.
  if (startProfile.holeCurves.size() != endProfile.holeCurves.size() || length == 0.0 ||
      direction.z == 0.0) {
    spdlog::error("[ExtrudeTapered()] Incompatible boundaries or extrusion direction");
    return mesh;
  }
  // Without a usable depth the two caps would meet: no solid.
  if (!std::isfinite(length) || !std::isfinite(depth) || depth == 0.0) return mesh;
  // Direction (0,3,4) with depth 10 gives (0,6,8). Since the depth carries its sign, downward is
  // read from the offset: a negative depth along a negative z goes up.
  const glm::dvec3 offset = direction / length * depth;
  if (!AllFinite({&offset, 1})) return mesh;
  const bool downward = offset.z < 0.0;

  const size_t loopCount = 1 + startProfile.holeCurves.size();
  std::vector<std::vector<glm::dvec3>>& bottom = scratch.rings;
  std::vector<std::vector<glm::dvec3>>& top = scratch.endRings;
  // Sized exactly, because the caps read every ring in these lists and loops left from an earlier
  // profile would join in.
  bottom.resize(loopCount);
  top.resize(loopCount);
  size_t pointCount = 0;
  for (size_t l = 0; l < loopCount; ++l) {
    const geometry::SampledCurve& start = LoopOf(startProfile, l);
    const geometry::SampledCurve& end = LoopOf(endProfile, l);
    if (!AllFinite(start.points) || !AllFinite(end.points)) return mesh;
    CopyOpenRing(start.points, kCloseDistance, bottom[l]);
    CopyOpenRing(end.points, kCloseDistance, top[l]);
    if (bottom[l].size() < 3 || bottom[l].size() != top[l].size()) {
      spdlog::error("[ExtrudeTapered()] Profiles need matching sampled boundary vertices");
      return mesh;
    }
    // Outer pairs counter-clockwise, holes clockwise, judged on the start loop.
    if ((RingArea2(bottom[l]) > 0.0) != (l == 0)) {
      std::reverse(bottom[l].begin(), bottom[l].end());
      std::reverse(top[l].begin(), top[l].end());
    }
    pointCount += bottom[l].size();
  }
  // An upper bound: a square without holes reserves 20, while its walls take 8 and its caps 4.
  const size_t triangles = 4 * pointCount + 4 * loopCount;
  mesh.vertexData.reserve(18 * triangles);
  mesh.indexData.reserve(3 * triangles);
  mesh.planeIds.reserve(triangles);

  for (size_t l = 0; l < loopCount; ++l) {
    const std::vector<glm::dvec3>& b = bottom[l];
    const std::vector<glm::dvec3>& t = top[l];
    const size_t n = b.size();
    for (size_t k = 0; k < n; ++k) {
      const size_t next = k + 1 == n ? 0 : k + 1;
      const glm::dvec3 tk = t[k] + offset;
      const glm::dvec3 tNext = t[next] + offset;
      if (downward) {
        mesh.AddFace(b[k], tNext, b[next]);
        mesh.AddFace(b[k], tk, tNext);
      } else {
        // With a counter-clockwise outer loop, b[k] (0,0,0), b[next] (1,0,0) and tNext (1,0,1)
        // give a normal along -y, away from the interior. Clockwise holes make the same order face
        // into the hole. A downward offset mirrors the wall, hence the exchanged corners in the
        // other branch.
        mesh.AddFace(b[k], b[next], tNext);
        mesh.AddFace(b[k], tNext, tk);
      }
    }
  }
  AddTaperedCap(mesh, bottom, glm::dvec3(0.0), false, downward, scratch);
  // Adds the same offset to the same points as the walls did, so the cap's rim coincides with
  // their upper edge.
  AddTaperedCap(mesh, top, offset, true, downward, scratch);
  return mesh;
}

}  // namespace tessellation
