// The shared sample models: every element of the extrusion- and sweep-based models flattens
// into placed shapes without an error line, and every placed solid is closed and faces out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "log_capture.h"
#include "mesh_check.h"
#include "meshing_internal.h"
#include "meshing_test_model.h"

namespace {

using meshing_test::MeshingModel;

// The element lines the load meshes: element types other than openings and spaces.
std::vector<reader::ExpressID> ElementIds(MeshingModel& model) {
  std::vector<reader::ExpressID> ids;
  // The index groups ids by type, so one test of the type keeps or drops its whole list. The ids
  // come out type by type, not in file order.
  for (const auto& [type, typeIds] : model.Store().Index().typeLists) {
    if (!model.Registry().IsElementType(type)) continue;
    if (type == reader::ifc::IFCOPENINGELEMENT || type == reader::ifc::IFCSPACE) {
      continue;
    }
    ids.insert(ids.end(), typeIds.begin(), typeIds.end());
  }
  return ids;
}

::testing::AssertionResult IsClosedOutward(const geometry::MeshBuffer& mesh) {
  const test_support::MeshReport report = test_support::CheckMesh(mesh, 1e-6);
  // The sign of the volume tells the two ways of closing apart: a closed mesh wound inside out
  // encloses a negative volume. Stored normals are counted separately, because they can disagree
  // with triangles that are wound correctly.
  if (report.IsClosed() && report.signedVolume > 0.0 && report.normalsAgainstWinding == 0 &&
      report.nonFiniteValues == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << report.Describe();
}

// The parameter is a model's file name without folder or extension.
class SampleModelTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SampleModelTest, EveryElementGivesClosedOutwardShapesWithoutErrors) {
  VANTREL_FIXTURE_OR_SKIP(path, std::string("ifc/sample-models/") + GetParam() + ".ifc");
  auto model = MeshingModel::FromFile(path);
  ASSERT_TRUE(model->Tokenized());
  const std::vector<reader::ExpressID> elements = ElementIds(*model);
  // Without elements the loop below would check nothing and still pass.
  ASSERT_FALSE(elements.empty());
  // The capture starts after the model is loaded, so only lines written while meshing are judged.
  // Warnings are tolerated, since only the error texts are compared at the end.
  test_support::LogCapture log(spdlog::level::warn);
  size_t solids = 0;
  for (reader::ExpressID id : elements) {
    SCOPED_TRACE("#" + std::to_string(id));
    const meshing::FlatMesh flat = model->Processor().GetFlatMesh(id);
    // Spatial elements such as IfcBuilding often have no representation.
    if (model->Store().RefAt(id, 6) != 0) {
      EXPECT_FALSE(flat.shapes.empty());
    }
    for (const meshing::PlacedShape& shape : flat.shapes) {
      // Other kinds of shape enclose no volume, so the closed and outward check has no meaning for
      // them.
      if (shape.kind != meshing::PlacedShapeKind::Triangles) continue;
      ++solids;
      EXPECT_TRUE(IsClosedOutward(meshing_test::PlacedGeometry(model->Processor(), shape)))
          << "geometry #" << shape.geometryExpressID;
    }
  }
  // A model whose shapes were all skipped above must not pass.
  EXPECT_GT(solids, 0u);
  EXPECT_EQ(log.Texts(spdlog::level::err), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(ExtrusionsAndSweeps, SampleModelTest,
                         ::testing::Values("beam-extruded-solid", "column-extruded-solid",
                                           "wall-extruded-solid", "slab-openings", "csg-primitive",
                                           "extruded-solid", "mapped-shape-with-transformation",
                                           "mapped-shape-with-multiple-items",
                                           "beam-revolved-solid", "reinforcing-stirrup",
                                           "sectioned-solid-horizontal"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // GoogleTest allows only letters, digits and underscores in a parameter
                           // name, so "slab-openings" becomes "slab_openings".
                           for (char& ch : name) ch = ch == '-' ? '_' : ch;
                           return name;
                         });

TEST(SampleHouse, EveryExtrusionIsAClosedOutwardSolid) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/xbim/SampleHouse4.ifc");
  auto model = MeshingModel::FromFile(path);
  const reader::IdList& extrusions = model->Store().IdsOfType(reader::ifc::IFCEXTRUDEDAREASOLID);
  // The fixed count shows an index that loses extrusions, which the loop alone would not notice.
  ASSERT_EQ(extrusions.size(), 55u);
  test_support::LogCapture log(spdlog::level::warn);
  for (reader::ExpressID id : extrusions) {
    SCOPED_TRACE("#" + std::to_string(id));
    // Each extrusion is meshed by its own id rather than through its element, so the check covers
    // the solid in its own coordinates, before any element placement.
    const meshing::MeshNode node = model->Mesh(id);
    ASSERT_TRUE(node.hasGeometry);
    const geometry::ShapeMesh& mesh = model->Geometry(id);
    EXPECT_GT(mesh.triangleCount, 0u);
    EXPECT_TRUE(IsClosedOutward(mesh));
  }
  EXPECT_EQ(log.Texts(spdlog::level::err), std::vector<std::string>{});
}

}  // namespace
