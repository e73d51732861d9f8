// Shape mesh operations: bounds, signed volume, winding flip, centring, merging and the
// transformation of a mesh (or its parts) by a 4x4 matrix.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "geometry.h"
#include "geometry_internal.h"

namespace geometry {

namespace {

constexpr double kVolumeFace = 1e-6;
// Below this ratio of |det| to the product of the column lengths the inverse transpose is too
// inaccurate (or infinite) to carry normals, and triangles keep their face normals.
constexpr double kSingularRatio = 1e-12;

// The 1.0 lets the translation column act on the point. The resulting w is dropped without a
// divide, so the matrix has to be affine.
glm::dvec3 TransformPoint(const glm::dmat4& m, const glm::dvec3& p) {
  return glm::dvec3(m * glm::dvec4(p, 1.0));
}

bool IsFinite(const glm::dvec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Subtracts the offset, like MoveMesh, so passing a centre brings that centre to the origin.
void Translate(SampledCurve& curve, const glm::dvec3& offset) {
  for (glm::dvec3& p : curve.points) p -= offset;
}

// Moves every vertex, the half-space frame and the parts (recursively) by -offset.
void MoveMesh(ShapeMesh& mesh, const glm::dvec3& offset) {
  for (uint32_t v = 0; v < mesh.vertexCount; ++v) mesh.SetPosition(v, mesh.Position(v) - offset);
  mesh.halfSpaceOrigin -= offset;
  // The X, Y and Z members are points like the origin, not directions. Shifting all four by the
  // same amount keeps their differences, and so the frame's orientation.
  mesh.halfSpaceX -= offset;
  mesh.halfSpaceY -= offset;
  mesh.halfSpaceZ -= offset;
  for (ShapeMesh& part : mesh.parts) MoveMesh(part, offset);
}

// Yields the matrix that carries normals, or nothing when the linear part is too close to
// singular; callers then keep the normals AddFace produced.
std::optional<glm::dmat3> NormalMatrix(const glm::dmat4& matrix) {
  const glm::dmat3 linear(matrix);
  const double det = glm::determinant(linear);
  const double scale = glm::length(linear[0]) * glm::length(linear[1]) * glm::length(linear[2]);
  // Dividing out the column lengths makes the test independent of size: a uniform scale of 0.001
  // has det 1e-9 and scale 1e-9, ratio 1, and passes. The negated comparison also rejects a zero
  // column, where both sides are 0.
  if (!std::isfinite(det) || !std::isfinite(scale) || !(std::fabs(det) > kSingularRatio * scale)) {
    return std::nullopt;
  }
  // Normals need the inverse transpose to stay perpendicular. With x scaled by 2, the direction
  // (1,-1,0) becomes (2,-1,0) and its normal (1,1,0) becomes (0.5,1,0), whose dot product is again
  // 0.
  const glm::dmat3 normalMatrix = glm::transpose(glm::inverse(linear));
  for (int c = 0; c < 3; ++c) {
    if (!IsFinite(normalMatrix[c])) return std::nullopt;
  }
  return normalMatrix;
}

}  // namespace

ShapeMesh InitShapeMesh() { return ShapeMesh{}; }

MeshBounds GetBoundingBox(const MeshBuffer& mesh) {
  const double big = std::numeric_limits<double>::max();
  glm::dvec3 lo(big), hi(-big);
  for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
    const glm::dvec3 p = mesh.Position(v);
    for (int axis = 0; axis < 3; ++axis) {
      // Comparisons are false for NaN, so non-finite coordinates are skipped.
      if (p[axis] < lo[axis] && std::isfinite(p[axis])) lo[axis] = p[axis];
      if (p[axis] > hi[axis] && std::isfinite(p[axis])) hi[axis] = p[axis];
    }
  }
  MeshBounds bounds;
  for (int axis = 0; axis < 3; ++axis) {
    // An axis without a finite coordinate still has its starting values, lo above hi. Skipping it
    // leaves the defaults of MeshBounds, which is also what an empty mesh returns.
    if (lo[axis] > hi[axis]) continue;
    bounds.size[axis] = hi[axis] - lo[axis];
    bounds.centre[axis] = lo[axis] + 0.5 * bounds.size[axis];
  }
  return bounds;
}

// Sums the signed tetrahedra spanned by the origin and each transformed triangle. For a closed
// mesh the parts outside cancel, and the result is positive when the faces wind counter-clockwise
// seen from outside; a mirroring matrix turns the sign.
double SignedVolume(const MeshBuffer& mesh, const glm::dmat4& matrix) {
  double volume = 0.0;
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    const uint32_t* corner = &mesh.indexData[3 * size_t{t}];
    const glm::dvec3 q0 = TransformPoint(matrix, mesh.Position(corner[0]));
    const glm::dvec3 q1 = TransformPoint(matrix, mesh.Position(corner[1]));
    const glm::dvec3 q2 = TransformPoint(matrix, mesh.Position(corner[2]));
    const glm::dvec3 c = glm::cross(q1 - q0, q2 - q0);
    // The length of c is twice the triangle's area, so faces up to 5e-7 in area are left out. A
    // NaN corner fails the comparison too and cannot spoil the sum.
    if (glm::length(c) > kVolumeFace) volume += glm::dot(c, q0) / 6.0;
  }
  return volume;
}

// Exchanging the first and third index turns (0,1,2) into (2,1,0), which reverses the winding.
// Only indices change; the vertex data stays as it is.
void FlipFaces(MeshBuffer& mesh) {
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    std::swap(mesh.indexData[3 * size_t{t}], mesh.indexData[3 * size_t{t} + 2]);
  }
}

// Returns the matrix that leads from centred coordinates back to the original ones. With x from 10
// to 14 the centre is 12, a vertex at 14 moves to 2, and the matrix adds 12 again.
glm::dmat4 CenterOnBounds(ShapeMesh& mesh) {
  // A second call must not measure again: the bounds are now around the origin, and the new centre
  // would overwrite the stored offset. It just rebuilds the matrix from centreOffset.
  if (!mesh.isCentred) {
    const glm::dvec3 centre = GetBoundingBox(mesh).centre;
    // The parts and the frame move with the triangles: TransformShapeMesh draws from the
    // parts, so a centred mesh must keep them in the same coordinates as its vertices.
    MoveMesh(mesh, centre);
    for (SampledCurve& curve : mesh.sweptCurves) Translate(curve, centre);
    for (ProfileOutline& profile : mesh.sweptProfiles) {
      Translate(profile.outerCurve, centre);
      for (SampledCurve& hole : profile.holeCurves) Translate(hole, centre);
    }
    mesh.centreOffset = centre;
    mesh.isCentred = true;
  }
  glm::dmat4 back(1.0);
  back[3] = glm::dvec4(mesh.centreOffset, 1.0);
  return back;
}

// The triangles are not added to the mesh's own buffers, but once a part exists ForEachSource
// reads the parts instead of those buffers.
void AddPart(ShapeMesh& mesh, ShapeMesh part) { mesh.parts.push_back(std::move(part)); }

void AddGeometry(ShapeMesh& mesh, MeshBuffer other, const glm::dmat4& frame, double sx, double sy,
                 double sz, const glm::dvec3& origin) {
  const bool unscaled = sx == 1.0 && sy == 1.0 && sz == 1.0;
  const double factors[3] = {sx, sy, sz};
  auto scale = [&](const glm::dvec3& p) {
    if (unscaled) return p;
    glm::dvec3 result = origin;
    for (int j = 0; j < 3; ++j) {
      const glm::dvec3 axis(frame[j]);
      // Each frame column gives an axis in xyz and a shift along it in w, added before scaling.
      // With axis (1,0,0), w 0, factor 2 and origin x 1, a point at x 4 lands at 1 + 2 * 3 = 7.
      // The axes should be orthonormal, or a factor of 1 would already distort.
      result += factors[j] * (glm::dot(axis, p - origin) + frame[j].w) * axis;
    }
    return result;
  };
  for (uint32_t t = 0; t < other.triangleCount; ++t) {
    const uint32_t* corner = &other.indexData[3 * size_t{t}];
    mesh.AddFace(scale(other.Position(corner[0])), scale(other.Position(corner[1])),
                 scale(other.Position(corner[2])));
  }
  ShapeMesh part = InitShapeMesh();
  // The loop above reads from `other`, so it can be handed over only now.
  AddMeshFaces(part, std::move(other));
  mesh.parts.push_back(std::move(part));
}

// Taking `other` by value lets a mesh be appended to itself: the loop reads a copy whose count
// does not grow.
void AddMeshFaces(MeshBuffer& mesh, MeshBuffer other) {
  for (uint32_t t = 0; t < other.triangleCount; ++t) {
    const uint32_t* corner = &other.indexData[3 * size_t{t}];
    mesh.AddFace(other.Position(corner[0]), other.Position(corner[1]), other.Position(corner[2]));
  }
}

void AddTransformedTriangle(MeshBuffer& target, const MeshBuffer& source, uint32_t i0, uint32_t i1,
                            uint32_t i2, const glm::dvec3& q0, const glm::dvec3& q1,
                            const glm::dvec3& q2, const std::optional<glm::dmat3>& normalMatrix,
                            bool mirror) {
  const uint32_t before = target.triangleCount;
  // A mirroring matrix reverses the winding; exchanging two corners restores it.
  if (mirror) {
    target.AddFace(q1, q0, q2);
  } else {
    target.AddFace(q0, q1, q2);
  }
  // When AddFace added no triangle, the last three vertices belong to an earlier one, whose
  // normals must not be overwritten.
  if (target.triangleCount == before || !normalMatrix) return;
  const glm::dvec3 n = source.Normal(i0);
  // A normal is carried over only if all three corners share it exactly. Otherwise the triangle
  // keeps what AddFace gave it.
  if (n != source.Normal(i1) || n != source.Normal(i2)) return;
  const glm::dvec3 mapped = *normalMatrix * n;
  const double length = glm::length(mapped);
  // Written as a negation so that a NaN length returns here as well as a zero one.
  if (!(length > 0.0) || !std::isfinite(length)) return;
  const glm::dvec3 unit = mapped / length;
  for (uint32_t v = target.vertexCount - 3; v < target.vertexCount; ++v) target.SetNormal(v, unit);
}

namespace {

// The meshes TransformShapeMesh draws from: the parts with triangles, else the mesh itself.
template <typename Visit>
void ForEachSource(const ShapeMesh& mesh, Visit&& visit) {
  // Any part, even an empty one, takes precedence over the mesh's own triangles. If no part has
  // triangles, nothing is visited.
  if (!mesh.parts.empty()) {
    for (const ShapeMesh& part : mesh.parts) {
      if (part.triangleCount != 0) visit(part);
    }
  } else if (mesh.triangleCount != 0) {
    visit(mesh);
  }
}

// `placed` (emptied, lists with room for `source`) becomes `source` mapped by `matrix`.
void TransformSource(const ShapeMesh& source, const glm::dmat4& matrix,
                     const std::optional<glm::dmat3>& normalMatrix, bool mirror,
                     ShapeMesh& placed) {
  placed.isHalfSpace = source.isHalfSpace;
  if (source.isHalfSpace) {
    placed.halfSpaceOrigin = TransformPoint(matrix, source.halfSpaceOrigin);
    placed.halfSpaceX = TransformPoint(matrix, source.halfSpaceX);
    placed.halfSpaceY = TransformPoint(matrix, source.halfSpaceY);
    placed.halfSpaceZ = TransformPoint(matrix, source.halfSpaceZ);
  }
  for (uint32_t t = 0; t < source.triangleCount; ++t) {
    const uint32_t* corner = &source.indexData[3 * size_t{t}];
    AddTransformedTriangle(placed, source, corner[0], corner[1], corner[2],
                           TransformPoint(matrix, source.Position(corner[0])),
                           TransformPoint(matrix, source.Position(corner[1])),
                           TransformPoint(matrix, source.Position(corner[2])), normalMatrix,
                           mirror);
  }
}

// Room for `triangles` triangles of AddFace: three own vertices of six values each.
void ReserveFaces(MeshBuffer& mesh, size_t triangles) {
  mesh.vertexData.reserve(18 * triangles);
  mesh.indexData.reserve(3 * triangles);
  mesh.planeIds.reserve(triangles);
}

// Same sizes as ReserveFaces, drawn from the pool: two triangles need 36 vertex values, 6 indices
// and 2 plane ids.
void TakeFaces(BufferPool& pool, MeshBuffer& mesh, size_t triangles) {
  pool.Take(mesh.vertexData, 18 * triangles);
  pool.Take(mesh.indexData, 3 * triangles);
  pool.Take(mesh.planeIds, triangles);
}

// Room for `more` triangles beyond those already there, growing by at least half.
template <typename T>
void Grow(std::vector<T>& values, size_t more) {
  // With 90 values, capacity 100 and 20 more, need is 110 but 150 are reserved. Reserving exactly
  // 110 could reallocate on every small append.
  const size_t need = values.size() + more;
  if (values.capacity() < need)
    values.reserve(std::max(need, values.capacity() + values.capacity() / 2));
}

void GrowFaces(MeshBuffer& mesh, size_t more) {
  Grow(mesh.vertexData, 18 * more);
  Grow(mesh.indexData, 3 * more);
  Grow(mesh.planeIds, more);
}

}  // namespace

// Returns one mesh per visited source, in the same order, or an empty vector when there are no
// triangles. The first pass only counts, so the result is allocated once.
std::vector<ShapeMesh> TransformShapeMesh(const ShapeMesh& mesh, const glm::dmat4& matrix,
                                          bool mirror) {
  const std::optional<glm::dmat3> normalMatrix = NormalMatrix(matrix);
  size_t count = 0;
  ForEachSource(mesh, [&](const ShapeMesh&) { ++count; });
  std::vector<ShapeMesh> result;
  result.reserve(count);
  ForEachSource(mesh, [&](const ShapeMesh& source) {
    ShapeMesh& placed = result.emplace_back();
    ReserveFaces(placed, source.triangleCount);
    TransformSource(source, matrix, normalMatrix, mirror, placed);
  });
  return result;
}

// Appends to `out` and keeps what it already holds. `mesh` must not live inside `out`, since
// emplace_back may move the elements while it is being read.
void TransformShapeMeshInto(const ShapeMesh& mesh, const glm::dmat4& matrix, bool mirror,
                            BufferPool& pool, std::vector<ShapeMesh>& out) {
  const std::optional<glm::dmat3> normalMatrix = NormalMatrix(matrix);
  ForEachSource(mesh, [&](const ShapeMesh& source) {
    ShapeMesh& placed = out.emplace_back();
    TakeFaces(pool, placed, source.triangleCount);
    TransformSource(source, matrix, normalMatrix, mirror, placed);
  });
}

void MergeMeshFaces(std::span<const ShapeMesh> meshes, BufferPool& pool, MeshBuffer& mesh) {
  size_t triangles = 0;
  for (const ShapeMesh& piece : meshes) triangles += piece.triangleCount;
  // The old contents of `mesh` go back before new buffers are taken, so it must not be one of
  // `meshes`. Only positions are passed on below; the pieces' normals are not.
  pool.Give(mesh);
  TakeFaces(pool, mesh, triangles);
  for (const ShapeMesh& piece : meshes) {
    for (uint32_t t = 0; t < piece.triangleCount; ++t) {
      const uint32_t* corner = &piece.indexData[3 * size_t{t}];
      mesh.AddFace(piece.Position(corner[0]), piece.Position(corner[1]), piece.Position(corner[2]));
    }
  }
}

// Adds the same triangles to the mesh and to a new part. `other` must be neither `mesh`, whose
// count grows during the loop, nor one of its parts, which emplace_back may move.
void AddGeometry(ShapeMesh& mesh, const MeshBuffer& other, BufferPool& pool) {
  GrowFaces(mesh, other.triangleCount);
  ShapeMesh& part = mesh.parts.emplace_back();
  TakeFaces(pool, part, other.triangleCount);
  for (uint32_t t = 0; t < other.triangleCount; ++t) {
    const uint32_t* corner = &other.indexData[3 * size_t{t}];
    const glm::dvec3 p0 = other.Position(corner[0]);
    const glm::dvec3 p1 = other.Position(corner[1]);
    const glm::dvec3 p2 = other.Position(corner[2]);
    mesh.AddFace(p0, p1, p2);
    part.AddFace(p0, p1, p2);
  }
}

// Counterpart of TransformShapeMeshInto: the buffers return to the pool first, then the emptied
// meshes are destroyed.
void GiveMeshes(BufferPool& pool, std::vector<ShapeMesh>& meshes) {
  for (ShapeMesh& mesh : meshes) pool.Give(mesh);
  meshes.clear();
}

}  // namespace geometry
