/*
 * Checks the element search in the order a search runs. ParseSearchQuery turns typed text and
 * flags into a needle and perhaps an id, MatchSearchText tests one text, ListSearchElements gives
 * the ids to visit and FindSearchHit walks them from the current selection. The last two share the
 * scene from SearchScene, whose names and types are chosen so that a change in visiting order,
 * wrapping or word rules gives a different id. Id 0 stands for no selection and for no hit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer.h"

namespace viewer {
namespace {

TEST(SearchQueryTest, TrimsSpacesAndTabsAndReadsExpressIds) {
  struct Case {
    const char16_t* text;
    int flags;
    bool valid;
    const char16_t* needle;
    bool numeric;
    ExpressID number;
  };
  // Without kSearchMatchCase the needle is lowered, letters beyond ASCII included. It is numeric
  // if it consists of digits after at most one number sign and fits 32 bits: 4294967295 does,
  // 4294967296 stays plain text. The needle keeps its number sign, so "#12" can still match as
  // text.
  const Case cases[] = {
      {u"  wall\t", 0, true, u"wall", false, 0},
      {u"", 0, false, u"", false, 0},
      {u" \t  ", 0, false, u"", false, 0},
      {u"\u00a0wall", 0, true, u"\u00a0wall", false, 0},  // only spaces and tabs are trimmed
      {u"WaLL \u00c4\u0416", 0, true, u"wall \u00e4\u0436", false, 0},
      {u"WaLL", kSearchMatchCase, true, u"WaLL", false, 0},
      {u"42", 0, true, u"42", true, 42},
      {u" #12 ", 0, true, u"#12", true, 12},
      {u"#0", 0, true, u"#0", true, 0},
      {u"4294967295", 0, true, u"4294967295", true, 4294967295u},
      {u"4294967296", 0, true, u"4294967296", false, 0},
      {u"99999999999999999999999", 0, true, u"99999999999999999999999", false, 0},
      {u"#", 0, true, u"#", false, 0},
      {u"##12", 0, true, u"##12", false, 0},
      {u"12a", 0, true, u"12a", false, 0},
      {u"1 2", 0, true, u"1 2", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    const std::optional<SearchQuery> query = ParseSearchQuery(c.text, c.flags);
    ASSERT_EQ(query.has_value(), c.valid);
    // An invalid query is an empty optional, so there is nothing further to read.
    if (!query) continue;
    EXPECT_EQ(query->needle, std::u16string(c.needle));
    EXPECT_EQ(query->numeric, c.numeric);
    EXPECT_EQ(query->number, c.number);
    EXPECT_EQ(query->matchCase, (c.flags & kSearchMatchCase) != 0);
  }
  EXPECT_TRUE(ParseSearchQuery(u"x", kSearchWholeWords)->wholeWords);
}

TEST(SearchTextTest, WholeWordsCaseAndControlCharacters) {
  struct Case {
    const char16_t* query;
    int flags;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {u"wall", 0, "IfcWallStandardCase", true},
      {u"wall", kSearchWholeWords, "IfcWallStandardCase", false},
      {u"wall", kSearchWholeWords, "wall_1", false},
      {u"wall", kSearchWholeWords, "wall-1", true},
      {u"wall", kSearchWholeWords, "Wall 1", true},
      {u"wall", kSearchWholeWords, "2wall", false},
      {u"wall", kSearchWholeWords, "walls and wall", true},  // a later occurrence counts
      {u"wall", kSearchWholeWords, "\u00e4wall", false},
      {u"Wall", kSearchMatchCase, "wall 1", false},
      {u"Wall", kSearchMatchCase, "Wall 1", true},
      {u"wand-059", 0, "Wand-059", true},
      {u"a b", 0, "A\tB", false},  // the tab is removed before matching: "AB"
      {u"ab", 0, "A\tB", true},
      {u"x", 0, "", false},
      {u"#42", 0, "Door #42", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.query) + " in " + c.text);
    const std::optional<SearchQuery> query = ParseSearchQuery(c.query, c.flags);
    ASSERT_TRUE(query);
    EXPECT_EQ(MatchSearchText(*query, c.text), c.match);
  }
}

// Elements 3, 7, 12, 42 and 100 (listed out of order, 42 with two meshes, one mesh without an
// element).
model::RenderScene SearchScene() {
  model::RenderScene scene;
  auto add = [&](ExpressID id, const char* type) {
    model::RenderMesh mesh;
    mesh.elementId = id;
    mesh.typeName = type;
    scene.meshes.push_back(std::move(mesh));
  };
  add(42, "IfcSlab");
  add(12, "IfcWallStandardCase");
  // Id 0 marks a mesh without an element. Its type contains "wall", so it would turn up in the
  // results if it were not left out.
  add(0, "IfcWall");
  add(100, "IfcWall");
  // The second mesh of 42 has another type on purpose; only the type of the first one is listed
  // and searched.
  add(42, "IfcColumn");
  add(7, "IfcDoor");
  add(3, "IfcBeam");
  scene.elementInfo.insert(12, {"wall_1", "", ""});
  scene.elementInfo.insert(42, {"Wall 1", "", ""});
  scene.elementInfo.insert(7, {"Door #42", "", ""});
  // The number is one more than 32 bits hold, so it can be found only as text in this name.
  scene.elementInfo.insert(100, {"wall-1 4294967296", "", ""});
  scene.elementInfo.insert(3,
                           {"", "3cUkl32yn9qRSPvBJVyWw5", "E6A5EBC3-0BCF-499B-6E59-7D0BEB5EA7C5"});
  return scene;
}

TEST(SearchElementsTest, DistinctIdsAscendingWithTheFirstMeshsType) {
  const model::RenderScene scene = SearchScene();
  const std::vector<SearchElement> elements = ListSearchElements(scene);
  std::vector<ExpressID> ids;
  for (const SearchElement& element : elements) ids.push_back(element.id);
  EXPECT_EQ(ids, (std::vector<ExpressID>{3, 7, 12, 42, 100}));
  // Index 3 in ascending order is element 42.
  EXPECT_EQ(*elements[3].typeName, "IfcSlab");
  EXPECT_TRUE(ListSearchElements(model::RenderScene()).empty());
}

TEST(SearchElementsTest, VisitOrderFollowsTheFlagsAndTheSelection) {
  const model::RenderScene scene = SearchScene();
  struct Case {
    const char* name;
    const char16_t* text;
    int flags;
    ExpressID selected;
    ExpressID hit;
  };
  // The visiting order is 3, 7, 12, 42, 100, and "wall" fits 12, 42 and 100. A search starts just
  // after the selection, or just before it when going backwards, wraps round and tries the
  // selection itself last, which is why "door" finds 7 again. A selection that is not in the list,
  // such as 50, starts from the beginning and not from where 50 would stand. "#42" meets the name
  // of 7 first and reaches 42 by its id only once 7 is selected. As whole words, 12 drops out
  // because of the underscore in its name.
  const Case cases[] = {
      {"first match from the start", u"wall", 0, 0, 12},
      {"find-first ignores the selection", u"wall", kSearchFindFirst, 42, 12},
      {"next after the selection", u"wall", 0, 12, 42},
      {"wraps past the end", u"wall", 0, 100, 12},
      {"a selection without a mesh counts as none", u"wall", 0, 50, 12},
      {"backwards from the end", u"wall", kSearchBackwards, 0, 100},
      {"backwards before the selection", u"wall", kSearchBackwards, 100, 42},
      {"backwards wraps past the start", u"wall", kSearchBackwards, 3, 100},
      {"backwards find-first", u"wall", kSearchBackwards | kSearchFindFirst, 12, 100},
      {"only the selection matches: found again", u"door", 0, 7, 7},
      {"only the selection matches, backwards", u"door", kSearchBackwards, 7, 7},
      {"whole words", u"wall", kSearchWholeWords, 0, 42},
      {"whole words skip the type name", u"wall", kSearchWholeWords, 42, 100},
      {"number sign: the text first, then the number", u"#42", 0, 0, 7},
      {"number sign after the text", u"#42", 0, 7, 42},
      {"plain number", u"100", 0, 0, 100},
      {"number past 32 bits only as text", u"4294967296", 0, 0, 100},
      {"IFC GUID", u"3cUkl32yn9qRSPvBJVyWw5", 0, 0, 3},
      {"expanded GUID, lower case", u"e6a5ebc3-0bcf", 0, 0, 3},
      {"type name of the element's first mesh", u"IfcSlab", 0, 0, 42},
      {"type name of a later mesh is not the element's", u"IfcColumn", 0, 0, 0},
      {"match case", u"WALL", kSearchMatchCase, 0, 0},
      {"miss", u"roof", 0, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SearchQuery> query = ParseSearchQuery(c.text, c.flags);
    ASSERT_TRUE(query);
    EXPECT_EQ(FindSearchHit(scene, *query, c.flags, c.selected), c.hit);
  }
  EXPECT_EQ(FindSearchHit(model::RenderScene(), *ParseSearchQuery(u"x", 0), 0, 0), 0u);
}

}  // namespace
}  // namespace viewer
