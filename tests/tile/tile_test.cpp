// The tiler's copies: a model that loads as the source does, each copy's meshes the source's
// moved by its own offset, the copies side by side; and the models it refuses.
#include "tile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "model.h"
#include "platform.h"
#include "temp_files.h"

namespace tile {
namespace {

model::RenderScene Load(const std::string& path) {
  model::RenderScene scene;
  // Load returns a value, and gtest's ASSERT macros only compile in functions returning void, so a
  // failed load is recorded here without stopping the caller.
  EXPECT_TRUE(model::LoadModel(platform::Utf8ToUtf16(path), scene, nullptr)) << path;
  return scene;
}

// Each element's meshes, in scene order.
std::map<uint64_t, std::vector<const model::RenderMesh*>> MeshesByElement(
    const model::RenderScene& scene) {
  // The pointers refer into scene.meshes, so the scene must outlive the map and its mesh list must
  // not change meanwhile.
  std::map<uint64_t, std::vector<const model::RenderMesh*>> meshes;
  for (const model::RenderMesh& mesh : scene.meshes) meshes[mesh.elementId].push_back(&mesh);
  return meshes;
}

// The source's meshes appear once in every copy, with the same triangles and normals and the
// positions moved by one offset per copy; copy 0 stays where the source is, and the copies'
// boxes lie apart.
void ExpectSpreadCopies(const std::string& source, uint32_t copies) {
  const test_support::TempFolder folder("tile");
  const std::string tiledPath = (folder.Path() / "tiled.ifc").string();
  TileStats stats;
  {
    // The enclosing block destroys the stream, which flushes and closes the file before Load reads
    // it back. Binary mode keeps line ends as written.
    std::ofstream out(tiledPath, std::ios::binary);
    std::string error;
    ASSERT_TRUE(TileFile(source, copies, out, stats, error)) << error;
  }
  const model::RenderScene original = Load(source);
  const model::RenderScene tiled = Load(tiledPath);
  ASSERT_FALSE(original.meshes.empty());
  ASSERT_EQ(tiled.meshes.size(), copies * original.meshes.size());
  const auto originals = MeshesByElement(original);
  const auto copied = MeshesByElement(tiled);
  // The source's box diagonal scales the tolerances below, so the same checks suit a model of any
  // extent.
  const double size = glm::length(original.boxMax - original.boxMin);
  // Each box starts inverted, so the first vertex replaces both corners.
  std::vector<glm::dvec3> boxMin(copies, glm::dvec3(INFINITY));
  std::vector<glm::dvec3> boxMax(copies, glm::dvec3(-INFINITY));
  for (uint32_t copy = 0; copy < copies; ++copy) {
    SCOPED_TRACE("copy " + std::to_string(copy));
    bool offsetSet = false;
    glm::dvec3 offset(0.0);
    for (const auto& [element, meshes] : originals) {
      // Copy k of element e has id e + k * idShift; with a shift of 7, element 4 is looked up as
      // 4, 11 and 18.
      const auto it = copied.find(element + copy * stats.idShift);
      ASSERT_NE(it, copied.end()) << "element #" << element;
      ASSERT_EQ(it->second.size(), meshes.size()) << "element #" << element;
      // Meshes of one element are paired by their place in scene order, so both loads must list
      // them alike.
      for (size_t i = 0; i < meshes.size(); ++i) {
        const model::RenderMesh& a = *meshes[i];
        const model::RenderMesh& b = *it->second[i];
        ASSERT_EQ(a.indices, b.indices) << "element #" << element;
        ASSERT_EQ(a.vertices.size(), b.vertices.size()) << "element #" << element;
        EXPECT_EQ(a.colour, b.colour);
        // Six floats per vertex: the position, then the normal compared below.
        for (size_t v = 0; v < a.vertices.size(); v += 6) {
          const glm::dvec3 p(a.vertices[v], a.vertices[v + 1], a.vertices[v + 2]);
          const glm::dvec3 q(b.vertices[v], b.vertices[v + 1], b.vertices[v + 2]);
          // The copy's first vertex fixes the offset, and every later vertex of any element must
          // have moved by the same amount.
          if (!offsetSet) {
            offset = q - p;
            offsetSet = true;
          }
          // The tolerance grows with the offset because float coordinates get coarser away from
          // the origin: a size of 10 and an offset of 100 allow 0.0011.
          ASSERT_LE(glm::length(q - p - offset), 1e-5 * (size + glm::length(offset)))
              << "element #" << element << " vertex " << v / 6;
          // Moving a mesh leaves its normals alone, so they must match bit for bit, without a
          // tolerance.
          EXPECT_EQ(std::memcmp(&a.vertices[v + 3], &b.vertices[v + 3], 3 * sizeof(float)), 0)
              << "the normals stay";
          boxMin[copy] = glm::min(boxMin[copy], q);
          boxMax[copy] = glm::max(boxMax[copy], q);
        }
      }
    }
    // Height is y in the loaded scene, while the tiler's grid steps lie along x and y of the file.
    EXPECT_LE(std::fabs(offset.y), 1e-5 * size) << "the copies stand on one level";
    if (copy == 0) {
      EXPECT_EQ(offset, glm::dvec3(0.0));
    }
  }
  for (uint32_t a = 0; a < copies; ++a) {
    for (uint32_t b = a + 1; b < copies; ++b) {
      // A gap along either x or z is enough. The comparisons are strict, so boxes that merely
      // touch count as overlapping.
      const bool apart = boxMax[a].x < boxMin[b].x || boxMax[b].x < boxMin[a].x ||
                         boxMax[a].z < boxMin[b].z || boxMax[b].z < boxMin[a].z;
      EXPECT_TRUE(apart) << "copies " << a << " and " << b << " overlap";
    }
  }
}

TEST(TileTest, CopiesStandSideBySide) {
  {
    SCOPED_TRACE("the example house, in millimetres");
    ExpectSpreadCopies(std::string(VANTREL_EXAMPLES_DIR) + "/house.ifc", 5);
  }
  const std::string house = test_support::FixturePath("ifc/xbim/SampleHouse4.ifc");
  // GTEST_SKIP returns from the test, so the example house goes first and is checked even without
  // this fixture.
  if (!std::filesystem::exists(house)) GTEST_SKIP() << "no " << house;
  SCOPED_TRACE("SampleHouse4.ifc");
  ExpectSpreadCopies(house, 3);
}

// dataLines must end in a newline, or ENDSEC would join the last data line.
std::string StepFile(const std::string& dataLines) {
  return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" + dataLines +
         "ENDSEC;\nEND-ISO-10303-21;\n";
}

// The lines every small model below shares: a project with its unit.
const std::string kProject =
    "#1= IFCPROJECT('p',$,$,$,$,$,$,$,#2);\n#2= IFCUNITASSIGNMENT((#3));\n"
    "#3= IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n";

// Lines #1 to #3 belong to the project and are kept once; #4 to #7 are repeated. The highest id,
// 7, is the shift, so three copies use ids up to 21. Each copy then gets three new lines for its
// own placement: #22 to #24, #25 to #27 and #28 to #30.
TEST(TileTest, RootPlacementsOfEachCopyGoUnderItsOwn) {
  const std::string text =
      StepFile(kProject +
               "#4= IFCLOCALPLACEMENT( $ ,#5);\n#5= IFCAXIS2PLACEMENT3D(#6,$,$);\n"
               "#6= IFCCARTESIANPOINT((0.,0.,0.));\n#7= IFCLOCALPLACEMENT(#4,#5);\n");
  std::ostringstream out;
  TileStats stats;
  std::string error;
  ASSERT_TRUE(TileModel(text, 3, Grid{1500.0, 250.5}, out, stats, error)) << error;
  EXPECT_EQ(stats.keptLines, 3u);
  EXPECT_EQ(stats.repeatedLines, 4u);
  EXPECT_EQ(stats.idShift, 7u);
  const std::string tiled = out.str();
  // Only #4, whose parent is $, is hung under the new placement. #7 already follows #4, so
  // changing it too would apply the offset twice.
  for (const char* line :
       {"#4= IFCLOCALPLACEMENT( #22 ,#5);", "#7= IFCLOCALPLACEMENT(#4,#5);",
        "#11= IFCLOCALPLACEMENT( #25 ,#12);", "#18= IFCLOCALPLACEMENT( #28 ,#19);",
        // Two columns: copy 1 beside copy 0, copy 2 behind it.
        "#22= IFCLOCALPLACEMENT($,#23);\n#23= IFCAXIS2PLACEMENT3D(#24,$,$);\n"
        "#24= IFCCARTESIANPOINT((0.,0.,0.));\n",
        "#27= IFCCARTESIANPOINT((1500.,0.,0.));", "#30= IFCCARTESIANPOINT((0.,250.5,0.));",
        "#30= IFCCARTESIANPOINT((0.,250.5,0.));\nENDSEC;"}) {
    EXPECT_NE(tiled.find(line), std::string::npos) << line << " in\n" << tiled;
  }
  // Equal first and last positions mean the project line was not repeated with the copies.
  EXPECT_EQ(tiled.find("IFCPROJECT"), tiled.rfind("IFCPROJECT")) << "one project";
}

TEST(TileTest, ModelsItCannotSpreadAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t copies;
    const char* error;
  };
  // The self-referring #4 leaves no placement with a $ parent. In the next case #1 reaches #3
  // through #2, so #3 would be kept once and could not carry an offset per copy. In the last,
  // three copies of ids up to 2000000000 reach 6000000000, above the 32-bit limit of 4294967295.
  const Case cases[] = {
      {"no data section", "ISO-10303-21;\nEND-ISO-10303-21;\n", 2, "no DATA section"},
      {"no project", StepFile("#1= IFCWALL('w',$,$,$,$,$,$,$,$);\n"), 2, "no IFCPROJECT line"},
      {"no root placement", StepFile(kProject + "#4= IFCLOCALPLACEMENT(#4,$);\n"), 2,
       "no root IfcLocalPlacement to place the copies by"},
      {"a root placement the project reaches",
       StepFile("#1= IFCPROJECT('p',$,$,$,$,$,$,(#2),$);\n"
                "#2= IFCGEOMETRICREPRESENTATIONCONTEXT($,$,3,$,#3,$);\n"
                "#3= IFCLOCALPLACEMENT($,$);\n"),
       2, "a root placement is reached from the IfcProject, so the copies would share it"},
      {"ids past 32 bits", StepFile(kProject + "#2000000000= IFCLOCALPLACEMENT($,$);\n"), 3,
       "the renumbered ids would pass 32 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh outputs for each case keep an earlier message from satisfying a later comparison.
    std::ostringstream out;
    TileStats stats;
    std::string error;
    EXPECT_FALSE(TileModel(c.text, c.copies, Grid{1.0, 1.0}, out, stats, error));
    EXPECT_EQ(error, c.error);
  }
  std::ostringstream out;
  TileStats stats;
  std::string error;
  // An unreadable source is reported through the error text, with the path as it was passed in.
  EXPECT_FALSE(TileFile("/nonexistent/model.ifc", 2, out, stats, error));
  EXPECT_EQ(error, "cannot read /nonexistent/model.ifc");
}

}  // namespace
}  // namespace tile
