/*
 * Checks how geometry built by the shape processor becomes the placed, coloured meshes of a render
 * scene. The first tests fill the processor's geometry map by hand and call BuildRenderMesh, which
 * moves a geometry's lists out of the map into a cache and serves later placements from there
 * until the map is filled again. A further test runs several elements through one meshing object
 * and compares each with a run of its own, so that state kept between elements cannot alter a
 * result. The last loads whole models with one and with eight workers and expects identical meshes
 * and bounds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <glm/gtc/matrix_transform.hpp>
#include <string>

#include "fixtures.h"
#include "log_capture.h"
#include "meshing.h"
#include "model_internal.h"

namespace {

using model::GeometryCache;
using model::RenderScene;
using reader::ExpressID;
using reader::TypeCode;

// The wall carries no representation, so the geometry in these tests can come only from what they
// put into the map themselves.
const std::string kModel =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
    "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#2=IFCWALL('g',$,'w',$,$,$,$,$);\n"
    "ENDSEC;\nEND-ISO-10303-21;\n";

// A processor over a tiny model whose geometry map the tests fill by hand.
struct Processor {
  // Member order matters: `store` is built from `registry`, and `processor` from both, so it is
  // declared last and destroyed first.
  std::string text = kModel;
  reader::SchemaRegistry registry;
  reader::LineStore store{registry, reader::TokenTape()};
  std::unique_ptr<meshing::ShapeProcessor> processor;

  Processor() {
    // The tape has to be filled before ParseLines, and the lines parsed before the processor is
    // built on the store. EXPECT is used because gtest's ASSERT macros return from the function,
    // which a constructor does not allow.
    EXPECT_TRUE(store.Tape().TokenizeInput(reader::MemorySource(text)));
    store.ParseLines();
    processor = std::make_unique<meshing::ShapeProcessor>(store, registry, false, 1e-4, 3e-4, 3e-4,
                                                          1e-10, 1e-4, 10.0, 150.0);
  }
};

// One triangle, or `triangles` copies of it along x, as the builders store them.
geometry::ShapeMesh TriangleMesh(uint32_t triangles = 1) {
  // Each triangle adds three indices, so the index count tells variants of a geometry apart: 3 for
  // one triangle, 9 for three.
  geometry::ShapeMesh mesh = geometry::InitShapeMesh();
  for (uint32_t t = 0; t < triangles; ++t) {
    mesh.AddFace(glm::dvec3(t, 0, 0), glm::dvec3(t + 1, 0, 0), glm::dvec3(t, 1, 0));
  }
  return mesh;
}

// Leaves the colour unset, so that the render mesh falls back on the colour of its element type.
meshing::PlacedShape Shape(ExpressID geometryId, const glm::dmat4& transform = glm::dmat4(1.0)) {
  meshing::PlacedShape shape;
  shape.geometryExpressID = geometryId;
  shape.transformation = transform;
  return shape;
}

TEST(ElementMeshingTest, SharedGeometryIsTakenOnceAndServedFromTheCache) {
  Processor p;
  p.processor->geometryMap[500] = TriangleMesh();
  RenderScene scene;
  GeometryCache cache;
  model::BuildRenderMesh(*p.processor, Shape(500), reader::ifc::IFCWALL, 2, "IfcWall", scene,
                         cache);
  // The first placement took the lists out of the map, but the entry itself stays. Its counts must
  // drop to 0 with them, or code going by the counts would read past the end of empty lists.
  const geometry::ShapeMesh& left = p.processor->geometryMap.at(500);
  EXPECT_TRUE(left.vertexData.empty());
  EXPECT_TRUE(left.indexData.empty());
  EXPECT_EQ(left.vertexCount, 0u);  // nothing of the processor reads past the emptied lists
  EXPECT_EQ(left.triangleCount, 0u);
  ASSERT_NE(cache.find(500), nullptr);

  const glm::dmat4 moved = glm::translate(glm::dmat4(1.0), glm::dvec3(10, 0, 0));
  // The map entry is empty by now, so this second placement can get its triangles only from the
  // cache.
  model::BuildRenderMesh(*p.processor, Shape(500, moved), reader::ifc::IFCWALL, 2, "IfcWall", scene,
                         cache);
  ASSERT_EQ(scene.meshes.size(), 2u);
  EXPECT_EQ(scene.meshes[0].indices, scene.meshes[1].indices);
  // The transformation is applied to the vertices themselves: the corner at x = 0 lands at 10. The
  // triangle is 1 wide, so the scene's box ends at 10 + 1 = 11.
  EXPECT_EQ(scene.meshes[0].vertices[0], 0.0f);
  EXPECT_EQ(scene.meshes[1].vertices[0], 10.0f);
  EXPECT_EQ(scene.meshes[1].geometryId, 500u);
  EXPECT_EQ(scene.boxMax.x, 11.0);
}

TEST(ElementMeshingTest, AGeometryTheProcessorBuiltAgainReplacesTheCachedOne) {
  // Two elements sharing one item: the second's variant (cut by its own opening, say) is
  // stored under the same id and must be drawn, not the first element's.
  Processor p;
  RenderScene scene;
  GeometryCache cache;
  p.processor->geometryMap[500] = TriangleMesh(1);
  model::BuildRenderMesh(*p.processor, Shape(500), 0, 2, "", scene, cache);
  // Filling the entry again under the same id stands for a rebuild. The next call must prefer it
  // to the cached triangle, and the call after that, with no new rebuild, must find the three
  // triangles and not the old one.
  p.processor->geometryMap[500] = TriangleMesh(3);
  model::BuildRenderMesh(*p.processor, Shape(500), 0, 3, "", scene, cache);
  model::BuildRenderMesh(*p.processor, Shape(500), 0, 3, "", scene, cache);
  ASSERT_EQ(scene.meshes.size(), 3u);
  // The first mesh keeps its 3 indices, so replacing the cached geometry does not reach meshes
  // already drawn.
  EXPECT_EQ(scene.meshes[0].indices.size(), 3u);
  EXPECT_EQ(scene.meshes[1].indices.size(), 9u);
  EXPECT_EQ(scene.meshes[2].indices.size(), 9u);
  EXPECT_EQ(cache.at(500).indices.size(), 9u);
}

TEST(ElementMeshingTest, KindsAndColoursOfRenderMeshes) {
  struct Case {
    const char* name;
    bool isLine;
    bool isPoints;
    bool withIndices;
    bool meshMade;
    bool polyline;
    bool points;
  };
  // Triangles need indices to be drawn, while lines and points do without. With both flags set the
  // mesh counts as points and not as a polyline; the point flag without the line flag has no
  // effect, and the mesh is drawn as triangles.
  const Case cases[] = {
      {"triangles", false, false, true, true, false, false},
      {"triangles without indices", false, false, false, false, false, false},
      {"polyline without indices", true, false, false, true, true, false},
      {"points", true, true, false, true, false, true},
      {"point flag alone", false, true, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Processor p;
    geometry::ShapeMesh mesh = TriangleMesh();
    // Empties the index list and its count together but keeps the vertices, so only the missing
    // indices decide the outcome.
    if (!c.withIndices) {
      mesh.indexData.clear();
      mesh.triangleCount = 0;
    }
    mesh.isLine = c.isLine;
    mesh.isPoints = c.isPoints;
    p.processor->geometryMap[500] = std::move(mesh);
    RenderScene scene;
    GeometryCache cache;
    model::BuildRenderMesh(*p.processor, Shape(500), reader::ifc::IFCWINDOW, 2, "IfcWindow", scene,
                           cache);
    ASSERT_EQ(scene.meshes.size(), c.meshMade ? 1u : 0u);
    // A geometry that gives no mesh is not cached either.
    EXPECT_EQ(cache.contains(500), c.meshMade);
    if (!c.meshMade) continue;
    EXPECT_EQ(scene.meshes[0].isPolyline, c.polyline);
    EXPECT_EQ(scene.meshes[0].isPoints, c.points);
    // The shape has no colour of its own, so this is the default for windows, see-through with an
    // alpha of 0.3.
    EXPECT_EQ(scene.meshes[0].colour, glm::vec4(0.75f, 0.8f, 0.75f, 0.3f));
    EXPECT_EQ(scene.meshes[0].typeName, "IfcWindow");
  }

  Processor p;
  p.processor->geometryMap[500] = TriangleMesh();
  RenderScene scene;
  GeometryCache cache;
  meshing::PlacedShape coloured = Shape(500);
  coloured.hasColor = true;
  coloured.color = glm::dvec4(0.1, 0.2, 0.3, 0.4);
  model::BuildRenderMesh(*p.processor, coloured, reader::ifc::IFCWINDOW, 2, "", scene, cache);
  // Geometry 500 comes from the cache this time, yet the colour given to the previous placement
  // must not come along: the column gets its own opaque grey.
  model::BuildRenderMesh(*p.processor, Shape(500), reader::ifc::IFCCOLUMN, 3, "", scene, cache);
  model::BuildRenderMesh(*p.processor, Shape(777), reader::ifc::IFCCOLUMN, 3, "", scene, cache);
  ASSERT_EQ(scene.meshes.size(), 2u);  // no geometry under 777
  EXPECT_EQ(scene.meshes[0].colour, glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
  EXPECT_EQ(scene.meshes[1].colour, glm::vec4(0.7f, 0.7f, 0.7f, 1.0f));
}

// One extruded box placed by three elements through one representation map (one of them twice,
// once mirrored), and one extrusion shared by two elements without a map.
const std::string kSharedGeometryModel =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
    "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#2=IFCDIRECTION((0.,0.,1.));\n"
    "#3=IFCDIRECTION((1.,0.,0.));\n"
    "#4=IFCAXIS2PLACEMENT3D(#1,#2,#3);\n"
    "#5=IFCCARTESIANPOINT((0.,0.));\n"
    "#6=IFCAXIS2PLACEMENT2D(#5,$);\n"
    "#7=IFCRECTANGLEPROFILEDEF(.AREA.,$,#6,1.,2.);\n"
    "#8=IFCEXTRUDEDAREASOLID(#7,#4,#2,3.);\n"
    "#9=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#8));\n"
    "#10=IFCREPRESENTATIONMAP(#4,#9);\n"
    "#11=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#1,1.,$);\n"
    "#12=IFCMAPPEDITEM(#10,#11);\n"
    "#13=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#12));\n"
    "#14=IFCPRODUCTDEFINITIONSHAPE($,$,(#13));\n"
    "#15=IFCLOCALPLACEMENT($,#4);\n"
    "#16=IFCCARTESIANPOINT((5.,0.,0.));\n"
    "#17=IFCAXIS2PLACEMENT3D(#16,$,$);\n"
    "#18=IFCLOCALPLACEMENT($,#17);\n"
    "#20=IFCBUILDINGELEMENTPROXY('a',$,$,$,$,#15,#14,$,$);\n"
    "#21=IFCBUILDINGELEMENTPROXY('b',$,$,$,$,#18,#14,$,$);\n"
    "#30=IFCCARTESIANPOINT((0.,4.,0.));\n"
    "#31=IFCDIRECTION((-1.,0.,0.));\n"
    "#32=IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM(#31,$,#30,1.,$,1.,-1.);\n"
    "#33=IFCMAPPEDITEM(#10,#32);\n"
    "#34=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#12,#33));\n"
    "#35=IFCPRODUCTDEFINITIONSHAPE($,$,(#34));\n"
    "#36=IFCBUILDINGELEMENTPROXY('c',$,$,$,$,#18,#35,$,$);\n"
    "#40=IFCPRODUCTDEFINITIONSHAPE($,$,(#9));\n"
    "#41=IFCBUILDINGELEMENTPROXY('d',$,$,$,$,#15,#40,$,$);\n"
    "#42=IFCBUILDINGELEMENTPROXY('e',$,$,$,$,#18,#40,$,$);\n"
    "ENDSEC;\nEND-ISO-10303-21;\n";

TEST(ElementMeshingTest, ElementsAfterAnotherThatPlacedTheSameGeometryDrawAsIfMeshedAlone) {
  // Elements 36 and 20 come round again at the end, so each is also drawn after its own earlier
  // run and after others have used the same geometry.
  const ExpressID elements[] = {20, 21, 36, 41, 42, 36, 20};
  const model::ElementMeshingFactory factory = model::ShapeProcessorMeshing();
  std::string text = kSharedGeometryModel;
  reader::SchemaRegistry registry;
  reader::LineStore store{registry, reader::TokenTape()};
  ASSERT_TRUE(store.Tape().TokenizeInput(reader::MemorySource(text)));
  store.ParseLines();

  // One meshing for all elements in turn, as a worker runs them.
  RenderScene together;
  // Holds the index of the first mesh of each element. The total is added after the loop, so that
  // entry e + 1 minus entry e gives the mesh count for the last element too.
  std::vector<size_t> firstMesh;
  {
    std::unique_ptr<model::ElementMeshing> meshing = factory(store, false, nullptr);
    for (ExpressID id : elements) {
      firstMesh.push_back(together.meshes.size());
      meshing->AddElementMeshes(id, reader::ifc::IFCBUILDINGELEMENTPROXY, "IfcBuildingElementProxy",
                                together);
    }
  }
  firstMesh.push_back(together.meshes.size());

  // Element 36 lists two mapped items, one plain and one mirrored, and so makes two meshes; the
  // others place a single item.
  const size_t expected[] = {1, 1, 2, 1, 1, 2, 1};
  for (size_t e = 0; e < std::size(elements); ++e) {
    SCOPED_TRACE(e);
    RenderScene alone;
    // A new meshing object for each element starts with nothing cached, which makes its result the
    // reference.
    factory(store, false, nullptr)
        ->AddElementMeshes(elements[e], reader::ifc::IFCBUILDINGELEMENTPROXY, "", alone);
    ASSERT_EQ(alone.meshes.size(), expected[e]);
    ASSERT_EQ(firstMesh[e + 1] - firstMesh[e], alone.meshes.size());
    for (size_t m = 0; m < alone.meshes.size(); ++m) {
      const model::RenderMesh& mesh = together.meshes[firstMesh[e] + m];
      EXPECT_FALSE(alone.meshes[m].vertices.empty());
      EXPECT_EQ(mesh.vertices, alone.meshes[m].vertices);
      EXPECT_EQ(mesh.indices, alone.meshes[m].indices);
      // The ids must agree as well, so the id given to a mirrored copy may not depend on which
      // elements were meshed before.
      EXPECT_EQ(mesh.geometryId, alone.meshes[m].geometryId);
    }
  }
  // The mirrored placement draws its own copy of the map's geometry.
  EXPECT_NE(together.meshes[firstMesh[2]].geometryId, together.meshes[firstMesh[2] + 1].geometryId);
}

// ---- Whole loads with the shape processor ----

struct Loaded {
  bool loaded = false;
  RenderScene scene;
  model::LoadReport report;
};

Loaded LoadWith(const std::string& path, uint32_t threads) {
  Loaded result;
  model::LoadOptions options;
  options.workerCount = threads;
  // The chunk size is the same for both runs, so the worker count is the one option that differs
  // between them.
  options.tapeChunkSize = 1u << 20;
  options.report = &result.report;
  result.loaded = model::LoadModel(platform::Utf8ToUtf16(path), result.scene, nullptr, options);
  return result;
}

// The meshes of each element in the order it made them, elements in id order.
std::vector<const model::RenderMesh*> ByElement(const RenderScene& scene) {
  std::vector<const model::RenderMesh*> meshes;
  for (const model::RenderMesh& mesh : scene.meshes) meshes.push_back(&mesh);
  // Several workers may add elements in another order, so meshes are lined up by element id. The
  // sort has to be stable: a plain one could swap two meshes of the same element and pair the
  // wrong ones.
  std::stable_sort(meshes.begin(), meshes.end(),
                   [](auto* a, auto* b) { return a->elementId < b->elementId; });
  return meshes;
}

TEST(ElementMeshingTest, OneAndEightWorkersDrawTheSameModel) {
  for (const char* name :
       {"ifc/sample-models/mapped-shape-with-multiple-items.ifc",
        "ifc/sample-models/slab-openings.ifc", "ifc/sample-models/grid-placement.ifc",
        "ifc/xbim/SmallModelIfc2x3.ifczip"}) {
    SCOPED_TRACE(name);
    VANTREL_FIXTURE_OR_SKIP(path, name);
    const Loaded one = LoadWith(path, 1);
    const Loaded eight = LoadWith(path, 8);
    EXPECT_TRUE(one.loaded);
    // Confirms that eight workers were in fact used; otherwise the comparison could be between two
    // equal runs.
    EXPECT_EQ(eight.report.workerCount, 8u);
    // Ends the test on unequal counts, since the loop indexes both lists by the length of the
    // first.
    ASSERT_EQ(one.scene.meshes.size(), eight.scene.meshes.size());
    const auto a = ByElement(one.scene);
    const auto b = ByElement(eight.scene);
    for (size_t i = 0; i < a.size(); ++i) {
      SCOPED_TRACE(a[i]->elementId);
      EXPECT_EQ(a[i]->elementId, b[i]->elementId);
      EXPECT_EQ(a[i]->vertices, b[i]->vertices);
      EXPECT_EQ(a[i]->indices, b[i]->indices);
      EXPECT_EQ(a[i]->colour, b[i]->colour);
      EXPECT_EQ(a[i]->boxMin, b[i]->boxMin);
      EXPECT_EQ(a[i]->boxMax, b[i]->boxMax);
      EXPECT_EQ(a[i]->isPolyline, b[i]->isPolyline);
    }
    // Compared exactly, without a tolerance, so the bounds may not depend on the order in which
    // the workers' results are joined.
    EXPECT_EQ(one.scene.boxMin, eight.scene.boxMin);
    EXPECT_EQ(one.scene.boxMax, eight.scene.boxMax);
    EXPECT_EQ(one.scene.centre, eight.scene.centre);
    EXPECT_EQ(one.scene.radius, eight.scene.radius);
  }
}

}  // namespace
