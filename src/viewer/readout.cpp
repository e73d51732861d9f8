// The read-out of one mesh's element: type and number, name and GUIDs, geometry, colour and
// property sets, for the hover panel (with a budget of property lines) and the clipboard.
#include <algorithm>

#include "viewer.h"

namespace viewer {

namespace {

// Takes in tabs and line breaks, so a name or value from the model cannot split its read-out line.
bool IsControlUnit(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

// The state of one BuildReadoutLines call while it lists properties.
struct PropertyListing {
  // Negative means no limit.
  int64_t budget = -1;
  size_t shown = 0;
  // Set by the first leaf beyond the budget; every later call then returns at once, which unwinds
  // the recursion without adding lines.
  bool stop = false;
  std::vector<std::u16string>* lines = nullptr;
};

// Walks the property tree depth first, a parent's line before its children's. The indent is two
// spaces at depth 0 and two more for each level.
void AppendPropertyLines(PropertyListing& listing, const vantrel::IFCProperty& property,
                         size_t depth) {
  if (listing.stop) return;
  std::u16string line(2 * depth + 2, u' ');
  line += Utf8ToDisplayText(property.name);
  if (property.children.empty()) {
    // Tested before counting, so `shown` stays at the number of leaves listed: with a budget of 3
    // the fourth leaf stops the listing and `shown` remains 3.
    if (listing.budget >= 0 && listing.shown >= static_cast<size_t>(listing.budget)) {
      listing.stop = true;
      return;
    }
    ++listing.shown;
    line += u": ";
    line += Utf8ToDisplayText(property.value);
    if (!property.unit.empty()) {
      line += u' ';
      line += Utf8ToDisplayText(property.unit);
    }
    listing.lines->push_back(std::move(line));
    return;
  }
  // A complex property's own line does not count against the budget.
  listing.lines->push_back(std::move(line));
  for (const vantrel::IFCProperty& child : property.children) {
    AppendPropertyLines(listing, child, depth + 1);
  }
}

}  // namespace

std::u16string Utf8ToDisplayText(std::string_view utf8) {
  if (utf8.empty()) return {};
  std::u16string text = platform::Utf8ToUtf16(utf8);
  // Works on UTF-16 units after the conversion; surrogates lie outside the removed ranges, so
  // pairs stay whole.
  std::erase_if(text, IsControlUnit);
  return text;
}

bool IsBlankUnit(char16_t unit) {
  return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20 || unit == 0x85 || unit == 0xA0 ||
         unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 || unit == 0x2029 ||
         unit == 0x202F || unit == 0x205F || unit == 0x3000;
}

// A leaf here is what AppendPropertyLines charges to the budget, a property without children. The
// two must agree, or the closing "more" figure would be wrong.
void CountPropertyLeaves(const vantrel::IFCProperty& property, size_t& total) {
  if (property.children.empty()) {
    ++total;
    return;
  }
  for (const vantrel::IFCProperty& child : property.children) CountPropertyLeaves(child, total);
}

// Appends to `lines` without clearing it. `meshIndex` must be in range, as it is used unchecked;
// BuildPropertiesText tests it first.
void BuildReadoutLines(const model::RenderScene& scene, size_t meshIndex, int64_t budget,
                       std::vector<std::u16string>& lines) {
  const model::RenderMesh& mesh = scene.meshes[meshIndex];
  std::u16string heading = platform::Utf8ToUtf16(mesh.typeName);
  heading += FormatFigures(256, " (#%u)", mesh.elementId);
  lines.push_back(heading.substr(0, 255));

  if (const model::ElementInfo* info = scene.elementInfo.find(mesh.elementId)) {
    const std::u16string name = Utf8ToDisplayText(info->name);
    // True for an empty name too, so a missing name and one of blanks alone show the same sign.
    if (std::all_of(name.begin(), name.end(), IsBlankUnit)) {
      lines.emplace_back(u"Name: \U0001F6C7");
    } else {
      lines.push_back(u"Name: " + name);
    }
    if (!info->ifcGuid.empty()) lines.push_back(u"IFC GUID: " + Utf8ToDisplayText(info->ifcGuid));
    if (!info->expandedGuid.empty()) {
      lines.push_back(u"Original GUID: " + Utf8ToDisplayText(info->expandedGuid));
    }
  }

  const size_t vertexCount = mesh.vertices.size() / 6;
  // Shown counting from one: index 0 of 12 meshes reads 1 / 12.
  const size_t position = meshIndex + 1;
  const size_t meshCount = scene.meshes.size();
  if (mesh.isPoints) {
    lines.push_back(FormatFigures(256, "Type: Points  |  Vertices: %zu  |  Mesh: %zu / %zu",
                                  vertexCount, position, meshCount));
  } else if (mesh.isPolyline) {
    lines.push_back(FormatFigures(256, "Type: Polyline  |  Vertices: %zu  |  Mesh: %zu / %zu",
                                  vertexCount, position, meshCount));
  } else {
    lines.push_back(FormatFigures(256, "Triangles: %zu  |  Vertices: %zu  |  Mesh: %zu / %zu",
                                  mesh.indices.size() / 3, vertexCount, position, meshCount));
  }
  lines.push_back(FormatFigures(256, "Color: (%.2f, %.2f, %.2f, %.2f)%s", mesh.colour.r,
                                mesh.colour.g, mesh.colour.b, mesh.colour.a,
                                mesh.vertexColours.empty() ? "" : " + per-vertex"));

  const std::vector<model::PropertySetEntry>* sets = scene.propertySets.find(mesh.elementId);
  if (sets == nullptr || sets->empty()) return;
  lines.emplace_back(u"---");
  size_t total = 0;
  // The total serves only the closing line, which appears only when a budget stopped the listing,
  // so an unlimited call skips this walk.
  if (budget >= 0) {
    for (const model::PropertySetEntry& set : *sets) {
      for (const vantrel::IFCProperty& property : set.properties) {
        CountPropertyLeaves(property, total);
      }
    }
  }
  PropertyListing listing;
  listing.budget = budget;
  listing.lines = &lines;
  for (const model::PropertySetEntry& set : *sets) {
    // Tested before the heading, so sets after the stop leave no empty "PSet" line.
    if (listing.stop) break;
    lines.push_back(u"PSet: " + Utf8ToDisplayText(set.name));
    for (const vantrel::IFCProperty& property : set.properties) {
      AppendPropertyLines(listing, property, 0);
    }
  }
  // With 12 leaves and a budget of 10 this reads "... and 2 more". Complex properties are in
  // neither figure.
  if (listing.stop) lines.push_back(FormatFigures(256, "... and %zu more", total - listing.shown));
}

// Lists every property, since the budget is -1, and joins the lines with CR LF between them and
// none at the end. An index outside the scene gives an empty text.
std::u16string BuildPropertiesText(const model::RenderScene& scene, int64_t meshIndex) {
  if (meshIndex < 0 || static_cast<uint64_t>(meshIndex) >= scene.meshes.size()) return {};
  std::vector<std::u16string> lines;
  BuildReadoutLines(scene, static_cast<size_t>(meshIndex), -1, lines);
  std::u16string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) text += u"\r\n";
    text += lines[i];
  }
  return text;
}

}  // namespace viewer
