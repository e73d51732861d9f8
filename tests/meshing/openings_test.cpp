// Openings cut out of their elements: the cut wall closed with its volume, an item shared by two
// elements cut for one only, 150 openings cut one by one against 151 united first, and the
// opening subtraction of mirrored, nested, singular, line and empty nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../boolean/csg_test_meshes.h"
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

const std::string kEntryLine = "[BoolProcess({})]";

// #1 the wall body 10 x 0.2 x 3 (an extrusion), shared by wall #100 placed at the origin and
// wall #200 placed at y = 5; #300 an opening element whose 1 x 1 x 1 box #301 is placed at x by
// its own placement.
const std::string kWalls =
    "#2=IFCAXIS2PLACEMENT3D(#3,$,$);\n#3=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#4=IFCAXIS2PLACEMENT2D(#5,$);\n#5=IFCCARTESIANPOINT((0.,0.));\n"
    "#6=IFCDIRECTION((0.,0.,1.));\n"
    "#1=IFCEXTRUDEDAREASOLID(#7,#8,#6,3.);\n#7=IFCRECTANGLEPROFILEDEF(.AREA.,$,#4,10.,0.2);\n"
    "#8=IFCAXIS2PLACEMENT3D(#9,$,$);\n#9=IFCCARTESIANPOINT((5.,0.1,0.));\n"
    "#10=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#1));\n"
    "#11=IFCPRODUCTDEFINITIONSHAPE($,$,(#10));\n"
    "#12=IFCSHAPEREPRESENTATION($,'Axis','Curve2D',(#13));\n#13=IFCPOLYLINE((#3,#14));\n"
    "#14=IFCCARTESIANPOINT((10.,0.,0.));\n"
    "#15=IFCPRODUCTDEFINITIONSHAPE($,$,(#12,#10));\n"
    "#100=IFCWALL('a',$,$,$,$,#101,#15,$,$);\n#101=IFCLOCALPLACEMENT($,#2);\n"
    "#200=IFCWALL('b',$,$,$,$,#201,#11,$,$);\n#201=IFCLOCALPLACEMENT($,#202);\n"
    "#202=IFCAXIS2PLACEMENT3D(#203,$,$);\n#203=IFCCARTESIANPOINT((0.,5.,0.));\n";

// The body #306 every opening element shares: a box `width` along x from 0, `height` along z
// from 0, and y from -0.4 to 0.6, through the wall's thickness.
std::string OpeningBody(double width, double height) {
  return "#301=IFCEXTRUDEDAREASOLID(#302,#2,#6," + std::to_string(height) +
         ");\n#302=IFCRECTANGLEPROFILEDEF(.AREA.,$,#303," + std::to_string(width) +
         ",1.);\n#303=IFCAXIS2PLACEMENT2D(#304,$);\n#304=IFCCARTESIANPOINT((" +
         std::to_string(width / 2) +
         ",0.1));\n#305=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#301));\n"
         "#306=IFCPRODUCTDEFINITIONSHAPE($,$,(#305));\n";
}

// Opening element #id with the body placed at x, z, voiding `element`.
std::string Opening(int id, double x, double z, int element = 100) {
  const std::string i = std::to_string(id);
  return "#" + i + "=IFCOPENINGELEMENT('o',$,$,$,$,#" + std::to_string(id + 1) + ",#306,$,$);\n#" +
         std::to_string(id + 1) + "=IFCLOCALPLACEMENT($,#" + std::to_string(id + 2) + ");\n#" +
         std::to_string(id + 2) + "=IFCAXIS2PLACEMENT3D(#" + std::to_string(id + 3) + ",$,$);\n#" +
         std::to_string(id + 3) + "=IFCCARTESIANPOINT((" + std::to_string(x) + ",0.," +
         std::to_string(z) + "));\n#" + std::to_string(id + 4) + "=IFCRELVOIDSELEMENT('r',$,$,$,#" +
         std::to_string(element) + ",#" + i + ");\n";
}

constexpr double kWallVolume = 10.0 * 0.2 * 3.0;
constexpr double kHoleVolume = 1.0 * 0.2 * 1.0;

TEST(OpeningsTest, EachElementShowsOnlyItsOwnHoles) {
  // Wall #100 has two openings, wall #200 (the same body item) none; the body is also meshed for
  // #200 after #100 was cut.
  auto model = MeshingModel::FromData(kWalls + OpeningBody(1.0, 1.0) + Opening(400, 2.0, 0.5) +
                                      Opening(410, 6.0, 1.0));
  test_support::LogCapture log;
  const meshing::MeshNode first = model->Mesh(100);
  const meshing::MeshNode second = model->Mesh(200);
  const meshing::MeshNode firstAgain = model->Mesh(100);
  EXPECT_EQ(log.ErrorCount(), 0u);
  const Measured cut = Measure(*model, first);
  EXPECT_TRUE(cut.closed);
  EXPECT_NEAR(cut.volume, kWallVolume - 2.0 * kHoleVolume, 1e-9);
  // The Axis polyline is left out of the cut and kept.
  EXPECT_EQ(cut.lineMeshes, 1u);
  EXPECT_EQ(model->Geometry(13).vertexCount, 2u);
  const Measured uncut = Measure(*model, second);
  EXPECT_TRUE(uncut.closed);
  EXPECT_NEAR(uncut.volume, kWallVolume, 1e-9);
  // Meshed again, the wall is cut from the uncut item, not from its earlier cut.
  EXPECT_NEAR(Measure(*model, firstAgain).volume, kWallVolume - 2.0 * kHoleVolume, 1e-9);
  // The item keeps its own entry; the cut lives under a key of the node's own.
  EXPECT_NEAR(test_support::CheckMesh(model->Geometry(1)).signedVolume, kWallVolume, 1e-9);
}

TEST(OpeningsTest, BeyondTheThresholdOpeningsAreUnitedFirst) {
  struct Case {
    int openings;
    size_t runs;  // driver calls: one cut, or the unions and then one cut
  };
  const Case cases[] = {{150, 1}, {151, 152}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.openings);
    // Holes of 0.05 x 0.05 in rows of 90 on the wall, 0.1 apart.
    std::string lines = kWalls + OpeningBody(0.05, 0.05);
    for (int k = 0; k < c.openings; ++k) {
      lines += Opening(1000 + 10 * k, 0.1 * (k % 90) + 0.5, 0.2 + 0.5 * (k / 90));
    }
    auto model = MeshingModel::FromData(lines);
    test_support::LogCapture log;
    const meshing::MeshNode wall = model->Mesh(100);
    EXPECT_EQ(log.ErrorCount(), 0u);
    EXPECT_EQ(log.CountText(kEntryLine), c.runs);
    const Measured m = Measure(*model, wall);
    EXPECT_TRUE(m.closed);
    EXPECT_NEAR(m.volume, kWallVolume - c.openings * 0.05 * 0.2 * 0.05, 1e-9);
  }
}

TEST(OpeningsTest, OpeningThatMissesItsElementLeavesItWhole) {
  auto model = MeshingModel::FromData(kWalls + OpeningBody(1.0, 1.0) + Opening(400, 20.0, 0.5));
  test_support::LogCapture log;
  const Measured m = Measure(*model, model->Mesh(100));
  EXPECT_EQ(log.ErrorCount(), 0u);
  EXPECT_TRUE(m.closed);
  EXPECT_NEAR(m.volume, kWallVolume, 1e-9);
}

// SubtractOpenings on hand-made trees: a box item #1 (0..2 cubed) and the opening box
// 0.5..1.5 x 0.5..1.5 x -1..3 in the openings' frame.
class SubtractOpeningsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = MeshingModel::FromData("");
    model_->Processor().geometryMap[1] = BoxMesh(glm::dvec3(0.0), glm::dvec3(2.0));
    opening_ = BoxMesh(glm::dvec3(0.5, 0.5, -1.0), glm::dvec3(1.5, 1.5, 3.0));
  }
  static ShapeMesh BoxMesh(const glm::dvec3& lo, const glm::dvec3& hi) {
    ShapeMesh mesh;
    static_cast<geometry::MeshBuffer&>(mesh) = boolean_test::Box(lo, hi);
    return mesh;
  }
  static meshing::MeshNode Node(reader::ExpressID id, const glm::dmat4& transformation) {
    meshing::MeshNode node;
    node.expressID = id;
    node.hasGeometry = id != 0;
    node.transformation = transformation;
    return node;
  }
  void Subtract(meshing::MeshNode& node, const glm::dmat4& parent = glm::dmat4(1.0)) {
    meshing::SubtractOpenings(model_->Processor(), node, std::vector<ShapeMesh>{opening_},
                              boolean::CsgOperation::Difference, parent);
  }
  // The node's geometry carried into the openings' frame by `matrix`.
  test_support::MeshReport Report(const meshing::MeshNode& node, const glm::dmat4& matrix) {
    const ShapeMesh* mesh = model_->Processor().geometryMap.find(node.expressID);
    EXPECT_NE(mesh, nullptr);
    if (!mesh) return {};
    geometry::MeshBuffer placed;
    const bool mirror = glm::determinant(matrix) < 0.0;
    for (ShapeMesh& piece : geometry::TransformShapeMesh(*mesh, matrix, mirror)) {
      geometry::AddMeshFaces(placed, std::move(piece));
    }
    return test_support::CheckMesh(placed, 1e-6);
  }

  std::unique_ptr<MeshingModel> model_;
  ShapeMesh opening_;
};

TEST_F(SubtractOpeningsTest, MirroredAndNestedNodesAreCutWhereTheyStand) {
  glm::dmat4 mirror(1.0);
  mirror[0][0] = -1.0;
  mirror[3] = glm::dvec4(2.0, 0.0, 0.0, 1.0);  // x -> 2 - x keeps the box in place
  glm::dmat4 half(1.0);
  half[3] = glm::dvec4(0.25, 0.0, 0.0, 1.0);
  struct Case {
    const char* name;
    glm::dmat4 parent, own;
  };
  const Case cases[] = {
      {"Identity", glm::dmat4(1.0), glm::dmat4(1.0)},
      {"Mirrored", glm::dmat4(1.0), mirror},
      // Moved by 0.25 twice along x: the box spans 0.5 .. 2.5, the hole stays in it.
      {"ParentAndChildMoves", half, half},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    meshing::MeshNode node = Node(1, c.own);
    Subtract(node, c.parent);
    EXPECT_NE(node.expressID, 1u);
    const test_support::MeshReport report = Report(node, c.parent * c.own);
    EXPECT_TRUE(report.IsClosed());
    EXPECT_EQ(report.normalsAgainstWinding, 0u);
    EXPECT_NEAR(report.signedVolume, 8.0 - 2.0, 1e-9);
  }
}

TEST_F(SubtractOpeningsTest, NodesLeftAsTheyAre) {
  glm::dmat4 flat(1.0);
  flat[2][2] = 0.0;  // singular: no inverse to carry a cut back
  struct Case {
    const char* name;
    meshing::MeshNode node;
  };
  model_->Processor().geometryMap[2] =
      meshing::MakeLineMesh({glm::dvec3(0.0), glm::dvec3(1.0)}, false);
  model_->Processor().geometryMap[3] = ShapeMesh{};
  const Case cases[] = {
      {"SingularMatrix", Node(1, flat)},
      {"Polyline", Node(2, glm::dmat4(1.0))},
      {"EmptyGeometry", Node(3, glm::dmat4(1.0))},
      {"MissingGeometry", Node(4, glm::dmat4(1.0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    meshing::MeshNode node = c.node;
    test_support::LogCapture log;
    Subtract(node);
    EXPECT_EQ(log.ErrorCount(), 0u);
    EXPECT_EQ(node.expressID, c.node.expressID);
  }
  EXPECT_EQ(model_->Processor().geometryMap.find(1)->triangleCount, 12u);
  EXPECT_TRUE(model_->Processor().geometryMap.find(2)->isLine);
  EXPECT_EQ(model_->Processor().geometryMap.find(4), nullptr);
  // Children of a node without geometry are still cut.
  meshing::MeshNode parent = Node(0, glm::dmat4(1.0));
  parent.children.push_back(Node(1, glm::dmat4(1.0)));
  Subtract(parent);
  EXPECT_NEAR(Report(parent.children[0], glm::dmat4(1.0)).signedVolume, 6.0, 1e-9);
}

}  // namespace
