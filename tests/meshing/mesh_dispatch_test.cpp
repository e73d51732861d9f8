// The GetMesh frame and its structural, curve and point cases: elements, representations,
// mapped items, polylines, edges, point sets, colours, unhandled types and the guard against
// cycles and deep nesting.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "log_capture.h"
#include "meshing_internal.h"
#include "meshing_test_model.h"

namespace {

using meshing_test::MeshingModel;
using meshing_test::NearPoint;

// Wall #100 placed by #110 at (10, 0, 0) with body #1, a 2 x 3 x 4 block.
std::string WallLines(const std::string& placement = "#110") {
  // The argument replaces the wall's reference to its placement, so a test can pass "$" or a wrong
  // id. The lines of #110 stay in the text either way, and the representation is unaffected.
  return "#100=IFCWALL('0',$,$,$,$," + placement +
         ",#101,$,$);\n"
         "#101=IFCPRODUCTDEFINITIONSHAPE($,$,(#102));\n"
         "#102=IFCSHAPEREPRESENTATION(#103,'Body','CSG',(#1));\n"
         "#103=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-5,#2,$);\n"
         "#110=IFCLOCALPLACEMENT($,#111);\n#111=IFCAXIS2PLACEMENT3D(#112,$,$);\n"
         "#112=IFCCARTESIANPOINT((10.,0.,0.));\n"
         "#1=IFCBLOCK(#2,2.,3.,4.);\n#2=IFCAXIS2PLACEMENT3D(#3,$,$);\n"
         "#3=IFCCARTESIANPOINT((0.,0.,0.));\n";
}

TEST(ElementCase, PlacementRepresentationAndTreeShape) {
  // The capture must exist before the wall is meshed and uses the default level, because the last
  // check looks for a line that is not an error.
  test_support::LogCapture log;
  auto model = MeshingModel::FromData(WallLines());
  const meshing::MeshNode wall = model->Mesh(100);
  EXPECT_EQ(log.ErrorCount(), 0u);
  EXPECT_EQ(wall.expressID, 100u);
  // Geometry sits only on the block at the end of the chain; the wall node carries just its
  // placement and its child.
  EXPECT_FALSE(wall.hasGeometry);
  // glm matrices are stored by column, so column 3 holds the translation.
  EXPECT_TRUE(NearPoint(glm::dvec3(wall.transformation[3]), {10, 0, 0}));
  // Asserted rather than expected, here and below, since the next line indexes the children.
  ASSERT_EQ(wall.children.size(), 1u);
  const meshing::MeshNode& shape = wall.children[0];
  EXPECT_EQ(shape.expressID, 101u);
  ASSERT_EQ(shape.children.size(), 1u);
  EXPECT_EQ(shape.children[0].expressID, 102u);
  ASSERT_EQ(shape.children[0].children.size(), 1u);
  const meshing::MeshNode& block = shape.children[0].children[0];
  EXPECT_EQ(block.expressID, 1u);
  EXPECT_TRUE(block.hasGeometry);
  EXPECT_TRUE(log.Contains("[GetMesh(100)]"));
}

TEST(ElementCase, MissingOrDanglingPlacementKeepsIdentityAndRepresentation) {
  // In turn: no placement, a reference to a line that does not exist, and a reference to a line of
  // the wrong kind, a point.
  for (const char* placement : {"$", "#999", "#3"}) {
    SCOPED_TRACE(placement);
    auto model = MeshingModel::FromData(WallLines(placement));
    const meshing::MeshNode wall = model->Mesh(100);
    // For the point only the surviving representation is checked; its transformation is left open.
    if (std::string(placement) != "#3") {
      EXPECT_EQ(wall.transformation, glm::dmat4(1.0));
    }
    ASSERT_EQ(wall.children.size(), 1u);
    EXPECT_EQ(wall.children[0].expressID, 101u);
  }
}

TEST(ElementCase, MissingRepresentationGivesNoChild) {
  auto model = MeshingModel::FromData("#100=IFCWALL('0',$,$,$,$,$,$,$,$);");
  test_support::LogCapture log;
  // A wall without placement and representation is valid input, so it gives a bare node with its
  // id and no error line.
  const meshing::MeshNode wall = model->Mesh(100);
  EXPECT_EQ(wall.expressID, 100u);
  EXPECT_TRUE(wall.children.empty());
  EXPECT_EQ(log.ErrorCount(), 0u);
}

TEST(StructureCases, MappedItemPlacesItsMapByTargetAndOrigin) {
  auto model = MeshingModel::FromData(
      "#1=IFCBLOCK(#2,2.,3.,4.);\n#2=IFCAXIS2PLACEMENT3D(#3,$,$);\n"
      "#3=IFCCARTESIANPOINT((0.,0.,0.));\n"
      "#20=IFCMAPPEDITEM(#21,#24);\n#21=IFCREPRESENTATIONMAP(#22,#23);\n"
      "#22=IFCAXIS2PLACEMENT3D(#25,$,$);\n#25=IFCCARTESIANPOINT((0.,0.,5.));\n"
      "#23=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#1));\n"
      "#24=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#26,2.,$);\n"
      "#26=IFCCARTESIANPOINT((1.,0.,0.));");
  // The two transformations stay on separate nodes: the target on the item, the origin on the map.
  // Multiplied down the tree, the block's corner (0, 0, 0) moves to (0, 0, 5) by the origin and
  // then, scaled by 2 and shifted by 1 in x, to (1, 0, 10). Swapping the order would give another
  // place.
  const meshing::MeshNode item = model->Mesh(20);
  EXPECT_FALSE(item.hasGeometry);
  EXPECT_TRUE(NearPoint(glm::dvec3(item.transformation[3]), {1, 0, 0}));
  EXPECT_NEAR(item.transformation[0][0], 2.0, 1e-12);
  ASSERT_EQ(item.children.size(), 1u);
  const meshing::MeshNode& map = item.children[0];
  EXPECT_EQ(map.expressID, 21u);
  EXPECT_TRUE(NearPoint(glm::dvec3(map.transformation[3]), {0, 0, 5}));
  ASSERT_EQ(map.children.size(), 1u);
  // The map's child is representation #23, and the block is one level below it.
  ASSERT_EQ(map.children[0].children.size(), 1u);
  EXPECT_TRUE(map.children[0].children[0].hasGeometry);
}

TEST(StructureCases, SetsAndCsgSolidHaveOneChildPerElement) {
  auto model = MeshingModel::FromData(
      "#1=IFCCARTESIANPOINT((1.,2.,3.));\n#2=IFCCARTESIANPOINT((4.,5.,6.));\n"
      "#10=IFCGEOMETRICSET((#1,#2,$));\n#11=IFCGEOMETRICCURVESET((#2));\n"
      "#12=IFCCSGSOLID(#13);\n#13=IFCBLOCK(#14,1.,1.,1.);\n"
      "#14=IFCAXIS2PLACEMENT3D(#1,$,$);");
  // The list of #10 has three entries, but the unset one gives no child, so two remain.
  EXPECT_EQ(model->Mesh(10).children.size(), 2u);
  EXPECT_EQ(model->Mesh(11).children.size(), 1u);
  // The CSG solid has its block as a child, one node per line, as the sets do with their elements.
  const meshing::MeshNode csg = model->Mesh(12);
  ASSERT_EQ(csg.children.size(), 1u);
  EXPECT_TRUE(csg.children[0].hasGeometry);
}

TEST(CurveCases, PolylineEdgeAndPointGeometry) {
  test_support::LogCapture log(spdlog::level::warn);
  auto model = MeshingModel::FromData(
      "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.,0.));\n"
      "#3=IFCCARTESIANPOINT((1.,2.,0.));\n"
      "#10=IFCPOLYLINE((#1,#2,#3));\n#11=IFCPOLYLINE(());\n"
      "#12=IFCEDGE(#13,#14);\n#13=IFCVERTEXPOINT(#1);\n#14=IFCVERTEXPOINT(#3);\n"
      "#15=IFCCARTESIANPOINTLIST2D(((1.,2.),(3.,4.),(5.,6.)));\n"
      "#16=IFCCARTESIANPOINTLIST3D(());\n#17=IFCBOUNDINGBOX(#1,1.,1.,1.);");

  // Mesh has to run before Geometry for each id, because Geometry reads what meshing stored.
  ASSERT_TRUE(model->Mesh(10).hasGeometry);
  const geometry::ShapeMesh& polyline = model->Geometry(10);
  EXPECT_TRUE(polyline.isLine);
  EXPECT_FALSE(polyline.isPoints);
  EXPECT_EQ(polyline.vertexCount, 3u);
  // The index list is not empty although there are no triangles, so a triangle count must not be
  // derived from its length for lines.
  EXPECT_EQ(polyline.triangleCount, 0u);
  // The indices form one continuous strip: three points give three indices, where separate
  // segments would need 0, 1, 1, 2.
  EXPECT_EQ(polyline.indexData, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_TRUE(NearPoint(polyline.Position(2), {1, 2, 0}));

  // A curve without points stores nothing.
  EXPECT_FALSE(model->Mesh(11).hasGeometry);
  // The node's flag and the map agree: no empty mesh is left behind under the id.
  EXPECT_EQ(model->Processor().geometryMap.find(11), nullptr);

  // The edge has no curve of its own, so its two vertices, #1 and #3, are all its points.
  ASSERT_TRUE(model->Mesh(12).hasGeometry);
  EXPECT_EQ(model->Geometry(12).vertexCount, 2u);

  ASSERT_TRUE(model->Mesh(1).hasGeometry);
  const geometry::ShapeMesh& point = model->Geometry(1);
  // Points set both flags. Code that has to tell them from curves must test isPoints, as isLine
  // alone is true for both.
  EXPECT_TRUE(point.isLine && point.isPoints);
  EXPECT_EQ(point.vertexCount, 1u);

  ASSERT_TRUE(model->Mesh(15).hasGeometry);
  const geometry::ShapeMesh& list = model->Geometry(15);
  EXPECT_TRUE(list.isLine && list.isPoints);
  EXPECT_EQ(list.indexData, (std::vector<uint32_t>{0, 1, 2}));
  // Two-dimensional points are lifted onto the plane z = 0 and get the upward normal.
  for (uint32_t v = 0; v < 3; ++v) {
    EXPECT_EQ(list.Position(v).z, 0.0);
    EXPECT_TRUE(NearPoint(list.Normal(v), {0, 0, 1}));
  }
  EXPECT_TRUE(NearPoint(list.Position(1), {3, 4, 0}));

  // An empty point list behaves like the empty polyline above.
  EXPECT_FALSE(model->Mesh(16).hasGeometry);
  // A bounding box is recognised but not drawn: its node keeps the id and logs no error, unlike an
  // unhandled type, whose node has id 0.
  const meshing::MeshNode box = model->Mesh(17);
  EXPECT_FALSE(box.hasGeometry);
  EXPECT_EQ(box.expressID, 17u);
  EXPECT_EQ(log.ErrorCount(), 0u);
}

TEST(CurveCases, EdgeCurveWithoutPointsStoresEmptyPolyline) {
  auto model = MeshingModel::FromData(
      "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#13=IFCVERTEXPOINT(#1);\n"
      "#12=IFCEDGECURVE(#13,#13,#20,.T.);\n#20=IFCPOLYLINE(());");
  test_support::LogCapture log;
  // Here the result differs from a bare polyline without points: the edge curve still reports
  // geometry and stores a line mesh under its id.
  const meshing::MeshNode node = model->Mesh(12);
  EXPECT_TRUE(node.hasGeometry);
  const geometry::ShapeMesh* mesh = model->Processor().geometryMap.find(12);
  ASSERT_NE(mesh, nullptr);
  EXPECT_TRUE(mesh->isLine);
}

TEST(Dispatch, UnhandledTypeLogsAndGivesEmptyNode) {
  auto model = MeshingModel::FromData(
      "#5=IFCANNOTATIONFILLAREA(#6,$);\n#6=IFCPOLYLINE(());\n"
      "#7=IFCCONNECTEDFACESET(());");
  for (reader::ExpressID id : {5u, 7u}) {
    SCOPED_TRACE(id);
    test_support::LogCapture log;
    const meshing::MeshNode node = model->Mesh(id);
    // The node is blank, id included, and its matrix is all zeros rather than the identity. The
    // requested id appears only in the log line.
    EXPECT_EQ(node.expressID, 0u);
    EXPECT_FALSE(node.hasColor);
    EXPECT_FALSE(node.hasGeometry);
    EXPECT_EQ(node.transformation, glm::dmat4(0.0));
    EXPECT_EQ(log.Texts(spdlog::level::err),
              std::vector<std::string>{"[GetMesh()] unexpected mesh type " + std::to_string(id)});
  }
}

TEST(Dispatch, EveryListedTypeHasOneFamily) {
  const reader::SchemaRegistry registry = reader::MakeSchemaRegistry();
  reader::IdSet seen;
  for (meshing::MeshCaseFamily family : meshing::CaseFamilies()) {
    for (const meshing::MeshCaseEntry& entry : family()) {
      // Inserting a type a second time fails, so an entry repeated in the same family or in
      // another one is reported by name.
      EXPECT_TRUE(seen.insert(entry.type)) << reader::GetTypeName(entry.type) << " listed twice";
      // Elements are recognised through the registry, not through these tables, so a type must not
      // be in both.
      EXPECT_FALSE(registry.IsElementType(entry.type)) << reader::GetTypeName(entry.type);
      // The lookup must return the very function its family lists.
      EXPECT_EQ(meshing::FindMeshCase(entry.type), entry.mesh);
    }
  }
  EXPECT_EQ(meshing::FindMeshCase(reader::ifc::IFCWALL), nullptr);
}

TEST(Colors, FirstStyleThenMaterialThenNone) {
  const std::string styles =
      "#51=IFCSURFACESTYLE($,.BOTH.,(#52));\n#52=IFCSURFACESTYLESHADING(#53,$);\n"
      "#53=IFCCOLOURRGB($,1.,0.,0.);\n"
      "#54=IFCSURFACESTYLE($,.BOTH.,(#55));\n#55=IFCSURFACESTYLESHADING(#56,$);\n"
      "#56=IFCCOLOURRGB($,0.,1.,0.);\n"
      "#57=IFCSURFACESTYLE($,.BOTH.,());\n";
  auto model = MeshingModel::FromData(
      WallLines() + styles +
      // The block: an empty style first, then red, then green.
      "#60=IFCSTYLEDITEM(#1,(#57),$);\n#61=IFCSTYLEDITEM(#1,(#51),$);\n"
      "#62=IFCSTYLEDITEM(#1,(#54),$);\n"
      // The wall: its first material has no colour, its second is green through a definition.
      "#70=IFCRELASSOCIATESMATERIAL('1',$,$,$,(#100),#71);\n#71=IFCMATERIAL('a',$,$);\n"
      "#72=IFCRELASSOCIATESMATERIAL('2',$,$,$,(#100),#73);\n#73=IFCMATERIAL('b',$,$);\n"
      "#74=IFCMATERIALDEFINITIONREPRESENTATION($,$,(#75),#73);\n"
      "#75=IFCSTYLEDREPRESENTATION(#103,$,$,(#76));\n#76=IFCSTYLEDITEM($,(#54),$);");
  meshing::ShapeProcessor& processor = model->Processor();
  ASSERT_TRUE(processor.GetElementColor(1).has_value());
  // The empty style is passed over and the search goes on to the next styled item, so red wins
  // over green, which comes later. The colour lines give no transparency, and alpha is 1.
  EXPECT_EQ(*processor.GetElementColor(1), glm::dvec4(1, 0, 0, 1));
  ASSERT_TRUE(processor.GetElementColor(100).has_value());
  // The first material has no colour, so the second is used. Its green is reached from definition
  // #74 through representation #75 and styled item #76 to style #54.
  EXPECT_EQ(*processor.GetElementColor(100), glm::dvec4(0, 1, 0, 1));
  EXPECT_FALSE(processor.GetElementColor(102).has_value());

  const meshing::MeshNode wall = model->Mesh(100);
  EXPECT_TRUE(wall.hasColor);
  EXPECT_EQ(wall.color, glm::dvec4(0, 1, 0, 1));
  const meshing::MeshNode& representation = wall.children[0].children[0];
  EXPECT_FALSE(representation.hasColor);
  // A node without a colour still holds opaque white, so hasColor must be tested before the value
  // is used.
  EXPECT_EQ(representation.color, glm::dvec4(1.0));
  // The block keeps a colour of its own beneath the coloured wall.
  EXPECT_TRUE(representation.children[0].hasColor);
}

// ---- Guard ----

TEST(Guard, ReferenceCyclesEndInOneErrorLine) {
  struct CycleCase {
    const char* name;
    std::string lines;
    reader::ExpressID start;
  };
  // The cycles close over different distances: a set that holds itself, a mapped item reached
  // again through its map and representation, and an element that is an item of its own shape. In
  // the second, block #7 stands beside the cycle as an ordinary item.
  const CycleCase cases[] = {
      {"SelfSet", "#1=IFCGEOMETRICSET((#1));", 1},
      {"MappedItemThroughItsMap",
       "#1=IFCMAPPEDITEM(#2,#5);\n#2=IFCREPRESENTATIONMAP(#3,#4);\n"
       "#3=IFCAXIS2PLACEMENT3D(#6,$,$);\n#6=IFCCARTESIANPOINT((0.,0.,0.));\n"
       "#4=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#1,#7));\n"
       "#5=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#6,$,$);\n#7=IFCBLOCK(#3,1.,1.,1.);",
       1},
      {"ElementThroughItsShape",
       "#100=IFCWALL('0',$,$,$,$,$,#101,$,$);\n#101=IFCPRODUCTDEFINITIONSHAPE($,$,(#102));\n"
       "#102=IFCSHAPEREPRESENTATION($,'Body','CSG',(#100));",
       100},
  };
  for (const CycleCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = MeshingModel::FromData(c.lines);
    test_support::LogCapture log;
    const meshing::MeshNode node = model->Mesh(c.start);
    // Only the repeated visit is refused; the outer visit still returns its node.
    EXPECT_EQ(node.expressID, c.start);
    EXPECT_EQ(log.Texts(spdlog::level::err),
              std::vector<std::string>{"[GetMesh()] reference cycle through #" +
                                       std::to_string(c.start)});
    // The processor stays usable: the same line meshes again to the same tree (a cached map
    // no longer reaches the cycle, so the line may not come again).
    log.Clear();
    // A second run would fail if the first had left its ids marked as being in progress.
    const meshing::MeshNode again = model->Mesh(c.start);
    EXPECT_EQ(again.children.size(), node.children.size());
    EXPECT_LE(log.ErrorCount(), 1u);
  }
}

// #1 .. #count: each set holds the next; the last holds a block.
std::string NestedSets(uint32_t count) {
  // For a count of 3, #1 holds #2, #2 holds #3, and #3 is the block. The chain is therefore
  // exactly count levels deep, and a count of 1 gives the block alone.
  std::string lines;
  for (uint32_t k = 1; k < count; ++k) {
    lines += "#" + std::to_string(k) + "=IFCGEOMETRICSET((#" + std::to_string(k + 1) + "));\n";
  }
  lines += "#" + std::to_string(count) + "=IFCBLOCK($,1.,1.,1.);\n";
  return lines;
}

TEST(Guard, NestingBelowTheLimitMeshesWhole) {
  // The block lies on the last permitted level: with the limit at 256 it is #256, and one more
  // level would be refused.
  auto model = MeshingModel::FromData(NestedSets(meshing::ShapeProcessor::kMaxMeshDepth));
  test_support::LogCapture log;
  const meshing::MeshNode root = model->Mesh(1);
  EXPECT_EQ(log.ErrorCount(), 0u);
  // Following the first child to the end proves that no level was dropped, since only the block
  // has geometry.
  const meshing::MeshNode* node = &root;
  while (!node->children.empty()) node = &node->children[0];
  EXPECT_TRUE(node->hasGeometry);
}

// Carries the model into the thread and the results back out. The model is borrowed and must
// outlive the thread.
struct DeepRun {
  MeshingModel* model;
  size_t errors = 0;
  std::vector<std::string> texts;
};

// Has the signature pthread_create expects. The log texts are copied into the run because the
// capture ends with this function, and the checks are left to the test's own thread.
void* MeshDeepOnSmallStack(void* argument) {
  auto* run = static_cast<DeepRun*>(argument);
  test_support::LogCapture log;
  run->model->Mesh(1);
  run->errors = log.ErrorCount();
  run->texts = log.Texts(spdlog::level::err);
  return nullptr;
}

// Deep nesting ends at the limit with one line, on the 2 MiB stack a meshing worker has.
TEST(Guard, DeepNestingStopsAtTheLimitOnAWorkerStack) {
  // Far deeper than the limit, so that recursion without a guard would use up the small stack.
  auto model = MeshingModel::FromData(NestedSets(20000));
  DeepRun run{model.get(), 0, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // 2u << 20 is 2,097,152 bytes. std::thread offers no way to set a stack size, hence the direct
  // use of pthreads.
  pthread_attr_setstacksize(&attributes, 2u << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, MeshDeepOnSmallStack, &run), 0);
  // The join must come before run is read: until then the thread may still be writing to it, and
  // it also uses the model owned by this function.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(run.errors, 1u);
  ASSERT_EQ(run.texts.size(), 1u);
  // #1 is level 1, so #257 is the first line past 256 levels. The text spells the limit out, so
  // changing kMaxMeshDepth means changing this line too.
  EXPECT_EQ(run.texts[0], "[GetMesh()] representation nested deeper than 256 levels at #257");
}

}  // namespace
