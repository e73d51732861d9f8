// The host's find command on a viewer window: the hit becomes the selection, in the tree panel
// too, and is framed.
#include "viewer_internal.h"

namespace viewer {

namespace {

bool SearchElements(HWND viewer, PluginState& state, const SearchQuery& query, int flags) {
  const ExpressID hit = FindSearchHit(state.scene, query, flags, state.selectedId);
  if (hit == 0) return false;
  state.selectedId = hit;
  SelectTreeItemByExpressID(state, hit);
  ZoomToSelectedElement(state);
  InvalidateRect(viewer, nullptr, FALSE);
  return true;
}

}  // namespace

int SearchViewerText(HWND viewer, const wchar_t* text, int flags) {
  if (viewer == nullptr || text == nullptr) return 1;
  PluginState* state = StateOfWindow(viewer);
  // The scene belongs to the loader while a load runs.
  if (state == nullptr || state->loading) return 1;
  const std::optional<SearchQuery> query =
      ParseSearchQuery(reinterpret_cast<const char16_t*>(text), flags);
  if (!query) return 1;
  return SearchElements(viewer, *state, *query, flags) ? 0 : 1;
}

}  // namespace viewer
