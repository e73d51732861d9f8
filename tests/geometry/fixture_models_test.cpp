/*
 * Reads the placements and curves of complete sample models and checks that the numbers are finite
 * and the log is as expected. ReadEverything does the walking for both tests and returns the
 * distinct log lines. The first test accepts no line at all, the second exactly the lines for
 * entities known to be unsupported. Both skip when the sample files are not there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "geometry_internal.h"
#include "log_capture.h"
#include "test_model.h"

namespace {

using geometry_test::TestModel;
namespace ifc = reader::ifc;

// Grid placements are listed although they are not built, because the second test needs the line
// that reading one logs.
const geometry::TypeCode kPlacementTypes[] = {
    ifc::IFCLOCALPLACEMENT,
    ifc::IFCAXIS2PLACEMENT3D,
    ifc::IFCAXIS2PLACEMENT2D,
    ifc::IFCAXIS1PLACEMENT,
    ifc::IFCCARTESIANTRANSFORMATIONOPERATOR3D,
    ifc::IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM,
    ifc::IFCLINEARPLACEMENT,
    ifc::IFCAXIS2PLACEMENTLINEAR,
    ifc::IFCPOINTBYDISTANCEEXPRESSION,
    reader::ifc::IFCGRIDPLACEMENT,
};

// Cosine spirals are not listed, so their log lines can only come from listed curves that use
// them.
const geometry::TypeCode kCurveTypes[] = {
    ifc::IFCPOLYLINE,
    ifc::IFCLINE,
    ifc::IFCCOMPOSITECURVE,
    ifc::IFCTRIMMEDCURVE,
    ifc::IFCINDEXEDPOLYCURVE,
    ifc::IFCCIRCLE,
    ifc::IFCELLIPSE,
    ifc::IFCCURVESEGMENT,
    ifc::IFCSEGMENTEDREFERENCECURVE,
    ifc::IFCGRADIENTCURVE,
    ifc::IFCCLOTHOID,
    ifc::IFCBSPLINECURVE,
    ifc::IFCBSPLINECURVEWITHKNOTS,
    ifc::IFCRATIONALBSPLINECURVEWITHKNOTS,
};

// The directory macro is wrapped in a std::string so that the + operators join strings.
std::string ModelPath(const std::string& name) {
  return std::string(VANTREL_FIXTURES_DIR) + "/ifc/sample-models/" + name + ".ifc";
}

// Reads every placement and every curve of a model and returns the error lines, in order,
// without repeats.
std::vector<std::string> ReadEverything(TestModel& model, size_t& placements, size_t& curves) {
  // Captures from warnings upward, and only while this function runs, so lines logged when the
  // model was loaded are not returned.
  test_support::LogCapture log(spdlog::level::warn);
  geometry::GeometryReader& reader = model.Reader();
  placements = 0;
  curves = 0;
  for (geometry::TypeCode type : kPlacementTypes) {
    for (geometry::ExpressID id : model.Store().IdsOfType(type)) {
      glm::dmat4 matrix = reader.GetLocalPlacement(id);
      for (int c = 0; c < 4; ++c) {
        // glm matrices are indexed by column first. The streamed id names the placement that
        // failed.
        for (int r = 0; r < 4; ++r) EXPECT_TRUE(std::isfinite(matrix[c][r])) << id;
      }
      ++placements;
    }
  }
  for (geometry::TypeCode type : kCurveTypes) {
    for (geometry::ExpressID id : model.Store().IdsOfType(type)) {
      // Each curve is read in both dimensions whatever its own is, so one problem can be logged
      // twice. It is counted once.
      EXPECT_TRUE(geometry_test::AllFinite(reader.GetCurve(id, 2))) << id;
      EXPECT_TRUE(geometry_test::AllFinite(reader.GetCurve(id, 3))) << id;
      ++curves;
    }
  }
  std::vector<std::string> lines;
  std::set<std::string> seen;
  for (const std::string& text : log.Texts(spdlog::level::warn)) {
    // The set decides whether a line is new, and the vector keeps the order of first appearance,
    // which the set would lose.
    if (seen.insert(text).second) lines.push_back(text);
  }
  return lines;
}

TEST(FixtureModelsTest, PlacementsAndCurvesReadWithoutErrors) {
  const char* names[] = {"curve-parameters-in-degrees",
                         "mapped-shape-with-transformation",
                         "reinforcing-stirrup",
                         "beam-extruded-solid",
                         "slab-openings",
                         "basin-advanced-brep",
                         "beam-revolved-solid",
                         "sectioned-solid-horizontal"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string path = ModelPath(name);
    // The skip returns from the whole test, so the first missing file also ends the check of the
    // models after it.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "shared models not found";
    TestModel model(geometry_test::ReadFileText(path));
    ASSERT_TRUE(model.Tokenized());
    size_t placements = 0, curves = 0;
    std::vector<std::string> lines = ReadEverything(model, placements, curves);
    // Without this check, a model in which no placement was found would pass with nothing tested.
    EXPECT_GT(placements, 0u);
    // Reports each line as its own non-fatal failure, so one run shows the problems of all the
    // models.
    for (const std::string& line : lines) ADD_FAILURE() << line;
  }
}

// Grid placements and cosine spirals are not built: these two models log exactly one line per
// such entity and nothing else.
TEST(FixtureModelsTest, ModelsWithPartsNotBuiltYetLogOnlyThoseParts) {
  struct Case {
    const char* name;
    std::vector<geometry::TypeCode> types;
    // Takes the entity id in its placeholder and must match the reader's log text exactly.
    const char* format;
  };
  const Case cases[] = {
      {"grid-placement",
       {reader::ifc::IFCGRIDPLACEMENT},
       "[GetLocalPlacement()] unexpected placement type {}"},
      {"segmented-reference-curve",
       {reader::ifc::IFCCOSINESPIRAL},
       "[ComputeCurve()] Unsupported curve type {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = ModelPath(c.name);
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "shared models not found";
    TestModel model(geometry_test::ReadFileText(path));
    ASSERT_TRUE(model.Tokenized());
    std::set<std::string> expected;
    for (geometry::TypeCode type : c.types) {
      for (geometry::ExpressID id : model.Store().IdsOfType(type)) {
        // The format is picked at run time, so fmt needs the runtime wrapper in place of its
        // compile-time check.
        expected.insert(fmt::format(fmt::runtime(c.format), id));
      }
    }
    // If the model held no such entity, two empty sets would compare equal and the test would
    // prove nothing.
    EXPECT_FALSE(expected.empty());
    size_t placements = 0, curves = 0;
    std::vector<std::string> lines = ReadEverything(model, placements, curves);
    // Comparing whole sets catches both a missing line and an unexpected one. How often a line was
    // logged is not tested, as repeats are already gone.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
  }
}

}  // namespace
