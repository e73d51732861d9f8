// Element names and GUIDs: the GlobalId expansion and the per-element records of the meshes.
#include <gtest/gtest.h>

#include <cctype>

#include "fixtures.h"
#include "scene_pass_support.h"

namespace {

using test_support::MakeMesh;
using test_support::ParsedModel;
using test_support::StepFile;

// The 22 characters are base-64 digits for 128 bits: the first supplies 2 bits and the other 21
// supply 6 each, 2 + 126 = 128. So 3 followed by 21 dollars, each worth 63, sets every bit, and a
// leading 4, binary 100, leaves 0 in its low two bits.
TEST(ElementInfoTest, GlobalIdsExpandToTheirEightFourFourFourTwelveForm) {
  struct Case {
    const char* name;
    std::string globalId;
    const char* expanded;
  };
  // The rows with a hyphen, a space and the two bytes above 127 are still 22 bytes long, so it is
  // the character and not the length that makes them come back empty. A null `expanded` asks for a
  // check of the form alone.
  const Case cases[] = {
      {"22 zeros", std::string(22, '0'), "00000000-0000-0000-0000-000000000000"},
      {"3 and 21 dollars", "3" + std::string(21, '$'), "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
      {"a wall's own", "1KV1tqbUhrHRJzXlcVeKZx", "547C1DF4-95EA-F545-B4FD-86F99FA148FB"},
      {"first character 4 decodes as 0", "4" + std::string(21, '0'),
       "00000000-0000-0000-0000-000000000000"},
      {"every letter kind", "0_aZz9$AbCdEfGhIjKlMnO", nullptr},
      {"21 characters", std::string(21, '0'), ""},
      {"23 characters", std::string(23, '0'), ""},
      {"empty", "", ""},
      {"a hyphen", "1KV1tqbUhrHRJzXlcVeKZ-", ""},
      {"a space", "1KV1tqbUhrHRJzX cVeKZx", ""},
      {"a byte above 127", "1KV1tqbUhrHRJzX\xC3\xA9VeKZx", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = model::ConvertGlobalIdToUuid(c.globalId);
    if (c.expanded == nullptr) {
      // Valid input: 32 upper-case hex digits with the four hyphens.
      ASSERT_EQ(uuid.size(), 36u);
      // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23, and 32 digits plus
      // 4 hyphens make the 36 characters.
      for (size_t i = 0; i < uuid.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
          EXPECT_EQ(uuid[i], '-');
        } else {
          // The casts keep the argument in the range the ctype functions accept, as plain char may
          // be negative.
          EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(uuid[i])) &&
                      !std::islower(static_cast<unsigned char>(uuid[i])));
        }
      }
    } else {
      EXPECT_EQ(uuid, c.expanded);
    }
  }
}

TEST(ElementInfoTest, MeshedElementsGetNameAndGuidOnlyWhenTheyHaveEither) {
  ParsedModel model(
      StepFile("#1=IFCWALL('1KV1tqbUhrHRJzXlcVeKZx',$,'W\\X2\\00E4\\X0\\nd',$,$,$,$,$);\n"
               "#2=IFCWALL('1KV1tqbUhrHRJzXlcVeKZ',$,'Short GUID',$,$,$,$,$);\n"
               "#3=IFCWALL('1KV1tqbUhrHRJzXlcVeKZ-x',$,$,$,$,$,$,$);\n"
               "#4=IFCWALL($,$,$,$,$,$,$,$);\n"
               "#5=IFCSLAB('3$$$$$$$$$$$$$$$$$$$$$',$,$,$,$,$,$,$);\n"
               "#6=IFCREPRESENTATIONMAP(#7,#8);\n"
               "#9=IFCWALL('0000000000000000000000');\n"));
  ASSERT_TRUE(model.Tokenized());
  model::RenderScene scene;
  // Element 1 has two meshes but must yield one record, which the size check below would reveal.
  // Id 0 stands for no element, and #6 is a line that is not an element.
  for (reader::ExpressID id : {1u, 1u, 2u, 3u, 4u, 5u, 6u, 0u, 9u}) {
    scene.meshes.push_back(MakeMesh(id, 100, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
  }
  model::ReadElementInfo(model.Store(), scene);

  struct Expected {
    reader::ExpressID id;
    const char* name;
    const char* ifcGuid;
    const char* expanded;
  };
  const Expected expected[] = {
      {1, "W\xC3\xA4nd", "1KV1tqbUhrHRJzXlcVeKZx", "547C1DF4-95EA-F545-B4FD-86F99FA148FB"},
      {2, "Short GUID", "", ""},
      {5, "", "3$$$$$$$$$$$$$$$$$$$$$", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
      // A line without the Name slot keeps its GUID.
      {9, "", "0000000000000000000000", "00000000-0000-0000-0000-000000000000"},
  };
  EXPECT_EQ(scene.elementInfo.size(), std::size(expected));
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.id);
    const model::ElementInfo* info = scene.elementInfo.find(e.id);
    // An assertion that ends the test here keeps the lines below from reading through a null
    // pointer.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, e.name);
    EXPECT_EQ(info->ifcGuid, e.ifcGuid);
    EXPECT_EQ(info->expandedGuid, e.expanded);
  }
  // No name and no valid GUID, a representation map, and no element: nothing stored.
  for (reader::ExpressID id : {3u, 4u, 6u, 0u}) EXPECT_FALSE(scene.elementInfo.contains(id));
}

TEST(ElementInfoTest, TheTriangulatedWallCarriesTheGuidItsTagHolds) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/xbim/IfcTriangulatedFaceSet.ifc");
  model::RenderScene scene;
  ASSERT_TRUE(test_support::LoadForTest(path, scene));
  // Goes through a whole load instead of calling ReadElementInfo directly, so it also fails if the
  // load leaves that step out. The GUID pair is the one in the "a wall's own" row above.
  const model::ElementInfo* wall = scene.elementInfo.find(1);
  ASSERT_NE(wall, nullptr);
  EXPECT_EQ(wall->name, "Wand-059");
  EXPECT_EQ(wall->ifcGuid, "1KV1tqbUhrHRJzXlcVeKZx");
  EXPECT_EQ(wall->expandedGuid, "547C1DF4-95EA-F545-B4FD-86F99FA148FB");
}

TEST(ElementInfoTest, EveryMeshedElementOfTheSharedModelsHasNameAndGuid) {
  VANTREL_FIXTURES_OR_SKIP();
  for (const char* relative : {"ifc/xbim/SampleHouse4.ifc", "ifc/xbim/SmallModelIfc2x3.ifczip"}) {
    SCOPED_TRACE(relative);
    model::RenderScene scene;
    ASSERT_TRUE(test_support::LoadForTest(test_support::FixturePath(relative), scene));
    for (const model::RenderMesh& mesh : scene.meshes) {
      const model::ElementInfo* info = scene.elementInfo.find(mesh.elementId);
      ASSERT_NE(info, nullptr) << "#" << mesh.elementId;
      EXPECT_FALSE(info->name.empty()) << "#" << mesh.elementId;
      EXPECT_EQ(info->ifcGuid.size(), 22u) << "#" << mesh.elementId;
      EXPECT_EQ(info->expandedGuid, model::ConvertGlobalIdToUuid(info->ifcGuid));
    }
  }
}

}  // namespace
