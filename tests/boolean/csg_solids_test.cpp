// Differences and unions of small solids through the whole core, checked as solids (closed,
// outward, analytic volume), each also moved and rotated, in metre and millimetre sizes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "boolean.h"
#include "csg_test_meshes.h"

namespace boolean_test {
namespace {

using geometry::MeshBuffer;

struct SolidCase {
  const char* name;
  bool difference;
  std::function<MeshBuffer(double)> base;    // at a size scale
  std::function<MeshBuffer(double)> cutter;  // at the same scale
  double volume;                             // at scale 1
};

MeshBuffer UnitCube(double s) { return Box(glm::dvec3(0.0), glm::dvec3(s)); }

const std::vector<SolidCase>& SolidCases() {
  static const std::vector<SolidCase> cases = {
      {"CubeMinusMovedCube", true, UnitCube,
       [](double s) { return Box(glm::dvec3(0.5 * s), glm::dvec3(1.5 * s)); }, 0.875},
      {"CubeUnionMovedCube", false, UnitCube,
       [](double s) { return Box(glm::dvec3(0.5 * s), glm::dvec3(1.5 * s)); }, 1.875},
      // Open at the front, back and top: the notch shares the top face's plane.
      {"FlushNotch", true, UnitCube,
       [](double s) {
         return Box(s * glm::dvec3(0.25, -0.5, 0.5), s * glm::dvec3(0.75, 1.5, 1.0));
       },
       0.75},
      // The hole's prism ends on both faces of the slab.
      {"ThroughHoleSharingBothFaces", true,
       [](double s) { return Box(glm::dvec3(0.0), s * glm::dvec3(1.0, 1.0, 0.2)); },
       [](double s) { return Prism(0.5 * s, 0.5 * s, 0.2 * s, 12, 0.0, 0.2 * s); },
       0.2 - PrismVolume(0.2, 12, 0.2)},
      {"PocketFromTheTop", true, UnitCube,
       [](double s) { return Box(s * glm::dvec3(0.2, 0.3, 0.6), s * glm::dvec3(0.7, 0.8, 1.4)); },
       1.0 - 0.5 * 0.5 * 0.4},
      {"CutterInside", true, UnitCube,
       [](double s) { return Box(s * glm::dvec3(0.25), s * glm::dvec3(0.75)); }, 1.0 - 0.125},
      {"CutterMisses", true, UnitCube,
       [](double s) { return Box(s * glm::dvec3(3.0), s * glm::dvec3(4.0)); }, 1.0},
      // Inside the box slack of the base but touching no face of it.
      {"CutterJustMisses", true, UnitCube,
       [](double s) {
         return Box(glm::dvec3(s + 0.0005, 0.2 * s, 0.2 * s),
                    glm::dvec3(2.0 * s, 0.8 * s, 0.8 * s));
       },
       1.0},
      {"UnionOfDisjoint", false, UnitCube,
       [](double s) { return Box(s * glm::dvec3(3.0), s * glm::dvec3(4.0)); }, 2.0},
      {"UnionWithCutterInside", false, UnitCube,
       [](double s) { return Box(s * glm::dvec3(0.25), s * glm::dvec3(0.75)); }, 1.0},
      // The cutter shares four face planes with the base, all of the same orientation.
      {"HalfOffSharingFourPlanes", true, UnitCube,
       [](double s) { return Box(s * glm::dvec3(0.5, 0.0, 0.0), s * glm::dvec3(1.5, 1.0, 1.0)); },
       0.5},
      {"UnionSharingFourPlanes", false, UnitCube,
       [](double s) { return Box(s * glm::dvec3(0.5, 0.0, 0.0), s * glm::dvec3(1.5, 1.0, 1.0)); },
       1.5},
      // A pocket 0.0005 short of a side: the thin strip of top left beside it lies within
      // onSurfaceDistance of the pocket's wall, across its own plane.
      {"PocketLeavingAThinStrip", true, UnitCube,
       [](double s) {
         return Box(s * glm::dvec3(0.3, 0.3, 0.5), s * glm::dvec3(0.9995, 0.7, 1.5));
       },
       1.0 - 0.6995 * 0.4 * 0.5},
      {"CubeMinusPrismThrough", true, UnitCube,
       [](double s) { return Prism(0.5 * s, 0.5 * s, 0.3 * s, 12, -0.5 * s, 1.5 * s); },
       1.0 - PrismVolume(0.3, 12, 1.0)},
  };
  return cases;
}

struct Frame {
  const char* name;
  glm::dvec3 move;  // at scale 1
  double angleRad;
  glm::dvec3 axis;
};

const Frame kFrames[] = {
    {"AsBuilt", glm::dvec3(0.0), 0.0, glm::dvec3(0.0, 0.0, 1.0)},
    {"Moved", glm::dvec3(12.5, -3.25, 7.0), 0.0, glm::dvec3(0.0, 0.0, 1.0)},
    {"MovedAndRotated", glm::dvec3(-40.0, 17.0, 3.0), 0.7, glm::dvec3(1.0, 2.0, 3.0)},
};

TEST(CsgSolidsTest, ClosedOutwardWithAnalyticVolume) {
  for (const double scale : {1.0, 1000.0}) {
    for (const Frame& frame : kFrames) {
      for (const SolidCase& c : SolidCases()) {
        SCOPED_TRACE(std::string(c.name) + " " + frame.name + " scale " + std::to_string(scale));
        const glm::dmat4 placement = Placement(frame.move * scale, frame.angleRad, frame.axis);
        const boolean::CsgMesh base = Operand(Placed(c.base(scale), placement));
        const boolean::CsgMesh cutter = Operand(Placed(c.cutter(scale), placement));
        const boolean::CsgMesh result = c.difference ? boolean::CsgDifference(base, cutter, {})
                                                     : boolean::CsgUnion(base, cutter, {});
        EXPECT_TRUE(IsSolid(result, c.volume * scale * scale * scale));
      }
    }
  }
}

TEST(CsgSolidsTest, ACutterBeyondTheBoxSlackLeavesTheBaseTrianglesAsTheyAre) {
  // Turned, the boxes would overlap and the faces be triangulated anew (the table above).
  const glm::dmat4 placement = Placement({3.0, -2.0, 1.0}, 0.0, {1, 0, 1});
  const boolean::CsgMesh base = Operand(Placed(UnitCube(1.0), placement));
  const boolean::CsgMesh cutter =
      Operand(Placed(Box(glm::dvec3(1.002, 0.0, 0.0), glm::dvec3(2.0, 1.0, 1.0)), placement));
  const boolean::CsgMesh result = boolean::CsgDifference(base, cutter, {});
  ASSERT_EQ(result.faceCount, base.faceCount);
  for (uint32_t f = 0; f < base.faceCount; ++f) {
    glm::dvec3 a[3], b[3];
    base.GetCorners(f, a[0], a[1], a[2]);
    result.GetCorners(f, b[0], b[1], b[2]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a[k], b[k]) << "face " << f << " corner " << k;
    EXPECT_EQ(result.faceTags[f], base.faceTags[f]);
  }
}

}  // namespace
}  // namespace boolean_test
