// Units and property sets: the project's unit texts, every element's property sets with their
// values formatted from the tokens, and the unit symbols of the SI names, prefixes and measure
// types.
#include <fast_float/fast_float.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

#include "ifc_shared.h"
#include "model_internal.h"

namespace model {

namespace {

using reader::TokenKind;
using vantrel::IFCProperty;

// Spelled out as UTF-8 bytes. FormatValue returns these and also compares the text of a typed
// value's inner part with them, so a boolean already turned into a glyph is still recognised one
// level up.
constexpr const char* kEmptyGlyph = "\xF0\x9F\x9B\x87";  // U+1F6C7
constexpr const char* kTrueGlyph = "\xE2\x9C\x94";       // U+2714
constexpr const char* kFalseGlyph = "\xE2\x9C\x96";      // U+2716

// Lists nested deeper than this in one value are shown as "?": the tokenizer does not bound
// nesting, and the formatting recurses.
constexpr uint32_t kMaxValueNesting = 32;

using SymbolRow = std::pair<std::string_view, std::string_view>;

// The comparison is strict, so a key that appears twice fails as well as one out of place. Being
// constexpr, it lets the assertions below the tables stop the build.
template <size_t N>
constexpr bool IsSortedByKey(const std::array<SymbolRow, N>& rows) {
  for (size_t i = 1; i < N; ++i) {
    if (!(rows[i - 1].first < rows[i].first)) return false;
  }
  return true;
}

// The array size must match the number of rows. With too few rows the rest would be filled with
// empty keys, which the sort check rejects; with too many the table does not compile. A key that
// begins another one comes first: METRE before METRE_PER_SECOND.
constexpr std::array<SymbolRow, 37> kSIUnitSymbols = {{
    {"AMPERE", "A"},
    {"BECQUEREL", "Bq"},
    {"CANDELA", "cd"},
    {"CANDELA_PER_SQUARE_METRE", "cd/m\u00B2"},
    {"COULOMB", "C"},
    {"CUBIC_METRE", "m\u00B3"},
    {"CUBIC_METRE_PER_SECOND", "m\u00B3/s"},
    {"DEGREE_CELSIUS", "\u00B0C"},
    {"FARAD", "F"},
    {"GRAM", "g"},
    {"GRAY", "Gy"},
    {"HENRY", "H"},
    {"HERTZ", "Hz"},
    {"JOULE", "J"},
    {"KELVIN", "K"},
    {"KILOGRAM", "kg"},
    {"LITRE", "l"},
    {"LUMEN", "lm"},
    {"LUX", "lx"},
    {"METRE", "m"},
    {"METRE_PER_SECOND", "m/s"},
    {"METRE_PER_SECOND_SQUARED", "m/s\u00B2"},
    {"MOLE", "mol"},
    {"NEWTON", "N"},
    {"OHM", "\u03A9"},
    {"PASCAL", "Pa"},
    {"RADIAN", "rad"},
    {"SECOND", "s"},
    {"SIEMENS", "S"},
    {"SIEVERT", "Sv"},
    {"SQUARE_METRE", "m\u00B2"},
    {"STERADIAN", "sr"},
    {"TESLA", "T"},
    {"VOLT", "V"},
    {"WATT", "W"},
    {"WATT_PER_SQUARE_METRE", "W/m\u00B2"},
    {"WEBER", "Wb"},
}};

// ReadProjectUnits puts these directly in front of a unit symbol: KILO and METRE give "k" + "m" =
// "km".
constexpr std::array<SymbolRow, 16> kSIPrefixSymbols = {{
    {"ATTO", "a"},
    {"CENTI", "c"},
    {"DECA", "da"},
    {"DECI", "d"},
    {"EXA", "E"},
    {"FEMTO", "f"},
    {"GIGA", "G"},
    {"HECTO", "h"},
    {"KILO", "k"},
    {"MEGA", "M"},
    {"MICRO", "\u00B5"},
    {"MILLI", "m"},
    {"NANO", "n"},
    {"PETA", "P"},
    {"PICO", "p"},
    {"TERA", "T"},
}};

// The fallback for values whose unit neither the property nor the project names. An empty symbol
// marks a measure without a unit, which callers of GetMeasureUnitSymbol see just as they see an
// unknown type.
constexpr std::array<SymbolRow, 79> kMeasureUnitSymbols = {{
    {"IFCABSORBEDDOSEMEASURE", "Gy"},
    {"IFCACCELERATIONMEASURE", "m/s\u00B2"},
    {"IFCANGULARVELOCITYMEASURE", "rad/s"},
    {"IFCAREADENSITYMEASURE", "kg/m\u00B2"},
    {"IFCAREAMEASURE", "m\u00B2"},
    {"IFCCOUNTMEASURE", ""},
    {"IFCDISTANCEMEASURE", "m"},
    {"IFCDOSEEQUIVALENTMEASURE", "Sv"},
    {"IFCDYNAMICVISCOSITYMEASURE", "Pa\u00B7s"},
    {"IFCELECTRICCAPACITANCEMEASURE", "F"},
    {"IFCELECTRICCHARGEMEASURE", "C"},
    {"IFCELECTRICCONDUCTANCEMEASURE", "S"},
    {"IFCELECTRICCURRENTMEASURE", "A"},
    {"IFCELECTRICINDUCTANCEMEASURE", "H"},
    {"IFCELECTRICRESISTANCEMEASURE", "\u03A9"},
    {"IFCELECTRICVOLTAGEMEASURE", "V"},
    {"IFCENERGYMEASURE", "J"},
    {"IFCFORCEMEASURE", "N"},
    {"IFCFREQUENCYMEASURE", "Hz"},
    {"IFCHEATFLUXDENSITYMEASURE", "W/m\u00B2"},
    {"IFCHEATINGVALUEMEASURE", "J/kg"},
    {"IFCILLUMINANCEMEASURE", "lx"},
    {"IFCKINEMATICVISCOSITYMEASURE", "m\u00B2/s"},
    {"IFCLENGTHMEASURE", "m"},
    {"IFCLINEARFORCEMEASURE", "N/m"},
    {"IFCLINEARMOMENTMEASURE", "N\u00B7m"},
    {"IFCLINEARSTIFFNESSMEASURE", "N/m"},
    {"IFCLINEARVELOCITYMEASURE", "m/s"},
    {"IFCLUMINOUSFLUXMEASURE", "lm"},
    {"IFCLUMINOUSINTENSITYDISTRIBUTIONMEASURE", "cd/m\u00B2"},
    {"IFCLUMINOUSINTENSITYMEASURE", "cd"},
    {"IFCMAGNETICFLUXDENSITYMEASURE", "T"},
    {"IFCMAGNETICFLUXMEASURE", "Wb"},
    {"IFCMASSDENSITYMEASURE", "kg/m\u00B3"},
    {"IFCMASSFLOWRATEMEASURE", "kg/s"},
    {"IFCMASSMEASURE", "kg"},
    {"IFCMASSPERLENGTHMEASURE", "kg/m"},
    {"IFCMODULUSOFELASTICITYMEASURE", "Pa"},
    {"IFCMOLECULARWEIGHTMEASURE", "g/mol"},
    {"IFCMOMENTOFINERTIAMEASURE", "m\u2074"},
    {"IFCMONETARYMEASURE", ""},
    {"IFCNONNEGATIVELENGTHMEASURE", "m"},
    {"IFCNORMALISEDRATIOMEASURE", ""},
    {"IFCNUMERICMEASURE", ""},
    {"IFCPHMEASURE", ""},
    {"IFCPLANARFORCEMEASURE", "N/m"},
    {"IFCPLANEANGLEMEASURE", "rad"},
    {"IFCPOSITIVEAREAMEASURE", "m\u00B2"},
    {"IFCPOSITIVELENGTHMEASURE", "m"},
    {"IFCPOSITIVEMASSMEASURE", "kg"},
    {"IFCPOSITIVEPLANEANGLEMEASURE", "rad"},
    {"IFCPOSITIVEPRESSUREMEASURE", "Pa"},
    {"IFCPOSITIVERATIOMEASURE", ""},
    {"IFCPOSITIVEVOLUMEMEASURE", "m\u00B3"},
    {"IFCPOWERMEASURE", "W"},
    {"IFCPRESSUREMEASURE", "Pa"},
    {"IFCRADIOACTIVITYMEASURE", "Bq"},
    {"IFCRATIOMEASURE", ""},
    {"IFCROTATIONALFREQUENCYMEASURE", "Hz"},
    {"IFCROTATIONALSTIFFNESSMEASURE", "N\u00B7m/rad"},
    {"IFCSECTIONMODULUSMEASURE", "m\u00B3"},
    {"IFCSHEARMODULUSMEASURE", "Pa"},
    {"IFCSOLIDANGLEMEASURE", "sr"},
    {"IFCSOUNDPOWERMEASURE", "W"},
    {"IFCSOUNDPRESSUREMEASURE", "Pa"},
    {"IFCSPECIFICHEATCAPACITYMEASURE", "J/(kg\u00B7K)"},
    {"IFCTEMPERATUREGRADIENTMEASURE", "K/m"},
    {"IFCTEMPERATUREMEASURE", "\u00B0C"},
    {"IFCTEMPERATURERATEOFCHANGEMEASURE", "K/s"},
    {"IFCTHERMALADMITTANCEMEASURE", "W/(m\u00B2\u00B7K)"},
    {"IFCTHERMALCONDUCTIVITYMEASURE", "W/(m\u00B7K)"},
    {"IFCTHERMALEXPANSIONCOEFFICIENTMEASURE", "1/K"},
    {"IFCTHERMALRESISTANCEMEASURE", "m\u00B2\u00B7K/W"},
    {"IFCTHERMALTRANSMITTANCEMEASURE", "W/(m\u00B2\u00B7K)"},
    {"IFCTHERMODYNAMICTEMPERATUREMEASURE", "K"},
    {"IFCTIMEMEASURE", "s"},
    {"IFCTORQUEMEASURE", "N\u00B7m"},
    {"IFCVOLUMEMEASURE", "m\u00B3"},
    {"IFCVOLUMETRICFLOWRATEMEASURE", "m\u00B3/s"},
}};

// A row out of order would not crash the search; some keys would just no longer be found, so the
// order is checked at build time.
static_assert(IsSortedByKey(kSIUnitSymbols), "binary search needs byte order");
static_assert(IsSortedByKey(kSIPrefixSymbols), "binary search needs byte order");
static_assert(IsSortedByKey(kMeasureUnitSymbols), "binary search needs byte order");

// Binary search for an exact key. The result points into the static table and stays valid; nullptr
// means no such key, which differs from a row whose symbol is empty.
template <size_t N>
const std::string_view* FindSymbol(const std::array<SymbolRow, N>& rows, std::string_view key) {
  auto it =
      std::lower_bound(rows.begin(), rows.end(), key,
                       [](const SymbolRow& row, std::string_view k) { return row.first < k; });
  return it != rows.end() && it->first == key ? &it->second : nullptr;
}

// Gives a real six decimals: 2.5 becomes "2.500000", and 1E-9 becomes "0.000000".
std::string FormatReal(std::string_view text) {
  double value = 0.0;
  const auto result = fast_float::from_chars(text.data(), text.data() + text.size(), value,
                                             fast_float::chars_format::general);
  // A value that does not convert (or overflows) is shown as written.
  if (result.ec != std::errc() || !std::isfinite(value)) return std::string(text);
  // What "%f" prints, without the C runtime's formatter (under Wine, one lock for every thread).
  char buffer[400];  // the largest double takes 316 bytes
  // The longest finite result has a sign, 309 digits, the point and six decimals, 317 characters
  // in all, so the buffer holds every value that gets here. to_chars writes no terminating zero;
  // the string is therefore built from the end pointer.
  const auto printed =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
  if (printed.ec != std::errc()) return std::string(text);
  return std::string(buffer, printed.ptr);
}

std::string FormatInteger(std::string_view text) {
  const std::optional<int64_t> value = reader::ParseStepInteger(text);
  // Beyond 64 bits the text is shown as written, and the passes go on.
  if (!value) return std::string(text);
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so this conversion cannot
  // run out of room and its error code needs no check.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), *value);
  return std::string(buffer, result.ptr);
}

// Skips one whole value (a nested list with everything in it) without recursion.
void SkipValue(reader::TokenTape& tape, TokenKind kind) {
  // The kind has been read by the caller, so a list is walked from inside its opening bracket. A
  // line end is put back instead, because the readers around must still meet it.
  if (kind == TokenKind::SET_BEGIN) {
    WalkListTokens(tape, 1, [](TokenKind, int64_t, std::string_view) { return true; });
  } else if (kind == TokenKind::LINE_END) {
    tape.UnreadByte();
  } else {
    reader::SkipTokenPayload(tape, kind);
  }
}

// Formats the one value at the tape's cursor and leaves the cursor just behind it, which is what
// lets a list call this once per element. IFCLENGTHMEASURE(2.5) runs through three levels: the
// keyword, its bracketed list "(2.500000)" and the real inside; the keyword then takes the
// brackets off.
std::string FormatValue(reader::LineStore& store, uint32_t nesting) {
  reader::TokenTape& tape = store.Tape();
  const TokenKind kind = tape.ReadTokenKind();
  // Level 32 is still formatted and level 33 is not. A typed value uses up two levels before its
  // content, one for the keyword and one for its brackets.
  if (nesting > kMaxValueNesting) {
    // The value must be consumed even though it is not shown. Otherwise the enclosing list would
    // take the inner tokens for its own elements and end at the wrong bracket.
    SkipValue(tape, kind);
    return "?";
  }
  switch (kind) {
    case TokenKind::STRING: {
      std::string text = reader::DecodeStepString(tape.ReadText());
      return text.empty() ? std::string(kEmptyGlyph) : text;
    }
    case TokenKind::ENUMERATION: {
      const std::string_view text = tape.ReadText();
      // Enumeration text is accepted with or without its dots. Anything but these three values is
      // shown as it stands.
      if (text == "T" || text == ".T.") return kTrueGlyph;
      if (text == "F" || text == ".F.") return kFalseGlyph;
      if (text == "U" || text == ".U.") return "?";
      return std::string(text);
    }
    case TokenKind::REAL:
      return FormatReal(tape.ReadText());
    case TokenKind::INTEGER:
      return FormatInteger(tape.ReadText());
    case TokenKind::EMPTY:
      return kEmptyGlyph;
    // Builds "(a, b)" by recursion, so the integer 1 and the real 2.5 in one list give "(1,
    // 2.500000)". A list cut short by the line's or the tape's end is closed with what was read.
    case TokenKind::SET_BEGIN: {
      std::string text = "(";
      bool first = true;
      for (;;) {
        if (tape.AtEnd()) break;
        const TokenKind next = tape.ReadTokenKind();
        if (next == TokenKind::SET_END) break;
        // The token belongs to the next element, and FormatValue wants to read the kind itself.
        // Stopping at a line end also keeps the loop from spinning, since FormatValue would put
        // that token back each time.
        tape.UnreadByte();
        if (next == TokenKind::LINE_END) break;
        if (!first) text += ", ";
        first = false;
        text += FormatValue(store, nesting + 1);
      }
      text += ")";
      return text;
    }
    case TokenKind::KEYWORD: {
      // Decided before the value is read, which may move the tape past the keyword's chunk.
      const bool isBoolean = tape.ReadText() == "IFCBOOLEAN";
      std::string text = FormatValue(store, nesting + 1);
      if (text.empty()) return kEmptyGlyph;
      // The value of a keyword arrives as a list, so its outer pair of brackets is removed, and
      // only that one: IFCLABEL('(a)') arrives as "((a))" and is shown as "(a)".
      if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
        text = text.substr(1, text.size() - 2);
      }
      // Inside a typed value, placeholders count as no value. IFCLOGICAL(.U.) gives "(?)", then
      // "?", and ends as the empty glyph, while a bare .U. stays "?".
      if (text.empty() || text == "()" || text == "-" || text == "?") return kEmptyGlyph;
      // An enumeration inside has become a glyph by now. The plain spellings catch a boolean
      // written as a string: IFCBOOLEAN('T') gives the check mark, while IFCLABEL('T') stays "T".
      if (isBoolean) {
        if (text == kTrueGlyph || text == ".T." || text == "T") return kTrueGlyph;
        if (text == kFalseGlyph || text == ".F." || text == "F") return kFalseGlyph;
      }
      return text;
    }
    case TokenKind::LINE_END:
      // Left in place, so that the readers around stop at the line's end.
      tape.UnreadByte();
      return "?";
    // A reference, for one, ends here: its payload is passed over so that the cursor stands on the
    // next value.
    default:
      SkipValue(tape, kind);
      return "?";
  }
}

// The unit type a measure type is expressed in: IFCLENGTHMEASURE gives LENGTHUNIT. Positive
// and non-negative measures take the unit of their plain type (IFCPOSITIVELENGTHMEASURE gives
// LENGTHUNIT), as no project assigns a POSITIVELENGTHUNIT.
void UnitTypeOfMeasure(std::string_view measureType, std::string& unitType) {
  // Cleared first, so that an early return leaves an empty string, which ReadSingleValue takes as
  // "no unit type". The shortest name let through has ten characters, three for IFC and seven for
  // MEASURE.
  unitType.clear();
  if (measureType.size() < 10 || measureType.substr(0, 3) != "IFC") return;
  const size_t measure = measureType.rfind("MEASURE");
  if (measure == std::string_view::npos || measure < 3) return;
  // In IFCPOSITIVELENGTHMEASURE, MEASURE starts at 17, so the 14 characters from 3 on give
  // POSITIVELENGTH; without its qualifier that is LENGTH, and then LENGTHUNIT.
  std::string_view base = measureType.substr(3, measure - 3);
  for (std::string_view qualifier :
       {std::string_view("POSITIVE"), std::string_view("NONNEGATIVE")}) {
    // The name must be longer than the qualifier, so that something remains in front of UNIT. At
    // most one qualifier is taken off.
    if (base.size() > qualifier.size() && base.substr(0, qualifier.size()) == qualifier) {
      base.remove_prefix(qualifier.size());
      break;
    }
  }
  unitType.assign(base);
  unitType += "UNIT";
}

// Reads properties by moving the cursor of the store it is given, and reuses its scratch members
// from call to call, so each thread needs its own reader and its own store. The scene is only
// read; its unit texts must be in place before single values are read, or their references to
// units come out as "*".
class PropertyReader {
 public:
  PropertyReader(reader::LineStore& store, const RenderScene& scene)
      : store_(store), scene_(scene) {}

  // Returns a blank property for an id without a line, a type not handled here, or when depth or
  // budget runs out. The budget is shared by the whole tree below one top-level property, which is
  // itself not charged at depth 0. A complex property that contains itself therefore ends at the
  // depth limit at the latest.
  IFCProperty Read(ExpressID id, uint32_t depth, uint32_t& budget) {
    IFCProperty property;
    if (depth > kMaxPropertyDepth || !IsLine(id)) return property;
    if (depth > 0) {
      // A complex property that lists its members many times over must not grow without end.
      if (budget == 0) return property;
      --budget;
    }
    const TypeCode type = store_.GetLineType(id);
    const char* defaultName = nullptr;
    if (type == ifc::IFCPROPERTYSINGLEVALUE || type == ifc::IFCPROPERTYENUMERATEDVALUE ||
        type == ifc::IFCPROPERTYBOUNDEDVALUE || type == ifc::IFCPROPERTYLISTVALUE) {
      defaultName = "Property";
    } else if (type == ifc::IFCCOMPLEXPROPERTY) {
      defaultName = "ComplexProperty";
    } else {
      return property;
    }
    property.name = ReadLineStringArgument(store_, id, 0);
    // The default name is set whenever this is reached, because types without one have returned
    // above.
    if (property.name.empty()) property.name = defaultName;

    if (type == ifc::IFCPROPERTYSINGLEVALUE) {
      ReadSingleValue(id, property);
    } else if (type == ifc::IFCPROPERTYENUMERATEDVALUE) {
      property.value = "(enumerated)";
    } else if (type == ifc::IFCPROPERTYBOUNDEDVALUE) {
      property.value = "(bounded)";
    } else if (type == ifc::IFCPROPERTYLISTVALUE) {
      property.value = "(list)";
    } else {
      store_.SeekLineArgument(id, 3);
      // The ids are copied out before the recursion: reading a member moves the cursor and may
      // overwrite positions_. Each id gets a child even if it cannot be read, in which case the
      // child is blank.
      const std::vector<ExpressID> members = ReadRefList();
      property.children.reserve(members.size());
      for (ExpressID member : members) property.children.push_back(Read(member, depth + 1, budget));
    }
    return property;
  }

  // The REFs of the list at the cursor, in order; other elements are left out.
  std::vector<ExpressID> ReadRefList() {
    std::vector<ExpressID> ids;
    // If there is no list here, the token is put back and the result is empty, so callers need not
    // tell a missing list from an empty one.
    if (store_.ReadTokenKind() != TokenKind::SET_BEGIN) {
      store_.UnreadByte();
      return ids;
    }
    // GetSetArgument starts at the opening bracket, so the token just tested goes back first. It
    // collects where the elements start; each is then visited by seeking, whatever its kind or
    // length.
    store_.UnreadByte();
    store_.GetSetArgument(positions_);
    ids.reserve(positions_.size());
    for (reader::TapePos position : positions_) {
      store_.Tape().SeekTo(position);
      if (store_.ReadTokenKind() == TokenKind::REF) ids.push_back(store_.Tape().ReadUInt32());
    }
    return ids;
  }

  // The range test comes before HasLine, so a reference in the data beyond the last id is turned
  // down without a lookup.
  bool IsLine(ExpressID id) const { return id != 0 && id <= store_.MaxId() && store_.HasLine(id); }

 private:
  // The unit comes from the first source that has one: the unit the property refers to, the
  // project's unit for the measure type, then the fixed symbol table. The value argument is sought
  // twice because formatting it moves the cursor past the keyword needed for the type.
  void ReadSingleValue(ExpressID id, IFCProperty& property) {
    store_.SeekLineArgument(id, 2);
    property.value = FormatStepValue(store_);

    std::string typeUnit;
    store_.SeekLineArgument(id, 2);
    const bool typed = store_.ReadTokenKind() == TokenKind::KEYWORD;
    if (typed) {
      // Scratch strings: measure names are too long to live inside a string object.
      measureType_.assign(store_.Tape().ReadText());
      typeUnit = std::string(GetMeasureUnitSymbol(measureType_));
      UnitTypeOfMeasure(measureType_, unitType_);
      // The project's assignment replaces the table's symbol: a length has "m" from the table, but
      // "mm" if LENGTHUNIT is assigned millimetres.
      if (!unitType_.empty()) {
        auto assigned = scene_.unitTypeTexts.find(unitType_);
        if (assigned != scene_.unitTypeTexts.end()) typeUnit = assigned->second;
      }
    }
    std::string explicitUnit;
    // A typed value fills two argument places, its keyword and its bracketed list, which moves the
    // unit from place 3 to place 4.
    store_.SeekLineArgument(id, typed ? 4 : 3);
    if (store_.ReadTokenKind() == TokenKind::REF) {
      // "*" shows that the property names a unit for which no text was collected. It is not empty,
      // so it also keeps the type's unit from being shown in its place.
      const std::string* text = scene_.unitTexts.find(store_.Tape().ReadUInt32());
      explicitUnit = text != nullptr ? *text : "*";
    }
    property.unit = explicitUnit.empty() ? std::move(typeUnit) : std::move(explicitUnit);
  }

  reader::LineStore& store_;
  const RenderScene& scene_;
  std::vector<reader::TapePos> positions_;
  std::string measureType_;
  std::string unitType_;
};

// The division by this rounds down, so no thread gets less: 1000 relations give at most 3 parts,
// and fewer than 512 stay on one thread.
constexpr size_t kMinRelationsPerThread = 256;

// One relation's property set and the objects it is given to.
struct RelatedSet {
  // Kept apart from the scene until all parts are read, so the threads never write to the shared
  // map.
  std::vector<ExpressID> objects;
  PropertySetEntry entry;
};

// The property sets of relations[begin, end) in order; relations without one give nothing.
void ReadRelatedSets(reader::LineStore& store, const RenderScene& scene,
                     const reader::IdList& relations, size_t begin, size_t end,
                     std::vector<RelatedSet>& out) {
  PropertyReader reader(store, scene);
  for (size_t r = begin; r < end; ++r) {
    store.SeekLineArgument(relations[r], 4);
    // Copied out now, because reading the definition moves the cursor away. A relation without
    // objects is dropped before the costlier work on its set.
    std::vector<ExpressID> objects = reader.ReadRefList();
    if (objects.empty()) continue;
    store.SeekLineArgument(relations[r], 5);
    // IFC4 also allows a set of definitions here; only a single property set is read.
    if (store.ReadTokenKind() != TokenKind::REF) continue;
    const ExpressID setId = store.Tape().ReadUInt32();
    if (!reader.IsLine(setId) || store.GetLineType(setId) != ifc::IFCPROPERTYSET) continue;

    PropertySetEntry entry;
    entry.name = ReadLineStringArgument(store, setId, 2);
    if (entry.name.empty()) entry.name = "PropertySet";
    store.SeekLineArgument(setId, 4);
    const std::vector<ExpressID> properties = reader.ReadRefList();
    entry.properties.reserve(properties.size());
    for (ExpressID property : properties) {
      // Each top-level property starts with a full budget, so a huge complex property cannot leave
      // the ones after it blank.
      uint32_t budget = kMaxPropertiesPerTopLevel;
      entry.properties.push_back(reader.Read(property, 0, budget));
    }
    out.push_back(RelatedSet{std::move(objects), std::move(entry)});
  }
}

}  // namespace

// An unknown name comes back as written. The view may then point at the caller's characters, so it
// must not outlive them.
std::string_view GetSIUnitSymbol(std::string_view name) {
  const std::string_view* symbol = FindSymbol(kSIUnitSymbols, name);
  return symbol ? *symbol : name;
}

// A unit without a prefix passes an empty name, finds no row and gets the empty name back, which
// adds nothing to the unit's text.
std::string_view GetSIPrefixSymbol(std::string_view name) {
  const std::string_view* symbol = FindSymbol(kSIPrefixSymbols, name);
  return symbol ? *symbol : name;
}

// Unlike the two lookups above, an unknown type gives an empty symbol: a value typed IFCLABEL must
// not show its type name as a unit.
std::string_view GetMeasureUnitSymbol(std::string_view measureType) {
  const std::string_view* symbol = FindSymbol(kMeasureUnitSymbols, measureType);
  return symbol ? *symbol : std::string_view();
}

std::string FormatStepValue(reader::LineStore& store) { return FormatValue(store, 0); }

// An argument of another kind is put back and gives an empty string, the same as an empty text, so
// callers can choose a default with one test.
std::string ReadStringArgumentText(reader::LineStore& store) {
  if (store.ReadTokenKind() != TokenKind::STRING) {
    store.UnreadByte();
    return std::string();
  }
  return reader::DecodeStepString(store.Tape().ReadText());
}

std::string ReadStringOrEnumText(reader::LineStore& store) {
  const TokenKind kind = store.ReadTokenKind();
  if (kind != TokenKind::STRING && kind != TokenKind::ENUMERATION) {
    store.UnreadByte();
    return std::string();
  }
  return reader::DecodeStepString(store.Tape().ReadText());
}

// Moves the store's cursor, so a caller that was in the middle of a line has to seek again
// afterwards.
std::string ReadLineStringArgument(reader::LineStore& store, ExpressID id, uint32_t slot) {
  if (!store.HasLine(id)) return std::string();
  store.SeekLineArgument(id, slot);
  return ReadStringArgumentText(store);
}

// Starts a fresh budget with every call. With a depth above 0 the property itself is charged to
// it.
vantrel::IFCProperty ReadProperty(reader::LineStore& store, const RenderScene& scene, ExpressID id,
                                  uint32_t depth) {
  uint32_t budget = kMaxPropertiesPerTopLevel;
  return PropertyReader(store, scene).Read(id, depth, budget);
}

// Works in two steps: first a text for each unit line, by id, then the assignments, which link a
// unit type to one of those texts. The second step looks the texts up, so it has to come last.
// Property values use both maps, so this must run before they are read.
void ReadProjectUnits(reader::LineStore& store, RenderScene& scene) {
  scene.unitTexts.clear();
  scene.unitTypeTexts.clear();
  for (ExpressID id : store.IdsOfType(ifc::IFCSIUNIT)) {
    store.SeekLineArgument(id, 2);
    const std::string prefix = ReadStringOrEnumText(store);
    store.SeekLineArgument(id, 3);
    const std::string name = ReadStringOrEnumText(store);
    std::string text(GetSIPrefixSymbol(prefix));
    text += GetSIUnitSymbol(name);
    scene.unitTexts.insert(id, std::move(text));
  }
  for (ExpressID id : store.IdsOfType(ifc::IFCCONVERSIONBASEDUNIT)) {
    std::string name = ReadLineStringArgument(store, id, 2);
    if (name == "DEGREE") {
      name = "\u00B0";
    } else if (name.empty()) {
      name = "unit";
    }
    scene.unitTexts.insert(id, std::move(name));
  }
  for (ExpressID id : store.IdsOfType(ifc::IFCDERIVEDUNIT)) {
    std::string text = ReadLineStringArgument(store, id, 2);
    // Without a name of its own, a derived unit is shown by its unit type.
    if (text.empty()) {
      store.SeekLineArgument(id, 1);
      text = ReadStringOrEnumText(store);
    }
    if (text.empty()) text = "derived unit";
    scene.unitTexts.insert(id, std::move(text));
  }
  for (ExpressID id : store.IdsOfType(ifc::IFCMONETARYUNIT)) {
    store.SeekLineArgument(id, 0);
    std::string text = ReadStringOrEnumText(store);
    if (text.empty()) text = "?";
    scene.unitTexts.insert(id, std::move(text));
  }
  PropertyReader reader(store, scene);
  for (ExpressID assignment : store.IdsOfType(ifc::IFCUNITASSIGNMENT)) {
    store.SeekLineArgument(assignment, 0);
    for (ExpressID unit : reader.ReadRefList()) {
      if (!reader.IsLine(unit)) continue;
      const TypeCode type = store.GetLineType(unit);
      const std::string* text = scene.unitTexts.find(unit);
      // Only units given a text above can be assigned. The pointer stays good through the writes
      // below, which go to the other map.
      if (text == nullptr) continue;
      if (type == ifc::IFCSIUNIT || type == ifc::IFCCONVERSIONBASEDUNIT ||
          type == ifc::IFCDERIVEDUNIT) {
        store.SeekLineArgument(unit, 1);
        std::string unitType = ReadStringOrEnumText(store);
        // If a unit type is assigned more than once, the last assignment read wins.
        if (!unitType.empty()) scene.unitTypeTexts[std::move(unitType)] = *text;
      } else if (type == ifc::IFCMONETARYUNIT) {
        // No unit type is read for a monetary unit, so the key is fixed. It is the one
        // UnitTypeOfMeasure makes from IFCMONETARYMEASURE.
        scene.unitTypeTexts["MONETARYUNIT"] = *text;
      }
    }
  }
}

// Reads the relations in contiguous ranges, on several threads if that pays, then merges the
// results on the calling thread. Formatting looks up the unit maps, so ReadProjectUnits must have
// run before.
void ReadPropertySets(reader::LineStore& store, RenderScene& scene,
                      const reader::PassThreads& threads) {
  scene.propertySets.clear();
  const reader::IdList& relations = store.IdsOfType(ifc::IFCRELDEFINESBYPROPERTIES);
  // Threads read tapes of their own over the main tape's chunks, so every chunk must be in
  // memory; a thread takes a few hundred relations at least.
  size_t parts = std::clamp<size_t>(relations.size() / kMinRelationsPerThread, 1,
                                    std::max<uint32_t>(threads.run ? threads.count : 1, 1));
  const reader::TokenTape& tape = store.Tape();
  // With a chunk out of memory, everything is read in one part through the store itself.
  if (tape.ResidentCount() != tape.ChunkCount()) parts = 1;
  std::vector<std::vector<RelatedSet>> read(parts);
  // Neighbouring parts share their bounds, so nothing is skipped or read twice: 1000 relations in
  // 3 parts split at 333 and 666.
  auto range = [&relations, parts](size_t part) { return relations.size() * part / parts; };
  if (parts == 1) {
    ReadRelatedSets(store, scene, relations, 0, relations.size(), read[0]);
  } else {
    // One slot for each part, as with the results, so the threads need no lock.
    std::vector<std::exception_ptr> failures(parts);
    std::vector<std::function<void()>> tasks;
    tasks.reserve(parts);
    for (size_t part = 0; part < parts; ++part) {
      // All but the part number is captured by reference, so this relies on threads.run returning
      // only after every task has finished.
      tasks.push_back([&, part] {
        try {
          reader::LineStore own = reader::CopyLineStore(
              store, reader::TokenTape::MakeWorkerTape(store.Tape(), reader::SourceCallback()));
          ReadRelatedSets(own, scene, relations, range(part), range(part + 1), read[part]);
        } catch (...) {
          failures[part] = std::current_exception();
        }
      });
    }
    // threads.run is set here, since there is more than one part only if it is.
    threads.run(std::move(tasks));
    // The failure of the lowest part is passed on, before anything is merged, so the scene's
    // property sets are still empty then.
    for (const std::exception_ptr& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
  }
  // In relation order, as one thread would give them.
  for (std::vector<RelatedSet>& part : read) {
    for (RelatedSet& related : part) {
      for (size_t i = 0; i < related.objects.size(); ++i) {
        std::vector<PropertySetEntry>& sets = scene.propertySets[related.objects[i]];
        // Each object gets its own copy of the set, and the last one takes the original: three
        // objects cost two copies and a move. Moving any earlier would leave the later objects an
        // emptied entry.
        if (i + 1 == related.objects.size()) {
          sets.push_back(std::move(related.entry));
        } else {
          sets.push_back(related.entry);
        }
      }
    }
  }
}

}  // namespace model
