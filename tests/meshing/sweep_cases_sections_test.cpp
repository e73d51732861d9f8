// Fixed-reference sweeps and sectioned solids and surfaces through GetMesh: closed outward
// solids with their volumes, the stretch two lengths along the directrix name, composite
// profiles, refusals with their lines, and the shared models that hold alignments.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "fixtures.h"
#include "log_capture.h"
#include "mesh_check.h"
#include "meshing_internal.h"
#include "meshing_test_model.h"

namespace {

using meshing_test::MeshingModel;

// #10 a 2 x 3 rectangle centred on the origin, #13 a 1 x 1.5 one, #14 a unit square, #47 the
// composite of #10 and #10 moved to x = 5; #40 the directrix (0,0,0) to (0,0,10), #41 the L
// (0,0,0), (10,0,0), (10,10,0), #45 (0,0,0) to (100,0,0); #60 and #62 positions at 10 and 60
// along #45; #2 a placement at the origin, #70 one at z = 4; #20 along +x, #21 up.
const std::string kFrame =
    "#2=IFCAXIS2PLACEMENT3D(#3,$,$);\n#3=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#10=IFCRECTANGLEPROFILEDEF(.AREA.,$,#11,2.,3.);\n#11=IFCAXIS2PLACEMENT2D(#12,$);\n"
    "#12=IFCCARTESIANPOINT((0.,0.));\n#13=IFCRECTANGLEPROFILEDEF(.AREA.,$,#11,1.,1.5);\n"
    "#14=IFCRECTANGLEPROFILEDEF(.AREA.,$,#11,1.,1.);\n"
    "#20=IFCDIRECTION((1.,0.,0.));\n#21=IFCDIRECTION((0.,0.,1.));\n"
    "#40=IFCPOLYLINE((#3,#42));\n#42=IFCCARTESIANPOINT((0.,0.,10.));\n"
    "#41=IFCPOLYLINE((#3,#43,#44));\n#43=IFCCARTESIANPOINT((10.,0.,0.));\n"
    "#44=IFCCARTESIANPOINT((10.,10.,0.));\n"
    "#45=IFCPOLYLINE((#3,#46));\n#46=IFCCARTESIANPOINT((100.,0.,0.));\n"
    "#47=IFCCOMPOSITEPROFILEDEF(.AREA.,$,(#10,#48),$);\n"
    "#48=IFCRECTANGLEPROFILEDEF(.AREA.,$,#49,2.,3.);\n#49=IFCAXIS2PLACEMENT2D(#50,$);\n"
    "#50=IFCCARTESIANPOINT((5.,0.));\n"
    "#60=IFCAXIS2PLACEMENTLINEAR(#61,$,$);\n"
    "#61=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(10.),$,$,$,#45);\n"
    "#62=IFCAXIS2PLACEMENTLINEAR(#63,$,$);\n"
    "#63=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(60.),$,$,$,#45);\n"
    "#70=IFCAXIS2PLACEMENT3D(#71,$,$);\n#71=IFCCARTESIANPOINT((0.,0.,4.));\n";

struct SolidCase {
  const char* name;
  std::string lines;  // item #1, with kFrame
  double volume;
};

class SectionCaseTest : public ::testing::TestWithParam<SolidCase> {};

TEST_P(SectionCaseTest, ClosedOutwardWithItsVolume) {
  const SolidCase& c = GetParam();
  auto model = MeshingModel::FromData(kFrame + c.lines);
  test_support::LogCapture log(spdlog::level::warn);
  const meshing::MeshNode node = model->Mesh(1);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{});
  ASSERT_TRUE(node.hasGeometry);
  EXPECT_TRUE(test_support::IsClosedOutwardSolid(model->Geometry(1), c.volume));
}

// The unit square along 5 to 15 of the L: two legs of 5 with a station across the bisector at
// the corner, each of 5 (1/2 + 1/(2 sqrt 2)).
const double kCornerLegs = 2 * 5 * (0.5 + 0.5 / std::sqrt(2.0));

INSTANTIATE_TEST_SUITE_P(
    Sections, SectionCaseTest,
    ::testing::Values(
        SolidCase{"FixedReference", "#1=IFCFIXEDREFERENCESWEPTAREASOLID(#10,#2,#40,$,$,#20);",
                  60.0},
        // Lengths along the directrix sweep the stretch between them.
        SolidCase{"FixedReferenceLengths",
                  "#1=IFCFIXEDREFERENCESWEPTAREASOLID(#10,$,#40,IFCLENGTHMEASURE(2.),"
                  "IFCLENGTHMEASURE(7.),#20);",
                  30.0},
        SolidCase{"FixedReferenceLengthsAcrossACorner",
                  "#1=IFCFIXEDREFERENCESWEPTAREASOLID(#14,$,#41,IFCLENGTHMEASURE(5.),"
                  "IFCLENGTHMEASURE(15.),#21);",
                  kCornerLegs},
        // Other parameters keep the whole directrix.
        SolidCase{"FixedReferenceParameterValues",
                  "#1=IFCFIXEDREFERENCESWEPTAREASOLID(#10,$,#40,IFCPARAMETERVALUE(0.2),"
                  "IFCPARAMETERVALUE(0.7),#20);",
                  60.0},
        SolidCase{"FixedReferenceCompositeProfile",
                  "#1=IFCFIXEDREFERENCESWEPTAREASOLID(#47,$,#40,$,$,#20);", 120.0},
        SolidCase{"SectionedSolidHorizontal",
                  "#1=IFCSECTIONEDSOLIDHORIZONTAL(#45,(#10,#10),(#60,#62));", 6.0 * 50.0},
        // The 2 x 3 and 1 x 1.5 rectangles four apart: a frustum of 4 / 3 (6 + 1.5 + 3).
        SolidCase{"SectionedSolid", "#1=IFCSECTIONEDSOLID(#45,(#10,#13),(#2,#70));", 14.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SectionCases, SectionedSurfaceHasWallsOnly) {
  auto model = MeshingModel::FromData(kFrame + "#1=IFCSECTIONEDSURFACE(#45,(#2,#70),(#10,#13));");
  const meshing::MeshNode node = model->Mesh(1);
  ASSERT_TRUE(node.hasGeometry);
  EXPECT_EQ(node.transformation, glm::dmat4(1.0));
  const test_support::MeshReport report = test_support::CheckMesh(model->Geometry(1));
  EXPECT_EQ(report.triangleCount, 8u);
  EXPECT_EQ(report.boundaryEdges, 8u);
}

TEST(SectionCases, RefusedSolids) {
  struct Case {
    const char* name;
    std::string lines;
    bool hasGeometry;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"FixedReferenceEmptyProfile",
       "#1=IFCFIXEDREFERENCESWEPTAREASOLID(#80,$,#40,$,$,#20);\n"
       "#80=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#81);\n#81=IFCPOLYLINE(());",
       false,
       {"[GetMesh()] Invalid profile or directrix for IFCFIXEDREFERENCESWEPTAREASOLID 1"}},
      {"FixedReferenceOnePointDirectrix",
       "#1=IFCFIXEDREFERENCESWEPTAREASOLID(#10,$,#82,$,$,#20);\n#82=IFCPOLYLINE((#3));",
       false,
       {"[GetMesh()] Invalid profile or directrix for IFCFIXEDREFERENCESWEPTAREASOLID 1"}},
      {"FixedReferenceAlongTheTangent",
       "#1=IFCFIXEDREFERENCESWEPTAREASOLID(#10,$,#40,$,$,#21);",
       true,
       {"[SweepFixedReference()] FixedReference is parallel to the directrix tangent"}},
      {"FixedReferenceWithoutReference",
       "#1=IFCFIXEDREFERENCESWEPTAREASOLID(#10,$,#40,$,$,$);",
       true,
       {}},
      {"SectionedWithoutPositions",
       "#1=IFCSECTIONEDSOLIDHORIZONTAL(#45,(#10),());",
       true,
       {"[IFCSECTIONEDSOLIDHORIZONTAL] no valid CrossSectionPositions"}},
      {"SectionedCountsDiffer", "#1=IFCSECTIONEDSOLID(#45,(#10,#13,#10),(#2,#70));", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = MeshingModel::FromData(kFrame + c.lines);
    test_support::LogCapture log(spdlog::level::warn);
    const meshing::MeshNode node = model->Mesh(1);
    EXPECT_EQ(node.expressID, 1u);
    EXPECT_EQ(node.hasGeometry, c.hasGeometry);
    if (c.hasGeometry) {
      EXPECT_EQ(model->Geometry(1).triangleCount, 0u);
    }
    EXPECT_EQ(log.Texts(), c.logged);
  }
}

// Lengths the directrix does not hold: the whole directrix, with a warning.
TEST(SectionCases, FixedReferenceLengthsBeyondTheDirectrix) {
  auto model = MeshingModel::FromData(kFrame +
                                      "#1=IFCFIXEDREFERENCESWEPTAREASOLID(#10,$,#40,"
                                      "IFCLENGTHMEASURE(5.),IFCLENGTHMEASURE(50.),#20);");
  test_support::LogCapture log(spdlog::level::warn);
  ASSERT_TRUE(model->Mesh(1).hasGeometry);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{
                             "[GetMesh()] IFCFIXEDREFERENCESWEPTAREASOLID 1 lengths 5..50 outside "
                             "its directrix (0..10), sweeping the whole directrix"});
  EXPECT_TRUE(test_support::IsClosedOutwardSolid(model->Geometry(1), 60.0));
}

// The trapezoid of 9 square metres between 300 and 600 along the gradient curve: closed, with
// nearly the volume of the stretch; the alignment's axis and footprint are polylines.
TEST(SectionCases, SharedSectionedSolidAlongAnAlignment) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/sample-models/sectioned-solid-horizontal.ifc");
  auto model = MeshingModel::FromFile(path);
  meshing::ShapeProcessor& processor = model->Processor();
  test_support::LogCapture log(spdlog::level::warn);
  const geometry::CrossSections sections =
      processor.Reader().GetCrossSections3D(116, glm::dmat4(1.0));
  ASSERT_GE(sections.distances.size(), 2u);
  EXPECT_EQ(sections.distances.front(), 300.0);
  EXPECT_EQ(sections.distances.back(), 600.0);

  const meshing::FlatMesh solid = processor.GetFlatMesh(107);
  ASSERT_EQ(solid.shapes.size(), 1u);
  ASSERT_EQ(solid.shapes[0].kind, meshing::PlacedShapeKind::Triangles);
  EXPECT_TRUE(test_support::IsClosedOutwardSolid(
      meshing_test::PlacedGeometry(processor, solid.shapes[0]), 9.0 * 300.0, 0.01, 1e-6));

  const meshing::FlatMesh alignment = processor.GetFlatMesh(29);
  std::set<reader::ExpressID> curves;
  for (const meshing::PlacedShape& shape : alignment.shapes) {
    EXPECT_EQ(shape.kind, meshing::PlacedShapeKind::Polyline);
    EXPECT_GT(model->Geometry(shape.geometryExpressID).vertexCount, 20u);
    curves.insert(shape.geometryExpressID);
  }
  EXPECT_EQ(curves, (std::set<reader::ExpressID>{54, 79}));
  EXPECT_EQ(log.Texts(), std::vector<std::string>{});
}

// The cosine spirals stay unsupported: their line is all the model logs, and the alignment's
// axis and footprint are still drawn from the segments that remain.
TEST(SectionCases, SharedSegmentedReferenceCurve) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/sample-models/segmented-reference-curve.ifc");
  auto model = MeshingModel::FromFile(path);
  test_support::LogCapture log(spdlog::level::warn);
  const meshing::FlatMesh alignment = model->Processor().GetFlatMesh(20);
  std::set<reader::ExpressID> curves;
  for (const meshing::PlacedShape& shape : alignment.shapes) {
    EXPECT_EQ(shape.kind, meshing::PlacedShapeKind::Polyline);
    curves.insert(shape.geometryExpressID);
  }
  EXPECT_EQ(curves, (std::set<reader::ExpressID>{65, 112}));
  const std::vector<std::string> lines = log.Texts();
  EXPECT_FALSE(lines.empty());
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            std::set<std::string>{"[ComputeCurve()] Unsupported curve type 75"});
}

}  // namespace
