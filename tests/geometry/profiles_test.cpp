/*
 * Writes small IFC models as text, reads single profiles out of them and checks the resulting
 * outlines, holes, members and log messages. Most cases put the profile under test at #1 and build
 * the model first, then the log capture, then read, so that the checks on messages concern the
 * reading. GetProfile is expected to return outer curves counter-clockwise and holes clockwise,
 * which the signed area shows as plus and minus. GetProfileByLine is the step beneath it, which
 * leaves curves in their written direction. Closed outlines repeat their first point at the end,
 * so the expected point counts are one higher than the number of corners.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "geometry.h"
#include "geometry_internal.h"
#include "log_capture.h"
#include "test_model.h"

namespace {

using geometry::ProfileOutline;
using geometry::SampledCurve;
using geometry_test::Near;
using geometry_test::TestModel;

constexpr double kPi = 3.141592653589793;

// Shoelace formula over x and y, with z ignored. The result is positive for a counter-clockwise
// curve and negative for a clockwise one. The modulo joins the last point to the first, so open
// and closed lists give the same area: a repeated closing point only adds a term of zero. An empty
// list gives 0, since the loop body with its modulo never runs.
double SignedArea(const std::vector<glm::dvec3>& points) {
  double twice = 0.0;
  for (size_t i = 0; i < points.size(); ++i) {
    const glm::dvec3& p = points[i];
    const glm::dvec3& q = points[(i + 1) % points.size()];
    twice += p.x * q.y - q.x * p.y;
  }
  return twice / 2.0;
}

// The qualified calls check one curve, while the unqualified call below is this function again, so
// members nested at any depth are covered.
bool AllFinite(const ProfileOutline& profile) {
  if (!geometry_test::AllFinite(profile.outerCurve)) return false;
  for (const SampledCurve& hole : profile.holeCurves) {
    if (!geometry_test::AllFinite(hole)) return false;
  }
  for (const ProfileOutline& member : profile.memberProfiles) {
    if (!AllFinite(member)) return false;
  }
  return true;
}

// A composite without members does not count as empty, because its isComposite flag is still set.
// The tests use this to tell a rejected profile from a composite that was accepted.
bool IsEmpty(const ProfileOutline& profile) {
  return profile.outerCurve.points.empty() && profile.holeCurves.empty() &&
         profile.memberProfiles.empty() && !profile.isComposite;
}

// The polygon area of a circle of radius r sampled at 12 points (11 segments).
double SampledCircleArea(double r) { return 11.0 / 2.0 * r * r * std::sin(2.0 * kPi / 11.0); }

// Appended to the data of a case, so #90 and #91 must stay free in the case's own lines. The
// omitted direction leaves the axes unrotated, and the origin is at zero.
const char* kPlacement = "#90=IFCCARTESIANPOINT((0.,0.));#91=IFCAXIS2PLACEMENT2D(#90,$);";

// One row of the table below: the input lines and the shape expected from them.
struct ProfileCase {
  std::string name;
  std::string data;  // data lines; the profile is #1, #90/#91 an identity placement
  // Includes the repeated closing point: 5 for a rectangle, 12 for a circle of 11 segments.
  size_t outerPoints;
  // Must be above zero, because the tolerance of the comparison is a fraction of it.
  double outerArea;
  // Written as positive sizes in the order of the holes. The test negates them, since holes have
  // to come out clockwise.
  std::vector<double> holeAreas;
};

TEST(ProfileTest, ReadsEveryProfileKindOrientedWithoutErrors) {
  const double sqrt3 = std::sqrt(3.0);
  (void)sqrt3;
  const std::vector<ProfileCase> cases = {
      {"rectangle", "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,#91,2.,1.);", 5, 2.0, {}},
      {"rectangle without Position", "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);", 5, 2.0, {}},
      {"rounded rectangle without Position",
       "#1=IFCROUNDEDRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.,0.25);",
       5,
       2.0,
       {}},
      {"hollow rectangle without Position",
       "#1=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,$,4.,2.,0.5,$,$);",
       5,
       8.0,
       {3.0}},
      {"hollow rectangle with fillets",
       "#1=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,#91,4.,2.,0.5,0.25,0.5);",
       49,
       8.0 - 4 * 0.25 * (1 - 5.5 * std::sin(kPi / 22.0)),
       {3.0 - 4 * 0.0625 * (1 - 5.5 * std::sin(kPi / 22.0))}},
      {"ellipse without Position",
       "#1=IFCELLIPSEPROFILEDEF(.AREA.,$,$,2.,1.);",
       12,
       2.0 * SampledCircleArea(1.0),
       {}},
      {"circle", "#1=IFCCIRCLEPROFILEDEF(.AREA.,$,#91,1.5);", 12, SampledCircleArea(1.5), {}},
      {"circle without Position",
       "#1=IFCCIRCLEPROFILEDEF(.AREA.,$,$,1.5);",
       12,
       SampledCircleArea(1.5),
       {}},
      {"hollow circle",
       "#1=IFCCIRCLEHOLLOWPROFILEDEF(.AREA.,$,$,1.,0.25);",
       12,
       SampledCircleArea(1.0),
       {SampledCircleArea(0.75)}},
      {"trapezium without Position",
       "#1=IFCTRAPEZIUMPROFILEDEF(.AREA.,$,$,4.,2.,1.,0.5);",
       5,
       3.0,
       {}},
      {"I section with fillet",
       "#1=IFCISHAPEPROFILEDEF(.AREA.,'IPE200',$,100.,200.,5.6,8.5,12.,$,$);",
       17,
       100.0 * 200 - 94.4 * 183 + 2 * 144.0,
       {}},
      {"I section with integer fillet",
       "#1=IFCISHAPEPROFILEDEF(.AREA.,$,#91,100.,200.,5.6,8.5,12);",
       17,
       100.0 * 200 - 94.4 * 183 + 2 * 144.0,
       {}},
      {"U section",
       "#1=IFCUSHAPEPROFILEDEF(.AREA.,$,#91,300.,100.,10.,15.,$,$,$);",
       9,
       100.0 * 300 - 90.0 * 270,
       {}},
      {"L section with Width $ is square",
       "#1=IFCLSHAPEPROFILEDEF(.AREA.,$,$,100.,$,10.,$,$,$);",
       7,
       100.0 * 100 - 90.0 * 90,
       {}},
      {"L section with fillet",
       "#1=IFCLSHAPEPROFILEDEF(.AREA.,$,#91,100.,100.,10.,5.,$,$);",
       40,
       100.0 * 100 - 90.0 * 90 - 25.0 * (1 - 5.5 * std::sin(kPi / 22.0)),
       {}},
      {"T section",
       "#1=IFCTSHAPEPROFILEDEF(.AREA.,$,#91,200.,100.,10.,15.,$,$,$,$,$);",
       9,
       100.0 * 15 + 10.0 * 185,
       {}},
      {"C section",
       "#1=IFCCSHAPEPROFILEDEF(.AREA.,$,#91,200.,100.,5.,20.,$);",
       13,
       100.0 * 200 - 95.0 * 190 + 2 * 5.0 * 15,
       {}},
      {"Z section",
       "#1=IFCZSHAPEPROFILEDEF(.AREA.,$,#91,200.,100.,10.,15.,$,$);",
       9,
       2 * 55.0 * 15 + 10.0 * 170,
       {}},
      {"arbitrary closed, written clockwise",
       "#1=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#2);#2=IFCPOLYLINE((#3,#4,#5,#3));"
       "#3=IFCCARTESIANPOINT((0.,0.));#4=IFCCARTESIANPOINT((0.,2.));"
       "#5=IFCCARTESIANPOINT((3.,0.));",
       4,
       3.0,
       {}},
      {"arbitrary with a counter-clockwise void",
       "#1=IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,$,#2,(#6));#2=IFCPOLYLINE((#3,#4,#5,#7,#3));"
       "#3=IFCCARTESIANPOINT((0.,0.));#4=IFCCARTESIANPOINT((4.,0.));"
       "#5=IFCCARTESIANPOINT((4.,4.));#7=IFCCARTESIANPOINT((0.,4.));"
       "#6=IFCPOLYLINE((#8,#9,#10,#8));#8=IFCCARTESIANPOINT((1.,1.));"
       "#9=IFCCARTESIANPOINT((2.,1.));#10=IFCCARTESIANPOINT((2.,2.));",
       5,
       16.0,
       {0.5}},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The placement is added to every case, including those that have $ as Position and never
    // refer to it.
    auto model = TestModel::FromData(c.data + kPlacement);
    test_support::LogCapture log;
    ProfileOutline profile = model->Reader().GetProfile(1);
    // Warnings count as failures here too. The conditional keeps the message from indexing an
    // empty list when only errors were logged.
    EXPECT_EQ(log.Count(spdlog::level::err) + log.Count(spdlog::level::warn), 0u)
        << (log.Texts(spdlog::level::warn).empty() ? "" : log.Texts(spdlog::level::warn)[0]);
    EXPECT_FALSE(profile.isComposite);
    // A failed ASSERT leaves the whole test, so the remaining cases do not run. The EXPECT checks
    // let the loop go on.
    ASSERT_EQ(profile.outerCurve.points.size(), c.outerPoints);
    EXPECT_TRUE(AllFinite(profile));
    // The tolerance is relative because the areas range from about 2 to several thousand.
    EXPECT_NEAR(SignedArea(profile.outerCurve.points), c.outerArea, 1e-6 * c.outerArea);
    // Has to stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(profile.holeCurves.size(), c.holeAreas.size());
    for (size_t i = 0; i < c.holeAreas.size(); ++i) {
      EXPECT_NEAR(SignedArea(profile.holeCurves[i].points), -c.holeAreas[i], 1e-6 * c.holeAreas[i]);
    }
  }
}

// Pins down the starting corner, the direction and the closing point, which the area checks in the
// table cannot see.
TEST(ProfileTest, RectangleOutlinePoints) {
  auto model =
      TestModel::FromData(std::string("#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,#91,2.,1.);"
                                      "#2=IFCROUNDEDRECTANGLEPROFILEDEF(.AREA.,$,#91,2.,1.,0.3);") +
                          kPlacement);
  ProfileOutline rectangle = model->Reader().GetProfile(1);
  // Centred on the placement, so the sides 2 and 1 give half sizes 1 and 0.5. The comparison is
  // exact, without a tolerance.
  const std::vector<glm::dvec3> expected = {
      {-1, -0.5, 0}, {1, -0.5, 0}, {1, 0.5, 0}, {-1, 0.5, 0}, {-1, -0.5, 0}};
  EXPECT_EQ(rectangle.outerCurve.points, expected);
  // Limit kept: the rounding radius is not applied.
  EXPECT_EQ(model->Reader().GetProfile(2).outerCurve.points, expected);
}

TEST(ProfileTest, HollowCircleHasAClockwiseHoleOfTheInnerRadius) {
  auto model = TestModel::FromData("#1=IFCCIRCLEHOLLOWPROFILEDEF(.AREA.,$,$,1.,0.1);");
  ProfileOutline profile = model->Reader().GetProfile(1);
  ASSERT_EQ(profile.outerCurve.points.size(), 12u);
  ASSERT_EQ(profile.holeCurves.size(), 1u);
  EXPECT_FALSE(profile.holeCurves[0].IsCounterClockwise());
  for (const glm::dvec3& p : profile.holeCurves[0].points) {
    // The radius is the outer one less the wall: 1 - 0.1 = 0.9.
    EXPECT_NEAR(glm::length(p), 0.9, 1e-6);
  }
}

// A wall that uses up the inside is tolerated: the outline stays, the hole is dropped and a
// message is logged that is not an error. Equality already counts, because a circle of radius 1
// with wall 1 has inner radius 0, and a side of 2 with wall 1 leaves 2 - 2 * 1 = 0.
TEST(ProfileTest, HollowProfileWhoseWallLeavesNoHoleKeepsOnlyItsOutline) {
  struct Case {
    std::string name;
    std::string line;
    size_t outerPoints;
  };
  const Case cases[] = {
      {"circle wall equal to the radius", "#1=IFCCIRCLEHOLLOWPROFILEDEF(.AREA.,$,$,1.,1.);", 12},
      {"circle wall beyond the radius", "#1=IFCCIRCLEHOLLOWPROFILEDEF(.AREA.,$,$,1.,3.);", 12},
      {"rectangle wall half the smaller side",
       "#1=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,$,4.,2.,1.,$,$);", 5},
      {"rectangle wall beyond half the smaller side",
       "#1=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,$,4.,2.,1.5,$,$);", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = TestModel::FromData(c.line);
    test_support::LogCapture log;
    ProfileOutline profile = model->Reader().GetProfile(1);
    EXPECT_EQ(profile.outerCurve.points.size(), c.outerPoints);
    EXPECT_TRUE(profile.holeCurves.empty());
    EXPECT_TRUE(
        log.Contains("[GetProfileByLine()] wall of profile #1 leaves no hole, hole left out"));
    EXPECT_EQ(log.ErrorCount(), 0u);
  }
}

// The two profiles differ only in the last value, the fillet of 3. Both must give exactly the same
// 13 points, 12 corners and the closing one.
TEST(ProfileTest, CSectionIgnoresItsInternalFillet) {
  auto model =
      TestModel::FromData(std::string("#1=IFCCSHAPEPROFILEDEF(.AREA.,$,$,200.,100.,5.,20.,$);"
                                      "#2=IFCCSHAPEPROFILEDEF(.AREA.,$,$,200.,100.,5.,20.,3.);"));
  ProfileOutline plain = model->Reader().GetProfileByLine(1);
  EXPECT_EQ(plain.outerCurve.points.size(), 13u);
  EXPECT_EQ(model->Reader().GetProfileByLine(2).outerCurve.points, plain.outerCurve.points);
}

// The placement has its origin at (10, 20) and its x axis along (0, 1), so its y axis is (-1, 0).
// The local corner (-1, -0.5) lands at x = 10 + 0.5 and y = 20 - 1, which is (10.5, 19). A
// rotation keeps the direction of the curve, hence the positive area at the end.
TEST(ProfileTest, PositionPlacesTheOutline) {
  auto model = TestModel::FromData(
      "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,#3,2.,1.);#2=IFCCARTESIANPOINT((10.,20.));"
      "#3=IFCAXIS2PLACEMENT2D(#2,#4);#4=IFCDIRECTION((0.,1.));");
  ProfileOutline profile = model->Reader().GetProfile(1);
  ASSERT_EQ(profile.outerCurve.points.size(), 5u);
  // Rotated a quarter turn: the local x axis is the model's y axis.
  EXPECT_TRUE(Near(profile.outerCurve.points[0], {10.5, 19.0, 0.0}));
  EXPECT_TRUE(Near(profile.outerCurve.points[1], {10.5, 21.0, 0.0}));
  EXPECT_NEAR(SignedArea(profile.outerCurve.points), 2.0, 1e-12);
}

// The geometry of a composite lies in its members alone, and its own outer curve stays empty. Code
// that uses a profile therefore has to look at isComposite first. The second member is written
// clockwise, which shows that the orientation step also reaches into members.
TEST(ProfileTest, CompositeKeepsItsMembersOriented) {
  auto model = TestModel::FromData(
      std::string("#1=IFCCOMPOSITEPROFILEDEF(.AREA.,$,(#2,#3),$);"
                  "#2=IFCRECTANGLEPROFILEDEF(.AREA.,$,#91,2.,1.);"
                  "#3=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#4);#4=IFCPOLYLINE((#5,#6,#7,#5));"
                  "#5=IFCCARTESIANPOINT((0.,0.));#6=IFCCARTESIANPOINT((0.,2.));"
                  "#7=IFCCARTESIANPOINT((3.,0.));") +
      kPlacement);
  test_support::LogCapture log;
  ProfileOutline profile = model->Reader().GetProfile(1);
  EXPECT_EQ(log.ErrorCount(), 0u);
  EXPECT_TRUE(profile.isComposite);
  EXPECT_TRUE(profile.outerCurve.points.empty());
  EXPECT_TRUE(profile.holeCurves.empty());
  ASSERT_EQ(profile.memberProfiles.size(), 2u);
  EXPECT_EQ(profile.memberProfiles[0].outerCurve.points.size(), 5u);
  EXPECT_TRUE(profile.memberProfiles[1].outerCurve.IsCounterClockwise());
  // Read as written, without the orientation step.
  EXPECT_FALSE(
      model->Reader().GetProfileByLine(1).memberProfiles[1].outerCurve.IsCounterClockwise());
}

// Reads the parent on its own and compares point by point, so the order of the points must survive
// the move as well. The operator leaves out its axes and its scale, which leaves a pure shift by
// (5, 0).
TEST(ProfileTest, DerivedProfileMovesItsParent) {
  auto model = TestModel::FromData(std::string("#1=IFCDERIVEDPROFILEDEF(.AREA.,$,#2,#3,$);"
                                               "#2=IFCRECTANGLEPROFILEDEF(.AREA.,$,#91,2.,1.);"
                                               "#3=IFCCARTESIANTRANSFORMATIONOPERATOR2D($,$,#4,$);"
                                               "#4=IFCCARTESIANPOINT((5.,0.));") +
                                   kPlacement);
  ProfileOutline parent = model->Reader().GetProfile(2);
  ProfileOutline derived = model->Reader().GetProfile(1);
  ASSERT_EQ(derived.outerCurve.points.size(), parent.outerCurve.points.size());
  for (size_t i = 0; i < parent.outerCurve.points.size(); ++i) {
    EXPECT_TRUE(
        Near(derived.outerCurve.points[i], parent.outerCurve.points[i] + glm::dvec3(5, 0, 0)));
  }
}

TEST(ProfileTest, TransformProfileMapsMembersAndFlattens) {
  ProfileOutline profile;
  profile.outerCurve.points = {{1, 0, 7}, {0, 1, 0}};
  profile.holeCurves.push_back({});
  profile.holeCurves[0].points = {{2, 2, 1}};
  // The member is a copy of the curve and the hole, so it must come out of the transform with the
  // same values as the parent.
  profile.memberProfiles.push_back(profile);
  // The glm constructor takes columns: the images of x and y, then the translation (3, 4). The
  // point (1, 0) turns into (0, 1) and moves to (3, 5), and (2, 2) turns into (-2, 2) and moves to
  // (1, 6). The z values 7, 0 and 1 in the input must neither scale the translation nor appear in
  // the result. Whole numbers keep the exact comparisons valid.
  glm::dmat3 quarterTurn(glm::dvec3(0, 1, 0), glm::dvec3(-1, 0, 0), glm::dvec3(3, 4, 1));
  geometry::TransformProfile(quarterTurn, profile);
  EXPECT_EQ(profile.outerCurve.points[0], glm::dvec3(3, 5, 0));
  EXPECT_EQ(profile.outerCurve.points[1], glm::dvec3(2, 4, 0));
  EXPECT_EQ(profile.holeCurves[0].points[0], glm::dvec3(1, 6, 0));
  EXPECT_EQ(profile.memberProfiles[0].outerCurve.points[0], glm::dvec3(3, 5, 0));
}

// The outline starts at the origin and each width adds one step in the direction of its slope.
// Slopes are measured from the x axis, not from the previous step: in the third case the 45 of the
// zero-width step does not turn the step after it.
TEST(ProfileTest, OpenCrossProfileFollowsWidthsAndSlopes) {
  struct Case {
    std::string name;
    std::string data;
    std::vector<glm::dvec3> points;
    // Only the case with three widths and two slopes expects a warning. Its third width has no
    // slope and adds no point.
    size_t warnings;
  };
  // Declares radians as the plane angle unit. The other cases carry no unit assignment, and their
  // 90 is taken as degrees.
  const std::string radianUnits =
      "#10=IFCPROJECT('0',$,$,$,$,$,$,$,#11);#11=IFCUNITASSIGNMENT((#12));"
      "#12=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);";
  const Case cases[] = {
      {"degrees",
       "#1=IFCOPENCROSSPROFILEDEF(.AREA.,$,.T.,(1.,1.),(0.,90.),$,$);",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}},
       0},
      {"radians",
       "#1=IFCOPENCROSSPROFILEDEF(.AREA.,$,.T.,(2.,1.),(0.,3.141592653589793),$,$);" + radianUnits,
       {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}},
       0},
      {"zero width repeats no point",
       "#1=IFCOPENCROSSPROFILEDEF(.AREA.,$,.T.,(1.,0.,1.),(0.,45.,0.),$,$);",
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
       0},
      {"fewer slopes than widths",
       "#1=IFCOPENCROSSPROFILEDEF(.AREA.,$,.T.,(1.,1.,1.),(0.,90.),$,$);",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = TestModel::FromData(c.data);
    test_support::LogCapture log;
    ProfileOutline profile = model->Reader().GetProfileByLine(1);
    ASSERT_EQ(profile.outerCurve.points.size(), c.points.size());
    for (size_t i = 0; i < c.points.size(); ++i) {
      // A tolerance is needed because the sine and cosine of 90 degrees or pi are not exact in
      // floating point.
      EXPECT_TRUE(Near(profile.outerCurve.points[i], c.points[i], 1e-12)) << i;
    }
    EXPECT_TRUE(profile.holeCurves.empty());
    EXPECT_EQ(log.Count(spdlog::level::warn), c.warnings);
    EXPECT_EQ(log.ErrorCount(), 0u);
  }
}

// The 3D read keeps z, as the second point (1, 2, 3) shows. The closed rectangle is refused with
// an empty profile and a message.
TEST(ProfileTest, Profile3DReadsOnlyOpenProfiles) {
  auto model = TestModel::FromData(
      "#1=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#2);#2=IFCPOLYLINE((#3,#4));"
      "#3=IFCCARTESIANPOINT((0.,0.,1.));#4=IFCCARTESIANPOINT((1.,2.,3.));"
      "#5=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);");
  test_support::LogCapture log;
  ProfileOutline open = model->Reader().GetProfile3D(1);
  ASSERT_EQ(open.outerCurve.points.size(), 2u);
  EXPECT_TRUE(Near(open.outerCurve.points[1], {1, 2, 3}));
  // Must come before the read of #5, which logs a message of its own on purpose.
  EXPECT_EQ(log.ErrorCount(), 0u);
  EXPECT_TRUE(IsEmpty(model->Reader().GetProfile3D(5)));
  EXPECT_TRUE(log.Contains("[GetProfilebyLine()] unexpected 3D profile type 5"));
}

// Each case must yield a wholly empty profile, not a partly built one, together with a message
// that names the cause.
TEST(ProfileTest, BadProfilesGiveAnEmptyOutlineAndTheirErrorLine) {
  struct Case {
    std::string name;
    std::string data;
    std::string message;
  };
  // Shared by all the dimension cases, whatever the shape or the value that is wrong. The value
  // 1.E400 is beyond the range of a double and so stands for the non-finite kind.
  const std::string bad =
      "[GetProfileByLine()] profile #1 has a zero, negative or non-finite dimension";
  const Case cases[] = {
      {"unsupported type",
       "#1=IFCMIRROREDPROFILEDEF(.AREA.,$,#2,$,$);"
       "#2=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);",
       "[GetProfileByLine()] unexpected profile type 1"},
      {"zero rectangle side", "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,0.,1.);", bad},
      {"missing rectangle side", "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,$,1.);", bad},
      {"negative rectangle side", "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,-2.,1.);", bad},
      {"infinite rectangle side", "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.E400,1.);", bad},
      {"zero circle radius", "#1=IFCCIRCLEPROFILEDEF(.AREA.,$,$,0.);", bad},
      {"negative hollow wall", "#1=IFCCIRCLEHOLLOWPROFILEDEF(.AREA.,$,$,1.,-0.1);", bad},
      {"zero ellipse axis", "#1=IFCELLIPSEPROFILEDEF(.AREA.,$,$,1.,0.);", bad},
      {"negative I fillet", "#1=IFCISHAPEPROFILEDEF(.AREA.,$,$,100.,200.,5.,8.,-3.);", bad},
      {"zero I web", "#1=IFCISHAPEPROFILEDEF(.AREA.,$,$,100.,200.,0.,8.,$);", bad},
      {"negative L thickness", "#1=IFCLSHAPEPROFILEDEF(.AREA.,$,$,100.,100.,-1.,$,$,$);", bad},
      {"zero U depth", "#1=IFCUSHAPEPROFILEDEF(.AREA.,$,$,0.,100.,10.,15.,$,$,$);", bad},
      {"zero C girth", "#1=IFCCSHAPEPROFILEDEF(.AREA.,$,$,200.,100.,5.,0.,$);", bad},
      {"derived from itself",
       "#1=IFCDERIVEDPROFILEDEF(.AREA.,$,#1,#2,$);"
       "#2=IFCCARTESIANTRANSFORMATIONOPERATOR2D($,$,#3,$);"
       "#3=IFCCARTESIANPOINT((5.,0.));",
       "[GetProfileByLine()] profile #1 refers to itself"},
      {"derived through a loop of two",
       "#1=IFCDERIVEDPROFILEDEF(.AREA.,$,#4,#2,$);"
       "#4=IFCDERIVEDPROFILEDEF(.AREA.,$,#1,#2,$);"
       "#2=IFCCARTESIANTRANSFORMATIONOPERATOR2D($,$,#3,$);"
       "#3=IFCCARTESIANPOINT((5.,0.));",
       "[GetProfileByLine()] profile #1 refers to itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = TestModel::FromData(c.data);
    test_support::LogCapture log;
    ProfileOutline profile = model->Reader().GetProfile(1);
    EXPECT_TRUE(IsEmpty(profile));
    // In the loop of two, #1 derives from #4 and #4 from #1 again. The message names #1 because
    // that is the profile met a second time.
    EXPECT_TRUE(log.Contains(c.message));
    // A number the reader cannot take adds the reader's own line.
    EXPECT_LE(log.ErrorCount(), 2u) << log.Texts(spdlog::level::err).front();
  }
}

// Meeting #1 again inside itself costs only that one member. It stays in the list as an empty
// entry, so positions still match the member list of the file, and the rectangle after it is read
// as usual.
TEST(ProfileTest, CompositeContainingItselfKeepsAnEmptyMemberInItsPlace) {
  auto model = TestModel::FromData(
      "#1=IFCCOMPOSITEPROFILEDEF(.AREA.,$,(#1,#2),$);#2=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);");
  test_support::LogCapture log;
  ProfileOutline profile = model->Reader().GetProfile(1);
  EXPECT_TRUE(profile.isComposite);
  ASSERT_EQ(profile.memberProfiles.size(), 2u);
  EXPECT_TRUE(IsEmpty(profile.memberProfiles[0]));
  EXPECT_EQ(profile.memberProfiles[1].outerCurve.points.size(), 5u);
  EXPECT_TRUE(log.Contains("[GetProfileByLine()] profile #1 refers to itself"));
}

TEST(ProfileTest, DeepDerivedChainStopsAtTheDepthLimit) {
  // One shift by (1, 0), shared by every link of the chain, and the rectangle at its end.
  std::string data =
      "#9000=IFCCARTESIANTRANSFORMATIONOPERATOR2D($,$,#9001,$);"
      "#9001=IFCCARTESIANPOINT((1.,0.));"
      "#2000=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);";
  // Links #1 to #1999, each derived from the next number, so that #1999 derives from the rectangle
  // #2000.
  for (int id = 1; id < 2000; ++id) {
    data += "#" + std::to_string(id) + "=IFCDERIVEDPROFILEDEF(.AREA.,$,#" + std::to_string(id + 1) +
            ",#9000,$);";
  }
  auto model = TestModel::FromData(data);
  test_support::LogCapture log;
  EXPECT_TRUE(model->Reader().GetProfile(1).outerCurve.points.empty());
  // Starting from #1, profile #512 is level 512 and #513 is the first one beyond the limit. The
  // failure there empties the result for #1 too.
  EXPECT_TRUE(log.Contains("[GetProfileByLine()] profiles nested deeper than 512 at #513"));
  // A chain within the limit reads through.
  ProfileOutline shallow = model->Reader().GetProfile(1990);
  // From #1990 to #1999 there are ten links, each adding 1 to x, so the corner at -1 ends up at 9.
  // Reading it after the failed chain also shows that the earlier depth does not carry over.
  ASSERT_EQ(shallow.outerCurve.points.size(), 5u);
  EXPECT_TRUE(Near(shallow.outerCurve.points[0], {-1.0 + 10.0, -0.5, 0.0}));
}

TEST(ProfileTest, CurvesOfFewerThanThreePointsStayFinite) {
  // Curves that enclose no area: two points, one point and no curve at all. The last case uses the
  // outer curve again as a void and lists a second void, #7, that has no line in the data.
  const std::string cases[] = {
      "#1=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#2);#2=IFCPOLYLINE((#3,#4));"
      "#3=IFCCARTESIANPOINT((0.,0.));#4=IFCCARTESIANPOINT((1.,0.));",
      "#1=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#2);#2=IFCPOLYLINE((#3));"
      "#3=IFCCARTESIANPOINT((0.,0.));",
      "#1=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,$);",
      "#1=IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,$,#2,(#2,#7));#2=IFCPOLYLINE((#3,#4));"
      "#3=IFCCARTESIANPOINT((0.,0.));#4=IFCCARTESIANPOINT((1.,0.));",
  };
  for (const std::string& data : cases) {
    SCOPED_TRACE(data);
    auto model = TestModel::FromData(data);
    ProfileOutline profile = model->Reader().GetProfile(1);
    // An upper bound only: the points may be kept or dropped, but none may be added to close the
    // curve. What matters is that no coordinate turns into NaN or infinity.
    EXPECT_LE(profile.outerCurve.points.size(), 2u);
    EXPECT_TRUE(AllFinite(profile));
  }
}

// The profiles of the extrusion sample models read cleanly and come out usable.
TEST(ProfileTest, SampleModelProfilesReadWithoutErrors) {
  // The kinds to look up in each model. A profile kind that is not listed here is passed over
  // without notice.
  const reader::TypeCode profileTypes[] = {
      reader::ifc::IFCARBITRARYCLOSEDPROFILEDEF,  reader::ifc::IFCARBITRARYPROFILEDEFWITHVOIDS,
      reader::ifc::IFCCIRCLEPROFILEDEF,           reader::ifc::IFCCIRCLEHOLLOWPROFILEDEF,
      reader::ifc::IFCELLIPSEPROFILEDEF,          reader::ifc::IFCRECTANGLEPROFILEDEF,
      reader::ifc::IFCROUNDEDRECTANGLEPROFILEDEF, reader::ifc::IFCRECTANGLEHOLLOWPROFILEDEF,
      reader::ifc::IFCTRAPEZIUMPROFILEDEF,        reader::ifc::IFCISHAPEPROFILEDEF,
      reader::ifc::IFCUSHAPEPROFILEDEF,           reader::ifc::IFCLSHAPEPROFILEDEF,
      reader::ifc::IFCTSHAPEPROFILEDEF,           reader::ifc::IFCCSHAPEPROFILEDEF,
      reader::ifc::IFCZSHAPEPROFILEDEF,           reader::ifc::IFCCOMPOSITEPROFILEDEF,
      reader::ifc::IFCDERIVEDPROFILEDEF,
  };
  const char* models[] = {"beam-extruded-solid.ifc", "column-extruded-solid.ifc",
                          "wall-extruded-solid.ifc", "beam-varying-profiles.ifc",
                          "extruded-solid.ifc"};
  const std::string folder = std::string(VANTREL_FIXTURES_DIR) + "/ifc/sample-models/";
  // Without the folder the test is reported as skipped, not as passed or failed.
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no shared models in " << folder;
  for (const char* name : models) {
    SCOPED_TRACE(name);
    // Takes the complete text of a file, unlike the other tests, which hand over data lines alone
    // through FromData.
    TestModel model(geometry_test::ReadFileText(folder + name));
    ASSERT_TRUE(model.Tokenized());
    // Counts what was read, because a model without any listed profile would otherwise pass with
    // nothing checked.
    size_t profiles = 0;
    test_support::LogCapture log;
    for (reader::TypeCode type : profileTypes) {
      for (reader::ExpressID id : model.Store().GetIdsOfType(type)) {
        SCOPED_TRACE(id);
        ++profiles;
        ProfileOutline profile = model.Reader().GetProfile(id);
        EXPECT_TRUE(AllFinite(profile));
        // A composite has no outer curve of its own to measure. Its members have already been
        // through the finite check above, but not through the checks on size and direction below.
        if (profile.isComposite) continue;
        // The smallest closed outline is a triangle, three corners and the repeated first point.
        EXPECT_GE(profile.outerCurve.points.size(), 4u);
        EXPECT_GT(SignedArea(profile.outerCurve.points), 0.0);
        for (const SampledCurve& hole : profile.holeCurves) {
          EXPECT_LT(SignedArea(hole.points), 0.0);
        }
      }
    }
    EXPECT_GT(profiles, 0u);
    EXPECT_EQ(log.ErrorCount(), 0u)
        << (log.ErrorCount() ? log.Texts(spdlog::level::err).front() : "");
    EXPECT_EQ(log.Count(spdlog::level::warn), 0u);
  }
}

}  // namespace
