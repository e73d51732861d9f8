// The GetMesh cases of B-reps, face sets, faces and surface models: what is stored under which
// id, colours taken from the outer shell, the surface-model merge, and the shared models' items
// meshing without a problem line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brep_test_model.h"
#include "fixtures.h"
#include "log_capture.h"
#include "mesh_check.h"
#include "meshing.h"
#include "meshing_test_model.h"

namespace meshing {
namespace {

using brep_test::BoxShell;
using meshing_test::MeshingModel;
using test_support::LogCapture;

// A red surface style #900 and a blue one #910 for IfcStyledItems to name.
const std::string kStyles =
    "#901=IFCCOLOURRGB($,1.,0.,0.);#902=IFCSURFACESTYLERENDERING(#901,0.,$,$,$,$,$,$,.FLAT.);"
    "#900=IFCSURFACESTYLE($,.BOTH.,(#902));"
    "#911=IFCCOLOURRGB($,0.,0.,1.);#912=IFCSURFACESTYLERENDERING(#911,0.,$,$,$,$,$,$,.FLAT.);"
    "#910=IFCSURFACESTYLE($,.BOTH.,(#912));";

// The tests capture the log without naming a level, so the choice of warnings is made here. Call
// it after the meshing, as it returns what has been logged so far.
std::vector<std::string> Problems(LogCapture& log) { return log.Texts(spdlog::level::warn); }

TEST(BrepCaseTest, FacetedBrepsStoreClosedSolidsAndTakeTheShellsColour) {
  struct Case {
    std::string name;
    std::string styles;
    bool hasColor;
    glm::dvec4 color;
  };
  // The colour in the first row is only a filler: it is not compared when no colour is expected.
  const Case cases[] = {
      {"no style", "", false, glm::dvec4(1.0)},
      {"shell styled", "#950=IFCSTYLEDITEM(#140,(#900),$);", true, {1, 0, 0, 1}},
      {"item styled beats the shell",
       "#950=IFCSTYLEDITEM(#140,(#900),$);#951=IFCSTYLEDITEM(#300,(#910),$);",
       true,
       {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // BoxShell numbers its lines from its first argument, which puts the two shells at #140 and
    // #240. The styles use ids from #900 up, clear of both boxes and the item #300.
    auto model = MeshingModel::FromData(
        BoxShell(100, {0, 0, 0}, {2, 2, 2}) + BoxShell(200, {0.5, 0.5, 0.5}, {1, 1, 1.5}, true) +
        "#300=IFCFACETEDBREPWITHVOIDS(#140,(#240));" + kStyles + c.styles);
    LogCapture log;
    const MeshNode node = model->Mesh(300);
    EXPECT_TRUE(node.hasGeometry);
    EXPECT_EQ(node.expressID, 300u);
    EXPECT_EQ(node.hasColor, c.hasColor);
    if (c.hasColor) {
      EXPECT_EQ(node.color, c.color);
    }
    // The outer box holds 2 x 2 x 2 = 8 and the void 0.5 x 0.5 x 1 = 0.25, so a void that was
    // dropped or added instead of subtracted would give the wrong volume.
    EXPECT_TRUE(test_support::IsClosedOutwardSolid(model->Geometry(300), 8.0 - 0.25));
    EXPECT_TRUE(Problems(log).empty());
  }
}

TEST(BrepCaseTest, AdvancedBrepAndFaceSurfaceStoreTheirFaces) {
  // The face surface #5 borrows the bound #121 from the box, so it needs no loop of its own. Its
  // quad gives the two triangles expected below.
  auto model = MeshingModel::FromData(
      BoxShell(100, {0, 0, 0}, {1, 2, 3}) +
      "#300=IFCADVANCEDBREP(#140);"
      "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCDIRECTION((0.,0.,1.));"
      "#3=IFCAXIS2PLACEMENT3D(#1,#2,$);#4=IFCPLANE(#3);#5=IFCFACESURFACE((#121),#4,.F.);");
  LogCapture log;
  EXPECT_TRUE(model->Mesh(300).hasGeometry);
  EXPECT_TRUE(test_support::IsClosedOutwardSolid(model->Geometry(300), 6.0));
  EXPECT_TRUE(model->Mesh(5).hasGeometry);
  EXPECT_EQ(model->Geometry(5).triangleCount, 2u);
  EXPECT_TRUE(Problems(log).empty());
}

TEST(BrepCaseTest, TriangulatedFaceSetWithABadIndexGetsNoGeometry) {
  auto model = MeshingModel::FromData(
      "#2=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(1.,1.,0.),(0.,1.,0.)),$);"
      "#1=IFCTRIANGULATEDFACESET(#2,$,.T.,((1,2,3),(1,3,4)),$);"
      "#3=IFCTRIANGULATEDFACESET(#2,$,.T.,((1,2,3),(1,3,5)),$);"
      "#4=IFCTRIANGULATEDIRREGULARNETWORK(#2,$,.F.,((1,2,3)),$,(0));"
      "#5=IFCPOLYGONALFACESET(#2,.T.,(#6),$);#6=IFCINDEXEDPOLYGONALFACE((1,2,3,4));");
  LogCapture log;
  const MeshNode good = model->Mesh(1);
  EXPECT_TRUE(good.hasGeometry);
  EXPECT_EQ(model->Geometry(1).triangleCount, 2u);
  // Vertices are not shared between triangles: two triangles over four listed points store six.
  EXPECT_EQ(model->Geometry(1).vertexCount, 6u);
  // Index 5 is past the end of the four points. The first triangle of #3 is valid, yet the item as
  // a whole gets no geometry, though its node still carries the id.
  const MeshNode bad = model->Mesh(3);
  EXPECT_FALSE(bad.hasGeometry);
  EXPECT_EQ(bad.expressID, 3u);
  EXPECT_EQ(model->Processor().geometryMap.find(3), nullptr);
  // Comparing the whole list also shows that the good face set #1 logged nothing and that the bad
  // index is reported once.
  EXPECT_EQ(Problems(log),
            std::vector<std::string>{"[GetMesh()] Invalid triangulated face index in 3"});
  // The irregular network and the polygonal face set draw on the same point list. They are meshed
  // after the failure, so they also show that it does not affect later items.
  EXPECT_TRUE(model->Mesh(4).hasGeometry);
  EXPECT_EQ(model->Geometry(4).triangleCount, 1u);
  EXPECT_TRUE(model->Mesh(5).hasGeometry);
  EXPECT_EQ(model->Geometry(5).triangleCount, 2u);
}

// `count` open shells of one quad face (two triangles) each, in a surface model #500.
std::string SurfaceModel(int count, const std::string& modelType, const std::string& shellType) {
  std::string text;
  std::string shells;
  for (int s = 0; s < count; ++s) {
    // Each shell has a block of ten ids and uses eight, the last for the shell itself: shell 0 is
    // #1007, shell 1 is #1017. The surface model test relies on this numbering.
    const int base = 1000 + 10 * s;
    auto point = [&](int k, double x, double y) {
      return "#" + std::to_string(base + k) + "=IFCCARTESIANPOINT((" + brep_test::Num(x) + "," +
             brep_test::Num(y) + ",0.));";
    };
    // The quads are unit squares side by side along x, so shell 3 spans x from 3 to 4. Their
    // corners run counterclockwise seen from +z.
    text += point(0, s, 0) + point(1, s + 1, 0) + point(2, s + 1, 1) + point(3, s, 1);
    text += "#" + std::to_string(base + 4) + "=IFCPOLYLOOP((#" + std::to_string(base) + ",#" +
            std::to_string(base + 1) + ",#" + std::to_string(base + 2) + ",#" +
            std::to_string(base + 3) + "));";
    text += "#" + std::to_string(base + 5) + "=IFCFACEOUTERBOUND(#" + std::to_string(base + 4) +
            ",.T.);";
    text += "#" + std::to_string(base + 6) + "=IFCFACE((#" + std::to_string(base + 5) + "));";
    text +=
        "#" + std::to_string(base + 7) + "=" + shellType + "((#" + std::to_string(base + 6) + "));";
    shells += (s ? ",#" : "#") + std::to_string(base + 7);
  }
  // The model's id 500 lies below the shell blocks, which start at 1000, and below the style ids
  // in the nine hundreds.
  return text + "#500=" + modelType + "((" + shells + "));";
}

TEST(BrepCaseTest, SurfaceModelsMergeMoreThanTwelveSmallChildren) {
  struct Case {
    std::string name;
    int count;
    std::string modelType, shellType;
    bool merged;
  };
  // The first two rows sit on either side of the limit: twelve children stay separate and thirteen
  // are merged. The last row changes the shell type only; its shells are still single quads.
  const Case cases[] = {
      {"12 shells", 12, "IFCSHELLBASEDSURFACEMODEL", "IFCOPENSHELL", false},
      {"13 shells", 13, "IFCSHELLBASEDSURFACEMODEL", "IFCOPENSHELL", true},
      {"13 face sets", 13, "IFCFACEBASEDSURFACEMODEL", "IFCCONNECTEDFACESET", true},
      {"2 closed shells", 2, "IFCSHELLBASEDSURFACEMODEL", "IFCCLOSEDSHELL", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the first shell, #1007, is styled. This shows both that a separate child keeps its own
    // colour and that a merged node takes none from it.
    auto model = MeshingModel::FromData(SurfaceModel(c.count, c.modelType, c.shellType) + kStyles +
                                        "#950=IFCSTYLEDITEM(#1007,(#900),$);");
    LogCapture log;
    const MeshNode node = model->Mesh(500);
    EXPECT_EQ(node.expressID, 500u);
    EXPECT_TRUE(Problems(log).empty());
    if (c.merged) {
      EXPECT_TRUE(node.hasGeometry);
      EXPECT_TRUE(node.children.empty());
      EXPECT_FALSE(node.hasColor);  // the children's colours are not carried over
      // All the children's triangles must arrive in the one mesh: 13 quads give 26.
      EXPECT_EQ(model->Geometry(500).triangleCount, 2u * c.count);
      continue;
    }
    EXPECT_FALSE(node.hasGeometry);
    // This has to stop the case on a mismatch, because the loop below indexes the children up to
    // the count.
    ASSERT_EQ(node.children.size(), static_cast<size_t>(c.count));
    for (int s = 0; s < c.count; ++s) {
      const MeshNode& child = node.children[s];
      const ExpressID shellId = 1007 + 10 * s;
      EXPECT_EQ(child.expressID, shellId);
      EXPECT_TRUE(child.hasGeometry);
      EXPECT_TRUE(child.children.empty());
      EXPECT_EQ(child.transformation, glm::dmat4(1.0));
      EXPECT_EQ(child.hasColor, s == 0);
      if (s == 0) {
        EXPECT_EQ(child.color, glm::dvec4(1, 0, 0, 1));
      }
      EXPECT_EQ(model->Geometry(shellId).triangleCount, 2u);
    }
  }
}

// Every element of the shared models through GetFlatMesh: triangles, and no problem line.
TEST(BrepCaseTest, FixtureModelsMeshWithoutProblems) {
  struct Case {
    std::string path;
    // A lower bound on the placed shapes found in the file, so a shape placed twice counts twice.
    size_t itemsWithTriangles;
  };
  const Case cases[] = {
      {"ifc/sample-models/brep-model.ifc", 1},
      {"ifc/sample-models/basin-faceted-brep.ifc", 1},
      {"ifc/sample-models/triangulated-item.ifc", 1},
      {"ifc/sample-models/polygonal-face-tessellation.ifc", 1},
      {"ifc/sample-models/beam-straight-i-shape-tessellated.ifc", 1},
      {"ifc/sample-models/tessellation-with-individual-colors.ifc", 1},
      {"ifc/xbim/IfcTriangulatedFaceSet.ifc", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    VANTREL_FIXTURE_OR_SKIP(path, c.path);
    auto model = MeshingModel::FromFile(path);
    ASSERT_TRUE(model->Tokenized());
    LogCapture log;
    size_t shapes = 0, triangles = 0;
    const reader::LineIndex& index = model->Store().Index();
    for (const auto& [id, line] : index.lines) {
      if (!model->Registry().IsElementType(line.type)) continue;
      // Openings and spaces are element types too, but are left out of both the meshing and the
      // counts.
      if (line.type == reader::ifc::IFCOPENINGELEMENT || line.type == reader::ifc::IFCSPACE) {
        continue;
      }
      const FlatMesh flat = model->Processor().GetFlatMesh(id);
      for (const PlacedShape& shape : flat.shapes) {
        // The flat mesh names its geometry by id only, so the triangles are looked up in the
        // processor's map. An id with nothing stored gives null, which must end the test before
        // the count is read.
        const geometry::ShapeMesh* mesh =
            model->Processor().geometryMap.find(shape.geometryExpressID);
        ASSERT_NE(mesh, nullptr);
        ++shapes;
        triangles += mesh->triangleCount;
      }
    }
    EXPECT_GE(shapes, c.itemsWithTriangles);
    EXPECT_GT(triangles, 0u);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(Problems(log).empty()) << Problems(log).front();
  }
}

TEST(BrepCaseTest, SampleHouseFacetedBrepsAllGiveTriangles) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/xbim/SampleHouse4.ifc");
  auto model = MeshingModel::FromFile(path);
  LogCapture log;
  size_t withTriangles = 0;
  const std::vector<ExpressID> breps = model->Store().GetIdsOfType(reader::ifc::IFCFACETEDBREP);
  for (ExpressID id : breps) {
    // Each B-rep is meshed directly by its own id, not through the element that uses it, so one
    // without triangles cannot hide behind other items.
    const MeshNode node = model->Mesh(id);
    if (node.hasGeometry && model->Geometry(id).triangleCount > 0) ++withTriangles;
  }
  // The number of B-reps is checked as well, so the test cannot pass because the file gave fewer
  // of them or none.
  EXPECT_EQ(breps.size(), 108u);
  EXPECT_EQ(withTriangles, 108u);
  EXPECT_TRUE(Problems(log).empty());
}

}  // namespace
}  // namespace meshing
