// Extruded area solids and CSG primitives: sizes, triangle counts, boxes, closed and outward
// solids, the downward flip, and sizes that are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "log_capture.h"
#include "mesh_check.h"
#include "meshing_internal.h"
#include "meshing_test_model.h"
#include "tessellation.h"

namespace {

using meshing_test::MeshingModel;
using meshing_test::NearPoint;

// Meshes one solid, item #1 of a short STEP text, and compares the result with values worked out
// by hand. The first parameterized suite covers solids that must succeed, with triangle count,
// volume and box. Single tests then look at the index exchange of downward extrusions, the
// placement matrix and composite profiles. The last suite covers input that must give a bare node.
// In each test Mesh(1) has to run before Geometry(1) is read, because meshing is what stores the
// geometry.
constexpr double kPi = 3.14159265358979323846;

// Placement #2 at the origin and a 2 x 3 rectangle profile #10 centred on it.
const std::string kFrame =
    "#2=IFCAXIS2PLACEMENT3D(#3,$,$);\n#3=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#10=IFCRECTANGLEPROFILEDEF(.AREA.,$,#11,2.,3.);\n#11=IFCAXIS2PLACEMENT2D(#12,$);\n"
    "#12=IFCCARTESIANPOINT((0.,0.));\n";

// One solid and its expected measurements. The box is that of the stored geometry, without the
// node's transformation. The lines are appended to kFrame, so ids #2, #3 and #10 to #12 are
// already taken.
struct SolidCase {
  const char* name;
  std::string lines;  // item #1, with kFrame
  uint32_t triangles;
  double volume;
  double volumeTolerance;  // relative
  glm::dvec3 boxMin;
  glm::dvec3 boxMax;
};

class SolidCaseTest : public ::testing::TestWithParam<SolidCase> {};

TEST_P(SolidCaseTest, ClosedOutwardWithExpectedBoxAndCount) {
  const SolidCase& c = GetParam();
  // Started before the model is built, so errors from reading the text count as well as those from
  // meshing.
  test_support::LogCapture log;
  auto model = MeshingModel::FromData(kFrame + c.lines);
  const meshing::MeshNode node = model->Mesh(1);
  EXPECT_EQ(log.ErrorCount(), 0u);
  // Fatal, because the checks below need stored geometry.
  ASSERT_TRUE(node.hasGeometry);
  EXPECT_EQ(node.expressID, 1u);
  EXPECT_TRUE(node.children.empty());
  const geometry::ShapeMesh& mesh = model->Geometry(1);
  EXPECT_EQ(mesh.triangleCount, c.triangles);
  EXPECT_TRUE(test_support::IsClosedOutwardSolid(mesh, c.volume, c.volumeTolerance));
  const test_support::MeshReport report = test_support::CheckMesh(mesh);
  EXPECT_TRUE(NearPoint(report.min, c.boxMin, 1e-6));
  EXPECT_TRUE(NearPoint(report.max, c.boxMax, 1e-6));
}

// Volumes and counts follow from the shapes. The pyramid holds 2 * 3 * 4 / 3 = 8. The 11-gon
// cylinder has 22 wall triangles and 9 in each cap, 40 in all. The sphere has 12 triangles in each
// of its two polar rows and 24 in each of the four between, 120 in all. A slanted extrusion runs
// its depth of 4 along the normalized direction, so it rises only 4 / sqrt(2) and holds 6 * 4 /
// sqrt(2). The hollow profile has area 16 - 4 = 12, which over a depth of 2 gives 24.
INSTANTIATE_TEST_SUITE_P(
    Primitives, SolidCaseTest,
    ::testing::Values(
        SolidCase{"Block", "#1=IFCBLOCK(#2,2.,3.,4.);", 12, 24.0, 1e-9, {0, 0, 0}, {2, 3, 4}},
        SolidCase{"Pyramid",
                  "#1=IFCRECTANGULARPYRAMID(#2,2.,3.,4.);",
                  6,
                  8.0,
                  1e-9,
                  {-1, -1.5, 0},
                  {1, 1.5, 4}},
        // A regular 12-gon of circumradius 1 has area 3.
        SolidCase{
            "Cone", "#1=IFCRIGHTCIRCULARCONE(#2,2.,1.);", 24, 2.0, 1e-9, {-1, -1, 0}, {1, 1, 2}},
        // The circle outline has CircleSegments points, the last on the first: an 11-gon.
        SolidCase{"Cylinder",
                  "#1=IFCRIGHTCIRCULARCYLINDER(#2,2.,1.);",
                  40,
                  2.0 * 5.5 * std::sin(2.0 * kPi / 11.0),
                  1e-6,
                  {std::cos(10.0 * kPi / 11.0), -std::sin(6.0 * kPi / 11.0), 0},
                  {1, std::sin(6.0 * kPi / 11.0), 2}},
        // 12 x 6 cells; the inscribed polyhedron is a little smaller than the ball.
        SolidCase{
            "Sphere", "#1=IFCSPHERE(#2,1.);", 120, 4.0 / 3.0 * kPi, 0.15, {-1, -1, -1}, {1, 1, 1}},
        SolidCase{"ExtrusionUp",
                  "#13=IFCDIRECTION((0.,0.,1.));\n#1=IFCEXTRUDEDAREASOLID(#10,#2,#13,4.);",
                  12,
                  24.0,
                  1e-9,
                  {-1, -1.5, 0},
                  {1, 1.5, 4}},
        SolidCase{"ExtrusionDown",
                  "#13=IFCDIRECTION((0.,0.,-1.));\n#1=IFCEXTRUDEDAREASOLID(#10,#2,#13,4.);",
                  12,
                  24.0,
                  1e-9,
                  {-1, -1.5, -4},
                  {1, 1.5, 0}},
        SolidCase{"ExtrusionSlanted",
                  "#13=IFCDIRECTION((0.,1.,1.));\n#1=IFCEXTRUDEDAREASOLID(#10,#2,#13,4.);",
                  12,
                  24.0 / std::sqrt(2.0),
                  1e-9,
                  {-1, -1.5, 0},
                  {1, 1.5 + 4 / std::sqrt(2.0), 4 / std::sqrt(2.0)}},
        SolidCase{"ExtrusionSlantedDown",
                  "#13=IFCDIRECTION((0.,1.,-1.));\n#1=IFCEXTRUDEDAREASOLID(#10,#2,#13,4.);",
                  12,
                  24.0 / std::sqrt(2.0),
                  1e-9,
                  {-1, -1.5, -4 / std::sqrt(2.0)},
                  {1, 1.5 + 4 / std::sqrt(2.0), 0}},
        SolidCase{"ExtrusionOfProfileWithHole",
                  "#13=IFCDIRECTION((0.,0.,-1.));\n#1=IFCEXTRUDEDAREASOLID(#14,$,#13,2.);\n"
                  "#14=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,#11,4.,4.,1.,$,$);",
                  32,
                  24.0,
                  1e-9,
                  {-2, -2, -2},
                  {2, 2, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Extruding against the profile's normal turns the triangles inside out, and exchanging two
// indices reverses them: (0, 1, 2) becomes (1, 0, 2). The test calls Extrude itself with the same
// profile, direction and depth to get the unexchanged indices for comparison.
TEST(SolidCases, DownwardExtrusionExchangesFirstTwoIndicesOfExtrude) {
  auto model = MeshingModel::FromData(
      kFrame + "#13=IFCDIRECTION((0.,0.,-1.));\n#1=IFCEXTRUDEDAREASOLID(#10,#2,#13,4.);");
  model->Mesh(1);
  const geometry::ShapeMesh& mesh = model->Geometry(1);
  const geometry::ShapeMesh extruded = tessellation::Extrude(
      model->Processor().Reader().GetProfile(10), glm::dvec3(0.0, 0.0, -1.0), 4.0);
  // Fatal, because the loop reads both index lists with one counter.
  ASSERT_EQ(mesh.indexData.size(), extruded.indexData.size());
  for (size_t t = 0; t < mesh.indexData.size(); t += 3) {
    EXPECT_EQ(mesh.indexData[t], extruded.indexData[t + 1]);
    EXPECT_EQ(mesh.indexData[t + 1], extruded.indexData[t]);
    EXPECT_EQ(mesh.indexData[t + 2], extruded.indexData[t + 2]);
  }
  // Every vertex normal agrees with its triangle's winding, walls included.
  EXPECT_EQ(test_support::CheckMesh(mesh).normalsAgainstWinding, 0u);
}

TEST(SolidCases, PositionBecomesNodeTransformation) {
  // Written without kFrame, since it gives #2 and #3 other contents.
  auto model = MeshingModel::FromData(
      "#1=IFCBLOCK(#2,2.,3.,4.);\n#2=IFCAXIS2PLACEMENT3D(#3,#4,#5);\n"
      "#3=IFCCARTESIANPOINT((5.,6.,7.));\n#4=IFCDIRECTION((0.,0.,1.));\n"
      "#5=IFCDIRECTION((0.,1.,0.));");
  const meshing::MeshNode node = model->Mesh(1);
  ASSERT_TRUE(node.hasGeometry);
  // GLM matrices are indexed by column, so [3] is the translation and [0] and [1] are the images
  // of the local x and y axes.
  EXPECT_TRUE(NearPoint(glm::dvec3(node.transformation[3]), {5, 6, 7}));
  EXPECT_TRUE(NearPoint(glm::dvec3(node.transformation[0]), {0, 1, 0}));
  // Local y is the axis crossed with the reference direction: (0, 0, 1) x (0, 1, 0) = (-1, 0, 0).
  EXPECT_TRUE(NearPoint(glm::dvec3(node.transformation[1]), {-1, 0, 0}));
}

// Two 2 x 3 rectangles, centred at x = 0 and x = 10, are extruded by 1, so each part holds 6 and
// the whole mesh 12. The direction points down, so the outward checks also show that the index
// exchange reaches the parts and not just the combined mesh.
TEST(SolidCases, CompositeProfileKeepsEveryMemberAsPart) {
  auto model = MeshingModel::FromData(
      kFrame +
      "#13=IFCDIRECTION((0.,0.,-1.));\n#1=IFCEXTRUDEDAREASOLID(#20,$,#13,1.);\n"
      "#20=IFCCOMPOSITEPROFILEDEF(.AREA.,$,(#10,#21),$);\n"
      "#21=IFCRECTANGLEPROFILEDEF(.AREA.,$,#22,2.,3.);\n#22=IFCAXIS2PLACEMENT2D(#23,$);\n"
      "#23=IFCCARTESIANPOINT((10.,0.));");
  const meshing::MeshNode node = model->Mesh(1);
  ASSERT_TRUE(node.hasGeometry);
  const geometry::ShapeMesh& mesh = model->Geometry(1);
  EXPECT_EQ(mesh.parts.size(), 2u);
  EXPECT_TRUE(test_support::IsClosedOutwardSolid(mesh, 12.0));
  for (const geometry::ShapeMesh& part : mesh.parts) {
    EXPECT_TRUE(test_support::IsClosedOutwardSolid(part, 6.0));
  }
}

struct RefusedCase {
  const char* name;
  std::string lines;
  // Zero unless a case sets it, so a case that names no count expects silence.
  size_t readerErrors = 0;  // lines of the argument reader itself
};

class RefusedSolidTest : public ::testing::TestWithParam<RefusedCase> {};

// Sizes that are not positive (and unusable profiles or directions) give the started node
// without geometry and without a message.
TEST_P(RefusedSolidTest, NodeWithoutGeometrySilently) {
  test_support::LogCapture log(spdlog::level::warn);
  auto model = MeshingModel::FromData(kFrame + GetParam().lines);
  const meshing::MeshNode node = model->Mesh(1);
  EXPECT_FALSE(node.hasGeometry);
  EXPECT_EQ(node.expressID, 1u);
  // The cases place their solid with #2, which lies at the origin, or with no position, so
  // identity is the expected matrix.
  EXPECT_EQ(node.transformation, glm::dmat4(1.0));
  // Looked up with find, because indexing the map would create the entry whose absence is being
  // checked.
  EXPECT_EQ(model->Processor().geometryMap.find(1), nullptr);
  // On failure the first captured line is printed; the empty check is needed because front() on an
  // empty vector is undefined.
  EXPECT_EQ(log.ErrorCount(), GetParam().readerErrors)
      << (log.Texts().empty() ? "" : log.Texts().front());
}

// 1.E400 is beyond the range of a double, about 1.8e308, so SphereHuge is the one case that
// expects an error line. A negative depth is refused even though a downward direction is accepted
// above: an extrusion is turned round by its direction, not by the sign of its depth. A $ stands
// for an unset argument, which is refused here for a size, a profile or a direction alike.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RefusedSolidTest,
    ::testing::Values(
        RefusedCase{"SphereZero", "#1=IFCSPHERE(#2,0.);"},
        RefusedCase{"SphereNegative", "#1=IFCSPHERE(#2,-1.);"},
        RefusedCase{"SphereHuge", "#1=IFCSPHERE(#2,1.E400);", 1},
        RefusedCase{"BlockZeroX", "#1=IFCBLOCK(#2,0.,3.,4.);"},
        RefusedCase{"BlockNegativeZ", "#1=IFCBLOCK(#2,2.,3.,-4.);"},
        RefusedCase{"BlockMissingY", "#1=IFCBLOCK(#2,2.,$,4.);"},
        RefusedCase{"PyramidNegativeHeight", "#1=IFCRECTANGULARPYRAMID(#2,2.,3.,-4.);"},
        RefusedCase{"ConeZeroRadius", "#1=IFCRIGHTCIRCULARCONE(#2,2.,0.);"},
        RefusedCase{"ConeNegativeHeight", "#1=IFCRIGHTCIRCULARCONE(#2,-2.,1.);"},
        RefusedCase{"CylinderNegativeRadius", "#1=IFCRIGHTCIRCULARCYLINDER(#2,2.,-1.);"},
        RefusedCase{"CylinderNegativeHeight", "#1=IFCRIGHTCIRCULARCYLINDER(#2,-2.,1.);"},
        RefusedCase{"CylinderZeroHeight", "#1=IFCRIGHTCIRCULARCYLINDER(#2,0.,1.);"},
        RefusedCase{"ExtrusionZeroDepth",
                    "#13=IFCDIRECTION((0.,0.,1.));\n#1=IFCEXTRUDEDAREASOLID(#10,$,#13,0.);"},
        RefusedCase{"ExtrusionNegativeDepth",
                    "#13=IFCDIRECTION((0.,0.,1.));\n#1=IFCEXTRUDEDAREASOLID(#10,$,#13,-4.);"},
        RefusedCase{"ExtrusionWithoutProfile",
                    "#13=IFCDIRECTION((0.,0.,1.));\n#1=IFCEXTRUDEDAREASOLID($,$,#13,4.);"},
        RefusedCase{"ExtrusionWithoutDirection", "#1=IFCEXTRUDEDAREASOLID(#10,$,$,4.);"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
