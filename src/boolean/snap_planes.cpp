// Cutter snapping: faces of a cutter lying a fraction of a millimetre off a base plane are moved
// onto it, each welded cutter vertex onto the intersection of the base planes that claim it, so
// that a flush opening leaves no sliver or skin behind.
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <utility>

#include "boolean.h"
#include "boolean_internal.h"

namespace boolean {

namespace {

using geometry::FacePlane;
using geometry::MeshBuffer;
using geometry::ShapeMesh;

// A bound on the absolute cosine between unit normals: directions within about 0.08 degrees of
// each other, or of each other's opposite, count as parallel.
constexpr double kParallel = 0.999999;
constexpr double kFlatTriangle = 1e-6;
constexpr double kUnitNormal = 1e-6;
constexpr double kSameOffset = 1e-9;
constexpr double kWeld = 1e-9;
// For two unit normals the second pivot is 1 - cos^2. At a cosine of 0.999999 that is still about
// 2e-6, so a pair that is not kParallel passes; a third normal lying almost in the span of the
// other two does not.
constexpr double kPivot = 1e-6;

bool IsFinite(const glm::dvec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Signed, positive on the side the normal points to. It is a true length only for a unit normal,
// which PassesNearBox checks before a plane becomes a candidate.
double PlaneDistance(const FacePlane& plane, const glm::dvec3& p) {
  return glm::dot(plane.normal, p) - plane.distance;
}

// Whether the plane is usable and passes within tol of the box [lo, hi].
bool PassesNearBox(const FacePlane& plane, const glm::dvec3& lo, const glm::dvec3& hi, double tol) {
  if (!std::isfinite(plane.distance) || !IsFinite(plane.normal)) return false;
  if (!(std::fabs(glm::length(plane.normal) - 1.0) <= kUnitNormal)) return false;
  double below = std::numeric_limits<double>::infinity();
  double above = -below;
  for (int corner = 0; corner < 8; ++corner) {
    const glm::dvec3 p((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y,
                       (corner & 4) ? hi.z : lo.z);
    const double d = PlaneDistance(plane, p);
    below = std::min(below, d);
    above = std::max(above, d);
  }
  // Distance is linear over the box, so its extremes are at corners, and the test is whether
  // [below, above] overlaps [-tol, tol]. With tol 0.001, a span of 0.0005 to 0.2 passes and one of
  // 0.002 to 0.2 does not.
  return below <= tol && above >= -tol;
}

// A coarse filter ahead of CollectMatches: it keeps the planes that some base triangle refers to
// and that pass near the cutter's bounding box, in order of first use.
void CollectCandidates(const MeshBuffer& base, const MeshBuffer& cutter, double tol,
                       SnapScratch& scratch) {
  glm::dvec3 lo(std::numeric_limits<double>::infinity()), hi(-lo);
  for (uint32_t v = 0; v < cutter.vertexCount; ++v) {
    lo = glm::min(lo, cutter.Position(v));
    hi = glm::max(hi, cutter.Position(v));
  }
  scratch.candidates.clear();
  scratch.planeSeen.assign(base.planes.size(), 0);
  for (uint32_t t = 0; t < base.triangleCount && t < base.planeIds.size(); ++t) {
    const int32_t plane = base.planeIds[t];
    // Must come before planeSeen is indexed, since an id may be negative or past the end of the
    // plane list.
    if (plane < 0 || static_cast<size_t>(plane) >= base.planes.size()) continue;
    if (scratch.planeSeen[plane]) continue;
    // Marked before the distance test, so a rejected plane is not tested again for its other
    // triangles.
    scratch.planeSeen[plane] = 1;
    if (PassesNearBox(base.planes[plane], lo, hi, tol)) {
      scratch.candidates.push_back(static_cast<uint32_t>(plane));
    }
  }
}

// For each cutter triangle the one base plane it nearly lies on; a triangle near two planes at
// different offsets (a wall thinner than tol) is ambiguous and left alone.
void CollectMatches(const MeshBuffer& base, const MeshBuffer& cutter, double tol,
                    SnapScratch& scratch) {
  scratch.matches.clear();
  for (uint32_t j = 0; j < cutter.triangleCount; ++j) {
    const uint32_t* corner = &cutter.indexData[3 * size_t{j}];
    const glm::dvec3 p[3] = {cutter.Position(corner[0]), cutter.Position(corner[1]),
                             cutter.Position(corner[2])};
    glm::dvec3 m = glm::cross(p[1] - p[0], p[2] - p[0]);
    const double length = glm::length(m);
    if (!(length > kFlatTriangle)) continue;
    m /= length;
    const glm::dvec3 centroid = (p[0] + p[1] + p[2]) / 3.0;
    bool found = false, ambiguous = false;
    uint32_t best = 0;
    double bestOffset = 0.0, bestReach = 0.0;
    for (uint32_t candidate : scratch.candidates) {
      const FacePlane& plane = base.planes[candidate];
      const double facing = glm::dot(m, plane.normal);
      // The absolute value lets a cutter face match a plane that looks the opposite way.
      if (!(std::fabs(facing) >= kParallel)) continue;
      double reach = 0.0;
      // The farthest corner decides, so a tilted triangle whose centroid alone is close does not
      // match.
      for (const glm::dvec3& q : p) reach = std::max(reach, std::fabs(PlaneDistance(plane, q)));
      if (!(reach <= tol)) continue;
      // Measured along the triangle's own normal, so coincident planes with opposite normals
      // agree. For a triangle facing +z at z = 0.001, the plane z = 0 gives 0.001 whether its
      // normal is +z or -z (there -1 times -0.001).
      const double offset = (facing > 0.0 ? 1.0 : -1.0) * PlaneDistance(plane, centroid);
      if (!found) {
        found = true;
        best = candidate;
        bestOffset = offset;
        bestReach = reach;
        continue;
      }
      // Once set, the flag stays set for this triangle, even if a later candidate lies closer.
      if (std::fabs(offset - bestOffset) > kSameOffset) ambiguous = true;
      if (reach < bestReach) {
        best = candidate;
        bestOffset = offset;
        bestReach = reach;
      }
    }
    if (found && !ambiguous) scratch.matches.emplace_back(j, best);
  }
}

// Vertices within kWeld of each other share one position; the sort by x bounds the look-back.
void WeldVertices(const MeshBuffer& cutter, SnapScratch& scratch) {
  SortIndicesByX(cutter, scratch.order);
  scratch.weldOf.assign(cutter.vertexCount, 0);
  scratch.welded.clear();
  for (size_t i = 0; i < scratch.order.size(); ++i) {
    const uint32_t v = scratch.order[i];
    const glm::dvec3 p = cutter.Position(v);
    bool joined = false;
    for (size_t k = i; k-- > 0;) {
      const uint32_t w = scratch.order[k];
      const glm::dvec3 q = cutter.Position(w);
      // The order ascends in x, so once the x gap alone exceeds kWeld no earlier vertex can be
      // near enough.
      if (!(p.x - q.x <= kWeld)) break;
      if (glm::distance(p, q) <= kWeld) {
        // Joins the group of w, whose position is that of its first vertex. Chains therefore join:
        // x values of 0, 0.8e-9 and 1.6e-9 all end up at 0.
        scratch.weldOf[v] = scratch.weldOf[w];
        joined = true;
        break;
      }
    }
    if (!joined) {
      scratch.weldOf[v] = static_cast<uint32_t>(scratch.welded.size());
      scratch.welded.push_back(p);
    }
  }
}

// The new position of every welded position claimed by base planes.
void ProjectClaimedPositions(const MeshBuffer& base, const MeshBuffer& cutter, double tol,
                             SnapScratch& scratch) {
  scratch.claims.clear();
  uint32_t order = 0;
  for (const auto& [triangle, plane] : scratch.matches) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t welded = scratch.weldOf[cutter.indexData[3 * size_t{triangle} + k]];
      // The running number breaks ties in the sort below, which is not stable, so the planes of a
      // position keep their match order.
      scratch.claims.push_back(PlaneClaim{welded, order++, plane});
    }
  }
  std::sort(scratch.claims.begin(), scratch.claims.end(),
            [](const PlaneClaim& a, const PlaneClaim& b) {
              return a.welded != b.welded ? a.welded < b.welded : a.order < b.order;
            });
  // Positions without a claim, or whose projection is refused below, keep this starting value.
  scratch.moved = scratch.welded;
  for (size_t first = 0; first < scratch.claims.size();) {
    const uint32_t welded = scratch.claims[first].welded;
    size_t last = first;
    // The distinct planes of this position in claim order; a handful at most in practice.
    std::array<const FacePlane*, 16> planes{};
    size_t count = 0;
    for (; last < scratch.claims.size() && scratch.claims[last].welded == welded; ++last) {
      const FacePlane* plane = &base.planes[scratch.claims[last].plane];
      if (count < planes.size() &&
          std::find(planes.begin(), planes.begin() + count, plane) == planes.begin() + count) {
        planes[count++] = plane;
      }
    }
    first = last;
    const glm::dvec3 position = scratch.welded[welded];
    // Nearest first, so the choice of up to three non-parallel planes below favours the closest
    // ones.
    SortPlanesByDistance(std::span<const FacePlane*>(planes.data(), count), position);
    std::array<const FacePlane*, 3> selected{};
    size_t chosen = 0;
    for (size_t i = 0; i < count && chosen < 3; ++i) {
      const bool parallel =
          std::any_of(selected.begin(), selected.begin() + chosen, [&](const FacePlane* other) {
            return std::fabs(glm::dot(planes[i]->normal, other->normal)) >= kParallel;
          });
      if (!parallel) selected[chosen++] = planes[i];
    }
    glm::dvec3 q(0.0);
    bool projected = false;
    // If the chosen planes have no well-defined common point, the farthest is dropped and the rest
    // are tried again. Normals (1,0,0), (0,1,0) and (0.6,0.8,0) fail as three and succeed as two.
    for (; chosen > 0 && !projected; --chosen) {
      projected = ProjectOntoPlanes(position,
                                    std::span<const FacePlane* const>(selected.data(), chosen), q);
      if (projected) break;
    }
    // Three perpendicular planes each tol away move the position by about 1.73 tol, which passes.
    // Planes meeting at a shallow angle can intersect much farther off, and then the position
    // stays.
    if (projected && IsFinite(q) && glm::distance(q, position) <= 2.0 * tol) {
      scratch.moved[welded] = q;
    }
  }
}

}  // namespace

void SortIndicesByX(const MeshBuffer& mesh, std::vector<uint32_t>& order) {
  order.resize(mesh.vertexCount);
  std::iota(order.begin(), order.end(), 0u);
  // Equal x values fall back to the index, which makes the order deterministic.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const double xa = mesh.vertexData[6 * size_t{a}], xb = mesh.vertexData[6 * size_t{b}];
    return xa != xb ? xa < xb : a < b;
  });
}

void SortPlanesByDistance(std::span<const FacePlane*> planes, const glm::dvec3& p) {
  // An insertion sort: stable like std::stable_sort, without its temporary buffer per vertex,
  // and the lists are a handful of planes.
  for (size_t i = 1; i < planes.size(); ++i) {
    const FacePlane* plane = planes[i];
    const double distance = std::fabs(PlaneDistance(*plane, p));
    size_t j = i;
    // The strict comparison leaves planes at equal distance in their incoming order.
    for (; j > 0 && distance < std::fabs(PlaneDistance(*planes[j - 1], p)); --j) {
      planes[j] = planes[j - 1];
    }
    planes[j] = plane;
  }
}

// Finds the point nearest to p on all the planes, as p minus a combination of their normals. The
// weights solve the Gram matrix of the normals against the signed distances. For p = (0.001,
// 0.002, 5) and the planes x = 0 and y = 0 the weights are 0.001 and 0.002, giving (0, 0, 5). Only
// the first three planes count, and q is left untouched on failure.
bool ProjectOntoPlanes(const glm::dvec3& p, std::span<const FacePlane* const> planes,
                       glm::dvec3& q) {
  const size_t k = std::min<size_t>(planes.size(), 3);
  if (k == 0) return false;
  double gram[3][3] = {};
  double right[3] = {};
  for (size_t i = 0; i < k; ++i) {
    for (size_t j = 0; j < k; ++j) gram[i][j] = glm::dot(planes[i]->normal, planes[j]->normal);
    right[i] = PlaneDistance(*planes[i], p);
  }
  for (size_t c = 0; c < k; ++c) {
    size_t pivot = c;
    for (size_t r = c + 1; r < k; ++r) {
      if (std::fabs(gram[r][c]) > std::fabs(gram[pivot][c])) pivot = r;
    }
    // Written so that a NaN pivot refuses too.
    if (!(std::fabs(gram[pivot][c]) >= kPivot)) return false;
    if (pivot != c) {
      std::swap(gram[pivot], gram[c]);
      std::swap(right[pivot], right[c]);
    }
    // Clearing the column above the pivot as well as below leaves a diagonal matrix, so each
    // weight is a single division at the end.
    for (size_t r = 0; r < k; ++r) {
      if (r == c) continue;
      const double factor = gram[r][c] / gram[c][c];
      for (size_t j = 0; j < k; ++j) gram[r][j] -= factor * gram[c][j];
      right[r] -= factor * right[c];
    }
  }
  // Row swaps leave the unknowns in place: the coefficient of row i belongs to plane i.
  glm::dvec3 result = p;
  for (size_t i = 0; i < k; ++i) result -= (right[i] / gram[i][i]) * planes[i]->normal;
  q = result;
  return true;
}

bool SnapToBasePlanes(const ShapeMesh& base, const ShapeMesh& cutter, double tol,
                      ShapeMesh& snapped) {
  BoolWorkspace workspace;
  return SnapToBasePlanes(base, cutter, tol, snapped, workspace);
}

// On false, snapped has not been written. True means that some triangle matched, not that a vertex
// moved, because each projection can still be refused.
bool SnapToBasePlanes(const ShapeMesh& base, const ShapeMesh& cutter, double tol,
                      ShapeMesh& snapped, BoolWorkspace& workspace) {
  if (cutter.triangleCount == 0 || base.planes.empty()) return false;
  SnapScratch& scratch = workspace.Scratch().snap;
  CollectCandidates(base, cutter, tol, scratch);
  if (scratch.candidates.empty()) return false;
  CollectMatches(base, cutter, tol, scratch);
  if (scratch.matches.empty() || !IsWatertight(cutter)) return false;

  // Welding comes first because claims are made on welded positions, not on vertices.
  WeldVertices(cutter, scratch);
  ProjectClaimedPositions(base, cutter, tol, scratch);

  snapped = cutter;
  for (uint32_t v = 0; v < snapped.vertexCount; ++v) {
    // Going through weldOf moves all vertices of one position together, including those of
    // unmatched neighbours, so shared edges do not open.
    snapped.SetPosition(v, scratch.moved[scratch.weldOf[v]]);
  }
  for (const auto& [triangle, planeIndex] : scratch.matches) {
    const FacePlane& plane = base.planes[planeIndex];
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = snapped.indexData[3 * size_t{triangle} + k];
      const glm::dvec3 n = snapped.Normal(v);
      const double length = glm::length(n);
      if (!(length > 0.0)) continue;
      const double facing = glm::dot(n, plane.normal);
      // Dividing by the length allows for normals that are not unit. A normal pointing elsewhere,
      // such as one smoothed across an edge, is kept.
      if (std::fabs(facing) / length >= kParallel) {
        // The sign keeps the cutter face looking the way it did, even where the base plane looks
        // the other way.
        snapped.SetNormal(v, facing > 0.0 ? plane.normal : -plane.normal);
      }
    }
  }
  // The flag was copied from the cutter, whose positions and normals have since been changed here.
  snapped.planesBuilt = false;
  return true;
}

}  // namespace boolean
