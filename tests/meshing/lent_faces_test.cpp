// Faces of large items lent as tasks: a B-rep on B-spline surfaces, a faceted shell and a
// polygonal face set meshed with their runs of faces taken in reverse order, by two readers
// over line stores of their own, give the mesh of one thread to the bit; small items and a
// spreader without idle threads keep them on the calling thread.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brep_internal.h"
#include "curved_maps_model.h"
#include "meshing_test_model.h"

namespace meshing {
namespace {

using meshing_test::MeshingModel;

// Runs the tasks last first, the odd ones with the caller's reader and the even ones with a
// reader of its own, as a thread of the crew would with its own line store.
class ReversingSpreader final : public FaceSpreader {
 public:
  ReversingSpreader(FaceReader& other, uint32_t idle) : other_(&other), idle_(idle) {}
  uint32_t IdleThreads() const override { return idle_; }
  void Run(size_t count, FaceReader& own, const FaceTask& task) override {
    ++batches;
    for (size_t k = count; k-- > 0;) {
      if (k % 2 == 0) ++lentTasks;
      task(k % 2 == 0 ? *other_ : own, k);
    }
  }
  size_t batches = 0;
  size_t lentTasks = 0;

 private:
  FaceReader* other_;
  uint32_t idle_;
};

// A grid of n x n unit quads as a closed shell of IfcFaces (#first + 1 ..) or as the faces of an
// IfcPolygonalFaceSet; the item's id is returned.
uint32_t QuadGrid(std::string& text, uint32_t first, uint32_t n, bool polygonal) {
  uint32_t id = first;
  auto point = [n](uint32_t i, uint32_t j) { return j * (n + 1) + i; };
  std::string faces;
  if (polygonal) {
    std::string coordinates;
    for (uint32_t j = 0; j <= n; ++j) {
      for (uint32_t i = 0; i <= n; ++i) {
        coordinates += std::string(coordinates.empty() ? "" : ",") + "(" + std::to_string(i) +
                       ".," + std::to_string(j) + "., " + std::to_string((i * j) % 3) + ".)";
      }
    }
    const uint32_t list = id++;
    text += "#" + std::to_string(list) + "=IFCCARTESIANPOINTLIST3D((" + coordinates + "),$);\n";
    for (uint32_t j = 0; j < n; ++j) {
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t face = id++;
        text += "#" + std::to_string(face) + "=IFCINDEXEDPOLYGONALFACE((" +
                std::to_string(point(i, j) + 1) + "," + std::to_string(point(i + 1, j) + 1) + "," +
                std::to_string(point(i + 1, j + 1) + 1) + "," +
                std::to_string(point(i, j + 1) + 1) + "));\n";
        faces += (faces.empty() ? "#" : ",#") + std::to_string(face);
      }
    }
    const uint32_t set = id++;
    text += "#" + std::to_string(set) + "=IFCPOLYGONALFACESET(#" + std::to_string(list) + ",$,(" +
            faces + "),$);\n";
    return set;
  }
  const uint32_t points = id;
  id += (n + 1) * (n + 1);
  for (uint32_t j = 0; j <= n; ++j) {
    for (uint32_t i = 0; i <= n; ++i) {
      text += "#" + std::to_string(points + point(i, j)) + "=IFCCARTESIANPOINT((" +
              std::to_string(i) + ".," + std::to_string(j) + "., " + std::to_string((i + j) % 2) +
              ".));\n";
    }
  }
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t loop = id++;
      text += "#" + std::to_string(loop) + "=IFCPOLYLOOP((#" +
              std::to_string(points + point(i, j)) + ",#" +
              std::to_string(points + point(i + 1, j)) + ",#" +
              std::to_string(points + point(i + 1, j + 1)) + ",#" +
              std::to_string(points + point(i, j + 1)) + "));\n";
      const uint32_t bound = id++;
      text +=
          "#" + std::to_string(bound) + "=IFCFACEOUTERBOUND(#" + std::to_string(loop) + ",.T.);\n";
      const uint32_t face = id++;
      text += "#" + std::to_string(face) + "=IFCFACE((#" + std::to_string(bound) + "));\n";
      faces += (faces.empty() ? "#" : ",#") + std::to_string(face);
    }
  }
  const uint32_t shell = id++;
  text += "#" + std::to_string(shell) + "=IFCCLOSEDSHELL((" + faces + "));\n";
  const uint32_t brep = id++;
  text += "#" + std::to_string(brep) + "=IFCFACETEDBREP(#" + std::to_string(shell) + ");\n";
  return brep;
}

template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

struct LentModel {
  std::string text;
  std::vector<std::pair<std::string, ExpressID>> items;  // what each case meshes
};

// The generated fixtures' large first B-rep (15 sides, 5 on B-spline surfaces, most of them
// rational) and a small one (three, too light to lend), then a faceted shell of 1,600 quads and
// a polygonal face set of 1,600, and one of 9 (too light as well).
LentModel MakeLentModel() {
  bench::CurvedMapsShape shape;
  shape.brepCount = 2;
  shape.edgePoints = 6;
  shape.verticalPoints = 6;
  shape.firstSides = 15;
  std::string text = bench::CurvedMapsModel(shape);
  LentModel model;
  std::string lines;
  const uint32_t facetedBrep = QuadGrid(lines, 500000, 40, false);
  const uint32_t faceSet = QuadGrid(lines, 600000, 40, true);
  const uint32_t smallSet = QuadGrid(lines, 700000, 3, true);
  text.insert(text.find("ENDSEC;\nEND-ISO"), lines);
  model.text = std::move(text);
  model.items = {{"faceted shell", facetedBrep},
                 {"polygonal face set", faceSet},
                 {"small polygonal face set", smallSet}};
  return model;
}

TEST(LentFacesTest, RunsTakenInAnyOrderByOtherReadersJoinToTheMeshOfOneThread) {
  LentModel lent = MakeLentModel();
  MeshingModel alone(lent.text);
  MeshingModel lending(lent.text);
  MeshingModel other(lent.text);
  ASSERT_TRUE(alone.Tokenized());
  std::vector<std::pair<std::string, ExpressID>> items = lent.items;
  const std::vector<ExpressID> breps = alone.Store().GetIdsOfType(ifc::IFCADVANCEDBREP);
  ASSERT_EQ(breps.size(), 2u);
  items.insert(items.begin(),
               {{"large advanced B-rep", breps[0]}, {"small advanced B-rep", breps[1]}});
  const bool lends[] = {true, false, true, true, false};

  ReversingSpreader spreader(other.Processor().Faces(), 3);
  lending.Processor().LendFacesThrough(&spreader);
  for (size_t c = 0; c < items.size(); ++c) {
    const auto& [name, id] = items[c];
    SCOPED_TRACE(name);
    const size_t batchesBefore = spreader.batches;
    alone.Mesh(id);
    lending.Mesh(id);
    const geometry::ShapeMesh& expected = alone.Geometry(id);
    const geometry::ShapeMesh& got = lending.Geometry(id);
    EXPECT_GT(expected.triangleCount, 0u);
    EXPECT_EQ(got.vertexCount, expected.vertexCount);
    EXPECT_EQ(got.triangleCount, expected.triangleCount);
    EXPECT_TRUE(SameBits(got.vertexData, expected.vertexData));
    EXPECT_TRUE(SameBits(got.indexData, expected.indexData));
    EXPECT_TRUE(SameBits(got.planeIds, expected.planeIds));
    EXPECT_EQ(spreader.batches > batchesBefore, lends[c]);
  }
  EXPECT_GT(spreader.lentTasks, 0u);

  // Without idle threads nothing is lent.
  MeshingModel busy(lent.text);
  ReversingSpreader none(other.Processor().Faces(), 0);
  busy.Processor().LendFacesThrough(&none);
  busy.Mesh(breps[0]);
  EXPECT_EQ(none.batches, 0u);
  EXPECT_TRUE(SameBits(busy.Geometry(breps[0]).vertexData, alone.Geometry(breps[0]).vertexData));
}

}  // namespace
}  // namespace meshing
