// Units and property sets: value formatting, the project's unit texts, and the property sets
// of elements, with their defaults, depth and size limits.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "fixtures.h"
#include "ifc_shared.h"
#include "scene_pass_support.h"

namespace {

using test_support::ParsedModel;
using test_support::StepFile;
using vantrel::IFCProperty;

// Expected wherever a value has nothing to show: $, an empty string, a label of - or ?, and a
// logical that is unknown.
const std::string kEmpty = "\xF0\x9F\x9B\x87";
const std::string kTrue = "\xE2\x9C\x94";
const std::string kFalse = "\xE2\x9C\x96";

// Puts each value into a property line, formats it from the token cursor and compares the text.
// The formatter works on tokens alone, so a reference such as #5 gives "?" although that line
// exists.
TEST(PropertySetsTest, ValuesAreFormattedFromTheirTokens) {
  struct Case {
    std::string value;
    std::string expected;
  };
  // One hundred nested lists around a 1. The lists at levels 1 to 33 are written out and the next
  // one becomes "?", so neither the 1 nor the 67 inner lists appear.
  const std::string deep = std::string(100, '(') + "1" + std::string(100, ')');
  // The wrapper changes some results: a bare .U. is "?" but IFCLOGICAL(.U.) is the empty mark, and
  // a bare () stays "()" while IFCLABEL(()) is the empty mark. Numbers go by their token, so a
  // real gets six decimals with or without a type name and an integer gets none.
  const Case cases[] = {
      {"IFCLABEL('Wall')", "Wall"},
      {"IFCLABEL('')", kEmpty},
      {"IFCLABEL('-')", kEmpty},
      {"IFCTEXT('?')", kEmpty},
      {"$", kEmpty},
      {"''", kEmpty},
      {"'W\\X2\\00E4\\X0\\nde'", "W\xC3\xA4nde"},
      {"IFCBOOLEAN(.T.)", kTrue},
      {"IFCBOOLEAN(.F.)", kFalse},
      {".T.", kTrue},
      {".F.", kFalse},
      {".U.", "?"},
      {".NOTDEFINED.", "NOTDEFINED"},
      {"IFCLOGICAL(.U.)", kEmpty},
      {"IFCLOGICAL(.T.)", kTrue},
      {"IFCREAL(1.)", "1.000000"},
      {"IFCLENGTHMEASURE(2.5)", "2.500000"},
      {"IFCLENGTHMEASURE(-1.25E3)", "-1250.000000"},
      // Six decimals, rounded as printf rounds the exact binary value.
      {"IFCREAL(1.0000005)", "1.000001"},
      {"IFCREAL(0.0000015)", "0.000002"},
      {"IFCREAL(2.5E-7)", "0.000000"},
      {"IFCREAL(-0.)", "-0.000000"},
      {"IFCREAL(1.E20)", "100000000000000000000.000000"},
      {"IFCREAL(123456789.123456789)", "123456789.123457"},
      {"IFCINTEGER(-3)", "-3"},
      {"IFCINTEGER(0)", "0"},
      {"12", "12"},
      // Beyond 64 bits, or beyond double: the text as written, and nothing thrown.
      {"IFCINTEGER(99999999999999999999)", "99999999999999999999"},
      {"IFCINTEGER(-9223372036854775808)", "-9223372036854775808"},
      {"IFCREAL(1.E400)", "1.E400"},
      {"(1,2.5,'a',.T.)", "(1, 2.500000, a, " + kTrue + ")"},
      {"IFCLABEL(('a','b'))", "(a, b)"},
      {"()", "()"},
      {"IFCLABEL(())", kEmpty},
      {"#5", "?"},
      {"*", "?"},
      {"\"0FF\"", "?"},
      {"(#5,'x')", "(?, x)"},
      // Nesting far past the formatter's depth ends in "?" rather than a deep recursion.
      {deep, std::string(33, '(') + "?" + std::string(33, ')')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is the third argument and the $ behind it the fourth, the Unit slot that is read
    // after formatting.
    ParsedModel model(
        StepFile("#1=IFCPROPERTYSINGLEVALUE('n',$," + c.value + ",$);\n#5=IFCWALL($);"));
    ASSERT_TRUE(model.Tokenized());
    // Arguments count from 0, so 2 is the value. The formatter starts wherever the cursor stands,
    // which makes this seek necessary.
    model.Store().SeekLineArgument(1, 2);
    EXPECT_EQ(model::FormatStepValue(model.Store()), c.expected);
    // The cursor is left behind the value: the Unit slot follows.
    EXPECT_EQ(model.Store().ReadTokenKind(), reader::TokenKind::EMPTY);
  }
}

// #10 to #16 are in the project's assignment, next to an entry that is no reference and one to a
// line that does not exist. #20 to #27 are outside it, to show that units get a text without being
// assigned. #16 repeats the length type with a kind of unit that gives no text, and so must not
// displace the millimetres of #10.
const std::string kUnitLines =
    "#1=IFCPROJECT($,$,$,$,$,$,$,$,#2);\n"
    "#2=IFCUNITASSIGNMENT((#10,#11,#12,#13,#14,#15,#16,'x',#999));\n"
    "#10=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
    "#11=IFCSIUNIT(*,.AREAUNIT.,.MILLI.,.SQUARE_METRE.);\n"
    "#12=IFCCONVERSIONBASEDUNIT(#90,.PLANEANGLEUNIT.,'DEGREE',#91);\n"
    "#13=IFCDERIVEDUNIT((#92),.THERMALTRANSMITTANCEUNIT.,$);\n"
    "#14=IFCMONETARYUNIT('EUR');\n"
    "#15=IFCDERIVEDUNIT((#92),.USERDEFINED.,'lm/W');\n"
    "#16=IFCCONTEXTDEPENDENTUNIT(#90,.LENGTHUNIT.,'fathom');\n"
    "#20=IFCSIUNIT(*,.LENGTHUNIT.,.CENTI.,.METRE.);\n"
    "#21=IFCSIUNIT(*,.TIMEUNIT.,$,.SECOND.);\n"
    "#22=IFCCONVERSIONBASEDUNIT(#90,.LENGTHUNIT.,'FOOT',#91);\n"
    "#23=IFCCONVERSIONBASEDUNIT(#90,.PLANEANGLEUNIT.,'degree',#91);\n"
    "#24=IFCCONVERSIONBASEDUNIT(#90,.PLANEANGLEUNIT.,$,#91);\n"
    "#25=IFCSIUNIT(*,.LENGTHUNIT.,.ZEPTO.,.FURLONG.);\n"
    "#26=IFCMONETARYUNIT(.GBP.);\n"
    "#27=IFCDERIVEDUNIT((#92),$,$);\n";

TEST(PropertySetsTest, ProjectUnitsGiveTheirTextsAndTheAssignedUnitOfEachType) {
  ParsedModel model(StepFile(kUnitLines));
  ASSERT_TRUE(model.Tokenized());
  model::RenderScene scene;
  model::ReadProjectUnits(model.Store(), scene);
  // SI units join prefix and unit symbol, as in "cm"; an unknown pair is joined as written. The
  // degree sign belongs to the name DEGREE in capitals, and 'degree' stays a word. A conversion
  // unit without a name falls back to "unit", and a derived unit with neither type nor label to
  // "derived unit".
  const std::pair<reader::ExpressID, std::string> texts[] = {
      {10, "mm"},   {11, "mm\u00B2"},     {12, "\u00B0"}, {13, "THERMALTRANSMITTANCEUNIT"},
      {14, "EUR"},  {15, "lm/W"},         {20, "cm"},     {21, "s"},
      {22, "FOOT"}, {23, "degree"},       {24, "unit"},   {25, "ZEPTOFURLONG"},
      {26, "GBP"},  {27, "derived unit"},
  };
  // Fourteen texts for fifteen unit lines: the context-dependent unit #16 has none.
  EXPECT_EQ(scene.unitTexts.size(), std::size(texts));
  for (const auto& [id, text] : texts) {
    SCOPED_TRACE(id);
    // Stops before the pointer is used below when the unit has no text.
    ASSERT_NE(scene.unitTexts.find(id), nullptr);
    EXPECT_EQ(*scene.unitTexts.find(id), text);
  }
  // Copied into an ordered map so that the comparison does not depend on the order of the scene's
  // own container.
  const std::map<std::string, std::string> assigned(scene.unitTypeTexts.begin(),
                                                    scene.unitTypeTexts.end());
  // One text per unit type, from the assigned units alone: the centimetres of #20 and the feet of
  // #22 do not touch LENGTHUNIT. The monetary unit names no type in its line and is filed under
  // MONETARYUNIT.
  const std::map<std::string, std::string> expected = {
      {"LENGTHUNIT", "mm"},         {"AREAUNIT", "mm\u00B2"},
      {"PLANEANGLEUNIT", "\u00B0"}, {"THERMALTRANSMITTANCEUNIT", "THERMALTRANSMITTANCEUNIT"},
      {"MONETARYUNIT", "EUR"},      {"USERDEFINED", "lm/W"},
  };
  EXPECT_EQ(assigned, expected);
}

TEST(PropertySetsTest, SingleValuesTakeTheirOwnUnitTheProjectsOrTheMeasuresSymbol) {
  struct Case {
    const char* value;  // NominalValue and Unit
    const char* unit;
  };
  // The order of choice is the property's own unit, then the project's unit for the measure, then
  // a fixed symbol such as m³ for a volume. A unit reference that leads nowhere gives "*" and does
  // not fall back to the project's. Positive and non-negative measures share the unit of their
  // base measure, and an unknown measure or a label has none unless the line names one.
  const Case cases[] = {
      {"IFCLENGTHMEASURE(2500.),$", "mm"},
      {"IFCPOSITIVELENGTHMEASURE(1977.6),$", "mm"},
      {"IFCNONNEGATIVELENGTHMEASURE(3.),$", "mm"},
      {"IFCLENGTHMEASURE(2.),#20", "cm"},
      {"IFCLENGTHMEASURE(2.),#999", "*"},
      {"IFCAREAMEASURE(1.),$", "mm\u00B2"},
      {"IFCPOSITIVEAREAMEASURE(1.),$", "mm\u00B2"},
      {"IFCVOLUMEMEASURE(1.),$", "m\u00B3"},
      {"IFCMASSDENSITYMEASURE(7850.),$", "kg/m\u00B3"},
      {"IFCTEMPERATUREMEASURE(20.),$", "\u00B0C"},
      {"IFCPLANEANGLEMEASURE(90.),$", "\u00B0"},
      {"IFCPOSITIVEPLANEANGLEMEASURE(90.),$", "\u00B0"},
      {"IFCTHERMALTRANSMITTANCEMEASURE(0.2),$", "THERMALTRANSMITTANCEUNIT"},
      {"IFCMONETARYMEASURE(10.),$", "EUR"},
      {"IFCCOUNTMEASURE(3),$", ""},
      {"IFCLABEL('x'),$", ""},
      {"IFCLABEL('x'),#21", "s"},
      {"'untyped',#21", "s"},
      {"'untyped',$", ""},
      {"IFCCUSTOMMEASURE(1.),$", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The property is added behind the unit lines, with a number that none of them uses.
    ParsedModel model(
        StepFile(kUnitLines + "#50=IFCPROPERTYSINGLEVALUE('P',$," + c.value + ");\n"));
    ASSERT_TRUE(model.Tokenized());
    model::RenderScene scene;
    // Has to come first: the property looks up its unit in the texts that this call puts into the
    // scene.
    model::ReadProjectUnits(model.Store(), scene);
    const IFCProperty property = model::ReadProperty(model.Store(), scene, 50, 0);
    EXPECT_EQ(property.name, "P");
    EXPECT_EQ(property.unit, c.unit);
  }
  // Without a length unit in the assignment a length is in metres.
  ParsedModel bare(StepFile("#50=IFCPROPERTYSINGLEVALUE('P',$,IFCLENGTHMEASURE(2.),$);\n"));
  model::RenderScene scene;
  model::ReadProjectUnits(bare.Store(), scene);
  const IFCProperty property = model::ReadProperty(bare.Store(), scene, 50, 0);
  EXPECT_EQ(property.value, "2.000000");
  EXPECT_EQ(property.unit, "m");
}

// Counts the property itself and everything below it, so a leaf gives 1 and a parent of two leaves
// 3.
size_t CountProperties(const IFCProperty& property) {
  size_t count = 1;
  for (const IFCProperty& child : property.children) count += CountProperties(child);
  return count;
}

// One shared set with a member of each kind, then relations that give an empty set, a quantity set
// or nothing at all. The results are keyed by the related object, here the three walls.
TEST(PropertySetsTest, PropertySetsAreListedPerRelatedObjectWithTheirDefaults) {
  ParsedModel model(StepFile(
      "#1=IFCWALL($,$,'A',$,$,$,$,$);\n#2=IFCWALL($,$,'B',$,$,$,$,$);\n"
      "#3=IFCWALL($,$,'C',$,$,$,$,$);\n"
      "#10=IFCRELDEFINESBYPROPERTIES($,$,$,$,(#1,#2,#3),#11);\n"
      "#11=IFCPROPERTYSET($,$,'Pset_Common',$,(#20,#21,#22,#23,#24,#25,#26,#27,'x',#999));\n"
      "#20=IFCPROPERTYSINGLEVALUE('Width',$,IFCLENGTHMEASURE(0.2),$);\n"
      "#21=IFCPROPERTYSINGLEVALUE($,$,IFCLABEL('unnamed'),$);\n"
      "#22=IFCPROPERTYENUMERATEDVALUE('Status',$,(IFCLABEL('NEW')),$);\n"
      "#23=IFCPROPERTYBOUNDEDVALUE('Range',$,IFCREAL(2.),IFCREAL(1.),$,$);\n"
      "#24=IFCPROPERTYLISTVALUE('List',$,(IFCINTEGER(1)),$);\n"
      "#25=IFCPROPERTYTABLEVALUE('Table',$,$,$,$,$,$,$);\n"
      "#26=IFCCOMPLEXPROPERTY('Usage',$,'Use',(#20,#30));\n"
      "#27=IFCPROPERTYREFERENCEVALUE('Ref',$,$,$);\n"
      "#30=IFCPROPERTYSINGLEVALUE('Deep',$,IFCBOOLEAN(.F.),$);\n"
      "#40=IFCRELDEFINESBYPROPERTIES($,$,$,$,(#1),#41);\n"
      "#41=IFCELEMENTQUANTITY($,$,'BaseQuantities',$,$,(#20));\n"
      "#42=IFCRELDEFINESBYPROPERTIES($,$,$,$,(#1),#43);\n"
      "#43=IFCPROPERTYSET($,$,$,$,());\n"
      "#44=IFCRELDEFINESBYPROPERTIES($,$,$,$,(),#11);\n"
      "#45=IFCRELDEFINESBYPROPERTIES($,$,$,$,(#2),(#11));\n"
      "#46=IFCRELDEFINESBYPROPERTIES($,$,$,$,(#2),#999);\n"));
  ASSERT_TRUE(model.Tokenized());
  model::RenderScene scene;
  model::ReadProjectUnits(model.Store(), scene);
  // Needs the units read before it, as the unit texts are stored into the properties while they
  // are read.
  model::ReadPropertySets(model.Store(), scene);
  ASSERT_EQ(scene.propertySets.size(), 3u);

  const std::vector<model::PropertySetEntry>& first = scene.propertySets.at(1);
  // Sets stand in the order of their relations: #10 gives the common set, #40 the quantities and
  // #42 the unnamed set.
  ASSERT_EQ(first.size(), 2u);  // the quantities give nothing, the empty set its default name
  EXPECT_EQ(first[1].name, "PropertySet");
  EXPECT_TRUE(first[1].properties.empty());
  const model::PropertySetEntry& set = first[0];
  EXPECT_EQ(set.name, "Pset_Common");
  struct Expected {
    const char* name;
    const char* value;
    const char* unit;
    size_t children;
  };
  // In the order of the set's list, so the index is the position. The table and the reference
  // property give empty entries that keep their place, and 'x' and #999 together add one more
  // empty entry. Kinds with several values show a fixed text such as "(bounded)" instead of the
  // values. Width is in "m" because this model assigns no units.
  const Expected expected[] = {
      {"Width", "0.200000", "m", 0},
      {"Property", "unnamed", "", 0},
      {"Status", "(enumerated)", "", 0},
      {"Range", "(bounded)", "", 0},
      {"List", "(list)", "", 0},
      {"", "", "", 0},
      {"Usage", "", "", 2},
      {"", "", "", 0},
      {"", "", "", 0},
  };
  // Has to stop here on a mismatch, since the loop and the lines after it index into the list.
  ASSERT_EQ(set.properties.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(set.properties[i].name, expected[i].name);
    EXPECT_EQ(set.properties[i].value, expected[i].value);
    EXPECT_EQ(set.properties[i].unit, expected[i].unit);
    EXPECT_EQ(set.properties[i].children.size(), expected[i].children);
  }
  // Entry 6 is Usage, whose members are #20 and then #30.
  EXPECT_EQ(set.properties[6].children[1].name, "Deep");
  EXPECT_EQ(set.properties[6].children[1].value, kFalse);

  // Each related object holds its own copy with the same contents.
  for (reader::ExpressID other : {2u, 3u}) {
    const std::vector<model::PropertySetEntry>& sets = scene.propertySets.at(other);
    // Object 2 is also named by #45, whose set is wrapped in a list, and by #46, whose set does
    // not exist. Both add nothing, which leaves the shared set alone.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].name, set.name);
    ASSERT_EQ(sets[0].properties.size(), set.properties.size());
    for (size_t i = 0; i < set.properties.size(); ++i) {
      EXPECT_EQ(sets[0].properties[i].name, set.properties[i].name);
      EXPECT_EQ(sets[0].properties[i].value, set.properties[i].value);
    }
  }
}

// Lines that contain themselves would recurse without end; one limit bounds the depth and the
// other the number of members read.
TEST(PropertySetsTest, ComplexPropertiesStopAtTheirDepthAndSize) {
  // Nesting itself once: 21 named levels, then one empty member.
  ParsedModel self(StepFile("#1=IFCCOMPLEXPROPERTY($,$,$,(#1));\n"));
  model::RenderScene scene;
  IFCProperty property = model::ReadProperty(self.Store(), scene, 1, 0);
  size_t levels = 0;
  const IFCProperty* node = &property;
  // The default name fills in for the missing one at each level that is read, so an empty name can
  // only be the member at which the depth limit stopped.
  while (!node->name.empty()) {
    EXPECT_EQ(node->name, "ComplexProperty");
    ++levels;
    ASSERT_EQ(node->children.size(), 1u);
    node = &node->children[0];
  }
  // With the top property as level 0, levels 0 to 20 are read and level 21 is the empty one.
  EXPECT_EQ(levels, 21u);
  EXPECT_TRUE(node->children.empty());

  // Listing itself twice would make two million members within the depth: the members read
  // under one property are capped, the later ones empty.
  ParsedModel twice(
      StepFile("#1=IFCCOMPLEXPROPERTY('Twice',$,$,(#1,#1));\n"
               "#2=IFCPROPERTYSET($,$,'S',$,(#1,#1));\n"
               "#3=IFCRELDEFINESBYPROPERTIES($,$,$,$,(#9),#2);\n"
               "#9=IFCWALL($);\n"));
  // Without the size cap, levels 0 to 20 would hold 2^21 - 1 = 2,097,151 named members, since each
  // one doubles the next level.
  model::ReadPropertySets(twice.Store(), scene);
  const std::vector<model::PropertySetEntry>& sets = scene.propertySets.at(9);
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(sets[0].properties.size(), 2u);
  // The set lists the same line twice, and both results have to pass the lower bound. The cap
  // therefore starts anew for each top property and the first does not use up the allowance of the
  // second.
  for (const IFCProperty& top : sets[0].properties) {
    const size_t count = CountProperties(top);
    EXPECT_GT(count, model::kMaxPropertiesPerTopLevel);
    // Each member read holds two entries, read or empty: twice the cap at most.
    EXPECT_LE(count, 2 * (model::kMaxPropertiesPerTopLevel + 1) + 1);
  }
}

TEST(PropertySetsTest, SampleHouseSpansArePositiveLengthsInMillimetres) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/xbim/SampleHouse4.ifc");
  model::RenderScene scene;
  // Runs a full load, so this covers the passes together with a real model's units and not a
  // hand-written scene.
  ASSERT_TRUE(test_support::LoadForTest(path, scene));
  size_t spans = 0;
  for (const auto& [element, sets] : scene.propertySets) {
    for (const model::PropertySetEntry& set : sets) {
      for (const IFCProperty& property : set.properties) {
        // Looks at the direct members of the sets; nested members of complex properties are not
        // searched.
        if (property.name != "Span") continue;
        ++spans;
        EXPECT_EQ(property.unit, "mm") << "#" << element;
      }
    }
  }
  // Without this the test would pass on a model in which no such property was found.
  EXPECT_GT(spans, 0u);
}

// Compares two properties and all their members in order. The size check returns from this call
// before the loop can index past the shorter list.
void ExpectSameProperty(const IFCProperty& a, const IFCProperty& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.value, b.value);
  EXPECT_EQ(a.unit, b.unit);
  ASSERT_EQ(a.children.size(), b.children.size());
  for (size_t i = 0; i < a.children.size(); ++i) ExpectSameProperty(a.children[i], b.children[i]);
}

// Threads reading ranges of the relations give what one thread gives, in the same order: two
// relations give objects sets in turn, and every fourth set is shared by two objects.
TEST(PropertySetsTest, ThreadsReadTheSameSetsInTheSameOrder) {
  // No project assigns this unit; the properties point to it by number, which is enough for it to
  // have a text.
  std::string lines = "#1=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n";
  constexpr int kRelations = 3000;
  for (int r = 0; r < kRelations; ++r) {
    // Each round takes four numbers: the value, the complex property, the set and the relation.
    // The last round, 2999, ends at 12009, well below the objects at 1000000.
    const int base = 10 + r * 4;
    lines += "#" + std::to_string(base) + "=IFCPROPERTYSINGLEVALUE('P" + std::to_string(r) +
             "',$,IFCLENGTHMEASURE(" + std::to_string(r) + ".5),#1);\n";
    // Lists the same value twice, so that the comparison also covers nested members.
    lines += "#" + std::to_string(base + 1) + "=IFCCOMPLEXPROPERTY('C',$,$,(#" +
             std::to_string(base) + ",#" + std::to_string(base) + "));\n";
    lines += "#" + std::to_string(base + 2) + "=IFCPROPERTYSET($,$,'S" + std::to_string(r) +
             "',$,(#" + std::to_string(base) + ",#" + std::to_string(base + 1) + "));\n";
    const std::string objects = r % 4 == 0 ? "(#1000000,#1000001)" : "(#1000000)";
    // Even rounds go to #1000000, odd ones to #1000002. A round divisible by four is even, so the
    // list of two objects is never lost to the odd branch.
    lines += "#" + std::to_string(base + 3) + "=IFCRELDEFINESBYPROPERTIES($,$,$,$," +
             (r % 2 == 0 ? objects : std::string("(#1000002)")) + ",#" + std::to_string(base + 2) +
             ");\n";
  }
  lines += "#1000000=IFCWALL($);\n#1000001=IFCWALL($);\n#1000002=IFCSLAB($);\n";
  ParsedModel model(StepFile(lines));
  ASSERT_TRUE(model.Tokenized());
  model::RenderScene one;
  model::ReadProjectUnits(model.Store(), one);
  model::ReadPropertySets(model.Store(), one);
  model::RenderScene eight;
  model::ReadProjectUnits(model.Store(), eight);
  // Declared before the thread settings because their function holds a reference to it; the crew
  // has to live until the reading is done.
  ifc_shared::WorkerCrew crew(8);
  const reader::PassThreads threads{
      8, [&crew](std::vector<std::function<void()>> tasks) { crew.Run(std::move(tasks)); }};
  model::ReadPropertySets(model.Store(), eight, threads);
  ASSERT_EQ(one.propertySets.size(), 3u);
  ASSERT_EQ(eight.propertySets.size(), 3u);
  for (const auto& [object, sets] : one.propertySets) {
    SCOPED_TRACE(object);
    const std::vector<model::PropertySetEntry>& other = eight.propertySets.at(object);
    // Stops before the index loop when a thread's range lost or repeated a set.
    ASSERT_EQ(sets.size(), other.size());
    for (size_t i = 0; i < sets.size(); ++i) {
      EXPECT_EQ(sets[i].name, other[i].name);
      ASSERT_EQ(sets[i].properties.size(), other[i].properties.size());
      for (size_t k = 0; k < sets[i].properties.size(); ++k) {
        ExpectSameProperty(sets[i].properties[k], other[i].properties[k]);
      }
    }
  }
  // Half of the 3000 rounds are odd, which makes 1500 sets. The lines below check the ends of the
  // order: the first odd round is 1, the last round divisible by four is 2996, and the last even
  // round is 2998, whose value carries the unit of #1.
  EXPECT_EQ(one.propertySets.at(1000002).size(), size_t{kRelations / 2});
  EXPECT_EQ(one.propertySets.at(1000002)[0].name, "S1");
  EXPECT_EQ(one.propertySets.at(1000001).back().name, "S2996");
  EXPECT_EQ(one.propertySets.at(1000000).back().properties[0].unit, "mm");
}

}  // namespace
