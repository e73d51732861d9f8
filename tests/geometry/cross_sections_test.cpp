/*
 * Checks the cross-sections that GetCrossSections3D builds for sectioned solids and surfaces. The
 * shared model text holds the profiles and directrices, and each test adds the entity it asks for.
 * Horizontal solids place their sections by distance along the directrix, so those tests look at
 * which distances and profiles come out, and at how the outlines stand in space. The other
 * sectioned entities carry full placements and report no distances.
 */
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <string>
#include <vector>

#include "geometry_internal.h"
#include "log_capture.h"
#include "test_model.h"

namespace {

using geometry::CrossSections;
using geometry::ExpressID;
using geometry_test::Near;
using geometry_test::TestModel;

// Profiles #10 (2 x 1), #13 (4 x 1), #14 (6 x 1), and #15 a clockwise triangle; directrices #22
// (0,0,0) to (100,0,0), #26 with vertices at lengths 0, 40, 70 and 100 (along x, y, then z),
// and #27 an untrimmed line without points.
const std::string kFrame =
    "#10=IFCRECTANGLEPROFILEDEF(.AREA.,$,#11,2.,1.);\n#11=IFCAXIS2PLACEMENT2D(#12,$);\n"
    "#12=IFCCARTESIANPOINT((0.,0.));\n#13=IFCRECTANGLEPROFILEDEF(.AREA.,$,#11,4.,1.);\n"
    "#14=IFCRECTANGLEPROFILEDEF(.AREA.,$,#11,6.,1.);\n"
    "#15=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#16);\n#16=IFCPOLYLINE((#12,#17,#18,#12));\n"
    "#17=IFCCARTESIANPOINT((0.,1.));\n#18=IFCCARTESIANPOINT((1.,0.));\n"
    "#20=IFCCARTESIANPOINT((0.,0.,0.));\n#21=IFCCARTESIANPOINT((100.,0.,0.));\n"
    "#22=IFCPOLYLINE((#20,#21));\n#23=IFCCARTESIANPOINT((40.,0.,0.));\n"
    "#24=IFCCARTESIANPOINT((40.,30.,0.));\n#25=IFCCARTESIANPOINT((40.,30.,30.));\n"
    "#26=IFCPOLYLINE((#20,#23,#24,#25));\n"
    "#27=IFCLINE(#20,#28);\n#28=IFCVECTOR(#29,1.);\n#29=IFCDIRECTION((1.,0.,0.));\n";

// An IfcSectionedSolidHorizontal #id along `directrix` with one position per distance text
// (lines id + 1 onwards), each measured along `basis` (0 for none).
std::string Horizontal(ExpressID id, ExpressID directrix, const std::vector<std::string>& distances,
                       const std::string& profiles, ExpressID basis) {
  // Position k takes two ids, id + 1 + 2k for the placement and the one after it for its point.
  // With id 100 the second position is #103 and its point #104, so ids just above the solid's must
  // stay free.
  std::string positions;
  std::string lines;
  for (size_t k = 0; k < distances.size(); ++k) {
    const ExpressID position = id + 1 + 2 * static_cast<ExpressID>(k);
    positions += (k ? ",#" : "#") + std::to_string(position);
    // The distance text goes in as it is, so a case can pass a measure of another type, as
    // ParameterValuePosition does.
    lines += "#" + std::to_string(position) + "=IFCAXIS2PLACEMENTLINEAR(#" +
             std::to_string(position + 1) + ",$,$);\n#" + std::to_string(position + 1) +
             "=IFCPOINTBYDISTANCEEXPRESSION(" + distances[k] + ",$,$,$," +
             (basis ? "#" + std::to_string(basis) : std::string("$")) + ");\n";
  }
  return "#" + std::to_string(id) + "=IFCSECTIONEDSOLIDHORIZONTAL(#" + std::to_string(directrix) +
         ",(" + profiles + "),(" + positions + "));\n" + lines;
}

std::string Length(double d) { return "IFCLENGTHMEASURE(" + std::to_string(d) + ")"; }

// The name becomes part of the gtest test name, so it must be unique and hold only letters, digits
// or underscores. The errors are expected at warning level, in order, and an empty list means that
// no warning may appear.
struct HorizontalCase {
  const char* name;
  std::string solid;  // #100 and the lines after it
  std::vector<double> distances;
  std::vector<ExpressID> profiles;
  std::vector<std::string> errors;
};

class HorizontalSectionsTest : public ::testing::TestWithParam<HorizontalCase> {};

TEST_P(HorizontalSectionsTest, SectionsAndTheirProfiles) {
  const HorizontalCase& c = GetParam();
  auto model = TestModel::FromData(kFrame + c.solid);
  test_support::LogCapture log;
  const CrossSections sections = model->Reader().GetCrossSections3D(100, glm::dmat4(1.0));
  // Comparing the complete list also catches a warning that a case does not expect.
  EXPECT_EQ(log.Texts(spdlog::level::warn), c.errors);
  EXPECT_EQ(sections.distances, c.distances);
  EXPECT_EQ(sections.profileIds, c.profiles);
  // The lists run in parallel: entry k of each belongs to the same section, so their lengths must
  // agree.
  ASSERT_EQ(sections.outerCurves.size(), c.profiles.size());
  EXPECT_EQ(sections.holeLists.size(), c.profiles.size());
  for (const geometry::SampledCurve& outer : sections.outerCurves) {
    // The profiles used in these cases are all rectangles: four corners, with the first repeated
    // to close the outline.
    EXPECT_EQ(outer.points.size(), 5u);
  }
}

// Positions are ordered by distance and keep their profiles, so #10 at 100 and #13 at 0 come out
// as 13, 10. With more positions than profiles the last profile is repeated. Of two positions at
// one distance the first stays, so #13 is dropped and #14 still belongs to 100. A single position
// at 30 gives one section there and none at the ends of the directrix.
INSTANTIATE_TEST_SUITE_P(
    CrossSections, HorizontalSectionsTest,
    ::testing::Values(
        HorizontalCase{"StraightDirectrix",
                       Horizontal(100, 22, {Length(0), Length(100)}, "#10,#13", 22),
                       {0, 100},
                       {10, 13},
                       {}},
        // The vertices at 40 and 70 get sections with the profile of the position ahead.
        HorizontalCase{"VerticesBetweenThePositions",
                       Horizontal(100, 26, {Length(0), Length(100)}, "#10,#13", 26),
                       {0, 40, 70, 100},
                       {10, 13, 13, 13},
                       {}},
        HorizontalCase{"MorePositionsThanCrossSections",
                       Horizontal(100, 22, {Length(0), Length(50), Length(100)}, "#10,#13", 22),
                       {0, 50, 100},
                       {10, 13, 13},
                       {}},
        // A position left out takes its cross-section with it.
        HorizontalCase{"ParameterValuePosition",
                       Horizontal(100, 22, {Length(0), "IFCPARAMETERVALUE(0.5)", Length(100)},
                                  "#10,#13,#14", 22),
                       {0, 100},
                       {10, 14},
                       {"[IFCSECTIONEDSOLIDHORIZONTAL] unexpected argument type, expected "
                        "IFCLENGTHMEASURE"}},
        HorizontalCase{"TwoPositionsAtOneDistance",
                       Horizontal(100, 22, {Length(0), Length(0), Length(100)}, "#10,#13,#14", 22),
                       {0, 100},
                       {10, 14},
                       {}},
        HorizontalCase{"DescendingPositions",
                       Horizontal(100, 22, {Length(100), Length(0)}, "#10,#13", 22),
                       {0, 100},
                       {13, 10},
                       {}},
        HorizontalCase{"OnePosition", Horizontal(100, 22, {Length(30)}, "#10", 22), {30}, {10}, {}},
        HorizontalCase{"PositionsWithoutBasisCurve",
                       Horizontal(100, 22, {Length(0), Length(100)}, "#10,#13", 0),
                       {},
                       {},
                       {"[IFCSECTIONEDSOLIDHORIZONTAL] no valid CrossSectionPositions"}},
        HorizontalCase{"NoCrossSections",
                       Horizontal(100, 22, {Length(0), Length(100)}, "", 22),
                       {},
                       {},
                       {"[IFCSECTIONEDSOLIDHORIZONTAL] no valid CrossSections"}},
        HorizontalCase{"PlacementsOfOtherKinds",
                       "#100=IFCSECTIONEDSOLIDHORIZONTAL(#22,(#10,#13),(#11,#12));\n",
                       {},
                       {},
                       {"[IFCSECTIONEDSOLIDHORIZONTAL] unexpected Location type 11",
                        "[IFCSECTIONEDSOLIDHORIZONTAL] unexpected Location type 12",
                        "[IFCSECTIONEDSOLIDHORIZONTAL] no valid CrossSectionPositions"}},
        HorizontalCase{"DirectrixWithoutPoints",
                       Horizontal(100, 27, {Length(0), Length(100)}, "#10,#13", 22),
                       {},
                       {},
                       {"[getPlacementsOnCurve] BasisCurve has no points 27"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each section lies across the directrix at its distance: centred on the directrix point, its
// outline counter-clockwise about the tangent.
TEST(CrossSectionsTest, SectionsStandAcrossTheDirectrix) {
  // The first position is at 20, so no section appears at the start of the directrix. The vertices
  // at 40 and 70 lie between the two positions and add sections of their own.
  auto model =
      TestModel::FromData(kFrame + Horizontal(100, 26, {Length(20), Length(100)}, "#10,#13", 26));
  // The shift moves the points by 1000 in x but leaves the distances as measured along the
  // directrix.
  const glm::dmat4 moved = glm::translate(glm::dmat4(1.0), glm::dvec3(1000, 0, 0));
  const CrossSections sections = model->Reader().GetCrossSections3D(100, moved);
  ASSERT_EQ(sections.distances, (std::vector<double>{20, 40, 70, 100}));
  // Length 70 is 40 along x and then 30 along y, giving (40, 30, 0) before the shift. Length 100
  // adds 30 along z.
  const glm::dvec3 centres[] = {{1020, 0, 0}, {1040, 0, 0}, {1040, 30, 0}, {1040, 30, 30}};
  // At a vertex the frame takes the segment that ends there.
  const glm::dvec3 tangents[] = {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const std::vector<glm::dvec3>& outer = sections.outerCurves[k].points;
    ASSERT_EQ(outer.size(), 5u);
    glm::dvec3 centre(0.0);
    // The fifth point repeats the first and would pull the mean towards that corner, so only four
    // are summed.
    for (size_t i = 0; i < 4; ++i) {
      centre += outer[i] / 4.0;
      // A zero dot product puts the corner in the plane through the centre at right angles to the
      // tangent.
      EXPECT_NEAR(glm::dot(outer[i] - centres[k], tangents[k]), 0.0, 1e-9);
    }
    EXPECT_TRUE(Near(centre, centres[k]));
    const glm::dvec3 e1 = outer[1] - outer[0];
    const glm::dvec3 e2 = outer[2] - outer[1];
    // The cross product of two successive edges of a convex outline points along the tangent when
    // the corners run counter-clockwise about it. A reversed outline would give the opposite
    // direction.
    EXPECT_TRUE(Near(glm::normalize(glm::cross(e1, e2)), tangents[k]));
  }
}

TEST(CrossSectionsTest, SectionedSolidsAndSurfacesAtTheirPlacements) {
  // Placements #51 and #52 set no axes, so profile x and y stay model x and y, and the second
  // section only rises to z = 5. The solid lists its profiles before its placements, the surface
  // the other way round.
  auto model = TestModel::FromData(
      kFrame +
      "#50=IFCSECTIONEDSOLID(#22,(#10,#15),(#51,#52));\n#51=IFCAXIS2PLACEMENT3D(#20,$,$);\n"
      "#52=IFCAXIS2PLACEMENT3D(#53,$,$);\n#53=IFCCARTESIANPOINT((0.,0.,5.));\n"
      "#54=IFCSECTIONEDSOLID(#22,(#10,#13,#14),(#51,#52));\n"
      "#55=IFCSECTIONEDSURFACE(#22,(#51,#52),(#15,#15));\n#56=IFCPLANE(#51);\n");
  geometry::GeometryReader& reader = model->Reader();
  // One capture spans all four calls below, so the last check covers the refused entities as well.
  test_support::LogCapture log;
  const CrossSections solid = reader.GetCrossSections3D(50, glm::dmat4(1.0));
  ASSERT_EQ(solid.profileIds, (std::vector<ExpressID>{10, 15}));
  EXPECT_TRUE(solid.distances.empty());
  // The 2 x 1 rectangle is centred on its placement, so its first corner lies at half its sides,
  // (-1, -0.5).
  EXPECT_TRUE(Near(solid.outerCurves[0].points[0], {-1, -0.5, 0}));
  // The solid's profiles are turned counter-clockwise, the surface's kept as written.
  EXPECT_TRUE(Near(solid.outerCurves[1].points[1], {1, 0, 5}));
  // The triangle #15 is written as (0,0), (0,1), (1,0), which is clockwise. Its second point
  // therefore tells the two apart: (1,0) once turned for the solid, (0,1) as written for the
  // surface.
  const CrossSections surface = reader.GetCrossSections3D(55, glm::dmat4(1.0));
  ASSERT_EQ(surface.profileIds, (std::vector<ExpressID>{15, 15}));
  EXPECT_TRUE(Near(surface.outerCurves[1].points[1], {0, 1, 5}));
  // Unequal counts and other entities give no sections, without a message.
  EXPECT_TRUE(reader.GetCrossSections3D(54, glm::dmat4(1.0)).outerCurves.empty());
  // #54 has three profiles for two placements, and #56 is a plane, which has no sections.
  EXPECT_TRUE(reader.GetCrossSections3D(56, glm::dmat4(1.0)).outerCurves.empty());
  EXPECT_EQ(log.Texts(spdlog::level::warn), std::vector<std::string>{});
}

}  // namespace
