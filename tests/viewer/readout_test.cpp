/*
 * Checks the text shown for a mesh under the cursor and the longer text made for the clipboard.
 * Scenes are built by hand from Mesh and Leaf, with element records and property sets stored under
 * the element's id. Readout runs BuildReadoutLines and converts the lines to UTF-8 for comparison,
 * while the clipboard test calls BuildPropertiesText and checks that it has the same number of
 * lines as an unlimited readout. The line order is fixed: heading, name and GUIDs, geometry,
 * colour, then the properties after a "---" line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer.h"

namespace viewer {
namespace {

using Lines = std::vector<std::string>;

model::RenderMesh Mesh(ExpressID element, size_t vertices, size_t triangles) {
  model::RenderMesh mesh;
  mesh.elementId = element;
  mesh.typeName = "IfcWall";
  // Six floats make a vertex and three indices a triangle, so the readout's counts equal the
  // arguments.
  mesh.vertices.assign(vertices * 6, 0.0f);
  mesh.indices.assign(triangles * 3, 0u);
  mesh.colour = {1.0f, 0.5f, 0.25f, 1.0f};
  return mesh;
}

vantrel::IFCProperty Leaf(std::string name, std::string value, std::string unit = "") {
  // The empty last member is the list of nested properties; a property without any counts as one
  // leaf.
  return {std::move(name), std::move(value), std::move(unit), {}};
}

// The budget limits how many property leaves are listed; the tests pass -1 for no limit.
Lines Readout(const model::RenderScene& scene, size_t index, int64_t budget) {
  std::vector<std::u16string> lines;
  BuildReadoutLines(scene, index, budget, lines);
  Lines utf8;
  for (const std::u16string& line : lines) utf8.push_back(platform::Utf16ToUtf8(line));
  return utf8;
}

TEST(ReadoutTest, ElementWithNameGuidsGeometryAndColour) {
  model::RenderScene scene;
  scene.meshes.push_back(Mesh(1, 8, 12));
  // 32 floats are four colour components for each of the 8 vertices. Their presence adds "+
  // per-vertex" to the colour line, which still shows the mesh's own colour.
  scene.meshes.back().vertexColours.assign(32, 1.0f);
  scene.elementInfo.insert(
      1, {"Wand-059", "1KV1tqbUhrHRJzXlcVeKZx", "547C1DF4-95EA-F545-B4FD-86F99FA148FB"});
  EXPECT_EQ(Readout(scene, 0, kHoverPropertyBudget),
            (Lines{"IfcWall (#1)", "Name: Wand-059", "IFC GUID: 1KV1tqbUhrHRJzXlcVeKZx",
                   "Original GUID: 547C1DF4-95EA-F545-B4FD-86F99FA148FB",
                   "Triangles: 12  |  Vertices: 8  |  Mesh: 1 / 1",
                   "Color: (1.00, 0.50, 0.25, 1.00) + per-vertex"}));
}

TEST(ReadoutTest, NamesAndGeometryLinesOfEachKind) {
  struct Case {
    const char* name;
    bool hasInfo;
    std::string elementName;
    std::string guid;
    bool points, polyline;
    Lines expected;  // the lines after the heading, without the colour line
  };
  // A name that is empty, blank (U+3000 included) or made of control characters alone shows the
  // sign U+1F6C7, but without an element record the name line is left out. A byte that is not
  // valid UTF-8 becomes U+FFFD. The literal with \xff is split because the B after it would be
  // read as another hex digit.
  const Case cases[] = {
      {"empty name",
       true,
       "",
       "",
       false,
       false,
       {"Name: \U0001F6C7", "Triangles: 2  |  Vertices: 10  |  Mesh: 3 / 7"}},
      {"blank name",
       true,
       " \t \u3000",
       "",
       false,
       false,
       {"Name: \U0001F6C7", "Triangles: 2  |  Vertices: 10  |  Mesh: 3 / 7"}},
      {"only control characters",
       true,
       "\x01\x7f\u0085",
       "",
       false,
       false,
       {"Name: \U0001F6C7", "Triangles: 2  |  Vertices: 10  |  Mesh: 3 / 7"}},
      {"a tab and a newline inside",
       true,
       "Wall\t1\r\n",
       "",
       true,
       false,
       {"Name: Wall1", "Type: Points  |  Vertices: 10  |  Mesh: 3 / 7"}},
      {"ill-formed bytes",
       true,
       "A\xff"
       "B",
       "",
       false,
       true,
       {"Name: A\uFFFDB", "Type: Polyline  |  Vertices: 10  |  Mesh: 3 / 7"}},
      {"no element record",
       false,
       "",
       "",
       false,
       false,
       {"Triangles: 2  |  Vertices: 10  |  Mesh: 3 / 7"}},
      {"a GUID without its expansion",
       true,
       "x",
       "0oue9Us9RcFJkIWHxSCo_K",
       false,
       false,
       {"Name: x", "IFC GUID: 0oue9Us9RcFJkIWHxSCo_K",
        "Triangles: 2  |  Vertices: 10  |  Mesh: 3 / 7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::RenderScene scene;
    // The ids run from 40 to 46, so index 2 is element 42 and reads as mesh 3 of 7: the index is
    // zero-based, the text counts from 1.
    for (int i = 0; i < 7; ++i) scene.meshes.push_back(Mesh(40 + i, 10, 2));
    scene.meshes[2].isPoints = c.points;
    scene.meshes[2].isPolyline = c.polyline;
    // The third text is empty in these cases, so no "Original GUID" line is expected.
    if (c.hasInfo) scene.elementInfo.insert(42, {c.elementName, c.guid, ""});
    Lines expected = {"IfcWall (#42)"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    expected.push_back("Color: (1.00, 0.50, 0.25, 1.00)");
    EXPECT_EQ(Readout(scene, 2, -1), expected);
  }
}

// 100 leaves in two sets, the first holding a complex property.
model::RenderScene SceneWithHundredProperties() {
  model::RenderScene scene;
  scene.meshes.push_back(Mesh(5, 3, 1));
  std::vector<model::PropertySetEntry> sets(2);
  sets[0].name = "Pset_Wall\tCommon";
  // The complex property shows its name on a line of its own but is not a leaf; its two children
  // are, and they are indented two spaces deeper.
  vantrel::IFCProperty complex{"Layer", "", "", {Leaf("B", "1"), Leaf("C", "2", "m")}};
  sets[0].properties.push_back(complex);
  // Counting starts at 2 because B and C are the first two leaves. The first set thus holds 2 + 58
  // = 60 and the second 40.
  for (int i = 2; i < 60; ++i) sets[0].properties.push_back(Leaf("P" + std::to_string(i), "v"));
  sets[1].name = "Second";
  for (int i = 60; i < 100; ++i) sets[1].properties.push_back(Leaf("P" + std::to_string(i), "v"));
  scene.propertySets.insert(5, std::move(sets));
  return scene;
}

TEST(ReadoutTest, HoverBudgetShowsEightyLeavesAndCountsTheRest) {
  const model::RenderScene scene = SceneWithHundredProperties();
  // The budget of 80 is spent across the sets: 60 leaves from the first and 20 from the second,
  // P60 to P79, which leaves 20 for the closing line.
  const Lines lines = Readout(scene, 0, kHoverPropertyBudget);
  // Heading, geometry, colour, "---", set, complex name, 2 leaves, 58 leaves, set, 20 leaves
  // and the count of the rest.
  ASSERT_EQ(lines.size(), 3u + 1 + 1 + 1 + 2 + 58 + 1 + 20 + 1);
  EXPECT_EQ(lines[3], "---");
  EXPECT_EQ(lines[4], "PSet: Pset_WallCommon");
  EXPECT_EQ(lines[5], "  Layer");
  EXPECT_EQ(lines[6], "    B: 1");
  EXPECT_EQ(lines[7], "    C: 2 m");
  EXPECT_EQ(lines[8], "  P2: v");
  EXPECT_EQ(lines[66], "PSet: Second");
  EXPECT_EQ(lines[86], "  P79: v");
  EXPECT_EQ(lines.back(), "... and 20 more");
  size_t leaves = 0;
  // Only the P lines have the value v, so this finds 58 + 20 = 78 lines; B and C make up the 80.
  for (const std::string& line : lines) leaves += line.find(": v") != std::string::npos;
  EXPECT_EQ(leaves + 2, 80u);

  size_t total = 0;
  for (const auto& set : *scene.propertySets.find(5)) {
    for (const auto& property : set.properties) CountPropertyLeaves(property, total);
  }
  EXPECT_EQ(total, 100u);
}

TEST(ReadoutTest, ClipboardTextHoldsEveryPropertyJoinedWithCrLf) {
  const model::RenderScene scene = SceneWithHundredProperties();
  const std::string text = platform::Utf16ToUtf8(BuildPropertiesText(scene, 0));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("IfcWall (#5)\r\nTriangles: 1  |  Vertices: 3  |  Mesh: 1 / 1\r\n", 0), 0u);
  EXPECT_NE(text.find("\r\nPSet: Second\r\n  P60: v\r\n"), std::string::npos);
  // Line ends stand between lines only; the text must not close with one.
  EXPECT_TRUE(text.ends_with("\r\n  P99: v"));
  EXPECT_EQ(text.find("more"), std::string::npos);
  // Starts at 1 because n lines are joined by n - 1 separators.
  size_t lines = 1;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_EQ(lines, Readout(scene, 0, -1).size());
  // Heading, geometry and colour, the "---" line, two set names, the complex property's name and
  // 100 leaves make 107.
  EXPECT_EQ(lines, 3u + 1 + 2 + 1 + 100);

  // An index below or past the mesh list gives an empty text, so a caller may pass the -1 that
  // stands for no mesh.
  EXPECT_TRUE(BuildPropertiesText(scene, -1).empty());
  EXPECT_TRUE(BuildPropertiesText(scene, 1).empty());
}

TEST(ReadoutTest, PropertyTextsLoseTheirControlCharactersAndEmptyUnitsTheirSpace) {
  model::RenderScene scene;
  scene.meshes.push_back(Mesh(9, 3, 1));
  std::vector<model::PropertySetEntry> sets(1);
  sets[0].name = "S";
  sets[0].properties = {Leaf("Len\tgth", "1\r\n2", "m\x1b"), Leaf("Flag", "\u2714"),
                        Leaf("Empty", "\U0001F6C7", "")};
  scene.propertySets.insert(9, std::move(sets));
  const Lines lines = Readout(scene, 0, -1);
  // The first three lines are heading, geometry and colour. Control characters vanish without
  // leaving a space, so "1\r\n2" reads 12, and a value without a unit has no trailing space.
  EXPECT_EQ(Lines(lines.begin() + 3, lines.end()),
            (Lines{"---", "PSet: S", "  Length: 12 m", "  Flag: \u2714", "  Empty: \U0001F6C7"}));

  model::RenderScene noSets;
  noSets.meshes.push_back(Mesh(9, 3, 1));
  noSets.propertySets.insert(9, {});
  EXPECT_EQ(Readout(noSets, 0, -1).size(), 3u);  // no "---" for an empty list
}

TEST(DisplayTextTest, RemovesC0AndC1ControlsOnly) {
  EXPECT_EQ(Utf8ToDisplayText(""), u"");
  // U+009F is the last control character removed and U+00A0, one above it, stays. The literals are
  // split so that the letters b and c are not taken into the hex escapes before them.
  EXPECT_EQ(Utf8ToDisplayText("a\x1f"
                              "b\x7f"
                              "c\u0080\u009f"
                              "d\u00a0e"),
            u"abcd\u00a0e");
  EXPECT_EQ(Utf8ToDisplayText("\U0001F6C7 \u2714"), u"\U0001F6C7 \u2714");
}

}  // namespace
}  // namespace viewer
