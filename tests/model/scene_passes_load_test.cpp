// The scene passes inside whole loads: their order, and bad input that leaves the rest of the
// load as it is.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "scene_pass_support.h"

namespace {

using test_support::TempFolder;

// One proxy element with a triangulated face set of two triangles, in a project with a storey.
const std::string kElementLines =
    "#1=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'Project',$,$,$,$,$,#2);\n"
    "#2=IFCUNITASSIGNMENT((#3));\n"
    "#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
    "#4=IFCBUILDINGSTOREY('2Jpxa5OKXCPwz8yKVB1_5Y',$,'Storey',$,$,$,$,$,$,$);\n"
    "#5=IFCRELAGGREGATES($,$,$,$,#1,(#4));\n"
    "#6=IFCRELCONTAINEDINSPATIALSTRUCTURE($,$,$,$,(#302),#4);\n"
    "#200=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1000.,0.,0.),(1000.,1000.,0.),(0.,1000.,0.)),$);\n"
    "#201=IFCTRIANGULATEDFACESET(#200,$,.T.,((1,2,3),(1,3,4)),$);\n"
    "#300=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#201));\n"
    "#301=IFCPRODUCTDEFINITIONSHAPE($,$,(#300));\n"
    "#302=IFCBUILDINGELEMENTPROXY('25c34fWeL1NQux73WfnXox',$,'Proxy',$,$,#304,#301,$,$);\n"
    "#303=IFCAXIS2PLACEMENT3D(#305,$,$);\n#304=IFCLOCALPLACEMENT($,#303);\n"
    "#305=IFCCARTESIANPOINT((0.,0.,0.));\n";

bool LoadLines(const TempFolder& folder, const std::string& lines, model::RenderScene& scene,
               model::SceneUse use = model::SceneUse::kViewer) {
  const std::filesystem::path path = folder.Write("model/m.ifc", test_support::StepFile(lines));
  return test_support::LoadForTest(path, scene, nullptr, use);
}

// The element's mesh with a texture, a colour map and a property set.
const std::string kDressedLines =
    kElementLines +
    "#400=IFCIMAGETEXTURE(.T.,.T.,'M',$,$,'t.bmp');\n"
    "#401=IFCTEXTUREVERTEXLIST(((0.,0.),(1.,0.),(1.,1.),(0.,1.)));\n"
    "#402=IFCINDEXEDTRIANGLETEXTUREMAP((#400),#201,#401,((1,2,3),(1,3,4)));\n"
    "#410=IFCCOLOURRGBLIST(((1.,0.,0.)));\n"
    "#411=IFCINDEXEDCOLOURMAP(#201,$,#410,(1,1));\n"
    "#500=IFCPROPERTYSINGLEVALUE('Width',$,IFCPOSITIVELENGTHMEASURE(200.),$);\n"
    "#501=IFCPROPERTYSET($,$,'Pset',$,(#500));\n"
    "#502=IFCRELDEFINESBYPROPERTIES($,$,$,$,(#302),#501);\n";

void WriteTexture(const TempFolder& folder) {
  folder.Write("model/t.bmp", test_support::MakeBmp(1, 1, [](int, int) {
                 return std::array<uint8_t, 3>{9, 8, 7};
               }));
}

TEST(ScenePassesLoadTest, AModelGetsEveryPassesRecords) {
  TempFolder folder("passes_load");
  WriteTexture(folder);
  model::RenderScene scene;
  ASSERT_TRUE(LoadLines(folder, kDressedLines, scene));
  ASSERT_EQ(scene.meshes.size(), 1u);
  const model::RenderMesh& mesh = scene.meshes[0];
  EXPECT_EQ(mesh.texturePixels, (std::vector<uint8_t>{9, 8, 7, 255}));
  EXPECT_EQ(mesh.uvs.size(), 2 * (mesh.vertices.size() / 6));
  EXPECT_EQ(mesh.vertexColours.size(), 4 * (mesh.vertices.size() / 6));
  EXPECT_EQ(mesh.allEdges.size(), 2 * 5u);
  EXPECT_EQ(mesh.sharpEdges.size(), 2 * 4u);
  EXPECT_EQ(scene.elementInfo.at(302).name, "Proxy");
  EXPECT_EQ(scene.propertySets.at(302)[0].properties[0].unit, "mm");
  ASSERT_EQ(scene.spatialTree.roots.size(), 1u);
  EXPECT_EQ(scene.spatialTree.roots[0].children[0].children[0].expressId, 302u);
  EXPECT_TRUE(scene.elementBounds.contains(302));
}

// The second element's mesh is made by a meshing worker, whose meshes keep their vertices packed
// until the tape and the index are gone; it shares the first one's face set, and gets the same
// texture coordinates and colours.
TEST(ScenePassesLoadTest, AMeshPackedByAWorkerGetsItsTextureAndColours) {
  TempFolder folder("passes_packed");
  WriteTexture(folder);
  model::RenderScene scene;
  ASSERT_TRUE(LoadLines(
      folder,
      kDressedLines +
          "#602=IFCBUILDINGELEMENTPROXY('3vB2YO$MX4xv5uCqZZG05x',$,'Second',$,$,#304,#301,$,$);\n",
      scene));
  ASSERT_EQ(scene.meshes.size(), 2u);
  EXPECT_EQ(scene.meshes[1].elementId, 602u);
  for (const model::RenderMesh& mesh : scene.meshes) {
    SCOPED_TRACE(mesh.elementId);
    ASSERT_EQ(mesh.vertices, scene.meshes[0].vertices);
    EXPECT_EQ(mesh.indices, scene.meshes[0].indices);
    EXPECT_EQ(mesh.uvs, scene.meshes[0].uvs);
    EXPECT_EQ(mesh.uvs.size(), 2 * (mesh.vertices.size() / 6));
    EXPECT_EQ(mesh.vertexColours.size(), 4 * (mesh.vertices.size() / 6));
    EXPECT_EQ(mesh.texturePixels, (std::vector<uint8_t>{9, 8, 7, 255}));
  }
}

// A thumbnail's load: everything it draws as the viewer's load has it (texture, colour map,
// centre and radius), and none of the records only the viewer reads.
TEST(ScenePassesLoadTest, APictureHasWhatIsDrawnAndNothingElse) {
  TempFolder folder("passes_picture");
  WriteTexture(folder);
  model::RenderScene viewer;
  model::RenderScene picture;
  ASSERT_TRUE(LoadLines(folder, kDressedLines, viewer));
  ASSERT_TRUE(LoadLines(folder, kDressedLines, picture, model::SceneUse::kPicture));
  ASSERT_EQ(picture.meshes.size(), viewer.meshes.size());
  for (size_t i = 0; i < viewer.meshes.size(); ++i) {
    const model::RenderMesh& v = viewer.meshes[i];
    const model::RenderMesh& p = picture.meshes[i];
    EXPECT_EQ(p.vertices, v.vertices);
    EXPECT_EQ(p.indices, v.indices);
    EXPECT_EQ(p.uvs, v.uvs);
    EXPECT_EQ(p.vertexColours, v.vertexColours);
    EXPECT_EQ(p.texturePixels, v.texturePixels);
    EXPECT_EQ(p.textureWidth, v.textureWidth);
    EXPECT_EQ(p.textureHeight, v.textureHeight);
    EXPECT_EQ(p.colour, v.colour);
    EXPECT_EQ(p.isPolyline, v.isPolyline);
    EXPECT_EQ(p.isPoints, v.isPoints);
    EXPECT_TRUE(p.sharpEdges.empty() && p.allEdges.empty());
  }
  EXPECT_FALSE(viewer.meshes[0].texturePixels.empty());
  EXPECT_FALSE(viewer.meshes[0].vertexColours.empty());
  EXPECT_EQ(picture.centre, viewer.centre);
  EXPECT_EQ(picture.radius, viewer.radius);
  EXPECT_TRUE(picture.propertySets.empty());
  EXPECT_TRUE(picture.elementInfo.empty());
  EXPECT_TRUE(picture.unitTexts.empty());
  EXPECT_TRUE(picture.spatialTree.roots.empty());
  EXPECT_TRUE(picture.elementBounds.empty());
}

TEST(ScenePassesLoadTest, BadInputLeavesTheRestOfTheLoad) {
  TempFolder folder("passes_bad");
  folder.Write("secret.bmp", test_support::MakeBmp(1, 1, [](int, int) {
                 return std::array<uint8_t, 3>{1, 1, 1};
               }));
  folder.Write("model/broken.bmp", "BM but nothing more");
  const std::string hostile =
      // A property beyond 64 bits, an unnamed set, a complex property listing itself twice.
      "#500=IFCPROPERTYSINGLEVALUE('Big',$,IFCINTEGER(99999999999999999999),$);\n"
      "#501=IFCPROPERTYSET($,$,$,$,(#500,#503));\n"
      "#502=IFCRELDEFINESBYPROPERTIES($,$,$,$,(#302),#501);\n"
      "#503=IFCCOMPLEXPROPERTY('Loop',$,$,(#503,#503));\n"
      // Cyclic containers above a second, loose storey.
      "#600=IFCBUILDINGSTOREY($,$,'A',$,$,$,$,$,$,$);\n"
      "#601=IFCBUILDINGSTOREY($,$,'B',$,$,$,$,$,$,$);\n"
      "#602=IFCRELAGGREGATES($,$,$,$,#600,(#601));\n#603=IFCRELAGGREGATES($,$,$,$,#601,(#600));\n"
      // Texture maps: a path out of the folder, an image that does not decode, a count that
      // differs, a pixel texture far larger than its strings.
      "#401=IFCTEXTUREVERTEXLIST(((0.,0.),(1.,0.),(1.,1.),(0.,1.)));\n"
      "#420=IFCIMAGETEXTURE(.T.,.T.,'M',$,$,'../secret.bmp');\n"
      "#421=IFCINDEXEDTRIANGLETEXTUREMAP((#420),#201,#401,((1,2,3),(1,3,4)));\n"
      "#422=IFCIMAGETEXTURE(.T.,.T.,'M',$,$,'broken.bmp');\n"
      "#423=IFCINDEXEDTRIANGLETEXTUREMAP((#422),#201,#401,((1,2,3),(1,3,4)));\n"
      "#424=IFCINDEXEDTRIANGLETEXTUREMAP((#422),#201,#401,((1,2,3)));\n"
      "#425=IFCPIXELTEXTURE(.T.,.T.,'M',$,$,8192,8192,4,(\"000000000\"));\n"
      "#426=IFCINDEXEDTRIANGLETEXTUREMAP((#425),#201,#401,((1,2,3),(1,3,4)));\n"
      "#427=IFCBLOBTEXTURE(.T.,.T.,'M',$,$,'PNG',\"0474E47\");\n"
      "#428=IFCINDEXEDTRIANGLETEXTUREMAP((#427),#201,#401,((1,2,3),(1,3,4)));\n"
      // A colour map with the wrong count and one with a number beyond 64 bits.
      "#410=IFCCOLOURRGBLIST(((1.,0.,0.),(0.,1.,0.)));\n"
      "#411=IFCINDEXEDCOLOURMAP(#201,$,#410,(1,2,2));\n"
      "#412=IFCINDEXEDCOLOURMAP(#201,$,#410,(99999999999999999999,2));\n";
  model::RenderScene scene;
  ASSERT_TRUE(LoadLines(folder, kElementLines + hostile, scene));
  ASSERT_EQ(scene.meshes.size(), 1u);
  const model::RenderMesh& mesh = scene.meshes[0];
  // The out-of-folder file is never read; the broken image and the blob leave coordinates only.
  EXPECT_TRUE(mesh.texturePixels.empty());
  EXPECT_FALSE(mesh.uvs.empty());
  ASSERT_EQ(mesh.vertexColours.size(), 4 * (mesh.vertices.size() / 6));
  EXPECT_EQ(mesh.vertexColours[0], 1.0f);  // the first colour for the number beyond 64 bits
  // The property text is shown as written, and the passes after it ran.
  const std::vector<model::PropertySetEntry>& sets = scene.propertySets.at(302);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].name, "PropertySet");
  EXPECT_EQ(sets[0].properties[0].value, "99999999999999999999");
  EXPECT_EQ(scene.elementInfo.at(302).name, "Proxy");
  ASSERT_EQ(scene.spatialTree.roots.size(), 1u);
  EXPECT_EQ(scene.spatialTree.roots[0].name, "Project");
  EXPECT_FALSE(mesh.allEdges.empty());
}

}  // namespace
