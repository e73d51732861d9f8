// Tapered extrusions, revolutions, swept disks and surface-curve sweeps through GetMesh: closed
// outward solids with their volumes, angle units, trimmed and closed directrices, the builders'
// messages and notices, and the shared models that hold them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixtures.h"
#include "log_capture.h"
#include "mesh_check.h"
#include "meshing_internal.h"
#include "meshing_test_model.h"

namespace {

using meshing_test::MeshingModel;
constexpr double kPi = 3.14159265358979323846;

// #2 a placement at the origin; #10 a 2 x 3 rectangle centred on the origin, #13 a 1 x 1.5 one;
// #30 a 2 x 1 rectangle spanning x 2..4, y 0..1, and the axis #31 along +y; #20 up, #21 down;
// #40 the polyline (0,0,0), (4,0,0), (4,4,0) and #41 the closed square of side 4.
const std::string kFrame =
    "#2=IFCAXIS2PLACEMENT3D(#3,$,$);\n#3=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#10=IFCRECTANGLEPROFILEDEF(.AREA.,$,#11,2.,3.);\n#11=IFCAXIS2PLACEMENT2D(#12,$);\n"
    "#12=IFCCARTESIANPOINT((0.,0.));\n#13=IFCRECTANGLEPROFILEDEF(.AREA.,$,#11,1.,1.5);\n"
    "#20=IFCDIRECTION((0.,0.,1.));\n#21=IFCDIRECTION((0.,0.,-1.));\n"
    "#30=IFCRECTANGLEPROFILEDEF(.AREA.,$,#33,2.,1.);\n#33=IFCAXIS2PLACEMENT2D(#34,$);\n"
    "#34=IFCCARTESIANPOINT((3.,0.5));\n#31=IFCAXIS1PLACEMENT(#3,#32);\n"
    "#32=IFCDIRECTION((0.,1.,0.));\n"
    "#40=IFCPOLYLINE((#3,#42,#43));\n#41=IFCPOLYLINE((#3,#42,#43,#44,#3));\n"
    "#42=IFCCARTESIANPOINT((4.,0.,0.));\n#43=IFCCARTESIANPOINT((4.,4.,0.));\n"
    "#44=IFCCARTESIANPOINT((0.,4.,0.));\n"
    "#50=IFCPLANE(#2);\n#51=IFCCYLINDRICALSURFACE(#2,10.);\n";

// Projects whose plane-angle unit is an SI unit named DEGREE, or a conversion-based degree.
const std::string kSiDegreeProject =
    "#90000=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'P',$,$,$,$,$,#90001);\n"
    "#90001=IFCUNITASSIGNMENT((#90002,#90003));\n#90002=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
    "#90003=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.DEGREE.);\n";
const std::string kConvertedDegreeProject =
    "#90000=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'P',$,$,$,$,$,#90001);\n"
    "#90001=IFCUNITASSIGNMENT((#90002,#90004));\n#90002=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
    "#90003=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
    "#90004=IFCCONVERSIONBASEDUNIT(#90005,.PLANEANGLEUNIT.,'DEGREE',#90006);\n"
    "#90005=IFCDIMENSIONALEXPONENTS(0,0,0,0,0,0,0);\n"
    "#90006=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.0174532925199433),#90003);\n";

// Area of the 11-gon the dispatcher's 12-segment circle outline of a single-precision radius
// gives.
double DiskArea(double radius) {
  const double r = static_cast<float>(radius);
  return 5.5 * r * r * std::sin(2 * kPi / 11);
}

struct SolidCase {
  const char* name;
  std::string lines;  // item #1, with kFrame
  double volume;
  double tolerance;  // relative
};

class SweepCaseTest : public ::testing::TestWithParam<SolidCase> {};

TEST_P(SweepCaseTest, ClosedOutwardWithItsVolume) {
  const SolidCase& c = GetParam();
  auto model = MeshingModel::FromData(kFrame + c.lines);
  test_support::LogCapture log;
  ::testing::internal::CaptureStdout();
  const meshing::MeshNode node = model->Mesh(1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(log.Texts(spdlog::level::warn), std::vector<std::string>{});
  ASSERT_TRUE(node.hasGeometry);
  EXPECT_EQ(node.expressID, 1u);
  EXPECT_TRUE(test_support::IsClosedOutwardSolid(model->Geometry(1), c.volume, c.tolerance));
}

// Three steps of a quarter turn of the 2 x 1 rectangle at distance 3 from the axis.
const double kQuarterTurn = 3 * 2.0 * 3.0 * std::sin(kPi / 6);

INSTANTIATE_TEST_SUITE_P(
    Sweeps, SweepCaseTest,
    ::testing::Values(
        // Rectangles 2 x 3 and 1 x 1.5 three apart: a frustum of 3 / 3 (6 + 1.5 + 3).
        SolidCase{"Tapered", "#1=IFCEXTRUDEDAREASOLIDTAPERED(#10,#2,#20,3.,#13);", 10.5, 1e-9},
        // Downward: left as the builder orients it, no flip.
        SolidCase{"TaperedDown", "#1=IFCEXTRUDEDAREASOLIDTAPERED(#10,$,#21,3.,#13);", 10.5, 1e-9},
        SolidCase{"RevolvedRadians", "#1=IFCREVOLVEDAREASOLID(#30,#2,#31,1.5707963267948966);",
                  kQuarterTurn, 1e-9},
        SolidCase{"RevolvedSiDegrees",
                  kSiDegreeProject + "#1=IFCREVOLVEDAREASOLID(#30,#2,#31,90.);", kQuarterTurn,
                  1e-9},
        // The file's degree factor lies a hair above pi / 180: the turn takes a fourth step.
        SolidCase{"RevolvedConvertedDegrees",
                  kConvertedDegreeProject + "#1=IFCREVOLVEDAREASOLID(#30,#2,#31,90.);",
                  4 * 2.0 * 3.0 * std::sin(90 * 0.0174532925199433 / 4), 1e-9},
        SolidCase{"RevolvedFullTurn", "#1=IFCREVOLVEDAREASOLID(#30,$,#31,6.283185307179586);",
                  12 * 2.0 * 3.0 * std::sin(kPi / 6), 1e-9},
        // Tubes of the 11-point ring along (0,0,0), (4,0,0), (4,4,0).
        SolidCase{"SweptDisk", "#1=IFCSWEPTDISKSOLID(#40,0.1,$,$,$);", DiskArea(0.1) * 8, 1e-9},
        SolidCase{"SweptDiskHollow", "#1=IFCSWEPTDISKSOLID(#40,0.1,0.05,$,$);",
                  DiskArea(0.1) * 0.75 * 8, 1e-9},
        // StartParam 0.5 of a polyline starts half way along its first segment.
        SolidCase{"SweptDiskTrimmed", "#1=IFCSWEPTDISKSOLID(#40,0.1,$,0.5,$);", DiskArea(0.1) * 6,
                  1e-9},
        SolidCase{"SweptDiskTrimmedBothEnds", "#1=IFCSWEPTDISKSOLID(#40,0.1,$,0.5,1.5);",
                  DiskArea(0.1) * 4, 1e-9},
        // A closed directrix: no caps, the seam shared.
        SolidCase{"SweptDiskClosed", "#1=IFCSWEPTDISKSOLID(#41,0.1,$,$,$);", DiskArea(0.1) * 16,
                  1e-9},
        // A swept disk solid's radii as INTEGER tokens are not REALs: the inner radius is 0.
        SolidCase{"SweptDiskIntegerInnerRadius", "#1=IFCSWEPTDISKSOLID(#40,0.1,0,$,$);",
                  DiskArea(0.1) * 8, 1e-9},
        // The 2 x 3 rectangle along the L on a plane: area 6 times length 8, the joint mitred.
        SolidCase{"SurfaceCurveSweep",
                  "#1=IFCSURFACECURVESWEPTAREASOLID(#10,#2,#40,IFCPARAMETERVALUE(0.),"
                  "IFCPARAMETERVALUE(1.),#50);",
                  48, 1e-9},
        SolidCase{"SurfaceCurveSweepClosed",
                  "#1=IFCSURFACECURVESWEPTAREASOLID(#10,$,#41,IFCPARAMETERVALUE(0.),"
                  "IFCPARAMETERVALUE(1.),#50);",
                  96, 1e-9},
        SolidCase{"SurfaceCurveSweepPlainParameters",
                  "#1=IFCSURFACECURVESWEPTAREASOLID(#10,$,#41,0.,1.,#50);", 96, 1e-9},
        // Absent parameters take 0 and 1, and the reference surface after them is still read.
        SolidCase{"SurfaceCurveSweepWithoutParameters",
                  "#1=IFCSURFACECURVESWEPTAREASOLID(#10,$,#41,$,$,#50);", 96, 1e-9},
        // Other parameters sweep the whole directrix, open.
        SolidCase{"SurfaceCurveSweepPartParameters",
                  "#1=IFCSURFACECURVESWEPTAREASOLID(#10,$,#41,IFCPARAMETERVALUE(0.),"
                  "IFCPARAMETERVALUE(0.5),#50);",
                  96, 1e-9}),
    [](const auto& info) { return std::string(info.param.name); });

// The swept disk keeps its directrix and circle in the mesh; the closed sweep has no caps.
TEST(SweepCases, SweptDiskKeepsItsSweepData) {
  auto model = MeshingModel::FromData(kFrame + "#1=IFCSWEPTDISKSOLID(#41,0.1,$,$,$);");
  ASSERT_TRUE(model->Mesh(1).hasGeometry);
  const geometry::ShapeMesh& mesh = model->Geometry(1);
  EXPECT_EQ(mesh.triangleCount, 4u * 11u * 2u);
  ASSERT_EQ(mesh.sweptCurves.size(), 1u);
  EXPECT_EQ(mesh.sweptCurves[0].points.size(), 5u);
  ASSERT_EQ(mesh.sweptProfiles.size(), 1u);
  EXPECT_EQ(mesh.sweptProfiles[0].outerCurve.points.size(), 12u);
  EXPECT_NEAR(glm::length(mesh.sweptProfiles[0].outerCurve.points[3]), 0.1, 1e-7);
}

// Refused inputs: some give the node without geometry, the builders' refusals an empty mesh.
TEST(SweepCases, RefusedSolids) {
  struct Case {
    const char* name;
    std::string lines;
    bool hasGeometry;
    bool emptyNode;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"TaperedEmptyProfile",
       "#1=IFCEXTRUDEDAREASOLIDTAPERED(#60,$,#20,3.,#13);\n"
       "#60=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#61);\n#61=IFCPOLYLINE(());",
       false,
       false,
       {}},
      {"TaperedSideways",
       "#1=IFCEXTRUDEDAREASOLIDTAPERED(#10,$,#62,3.,#13);\n"
       "#62=IFCDIRECTION((1.,0.,0.));",
       true,
       false,
       {"[ExtrudeTapered()] Incompatible boundaries or extrusion direction"}},
      {"TaperedZeroDepth", "#1=IFCEXTRUDEDAREASOLIDTAPERED(#10,$,#20,0.,#13);", true, false, {}},
      // 90 in radians is more than a turn.
      {"RevolvedNinetyRadians", "#1=IFCREVOLVEDAREASOLID(#30,$,#31,90.);", true, false, {}},
      {"RevolvedWithoutAxis", "#1=IFCREVOLVEDAREASOLID(#30,$,$,1.);", true, false, {}},
      {"SweptDiskOnePoint",
       "#1=IFCSWEPTDISKSOLID(#63,0.1,$,$,$);\n#63=IFCPOLYLINE((#3));",
       false,
       false,
       {}},
      {"SweptDiskInnerRadiusTooLarge", "#1=IFCSWEPTDISKSOLID(#40,0.1,0.2,$,$);", true, false, {}},
      {"SweptDiskRadiusBeyondFloat", "#1=IFCSWEPTDISKSOLID(#40,1.E300,$,$,$);", true, false, {}},
      {"SurfaceSweepWithoutSurface",
       "#1=IFCSURFACECURVESWEPTAREASOLID(#10,$,#41,0.,1.,$);",
       false,
       true,
       {}},
      {"SurfaceSweepWithoutDirectrix",
       "#1=IFCSURFACECURVESWEPTAREASOLID(#10,$,$,0.,1.,#50);",
       false,
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = MeshingModel::FromData(kFrame + c.lines);
    test_support::LogCapture log(spdlog::level::warn);
    const meshing::MeshNode node = model->Mesh(1);
    EXPECT_EQ(node.hasGeometry, c.hasGeometry);
    EXPECT_EQ(node.expressID, c.emptyNode ? 0u : 1u);
    if (c.hasGeometry) {
      EXPECT_EQ(model->Geometry(1).triangleCount, 0u);
    }
    EXPECT_EQ(log.Texts(spdlog::level::err), c.errors);
  }
}

// A curved reference surface gives no normal: the notice on standard output, and the sweep
// takes the candidate frame.
TEST(SweepCases, CylinderReferencePrintsItsNotice) {
  auto model =
      MeshingModel::FromData(kFrame + "#1=IFCSURFACECURVESWEPTAREASOLID(#10,$,#40,0.,1.,#51);");
  test_support::LogCapture log(spdlog::level::warn);
  ::testing::internal::CaptureStdout();
  const meshing::MeshNode node = model->Mesh(1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Normal to cylinder still not implemented\n");
  EXPECT_EQ(log.Texts(), std::vector<std::string>{});
  ASSERT_TRUE(node.hasGeometry);
  EXPECT_TRUE(test_support::IsClosedOutwardSolid(model->Geometry(1), 48.0));
}

double PolygonArea(const std::vector<glm::dvec3>& points) {
  double sum = 0.0;
  for (size_t i = 0; i < points.size(); ++i) {
    const glm::dvec3& p = points[i];
    const glm::dvec3& q = points[(i + 1) % points.size()];
    sum += p.x * q.y - q.x * p.y;
  }
  return std::fabs(sum) / 2.0;
}

// The IPE600 turned by 1.522 rad about the line x = 7.25: three steps of area times 7.25 times
// sin(step); the stirrup's tube holds its 11-point ring's area times its directrix length.
TEST(SweepCases, SharedModelsHoldTheirVolumes) {
  {
    VANTREL_FIXTURE_OR_SKIP(path, "ifc/sample-models/beam-revolved-solid.ifc");
    auto model = MeshingModel::FromFile(path);
    test_support::LogCapture log(spdlog::level::warn);
    ASSERT_TRUE(model->Mesh(85).hasGeometry);
    const double area = PolygonArea(model->Processor().Reader().GetProfile(91).outerCurve.points);
    EXPECT_GT(area, 0.015);  // the IPE600's section, its fillets as chamfers
    const double angle = 1.52202550844946;
    EXPECT_TRUE(test_support::IsClosedOutwardSolid(model->Geometry(85),
                                                   3 * area * 7.25 * std::sin(angle / 3)));
    EXPECT_EQ(log.Texts(), std::vector<std::string>{});
  }
  {
    VANTREL_FIXTURE_OR_SKIP(path, "ifc/sample-models/reinforcing-stirrup.ifc");
    auto model = MeshingModel::FromFile(path);
    test_support::LogCapture log(spdlog::level::warn);
    ASSERT_TRUE(model->Mesh(206).hasGeometry);
    const std::vector<glm::dvec3> directrix = model->Processor().Reader().GetCurve(205, 3).points;
    double length = 0.0;
    for (size_t i = 1; i < directrix.size(); ++i) {
      length += glm::distance(directrix[i - 1], directrix[i]);
    }
    EXPECT_GT(length, 1000.0);
    const geometry::ShapeMesh& mesh = model->Geometry(206);
    EXPECT_TRUE(test_support::IsClosedOutwardSolid(mesh, DiskArea(6.0) * length, 1e-9, 1e-6));
    EXPECT_EQ(log.Texts(), std::vector<std::string>{});
  }
}

}  // namespace
