// The property read-out copied by a middle click and the host's find command, seen from the
// host: the clipboard text, the search results with each flag, the caret on the hit, framing,
// and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host.h"
#include "plugin_support.h"
#include "temp_files.h"

namespace {

using namespace plugin_support;

const std::wstring kFaceSet = FixturePath("ifc/xbim/IfcTriangulatedFaceSet.ifc");
// Bits that the searches combine with |, so kFirst | kWords is 5. A bare 1 further down is kFirst,
// and 0 goes on forwards from the current selection.
constexpr int kFirst = 1, kCase = 2, kWords = 4, kBack = 8;  // the host's search flags

// Cuts at CR LF pairs; a lone line feed stays inside its line. "a\r\nb" has its break at 1, so
// start moves to 3 and the result is "a" and "b". A text without a break, even an empty one, gives
// one line, so element 0 exists for any input.
std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t end = text.find(L"\r\n"); end != std::wstring::npos;
       start = end + 2, end = text.find(L"\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// The text a middle click at (x, y) left on the clipboard; empty when it left none.
std::wstring MiddleClickText(host::PluginHost& pluginHost, HWND viewer, int x, int y) {
  // Emptied first, or a click that copies nothing would hand back the text of an earlier click.
  host::PluginHost::ClearClipboard(pluginHost.Parent());
  pluginHost.Click(viewer, x, y, host::Button::kMiddle);
  std::wstring text;
  host::PluginHost::ReadClipboardText(pluginHost.Parent(), text);
  return text;
}

TEST_F(PluginTest, MiddleClickOnTheWallCopiesItsWholeReadout) {
  SKIP_WITHOUT(kFaceSet);
  HWND viewer = LoadAndWait(kFaceSet);
  ASSERT_NE(viewer, nullptr);
  host_.PressKey(viewer, 'B');  // the hover panel does not change what is copied
  const std::wstring text = MiddleClickText(host_, viewer, kWidth / 2, kHeight / 2);
  const std::vector<std::wstring> lines = SplitLines(text);
  // Guards the fixed indexes below. An empty clipboard still splits into one empty line, so it
  // fails here with the message instead of reading past the vector.
  ASSERT_GE(lines.size(), 6u) << "nothing copied from the middle of the view";
  EXPECT_EQ(lines[0], L"IfcWall (#1)");
  EXPECT_EQ(lines[1], L"Name: Wand-059");
  EXPECT_EQ(lines[2], L"IFC GUID: 1KV1tqbUhrHRJzXlcVeKZx");
  EXPECT_EQ(lines[3], L"Original GUID: 547C1DF4-95EA-F545-B4FD-86F99FA148FB");
  // rfind with position 0 can match at the start alone, which makes it a prefix test; the mesh
  // value after it is left open.
  EXPECT_EQ(lines[4].rfind(L"Triangles: 12  |  Vertices: 36  |  Mesh: ", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5].rfind(L"Color: (", 0), 0u);
  // Compared as a vector, so the order of the property sets counts as well as their names. 6 is
  // the length of "PSet: ".
  std::vector<std::wstring> sets;
  for (const std::wstring& line : lines) {
    if (line.rfind(L"PSet: ", 0) == 0) sets.push_back(line.substr(6));
  }
  EXPECT_EQ(sets,
            (std::vector<std::wstring>{L"Pset_Warranty", L"ArchiCADProperties", L"Allgemeine Werte",
                                       L"Produktinformationen", L"Pset_WallCommon"}));
  const auto has = [&](const std::wstring& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // This character lies outside the basic plane and takes two wchar_t units on Windows, so the
  // line also shows that the pair reaches the clipboard unbroken.
  EXPECT_TRUE(has(L"  Etikettentext: \U0001F6C7"));
  EXPECT_TRUE(has(L"  Geschützt: \u2714"));
  EXPECT_TRUE(has(L"  Brennbar: \u2716"));
  EXPECT_EQ(text.find(L"more"), std::wstring::npos);
  EXPECT_NE(text.back(), L'\n');

  // Nothing is copied over empty space, after a middle drag, or during a load.
  EXPECT_TRUE(MiddleClickText(host_, viewer, 2, 2).empty());
  // MiddleClickText would click without moving, so the drag clears and reads the clipboard by
  // hand. It starts at the very point where a click copied the wall; the 30 pixels of movement
  // make the difference.
  host::PluginHost::ClearClipboard(host_.Parent());
  host_.MoveMouse(viewer, kWidth / 2, kHeight / 2);
  host_.Drag(viewer, {kWidth / 2, kHeight / 2}, {kWidth / 2 + 30, kHeight / 2},
             host::Button::kMiddle);
  std::wstring dragged;
  EXPECT_FALSE(host::PluginHost::ReadClipboardText(host_.Parent(), dragged));
  // Brings the first view back after the drag, so that the wall is in the middle again for the
  // clicks below.
  host_.PressKey(viewer, VK_HOME);
  std::wstring path = kFaceSet;
  // The click on the next line comes before the wait for the load, so it falls into the load. The
  // same click after the wait must copy the wall again, which shows that the load alone stopped
  // it.
  ASSERT_EQ(exports_.listLoadNextW(host_.Parent(), viewer, path.data(), kDarkFlag), 0);
  EXPECT_TRUE(MiddleClickText(host_, viewer, kWidth / 2, kHeight / 2).empty());
  ASSERT_TRUE(host_.WaitForLoadDone(viewer, 3, kLoadTimeoutMs));
  host_.PumpPending();
  EXPECT_EQ(SplitLines(MiddleClickText(host_, viewer, kWidth / 2, kHeight / 2))[0],
            L"IfcWall (#1)");
  Close(viewer);
}

TEST_F(PluginTest, SearchFindsNumbersGuidsAndNamesAndPutsTheCaretOnTheHit) {
  SKIP_WITHOUT(kHouse);
  HWND viewer = LoadAndWait(kHouse);
  ASSERT_NE(viewer, nullptr);
  HWND tree = ShowTree(viewer);
  ASSERT_NE(tree, nullptr);
  // Copied after the tree is shown, because the panel narrows the view: an earlier copy would
  // differ from the later one in size alone.
  const host::DibImage overview = Copy(viewer);

  // A result of 0 is a hit and 1 a miss. The caret is the number held by the tree's selected item,
  // and it is checked after misses too.
  struct Case {
    const wchar_t* text;
    int flags;
    int result;
    int64_t caret;  // after the search
  };
  // The rows are one chain and can't be reordered: without kFirst a search starts from the
  // selection the row before it left. From 1229 the wall type is found at 1752, then at 2327, and
  // kBack returns to 1752.
  const Case cases[] = {
      {L"#1229", 0, 0, 1229},
      {L"3cUkl32yn9qRSPvBJVyWw5", kFirst, 0, 1229},
      {L"3CUKL32YN9QRSPVBJVYWW5", kFirst | kCase, 1, 1229},  // a miss keeps the selection
      {L"  Wall-Ext_102Bwk-75Ins\t", kFirst, 0, 1229},
      {L"Wall-Ext_102Bwk-75Ins", 0, 0, 1752},  // the next one after the selection
      {L"Wall-Ext_102Bwk-75Ins", 0, 0, 2327},
      {L"Wall-Ext_102Bwk-75Ins", kBack, 0, 1752},
      {L"basic wall:wall-ext", kFirst, 0, 1229},
      {L"basic wall:wall-ext", kFirst | kCase, 1, 1229},
      {L"Basic Wall:Wall-Ext", kFirst | kCase, 0, 1229},
      {L"Wall-Ext_102", kFirst | kWords, 1, 1229},  // "102" goes on with "Bwk"
      {L"285330", kFirst | kWords, 0, 1229},
      {L"no such element", 0, 1, 1229},
      {L"", 0, 1, 1229},
      {L" \t ", 0, 1, 1229},
      {L"4294967296", 0, 1, 1229},
  };
  for (const Case& c : cases) {
    // Narrows unit by unit, which is enough for the plain ASCII texts of the table.
    SCOPED_TRACE(testing::Message()
                 << std::string(c.text, c.text + wcslen(c.text)) << " flags " << c.flags);
    EXPECT_EQ(host_.Search(viewer, c.text, c.flags), c.result);
    EXPECT_EQ(host::PluginHost::CaretData(tree), c.caret);
  }
  EXPECT_NE(Copy(viewer).pixels, overview.pixels) << "the hit is not framed";

  // The ANSI form, a huge text and a text of control characters.
  char ansi[] = "#1752";
  EXPECT_EQ(exports_.listSearchText(viewer, ansi, 1), 0);
  EXPECT_EQ(host::PluginHost::CaretData(tree), 1752);
  EXPECT_EQ(host_.Search(viewer, std::wstring(200000, L'x'), 0), 1);
  EXPECT_EQ(host_.Search(viewer, L"\x01\x02", 0), 1);
  char emptyAnsi[] = "";
  EXPECT_EQ(exports_.listSearchText(viewer, emptyAnsi, 1), 1);

  // Nothing is searched while a load runs.
  std::wstring path = kHouse;
  // The same text and flag are searched during the load, after it and after Close, giving 1, 0 and
  // 1, so the state of the window alone decides the result.
  ASSERT_EQ(exports_.listLoadNextW(host_.Parent(), viewer, path.data(), kDarkFlag), 0);
  EXPECT_EQ(host_.Search(viewer, L"#1229", 1), 1);
  ASSERT_TRUE(host_.WaitForLoadDone(viewer, 3, kLoadTimeoutMs));
  host_.PumpPending();
  EXPECT_EQ(host_.Search(viewer, L"#1229", 1), 0);
  Close(viewer);
  EXPECT_EQ(host_.Search(viewer, L"#1229", 1), 1);  // a closed window
}

// The one-wall model with the wall named "Long", a tab, 100,000 x, a bell and "end".
std::filesystem::path WriteLongNameModel(const test_support::TempFolder& folder) {
  // Read in binary so that the line ends of the model pass through unchanged.
  std::ifstream in(std::filesystem::path(kWall), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The arguments after the name are part of the search text so that the wall's own entry is
  // matched; the replacement below takes just the 6 characters of 'Wall' with its quotes.
  const std::string name = "'Wall',$,$,#27";
  const size_t at = text.find(name);
  // An ASSERT needs a function returning void. If the name is missing, this records the failure
  // and replace then throws std::out_of_range for the position npos.
  EXPECT_NE(at, std::string::npos);
  text.replace(at, 6, "'Long\\X\\09" + std::string(100000, 'x') + "\\X2\\0007\\X0\\end'");
  return folder.Write("long_name.ifc", text);
}

TEST_F(PluginTest, VeryLongNameIsShownWholeWithoutItsControlCharacters) {
  const test_support::TempFolder folder("long_name");
  const std::filesystem::path path = WriteLongNameModel(folder);
  HWND viewer = LoadAndWait(path.wstring());
  ASSERT_NE(viewer, nullptr);
  // Both control characters are dropped without a blank in their place: "Long" runs straight into
  // the x and the last x into "end".
  const std::wstring name = L"Long" + std::wstring(100000, L'x') + L"end";
  const std::vector<std::wstring> lines =
      SplitLines(MiddleClickText(host_, viewer, kWidth / 2, kHeight / 2));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], L"Name: " + name);
  host_.PressKey(viewer, 'B');
  host_.MoveMouse(viewer, kWidth / 2, kHeight / 2);  // the hover panel cuts the line to fit
  HWND tree = ShowTree(viewer);
  ASSERT_NE(tree, nullptr);
  bool found = false;
  for (const host::TreeItem& item : host::PluginHost::ReadTree(tree)) {
    // The data of an item is its element's number, and the wall is #28.
    if (item.data != 28) continue;
    found = true;
    EXPECT_EQ(item.label.rfind(L"Longxxxx", 0), 0u);  // the host reads the first 1023 units
  }
  // Without this the loop would pass on a tree that lacks the wall.
  EXPECT_TRUE(found);
  // Matches across the place of the bell and far behind the 1023 units read above, so the search
  // works on the whole cleaned name.
  EXPECT_EQ(host_.Search(viewer, L"xxxxxend", kFirst), 0);
  EXPECT_EQ(host::PluginHost::CaretData(tree), 28);
  // Case is ignored here, so the small l is no obstacle; the tab makes it a miss, as the searched
  // name no longer has one.
  EXPECT_EQ(host_.Search(viewer, L"long\txxx", kFirst), 1);
  Close(viewer);
}

TEST_F(SceneTest, OverlaysDrawnDuringAndAfterTheLoadNeverReachTheCopy) {
  std::wstring path = kWall;
  // Made before the load starts, so that the load stops at the gate and the key press and paint
  // below surely happen while it runs.
  FixtureGate gate(FixtureGate::Kind::kUntilOpened);
  HWND viewer = exports_.listLoadW(host_.Parent(), path.data(), kDarkFlag);
  ASSERT_NE(viewer, nullptr);
  host_.SetViewer(viewer);
  ASSERT_TRUE(gate.WaitEntered(host_)) << "the load never reached the gate";
  host_.PressKey(viewer, 'D');  // the overlay over "Loading..." with its timer
  host_.Paint(viewer);
  gate.Open();
  ASSERT_TRUE(host_.WaitForLoadDone(viewer, 1, kLoadTimeoutMs));
  // Messages run with the overlay still on, which gives its timer the chance to fire after the
  // load; the second D then switches it off for the plain copy.
  host_.PumpFor(300);
  host_.PressKey(viewer, 'D');
  const host::DibImage plain = Copy(viewer);
  for (UINT key : {UINT('S'), UINT('D'), UINT('B'), UINT('T')}) host_.PressKey(viewer, key);
  host_.MoveMouse(viewer, 40, 120);
  host_.Click(viewer, 40, 120, host::Button::kMiddle);  // the panel's footer changes
  host_.Paint(viewer);
  // Hides the tree panel again. It takes width from the view, so with it open the two copies would
  // differ in size.
  host_.PressKey(viewer, 'T');
  EXPECT_EQ(Copy(viewer).pixels, plain.pixels);
  // Light mode draws every overlay in its other colours.
  EXPECT_EQ(exports_.listSendCommand(viewer, 2, 0), 0);
  // The light drawing is only run, not compared: the one check on it is that the command is
  // accepted.
  host_.MoveMouse(viewer, 300, 230);
  host_.Paint(viewer);
  SendMessageW(viewer, WM_MOUSELEAVE, 0, 0);
  Close(viewer);
}

TEST_F(SceneTest, SearchAndPicksOnAnEmptySceneFindNothing) {
  HWND viewer = LoadAndWait(DataPath("empty.ifc"));
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(host_.Search(viewer, L"wall", 1), 1);
  EXPECT_EQ(host_.Search(viewer, L"#10", 1), 1);
  EXPECT_TRUE(MiddleClickText(host_, viewer, kWidth / 2, kHeight / 2).empty());
  host_.Click(viewer, kWidth / 2, kHeight / 2);
  HWND tree = ShowTree(viewer);
  ASSERT_NE(tree, nullptr);
  EXPECT_TRUE(host::PluginHost::ReadTree(tree).empty());
  // Enter in a tree without items has no selection to frame; the messages are pumped so that
  // anything it posts is handled before the window closes.
  SendMessageW(tree, WM_KEYDOWN, VK_RETURN, 0);
  host_.PumpPending();
  Close(viewer);
}

}  // namespace
