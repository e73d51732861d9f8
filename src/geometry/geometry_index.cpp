// The per-worker geometry index: relation maps over the whole model (openings through
// aggregation, styles, materials with type inheritance) and the project's unit scales.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "geometry.h"
#include "geometry_internal.h"

namespace geometry {

using reader::TokenKind;

namespace {

// Files each opening under its element as the relations state it, with no check for repeats. It
// has to run before BuildAggregates, which takes these direct entries as the seeds it spreads to
// the parts.
void BuildVoids(reader::LineStore& store, RelationMaps& index) {
  for (ExpressID relId : store.IdsOfType(ifc::IFCRELVOIDSELEMENT)) {
    ExpressID elementId = store.GetRefAt(relId, 4);
    ExpressID openingId = store.GetRefAt(relId, 5);
    index.voids[elementId].push_back(openingId);
  }
}

// Collects the parts of each whole, then copies openings from wholes to parts until a sweep adds
// nothing. With 10 made of 11 and 11 made of 12, an opening of 10 reaches 12 in one sweep if 10 is
// visited before 11. Otherwise it takes two. One more sweep without changes ends the loop.
void BuildAggregates(reader::LineStore& store, RelationMaps& index,
                     std::vector<TapePos>& positions) {
  for (ExpressID relId : store.IdsOfType(ifc::IFCRELAGGREGATES)) {
    ExpressID wholeId = store.GetRefAt(relId, 4);
    store.ListAt(relId, 5, positions);
    // Several relations may name the same whole; their parts all append to this one list.
    std::vector<ExpressID>& parts = index.aggregates[wholeId];
    for (TapePos position : positions) parts.push_back(store.GetRefArgumentAt(position));
  }
  // Openings flow down through any depth of aggregation; each sweep only adds openings not
  // yet listed, so the sweeps end even when aggregation is cyclic.
  std::vector<ExpressID> wholeOpenings;
  bool changed = true;
  while (changed) {
    changed = false;
    for (const auto& [wholeId, parts] : index.aggregates) {
      const std::vector<ExpressID>* openings = index.voids.find(wholeId);
      if (!openings || openings->empty()) continue;
      // Copied because try_emplace below inserts into the same map, after which `openings` may no
      // longer point at the list.
      wholeOpenings = *openings;
      for (ExpressID partId : parts) {
        auto [partOpenings, inserted] = index.voids.try_emplace(partId);
        for (ExpressID openingId : wholeOpenings) {
          // A list that was just inserted is empty, so the search is skipped and the whole's
          // openings are copied as they stand. For a list that existed before, the search is what
          // keeps `changed` false once everything has arrived.
          if (!inserted && std::find(partOpenings->begin(), partOpenings->end(), openingId) !=
                               partOpenings->end()) {
            continue;
          }
          partOpenings->push_back(openingId);
          changed = true;
        }
      }
    }
  }
}

// Maps a geometry item to pairs of styled item id and style id. An item styled by several lines
// collects the pairs of all of them.
void BuildStyledItems(reader::LineStore& store, RelationMaps& index,
                      std::vector<TapePos>& positions) {
  for (ExpressID styledId : store.IdsOfType(ifc::IFCSTYLEDITEM)) {
    // Without a reference in argument 0 there is no item to file the styles under, so the line is
    // skipped.
    if (store.SeekKind(styledId, 0) != TokenKind::REF) continue;
    // Reads the token SeekKind has just moved to, so it must come before ListAt moves the tape on.
    ExpressID itemId = store.GetRefArgument();
    store.ListAt(styledId, 1, positions);
    auto& styles = index.styledItems[itemId];
    for (TapePos position : positions) {
      styles.emplace_back(styledId, store.GetRefArgumentAt(position));
    }
  }
}

// Works in two passes: materials tied directly to an object or type, then those an object takes
// over from its type. The first pass must be complete before the second, which treats an existing
// entry as the object's own material. If relation 40 gives type 7 material 30, object 8 of that
// type gets the pair (40, 30) unless it already has an entry.
void BuildMaterialAssociations(reader::LineStore& store, RelationMaps& index,
                               std::vector<TapePos>& positions) {
  for (ExpressID relId : store.IdsOfType(ifc::IFCRELASSOCIATESMATERIAL)) {
    ExpressID materialId = store.GetRefAt(relId, 5);
    store.ListAt(relId, 4, positions);
    for (TapePos position : positions) {
      ExpressID objectId = store.GetRefArgumentAt(position);
      index.materialAssociations[objectId].emplace_back(relId, materialId);
    }
  }
  // Held apart from the index until the loop ends. Written straight into it, the pairs from a
  // first type would look like the object's own and block those from a second type.
  PairRelationMap inherited;
  for (ExpressID relId : store.IdsOfType(ifc::IFCRELDEFINESBYTYPE)) {
    ExpressID typeId = store.GetRefAt(relId, 5);
    const auto* typePairs = index.materialAssociations.find(typeId);
    if (!typePairs) continue;
    store.ListAt(relId, 4, positions);
    for (TapePos position : positions) {
      ExpressID objectId = store.GetRefArgumentAt(position);
      if (index.materialAssociations.contains(objectId)) continue;
      // Only `inherited` grows here, so the type's pairs stay where they are.
      auto& objectPairs = inherited[objectId];
      objectPairs.insert(objectPairs.end(), typePairs->begin(), typePairs->end());
    }
  }
  // These objects had no entry of their own during the loop above, so each target list starts out
  // empty.
  for (auto& [objectId, pairs] : inherited) {
    auto& target = index.materialAssociations[objectId];
    target.insert(target.end(), pairs.begin(), pairs.end());
  }
}

// Maps a material to pairs of definition id and representation id, appending when several
// definitions name the same material.
void BuildMaterialDefinitions(reader::LineStore& store, RelationMaps& index,
                              std::vector<TapePos>& positions) {
  for (ExpressID defId : store.IdsOfType(ifc::IFCMATERIALDEFINITIONREPRESENTATION)) {
    store.ListAt(defId, 2, positions);
    // The positions are absolute, so reading the material reference afterwards is safe.
    ExpressID materialId = store.GetRefAt(defId, 3);
    auto& representations = index.materialDefinitions[materialId];
    for (TapePos position : positions) {
      representations.emplace_back(defId, store.GetRefArgumentAt(position));
    }
  }
}

// UnitType, Prefix (only an enumeration) and Name of a named unit, copied.
struct NamedUnit {
  std::string unitType;
  // Stays empty when the unit has no prefix, which GetSIPrefixFactor turns into a factor of 1.
  std::string prefix;
  std::string name;
};

NamedUnit ReadNamedUnit(reader::LineStore& store, ExpressID unitId) {
  NamedUnit unit;
  if (store.SeekKind(unitId, 1) != TokenKind::LINE_END) unit.unitType = store.ReadEnumText();
  // Tested for an enumeration, not just for the end of the line, because an unprefixed unit holds
  // a null token here.
  if (store.SeekKind(unitId, 2) == TokenKind::ENUMERATION) unit.prefix = store.ReadEnumText();
  if (store.SeekKind(unitId, 3) != TokenKind::LINE_END) unit.name = store.ReadEnumText();
  return unit;
}

// 0 stands for "no reference" in the callers below. The range test comes before HasLine, so
// HasLine is asked only about ids up to MaxId.
bool IsValidLine(reader::LineStore& store, ExpressID id) {
  return id != 0 && id <= store.MaxId() && store.HasLine(id);
}

}  // namespace

// Compares whole names exactly, upper case included, so "milli" counts as unknown and gives 1.0.
double GetSIPrefixFactor(std::string_view prefix) {
  struct Prefix {
    std::string_view name;
    double factor;
  };
  static constexpr Prefix kPrefixes[] = {
      {"EXA", 1e18},  {"PETA", 1e15},  {"TERA", 1e12},   {"GIGA", 1e9},
      {"MEGA", 1e6},  {"KILO", 1e3},   {"HECTO", 100},   {"DECA", 10},
      {"DECI", 0.1},  {"CENTI", 0.01}, {"MILLI", 1e-3},  {"MICRO", 1e-6},
      {"NANO", 1e-9}, {"PICO", 1e-12}, {"FEMTO", 1e-15}, {"ATTO", 1e-18},
  };
  for (const Prefix& entry : kPrefixes) {
    if (entry.name == prefix) return entry.factor;
  }
  return 1.0;
}

// Follows project, unit assignment and units, multiplying factors into the scales. An inch defined
// as 25.4 of a MILLI METRE gives 0.001 * 25.4 = 0.0254. Each early return hands back the scales as
// UnitScales initialises them, and a bad conversion unit is logged and skipped without ending the
// walk.
UnitScales ReadLinearScalingFactor(reader::LineStore& store) {
  UnitScales scales;
  double& lengthScale = scales.lengthScale;
  double& angleScale = scales.angleScale;
  std::string& angleUnitName = scales.angleUnitName;
  const reader::IdList& projects = store.IdsOfType(ifc::IFCPROJECT);
  // Several projects end here as well as none, since no single unit assignment could then be
  // chosen.
  if (projects.size() != 1) {
    spdlog::error("[ReadLinearScalingFactor()] unexpected empty ifc project");
    return scales;
  }
  if (store.SeekKind(projects[0], 8) != TokenKind::REF) return scales;
  ExpressID assignmentId = store.GetRefArgument();
  if (store.SeekKind(assignmentId, 0) != TokenKind::SET_BEGIN) return scales;
  // All positions are collected first, because reading a unit moves the tape away from this list.
  std::vector<TapePos> units = store.GetSetArgument();
  std::vector<TapePos> values;
  for (TapePos position : units) {
    ExpressID unitId = store.GetRefArgumentAt(position);
    if (unitId == 0) continue;
    TypeCode type = store.GetLineType(unitId);
    if (type == ifc::IFCSIUNIT) {
      NamedUnit unit = ReadNamedUnit(store, unitId);
      if (unit.unitType == "LENGTHUNIT" && unit.name == "METRE") {
        lengthScale *= GetSIPrefixFactor(unit.prefix);
      } else if (unit.unitType == "PLANEANGLEUNIT") {
        angleUnitName = unit.name;
      }
    } else if (type == ifc::IFCCONVERSIONBASEDUNIT) {
      std::string unitType;
      if (store.SeekKind(unitId, 1) != TokenKind::LINE_END) unitType = store.ReadEnumText();
      ExpressID measureId =
          store.SeekKind(unitId, 3) == TokenKind::REF ? store.GetRefArgument() : 0;
      if (!IsValidLine(store, measureId)) {
        spdlog::error("[ReadLinearScalingFactor()] conversion unit references missing line #{}",
                      measureId);
        continue;
      }
      // A typed value such as IFCLENGTHMEASURE(0.3048) takes two argument places: the keyword at 0
      // and its bracketed number at 1. The unit reference therefore follows at 2.
      store.ListAt(measureId, 1, values);
      ExpressID componentId =
          store.SeekKind(measureId, 2) == TokenKind::REF ? store.GetRefArgument() : 0;
      double ratio = 0.0;
      bool ratioRead = false;
      if (!values.empty()) {
        // Looking up the component reference moved the tape, so it has to go back to the number.
        store.Tape().SeekTo(values[0]);
        ratioRead = store.ReadNumber(ratio);
      }
      // A ratio that is not a positive finite number would make every scaled tolerance
      // infinite or negative, so it counts as no valid ratio.
      if (!IsValidLine(store, componentId) || values.empty() || !ratioRead ||
          !std::isfinite(ratio) || !(ratio > 0.0)) {
        spdlog::error(
            "[ReadLinearScalingFactor()] conversion unit has no valid ratio or scale reference "
            "#{}",
            measureId);
        continue;
      }
      NamedUnit component = ReadNamedUnit(store, componentId);
      if (component.unitType == "LENGTHUNIT" && component.name == "METRE") {
        lengthScale *= GetSIPrefixFactor(component.prefix);
      }
      // The ratio counts only for length and plane angle. An area unit based on square metres
      // matches neither this test nor the METRE test above and leaves both scales alone.
      if (unitType == "LENGTHUNIT") {
        lengthScale *= ratio;
      } else if (unitType == "PLANEANGLEUNIT") {
        angleScale *= ratio;
      }
    }
  }
  return scales;
}

// `maps` must not be null. It is null after the move, so the other members are initialised through
// `relations`, which must stay declared ahead of them because members initialise in declaration
// order.
GeometryIndex::GeometryIndex(std::shared_ptr<const RelationMaps> maps)
    : relations(std::move(maps)),
      voids(relations->voids),
      aggregates(relations->aggregates),
      styledItems(relations->styledItems),
      materialAssociations(relations->materialAssociations),
      materialDefinitions(relations->materialDefinitions) {}

// Scans the whole store once per relation type, reusing one scratch list of positions. The result
// is pointer-to-const, so several indexes can share it without changing it.
std::shared_ptr<const RelationMaps> BuildRelationMaps(reader::LineStore& lineStore) {
  auto maps = std::make_shared<RelationMaps>();
  std::vector<TapePos> positions;
  positions.reserve(16);
  BuildVoids(lineStore, *maps);
  BuildAggregates(lineStore, *maps, positions);
  BuildStyledItems(lineStore, *maps, positions);
  BuildMaterialAssociations(lineStore, *maps, positions);
  BuildMaterialDefinitions(lineStore, *maps, positions);
  maps->units = ReadLinearScalingFactor(lineStore);
  return maps;
}

// Builds new maps on every call. Use the other overload to share maps that exist already.
GeometryIndex MakeGeometryIndex(reader::LineStore& lineStore) {
  return MakeGeometryIndex(lineStore, BuildRelationMaps(lineStore));
}

// Keeps the address of `lineStore`, so the store must outlive the index. The maps hold bare ids
// and make sense only with a store of the same model.
GeometryIndex MakeGeometryIndex(reader::LineStore& lineStore,
                                std::shared_ptr<const RelationMaps> maps) {
  GeometryIndex index(std::move(maps));
  index.lineStore = &lineStore;
  index.lengthScale = index.relations->units.lengthScale;
  index.angleScale = index.relations->units.angleScale;
  index.angleUnitName = index.relations->units.angleUnitName;
  return index;
}

}  // namespace geometry
