// Indexed colour maps: per-vertex colours of the meshes of a face set.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "scene_pass_support.h"

namespace {

using test_support::MakeMesh;
using test_support::ParsedModel;
using test_support::StepFile;

// Two triangles sharing the edge 1-2, as face set #10.
model::RenderMesh Pair(reader::ExpressID geometryId = 10) {
  // The triangles are 0-1-2 and 2-1-3, so vertices 1 and 2 belong to both and show which triangle
  // painted last, while vertex 0 shows the first triangle's colour and vertex 3 the second's.
  return MakeMesh(1, geometryId, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 2, 1, 3});
}

// The last component of blue is the INTEGER token 1 among REALs; the rows below that expect blue
// hold only if it is read as 1.0.
const std::string kColours = "#20=IFCCOLOURRGBLIST(((1.,0.,0.),(0.,1.,0.),(0.,0.,1)));\n";

// Collects the maps against the filled scene and then applies them, so the meshes must be in the
// scene before either call. An empty result means that no map coloured the mesh at `meshIndex`.
std::vector<float> ColoursAfter(const std::string& map, std::vector<model::RenderMesh> meshes,
                                size_t meshIndex = 0) {
  ParsedModel model(StepFile(kColours + map));
  EXPECT_TRUE(model.Tokenized());
  model::RenderScene scene;
  for (model::RenderMesh& mesh : meshes) scene.meshes.push_back(std::move(mesh));
  model::ApplyIndexedColourMaps(model::CollectIndexedColourMaps(model.Store(), scene), scene);
  return scene.meshes[meshIndex].vertexColours;
}

// Flattens to four floats per vertex, RGBA in vertex order, to match the layout of vertexColours.
std::vector<float> Vertices(std::initializer_list<std::array<float, 4>> colours) {
  std::vector<float> out;
  for (const auto& c : colours) out.insert(out.end(), c.begin(), c.end());
  return out;
}

TEST(ColourMapsTest, TrianglesColourTheirVerticesByNumber) {
  const std::array<float, 4> red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1};
  struct Case {
    const char* name;
    std::string map;
    std::vector<float> expected;
  };
  // A map holds one colour number per triangle, counted from 1. For (1,2) the first triangle
  // paints vertices 0, 1 and 2 red, then the second paints 2, 1 and 3 green: red, green, green,
  // green. For (2,0) the 0 falls back to red, which gives green, red, red, red. An empty expected
  // list means the mesh keeps no vertex colours at all.
  const Case cases[] = {
      {"the later triangle wins on shared vertices", "#30=IFCINDEXEDCOLOURMAP(#10,$,#20,(1,2));",
       Vertices({red, green, green, green})},
      {"opacity is the alpha", "#30=IFCINDEXEDCOLOURMAP(#10,0.25,#20,(3,3));",
       Vertices({{0, 0, 1, 0.25f}, {0, 0, 1, 0.25f}, {0, 0, 1, 0.25f}, {0, 0, 1, 0.25f}})},
      {"0 and numbers past the colours take the first", "#30=IFCINDEXEDCOLOURMAP(#10,$,#20,(2,0));",
       Vertices({green, red, red, red})},
      {"a number beyond 64 bits takes the first",
       "#30=IFCINDEXEDCOLOURMAP(#10,$,#20,(3,99999999999999999999));",
       Vertices({blue, red, red, red})},
      {"a number past the colours", "#30=IFCINDEXEDCOLOURMAP(#10,$,#20,(4,2));",
       Vertices({red, green, green, green})},
      {"a later map overwrites what it reaches",
       "#30=IFCINDEXEDCOLOURMAP(#10,$,#20,(1,1));\n#31=IFCINDEXEDCOLOURMAP(#10,$,#20,(3,2));",
       Vertices({blue, green, green, green})},
      {"a count that differs leaves the mesh alone", "#30=IFCINDEXEDCOLOURMAP(#10,$,#20,(1));", {}},
      {"another face set", "#30=IFCINDEXEDCOLOURMAP(#11,$,#20,(1,1));", {}},
      {"a colour number that is no integer drops the map",
       "#30=IFCINDEXEDCOLOURMAP(#10,$,#20,(1,2.));",
       {}},
      {"a colour of two numbers drops the map",
       "#21=IFCCOLOURRGBLIST(((1.,0.),(0.,1.,0.)));\n#30=IFCINDEXEDCOLOURMAP(#10,$,#21,(1,2));",
       {}},
      {"no colours", "#21=IFCCOLOURRGBLIST(());\n#30=IFCINDEXEDCOLOURMAP(#10,$,#21,(1,2));", {}},
      {"a missing colour list", "#30=IFCINDEXEDCOLOURMAP(#10,$,#99,(1,2));", {}},
      {"no colour numbers", "#30=IFCINDEXEDCOLOURMAP(#10,$,#20,());", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<model::RenderMesh> meshes;
    meshes.push_back(Pair());
    EXPECT_EQ(ColoursAfter(c.map, std::move(meshes)), c.expected);
  }
}

TEST(ColourMapsTest, EveryMeshOfTheFaceSetIsColouredAndBadIndicesAreSkipped) {
  std::vector<model::RenderMesh> meshes;
  meshes.push_back(Pair());
  meshes.push_back(Pair());
  // A vertex index past the mesh's vertices is passed over; the others are coloured.
  meshes.push_back(MakeMesh(1, 10, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 7}));
  const std::string map = "#30=IFCINDEXEDCOLOURMAP(#10,$,#20,(2,3));";
  const std::array<float, 4> green{0, 1, 0, 1}, blue{0, 0, 1, 1};
  for (size_t i = 0; i < 2; ++i) {
    // ColoursAfter uses up the list it is given, so each index gets a newly built pair of meshes.
    std::vector<model::RenderMesh> copy;
    copy.push_back(Pair());
    copy.push_back(Pair());
    EXPECT_EQ(ColoursAfter(map, std::move(copy), i), Vertices({green, blue, blue, blue}));
  }
  // The first triangle paints 0, 1 and 2 green; the second repaints 0 and 1 blue and passes over
  // index 7, so vertex 2 stays green.
  EXPECT_EQ(ColoursAfter(map, std::move(meshes), 2), Vertices({blue, blue, green}));
}

TEST(ColourMapsTest, TheColouredFaceSetTakesRedGreenAndYellowAsItsIndexListSays) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/sample-models/tessellation-with-individual-colors.ifc");
  model::RenderScene scene;
  ASSERT_TRUE(test_support::LoadForTest(path, scene));
  ASSERT_EQ(scene.meshes.size(), 1u);
  const model::RenderMesh& mesh = scene.meshes[0];
  ASSERT_EQ(mesh.indices.size(), 36u);
  // Vertices are stored as six floats each and colours as four, hence the 6 and the 4.
  ASSERT_EQ(mesh.vertexColours.size(), 4 * (mesh.vertices.size() / 6));
  const std::array<float, 3> red{1, 0, 0}, green{0, 0.501960784313725f, 0}, yellow{1, 1, 0};
  const std::array<float, 3> byTriangle[12] = {red, red, green, green, yellow, yellow,
                                               red, red, red,   red,   red,    red};
  for (size_t t = 0; t < 12; ++t) {
    SCOPED_TRACE(t);
    for (size_t c = 0; c < 3; ++c) {
      // Goes from triangle corner to vertex index to colour. As a shared vertex keeps just the
      // last colour painted on it, this can hold only if triangles of different colours do not
      // share vertices.
      const float* colour = &mesh.vertexColours[4 * mesh.indices[3 * t + c]];
      EXPECT_EQ(colour[0], byTriangle[t][0]);
      EXPECT_EQ(colour[1], byTriangle[t][1]);
      EXPECT_EQ(colour[2], byTriangle[t][2]);
      EXPECT_EQ(colour[3], 1.0f);
    }
  }
}

}  // namespace
