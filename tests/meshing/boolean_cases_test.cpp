// The boolean and clipping results of GetMesh: the operators, the fallbacks and their lines,
// nested clippings below and at the long-chain length, the shared-direction run, cyclic chains,
// operands without geometry, and half spaces cutting the material side.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mesh_check.h"
#include "meshing_internal.h"
#include "meshing_test_model.h"
#include "tree_measure.h"

namespace {

using geometry::ShapeMesh;
using meshing_test::Measure;
using meshing_test::Measured;
using meshing_test::MeshingModel;

// Builds small models as text around a result line #100, meshes that line, and compares the log
// and the volume with figures worked out by hand. The solid builders take a first line id and use
// the ids that follow it, so the ids passed for one model must lie far enough apart. BoxSolid
// refers to lines of kFrame, which therefore goes into each model. The log capture starts once the
// model is loaded and before meshing, so it holds what meshing writes. Counting the entry line
// shows how many boolean runs a chain took, which the volume alone can't tell.
const std::string kEntryLine = "[BoolProcess({})]";
const std::string kEmptyOperandLine = "[BoolProcess()] bool aborted due to empty source or target";

// #2 a placement at the origin; #20 up; #21 the direction up again, a line of its own.
const std::string kFrame =
    "#2=IFCAXIS2PLACEMENT3D(#3,$,$);\n#3=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#20=IFCDIRECTION((0.,0.,1.));\n#21=IFCDIRECTION((0.,0.,1.));\n"
    "#4=IFCAXIS2PLACEMENT2D(#5,$);\n#5=IFCCARTESIANPOINT((0.,0.));\n";

// Gives fixed notation with six decimals, so 2 becomes 2.000000: a real with its decimal point and
// no exponent. Anything finer than a millionth is rounded away, so coordinates must not need more.
std::string Number(double v) {
  std::string text = std::to_string(v);
  return text;
}

// IfcExtrudedAreaSolid #id of the box [lo, hi], lines #id..#id+3, extruded along `direction`.
std::string BoxSolid(int id, glm::dvec3 lo, glm::dvec3 hi, int direction = 20) {
  const std::string i = std::to_string(id);
  const glm::dvec3 size = hi - lo;
  // The rectangle profile is centred on its own origin while the extrusion starts at its base, so
  // the placement takes the middle in x and y but the low end in z. The box from (1,1,1) to
  // (3,3,3) gets a 2 by 2 profile, the point (2,2,1) and depth 2.
  const glm::dvec3 centre = 0.5 * (lo + hi);
  return "#" + i + "=IFCEXTRUDEDAREASOLID(#" + std::to_string(id + 1) + ",#" +
         std::to_string(id + 2) + ",#" + std::to_string(direction) + "," + Number(size.z) +
         ");\n#" + std::to_string(id + 1) + "=IFCRECTANGLEPROFILEDEF(.AREA.,$,#4," +
         Number(size.x) + "," + Number(size.y) + ");\n#" + std::to_string(id + 2) +
         "=IFCAXIS2PLACEMENT3D(#" + std::to_string(id + 3) + ",$,$);\n#" + std::to_string(id + 3) +
         "=IFCCARTESIANPOINT((" + Number(centre.x) + "," + Number(centre.y) + "," + Number(lo.z) +
         "));\n";
}

// IfcHalfSpaceSolid #id on an IfcPlane through `point` with normal `axis`, lines #id..#id+5.
std::string HalfSpace(int id, glm::dvec3 point, glm::dvec3 axis, bool agreement) {
  const std::string i = std::to_string(id);
  auto ref = [&](int k) { return "#" + std::to_string(id + k); };
  // A reference direction across the axis.
  const glm::dvec3 across =
      std::fabs(axis.x) < 0.9 ? glm::dvec3(1.0, 0.0, 0.0) : glm::dvec3(0.0, 1.0, 0.0);
  // The flag .T. puts the material on the side the axis points away from, and .F. on the side it
  // points to. With the axis up at z = 1.5, .F. therefore removes what lies above 1.5 in a
  // difference. The reference direction must not be parallel to the axis, which is why an axis
  // along x gets y instead.
  return ref(0) + "=IFCHALFSPACESOLID(" + ref(1) + (agreement ? ",.T.);\n" : ",.F.);\n") + ref(1) +
         "=IFCPLANE(" + ref(2) + ");\n" + ref(2) + "=IFCAXIS2PLACEMENT3D(" + ref(3) + "," + ref(4) +
         "," + ref(5) + ");\n" + ref(3) + "=IFCCARTESIANPOINT((" + Number(point.x) + "," +
         Number(point.y) + "," + Number(point.z) + "));\n" + ref(4) + "=IFCDIRECTION((" +
         Number(axis.x) + "," + Number(axis.y) + "," + Number(axis.z) + "));\n" + ref(5) +
         "=IFCDIRECTION((" + Number(across.x) + "," + Number(across.y) + "," + Number(across.z) +
         "));\n";
}

// Both boxes have volume 8 and share a unit cube, so the difference is 8 - 1 = 7, the union 8 + 8
// - 1 = 15 and the intersection 1.
TEST(BooleanResultTest, OperatorsOfTwoBoxes) {
  struct Case {
    const char* op;
    double volume;
  };
  // The box 2 x 2 x 2 against the box moved by 1 along every axis.
  const Case cases[] = {{"DIFFERENCE", 7.0}, {"UNION", 15.0}, {"INTERSECTION", 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    auto model = MeshingModel::FromData(kFrame + BoxSolid(30, glm::dvec3(0.0), glm::dvec3(2.0)) +
                                        BoxSolid(40, glm::dvec3(1.0), glm::dvec3(3.0)) +
                                        "#100=IFCBOOLEANRESULT(." + c.op + ".,#30,#40);\n");
    test_support::LogCapture log;
    const meshing::MeshNode node = model->Mesh(100);
    EXPECT_EQ(log.ErrorCount(), 0u);
    EXPECT_TRUE(node.hasGeometry);
    const Measured m = Measure(*model, node);
    EXPECT_TRUE(m.closed);
    EXPECT_NEAR(m.volume, c.volume, 1e-9);
    // The work frame sits at the base's first vertex; the node carries it back.
    EXPECT_NE(glm::dvec3(node.transformation[3]), glm::dvec3(0.0));
  }
}

// Separates three outcomes: a refusal logs an error and gives no geometry, a fallback keeps the
// first operand's volume of 8, and a missing base gives no geometry without logging anything.
TEST(BooleanResultTest, RefusedAndFallingBack) {
  struct Case {
    const char* name;
    std::string lines;  // #100 the result
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    bool geometry;
    double volume;
  };
  const std::string base = BoxSolid(30, glm::dvec3(0.0), glm::dvec3(2.0));
  // Reaches 1 beyond the base on every side, so subtracting it leaves nothing and triggers the
  // empty-result fallback.
  const std::string engulfing = BoxSolid(40, glm::dvec3(-1.0), glm::dvec3(3.0));
  const Case cases[] = {
      {"UnknownOperator",
       base + engulfing + "#100=IFCBOOLEANRESULT(.XOR.,#30,#40);\n",
       {"[GetMesh()] Unsupported boolean op XOR"},
       {},
       false,
       0.0},
      {"EmptyDifferenceKeepsTheFirstOperand",
       base + engulfing + "#100=IFCBOOLEANRESULT(.DIFFERENCE.,#30,#40);\n",
       {},
       {"[GetMesh()] IFCBOOLEANRESULT #100 produced empty result, falling back to first operand"},
       true,
       8.0},
      {"EmptyClippingKeepsTheFirstOperand",
       base + engulfing + "#100=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#30,#40);\n",
       {},
       {"[GetMesh()] IFCBOOLEANCLIPPINGRESULT #100 produced empty result, falling back to first "
        "operand"},
       true,
       8.0},
      // A cutter without geometry reaches the driver, which names it and keeps the base.
      {"MissingCutter",
       base + "#100=IFCBOOLEANRESULT(.DIFFERENCE.,#30,$);\n",
       {kEmptyOperandLine},
       {},
       true,
       8.0},
      {"HalfSpaceOnACylinder",
       base + "#100=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#30,#50);\n"
              "#50=IFCHALFSPACESOLID(#51,.F.);\n#51=IFCCYLINDRICALSURFACE(#2,1.);\n",
       {kEmptyOperandLine},
       {},
       true,
       8.0},
      {"MissingBase",
       engulfing + "#100=IFCBOOLEANRESULT(.DIFFERENCE.,$,#40);\n",
       {},
       {},
       false,
       0.0},
      {"SelfReference",
       base + "#100=IFCBOOLEANRESULT(.DIFFERENCE.,#100,#30);\n",
       {"[GetMesh()] boolean operand chain of #100 is cyclic"},
       {},
       false,
       0.0},
      {"CyclicChain",
       base + "#100=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#101,#30);\n"
              "#101=IFCBOOLEANRESULT(.DIFFERENCE.,#102,#30);\n"
              "#102=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#101,#30);\n",
       {"[GetMesh()] boolean operand chain of #100 is cyclic"},
       {},
       false,
       0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = MeshingModel::FromData(kFrame + c.lines);
    test_support::LogCapture log;
    const meshing::MeshNode node = model->Mesh(100);
    // The whole lists are compared, so an additional error, a repeated one or a changed order
    // fails the case too.
    EXPECT_EQ(log.Texts(spdlog::level::err), c.errors);
    std::vector<std::string> warnings;
    for (const auto& line : log.Lines()) {
      // Texts would also return the errors, since it takes a level and everything above it; the
      // warnings are picked by their exact level.
      if (line.level == spdlog::level::warn) warnings.push_back(line.text);
    }
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(node.hasGeometry, c.geometry);
    // Holds for refused results as well: the node keeps the id of the requested line even without
    // geometry.
    EXPECT_EQ(node.expressID, 100u);
    // Refused results have no mesh to measure, so the volume in their table row is unused.
    if (c.geometry) {
      const Measured m = Measure(*model, node);
      EXPECT_TRUE(m.closed);
      EXPECT_NEAR(m.volume, c.volume, 1e-9);
    }
  }
}

// A wall 10 x 1 x 3 clipped `levels` times, innermost first: off x > 9.5, x < 0.5, y > 0.9,
// y < 0.1, z > 2.9, z < 0.1, x > 9, x < 1.
// With `takeAll` the first half space holds the whole wall instead.
std::string NestedClippings(int levels, bool takeAll = false) {
  // Each pair is a point on the plane and an axis pointing towards the part to remove. The table
  // has eight rows, so levels must lie between 1 and 8.
  const glm::dvec3 cuts[8][2] = {{{9.5, 0, 0}, {1, 0, 0}}, {{0.5, 0, 0}, {-1, 0, 0}},
                                 {{0, 0.9, 0}, {0, 1, 0}}, {{0, 0.1, 0}, {0, -1, 0}},
                                 {{0, 0, 2.9}, {0, 0, 1}}, {{0, 0, 0.1}, {0, 0, -1}},
                                 {{9.0, 0, 0}, {1, 0, 0}}, {{1.0, 0, 0}, {-1, 0, 0}}};
  std::string lines = kFrame + BoxSolid(30, glm::dvec3(0.0), glm::dvec3(10.0, 1.0, 3.0));
  std::string inner = "#30";
  for (int k = 0; k < levels; ++k) {
    // A half space takes six lines, so steps of ten keep them apart: #200 to #205, then #210 to
    // #215.
    const int halfSpace = 200 + 10 * k;
    // The outermost result is #100 at any depth, so tests can mesh the same id. With eight levels
    // the chain runs #101 to #107 from the inside out and ends in #100.
    const int result = k + 1 == levels ? 100 : 101 + k;
    // The plane at x = 20 with .T. has its material at x below 20, which covers the wall's 0 to 10
    // and leaves nothing after the first cut.
    lines += k == 0 && takeAll ? HalfSpace(halfSpace, glm::dvec3(20, 0, 0), cuts[k][1], true)
                               : HalfSpace(halfSpace, cuts[k][0], cuts[k][1], false);
    lines += "#" + std::to_string(result) + "=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.," + inner +
             ",#" + std::to_string(halfSpace) + ");\n";
    // The next level takes this result as its first operand, which is what makes the chain nested.
    inner = "#" + std::to_string(result);
  }
  return lines;
}

// Seven cuts leave x 0.5 to 9, y 0.1 to 0.9 and z 0.1 to 2.9, so 8.5 * 0.8 * 2.8. The eighth moves
// the low x end to 1, giving 8 * 0.8 * 2.8. The run count changes from one per level to a single
// run at eight levels.
TEST(BooleanClippingResultTest, SevenNestedLevelsPairwiseEightInOneRun) {
  struct Case {
    int levels;
    size_t runs;
    double volume;
  };
  const Case cases[] = {{7, 7, 8.5 * 0.8 * 2.8}, {8, 1, 8.0 * 0.8 * 2.8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    auto model = MeshingModel::FromData(NestedClippings(c.levels));
    test_support::LogCapture log;
    const meshing::MeshNode node = model->Mesh(100);
    EXPECT_EQ(log.ErrorCount(), 0u);
    // CountText compares whole texts, so the braces are matched literally and the longer
    // empty-operand line isn't counted as a run.
    EXPECT_EQ(log.CountText(kEntryLine), c.runs);
    const Measured m = Measure(*model, node);
    EXPECT_TRUE(m.closed);
    EXPECT_NEAR(m.volume, c.volume, 1e-9);
  }
}

// Two cutters join in one run only if they name the same direction line as the base; an equal
// direction on another line costs a second run. The volume must not depend on this. The cutters
// overshoot the 4 x 1 x 1 bar in y and z, so they remove exactly their x widths, 0.5 and 1,
// leaving 2.5.
TEST(BooleanResultTest, CuttersSharingTheBasesDirectionLineRunOnce) {
  struct Case {
    const char* name;
    int direction;  // of the second cutter: #20 is the base's own line, #21 an equal one
    size_t runs;
  };
  const Case cases[] = {{"SameLine", 20, 1}, {"EqualValueOtherLine", 21, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = MeshingModel::FromData(
        kFrame + BoxSolid(30, glm::dvec3(0.0), glm::dvec3(4.0, 1.0, 1.0)) +
        BoxSolid(40, glm::dvec3(0.5, -1.0, -1.0), glm::dvec3(1.0, 2.0, 2.0)) +
        BoxSolid(50, glm::dvec3(2.5, -1.0, -1.0), glm::dvec3(3.5, 2.0, 2.0), c.direction) +
        "#101=IFCBOOLEANRESULT(.DIFFERENCE.,#30,#40);\n"
        "#100=IFCBOOLEANRESULT(.DIFFERENCE.,#101,#50);\n");
    test_support::LogCapture log;
    const meshing::MeshNode node = model->Mesh(100);
    EXPECT_EQ(log.ErrorCount(), 0u);
    EXPECT_EQ(log.CountText(kEntryLine), c.runs);
    const Measured m = Measure(*model, node);
    EXPECT_TRUE(m.closed);
    EXPECT_NEAR(m.volume, 4.0 - 0.5 - 1.0, 1e-9);
  }
}

TEST(BooleanResultTest, LongChainWithAnEmptyResultKeepsItsBase) {
  // Eight clippings whose first half space takes the whole wall.
  auto model = MeshingModel::FromData(NestedClippings(8, true));
  test_support::LogCapture log;
  const meshing::MeshNode node = model->Mesh(100);
  // One warning for the whole chain, naming the outermost result and not the level at which the
  // wall vanished.
  EXPECT_EQ(log.CountText("[GetMesh()] IFCBOOLEANCLIPPINGRESULT #100 produced empty result, "
                          "falling back to first operand"),
            1u);
  const Measured m = Measure(*model, node);
  EXPECT_TRUE(m.closed);
  // The full wall, 10 * 1 * 3 = 30: the fallback returns the base of the chain, with none of the
  // other seven cuts applied.
  EXPECT_NEAR(m.volume, 30.0, 1e-9);
}

// The plain half space removes z 1.5 to 2, leaving 2 * 2 * 1.5 = 6. The bounded one has an outline
// from -1 to 1 in x and y, of which only the quarter from 0 to 1 lies over the box; below z = 1
// that takes a unit cube and leaves 7. Cutting the wrong side would give 2 and also 7, so the
// first case is the one that tells the sides apart.
TEST(BooleanClippingResultTest, HalfSpacesCutTheMaterialSide) {
  struct Case {
    const char* name;
    std::string cutter;  // #50
    double volume;
  };
  // The box 0..2 cut by the plane z = 1.5 (material above) and the prism over x, y 0..1 below
  // the plane z = 1 (material below).
  const Case cases[] = {
      {"HalfSpace", HalfSpace(50, glm::dvec3(0, 0, 1.5), glm::dvec3(0, 0, 1), false), 6.0},
      {"BoundedHalfSpace",
       "#50=IFCPOLYGONALBOUNDEDHALFSPACE(#51,.T.,#2,#60);\n#51=IFCPLANE(#53);\n"
       "#53=IFCAXIS2PLACEMENT3D(#54,$,$);\n#54=IFCCARTESIANPOINT((0.,0.,1.));\n"
       "#60=IFCPOLYLINE((#61,#62,#63,#64,#61));\n#61=IFCCARTESIANPOINT((-1.,-1.));\n"
       "#62=IFCCARTESIANPOINT((1.,-1.));\n#63=IFCCARTESIANPOINT((1.,1.));\n"
       "#64=IFCCARTESIANPOINT((-1.,1.));\n",
       7.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model =
        MeshingModel::FromData(kFrame + BoxSolid(30, glm::dvec3(0.0), glm::dvec3(2.0)) + c.cutter +
                               "#100=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#30,#50);\n");
    test_support::LogCapture log;
    const meshing::MeshNode node = model->Mesh(100);
    EXPECT_EQ(log.ErrorCount(), 0u);
    const Measured m = Measure(*model, node);
    EXPECT_TRUE(m.closed);
    EXPECT_NEAR(m.volume, c.volume, 1e-9);
  }
}

}  // namespace
