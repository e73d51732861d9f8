/*
 * Pins the exact strings, colours and pixel sizes of the status bar, the diagnostics box and the
 * hover panel. The tests need no window: they pass in counts, a DPI or a view size and compare
 * what the layout and format functions return. The two scaled overlays work in steps, where
 * OverlayScale turns a DPI into a factor, the measuring function turns the factor into pixels, and
 * for the hover panel PlaceHoverPanel turns those metrics into a rectangle. Most cases sit on a
 * clamp or a rounding edge, so a changed constant shows up here first.
 */
#include <gtest/gtest.h>

#include <string>

#include "viewer.h"

namespace viewer {
namespace {

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

TEST(StatusBarTest, CountsOfTheExampleHouseAsTheLoadToolPrintsThem) {
  model::RenderScene scene;
  ASSERT_TRUE(
      model::LoadModel(platform::Utf8ToUtf16(VANTREL_EXAMPLES_DIR "/house.ifc"), scene, nullptr));
  const SceneCounts counts = CountSceneMeshes(scene);
  EXPECT_EQ(Utf8(FormatStatusCounts(0, counts.meshCount, counts.vertexCount, counts.triangleCount)),
            "Faces  |  Elements: 6  |  Vertices: 254  |  Triangles: 88");
}

TEST(StatusBarTest, TextsOfEachModeAndLoadFigures) {
  // Mode 9 names no mode and must fall back to the text of mode 0.
  const std::pair<uint8_t, const char*> modes[] = {
      {0, "Faces"}, {1, "Faces+Sharp"}, {2, "Wireframe"}, {3, "Faces+All"}, {9, "Faces"}};
  for (const auto& [mode, name] : modes) {
    SCOPED_TRACE(int(mode));
    // The largest 32-bit value must print unsigned; a signed conversion would show -1.
    EXPECT_EQ(Utf8(FormatStatusCounts(mode, 1, 4294967295u, 0)),
              std::string(name) + "  |  Elements: 1  |  Vertices: 4294967295  |  Triangles: 0");
  }
  struct LoadCase {
    uint64_t peakBytes;
    double loadTimeMs;
    const char* text;
  };
  // A megabyte is 1048576 bytes here: 1572864 / 1048576 = 1.5. The last case needs a 64-bit byte
  // count, as 3 << 40 bytes are 3 * 1048576 MB.
  const LoadCase loads[] = {
      {1572864, 1234.0, "Peak Memory: 1.5 MB  |  Load Time: 1234.0 ms"},
      {0, 0.0, "Peak Memory: 0.0 MB  |  Load Time: 0.0 ms"},
      {uint64_t{3} << 40, 86400000.0, "Peak Memory: 3145728.0 MB  |  Load Time: 86400000.0 ms"},
  };
  for (const LoadCase& c : loads) {
    EXPECT_EQ(Utf8(FormatStatusLoad(c.peakBytes, c.loadTimeMs)), c.text);
  }
}

TEST(StatusBarTest, BarIs23PixelsAtTheBottomAndSplitsTheViewInHalves) {
  // The top is 400 - 23 = 377. The odd width 701 halves to 350, and both halves use that same
  // edge, so no gap or overlap appears between them.
  const StatusBarLayout bar = LayoutStatusBar(701, 400);
  EXPECT_EQ(bar.top, 377);
  EXPECT_EQ(bar.leftRight, 350);
  EXPECT_EQ(bar.rightLeft, 350);
  // 12 - 23 would be negative, so the top is held at 0.
  EXPECT_EQ(LayoutStatusBar(10, 12).top, 0);  // a window lower than the bar
}

TEST(DiagnosticsTest, TitleCountsEveryLineOfTheSnapshot) {
  // Only a count of exactly 1 takes the singular. The title gives the full count, so 400 stays 400
  // although the box shows at most 30 lines.
  EXPECT_EQ(Utf8(FormatDiagnosticsTitle(0)), "Diagnostics (0 lines) \u2014 press D to close");
  EXPECT_EQ(Utf8(FormatDiagnosticsTitle(1)), "Diagnostics (1 line) \u2014 press D to close");
  EXPECT_EQ(Utf8(FormatDiagnosticsTitle(45)), "Diagnostics (45 lines) \u2014 press D to close");
  EXPECT_EQ(Utf8(FormatDiagnosticsTitle(400)), "Diagnostics (400 lines) \u2014 press D to close");
}

TEST(DiagnosticsTest, BoxShowsTheNewest30LinesAndScalesWithTheDpi) {
  struct Case {
    const char* name;
    int logPixelsY;
    size_t lines;
    int pad, lineHeight, titleHeight;
    size_t first, shown;
    int boxHeight;
  };
  // The height is title + lineHeight * max(shown, 1) + 2 * pad, so an empty ring keeps room for
  // one line: 22 + 15 + 16 = 53. With 45 lines the zero-based first index is 45 - 30 = 15. At 144
  // dpi the scale is 1.5 and a line of 22.5 pixels becomes 22.
  const Case cases[] = {
      {"empty ring at 96 dpi", 96, 0, 8, 15, 22, 0, 0, 53},
      {"one line", 96, 1, 8, 15, 22, 0, 1, 53},
      {"45 lines: 16 to 45 shown", 96, 45, 8, 15, 22, 15, 30, 22 + 15 * 30 + 16},
      {"empty ring at 144 dpi", 144, 0, 12, 22, 33, 0, 0, 33 + 22 + 24},
      {"30 lines at 144 dpi", 144, 30, 12, 22, 33, 0, 30, 33 + 22 * 30 + 24},
      {"no dpi counts as 96", 0, 2, 8, 15, 22, 0, 2, 22 + 30 + 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DiagnosticsLayout layout = LayoutDiagnostics(OverlayScale(c.logPixelsY), c.lines);
    EXPECT_EQ(layout.pad, c.pad);
    EXPECT_EQ(layout.lineHeight, c.lineHeight);
    EXPECT_EQ(layout.titleHeight, c.titleHeight);
    EXPECT_EQ(layout.first, c.first);
    EXPECT_EQ(layout.shown, c.shown);
    EXPECT_EQ(layout.boxHeight, c.boxHeight);
  }
}

TEST(DiagnosticsTest, WarningsThenErrorsAreColouredInBothModes) {
  struct Case {
    const char16_t* line;
    uint32_t dark, light;
  };
  // The warning tag is looked for before the error tag, so a line with both gets the warning
  // colour. The match is case-sensitive, and a line with neither tag takes the plain colour, the
  // only one that differs between dark and light mode.
  const Case cases[] = {
      {u"[2024-01-01 10:00:00.000] [vantrel] [warning] [GetColor()] x\r\n", 0x3CAAE6, 0x3CAAE6},
      {u"[2024-01-01 10:00:00.000] [vantrel] [error] [GetMesh()] y\r\n", 0x5A5AE6, 0x5A5AE6},
      {u"[error] and [warning] in one line", 0x3CAAE6, 0x3CAAE6},
      {u"[info] nothing to see", 0xD2D2D2, 0x3C3C3C},
      {u"[Warning] is not the level's name", 0xD2D2D2, 0x3C3C3C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.line));
    EXPECT_EQ(DiagnosticsLineColour(c.line, true), c.dark);
    EXPECT_EQ(DiagnosticsLineColour(c.line, false), c.light);
  }
}

TEST(HoverPanelTest, MetricsFollowTheDpiAndAZeroDpiCountsAs96) {
  struct Case {
    const char* name;
    int logPixelsY;
    int viewHeight;
    int lineHeight, pad, minWidth, availableHeight, maxLines;
  };
  // The available height is the view less 24 scaled pixels, but at least 80, and maxLines is
  // (available - 2 * pad) / lineHeight rounded down: (564 - 24) / 24 gives 22. At 1 dpi the line
  // height would round to 0, so it is held at 1 to keep that division valid.
  const Case cases[] = {
      {"96 dpi", 96, 600, 16, 8, 320, 576, 35},
      {"144 dpi", 144, 600, 24, 12, 480, 564, 22},
      {"zero dpi", 0, 600, 16, 8, 320, 576, 35},
      {"negative dpi", -96, 600, 16, 8, 320, 576, 35},
      {"a low view keeps 80 pixels and 4 lines", 96, 50, 16, 8, 320, 80, 4},
      {"a tiny dpi still divides by a line", 1, 600, 1, 0, 3, 600, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HoverPanelMetrics m = MeasureHoverPanel(OverlayScale(c.logPixelsY), c.viewHeight);
    EXPECT_EQ(m.lineHeight, c.lineHeight);
    EXPECT_EQ(m.pad, c.pad);
    EXPECT_EQ(m.minWidth, c.minWidth);
    EXPECT_EQ(m.availableHeight, c.availableHeight);
    EXPECT_EQ(m.maxLines, c.maxLines);
  }
}

TEST(HoverPanelTest, LongReadoutsAreCutWithAnEllipsisBeforeTheFooter) {
  const HoverPanelMetrics metrics = MeasureHoverPanel(1.0, 50);  // 4 lines
  // Five lines and the footer need six rows but only four exist, so two lines stay and the
  // ellipsis takes the third row. The three lines below fill the four rows exactly and lose
  // nothing.
  std::vector<std::u16string> lines = {u"a", u"b", u"c", u"d", u"e"};
  FitHoverLines(metrics, false, lines);
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"a", u"b", u"...", kCopyHintFooter}));
  lines = {u"a", u"b", u"c"};
  FitHoverLines(metrics, true, lines);
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"a", u"b", u"c", kCopiedFooter}));
}

TEST(HoverPanelTest, PanelFlipsAtTheViewEdgesAndKeepsOffTheTopLeft) {
  const HoverPanelMetrics metrics = MeasureHoverPanel(1.0, 600);
  struct Case {
    const char* name;
    int textWidth;
    size_t lines;
    int mouseX, mouseY, viewWidth;
    PanelRect expected;
  };
  // Width and height are the text size plus 2 * 8 + 4, so five lines give 80 + 20 = 100. The panel
  // starts 16 pixels from the cursor; if it would cross the right or bottom edge it ends 8 pixels
  // before the cursor instead, as in 700 - 8 - 320 = 372. A result below 4 becomes 4. The minimum
  // width wins over the view limit: a 200 pixel view allows 168, yet the panel stays 320 wide.
  const Case cases[] = {
      {"right and below the cursor", 100, 5, 100, 100, 800, {116, 116, 320, 100}},
      {"wide text widens the panel", 500, 5, 10, 10, 800, {26, 26, 520, 100}},
      {"never wider than the view less two lines", 2000, 5, 10, 10, 800, {26, 26, 768, 100}},
      {"flips left near the right edge", 100, 5, 700, 100, 800, {372, 116, 320, 100}},
      {"flips up near the bottom", 100, 5, 100, 590, 800, {116, 482, 320, 100}},
      {"too tall: the available height", 100, 200, 100, 100, 800, {116, 4, 320, 576}},
      {"a narrow view keeps the minimum width and 4 pixels off the left",
       100,
       5,
       50,
       50,
       200,
       {4, 66, 320, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PanelRect panel =
        PlaceHoverPanel(metrics, 1.0, c.textWidth, c.lines, c.mouseX, c.mouseY, c.viewWidth, 600);
    EXPECT_EQ(panel.x, c.expected.x);
    EXPECT_EQ(panel.y, c.expected.y);
    EXPECT_EQ(panel.width, c.expected.width);
    EXPECT_EQ(panel.height, c.expected.height);
  }
}

}  // namespace
}  // namespace viewer
