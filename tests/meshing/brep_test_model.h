// STEP text builders for the B-rep tests: boxes as closed shells of poly-loop faces, and the
// volume a shell's polygons enclose, measured without triangulating them.
#pragma once

#include <glm/glm.hpp>
#include <string>
#include <vector>

#include "geometry.h"

namespace brep_test {

inline std::string Num(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  std::string s = text;
  if (s.find_first_of(".eE") == std::string::npos) s += ".";
  return s;
}

inline std::string Point(uint32_t id, const glm::dvec3& p) {
  return "#" + std::to_string(id) + "=IFCCARTESIANPOINT((" + Num(p.x) + "," + Num(p.y) + "," +
         Num(p.z) + "));";
}

// An axis-aligned box [lo, hi] mapped by `m`, as an IfcClosedShell #(first + 40) of six IfcFaces
// whose loops run counter-clockwise seen from outside (from inside when `inward`). With
// `reversedLoops` every loop is written backwards under a bound of Orientation .F., which reads
// back the same.
inline std::string BoxShell(uint32_t first, const glm::dvec3& lo, const glm::dvec3& hi,
                            bool inward = false, bool reversedLoops = false,
                            const glm::dmat4& m = glm::dmat4(1.0)) {
  static const int kFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                   {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::string text;
  for (int corner = 0; corner < 8; ++corner) {
    const glm::dvec3 p((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y,
                       (corner & 4) ? hi.z : lo.z);
    text += Point(first + corner, glm::dvec3(m * glm::dvec4(p, 1.0)));
  }
  std::string faces;
  for (int f = 0; f < 6; ++f) {
    std::vector<int> order(kFaces[f], kFaces[f] + 4);
    if (inward != reversedLoops) std::reverse(order.begin(), order.end());
    std::string loop = "#" + std::to_string(first + 10 + f) + "=IFCPOLYLOOP((";
    for (int k = 0; k < 4; ++k) loop += (k ? ",#" : "#") + std::to_string(first + order[k]);
    text += loop + "));";
    text += "#" + std::to_string(first + 20 + f) + "=IFCFACEOUTERBOUND(#" +
            std::to_string(first + 10 + f) + (reversedLoops ? ",.F.);" : ",.T.);");
    text += "#" + std::to_string(first + 30 + f) + "=IFCFACE((#" + std::to_string(first + 20 + f) +
            "));";
    faces += (f ? ",#" : "#") + std::to_string(first + 30 + f);
  }
  text += "#" + std::to_string(first + 40) + "=IFCCLOSEDSHELL((" + faces + "));";
  return text;
}

// The volume enclosed by planar loops (each wound counter-clockwise seen from outside, holes
// clockwise), from their vector areas: the reference a triangulation must reproduce.
inline double LoopVolume(const std::vector<std::vector<glm::dvec3>>& loops) {
  double volume = 0.0;
  for (const std::vector<glm::dvec3>& loop : loops) {
    if (loop.size() < 3) continue;
    glm::dvec3 area(0.0);
    for (size_t i = 0; i < loop.size(); ++i) {
      area += glm::cross(loop[i] - loop[0], loop[(i + 1) % loop.size()] - loop[0]);
    }
    volume += glm::dot(area / 2.0, loop[0]) / 3.0;
  }
  return volume;
}

}  // namespace brep_test
