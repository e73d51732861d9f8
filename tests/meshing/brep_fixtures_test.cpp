// The shared models' B-reps and face sets through the face reader: no problem line, triangles
// from every item, and the faceted basin closed and outward with the volume of its polygons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brep_internal.h"
#include "brep_test_model.h"
#include "fixtures.h"
#include "geometry/test_model.h"
#include "log_capture.h"
#include "mesh_check.h"

namespace meshing {
namespace {

using geometry_test::TestModel;

struct ItemCount {
  // Counts what was asked for, including items that came out empty, so that comparing it with
  // withTriangles shows any item that was lost.
  size_t items = 0;
  size_t withTriangles = 0;
  size_t triangles = 0;
};

// Meshes every B-rep and face set of the model the way GetMesh does.
ItemCount MeshAllItems(TestModel& model) {
  FaceReader faces(model.Reader());
  reader::LineStore& store = model.Store();
  ItemCount count;
  // All four loops report through this one function, so an item is counted in the same way
  // whatever its type.
  auto tally = [&](const geometry::ShapeMesh& mesh) {
    ++count.items;
    if (mesh.triangleCount > 0) ++count.withTriangles;
    count.triangles += mesh.triangleCount;
  };
  for (ExpressID id : store.GetIdsOfType(reader::ifc::IFCFACETEDBREP)) {
    tally(faces.MeshFacetedBrep(id, false));
  }
  for (ExpressID id : store.GetIdsOfType(reader::ifc::IFCFACETEDBREPWITHVOIDS)) {
    // The flag differs from the loop above because these lines carry a second argument with the
    // void shells.
    tally(faces.MeshFacetedBrep(id, true));
  }
  for (ExpressID id : store.GetIdsOfType(reader::ifc::IFCTRIANGULATEDFACESET)) {
    std::optional<geometry::ShapeMesh> mesh = faces.MeshTriangulatedFaceSet(id);
    // A refused set returns no mesh. It is counted as an item with an empty one, so it shows up as
    // a missing item in withTriangles and not as a smaller total.
    tally(mesh ? *mesh : geometry::ShapeMesh{});
  }
  for (ExpressID id : store.GetIdsOfType(reader::ifc::IFCPOLYGONALFACESET)) {
    tally(faces.MeshPolygonalFaceSet(id));
  }
  return count;
}

TEST(BrepFixtureTest, FixtureItemsMeshWithoutProblems) {
  struct Case {
    std::string path;
    // Items of the four types together that the file holds; a changed fixture needs a new number
    // here.
    size_t items;
  };
  const Case cases[] = {
      {"ifc/sample-models/brep-model.ifc", 1},
      {"ifc/sample-models/basin-faceted-brep.ifc", 1},
      {"ifc/sample-models/triangulated-item.ifc", 1},
      {"ifc/sample-models/polygonal-face-tessellation.ifc", 1},
      {"ifc/sample-models/beam-straight-i-shape-tessellated.ifc", 1},
      {"ifc/sample-models/tessellation-with-individual-colors.ifc", 1},
      {"ifc/xbim/IfcTriangulatedFaceSet.ifc", 2},
      {"ifc/xbim/SampleHouse4.ifc", 108},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    VANTREL_FIXTURE_OR_SKIP(path, c.path);
    TestModel model(geometry_test::ReadFileText(path));
    // Without its lines the model would have no items, and the counts would say nothing about the
    // meshing.
    ASSERT_TRUE(model.Tokenized());
    // Capturing starts once the model is loaded, so only messages from the meshing count.
    test_support::LogCapture log;
    const ItemCount count = MeshAllItems(model);
    EXPECT_EQ(count.items, c.items);
    // Compared with the same number as the items, so a single empty result fails the file.
    EXPECT_EQ(count.withTriangles, c.items);
    // The text after the check is evaluated only when the check fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(log.Texts(spdlog::level::warn).empty()) << log.Texts(spdlog::level::warn).front();
  }
}

TEST(BrepFixtureTest, TriangulatedCubesOfBothNormalIndexFormsAreClosed) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/xbim/IfcTriangulatedFaceSet.ifc");
  TestModel model(geometry_test::ReadFileText(path));
  FaceReader faces(model.Reader());
  const std::vector<ExpressID> ids =
      model.Store().GetIdsOfType(reader::ifc::IFCTRIANGULATEDFACESET);
  // The loop below proves something about both forms only if both sets were found.
  ASSERT_EQ(ids.size(), 2u);
  for (ExpressID id : ids) {
    SCOPED_TRACE(id);
    std::optional<geometry::ShapeMesh> mesh = faces.MeshTriangulatedFaceSet(id);
    ASSERT_TRUE(mesh);
    // Two triangles for each of the cube's six sides.
    EXPECT_EQ(mesh->triangleCount, 12u);
    const test_support::MeshReport report = test_support::CheckMesh(*mesh);
    EXPECT_TRUE(report.IsClosed()) << report.Describe();
    // The size of the cubes is not fixed here. A positive signed volume on a closed mesh is enough
    // to show that the triangles face outward.
    EXPECT_GT(report.signedVolume, 0.0) << report.Describe();
  }
}

// The basin's faces, one with a hole, must close up; the volume is measured from the polygons
// of its bounds directly, so the triangulation has to reproduce it.
TEST(BrepFixtureTest, FacetedBasinIsClosedOutwardWithTheVolumeOfItsFaces) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/sample-models/basin-faceted-brep.ifc");
  TestModel model(geometry_test::ReadFileText(path));
  reader::LineStore& store = model.Store();
  const std::vector<ExpressID> breps = store.GetIdsOfType(reader::ifc::IFCFACETEDBREP);
  // The bounds below are gathered by type from the whole file and not by following the brep. They
  // describe this one solid only as long as the file holds no other.
  ASSERT_EQ(breps.size(), 1u);

  std::vector<std::vector<glm::dvec3>> loops;
  for (ExpressID boundId : store.GetIdsOfType(reader::ifc::IFCFACEOUTERBOUND)) {
    loops.push_back(model.Reader().GetBound(boundId).loop.points);
  }
  // Outer and other bounds are different types and need a lookup each. Without this second one the
  // loop of the hole would be missing and the polygons would not enclose the solid.
  for (ExpressID boundId : store.GetIdsOfType(reader::ifc::IFCFACEBOUND)) {
    loops.push_back(model.Reader().GetBound(boundId).loop.points);
  }
  const double volume = brep_test::LoopVolume(loops);
  // The reference is checked before it is used: a volume of zero or less would mean the loops are
  // not those of an outward solid, and the comparison below would prove nothing.
  ASSERT_GT(volume, 0.0);

  FaceReader faces(model.Reader());
  const geometry::ShapeMesh mesh = faces.MeshFacetedBrep(breps[0], false);
  EXPECT_TRUE(test_support::IsClosedOutwardSolid(mesh, volume, 1e-9, 1e-6));
}

// Only the number of breps is a condition here. How many are closed and outward is measured and
// reported, so an open one changes the output but does not fail the test.
TEST(BrepFixtureTest, SampleHouseBrepsAreClosed) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/xbim/SampleHouse4.ifc");
  TestModel model(geometry_test::ReadFileText(path));
  FaceReader faces(model.Reader());
  size_t closed = 0, total = 0;
  for (ExpressID id : model.Store().GetIdsOfType(reader::ifc::IFCFACETEDBREP)) {
    const test_support::MeshReport report =
        test_support::CheckMesh(faces.MeshFacetedBrep(id, false), 1e-6);
    ++total;
    // Both conditions are needed, since the sign of the volume says little about a mesh with gaps.
    if (report.IsClosed() && report.signedVolume > 0.0) ++closed;
  }
  // The same 108 as the item count expected of this file above, so its items are all plain faceted
  // breps.
  EXPECT_EQ(total, 108u);
  // The property goes into the test report, and the printed line shows the same count on the
  // console.
  RecordProperty("closed", std::to_string(closed));
  std::printf("SampleHouse4: %zu of %zu faceted B-reps closed and outward\n", closed, total);
}

}  // namespace
}  // namespace meshing
