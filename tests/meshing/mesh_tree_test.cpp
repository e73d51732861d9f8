// Flattening an element into placed shapes: unit and axis mapping, the coordination matrix,
// the lines-only rule, colour inheritance, mirrored placements of shared geometry, and the
// tree walks the boolean code uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "mesh_check.h"
#include "meshing_internal.h"
#include "meshing_test_model.h"

namespace {

using meshing::PlacedShapeKind;
using meshing_test::MeshingModel;
using meshing_test::NearPoint;
using meshing_test::PlacedGeometry;

// Element `id` at (x, 0, 0) whose one representation holds `items`.
std::string Element(reader::ExpressID id, double x, const std::string& items) {
  // Takes six consecutive ids, so elements in one model must stand at least six apart and clear of
  // the item ids. For 100: #101 to #103 are the placement with its axes and point, #104 the shape
  // definition, #105 the representation holding `items`.
  const std::string n = std::to_string(id);
  auto ref = [&](int k) { return "#" + std::to_string(id + k); };
  return "#" + n + "=IFCBUILDINGELEMENTPROXY('" + n + "',$,$,$,$," + ref(1) + "," + ref(4) +
         ",$,$);\n" + ref(1) + "=IFCLOCALPLACEMENT($," + ref(2) + ");\n" + ref(2) +
         "=IFCAXIS2PLACEMENT3D(" + ref(3) + ",$,$);\n" + ref(3) + "=IFCCARTESIANPOINT((" +
         std::to_string(x) + ",0.,0.));\n" + ref(4) + "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + ref(5) +
         "));\n" + ref(5) + "=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(" + items + "));\n";
}

// Items: #1 a 2 x 3 x 4 block at the origin, #5 an axis polyline, #8 a point list.
const std::string kItems =
    "#1=IFCBLOCK(#2,2.,3.,4.);\n#2=IFCAXIS2PLACEMENT3D(#3,$,$);\n"
    "#3=IFCCARTESIANPOINT((0.,0.,0.));\n#4=IFCCARTESIANPOINT((5.,0.,0.));\n"
    "#5=IFCPOLYLINE((#3,#4));\n#8=IFCCARTESIANPOINTLIST3D(((1.,2.,3.),(4.,5.,6.)));\n"
    // #6: an extrusion whose profile collapses to one point: Extrude gives no triangles.
    "#6=IFCEXTRUDEDAREASOLID(#9,$,#7,1.);\n#7=IFCDIRECTION((0.,0.,1.));\n"
    "#9=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#10);\n#10=IFCPOLYLINE((#3,#3,#3,#3));\n";

// Keeps the order of the shapes, so comparing the result with an expected list checks the drawing
// order as well as the kinds.
std::vector<PlacedShapeKind> Kinds(const meshing::FlatMesh& flat) {
  std::vector<PlacedShapeKind> kinds;
  for (const meshing::PlacedShape& shape : flat.shapes) kinds.push_back(shape.kind);
  return kinds;
}

TEST(FlatMesh, MillimetresAndZUpBecomeYUpMetres) {
  // These lines carry their own IFCPROJECT, so StepFile leaves out the metre project and the
  // millimetre unit applies.
  auto model = MeshingModel::FromData(
      "#90=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'P',$,$,$,$,$,#91);\n"
      "#91=IFCUNITASSIGNMENT((#92));\n#92=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n" +
      Element(100, 0.0, "#1") +
      "#1=IFCBLOCK(#2,1000.,1000.,1000.);\n#2=IFCAXIS2PLACEMENT3D(#3,$,$);\n"
      "#3=IFCCARTESIANPOINT((1000.,2000.,3000.));\n");
  const meshing::FlatMesh flat = model->Processor().GetFlatMesh(100);
  EXPECT_EQ(flat.expressID, 100u);
  ASSERT_EQ(flat.shapes.size(), 1u);
  const meshing::PlacedShape& shape = flat.shapes[0];
  EXPECT_EQ(shape.kind, PlacedShapeKind::Triangles);
  EXPECT_EQ(shape.geometryExpressID, 1u);
  // glm indexes a matrix as [column][row], so this pins the flat array to column-major order: the
  // translation sits in elements 12 to 14.
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r)
      EXPECT_EQ(shape.flatTransformation[4 * c + r], shape.transformation[c][r]);
  }
  const geometry::MeshBuffer placed = PlacedGeometry(model->Processor(), shape);
  // Model (1000, 2000, 3000) .. (2000, 3000, 4000) millimetres.
  const test_support::MeshReport report = test_support::CheckMesh(placed);
  // Viewer coordinates are (x, z, -y) / 1000. The model corners (1000, 2000, 3000) and (2000,
  // 3000, 4000) become (1, 3, -2) and (2, 4, -3). Since y changes sign, the z bounds swap ends,
  // giving a minimum of -3 and a maximum of -2.
  EXPECT_TRUE(NearPoint(report.min, {1, 3, -3}, 1e-9));
  EXPECT_TRUE(NearPoint(report.max, {2, 4, -2}, 1e-9));
  EXPECT_TRUE(test_support::IsClosedOutwardSolid(placed, 1.0));
  // The geometry was centred on its box; the matrix carries it back.
  EXPECT_TRUE(model->Geometry(1).isCentred);
  // The stored vertices still span -500 to 500, in millimetres and around the box centre. Unit
  // scale, axis change and position are therefore all in the shape's transformation, not in the
  // geometry.
  EXPECT_TRUE(NearPoint(test_support::CheckMesh(model->Geometry(1)).max, {500, 500, 500}, 1e-9));
}

// The axis #5 is listed before the block #1, so the matrix has to come from the solid that is
// drawn and not from the first item in the list.
TEST(FlatMesh, FirstPlacedSolidFixesTheCoordinationMatrixOnce) {
  auto model = std::make_unique<MeshingModel>(
      meshing_test::StepFile(kItems + Element(100, 10.0, "#5,#1") + Element(200, 20.0, "#1")),
      /*coordinateToOrigin=*/true);
  meshing::ShapeProcessor& processor = model->Processor();
  EXPECT_FALSE(processor.coordinationSet);
  const meshing::FlatMesh first = processor.GetFlatMesh(100);
  ASSERT_TRUE(processor.coordinationSet);
  ASSERT_EQ(first.shapes.size(), 1u);  // the axis is not drawn beside a solid
  // The first stored vertex of the block (model (10, 0, 0) + its own first vertex) is at the
  // viewer origin.
  const geometry::ShapeMesh& block = model->Geometry(1);
  const glm::dvec3 firstVertex = block.Position(0);
  EXPECT_TRUE(NearPoint(glm::dvec3(first.shapes[0].transformation * glm::dvec4(firstVertex, 1.0)),
                        glm::dvec3(0.0), 1e-9));
  // Copied by value before the second element is flattened. The exact comparison below then shows
  // that the matrix was left alone, not recomputed to something close.
  const glm::dmat4 fixed = processor.coordinationMatrix;
  const meshing::FlatMesh second = processor.GetFlatMesh(200);
  EXPECT_EQ(processor.coordinationMatrix, fixed);
  ASSERT_EQ(second.shapes.size(), 1u);
  // The elements stand at x = 10 and x = 20, so they must stay 10 apart in the viewer. Had the
  // second one fixed the matrix anew, both would land on the same spot and the difference would be
  // zero.
  const glm::dvec3 a = test_support::CheckMesh(PlacedGeometry(processor, first.shapes[0])).min;
  const glm::dvec3 b = test_support::CheckMesh(PlacedGeometry(processor, second.shapes[0])).min;
  EXPECT_TRUE(NearPoint(b - a, {10, 0, 0}, 1e-9));
}

// FromData leaves coordinateToOrigin false here, so flattening a solid must neither set the flag
// nor move the matrix away from identity.
TEST(FlatMesh, WithoutCoordinationTheMatrixStaysOpen) {
  auto model = MeshingModel::FromData(kItems + Element(100, 10.0, "#1"));
  model->Processor().GetFlatMesh(100);
  EXPECT_FALSE(model->Processor().coordinationSet);
  EXPECT_EQ(model->Processor().coordinationMatrix, glm::dmat4(1.0));
}

// One row of the table: `items` is pasted as the item list of a single representation, and `kinds`
// is what must be drawn, in the same order.
struct LinesCase {
  const char* name;
  const char* items;
  std::vector<PlacedShapeKind> kinds;
};

class LinesOnlyTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LinesOnlyTest, LinesAndPointsDrawnOnlyWithoutSolids) {
  auto model = MeshingModel::FromData(kItems + Element(100, 0.0, GetParam().items));
  // Capturing starts before flattening, so that hiding an axis or meeting a solid without
  // triangles is also checked to log no error.
  test_support::LogCapture log;
  const meshing::FlatMesh flat = model->Processor().GetFlatMesh(100);
  EXPECT_EQ(Kinds(flat), GetParam().kinds);
  EXPECT_EQ(log.ErrorCount(), 0u);
}

// The lambda turns `name` into the test's suffix, which gtest requires to be unique and made of
// letters, digits or underscores. In the last row the empty solid still yields a placed shape of
// kind Triangles, although it does not count as a solid for the rule.
INSTANTIATE_TEST_SUITE_P(
    Rule, LinesOnlyTest,
    ::testing::Values(
        LinesCase{"AxisOnly", "#5", {PlacedShapeKind::Polyline}},
        LinesCase{"BodyAndAxis", "#5,#1", {PlacedShapeKind::Triangles}},
        LinesCase{"PointsOnly", "#8", {PlacedShapeKind::Points}},
        LinesCase{"PointsAndAxis", "#8,#5", {PlacedShapeKind::Points, PlacedShapeKind::Polyline}},
        // A solid whose builder gave no triangles does not hide the axis.
        LinesCase{
            "EmptySolidAndAxis", "#6,#5", {PlacedShapeKind::Triangles, PlacedShapeKind::Polyline}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlatMesh, HasSolidGeometryNeedsTriangles) {
  auto model = MeshingModel::FromData(kItems);
  meshing::ShapeProcessor& processor = model->Processor();
  // Mesh(6) stores an entry for the collapsed extrusion and sets hasGeometry, yet the entry has no
  // triangles. The flag alone therefore cannot answer whether a node is solid.
  const meshing::MeshNode empty = model->Mesh(6);
  ASSERT_TRUE(empty.hasGeometry);
  EXPECT_EQ(model->Geometry(6).triangleCount, 0u);
  EXPECT_FALSE(meshing::HasSolidGeometry(empty, processor.geometryMap));
  EXPECT_TRUE(meshing::HasSolidGeometry(model->Mesh(1), processor.geometryMap));
  EXPECT_FALSE(meshing::HasSolidGeometry(model->Mesh(5), processor.geometryMap));
  // A node that claims geometry the map does not hold is no solid either.
  meshing::MeshNode missing;
  // No line in kItems has this id and nothing was meshed under it, so the lookup in the map finds
  // nothing.
  missing.expressID = 77;
  missing.hasGeometry = true;
  EXPECT_FALSE(meshing::HasSolidGeometry(missing, processor.geometryMap));
}

TEST(FlatMesh, OwnColourWinsAndIsInheritedBelow) {
  const std::string styles =
      "#51=IFCSURFACESTYLE($,.BOTH.,(#52));\n#52=IFCSURFACESTYLESHADING(#53,$);\n"
      "#53=IFCCOLOURRGB($,1.,0.,0.);\n#54=IFCSURFACESTYLE($,.BOTH.,(#55));\n"
      "#55=IFCSURFACESTYLESHADING(#56,$);\n#56=IFCCOLOURRGB($,0.,1.,0.);\n"
      "#60=IFCSTYLEDITEM(#1,(#51),$);\n#61=IFCSTYLEDITEM(#100,(#54),$);\n"
      "#20=IFCBLOCK(#2,1.,1.,1.);\n";
  // #60 paints item #1 red and #61 paints element #100 green, while #20 has no style of its own.
  // In #100 the block keeps its red and #20 takes the green from above.
  auto model = MeshingModel::FromData(kItems + styles + Element(100, 0.0, "#1,#20") +
                                      Element(200, 0.0, "#20"));
  const meshing::FlatMesh flat = model->Processor().GetFlatMesh(100);
  ASSERT_EQ(flat.shapes.size(), 2u);
  EXPECT_TRUE(flat.shapes[0].hasColor);
  EXPECT_EQ(flat.shapes[0].color, glm::dvec4(1, 0, 0, 1));
  EXPECT_TRUE(flat.shapes[1].hasColor);
  EXPECT_EQ(flat.shapes[1].color, glm::dvec4(0, 1, 0, 1));

  // The same item #20 under an element without a style: the green it was given in #100 must not
  // stick to the shared geometry. Without a colour the flag is false and the value is opaque
  // white.
  const meshing::FlatMesh plain = model->Processor().GetFlatMesh(200);
  ASSERT_EQ(plain.shapes.size(), 1u);
  EXPECT_FALSE(plain.shapes[0].hasColor);
  EXPECT_EQ(plain.shapes[0].color, glm::dvec4(1.0));
}

// #30: a representation map of the block; #31 places it as is, #33 mirrored in y.
const std::string kSharedMap =
    "#30=IFCREPRESENTATIONMAP(#2,#35);\n#35=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#1));\n"
    "#31=IFCMAPPEDITEM(#30,#32);\n#32=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#3,$,$);\n"
    "#33=IFCMAPPEDITEM(#30,#34);\n"
    "#34=IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM($,$,#4,1.,$,-1.,1.);\n";

// Every placed solid, as the renderer draws it, is closed and faces out.
void ExpectOutwardShapes(meshing::ShapeProcessor& processor, const meshing::FlatMesh& flat,
                         size_t count) {
  // ASSERT leaves this helper at once on a wrong count, so the loop runs just on lists of the
  // expected length.
  ASSERT_EQ(flat.shapes.size(), count);
  for (const meshing::PlacedShape& shape : flat.shapes) {
    SCOPED_TRACE(shape.geometryExpressID);
    // The block holds 2 x 3 x 4 = 24 cubic metres, and a mirror by -1 keeps that size.
    // PlacedGeometry leaves the indices as stored, so a mirrored placement of unturned triangles
    // would face inwards and fail.
    EXPECT_TRUE(test_support::IsClosedOutwardSolid(PlacedGeometry(processor, shape), 24.0));
  }
}

TEST(FlatMesh, MirroredPlacementOfSharedMapGetsItsOwnCopy) {
  auto model = MeshingModel::FromData(kItems + kSharedMap + Element(100, 0.0, "#31") +
                                      Element(200, 0.0, "#33") + Element(300, 0.0, "#31,#33"));
  meshing::ShapeProcessor& processor = model->Processor();
  // Mesh(1) has to run first, because it puts the block into the geometry map. The indices are
  // copied out, so that a later change to the shared entry would show up against them.
  const std::vector<uint32_t> original =
      model->Mesh(1).hasGeometry ? model->Geometry(1).indexData : std::vector<uint32_t>{};
  // The plain placement is flattened before and after the mirrored one, and then both together.
  // All results are checked after the last call, so turning over the shared entry at any step
  // would spoil the plain shapes.
  const meshing::FlatMesh plain = processor.GetFlatMesh(100);
  const meshing::FlatMesh mirrored = processor.GetFlatMesh(200);
  const meshing::FlatMesh plainAgain = processor.GetFlatMesh(100);
  const meshing::FlatMesh both = processor.GetFlatMesh(300);
  ExpectOutwardShapes(processor, plain, 1);
  ExpectOutwardShapes(processor, mirrored, 1);
  ExpectOutwardShapes(processor, plainAgain, 1);
  ExpectOutwardShapes(processor, both, 2);
  // The outward tests read the geometries as they are now, after every flattening: the
  // shared entry was never turned over.
  EXPECT_TRUE(test_support::IsClosedOutwardSolid(PlacedGeometry(processor, plain.shapes[0]), 24.0));
  EXPECT_EQ(plain.shapes[0].geometryExpressID, 1u);
  EXPECT_EQ(model->Geometry(1).indexData, original);
  // An id above the largest in the file cannot collide with a line of the model. The second
  // mirrored placement, in element #300, must reuse this id instead of making another copy.
  const reader::ExpressID copyId = mirrored.shapes[0].geometryExpressID;
  EXPECT_GT(copyId, model->Store().MaxId());
  EXPECT_EQ(both.shapes[1].geometryExpressID, copyId);
  // The copy is the shared geometry with the first and third index of every triangle exchanged.
  const geometry::ShapeMesh& copy = model->Geometry(copyId);
  // Equal lengths are asserted first because the loop indexes both arrays. Turning (a, b, c) into
  // (c, b, a) reverses the winding and keeps the same three corners.
  ASSERT_EQ(copy.indexData.size(), original.size());
  for (size_t t = 0; t < original.size(); t += 3) {
    EXPECT_EQ(copy.indexData[t], original[t + 2]);
    EXPECT_EQ(copy.indexData[t + 1], original[t + 1]);
    EXPECT_EQ(copy.indexData[t + 2], original[t]);
  }
}

TEST(TreeWalks, MeshOriginSkipsGeometryWithoutTriangles) {
  // The axis and the empty extrusion come before the block, so the walk has to pass two entries
  // without triangles to reach it.
  auto model = MeshingModel::FromData(kItems + Element(100, 10.0, "#5,#6,#1"));
  meshing::ShapeProcessor& processor = model->Processor();
  const meshing::MeshNode node = model->Mesh(100);
  const glm::dvec3 origin = meshing::GetMeshOrigin(node, processor.geometryMap);
  const geometry::ShapeMesh& block = model->Geometry(1);
  // The origin is the vertex named by the first index, which need not be vertex 0, moved by the
  // element's placement of 10 along x.
  EXPECT_TRUE(NearPoint(origin, block.Position(block.indexData[0]) + glm::dvec3(10, 0, 0)));
  // With no triangles the origin falls back to zero, which could also be a real vertex.
  // FindFirstMeshVertex tells the two apart by returning an empty result.
  EXPECT_EQ(meshing::GetMeshOrigin(model->Mesh(5), processor.geometryMap), glm::dvec3(0.0));
  EXPECT_FALSE(
      meshing::FindFirstMeshVertex(model->Mesh(5), processor.geometryMap, glm::dmat4(1.0)));
}

TEST(TreeWalks, FlattenedOperandsFaceOutUnderMirrors) {
  auto model = MeshingModel::FromData(kItems + kSharedMap + Element(100, 10.0, "#31,#33"));
  meshing::ShapeProcessor& processor = model->Processor();
  const meshing::MeshNode node = model->Mesh(100);
  // The translation by -10 cancels the element's placement. The matrices are applied to the
  // vertices themselves, so each operand can be measured without a further transformation.
  const std::vector<geometry::ShapeMesh> operands = meshing::FlattenMeshNode(
      node, processor.geometryMap, meshing::TranslationMatrix({-10, 0, 0}));
  ASSERT_EQ(operands.size(), 2u);
  for (const geometry::ShapeMesh& operand : operands) {
    EXPECT_TRUE(test_support::IsClosedOutwardSolid(operand, 24.0));
  }
  EXPECT_TRUE(NearPoint(test_support::CheckMesh(operands[0]).min, {0, 0, 0}));
  // The mirrored item maps y from 0..3 to -3..0 and shifts x by 5, so the smallest corner (0, 0,
  // 0) of the plain block becomes (5, -3, 0).
  EXPECT_TRUE(NearPoint(test_support::CheckMesh(operands[1]).min, {5, -3, 0}));
}

}  // namespace
