// Display colours found by walking style, presentation and material entities down to an
// IfcColourRgb or IfcDraughtingPreDefinedColour.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "geometry.h"

namespace geometry {
namespace {

using reader::TokenKind;

struct NamedColour {
  std::string_view name;
  glm::dvec4 rgba;
};

// GetColor's name lookup compares these entries exactly and in lower case, so a name spelled in
// another case or absent here has no colour. All eight are opaque.
constexpr NamedColour kPreDefinedColours[] = {
    {"black", {0.0, 0.0, 0.0, 1.0}},  {"red", {1.0, 0.0, 0.0, 1.0}},
    {"green", {0.0, 1.0, 0.0, 1.0}},  {"blue", {0.0, 0.0, 1.0, 1.0}},
    {"yellow", {1.0, 1.0, 0.0, 1.0}}, {"magenta", {1.0, 0.0, 1.0, 1.0}},
    {"cyan", {0.0, 1.0, 1.0, 1.0}},   {"white", {1.0, 1.0, 1.0, 1.0}},
};

}  // namespace

// The guard lives until this call returns, so it covers the whole recursion that ComputeColor
// starts. A cycle or too deep a nesting gives the same empty result as a style without colour, and
// a caller working through a list simply goes on to its next entry.
std::optional<glm::dvec4> GeometryReader::GetColor(ExpressID styleId) {
  spdlog::debug("[GetColor({})]", styleId);
  CycleGuard guard(colorsInProgress_, styleId, kMaxColorDepth);
  if (guard.Cyclic()) {
    spdlog::error("[GetColor()] style #{} refers to itself", styleId);
    return std::nullopt;
  }
  if (guard.TooDeep()) {
    spdlog::error("[GetColor()] styles nested deeper than {} at #{}", kMaxColorDepth, styleId);
    return std::nullopt;
  }
  return ComputeColor(styleId, lineStore_->GetLineType(styleId));
}

// Entries after the first one that yields a colour are not visited. An empty list, or one whose
// entries all lack a colour, gives nullopt.
std::optional<glm::dvec4> GeometryReader::FirstColorOfList(ExpressID styleId, uint32_t slot) {
  reader::LineStore& store = *lineStore_;
  store.SeekLineArgument(styleId, slot);
  // The positions are read before any recursion moves the cursor, into the list of this
  // nesting level: deeper levels take the next ones, and a deque never moves a list it holds.
  const size_t depth = colorsInProgress_.size();
  // Depth 3 needs four lists, indices 0 to 3. The deque only grows here, so a level reached before
  // reuses its list.
  if (colorPositions_.size() <= depth) colorPositions_.resize(depth + 1);
  std::vector<TapePos>& positions = colorPositions_[depth];
  store.GetSetArgument(positions);
  for (TapePos position : positions) {
    // The entry is read by its stored position, so it does not matter where the recursion of the
    // previous entry left the cursor.
    std::optional<glm::dvec4> colour = GetColor(store.GetRefArgumentAt(position));
    if (colour) return colour;
  }
  return std::nullopt;
}

// Colour entities end the walk; the other types follow one reference or a list of them. Each step
// down goes back through GetColor, never straight to this method, so that the cycle and depth
// checks see every level. Slots count from 0.
std::optional<glm::dvec4> GeometryReader::ComputeColor(ExpressID styleId, TypeCode type) {
  reader::LineStore& store = *lineStore_;
  auto colorOfSlot = [&](uint32_t slot) -> std::optional<glm::dvec4> {
    store.SeekLineArgument(styleId, slot);
    // An optional reference left out ("$", as the Material of a layer of air) has no colour.
    if (store.PeekKind() != TokenKind::REF) return std::nullopt;
    return GetColor(store.GetRefArgument());
  };

  if (type == ifc::IFCCOLOURRGB) {
    glm::dvec4 rgba(0.0, 0.0, 0.0, 1.0);
    for (uint32_t channel = 0; channel < 3; ++channel) {
      // Slot 0 of IfcColourRgb is its Name, so red, green and blue sit in slots 1 to 3: channel 2
      // reads slot 3. Alpha stays 1.
      store.SeekLineArgument(styleId, channel + 1);
      rgba[channel] = store.GetRealArgument();
    }
    return rgba;
  }
  if (type == ifc::IFCDRAUGHTINGPREDEFINEDCOLOUR) {
    store.SeekLineArgument(styleId, 0);
    std::string_view name = store.GetTextArgument();
    for (const NamedColour& entry : kPreDefinedColours) {
      if (entry.name == name) return entry.rgba;
    }
    return std::nullopt;
  }
  if (type == ifc::IFCSURFACESTYLESHADING || type == ifc::IFCSURFACESTYLERENDERING) {
    std::optional<glm::dvec4> colour = colorOfSlot(0);
    // Resolving the colour moved the cursor, so the line is sought again. A transparency of 0.25
    // gives alpha 0.75; a token that is not a REAL, such as "$", leaves the alpha the colour came
    // with.
    store.SeekLineArgument(styleId, 1);
    if (store.PeekKind() != TokenKind::REAL) return colour;
    double transparency = store.GetRealArgument();
    if (!colour) return std::nullopt;
    colour->a = 1.0 - transparency;
    return colour;
  }
  if (type == ifc::IFCSURFACESTYLE) return FirstColorOfList(styleId, 2);
  if (type == ifc::IFCSTYLEDITEM) return FirstColorOfList(styleId, 1);
  if (type == ifc::IFCPRESENTATIONSTYLEASSIGNMENT) return FirstColorOfList(styleId, 0);
  if (type == ifc::IFCSTYLEDREPRESENTATION) return FirstColorOfList(styleId, 3);
  if (type == ifc::IFCFILLAREASTYLE) return FirstColorOfList(styleId, 1);
  if (type == ifc::IFCFILLAREASTYLEHATCHING) return colorOfSlot(0);
  if (type == ifc::IFCCURVESTYLE) {
    // CurveColour is the fourth attribute; a typed CurveWidth before it takes two slots.
    store.SeekLineArgument(styleId, 2);
    // With IFCPOSITIVELENGTHMEASURE(0.5) the keyword is slot 2 and its value slot 3, which puts
    // the colour in slot 4; with "$" it is in slot 3. Reading the token moves the cursor, hence
    // the second seek.
    uint32_t colourSlot = store.ReadTokenKind() == TokenKind::KEYWORD ? 4 : 3;
    store.SeekLineArgument(styleId, colourSlot);
    if (store.PeekKind() != TokenKind::REF) return std::nullopt;
    return GetColor(store.GetRefArgument());
  }
  if (type == ifc::IFCMATERIAL) {
    // A material's own line does not name its representations, so they come from the index built
    // over the relations. The first representation with a colour decides.
    const auto* definitions = index_->materialDefinitions.find(styleId);
    if (!definitions) return std::nullopt;
    // The relation maps are read-only while meshing, so the list stays where it is.
    for (const auto& [definitionId, representationId] : *definitions) {
      std::optional<glm::dvec4> colour = GetColor(representationId);
      if (colour) return colour;
    }
    return std::nullopt;
  }
  if (type == ifc::IFCMATERIALLAYER) return colorOfSlot(0);
  if (type == ifc::IFCMATERIALLAYERSET) return FirstColorOfList(styleId, 0);
  if (type == ifc::IFCMATERIALLAYERSETUSAGE) return colorOfSlot(0);
  if (type == ifc::IFCMATERIALPROFILE) return colorOfSlot(2);
  if (type == ifc::IFCMATERIALPROFILESET) return FirstColorOfList(styleId, 2);
  if (type == ifc::IFCMATERIALPROFILESETUSAGE) return colorOfSlot(0);
  if (type == ifc::IFCMATERIALCONSTITUENT) return colorOfSlot(2);
  if (type == ifc::IFCMATERIALCONSTITUENTSET) return FirstColorOfList(styleId, 2);
  if (type == ifc::IFCMATERIALLIST) {
    store.SeekLineArgument(styleId, 0);
    const size_t depth = colorsInProgress_.size();
    if (colorPositions_.size() <= depth) colorPositions_.resize(depth + 1);
    std::vector<TapePos>& positions = colorPositions_[depth];
    store.GetSetArgument(positions);
    // Unlike the other lists, the last entry with a colour wins, so every entry is visited: red,
    // none, blue gives blue, and red, none gives red.
    std::optional<glm::dvec4> last;
    for (TapePos position : positions) {
      std::optional<glm::dvec4> colour = GetColor(store.GetRefArgumentAt(position));
      if (colour) last = colour;
    }
    return last;
  }

  spdlog::error("[GetColor()] unexpected style type {}", styleId);
  return std::nullopt;
}

}  // namespace geometry
