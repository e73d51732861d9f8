// Surfaces read into SurfaceDefs: which part is active, the placement, and the data of each kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brep_internal.h"
#include "geometry/test_model.h"
#include "log_capture.h"

namespace meshing {
namespace {

using geometry::SurfaceDef;
using geometry_test::TestModel;

// A placement at (1, 2, 3) with its z axis along +x.
const std::string kPlacement =
    "#1=IFCCARTESIANPOINT((1.,2.,3.));#2=IFCDIRECTION((1.,0.,0.));"
    "#3=IFCDIRECTION((0.,1.,0.));#4=IFCAXIS2PLACEMENT3D(#1,#2,#3);";
// glm takes the matrix by columns: the x, y and z axes, then the origin. The file gives z =
// (1,0,0) and x = (0,1,0), and y follows as z x x = (0,0,1).
const glm::dmat4 kPlacementMatrix(glm::dvec4(0, 1, 0, 0), glm::dvec4(0, 0, 1, 0),
                                  glm::dvec4(1, 0, 0, 0), glm::dvec4(1, 2, 3, 1));

// Adds the flags as 0 or 1, so a result of 1 proves that no second part was switched on by
// mistake. A plane has no part of its own and gives 0.
int ActiveParts(const SurfaceDef& s) {
  return s.bspline.active + s.cylinder.active + s.revolution.active + s.linearExtrusion.active;
}

struct Read {
  // Keeps the lines the surface was read from for as long as the surface is in use.
  std::unique_ptr<TestModel> model;
  SurfaceDef surface;
  std::vector<std::string> problems;
};

Read ReadSurface(const std::string& data, ExpressID id) {
  Read read;
  read.model = TestModel::FromData(data);
  test_support::LogCapture log;
  FaceReader faces(read.model->Reader());
  read.surface = faces.GetSurface(id);
  // The texts are taken into the result here because the log ends with this function.
  read.problems = log.Texts(spdlog::level::warn);
  return read;
}

TEST(BrepSurfaceTest, PlaneAndCylinderTakeTheirPosition) {
  Read plane = ReadSurface(kPlacement + "#10=IFCPLANE(#4);", 10);
  EXPECT_EQ(ActiveParts(plane.surface), 0);
  EXPECT_TRUE(geometry_test::NearMatrix(plane.surface.placement, kPlacementMatrix));
  EXPECT_TRUE(plane.problems.empty());

  Read cylinder = ReadSurface(kPlacement + "#10=IFCCYLINDRICALSURFACE(#4,2.5);", 10);
  EXPECT_EQ(ActiveParts(cylinder.surface), 1);
  EXPECT_TRUE(cylinder.surface.cylinder.active);
  EXPECT_EQ(cylinder.surface.cylinder.radius, 2.5);
  EXPECT_TRUE(geometry_test::NearMatrix(cylinder.surface.placement, kPlacementMatrix));
  EXPECT_TRUE(cylinder.problems.empty());
}

TEST(BrepSurfaceTest, SurfacesOfLinearExtrusion) {
  // Curve #23 is a closed triangle of 2D points that repeats its first point at the end, and curve
  // #32 is open with 3D points. Direction #40 has length 2 so that the scaling of directions can
  // be seen.
  const std::string profile =
      "#20=IFCCARTESIANPOINT((0.,0.));#21=IFCCARTESIANPOINT((4.,0.));"
      "#22=IFCCARTESIANPOINT((4.,3.));#23=IFCPOLYLINE((#20,#21,#22,#20));"
      "#24=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#23);"
      "#30=IFCCARTESIANPOINT((0.,0.,0.));#31=IFCCARTESIANPOINT((0.,5.,2.));"
      "#32=IFCPOLYLINE((#30,#31));#33=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#32);"
      "#40=IFCDIRECTION((0.,0.,2.));";
  struct Case {
    std::string name;
    std::string line;
    double depth;
    // Left empty when the points are not compared; the test then asks only that there are some.
    std::vector<glm::dvec3> sweptCurve;
  };
  // An unset depth reads as 0 and the part stays active. In the open profile the z of (0,5,2) must
  // survive, so the curve may not be flattened into a 2D profile.
  const Case cases[] = {
      {"closed profile, depth 1.5",
       "#10=IFCSURFACEOFLINEAREXTRUSION(#24,#4,#40,1.5);",
       1.5,
       {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 0, 0}}},
      {"depth unset", "#10=IFCSURFACEOFLINEAREXTRUSION(#24,#4,#40,$);", 0.0, {}},
      {"open profile: its curve in 3D",
       "#10=IFCSURFACEOFLINEAREXTRUSION(#33,#4,#40,2.);",
       2.0,
       {{0, 0, 0}, {0, 5, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read read = ReadSurface(kPlacement + profile + c.line, 10);
    const geometry::LinearExtrusionSurfacePart& part = read.surface.linearExtrusion;
    EXPECT_EQ(ActiveParts(read.surface), 1);
    EXPECT_TRUE(part.active);
    EXPECT_EQ(part.depth, c.depth);
    // The direction (0,0,2) comes out with length 1 and does not scale the depth. It is also still
    // in the surface's own coordinates: the placement would turn it to +x.
    EXPECT_EQ(part.direction, glm::dvec3(0, 0, 1));
    EXPECT_TRUE(geometry_test::NearMatrix(read.surface.placement, kPlacementMatrix));
    if (!c.sweptCurve.empty()) {
      EXPECT_EQ(part.sweptCurve.points, c.sweptCurve);
    }
    EXPECT_FALSE(part.sweptCurve.points.empty());
  }
}

// Both surfaces differ only in the position argument. An unset one must give the identity without
// a message.
TEST(BrepSurfaceTest, SurfaceOfRevolutionTakesPositionOnlyWhenGiven) {
  const std::string base =
      kPlacement +
      "#30=IFCCARTESIANPOINT((2.,0.,0.));#31=IFCCARTESIANPOINT((2.,0.,5.));"
      "#32=IFCPOLYLINE((#30,#31));#33=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#32);"
      "#34=IFCCARTESIANPOINT((0.,0.,0.));#35=IFCDIRECTION((0.,0.,1.));"
      "#36=IFCAXIS1PLACEMENT(#34,#35);";
  Read placed = ReadSurface(base + "#10=IFCSURFACEOFREVOLUTION(#33,#4,#36);", 10);
  EXPECT_TRUE(placed.surface.revolution.active);
  EXPECT_EQ(ActiveParts(placed.surface), 1);
  EXPECT_TRUE(geometry_test::NearMatrix(placed.surface.placement, kPlacementMatrix));
  // The profile's points stay as written. The placement is kept beside them and not applied, or
  // the first point would have moved away from (2,0,0).
  EXPECT_EQ(placed.surface.revolution.profile.outerCurve.points,
            (std::vector<glm::dvec3>{{2, 0, 0}, {2, 0, 5}}));

  Read unplaced = ReadSurface(base + "#10=IFCSURFACEOFREVOLUTION(#33,$,#36);", 10);
  EXPECT_TRUE(unplaced.surface.revolution.active);
  EXPECT_TRUE(geometry_test::NearMatrix(unplaced.surface.placement, glm::dmat4(1.0)));
  EXPECT_TRUE(unplaced.problems.empty());
}

TEST(BrepSurfaceTest, BSplineSurfaceDataInFileOrder) {
  // Point #100 + i has x = i, so the x of a control point tells its place in the file.
  std::string points;
  for (int i = 0; i < 8; ++i) {
    points += "#" + std::to_string(100 + i) + "=IFCCARTESIANPOINT((" + std::to_string(i) + ".," +
              std::to_string(i % 2) + ".,0.));";
  }
  const std::string grid = "((#100,#101),(#102,#103),(#104,#105),(#106,#107))";
  // The u and v directions differ in degree, in number of points and in multiplicity, so a reader
  // that swaps them is caught.
  const std::string knots = ",.UNSPECIFIED.,.F.,.F.,.F.,(4),(2),(0.,1.),(0.,1.),.UNSPECIFIED.";
  Read plain =
      ReadSurface(points + "#10=IFCBSPLINESURFACEWITHKNOTS(3,1," + grid + knots + ");", 10);
  const geometry::BSplineSurfacePart& part = plain.surface.bspline;
  EXPECT_EQ(ActiveParts(plain.surface), 1);
  // Stops the test here, because the grid below is indexed and must exist.
  ASSERT_TRUE(part.active);
  EXPECT_EQ(part.uDegree, 3u);
  EXPECT_EQ(part.vDegree, 1u);
  ASSERT_EQ(part.controlPoints.size(), 4u);
  // Row r holds the points 2r and 2r + 1: row 3 starts at x = 6. Rows and columns exchanged would
  // give two rows of four.
  for (size_t row = 0; row < 4; ++row) {
    ASSERT_EQ(part.controlPoints[row].size(), 2u);
    EXPECT_EQ(part.controlPoints[row][0].x, 2.0 * row);
    EXPECT_EQ(part.controlPoints[row][1].x, 2.0 * row + 1);
  }
  EXPECT_EQ(part.uMultiplicities, std::vector<int32_t>{4});
  EXPECT_EQ(part.vMultiplicities, std::vector<int32_t>{2});
  EXPECT_EQ(part.uKnots, (std::vector<double>{0, 1}));
  // Empty weights mark the surface as not rational.
  EXPECT_TRUE(part.weights.empty());
  // This type of line has no position argument, so the placement stays the identity.
  EXPECT_TRUE(geometry_test::NearMatrix(plain.surface.placement, glm::dmat4(1.0)));

  Read rational = ReadSurface(points + "#10=IFCRATIONALBSPLINESURFACEWITHKNOTS(3,1," + grid +
                                  knots + ",((1.,2.),(1.,1.),(1.,1.),(0.5,1.)));",
                              10);
  ASSERT_TRUE(rational.surface.bspline.active);
  // The weights keep the shape of the control points, four rows of two. All but two of them are 1,
  // and those two stand in different rows and columns to show the order.
  EXPECT_EQ(rational.surface.bspline.weights,
            (std::vector<std::vector<double>>{{1, 2}, {1, 1}, {1, 1}, {0.5, 1}}));
  EXPECT_TRUE(rational.problems.empty());
}

// Neither surface gets an active part, but they differ in the log: the B-spline without knots
// passes silently, while the torus is reported as an unexpected type.
TEST(BrepSurfaceTest, SurfacesWithoutAPartOfTheirOwn) {
  Read bspline = ReadSurface(
      "#100=IFCCARTESIANPOINT((0.,0.,0.));"
      "#10=IFCBSPLINESURFACE(1,1,((#100,#100),(#100,#100)),.UNSPECIFIED.,.F.,.F.,.F.);",
      10);
  EXPECT_EQ(ActiveParts(bspline.surface), 0);
  EXPECT_TRUE(bspline.problems.empty());

  Read torus = ReadSurface(kPlacement + "#10=IFCTOROIDALSURFACE(#4,5.,1.);", 10);
  EXPECT_EQ(ActiveParts(torus.surface), 0);
  // The torus line does name a placement, yet it is not taken over: a type that is not known
  // leaves the surface at its defaults.
  EXPECT_TRUE(geometry_test::NearMatrix(torus.surface.placement, glm::dmat4(1.0)));
  EXPECT_EQ(torus.problems, std::vector<std::string>{"[GetSurface()] unexpected surface type"});
}

}  // namespace
}  // namespace meshing
