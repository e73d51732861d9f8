// The tree panel seen from the host: its items, colours and keys, the selection passing between
// the panel and the view, framing by Enter and double click, and the splitter.
#include <windows.h>
// After <windows.h>.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"
#include "model.h"
#include "plugin_support.h"

namespace {

using namespace plugin_support;

constexpr int kViewerWidth = 1000;
constexpr int kViewerHeight = 600;
constexpr int kPanelWidth = 250;  // a quarter of 1000 at 96 DPI
const std::wstring kUnassigned = DataPath("unassigned.ifc");
const std::wstring kCycle = DataPath("aggregation_cycle.ifc");

bool Visible(HWND window) { return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

struct Item {
  int depth;
  std::wstring label;
  uint64_t data;
};

void ExpectItems(const std::vector<host::TreeItem>& items, const std::vector<Item>& expected) {
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].depth, expected[i].depth);
    EXPECT_EQ(items[i].label, expected[i].label);
    EXPECT_EQ(items[i].data, expected[i].data);
    EXPECT_EQ(items[i].expanded, items[i].hasChildren);  // everything is expanded
  }
}

// The (depth, ExpressID) of every node of a spatial tree in display order.
void Flatten(const std::vector<vantrel::EntityTreeNode>& nodes, int depth,
             std::vector<std::pair<int, uint64_t>>& out) {
  for (const vantrel::EntityTreeNode& node : nodes) {
    out.emplace_back(depth, node.expressId);
    Flatten(node.children, depth + 1, out);
  }
}

class TreePanelTest : public PluginTest {
 protected:
  SIZE ParentSize() const override { return {kViewerWidth, kViewerHeight}; }
};

class TreeSplitterTest : public SceneTest {
 protected:
  SIZE ParentSize() const override { return {kViewerWidth, kViewerHeight}; }
};

TEST_F(TreePanelTest, HouseTreeShowsTheSpatialStructureExpandedInItsOrder) {
  SKIP_WITHOUT(kHouse);
  HWND viewer = LoadAndWait(kHouse);
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(host::PluginHost::TreeWindow(viewer), nullptr);  // made at the first show
  HWND tree = ShowTree(viewer);
  ASSERT_NE(tree, nullptr);
  EXPECT_TRUE(Visible(tree));
  const std::vector<host::TreeItem> items = host::PluginHost::ReadTree(tree);
  ASSERT_GT(items.size(), 6u);
  const Item first[] = {{0, L"Project Number", 103},
                        {1, L"Default", 82887},
                        {2, L"#118", 118},  // the building has no name
                        {3, L"Ground Floor", 131},
                        {4, L"1 - Living room", 177},
                        {5, L"Chair - Dining:Chair - Dining:289769", 40020}};
  for (size_t i = 0; i < std::size(first); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].depth, first[i].depth);
    EXPECT_EQ(items[i].label, first[i].label);
    EXPECT_EQ(items[i].data, first[i].data);
  }
  // Every node of the scene's tree, in its order, each parent expanded.
  model::RenderScene scene;
  ASSERT_TRUE(model::LoadModel(reinterpret_cast<const char16_t*>(kHouse.c_str()), scene, nullptr));
  std::vector<std::pair<int, uint64_t>> expected;
  Flatten(scene.spatialTree.roots, 0, expected);
  ASSERT_FALSE(scene.spatialTree.hasUnassigned);
  std::vector<std::pair<int, uint64_t>> shown;
  for (const host::TreeItem& item : items) {
    shown.emplace_back(item.depth, item.data);
    EXPECT_EQ(item.expanded, item.hasChildren) << item.data;
  }
  EXPECT_EQ(shown, expected);

  // Dark colours at once; the light ones by command 2, and back.
  EXPECT_EQ(SendMessageW(tree, TVM_GETBKCOLOR, 0, 0), 0x282828);
  EXPECT_EQ(SendMessageW(tree, TVM_GETTEXTCOLOR, 0, 0), 0xD2D2D2);
  EXPECT_EQ(SendMessageW(tree, TVM_GETLINECOLOR, 0, 0), 0x505050);
  EXPECT_EQ(exports_.listSendCommand(viewer, 2, 0), 0);
  EXPECT_EQ(static_cast<COLORREF>(SendMessageW(tree, TVM_GETBKCOLOR, 0, 0)),
            GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(static_cast<COLORREF>(SendMessageW(tree, TVM_GETTEXTCOLOR, 0, 0)),
            GetSysColor(COLOR_WINDOWTEXT));
  EXPECT_EQ(static_cast<COLORREF>(SendMessageW(tree, TVM_GETLINECOLOR, 0, 0)), CLR_DEFAULT);
  EXPECT_EQ(exports_.listSendCommand(viewer, 2, 0x80), 0);
  EXPECT_EQ(SendMessageW(tree, TVM_GETBKCOLOR, 0, 0), 0x282828);

  // The view is the window less the panel; T hides the panel and gives the view back its width.
  EXPECT_EQ(Copy(viewer).width, kViewerWidth - kPanelWidth);
  host_.PressKey(viewer, 'T');
  EXPECT_FALSE(Visible(tree));
  EXPECT_EQ(GetFocus(), viewer);
  EXPECT_EQ(Copy(viewer).width, kViewerWidth);
  host_.PressKey(viewer, 'T');
  EXPECT_EQ(host::PluginHost::TreeWindow(viewer), tree);  // made once
  EXPECT_TRUE(Visible(tree));
  EXPECT_EQ(host::PluginHost::ReadTree(tree).size(), items.size());
  Close(viewer);
}

TEST_F(TreePanelTest, UnassignedElementsComeLastInAGroupWithoutAnId) {
  std::wstring path = kUnassigned;
  // The load-done message waits until the panel has been read: the small model may have
  // loaded by then.
  host_.HoldLoadDone(true);
  HWND viewer = exports_.listLoadW(host_.Parent(), path.data(), kDarkFlag);
  ASSERT_NE(viewer, nullptr);
  host_.SetViewer(viewer);
  // Shown while "Loading..." is painted: empty until the load completes.
  HWND tree = ShowTree(viewer);
  ASSERT_NE(tree, nullptr);
  EXPECT_TRUE(host::PluginHost::ReadTree(tree).empty());
  host_.HoldLoadDone(false);
  ASSERT_TRUE(host_.WaitForLoadDone(viewer, 1, kLoadTimeoutMs));
  host_.PumpPending();
  const std::vector<Item> expected = {
      {0, L"Site plan", 10},   {1, L"Level 0", 12}, {2, L"North wall", 27},
      {0, L"(Unassigned)", 0}, {1, L"#47", 47},     {1, L"Loose wall", 37},
      {1, L"Tabbed wall", 57},  // the tab of the name is not shown
  };
  ExpectItems(host::PluginHost::ReadTree(tree), expected);

  // A reload hides the panel while it runs and fills it again.
  std::wstring again = kUnassigned;
  ASSERT_EQ(exports_.listLoadNextW(host_.Parent(), viewer, again.data(), kDarkFlag), 0);
  EXPECT_FALSE(Visible(tree));
  ASSERT_TRUE(host_.WaitForLoadDone(viewer, 3, kLoadTimeoutMs));
  host_.PumpPending();
  EXPECT_TRUE(Visible(tree));
  ExpectItems(host::PluginHost::ReadTree(tree), expected);
  Close(viewer);
}

// The element under client (x, y) as the middle-click read-out names it; 0 for none.
uint64_t ElementUnder(host::PluginHost& pluginHost, HWND viewer, int x, int y) {
  host::PluginHost::ClearClipboard(pluginHost.Parent());
  pluginHost.Click(viewer, x, y, host::Button::kMiddle);
  std::wstring text;
  if (!host::PluginHost::ReadClipboardText(pluginHost.Parent(), text)) return 0;
  const size_t mark = text.find(L"(#");
  return mark == std::wstring::npos ? 0 : std::wcstoull(text.c_str() + mark + 2, nullptr, 10);
}

// The first x of the middle row, in steps of 10 pixels, where the read-out names `wanted` (any
// element for 0), with that element; x -1 when there is none.
std::pair<int, uint64_t> FindOnMiddleRow(host::PluginHost& pluginHost, HWND viewer, int viewWidth,
                                         uint64_t wanted) {
  for (int x = 5; x < viewWidth; x += 10) {
    const uint64_t id = ElementUnder(pluginHost, viewer, x, kViewerHeight / 2);
    if (id != 0 && (wanted == 0 || id == wanted)) return {x, id};
  }
  return {-1, 0};
}

TEST_F(TreePanelTest, SelectionPassesBetweenTreeAndViewAndEnterOrDoubleClickFrames) {
  HWND viewer = LoadAndWait(kUnassigned);
  ASSERT_NE(viewer, nullptr);
  HWND tree = ShowTree(viewer);
  ASSERT_NE(tree, nullptr);
  const int viewWidth = kViewerWidth - kPanelWidth;

  // View to tree: a click on a wall makes its item the caret; one on empty space clears it.
  const auto [x, picked] = FindOnMiddleRow(host_, viewer, viewWidth, 0);
  ASSERT_GE(x, 0) << "no wall on the middle row of the view";
  host_.Click(viewer, x, kViewerHeight / 2);
  EXPECT_EQ(host::PluginHost::CaretData(tree), int64_t(picked));
  host_.Click(viewer, 3, 3);
  EXPECT_EQ(host::PluginHost::CaretData(tree), -1);

  // Tree to view: the view searches on from the element chosen in the tree.
  ASSERT_TRUE(host::PluginHost::SelectTreeItem(tree, 37));
  EXPECT_EQ(host_.Search(viewer, L"wall", 0), 0);
  EXPECT_EQ(host::PluginHost::CaretData(tree), 47);

  // Enter in the tree frames the selected element; Home brings the first view back; a double
  // click on another item frames that one.
  const host::DibImage searched = Copy(viewer);  // framed on the hit
  host_.PressKey(viewer, VK_HOME);
  const host::DibImage overview = Copy(viewer);
  EXPECT_NE(searched.pixels, overview.pixels);
  ASSERT_TRUE(host::PluginHost::SelectTreeItem(tree, 57));
  EXPECT_EQ(Copy(viewer).pixels, overview.pixels);  // selecting does not move the view
  SendMessageW(tree, WM_KEYDOWN, VK_RETURN, 0);
  host_.PumpPending();
  const host::DibImage framed = Copy(viewer);
  EXPECT_NE(framed.pixels, overview.pixels);
  host_.PressKey(viewer, VK_HOME);
  EXPECT_EQ(Copy(viewer).pixels, overview.pixels);
  ASSERT_TRUE(host_.DoubleClickTreeItem(tree, 27));
  EXPECT_EQ(host::PluginHost::CaretData(tree), 27);
  const host::DibImage doubleClicked = Copy(viewer);
  EXPECT_NE(doubleClicked.pixels, overview.pixels);
  EXPECT_NE(doubleClicked.pixels, framed.pixels);
  // The group has no element to frame.
  host_.PressKey(viewer, VK_HOME);
  ASSERT_TRUE(host::PluginHost::SelectTreeItem(tree, 0));
  SendMessageW(tree, WM_KEYDOWN, VK_RETURN, 0);
  host_.PumpPending();
  EXPECT_EQ(Copy(viewer).pixels, overview.pixels);
  Close(viewer);
}

TEST_F(TreePanelTest, ElementWithoutATreeItemStaysSelectedFromTheViewAndASearch) {
  HWND viewer = LoadAndWait(kCycle);
  ASSERT_NE(viewer, nullptr);
  HWND tree = ShowTree(viewer);
  ASSERT_NE(tree, nullptr);
  ExpectItems(host::PluginHost::ReadTree(tree),
              {{0, L"Site plan", 10}, {1, L"Level 0", 12}, {2, L"Reachable wall", 27}});

  // A search hit without an item: the caret is cleared, yet the hit is selected and framed.
  const host::DibImage overview = Copy(viewer);
  ASSERT_TRUE(host::PluginHost::SelectTreeItem(tree, 27));
  EXPECT_EQ(host_.Search(viewer, L"cycle wall", 0), 0);
  EXPECT_EQ(host::PluginHost::CaretData(tree), -1);
  EXPECT_NE(Copy(viewer).pixels, overview.pixels);
  // Backwards from the cycle wall (37) the next hit is 27; from no selection it would be 37.
  EXPECT_EQ(host_.Search(viewer, L"wall", 8), 0);
  EXPECT_EQ(host::PluginHost::CaretData(tree), 27);

  // The same by a click on the cycle wall in the view.
  host_.PressKey(viewer, VK_HOME);
  const int cycleX = FindOnMiddleRow(host_, viewer, kViewerWidth - kPanelWidth, 37).first;
  ASSERT_GE(cycleX, 0) << "the cycle wall is not on the middle row";
  ASSERT_TRUE(host::PluginHost::SelectTreeItem(tree, 27));
  host_.Click(viewer, cycleX, kViewerHeight / 2);
  EXPECT_EQ(host::PluginHost::CaretData(tree), -1);
  EXPECT_EQ(host_.Search(viewer, L"wall", 8), 0);
  EXPECT_EQ(host::PluginHost::CaretData(tree), 27);
  Close(viewer);
}

TEST_F(TreePanelTest, KeysInThePanelActOnTheViewAndEscapeHidesIt) {
  HWND viewer = LoadAndWait(kUnassigned);
  ASSERT_NE(viewer, nullptr);
  HWND tree = ShowTree(viewer);
  ASSERT_NE(tree, nullptr);
  const host::DibImage faces = Copy(viewer);
  for (UINT key : {UINT('G'), UINT('G')}) {  // Wireframe
    SendMessageW(tree, WM_KEYDOWN, key, 0);
    host_.PumpPending();
  }
  EXPECT_NE(Copy(viewer).pixels, faces.pixels);
  SendMessageW(tree, WM_KEYDOWN, VK_ESCAPE, 0);
  host_.PumpPending();
  EXPECT_FALSE(Visible(tree));
  EXPECT_EQ(Copy(viewer).width, kViewerWidth);
  host_.PressKey(viewer, 'T');
  SendMessageW(tree, WM_KEYDOWN, 'T', 0);  // T from the panel hides it too
  host_.PumpPending();
  EXPECT_FALSE(Visible(tree));
  Close(viewer);
}

TEST_F(TreeSplitterTest, SplitterDragAndWindowSizeKeepThePanelInBounds) {
  HWND viewer = LoadAndWait(kWall);
  ASSERT_NE(viewer, nullptr);
  HWND tree = ShowTree(viewer);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(Copy(viewer).width, 750);
  struct Step {
    const char* name;
    HWND target;
    POINT from, to;
    int viewWidth;
  };
  // A 1000-pixel window keeps the panel in [240, 760].
  const Step steps[] = {
      {"far left: the widest panel", viewer, {747, 300}, {-300, 300}, 240},
      {"far right: the narrowest", viewer, {238, 300}, {2000, 300}, 760},
      {"from the panel's edge", tree, {2, 300}, {500 - 760, 300}, 498},
      {"a press beside the strip orbits instead", viewer, {300, 300}, {100, 300}, 498},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    host_.Drag(step.target, step.from, step.to);
    EXPECT_EQ(Copy(viewer).width, step.viewWidth);
  }
  // A narrower window takes the panel in first, then a drag keeps it in [160, 200].
  SendMessageW(viewer, WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, kViewerHeight));
  EXPECT_EQ(Copy(viewer).width, 12);  // the panel is 300 - 2 splitter widths
  SendMessageW(viewer, WM_SIZE, SIZE_RESTORED, MAKELPARAM(400, kViewerHeight));
  host_.Drag(viewer, {109, 300}, {-500, 300});
  EXPECT_EQ(Copy(viewer).width, 400 - 200);
  host_.Drag(viewer, {197, 300}, {900, 300});
  EXPECT_EQ(Copy(viewer).width, 400 - 160);
  Close(viewer);
}

}  // namespace
