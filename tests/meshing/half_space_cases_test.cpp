// The half-space cases of GetMesh: the slab on a plain, bounded or trimmed plane on the material
// side, its size in any length unit, and the prism of a polygonally bounded half space in each
// orientation.
#include <gtest/gtest.h>

#include <string>

#include "mesh_check.h"
#include "meshing_internal.h"
#include "meshing_test_model.h"

namespace {

using geometry::ShapeMesh;
using meshing_test::MeshingModel;

// #2 a placement at the origin; #20 up; #21 the direction up again, a line of its own.
const std::string kFrame =
    "#2=IFCAXIS2PLACEMENT3D(#3,$,$);\n#3=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#20=IFCDIRECTION((0.,0.,1.));\n#21=IFCDIRECTION((0.,0.,1.));\n"
    "#4=IFCAXIS2PLACEMENT2D(#5,$);\n#5=IFCCARTESIANPOINT((0.,0.));\n";

TEST(HalfSpaceSolidTest, SlabOnTheMaterialSide) {
  struct Case {
    const char* name;
    std::string surface;  // #51, on the plane #52 through (0, 0, 5)
    bool agreement;
    double zLow, zHigh;  // in the plane's frame
  };
  const std::string plane =
      "#52=IFCPLANE(#53);\n#53=IFCAXIS2PLACEMENT3D(#54,$,$);\n"
      "#54=IFCCARTESIANPOINT((0.,0.,5.));\n";
  const Case cases[] = {
      {"AgreementTrueBelow", "#51=IFCPLANE(#53);\n", true, -100.0, 0.0},
      {"AgreementFalseAbove", "#51=IFCPLANE(#53);\n", false, 0.0, 100.0},
      {"CurveBoundedPlane", "#51=IFCCURVEBOUNDEDPLANE(#52,#60,());\n", false, 0.0, 100.0},
      {"TrimmedPlane", "#51=IFCRECTANGULARTRIMMEDSURFACE(#52,0.,0.,1.,1.,.T.,.T.);\n", true, -100.0,
       0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = MeshingModel::FromData(kFrame + plane + c.surface +
                                        "#60=IFCPOLYLINE((#3,#3));\n#50=IFCHALFSPACESOLID(#51," +
                                        (c.agreement ? ".T." : ".F.") + ");\n");
    const meshing::MeshNode node = model->Mesh(50);
    ASSERT_TRUE(node.hasGeometry);
    EXPECT_EQ(glm::dvec3(node.transformation[3]), glm::dvec3(0.0, 0.0, 5.0));
    const ShapeMesh& slab = model->Geometry(50);
    EXPECT_TRUE(slab.isHalfSpace);
    EXPECT_TRUE(test_support::IsClosedOutwardSolid(slab, 1e6, 1e-12));
    const test_support::MeshReport report = test_support::CheckMesh(slab);
    EXPECT_EQ(report.min, glm::dvec3(-50.0, -50.0, c.zLow));
    EXPECT_EQ(report.max, glm::dvec3(50.0, 50.0, c.zHigh));
  }
  // In millimetres the slab is 100 m all the same.
  auto model = MeshingModel::FromData(
      "#90000=IFCPROJECT('0',$,'P',$,$,$,$,$,#90001);\n#90001=IFCUNITASSIGNMENT((#90002));\n"
      "#90002=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n" +
      kFrame + plane + "#51=IFCPLANE(#53);\n#50=IFCHALFSPACESOLID(#51,.F.);\n");
  model->Mesh(50);
  EXPECT_EQ(test_support::CheckMesh(model->Geometry(50)).max, glm::dvec3(5e4, 5e4, 1e5));
}

TEST(PolygonalBoundedHalfSpaceTest, PrismOnTheMaterialSideInEveryOrientation) {
  // The boundary: the square 0..2 of the Position frame (#70 at (0, 0, 1)); the plane through
  // (0, 0, 3) of that frame's coordinates facing up or down.
  struct Case {
    const char* name;
    const char* axis;
    bool agreement;
    bool below;  // the prism reaches down from the plane
  };
  const Case cases[] = {
      {"UpTrue", "(0.,0.,1.)", true, true},
      {"UpFalse", "(0.,0.,1.)", false, false},
      {"DownTrue", "(0.,0.,-1.)", true, false},
      {"DownFalse", "(0.,0.,-1.)", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = MeshingModel::FromData(
        kFrame + std::string("#50=IFCPOLYGONALBOUNDEDHALFSPACE(#51,") +
        (c.agreement ? ".T." : ".F.") +
        ",#70,#60);\n#51=IFCPLANE(#53);\n#53=IFCAXIS2PLACEMENT3D(#54,#55,$);\n"
        "#54=IFCCARTESIANPOINT((0.,0.,4.));\n#55=IFCDIRECTION(" +
        c.axis +
        ");\n#70=IFCAXIS2PLACEMENT3D(#71,$,$);\n#71=IFCCARTESIANPOINT((0.,0.,1.));\n"
        "#60=IFCPOLYLINE((#61,#62,#63,#64,#61));\n#61=IFCCARTESIANPOINT((0.,0.));\n"
        "#62=IFCCARTESIANPOINT((0.,2.));\n#63=IFCCARTESIANPOINT((2.,2.));\n"
        "#64=IFCCARTESIANPOINT((2.,0.));\n");
    const meshing::MeshNode node = model->Mesh(50);
    ASSERT_TRUE(node.hasGeometry);
    EXPECT_EQ(glm::dvec3(node.transformation[3]), glm::dvec3(0.0, 0.0, 1.0));
    const ShapeMesh& prism = model->Geometry(50);
    EXPECT_FALSE(prism.isHalfSpace);
    const test_support::MeshReport report = test_support::CheckMesh(prism);
    // The plane lies at z = 3 of the Position frame; the prism reaches 100 beyond the origin.
    const double volume = c.below ? 4.0 * 103.0 : 4.0 * 97.0;
    EXPECT_TRUE(test_support::IsClosedOutwardSolid(prism, volume, 1e-12));
    EXPECT_NEAR(c.below ? report.max.z : report.min.z, 3.0, 1e-12);
    EXPECT_NEAR(c.below ? report.min.z : report.max.z, c.below ? -100.0 : 100.0, 1e-12);
  }
}

}  // namespace
