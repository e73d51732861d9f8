/*
 * Runs GetColor over small IFC models written as text and compares the colour found and the
 * messages logged. A table covers the plain routes from styles and materials to a colour. The
 * other tests cover reference loops, chains nested too deep and ids with no line behind them, all
 * of which must end without a colour instead of recursing on. Each test builds its own model, so
 * ids such as #1 are reused freely.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "geometry.h"
#include "log_capture.h"
#include "test_model.h"

namespace {

using geometry_test::TestModel;

// One model and what asking for #1 must give. An empty expected means that no colour is found,
// which alone is not an error: a curve style with no colour set logs nothing at error level.
struct ColorCase {
  std::string name;
  std::string data;  // the entity asked for is #1
  std::optional<glm::dvec4> expected;
  std::vector<std::string> errors;  // error lines beyond the entry lines, in order
};

TEST(ColorTest, FollowsStylesAndMaterialsToTheirColour) {
  // Shared colour lines, appended to the cases that refer to #9 or #8. A reference may come before
  // the line it names, so they can stand at the end of the data.
  const std::string red = "#9=IFCCOLOURRGB($,1.,0.,0.);";
  const std::string green = "#8=IFCCOLOURRGB('g',0.,1.,0.);";
  // Alpha is one minus the transparency: 0.25 gives 0.75, and an unset or absent transparency
  // gives 1. Where several colours can be reached, the container decides: a material list ends
  // with its last one, so red from #4 replaces green from #2 while the bare material #3 changes
  // nothing, but a layer set or surface style stops at its first.
  const std::vector<ColorCase> cases = {
      {"rgb", "#1=IFCCOLOURRGB($,0.5,0.25,1.0);", glm::dvec4(0.5, 0.25, 1.0, 1.0), {}},
      {"rgb written with integers", "#1=IFCCOLOURRGB($,1,0,2);", glm::dvec4(1, 0, 2, 1), {}},
      {"predefined black",
       "#1=IFCDRAUGHTINGPREDEFINEDCOLOUR('black');",
       glm::dvec4(0, 0, 0, 1),
       {}},
      {"predefined magenta",
       "#1=IFCDRAUGHTINGPREDEFINEDCOLOUR('magenta');",
       glm::dvec4(1, 0, 1, 1),
       {}},
      {"predefined names are case-sensitive",
       "#1=IFCDRAUGHTINGPREDEFINEDCOLOUR('Black');",
       std::nullopt,
       {}},
      {"rendering with transparency",
       "#1=IFCSURFACESTYLERENDERING(#9,0.25,$,$,$,$,$,$,.NOTDEFINED.);" + red,
       glm::dvec4(1, 0, 0, 0.75),
       {}},
      {"rendering without transparency",
       "#1=IFCSURFACESTYLERENDERING(#9,$,$,$,$,$,$,$,.NOTDEFINED.);" + red,
       glm::dvec4(1, 0, 0, 1),
       {}},
      {"shading of an unsupported colour",
       "#1=IFCSURFACESTYLESHADING(#7,0.5);#7=IFCCARTESIANPOINT((0.,0.));",
       std::nullopt,
       {"[GetColor()] unexpected style type 7"}},
      {"shading with one attribute",
       "#1=IFCSURFACESTYLESHADING(#9);" + red,
       glm::dvec4(1, 0, 0, 1),
       {}},
      {"surface style takes its first colour",
       "#1=IFCSURFACESTYLE($,.BOTH.,(#2,#3));#2=IFCSURFACESTYLESHADING(#8,$);"
       "#3=IFCSURFACESTYLESHADING(#9,$);" +
           red + green,
       glm::dvec4(0, 1, 0, 1),
       {}},
      {"styled item through a style assignment",
       "#1=IFCSTYLEDITEM($,(#2),$);#2=IFCPRESENTATIONSTYLEASSIGNMENT((#3));"
       "#3=IFCSURFACESTYLE($,.BOTH.,(#4));#4=IFCSURFACESTYLERENDERING(#9,0.,$,$,$,$,$,$,.FLAT.);" +
           red,
       glm::dvec4(1, 0, 0, 1),
       {}},
      {"fill area hatching",
       "#1=IFCFILLAREASTYLE($,(#2),$);#2=IFCFILLAREASTYLEHATCHING(#3,$,$,$,$);"
       "#3=IFCCURVESTYLE($,$,$,#8,$);" +
           green,
       glm::dvec4(0, 1, 0, 1),
       {}},
      {"curve style without colour", "#1=IFCCURVESTYLE('c',$,$,$,$);", std::nullopt, {}},
      {"curve style with a plain width",
       "#1=IFCCURVESTYLE('c',$,$,#9,$);" + red,
       glm::dvec4(1, 0, 0, 1),
       {}},
      {"curve style with a typed width",
       "#1=IFCCURVESTYLE('c',$,IFCPOSITIVELENGTHMEASURE(0.5),#9,$);" + red,
       glm::dvec4(1, 0, 0, 1),
       {}},
      {"curve style with a typed width and no colour",
       "#1=IFCCURVESTYLE('c',$,IFCPOSITIVELENGTHMEASURE(0.5),$,$);",
       std::nullopt,
       {}},
      {"material through its definition representation",
       "#1=IFCMATERIAL('steel',$,$);#2=IFCMATERIALDEFINITIONREPRESENTATION($,$,(#3),#1);"
       "#3=IFCSTYLEDREPRESENTATION(#20,$,$,(#4));#4=IFCSTYLEDITEM($,(#5),$);"
       "#5=IFCSURFACESTYLE($,.BOTH.,(#6));#6=IFCSURFACESTYLESHADING(#8,$);"
       "#20=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,$,$,$);" +
           green,
       glm::dvec4(0, 1, 0, 1),
       {}},
      {"material without representation", "#1=IFCMATERIAL('steel',$,$);", std::nullopt, {}},
      {"material list: the last colour wins",
       "#1=IFCMATERIALLIST((#2,#3,#4));#2=IFCMATERIALLAYER(#8,$,$);#3=IFCMATERIAL('x',$,$);"
       "#4=IFCMATERIALLAYER(#9,$,$);" +
           red + green,
       glm::dvec4(1, 0, 0, 1),
       {}},
      {"layer set: the first colour wins",
       "#1=IFCMATERIALLAYERSETUSAGE(#2,.AXIS2.,.POSITIVE.,0.,$);"
       "#2=IFCMATERIALLAYERSET((#3,#4),$,$);#3=IFCMATERIALLAYER(#8,$,$);"
       "#4=IFCMATERIALLAYER(#9,$,$);" +
           red + green,
       glm::dvec4(0, 1, 0, 1),
       {}},
      {"profile set usage",
       "#1=IFCMATERIALPROFILESETUSAGE(#2,$,$);#2=IFCMATERIALPROFILESET($,$,(#3),$);"
       "#3=IFCMATERIALPROFILE($,$,#9,$,$,$);" +
           red,
       glm::dvec4(1, 0, 0, 1),
       {}},
      {"constituent set",
       "#1=IFCMATERIALCONSTITUENTSET($,$,(#2));"
       "#2=IFCMATERIALCONSTITUENT($,$,#8,$,$);" +
           green,
       glm::dvec4(0, 1, 0, 1),
       {}},
      {"unsupported entity",
       "#1=IFCCARTESIANPOINT((0.,0.));",
       std::nullopt,
       {"[GetColor()] unexpected style type 1"}},
  };
  for (const ColorCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = TestModel::FromData(c.data);
    // Set up after the model is loaded, so that the lines compared below come from GetColor.
    test_support::LogCapture log;
    std::optional<glm::dvec4> colour = model->Reader().GetColor(1);
    // Stops the test here on a mismatch, since the next check reads both optionals.
    ASSERT_EQ(colour.has_value(), c.expected.has_value());
    if (colour) {
      // Exact equality works because the components in the table, such as 0.25 and 0.75, have
      // exact binary forms.
      EXPECT_EQ(*colour, *c.expected);
    }
    // The whole list is compared, so an additional error fails the case just as a missing one
    // does.
    EXPECT_EQ(log.Texts(spdlog::level::err), c.errors);
    EXPECT_TRUE(log.Contains("[GetColor(1)]"));
  }
}

// The lookup starts at #1 and each loop leads back to it, so the message names #1 whatever the
// length of the loop. The longest one runs from the material through its representation #3, the
// styled item #4 and the layer #5 to the material again.
TEST(ColorTest, ReferenceCyclesEndWithoutAColour) {
  struct Case {
    std::string name;
    std::string data;
    std::string message;
  };
  const Case cases[] = {
      {"styled item naming itself", "#1=IFCSTYLEDITEM($,(#1),$);",
       "[GetColor()] style #1 refers to itself"},
      {"assignment and style in a loop",
       "#1=IFCPRESENTATIONSTYLEASSIGNMENT((#2));#2=IFCSURFACESTYLE($,.BOTH.,(#1));",
       "[GetColor()] style #1 refers to itself"},
      {"material list inside itself", "#1=IFCMATERIALLIST((#2));#2=IFCMATERIALLAYER(#1,$,$);",
       "[GetColor()] style #1 refers to itself"},
      {"material through its own representation",
       "#1=IFCMATERIAL('m',$,$);#2=IFCMATERIALDEFINITIONREPRESENTATION($,$,(#3),#1);"
       "#3=IFCSTYLEDREPRESENTATION($,$,$,(#4));#4=IFCSTYLEDITEM($,(#5),$);"
       "#5=IFCMATERIALLAYER(#1,$,$);",
       "[GetColor()] style #1 refers to itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = TestModel::FromData(c.data);
    test_support::LogCapture log;
    EXPECT_FALSE(model->Reader().GetColor(1).has_value());
    EXPECT_TRUE(log.Contains(c.message));
  }
}

TEST(ColorTest, ACycleBehindAColourDoesNotHideIt) {
  // The second style loops back, the first one still gives the colour; later calls work too.
  auto model = TestModel::FromData(
      "#1=IFCMATERIALLIST((#2,#3));#2=IFCMATERIALLAYER(#9,$,$);#3=IFCMATERIALLAYER(#1,$,$);"
      "#9=IFCCOLOURRGB($,0.,0.,1.);");
  EXPECT_EQ(model->Reader().GetColor(1), glm::dvec4(0, 0, 1, 1));
  EXPECT_EQ(model->Reader().GetColor(1), glm::dvec4(0, 0, 1, 1));
  // Entered from #3 the loop closes at #3 instead: #3 leads to the list #1, which takes blue from
  // #2 and gets nothing from #3, already being followed. This also shows that the earlier calls
  // left no ids marked as in use.
  EXPECT_EQ(model->Reader().GetColor(3), glm::dvec4(0, 0, 1, 1));
}

TEST(ColorTest, DeepChainStopsAtTheDepthLimit) {
  std::string data = "#5000=IFCCOLOURRGB($,1.,1.,1.);";
  // Each layer names the next id as its material, so #1 is 4999 steps away from the colour at
  // #5000.
  for (int id = 1; id < 5000; ++id) {
    data += "#" + std::to_string(id) + "=IFCMATERIALLAYER(#" + std::to_string(id + 1) + ",$,$);";
  }
  auto model = TestModel::FromData(data);
  test_support::LogCapture log;
  EXPECT_FALSE(model->Reader().GetColor(1).has_value());
  // Layers #1 to #512 use up the allowed depth, which makes #513 the first one refused.
  EXPECT_TRUE(log.Contains("[GetColor()] styles nested deeper than 512 at #513"));
  // From #4800 the colour is only 200 steps away, well within the limit, so the same model still
  // gives white. The limit counts from the entity asked for and not from the start of the chain.
  EXPECT_EQ(model->Reader().GetColor(4800), glm::dvec4(1, 1, 1, 1));
}

TEST(ColorTest, MissingLinesGiveNoColour) {
  auto model = TestModel::FromData("#1=IFCSTYLEDITEM($,(#77),$);");
  test_support::LogCapture log;
  // The style list names #77, which has no line in the model. It is reported like an entity of an
  // unsupported type, and so is id 0 when asked for directly.
  EXPECT_FALSE(model->Reader().GetColor(1).has_value());
  EXPECT_FALSE(model->Reader().GetColor(0).has_value());
  EXPECT_TRUE(log.Contains("[GetColor()] unexpected style type 77"));
  EXPECT_TRUE(log.Contains("[GetColor()] unexpected style type 0"));
}

}  // namespace
