// Booleans and openings of the shared models: the slab with its round opening and recess, the
// bath of a CSG difference, the example house's voided walls and clipping results, and the
// house's half-space clips through the plane clip in a child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boolean.h"
#include "fixtures.h"
#include "log_capture.h"
#include "mesh_check.h"
#include "meshing_internal.h"
#include "meshing_test_model.h"
#include "tree_measure.h"

namespace {

using geometry::ShapeMesh;
using meshing_test::Measured;
using meshing_test::MeshingModel;
using reader::ExpressID;

// Welded at a micrometre of the millimetre models.
Measured MeasureWelded(MeshingModel& model, const meshing::MeshNode& node) {
  return meshing_test::Measure(model, node, 1e-3, false);
}

// The element's body placed by its placement, without the openings its element case cuts.
Measured MeasureUncut(MeshingModel& model, ExpressID elementId) {
  reader::LineStore& store = model.Store();
  meshing::MeshNode body = model.Mesh(store.RefAt(elementId, 6));
  body.transformation = model.Processor().Reader().GetLocalPlacement(store.RefAt(elementId, 5));
  return MeasureWelded(model, body);
}

std::vector<std::string> BooleanErrors(test_support::LogCapture& log) {
  std::vector<std::string> errors;
  for (const std::string& text : log.Texts(spdlog::level::warn)) {
    if (text.find("BoolProcess") != std::string::npos ||
        text.find("BOOLEAN") != std::string::npos) {
      errors.push_back(text);
    }
  }
  return errors;
}

TEST(BooleanFixturesTest, SlabKeepsItsVolumeLessItsOpeningAndRecess) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/sample-models/slab-openings.ifc");
  auto model = MeshingModel::FromFile(path);
  test_support::LogCapture log(spdlog::level::warn);
  const Measured slab = MeasureWelded(*model, model->Mesh(303));
  const Measured uncut = MeasureUncut(*model, 303);
  const Measured hole = MeasureWelded(*model, model->Mesh(325));
  const Measured recess = MeasureWelded(*model, model->Mesh(336));
  EXPECT_EQ(log.ErrorCount(), 0u);
  EXPECT_TRUE(slab.closed);
  EXPECT_NEAR(recess.volume, 1000.0 * 500.0 * 50.0, 1e-3);
  EXPECT_NEAR(slab.volume, uncut.volume - hole.volume - recess.volume, 1e-6 * uncut.volume);
}

TEST(BooleanFixturesTest, BathOfACsgDifference) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/sample-models/bath-csg-solid.ifc");
  auto model = MeshingModel::FromFile(path);
  test_support::LogCapture log(spdlog::level::warn);
  const Measured bath = MeasureWelded(*model, model->Mesh(225));
  EXPECT_EQ(log.ErrorCount(), 0u);
  EXPECT_TRUE(bath.closed);
  EXPECT_NEAR(bath.volume, 5.24e8, 1e-6 * 5.24e8);
}

TEST(BooleanFixturesTest, HouseWallsLoseTheirOpenings) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/xbim/SampleHouse4.ifc");
  auto model = MeshingModel::FromFile(path);
  struct Case {
    ExpressID wall;
    std::vector<ExpressID> openings;
    bool closedBody;  // the B-rep of #2327 is open as the model gives it
    bool removes;     // the B-reps of #2327 and #1229 hold their openings' holes already
  };
  const Case cases[] = {{2327, {83592, 83741}, false, false},
                        {1229, {83632, 83669, 83705}, true, false},
                        {4705, {83516, 83555}, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wall);
    std::vector<ExpressID> listed = *model->Processor().Index().voids.find(c.wall);
    std::sort(listed.begin(), listed.end());
    ASSERT_EQ(listed, c.openings);
    test_support::LogCapture log(spdlog::level::warn);
    const meshing::MeshNode wall = model->Mesh(c.wall);
    EXPECT_EQ(BooleanErrors(log), std::vector<std::string>{});
    const Measured cut = MeasureWelded(*model, wall);
    const Measured uncut = MeasureUncut(*model, c.wall);
    double cutters = 0.0;
    for (ExpressID opening : c.openings)
      cutters += MeasureWelded(*model, model->Mesh(opening)).volume;
    EXPECT_EQ(cut.closed, c.closedBody);
    EXPECT_EQ(uncut.closed, c.closedBody);
    if (!c.closedBody) continue;  // an open mesh has no volume to compare
    if (c.removes) {
      EXPECT_LT(cut.volume, uncut.volume * (1.0 - 1e-6));
    } else {
      EXPECT_NEAR(cut.volume, uncut.volume, 1e-6 * uncut.volume);
    }
    EXPECT_GE(cut.volume, (uncut.volume - cutters) * (1.0 - 1e-6));
  }
}

// The first operand's volume and the cutter's.
struct Operands {
  Measured first, second;
};

Operands MeasureOperands(MeshingModel& model, ExpressID resultId) {
  reader::LineStore& store = model.Store();
  return {MeasureWelded(model, model.Mesh(store.RefAt(resultId, 1))),
          MeasureWelded(model, model.Mesh(store.RefAt(resultId, 2)))};
}

TEST(BooleanFixturesTest, HouseClippingResultsAreClosedAndNoLarger) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/xbim/SampleHouse4.ifc");
  auto model = MeshingModel::FromFile(path);
  struct Case {
    ExpressID id;
    bool removes;  // the two bounded half spaces stand flush on their walls' tops
  };
  const Case cases[] = {{3268, true}, {3328, true}, {4693, false}, {4870, false}};
  for (const Case& c : cases) {
    const ExpressID id = c.id;
    SCOPED_TRACE(id);
    test_support::LogCapture log(spdlog::level::warn);
    const Measured clipped = MeasureWelded(*model, model->Mesh(id));
    EXPECT_EQ(BooleanErrors(log), std::vector<std::string>{});
    const Operands operands = MeasureOperands(*model, id);
    EXPECT_TRUE(clipped.closed);
    if (c.removes) {
      EXPECT_LT(clipped.volume, operands.first.volume * (1.0 - 1e-6));
    } else {
      EXPECT_NEAR(clipped.volume, operands.first.volume, 1e-6 * operands.first.volume);
    }
    EXPECT_GE(clipped.volume, (operands.first.volume - operands.second.volume) * (1.0 - 1e-6));
  }
}

// The engine's volume of a clipping result, run as GetMesh runs it but without asking whether
// the plane clip is on (the answer is read once per process).
double EngineVolume(MeshingModel& model, ExpressID id) {
  meshing::ShapeProcessor& processor = model.Processor();
  reader::LineStore& store = model.Store();
  const meshing::MeshNode first = processor.GetMeshCached(store.RefAt(id, 1));
  const meshing::MeshNode second = processor.GetMeshCached(store.RefAt(id, 2));
  const glm::dmat4 frame =
      meshing::TranslationMatrix(-meshing::GetMeshOrigin(first, processor.geometryMap));
  const ShapeMesh mesh =
      processor.RunBoolProcess(meshing::FlattenMeshNode(first, processor.geometryMap, frame),
                               meshing::FlattenMeshNode(second, processor.geometryMap, frame),
                               boolean::CsgOperation::Difference);
  return test_support::CheckMesh(mesh).signedVolume;
}

TEST(BooleanFixturesTest, HouseHalfSpacesThroughThePlaneClip) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/xbim/SampleHouse4.ifc");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto model = MeshingModel::FromFile(path);
  const ExpressID ids[2] = {3268, 3328};
  const double engine[2] = {EngineVolume(*model, ids[0]), EngineVolume(*model, ids[1])};
  EXPECT_EXIT(
      {
        putenv(const_cast<char*>("STRAVO_PLANE_CLIP=1"));
        putenv(const_cast<char*>("STRAVO_PLANE_CLIP_STATS=1"));
        bool ok = boolean::IsPlaneClipEnabled();
        for (int k = 0; k < 2; ++k) {
          const Measured clipped = MeasureWelded(*model, model->Mesh(ids[k]));
          std::fprintf(stderr, "#%u clipped %.9g engine %.9g\n", ids[k], clipped.volume, engine[k]);
          ok = ok && clipped.closed &&
               std::fabs(clipped.volume - engine[k]) <= 1e-4 * std::fabs(engine[k]);
        }
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "PLANECLIP tries=2 done=2 notClosed=0 inPlane=0 chain=0 nest=0 earcut=0 empty=0\n");
}

}  // namespace
