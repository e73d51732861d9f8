// The extruded solids of the shared extrusion models: each profile swept by its depth comes
// out closed and outward with the volume of its area times its height, and nothing logs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "geometry/test_model.h"
#include "log_capture.h"
#include "mesh_check.h"
#include "tessellation.h"

namespace tessellation {
namespace {

// Shoelace area of a closed loop in the x, y plane.
double LoopArea(const std::vector<glm::dvec3>& points) {
  // Adds the cross product of each pair of neighbouring points, which is twice the signed area.
  // The final fabs drops the sign, so outer loops and holes may wind either way.
  double twice = 0.0;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    twice += points[i].x * points[i + 1].y - points[i + 1].x * points[i].y;
  }
  // The closing edge. A loop that repeats its first point at the end adds zero here, so both forms
  // give the same area.
  if (points.size() > 2) twice += points.back().x * points[0].y - points[0].x * points.back().y;
  return std::fabs(twice) / 2.0;
}

TEST(FixtureExtrusionTest, ExtrusionModelsGiveClosedSolidsOfTheirVolume) {
  const std::filesystem::path folder =
      std::filesystem::path(VANTREL_FIXTURES_DIR) / "ifc" / "sample-models";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no shared models in " << folder;
  size_t solids = 0;
  for (const char* name :
       {"beam-extruded-solid.ifc", "column-extruded-solid.ifc", "wall-extruded-solid.ifc",
        "beam-varying-profiles.ifc", "extruded-solid.ifc"}) {
    SCOPED_TRACE(name);
    geometry_test::TestModel model(geometry_test::ReadFileText((folder / name).string()));
    ASSERT_TRUE(model.Tokenized());
    reader::LineStore& store = model.Store();
    test_support::LogCapture log;
    for (reader::ExpressID id : store.GetIdsOfType(reader::ifc::IFCEXTRUDEDAREASOLID)) {
      SCOPED_TRACE(id);
      store.SeekLineArgument(id, 0);
      const reader::ExpressID profileId = store.GetRefArgument();
      // Argument 1, the solid's placement, is skipped: the mesh stays in the profile's own
      // coordinates, and a rigid placement would not change its volume. The depth is then read
      // straight after the direction, so the two reads must keep this order.
      store.SeekLineArgument(id, 2);
      const reader::ExpressID directionId = store.GetRefArgument();
      const double depth = store.GetRealArgument();
      const geometry::ProfileOutline profile = model.Reader().GetProfile(profileId);
      const glm::dvec3 direction = model.Reader().GetDirection(directionId);
      ASSERT_FALSE(profile.isComposite);
      double area = LoopArea(profile.outerCurve.points);
      for (const geometry::SampledCurve& hole : profile.holeCurves) area -= LoopArea(hole.points);
      const geometry::ShapeMesh mesh = Extrude(profile, direction, depth);
      // The profile lies in the x, y plane, so only the z part of the direction adds height: a
      // depth of 10 along (0, 0.6, 0.8) rises 8.
      EXPECT_TRUE(test_support::IsClosedOutwardSolid(mesh, area * depth * std::fabs(direction.z),
                                                     1e-9, 1e-6));
      ++solids;
    }
    EXPECT_TRUE(log.Texts(spdlog::level::warn).empty());
  }
  // Fails if the type lookup finds too few solids, when the loop above would pass without checking
  // them.
  EXPECT_EQ(solids, 6u);
}

}  // namespace
}  // namespace tessellation
