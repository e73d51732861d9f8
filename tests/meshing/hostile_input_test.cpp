// Bad input through the whole flattening: wrong reference kinds, missing placements, sizes out
// of range, degenerate operators. Each element ends in a neutral result with at most the
// readers' own lines, and no placed shape holds a non-finite number.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "log_capture.h"
#include "meshing_test_model.h"

namespace {

using meshing_test::MeshingModel;

// One bad item and the number of error lines it may cause. The case supplies #1 and its helpers,
// while the fixture supplies the element around it.
struct HostileCase {
  const char* name;
  std::string items;  // lines of item #1 and whatever it needs; #2 is a placement at the origin
  // An upper bound, not an exact count: fewer lines also pass, and 0 demands that the input is
  // handled without any error line.
  size_t maxErrors;
};

class HostileInputTest : public ::testing::TestWithParam<HostileCase> {};

// Rejects NaN and both infinities in any stored vertex value. A mesh without vertices passes,
// since an empty result is a valid neutral outcome.
bool AllFinite(const geometry::MeshBuffer& mesh) {
  for (double v : mesh.vertexData) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

TEST_P(HostileInputTest, NeutralResultWithoutNonFiniteValues) {
  const HostileCase& c = GetParam();
  // The wrapper leads from element #100 through #102 and #103 to item #1. It already uses #2 to #5
  // and #100 to #103, so a case must number its own lines around these. The cases borrow #4 as an
  // upward direction and #5 as a 2 by 3 rectangle profile, also in places where that kind of line
  // does not belong.
  auto model = MeshingModel::FromData(
      "#100=IFCBUILDINGELEMENTPROXY('0',$,$,$,$,#101,#102,$,$);\n"
      "#101=IFCLOCALPLACEMENT($,#2);\n#102=IFCPRODUCTDEFINITIONSHAPE($,$,(#103));\n"
      "#103=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#1));\n"
      "#2=IFCAXIS2PLACEMENT3D(#3,$,$);\n#3=IFCCARTESIANPOINT((0.,0.,0.));\n"
      "#4=IFCDIRECTION((0.,0.,1.));\n#5=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,3.);\n" +
      c.items);
  // Created after the model, so that lines logged while the text is loaded do not count against
  // maxErrors.
  test_support::LogCapture log(spdlog::level::warn);
  meshing::ShapeProcessor& processor = model->Processor();
  // This call must come before the lookups in geometryMap below, which read the meshes it has
  // stored.
  const meshing::FlatMesh flat = processor.GetFlatMesh(100);
  // The element keeps its id even when its item yields no shape at all.
  EXPECT_EQ(flat.expressID, 100u);
  for (const meshing::PlacedShape& shape : flat.shapes) {
    // The transformation and the vertices are checked separately, because either can overflow
    // while the other stays finite.
    for (double v : shape.flatTransformation) EXPECT_TRUE(std::isfinite(v));
    const geometry::ShapeMesh* mesh = processor.geometryMap.find(shape.geometryExpressID);
    // A placed shape must refer to a stored mesh. The assertion ends the test here because the
    // next check dereferences the pointer.
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(AllFinite(*mesh));
  }
  EXPECT_LE(log.ErrorCount(), c.maxErrors) << ::testing::PrintToString(log.Texts());
}

// The huge numbers probe different limits. 1.E300 fits a double, but its square does not, so
// products can overflow later; 1.E400 is already out of range when read. In SweptDiskFarPoints
// both x values are finite, yet their difference, 3.4E308, exceeds the largest double, about
// 1.8E308. The knot multiplicities include a negative count and the largest signed 64-bit integer,
// so a plain 64-bit sum of them can overflow.
INSTANTIATE_TEST_SUITE_P(
    BadInput, HostileInputTest,
    ::testing::Values(
        HostileCase{"RepresentationIsAPoint", "#1=IFCCARTESIANPOINT((1.,2.,3.));", 0},
        HostileCase{"ItemIsAnElement", "#1=IFCBUILDINGELEMENTPROXY('1',$,$,$,$,$,$,$,$);", 0},
        HostileCase{"ItemIsADirection", "#1=IFCDIRECTION((1.,0.,0.));", 1},
        HostileCase{"DanglingItem", "#1=IFCMAPPEDITEM(#999,#2);", 2},
        HostileCase{"MappedItemWithoutTarget",
                    "#1=IFCMAPPEDITEM(#6,$);\n#6=IFCREPRESENTATIONMAP(#2,#7);\n"
                    "#7=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#8));\n"
                    "#8=IFCBLOCK(#2,1.,1.,1.);",
                    0},
        HostileCase{"MapSourceIsABlock", "#1=IFCMAPPEDITEM(#8,#2);\n#8=IFCBLOCK(#2,1.,1.,1.);", 0},
        HostileCase{"SingularOperator",
                    "#1=IFCMAPPEDITEM(#6,#9);\n#6=IFCREPRESENTATIONMAP(#2,#7);\n"
                    "#7=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#8));\n"
                    "#8=IFCBLOCK(#2,1.,1.,1.);\n"
                    "#9=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#3,0.,$);",
                    0},
        HostileCase{"ItemsListOfNumbers",
                    "#1=IFCGEOMETRICSET((1.,$,'x',#8));\n#8=IFCBLOCK(#2,1.,1.,1.);", 2},
        HostileCase{"ProfileIsADirection", "#1=IFCEXTRUDEDAREASOLID(#4,$,#4,1.);", 1},
        HostileCase{"DirectionIsAProfile", "#1=IFCEXTRUDEDAREASOLID(#5,$,#5,1.);", 1},
        HostileCase{"DepthAsTypedValue",
                    "#1=IFCEXTRUDEDAREASOLID(#5,$,#4,IFCPOSITIVELENGTHMEASURE(4.));", 0},
        HostileCase{"HugeDepth", "#1=IFCEXTRUDEDAREASOLID(#5,$,#4,1.E300);", 0},
        HostileCase{"OverflowingDepth", "#1=IFCEXTRUDEDAREASOLID(#5,$,#4,1.E400);", 1},
        HostileCase{"HugeSphere", "#1=IFCSPHERE(#2,1.E300);", 0},
        HostileCase{"CylinderBeyondSinglePrecision", "#1=IFCRIGHTCIRCULARCYLINDER(#2,1.,1.E300);",
                    0},
        HostileCase{"PositionIsAProfile", "#1=IFCBLOCK(#5,1.,1.,1.);", 1},
        HostileCase{"SelfMappedItem", "#1=IFCMAPPEDITEM(#1,#2);", 1},
        HostileCase{"TaperedWithoutEndProfile", "#1=IFCEXTRUDEDAREASOLIDTAPERED(#5,$,#4,1.,$);", 1},
        HostileCase{"TaperedHugeDepth", "#1=IFCEXTRUDEDAREASOLIDTAPERED(#5,$,#4,1.E308,#5);", 0},
        HostileCase{"RevolvedOverflowingAngle",
                    "#1=IFCREVOLVEDAREASOLID(#5,$,#6,1.E400);\n#6=IFCAXIS1PLACEMENT(#3,#7);\n"
                    "#7=IFCDIRECTION((0.,1.,0.));",
                    1},
        HostileCase{"RevolvedAxisIsAProfile", "#1=IFCREVOLVEDAREASOLID(#5,$,#5,1.);", 2},
        HostileCase{"RevolvedProfileOnItsAxis",
                    "#1=IFCREVOLVEDAREASOLID(#5,$,#6,3.);\n#6=IFCAXIS1PLACEMENT(#3,#7);\n"
                    "#7=IFCDIRECTION((0.,1.,0.));",
                    0},
        HostileCase{"SweptDiskHugeRadius",
                    "#1=IFCSWEPTDISKSOLID(#8,1.E300,$,$,$);\n#8=IFCPOLYLINE((#3,#9));\n"
                    "#9=IFCCARTESIANPOINT((0.,0.,5.));",
                    0},
        HostileCase{"SweptDiskDirectrixIsAPoint", "#1=IFCSWEPTDISKSOLID(#3,1.,$,$,$);", 1},
        HostileCase{
            "SweptDiskFarPoints",
            "#1=IFCSWEPTDISKSOLID(#8,1.,$,$,$);\n#8=IFCPOLYLINE((#9,#10,#3));\n"
            "#9=IFCCARTESIANPOINT((-1.7E308,0.,0.));\n#10=IFCCARTESIANPOINT((1.7E308,1.,0.));",
            0},
        HostileCase{"SweptDiskAlongHugeMultiplicities",
                    "#1=IFCSWEPTDISKSOLID(#8,0.1,$,$,$);\n"
                    "#8=IFCBSPLINECURVEWITHKNOTS(2,(#3,#9,#10),.UNSPECIFIED.,.F.,.F.,"
                    "(4000000000,-3,9223372036854775807),(0.,1.,2.),.UNSPECIFIED.);\n"
                    "#9=IFCCARTESIANPOINT((0.,0.,5.));\n#10=IFCCARTESIANPOINT((5.,0.,5.));",
                    0},
        HostileCase{"SurfaceSweepOnAnUnknownSurface",
                    "#1=IFCSURFACECURVESWEPTAREASOLID(#5,$,#8,$,$,#4);\n#8=IFCPOLYLINE((#3,#9));\n"
                    "#9=IFCCARTESIANPOINT((0.,0.,5.));",
                    1},
        HostileCase{"SurfaceSweepAlongItsOwnProfile",
                    "#1=IFCSURFACECURVESWEPTAREASOLID(#5,$,#5,0.,1.,#5);", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostileInput, TruncatedFileMeshesWhatIsThere) {
  const std::string text = meshing_test::StepFile(
      "#100=IFCBUILDINGELEMENTPROXY('0',$,$,$,$,$,#102,$,$);\n"
      "#102=IFCPRODUCTDEFINITIONSHAPE($,$,(#103));\n"
      "#103=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#1));\n"
      "#1=IFCBLOCK(#2,1.,1.,1.);\n#2=IFCAXIS2PLACEMENT3D(#3,$,$);\n"
      "#3=IFCCARTESIANPOINT((0.,0.,0.));\n");
  // Cutting starts at the first data line, so the text before it stays whole in every round.
  const size_t dataStart = text.find("#100=");
  // Steps of 7 characters put the cut at varied places: between lines, inside a type name, inside
  // a number. The first round has no data line at all, the second ends in "#100=IF".
  for (size_t length = dataStart; length < text.size(); length += 7) {
    SCOPED_TRACE(length);
    test_support::LogCapture log(spdlog::level::critical);
    // A new model for each length keeps meshes cached in one round from hiding a failure in the
    // next.
    MeshingModel model(text.substr(0, length));
    // A text that is refused as a whole is an accepted outcome; only those that load go on to
    // meshing.
    if (!model.Tokenized()) continue;
    // #100 is requested even when its line, or a line it refers to, was cut away. The call must
    // still return, with whatever shapes the remaining lines allow.
    const meshing::FlatMesh flat = model.Processor().GetFlatMesh(100);
    for (const meshing::PlacedShape& shape : flat.shapes) {
      for (double v : shape.flatTransformation) EXPECT_TRUE(std::isfinite(v));
    }
  }
}

}  // namespace
