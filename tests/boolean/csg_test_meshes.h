// Small closed operands for the core's tests (boxes, prisms of regular polygons), carried by a
// placement, turned into core meshes with face planes as the boolean driver prepares them, and
// the result measured by the shared mesh checker.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <vector>

#include "boolean.h"
#include "geometry.h"
#include "mesh_check.h"

namespace boolean_test {

constexpr double kPi = 3.14159265358979323846;

// An axis-aligned box, outward, two triangles a side with vertices of their own.
inline geometry::MeshBuffer Box(const glm::dvec3& lo, const glm::dvec3& hi) {
  geometry::MeshBuffer mesh;
  const glm::dvec3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z},
                           {lo.x, hi.y, lo.z}, {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z},
                           {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                           {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
  for (const auto& q : quads) {
    mesh.AddFace(c[q[0]], c[q[1]], c[q[2]]);
    mesh.AddFace(c[q[0]], c[q[2]], c[q[3]]);
  }
  return mesh;
}

// A prism of a regular polygon of `sides` corners about (cx, cy) from z0 to z1, outward.
inline geometry::MeshBuffer Prism(double cx, double cy, double radius, int sides, double z0,
                                  double z1) {
  geometry::MeshBuffer mesh;
  std::vector<glm::dvec3> ring;
  for (int k = 0; k < sides; ++k) {
    const double a = 2.0 * kPi * k / sides;
    ring.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a), 0.0});
  }
  const glm::dvec3 bottom(cx, cy, z0), top(cx, cy, z1);
  for (int k = 0; k < sides; ++k) {
    const glm::dvec3 a = ring[k], b = ring[(k + 1) % sides];
    const glm::dvec3 a0(a.x, a.y, z0), b0(b.x, b.y, z0), a1(a.x, a.y, z1), b1(b.x, b.y, z1);
    mesh.AddFace(bottom, b0, a0);
    mesh.AddFace(top, a1, b1);
    mesh.AddFace(a0, b0, b1);
    mesh.AddFace(a0, b1, a1);
  }
  return mesh;
}

inline double PrismVolume(double radius, int sides, double height) {
  return 0.5 * sides * radius * radius * std::sin(2.0 * kPi / sides) * height;
}

// Every vertex carried by `placement` (normals by its rotation part).
inline geometry::MeshBuffer Placed(geometry::MeshBuffer mesh, const glm::dmat4& placement) {
  const glm::dmat3 rotation(placement);
  for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
    mesh.SetPosition(v, glm::dvec3(placement * glm::dvec4(mesh.Position(v), 1.0)));
    mesh.SetNormal(v, rotation * mesh.Normal(v));
  }
  return mesh;
}

// A rigid placement: rotation about a skew axis, then a move.
inline glm::dmat4 Placement(const glm::dvec3& move, double angleRad, const glm::dvec3& axis) {
  const glm::dmat4 rotation = glm::rotate(glm::dmat4(1.0), angleRad, glm::normalize(axis));
  return glm::translate(glm::dmat4(1.0), move) * rotation;
}

// Face planes built as the boolean driver builds them, then handed to the core.
inline boolean::CsgMesh Operand(geometry::MeshBuffer mesh, double faceAreaLimit = 1e-4) {
  boolean::BuildFacePlanes(mesh, 1e-4, 10.0, faceAreaLimit);
  return boolean::ToCsgMesh(std::move(mesh));
}

inline geometry::ShapeMesh Result(boolean::CsgMesh mesh) {
  return boolean::FromCsgMesh(std::move(mesh));
}

// Closed, outward and of the expected volume, welding at a distance below the core's weld.
inline ::testing::AssertionResult IsSolid(const boolean::CsgMesh& mesh, double volume,
                                          double relative = 1e-6) {
  return test_support::IsClosedOutwardSolid(Result(mesh), volume, relative, 1e-6);
}

}  // namespace boolean_test
