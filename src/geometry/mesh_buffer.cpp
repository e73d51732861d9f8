// Mesh buffer appends: points, triangles with their face normal, and indexed triangles.
#include <cmath>

#include "geometry.h"

namespace geometry {

namespace {

constexpr double kDegenerateFace = 1e-10;

}  // namespace

void MeshBuffer::AddPoint(const glm::dvec3& position, const glm::dvec3& normal) {
  vertexData.push_back(position.x);
  vertexData.push_back(position.y);
  vertexData.push_back(position.z);
  vertexData.push_back(normal.x);
  vertexData.push_back(normal.y);
  vertexData.push_back(normal.z);
  ++vertexCount;
}

void MeshBuffer::AddFace(const glm::dvec3& p0, const glm::dvec3& p1, const glm::dvec3& p2) {
  const glm::dvec3 c = glm::cross(p1 - p0, p2 - p0);
  const double length = glm::length(c);
  // Written to also refuse NaN and infinite lengths, which would give a NaN normal.
  if (!(length > kDegenerateFace) || !std::isfinite(length)) return;
  const glm::dvec3 n = c / length;
  AddPoint(p0, n);
  AddPoint(p1, n);
  AddPoint(p2, n);
  AddIndexedFace(vertexCount - 3, vertexCount - 2, vertexCount - 1);
}

void MeshBuffer::AddIndexedFace(uint32_t i0, uint32_t i1, uint32_t i2) {
  indexData.push_back(i0);
  indexData.push_back(i1);
  indexData.push_back(i2);
  ++triangleCount;
  planeIds.push_back(-1);
}

}  // namespace geometry
