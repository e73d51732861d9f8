// Real geometry through the core: items of shared models meshed as the meshing does, in one
// frame, with the face-area limit their length unit gives; and the small cutter of a metre
// model that a fixed limit in square model units would have dropped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "boolean.h"
#include "csg_test_meshes.h"
#include "fixtures.h"
#include "meshing.h"
#include "parsed_model.h"

namespace boolean_test {
namespace {

using boolean::CsgMesh;

class ModelItems {
 public:
  explicit ModelItems(const std::string& path)
      : model_(test_support::ReadFileText(path)),
        processor_(model_.Store(), model_.Registry(), false, 1e-4, 3e-4, 3e-4, 1e-10, 1e-4, 10.0,
                   150.0) {}

  const meshing::MeshingSettings& Settings() const { return processor_.settings; }

  // Every mesh of the item's tree in the model's frame, merged; with a placement, the tree is
  // placed by it (an element's body without the openings its element case cuts).
  geometry::MeshBuffer Mesh(reader::ExpressID id, reader::ExpressID placementId = 0) {
    meshing::MeshNode node = processor_.GetMesh(id, model_.Store().GetLineType(id));
    if (placementId != 0) node.transformation = processor_.Reader().GetLocalPlacement(placementId);
    geometry::MeshBuffer merged;
    for (geometry::ShapeMesh& mesh :
         meshing::FlattenMeshNode(node, processor_.geometryMap, glm::dmat4(1.0))) {
      geometry::AddMeshFaces(merged, std::move(mesh));
    }
    return merged;
  }
  CsgMesh Operand(reader::ExpressID id, reader::ExpressID placementId = 0) {
    geometry::MeshBuffer mesh = Mesh(id, placementId);
    const boolean::CsgTolerances& s = Settings().booleans;
    boolean::BuildFacePlanes(mesh, s.planeTolerance, s.planePasses, s.faceAreaLimit);
    return boolean::ToCsgMesh(std::move(mesh));
  }
  boolean::CsgTolerances Tolerances() const {
    boolean::CsgTolerances t;
    t.faceAreaLimit = Settings().booleans.faceAreaLimit;
    return t;
  }

 private:
  test_support::ParsedModel model_;
  meshing::ShapeProcessor processor_;
};

TEST(CsgModelsTest, BathBlockMinusItsVoidFlushWithTheTop) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/sample-models/bath-csg-solid.ifc");
  ModelItems items(path);
  EXPECT_EQ(items.Settings().booleans.faceAreaLimit, 1e-10 / (1e-3 * 1e-3));
  const CsgMesh block = items.Operand(200);
  const CsgMesh cutter = items.Operand(206);
  ASSERT_GT(block.faceCount, 0u);
  ASSERT_GT(cutter.faceCount, 0u);
  // The void's profile is a rounded rectangle meshed without its corner radius.
  const CsgMesh bath = boolean::CsgDifference(block, cutter, items.Tolerances());
  EXPECT_TRUE(IsSolid(bath, 2000.0 * 800.0 * 800.0 - 1800.0 * 600.0 * 700.0));
}

TEST(CsgModelsTest, SlabMinusItsOpeningAndRecess) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/sample-models/slab-openings.ifc");
  ModelItems items(path);
  const CsgMesh slab = items.Operand(315, 304);  // the body of slab #303 at its placement
  const CsgMesh hole = items.Operand(325);       // round, through both faces
  const CsgMesh recess = items.Operand(336);     // rectangular, flush with the top
  const double volume = test_support::CheckMesh(Result(slab)).signedVolume;
  const double holeVolume = test_support::CheckMesh(Result(hole)).signedVolume;
  const double recessVolume = test_support::CheckMesh(Result(recess)).signedVolume;
  EXPECT_NEAR(recessVolume, 1000.0 * 500.0 * 50.0, 1e-3);
  boolean::CsgWorkspace workspace;
  const CsgMesh drilled = boolean::CsgDifference(slab, hole, items.Tolerances(), workspace);
  EXPECT_TRUE(IsSolid(drilled, volume - holeVolume));
  // The first result is the next base, face planes and all, as the driver chains cutters.
  const CsgMesh both = boolean::CsgDifference(boolean::ToCsgMesh(Result(drilled)), recess,
                                              items.Tolerances(), workspace);
  EXPECT_TRUE(IsSolid(both, volume - holeVolume - recessVolume));
}

TEST(CsgModelsTest, BoltHoleOfAMetreModelIsCut) {
  // A 12 mm hole through a 10 mm plate, in metres: each side face of the cutter has a cross
  // product of about 6e-5 m², below a limit of 1e-4 square model units.
  const geometry::MeshBuffer plate = Box(glm::dvec3(0.0), glm::dvec3(0.1, 0.1, 0.01));
  const geometry::MeshBuffer bolt = Prism(0.05, 0.05, 0.006, 12, -0.005, 0.015);
  const double plateVolume = 0.1 * 0.1 * 0.01;
  struct Case {
    const char* name;
    double faceAreaLimit;
    double volume;
  };
  const Case cases[] = {
      {"MetreLimit", 1e-10, plateVolume - PrismVolume(0.006, 12, 0.01)},
      {"FixedSquareUnitLimit", 1e-4, plateVolume},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boolean::CsgTolerances t;
    t.faceAreaLimit = c.faceAreaLimit;
    const CsgMesh result =
        boolean::CsgDifference(Operand(plate, c.faceAreaLimit), Operand(bolt, c.faceAreaLimit), t);
    EXPECT_TRUE(IsSolid(result, c.volume));
  }
}

}  // namespace
}  // namespace boolean_test
