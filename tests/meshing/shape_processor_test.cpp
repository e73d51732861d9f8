// Construction of the shape processor: the settings it fixes from its arguments and the state
// a fresh processor starts with.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "meshing_test_model.h"

namespace {

// Builds a processor over a small in-memory model and reads its public settings back. Each case
// pairs constructor arguments with the values expected after clamping, and its name becomes the
// test's name, so it must be unique and made of letters, digits or underscores. The model is
// prepared in a fixed order: tokenize the text, move the tape into the line store, parse the
// lines, then construct the processor. A separate test varies the length unit to see the face area
// limit follow it.
struct SettingsCase {
  const char* name;
  bool coordinateToOrigin;
  double planePasses;
  double threshold;
  double expectedPasses;
  uint16_t expectedThreshold;
};

class SettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTest, ArgumentsBecomeSettings) {
  const SettingsCase& c = GetParam();
  const std::string text = meshing_test::StepFile("");
  reader::SchemaRegistry registry = reader::MakeSchemaRegistry();
  reader::TokenTape tape(uint64_t{1} << 20);
  ASSERT_TRUE(tape.TokenizeInput(reader::MemorySource(text)));
  reader::LineStore store(registry, std::move(tape));
  store.ParseLines();
  // The five tolerances all differ, so two arguments stored in each other's place would show up
  // below.
  meshing::ShapeProcessor processor(store, registry, c.coordinateToOrigin, 2e-4, 5e-4, 6e-4, 1e-9,
                                    3e-4, c.planePasses, c.threshold);
  const meshing::MeshingSettings& s = processor.settings;
  EXPECT_EQ(s.coordinateToOrigin, c.coordinateToOrigin);
  EXPECT_TRUE(s.linesWhenNoSolids);
  EXPECT_EQ(s.CircleSegments, 12);
  EXPECT_EQ(s.booleans.segmentMeetDistance, 2e-4);
  EXPECT_EQ(s.booleans.onSurfaceDistance, 5e-4);
  EXPECT_EQ(s.booleans.rayStartSlack, 6e-4);
  EXPECT_EQ(s.booleans.edgeFunctionSlack, 1e-9);
  // Not an argument: like linesWhenNoSolids and CircleSegments, this value is set by the processor
  // itself.
  EXPECT_EQ(s.booleans.boxHitSlack, 0.01);
  EXPECT_EQ(s.booleans.planeTolerance, 3e-4);
  EXPECT_EQ(s.booleans.planePasses, c.expectedPasses);
  EXPECT_EQ(s.OpeningUnionThreshold, c.expectedThreshold);
  EXPECT_DOUBLE_EQ(s.booleans.faceAreaLimit, 1e-10);  // 1e-10 m², in a metre model

  EXPECT_FALSE(processor.coordinationSet);
  EXPECT_EQ(processor.coordinationMatrix, glm::dmat4(1.0));
  EXPECT_TRUE(processor.geometryMap.empty());
  EXPECT_EQ(processor.CacheEntryCount(), 0u);
  EXPECT_EQ(processor.CacheBytes(), 0u);
  // Derived geometry shares the id space of the file's lines, so its ids start above the highest
  // one.
  EXPECT_GT(processor.NewDerivedGeometryId(), store.MaxId());
}

// Pass counts below one become 1, and so does NaN, which fails every ordered comparison. The
// threshold is cut to a whole number and held within uint16_t: 150.9 gives 150, -3 gives 0 and 1e9
// gives 65535.
INSTANTIATE_TEST_SUITE_P(
    Construction, SettingsTest,
    ::testing::Values(SettingsCase{"Defaults", false, 10.0, 150.0, 10.0, 150},
                      SettingsCase{"ThresholdTruncated", true, 10.0, 150.9, 10.0, 150},
                      SettingsCase{"HalfAPass", false, 0.5, 150.0, 1.0, 150},
                      SettingsCase{"NoPass", false, 0.0, 150.0, 1.0, 150},
                      SettingsCase{"NaNPasses", false, std::numeric_limits<double>::quiet_NaN(),
                                   150.0, 1.0, 150},
                      SettingsCase{"NegativeThreshold", false, 10.0, -3.0, 10.0, 0},
                      SettingsCase{"HugeThreshold", false, 10.0, 1e9, 10.0, 65535}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is 1e-10 square metres divided by the square of the unit in metres: for millimetres
// 1e-10 / 1e-6 = 1e-4, for centimetres 1e-10 / 1e-4 = 1e-6.
TEST(SettingsTest, FaceAreaLimitIsATenthOfASquareMillimetreInEveryUnit) {
  struct Case {
    // Pasted unchanged into IFCSIUNIT, so it carries its own STEP notation; $ leaves the prefix
    // unset.
    const char* prefix;  // of the metre
    double limit;        // in square model units
  };
  for (const Case& c : {Case{"$", 1e-10}, Case{".MILLI.", 1e-4}, Case{".CENTI.", 1e-6}}) {
    SCOPED_TRACE(c.prefix);
    const std::string text = meshing_test::StepFile(
        "#1=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'P',$,$,$,$,$,#2);\n"
        "#2=IFCUNITASSIGNMENT((#3));\n#3=IFCSIUNIT(*,.LENGTHUNIT.," +
        std::string(c.prefix) + ",.METRE.);\n");
    meshing_test::MeshingModel model(text);
    // The tolerance is relative because the limits lie up to six orders of magnitude apart.
    EXPECT_NEAR(model.Processor().settings.booleans.faceAreaLimit, c.limit, c.limit * 1e-12);
  }
}

}  // namespace
