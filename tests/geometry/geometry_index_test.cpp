/*
 * Checks the tables and scales that the geometry index derives from a model before any shape is
 * read. One group of tests covers units: the length and angle scale of the project, and the SI
 * prefix factors behind them. The other covers relations, where openings pass from a whole to its
 * parts and materials pass from a type to its occurrences. Each model is a few lines of entity
 * text holding just the relations in question, so many of the ids it refers to are not defined.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry_internal.h"
#include "log_capture.h"
#include "test_model.h"

namespace {

using geometry_test::TestModel;

// The last argument refers to #2, so each case that uses this project has to supply its unit
// assignment under that id.
const std::string kProject = "#1=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'P',$,$,$,$,$,#2);\n";
constexpr double kDegree = 0.017453292519943295;

struct UnitCase {
  const char* name;
  std::string lines;  // #2 is the unit assignment
  // Metres in one model unit, and 1 where no length unit can be read.
  double lengthScale;
  // Radians in one model angle unit, and 1 where none can be read.
  double angleScale;
  const char* angleUnitName;
  const char* errorLine;  // "" for none
};

// Scales multiply up along the chain of units: a ratio of 500 on millimetres gives 500 * 0.001 =
// 0.5. Two length units in one assignment also multiply, so millimetres and feet give 0.001 *
// 0.3048 = 0.0003048. For the area unit, only the millimetre component reaches the length scale,
// and the ratio 0.09 does not.
TEST(GeometryIndexTest, ReadLinearScalingFactorReadsTheProjectUnits) {
  // The failing cases fall back to a scale of 1 and log a line. A ratio of 0 would flatten the
  // model, and 1E400 is beyond the range of a double, so both are refused. Two projects are
  // reported with the same line as none.
  const UnitCase cases[] = {
      {"millimetre",
       kProject + "#2=IFCUNITASSIGNMENT((#3));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);",
       0.001, 1.0, "", ""},
      {"metre without prefix",
       kProject + "#2=IFCUNITASSIGNMENT((#3));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);", 1.0, 1.0,
       "", ""},
      {"foot",
       kProject + "#2=IFCUNITASSIGNMENT((#6));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
                  "#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048),#3);\n"
                  "#5=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
                  "#6=IFCCONVERSIONBASEDUNIT(#5,.LENGTHUNIT.,'FOOT',#4);",
       0.3048, 1.0, "", ""},
      {"inch",
       kProject + "#2=IFCUNITASSIGNMENT((#6));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
                  "#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.0254),#3);\n"
                  "#5=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
                  "#6=IFCCONVERSIONBASEDUNIT(#5,.LENGTHUNIT.,'INCH',#4);",
       0.0254, 1.0, "", ""},
      {"ratio 500 of millimetres",
       kProject + "#2=IFCUNITASSIGNMENT((#6));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
                  "#4=IFCMEASUREWITHUNIT(IFCRATIOMEASURE(500.),#3);\n"
                  "#5=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
                  "#6=IFCCONVERSIONBASEDUNIT(#5,.LENGTHUNIT.,'HALF',#4);",
       0.5, 1.0, "", ""},
      {"millimetres and feet compound",
       kProject + "#2=IFCUNITASSIGNMENT((#7,#6));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
                  "#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048),#3);\n"
                  "#5=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
                  "#6=IFCCONVERSIONBASEDUNIT(#5,.LENGTHUNIT.,'FOOT',#4);\n"
                  "#7=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);",
       0.001 * 0.3048, 1.0, "", ""},
      {"degree",
       kProject + "#2=IFCUNITASSIGNMENT((#6));\n#3=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
                  "#4=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.017453292519943295),#3);\n"
                  "#5=IFCDIMENSIONALEXPONENTS(0,0,0,0,0,0,0);\n"
                  "#6=IFCCONVERSIONBASEDUNIT(#5,.PLANEANGLEUNIT.,'DEGREE',#4);",
       1.0, kDegree, "", ""},
      {"radian",
       kProject + "#2=IFCUNITASSIGNMENT((#3));\n#3=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);", 1.0,
       1.0, "RADIAN", ""},
      {"area unit with a millimetre component",
       kProject + "#2=IFCUNITASSIGNMENT((#6));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
                  "#4=IFCMEASUREWITHUNIT(IFCAREAMEASURE(0.09),#3);\n"
                  "#5=IFCDIMENSIONALEXPONENTS(2,0,0,0,0,0,0);\n"
                  "#6=IFCCONVERSIONBASEDUNIT(#5,.AREAUNIT.,'SQUARE FOOT',#4);",
       0.001, 1.0, "", ""},
      {"conversion factor on a missing line",
       kProject + "#2=IFCUNITASSIGNMENT((#6));\n#5=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
                  "#6=IFCCONVERSIONBASEDUNIT(#5,.LENGTHUNIT.,'FOOT',#99);",
       1.0, 1.0, "", "[ReadLinearScalingFactor()] conversion unit references missing line #99"},
      {"zero ratio",
       kProject + "#2=IFCUNITASSIGNMENT((#6));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
                  "#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.),#3);\n"
                  "#5=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
                  "#6=IFCCONVERSIONBASEDUNIT(#5,.LENGTHUNIT.,'NONE',#4);",
       1.0, 1.0, "",
       "[ReadLinearScalingFactor()] conversion unit has no valid ratio or scale reference #4"},
      {"infinite ratio",
       kProject + "#2=IFCUNITASSIGNMENT((#6));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
                  "#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(1E400),#3);\n"
                  "#5=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
                  "#6=IFCCONVERSIONBASEDUNIT(#5,.LENGTHUNIT.,'NONE',#4);",
       1.0, 1.0, "",
       "[ReadLinearScalingFactor()] conversion unit has no valid ratio or scale reference #4"},
      {"no project", "#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);", 1.0, 1.0, "",
       "[ReadLinearScalingFactor()] unexpected empty ifc project"},
      {"two projects",
       kProject + "#9=IFCPROJECT('x',$,'Q',$,$,$,$,$,#2);\n"
                  "#2=IFCUNITASSIGNMENT((#3));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);",
       1.0, 1.0, "", "[ReadLinearScalingFactor()] unexpected empty ifc project"},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened before the model is built, because the unit errors are logged while the index is made
    // and not when its scales are asked for.
    test_support::LogCapture log;
    auto model = TestModel::FromData(c.lines);
    ASSERT_TRUE(model->Tokenized());
    const geometry::GeometryIndex& index = model->Index();
    EXPECT_NEAR(index.GetLinearScale(), c.lengthScale, 1e-15);
    EXPECT_NEAR(index.GetAngleScale(), c.angleScale, 1e-15);
    EXPECT_EQ(index.GetAngleUnitName(), c.angleUnitName);
    if (std::string(c.errorLine).empty()) {
      EXPECT_EQ(log.ErrorCount(), 0u);
    } else {
      EXPECT_TRUE(log.Contains(c.errorLine));
    }
  }
}

// Prefixes match by their full name in capitals. Anything else, such as "milli" or "MILLIS",
// counts as no prefix and gives 1.
TEST(GeometryIndexTest, SIPrefixFactors) {
  const std::pair<const char*, double> cases[] = {
      {"EXA", 1e18},    {"PETA", 1e15},  {"TERA", 1e12}, {"GIGA", 1e9},   {"MEGA", 1e6},
      {"KILO", 1e3},    {"HECTO", 100},  {"DECA", 10},   {"DECI", 0.1},   {"CENTI", 0.01},
      {"MILLI", 0.001}, {"MICRO", 1e-6}, {"NANO", 1e-9}, {"PICO", 1e-12}, {"FEMTO", 1e-15},
      {"ATTO", 1e-18},  {"", 1.0},       {"milli", 1.0}, {"MILLIS", 1.0},
  };
  for (const auto& [prefix, factor] : cases) {
    SCOPED_TRACE(prefix);
    // Compared exactly, so a factor computed in a way that differs from the literal in the last
    // bit would fail.
    EXPECT_EQ(geometry::GetSIPrefixFactor(prefix), factor);
  }
}

// Part 5 is two levels below 1, by way of 2, and must still get both openings. Relation #55 then
// makes 1 a part of 5, so the walk has to end on a cycle and must not add the openings of 1 to it
// a second time.
TEST(GeometryIndexTest, OpeningsFlowDownThroughAggregation) {
  auto model = TestModel::FromData(
      "#50=IFCRELVOIDSELEMENT('a',$,$,$,#1,#10);\n"
      "#51=IFCRELVOIDSELEMENT('b',$,$,$,#1,#11);\n"
      "#52=IFCRELVOIDSELEMENT('c',$,$,$,#3,#11);\n"
      "#53=IFCRELAGGREGATES('d',$,$,$,#1,(#2,#3,#4));\n"
      "#54=IFCRELAGGREGATES('e',$,$,$,#2,(#5));\n"
      "#55=IFCRELAGGREGATES('f',$,$,$,#5,(#1));\n");
  const geometry::RelationMap& voids = model->Index().voids;
  using Ids = std::vector<geometry::ExpressID>;
  // find returns null for an id without openings, so this is asserted before the result is
  // dereferenced.
  ASSERT_TRUE(voids.find(2));
  EXPECT_EQ(*voids.find(1), (Ids{10, 11}));
  EXPECT_EQ(*voids.find(2), (Ids{10, 11}));
  // Its own opening 11 comes first, then the inherited 10. The 11 that 1 also passes down is not
  // added again.
  EXPECT_EQ(*voids.find(3), (Ids{11, 10}));
  EXPECT_EQ(*voids.find(4), (Ids{10, 11}));
  ASSERT_TRUE(voids.find(5));
  EXPECT_EQ(*voids.find(5), (Ids{10, 11}));
  EXPECT_EQ(*model->Index().aggregates.find(1), (Ids{2, 3, 4}));
}

// Each table maps an id to pairs of the relating entity and its target, so the pair 50, 30 means
// that relation #50 assigns material #30.
TEST(GeometryIndexTest, MaterialsStylesAndDefinitions) {
  auto model = TestModel::FromData(
      "#50=IFCRELASSOCIATESMATERIAL('a',$,$,$,(#20),#30);\n"
      "#51=IFCRELASSOCIATESMATERIAL('b',$,$,$,(#40),#31);\n"
      "#52=IFCRELDEFINESBYTYPE('c',$,$,$,(#20,#21),#40);\n"
      "#53=IFCRELDEFINESBYTYPE('d',$,$,$,(#22),#41);\n"
      "#60=IFCSTYLEDITEM(#65,(#61,#62),$);\n"
      "#63=IFCSTYLEDITEM($,(#64),$);\n"
      "#70=IFCMATERIALDEFINITIONREPRESENTATION($,$,(#71,#72),#30);\n");
  using Pairs = std::vector<std::pair<geometry::ExpressID, geometry::ExpressID>>;
  const geometry::GeometryIndex& index = model->Index();
  // Element 20 has its own material and also a type, 40, with another one. Its own wins, and the
  // type's pair is not added beside it.
  EXPECT_EQ(*index.materialAssociations.find(20), (Pairs{{50, 30}}));
  ASSERT_TRUE(index.materialAssociations.find(21));
  // Element 21 has no material of its own and takes the pair of type 40, including the id of the
  // type's relation #51.
  EXPECT_EQ(*index.materialAssociations.find(21), (Pairs{{51, 31}}));
  // Type 41 has no material to pass on, so 22 gets no entry at all, not an empty list.
  EXPECT_FALSE(index.materialAssociations.find(22));
  EXPECT_EQ(*index.styledItems.find(65), (Pairs{{60, 61}, {60, 62}}));
  // Styled item 63 names no item, so there is no key to store it under and only 65 remains.
  EXPECT_EQ(index.styledItems.size(), 1u);
  EXPECT_EQ(*index.materialDefinitions.find(30), (Pairs{{70, 71}, {70, 72}}));
}

}  // namespace
