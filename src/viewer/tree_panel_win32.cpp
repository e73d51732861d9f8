// The tree panel: a tree-view control beside the view listing the model's spatial structure,
// its colours, the items of ExpressIDs, and the subclass procedure that forwards the viewer's
// keys and splitter presses from the panel.
#include <GL/gl.h>

#include <string>

#include "viewer_internal.h"

namespace viewer {

namespace {

// Mirrors the scene's spatial tree into a child tree-view, with each item's lParam holding an
// ExpressID so that items and elements can be matched again later. ToggleTreePanel creates the
// control on first showing, subclasses it, and then refills and places it on later showings too.
// FillEntityTree rebuilds the items from the scene, and SelectTreeItemByExpressID moves the caret
// to follow the view's selection. Both raise the shared suppressTreeNotify flag while they change
// the control. This runs on the window's thread and relies on the scene not being in the loader's
// hands.
constexpr COLORREF kTreeBackgroundDark = 0x282828;
constexpr COLORREF kTreeTextDark = 0xD2D2D2;
constexpr COLORREF kTreeLineDark = 0x505050;

HWND TreeOf(const PluginState& state) { return static_cast<HWND>(state.treeWindow); }

// The lParam of an item: the ExpressID it stands for, 0 for the "(Unassigned)" group.
ExpressID ItemData(HWND tree, HTREEITEM item) {
  // A failed read also gives 0, so a caller can't tell it from the group item.
  TVITEMW data = {};
  data.mask = TVIF_PARAM | TVIF_HANDLE;
  data.hItem = item;
  if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data))) return 0;
  return static_cast<ExpressID>(data.lParam);
}

HTREEITEM InsertItem(HWND tree, HTREEITEM parent, const std::u16string& label, ExpressID id) {
  TVINSERTSTRUCTW insert = {};
  insert.hParent = parent;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM;
  // The control copies the text during the insert and does not write to it, so the const_cast is
  // harmless and the label may die after the call.
  insert.item.pszText = const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(label.c_str()));
  insert.item.lParam = static_cast<LPARAM>(id);
  return reinterpret_cast<HTREEITEM>(
      SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

void InsertTreeNode(HWND tree, const vantrel::EntityTreeNode& node, HTREEITEM parent) {
  std::u16string label = Utf8ToDisplayText(node.name);
  // Unnamed nodes, or names made up only of control characters, show their number, such as "#42".
  if (label.empty()) label = FormatFigures(64, "#%u", node.expressId);
  HTREEITEM item = InsertItem(tree, parent, label, node.expressId);
  // A failed insert leaves out the node and its subtree.
  if (item == nullptr) return;
  for (const vantrel::EntityTreeNode& child : node.children) InsertTreeNode(tree, child, item);
  // Expanding comes after the children are in, because the control does not expand an item that
  // has none yet.
  if (!node.children.empty()) {
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
  }
}

void PlaceTree(const PluginState& state) {
  // The panel begins where the view ends: a client width of 1000 and a panel width of 300 put it
  // at x = 700. GetViewportWidth subtracts the panel only while treeVisible is set, so the flag
  // must be set before this call.
  MoveWindow(TreeOf(state), GetViewportWidth(state), 0, state.panelWidth, state.clientHeight, TRUE);
}

}  // namespace

void ApplyTreeColors(PluginState& state) {
  HWND tree = TreeOf(state);
  if (tree == nullptr) return;
  const bool dark = state.darkMode;
  SendMessageW(tree, TVM_SETBKCOLOR, 0, dark ? kTreeBackgroundDark : GetSysColor(COLOR_WINDOW));
  SendMessageW(tree, TVM_SETTEXTCOLOR, 0, dark ? kTreeTextDark : GetSysColor(COLOR_WINDOWTEXT));
  SendMessageW(tree, TVM_SETLINECOLOR, 0, dark ? kTreeLineDark : CLR_DEFAULT);
  InvalidateRect(tree, nullptr, TRUE);
}

void FillEntityTree(PluginState& state) {
  HWND tree = TreeOf(state);
  if (tree == nullptr) return;
  ApplyTreeColors(state);
  // Deleting the old items can move the caret and send selection notifications; the flag stays up
  // until the rebuild ends, and redrawing is off so that inserts don't repaint one by one.
  state.suppressTreeNotify = true;
  SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
  SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  const model::SpatialTree& spatial = state.scene.spatialTree;
  for (const vantrel::EntityTreeNode& root : spatial.roots) InsertTreeNode(tree, root, TVI_ROOT);
  if (spatial.hasUnassigned) {
    HTREEITEM group = InsertItem(tree, TVI_ROOT, u"(Unassigned)", 0);
    if (group != nullptr) {
      for (const vantrel::EntityTreeNode& node : spatial.unassigned) {
        InsertTreeNode(tree, node, group);
      }
      if (!spatial.unassigned.empty()) {
        SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(group));
      }
    }
  }
  SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
  state.suppressTreeNotify = false;
}

// Depth-first search below `parent`, which is not tested itself. If an id occurs twice, the first
// item in display order wins. An id of 0 would match the "(Unassigned)" group, so the caller
// screens it out.
HTREEITEM FindTreeItemByExpressID(HWND tree, HTREEITEM parent, ExpressID id) {
  HTREEITEM item = reinterpret_cast<HTREEITEM>(
      SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent)));
  while (item != nullptr) {
    if (ItemData(tree, item) == id) return item;
    if (HTREEITEM found = FindTreeItemByExpressID(tree, item, id)) return found;
    item = reinterpret_cast<HTREEITEM>(
        SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)));
  }
  return nullptr;
}

void SelectTreeItemByExpressID(PluginState& state, ExpressID id) {
  HWND tree = TreeOf(state);
  if (tree == nullptr) return;
  HTREEITEM item = id != 0 ? FindTreeItemByExpressID(tree, TVI_ROOT, id) : nullptr;
  // The view has its selection already: a cleared caret must not reset it to none.
  state.suppressTreeNotify = true;
  // A null item, from id 0 or an element absent from the tree, clears the caret.
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
  if (item != nullptr) SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
  state.suppressTreeNotify = false;
}

void ToggleTreePanel(HWND viewer, PluginState& state) {
  // Flipped first, since the layout below reads it; a failed creation sets it back.
  state.treeVisible = !state.treeVisible;
  if (!state.treeVisible) {
    if (state.treeWindow != nullptr) ShowWindow(TreeOf(state), SW_HIDE);
    // A hidden panel must not keep the keyboard focus, or the viewer's keys would stop arriving.
    SetFocus(viewer);
  } else {
    if (state.treeWindow == nullptr) {
      // Created without WS_VISIBLE at a placeholder size; PlaceTree gives it its real bounds
      // before it is shown.
      HWND tree = CreateWindowExW(0, WC_TREEVIEWW, L"",
                                  WS_CHILD | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES |
                                      TVS_LINESATROOT | TVS_SHOWSELALWAYS,
                                  0, 0, 100, 100, viewer, nullptr, ModuleHandle(), nullptr);
      if (tree != nullptr) {
        state.treeWindow = tree;
        state.treeBaseProc = reinterpret_cast<void*>(
            SetWindowLongPtrW(tree, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TreePanelWndProc)));
        ApplyTreeColors(state);
      }
    }
    if (state.treeWindow == nullptr) {
      state.treeVisible = false;
      return;
    }
    // During a load the scene is the loader's: the completed load fills the panel.
    if (!state.loading) FillEntityTree(state);
    PlaceTree(state);
    ShowWindow(TreeOf(state), SW_SHOW);
  }
  if (state.glContext != nullptr) {
    // glViewport acts on the thread's current context, so this window's context is made current
    // first.
    wglMakeCurrent(static_cast<HDC>(state.deviceContext), static_cast<HGLRC>(state.glContext));
    glViewport(0, 0, GetViewportWidth(state), state.clientHeight);
  }
  InvalidateRect(viewer, nullptr, FALSE);
}

LRESULT CALLBACK TreePanelWndProc(HWND tree, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND viewer = GetParent(tree);
  PluginState* state = StateOfWindow(viewer);
  // treeBaseProc is still null until the subclassing call has returned and its result is stored,
  // so messages in that gap get default handling.
  if (state == nullptr || state->treeBaseProc == nullptr) {
    return DefWindowProcW(tree, message, wParam, lParam);
  }
  switch (message) {
    case WM_SETCURSOR:
      if (LOWORD(lParam) == HTCLIENT) {
        // The message carries a hit-test code, not a position, so the cursor is queried. The left
        // strip of the panel serves as the splitter; returning 1 stops the control from setting
        // its own cursor.
        POINT cursor;
        GetCursorPos(&cursor);
        ScreenToClient(tree, &cursor);
        if (cursor.x <= state->splitterWidth) {
          SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
          return 1;
        }
      }
      break;
    case WM_KEYDOWN:
      switch (wParam) {
        case 'B':
        case 'D':
        case 'G':
        case 'H':
        case 'O':
        case 'S':
        case 'T':
          // Posted, so the viewer handles the key after this procedure has returned.
          PostMessageW(viewer, WM_KEYDOWN, wParam, lParam);
          return 0;
        case VK_RETURN:
          PostMessageW(viewer, kZoomToSelectionMessage, 0, 0);
          return 0;
        case VK_ESCAPE:
          ToggleTreePanel(viewer, *state);
          return 0;
        default:
          break;
      }
      break;
    case WM_LBUTTONDOWN: {
      // The casts through short keep the sign of coordinates left of or above the client area.
      POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (point.x <= state->splitterWidth) {
        // The viewer expects its own client coordinates: with the panel at x = 700, a press at 3
        // becomes 703. It is sent rather than posted, so the viewer has handled the press before
        // this returns.
        MapWindowPoints(tree, viewer, &point, 1);
        SendMessageW(viewer, WM_LBUTTONDOWN, wParam, MAKELPARAM(point.x, point.y));
        return 0;
      }
      break;
    }
    default:
      break;
  }
  // CallWindowProcW is needed because the saved value may be a handle rather than a directly
  // callable address.
  return CallWindowProcW(reinterpret_cast<WNDPROC>(state->treeBaseProc), tree, message, wParam,
                         lParam);
}

}  // namespace viewer
