// Profiles and triangle measures shared by the tessellation tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <glm/glm.hpp>
#include <utility>
#include <vector>

#include "geometry.h"

namespace tessellation_test {

inline geometry::SampledCurve Curve(std::vector<glm::dvec3> points) {
  geometry::SampledCurve curve;
  curve.points = std::move(points);
  return curve;
}

// The four corners, counter-clockwise from (x0, y0) or their reverse.
inline std::vector<glm::dvec3> Rectangle(double x0, double y0, double x1, double y1, bool ccw) {
  std::vector<glm::dvec3> points{{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
  if (!ccw) std::reverse(points.begin(), points.end());
  return points;
}

// The points with the first repeated at the end, as profile curves come.
inline std::vector<glm::dvec3> Closed(std::vector<glm::dvec3> points) {
  points.push_back(points.front());
  return points;
}

inline geometry::ProfileOutline Profile(std::vector<glm::dvec3> outer,
                                        std::vector<std::vector<glm::dvec3>> holes = {}) {
  geometry::ProfileOutline profile;
  profile.outerCurve = Curve(std::move(outer));
  for (auto& hole : holes) profile.holeCurves.push_back(Curve(std::move(hole)));
  return profile;
}

// The unit normal of triangle t from its winding.
inline glm::dvec3 TriangleNormal(const geometry::MeshBuffer& mesh, uint32_t t) {
  const uint32_t* c = &mesh.indexData[3 * size_t{t}];
  return glm::normalize(glm::cross(mesh.Position(c[1]) - mesh.Position(c[0]),
                                   mesh.Position(c[2]) - mesh.Position(c[0])));
}

inline glm::dvec3 TriangleCentre(const geometry::MeshBuffer& mesh, uint32_t t) {
  const uint32_t* c = &mesh.indexData[3 * size_t{t}];
  return (mesh.Position(c[0]) + mesh.Position(c[1]) + mesh.Position(c[2])) / 3.0;
}

}  // namespace tessellation_test
