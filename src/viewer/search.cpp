// The element search of the host's find command: the query of a search text, the elements in
// ExpressID order, the matching of numbers and texts, and the order of the visit.
#include <algorithm>

#include "viewer.h"

namespace viewer {

namespace {

bool IsTrimmed(char16_t unit) { return unit == u' ' || unit == u'\t'; }

// The number of a text of decimal digits after at most one "#"; std::nullopt for anything
// else, a lone "#" and values above 4294967295.
std::optional<ExpressID> ParseExpressId(std::u16string_view text) {
  if (!text.empty() && text.front() == u'#') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char16_t unit : text) {
    if (unit < u'0' || unit > u'9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(unit - u'0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<ExpressID>(value);
}

// The needle at `at` is a whole word of `text`: no word unit just before or after it.
bool IsWholeWordAt(std::u16string_view text, size_t at, size_t length) {
  if (at > 0 && IsWordUnit(text[at - 1])) return false;
  const size_t end = at + length;
  return end >= text.size() || !IsWordUnit(text[end]);
}

}  // namespace

std::optional<SearchQuery> ParseSearchQuery(std::u16string_view text, int flags) {
  while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  SearchQuery query;
  query.matchCase = (flags & kSearchMatchCase) != 0;
  query.wholeWords = (flags & kSearchWholeWords) != 0;
  if (const std::optional<ExpressID> number = ParseExpressId(text)) {
    query.numeric = true;
    query.number = *number;
  }
  // A numeric text keeps its "#": it is also searched as text.
  query.needle = std::u16string(text);
  if (!query.matchCase) LowerCaseText(query.needle);
  return query;
}

std::vector<SearchElement> ListSearchElements(const model::RenderScene& scene) {
  std::vector<SearchElement> elements;
  elements.reserve(scene.meshes.size());
  for (const model::RenderMesh& mesh : scene.meshes) {
    if (mesh.elementId != 0) elements.push_back({mesh.elementId, &mesh.typeName});
  }
  // Stable: among the meshes of one element the first in the scene's order stays first.
  std::stable_sort(elements.begin(), elements.end(),
                   [](const SearchElement& a, const SearchElement& b) { return a.id < b.id; });
  elements.erase(
      std::unique(elements.begin(), elements.end(),
                  [](const SearchElement& a, const SearchElement& b) { return a.id == b.id; }),
      elements.end());
  return elements;
}

bool MatchSearchText(const SearchQuery& query, std::string_view utf8) {
  if (utf8.empty() || query.needle.empty()) return false;
  std::u16string text = Utf8ToDisplayText(utf8);
  if (!query.matchCase) LowerCaseText(text);
  const std::u16string_view view(text);
  size_t at = view.find(query.needle);
  while (at != std::u16string_view::npos) {
    if (!query.wholeWords || IsWholeWordAt(view, at, query.needle.size())) return true;
    at = view.find(query.needle, at + 1);
  }
  return false;
}

bool MatchElementText(const SearchQuery& query, ExpressID id, std::string_view typeName,
                      const model::RenderScene& scene) {
  if (query.numeric && query.number == id) return true;
  if (MatchSearchText(query, typeName)) return true;
  const model::ElementInfo* info = scene.elementInfo.find(id);
  return info != nullptr &&
         (MatchSearchText(query, info->name) || MatchSearchText(query, info->ifcGuid) ||
          MatchSearchText(query, info->expandedGuid));
}

ExpressID FindSearchHit(const model::RenderScene& scene, const SearchQuery& query, int flags,
                        ExpressID selectedId) {
  const std::vector<SearchElement> elements = ListSearchElements(scene);
  if (elements.empty()) return 0;
  const size_t count = elements.size();
  const auto selected =
      std::lower_bound(elements.begin(), elements.end(), selectedId,
                       [](const SearchElement& element, ExpressID id) { return element.id < id; });
  const bool present = selectedId != 0 && selected != elements.end() && selected->id == selectedId;
  const size_t selectedAt = present ? static_cast<size_t>(selected - elements.begin()) : 0;
  const bool fromStart = (flags & kSearchFindFirst) != 0 || !present;
  const bool backwards = (flags & kSearchBackwards) != 0;
  for (size_t k = 0; k < count; ++k) {
    size_t index;
    if (backwards) {
      index = fromStart ? count - 1 - k : (selectedAt + count - 1 - k) % count;
    } else {
      index = fromStart ? k : (selectedAt + 1 + k) % count;
    }
    const SearchElement& element = elements[index];
    if (MatchElementText(query, element.id, *element.typeName, scene)) return element.id;
  }
  return 0;
}

}  // namespace viewer
