// Hostile B-rep and face-set input: every truncation of a small model, and junk in the places
// the face readers trust, must end in neutral results with finite coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "brep_internal.h"
#include "brep_test_model.h"
#include "geometry/test_model.h"
#include "log_capture.h"

namespace meshing {
namespace {

using geometry_test::TestModel;

// One small model that reaches each reader: a brep with a void, a polygonal set with a hole, a
// triangulated set with a PnIndex, and a face set with a face on a plane. The junk cases below
// search this text literally, so rewording a line here means changing their search strings too.
const std::string kModel =
    brep_test::BoxShell(100, {0, 0, 0}, {4, 4, 4}) +
    brep_test::BoxShell(200, {1, 1, 1}, {2, 2, 2}, true) +
    "#300=IFCFACETEDBREPWITHVOIDS(#140,(#240));"
    "#2=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(4.,0.,0.),(4.,4.,0.),(0.,4.,0.),(1.,1.,0.),"
    "(1.,2.,0.),(2.,2.,0.),(2.,1.,0.)),$);"
    "#3=IFCINDEXEDPOLYGONALFACEWITHVOIDS((1,2,3,4),((5,6,7,8)));"
    "#4=IFCPOLYGONALFACESET(#2,.T.,(#3),$);"
    "#5=IFCTRIANGULATEDFACESET(#2,$,.T.,((1,2,3),(1,3,4)),(1,2,3,4));"
    "#6=IFCDIRECTION((0.,0.,1.));#7=IFCAXIS2PLACEMENT3D(#100,#6,$);#8=IFCPLANE(#7);"
    "#9=IFCADVANCEDFACE((#120),#8,.F.);#10=IFCCONNECTEDFACESET((#9,#130));";

// Accepts an empty mesh, which is the neutral result for unusable input. Indices are checked along
// with the numbers, because an index past the vertices would make whoever draws the mesh read out
// of bounds.
bool AllFinite(const geometry::MeshBuffer& mesh) {
  for (double v : mesh.vertexData) {
    if (!std::isfinite(v)) return false;
  }
  for (uint32_t index : mesh.indexData) {
    if (index >= mesh.vertexCount) return false;
  }
  return true;
}

// Meshes every item of the model; true when every result is finite and well indexed.
bool MeshEverything(TestModel& model) {
  FaceReader faces(model.Reader());
  reader::LineStore& store = model.Store();
  // The results are joined with &=, which evaluates its right side each time, so the remaining
  // items are still meshed after one has failed.
  bool sound = true;
  for (ExpressID id : store.GetIdsOfType(reader::ifc::IFCFACETEDBREPWITHVOIDS)) {
    sound &= AllFinite(faces.MeshFacetedBrep(id, true));
  }
  for (ExpressID id : store.GetIdsOfType(reader::ifc::IFCPOLYGONALFACESET)) {
    sound &= AllFinite(faces.MeshPolygonalFaceSet(id));
  }
  for (ExpressID id : store.GetIdsOfType(reader::ifc::IFCTRIANGULATEDFACESET)) {
    // Returning no mesh at all is an accepted outcome here, so only a mesh that exists is checked.
    if (auto mesh = faces.MeshTriangulatedFaceSet(id)) sound &= AllFinite(*mesh);
  }
  for (ExpressID id : store.GetIdsOfType(reader::ifc::IFCCONNECTEDFACESET)) {
    sound &= AllFinite(faces.GetBrep(id));
  }
  return sound;
}

TEST(BrepHostileTest, EveryTruncationMeshesToSoundResults) {
  const std::string file = geometry_test::StepFile(kModel);
  // The messages do not matter in this test, only that the results are sound.
  test_support::LogCapture log(spdlog::level::off);
  // The cut moves seven bytes at a time, starting from an empty file, so it falls inside tokens as
  // well as between them.
  for (size_t length = 0; length <= file.size(); length += 7) {
    SCOPED_TRACE(length);
    // A buffer of its own, so the sanitizer sees any read past the cut.
    auto model = std::make_unique<TestModel>(file.substr(0, length));
    // Whether the cut file could be tokenized is not asked: whatever lines were found are meshed.
    EXPECT_TRUE(MeshEverything(*model));
  }
}

TEST(BrepHostileTest, JunkWhereNumbersAndReferencesBelong) {
  struct Case {
    std::string name;
    std::string from, to;
  };
  // 1E308 still fits a double, but the step from 1E308 to -1E308 is -2E308, which does not, so
  // infinities arise inside the calculation; 1E400 is already too large when read. The shell and
  // the brep that name themselves must come to an end.
  const Case cases[] = {
      {"huge coordinates", "(4.,0.,0.),(4.,4.,0.)", "(1E308,0.,0.),(-1E308,1E308,0.)"},
      {"overflowing coordinate", "(4.,0.,0.),(4.,4.,0.)", "(1E400,0.,0.),(4.,4.,0.)"},
      {"shell of itself", "#140=IFCCLOSEDSHELL((", "#140=IFCCLOSEDSHELL((#140,"},
      {"brep of itself", "IFCFACETEDBREPWITHVOIDS(#140,(#240))",
       "IFCFACETEDBREPWITHVOIDS(#300,(#300))"},
      {"strings as indices", "((1,2,3),(1,3,4))", "(('a',2,3),(1,.T.,4))"},
      {"faces that are points", "IFCPOLYGONALFACESET(#2,.T.,(#3)",
       "IFCPOLYGONALFACESET(#2,.T.,(#2)"},
      {"deeply nested index list", "((1,2,3),(1,3,4))", "((((((((((1))))))))),2,3)"},
      {"edge loops where poly loops belong", "#110=IFCPOLYLOOP(", "#110=IFCEDGELOOP("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = kModel;
    const size_t at = data.find(c.from);
    // A case whose text no longer occurs in the model stops here, before replace would throw on
    // the missing position. Only the first occurrence is replaced.
    ASSERT_NE(at, std::string::npos);
    data.replace(at, c.from.size(), c.to);
    auto model = TestModel::FromData(data);
    test_support::LogCapture log(spdlog::level::off);
    EXPECT_TRUE(MeshEverything(*model));
  }
}

}  // namespace
}  // namespace meshing
