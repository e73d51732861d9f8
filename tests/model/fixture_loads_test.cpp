// Whole loads of the shared test models through the real meshing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "curved_maps_model.h"
#include "fixtures.h"
#include "log_capture.h"
#include "model_internal.h"
#include "temp_files.h"

namespace {

bool IsFinite(const glm::dvec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// What the scene passes leave on a mesh: edges and per-vertex lists inside its vertices, an
// image of its declared size, and a box for its element.
void ExpectSoundPassRecords(const model::RenderScene& scene, const model::RenderMesh& mesh) {
  const size_t vertexCount = mesh.vertices.size() / 6;
  for (const std::vector<uint32_t>* edges : {&mesh.allEdges, &mesh.sharpEdges}) {
    EXPECT_EQ(edges->size() % 2, 0u);
    EXPECT_TRUE(
        std::all_of(edges->begin(), edges->end(), [&](uint32_t i) { return i < vertexCount; }));
  }
  EXPECT_LE(mesh.sharpEdges.size(), mesh.allEdges.size());
  EXPECT_TRUE(mesh.uvs.empty() || mesh.uvs.size() == 2 * vertexCount);
  EXPECT_TRUE(mesh.vertexColours.empty() || mesh.vertexColours.size() == 4 * vertexCount);
  EXPECT_EQ(mesh.texturePixels.size(),
            4 * static_cast<size_t>(mesh.textureWidth) * static_cast<size_t>(mesh.textureHeight));
  if (mesh.elementId != 0) {
    EXPECT_TRUE(scene.elementBounds.contains(mesh.elementId));
  }
}

// What a scene must hold whatever the model: whole vertices and triangles, indices inside
// their mesh, finite numbers, mesh boxes inside the scene box, and a result that says whether
// there is anything to draw.
void ExpectSoundScene(const model::RenderScene& scene, bool loaded) {
  EXPECT_EQ(loaded, !scene.meshes.empty());
  for (size_t m = 0; m < scene.meshes.size(); ++m) {
    const model::RenderMesh& mesh = scene.meshes[m];
    SCOPED_TRACE("mesh " + std::to_string(m) + " of element #" + std::to_string(mesh.elementId));
    ASSERT_EQ(mesh.vertices.size() % 6, 0u);
    ASSERT_EQ(mesh.indices.size() % 3, 0u);
    ASSERT_FALSE(mesh.vertices.empty());
    const size_t vertexCount = mesh.vertices.size() / 6;
    if (mesh.isPolyline || mesh.isPoints) {
      EXPECT_TRUE(mesh.indices.empty());
    } else {
      EXPECT_FALSE(mesh.indices.empty());
    }
    EXPECT_TRUE(std::all_of(mesh.indices.begin(), mesh.indices.end(),
                            [&](uint32_t i) { return i < vertexCount; }));
    EXPECT_TRUE(std::all_of(mesh.vertices.begin(), mesh.vertices.end(),
                            [](float v) { return std::isfinite(v); }));
    EXPECT_TRUE(IsFinite(mesh.boxMin) && IsFinite(mesh.boxMax));
    ExpectSoundPassRecords(scene, mesh);
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_LE(mesh.boxMin[axis], mesh.boxMax[axis]);
      // The scene box is grown in double precision, the mesh box from the float positions.
      const double slack =
          1e-6 * std::max(1.0, std::abs(scene.boxMax[axis]) + std::abs(scene.boxMin[axis]));
      EXPECT_GE(mesh.boxMin[axis], scene.boxMin[axis] - slack);
      EXPECT_LE(mesh.boxMax[axis], scene.boxMax[axis] + slack);
    }
  }
  if (scene.meshes.empty()) {
    EXPECT_EQ(scene.centre, glm::dvec3(0.0));
    EXPECT_EQ(scene.radius, 1.0);
  } else {
    EXPECT_TRUE(IsFinite(scene.centre));
    EXPECT_TRUE(std::isfinite(scene.radius));
    EXPECT_GT(scene.radius, 0.0);
  }
}

struct FixtureLoad {
  bool loaded = false;
  model::RenderScene scene;
  model::LoadReport report;
  std::vector<int32_t> progress;
};

FixtureLoad LoadFixture(const std::filesystem::path& path, uint32_t workers, bool holdFile = true) {
  FixtureLoad run;
  std::mutex mutex;
  model::LoadOptions options;
  options.workerCount = workers;
  options.holdFile = holdFile;
  options.tapeChunkSize = 1u << 20;
  options.report = &run.report;
  options.observer = [&](const platform::WindowMessage& message) {
    std::lock_guard<std::mutex> lock(mutex);
    run.progress.push_back(static_cast<int32_t>(message.wParam & 0xFFFF));
  };
  int window = 0;
  run.loaded = model::LoadModel(platform::Utf8ToUtf16(path.string()), run.scene, &window, options);
  return run;
}

// The least that models whose geometry the meshing covers must show.
struct Minimum {
  size_t meshes;
  size_t triangles;
};
const std::map<std::string, Minimum> kCoveredModels = {
    {"sample-models/wall-extruded-solid.ifc", {1, 12}},
    {"sample-models/basin-faceted-brep.ifc", {1, 300}},
    {"sample-models/slab-openings.ifc", {1, 100}},
    {"sample-models/mapped-shape-with-multiple-items.ifc", {4, 48}},
    {"sample-models/beam-revolved-solid.ifc", {1, 124}},
    {"sample-models/reinforcing-stirrup.ifc", {1, 1760}},
    {"sample-models/basin-advanced-brep.ifc", {1, 1600}},
    {"sample-models/bath-csg-solid.ifc", {1, 28}},
    {"sample-models/sectioned-solid-horizontal.ifc", {11, 100}},
    {"xbim/SmallModelIfc2x3.ifczip", {6, 60}},
    {"xbim/SampleHouse4.ifc", {200, 25000}},
};

TEST(FixtureLoadTest, EverySharedModelLoadsIntoASoundScene) {
  VANTREL_FIXTURE_OR_SKIP(root, "ifc");
  std::vector<std::filesystem::path> models;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (entry.is_regular_file() && (extension == ".ifc" || extension == ".ifczip")) {
      models.push_back(entry.path());
    }
  }
  std::sort(models.begin(), models.end());
  ASSERT_FALSE(models.empty());
  size_t coveredSeen = 0;
  for (const std::filesystem::path& path : models) {
    SCOPED_TRACE(path.string());
    FixtureLoad run = LoadFixture(path, 2);
    ExpectSoundScene(run.scene, run.loaded);
    // Every model here is readable text: the load runs to its end.
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.front(), 0);
    EXPECT_EQ(run.progress.back(), 100);
    EXPECT_GT(run.report.fileBytes, 0u);

    const auto covered =
        kCoveredModels.find(std::filesystem::relative(path, root).generic_string());
    if (covered == kCoveredModels.end()) continue;
    ++coveredSeen;
    EXPECT_TRUE(run.loaded);
    EXPECT_GE(run.scene.meshes.size(), covered->second.meshes);
    size_t triangles = 0;
    for (const model::RenderMesh& mesh : run.scene.meshes) triangles += mesh.indices.size() / 3;
    EXPECT_GE(triangles, covered->second.triangles);
  }
  EXPECT_EQ(coveredSeen, kCoveredModels.size());
}

// The scenes these models give, whether their text is held or read whole: meshes, vertices
// (polylines and points included) and triangles.
struct SceneCounts {
  const char* model;
  size_t meshes;
  size_t vertices;
  size_t triangles;
};
constexpr SceneCounts kKnownScenes[] = {
    {"sample-models/wall-extruded-solid.ifc", 1, 34, 12},
    {"sample-models/basin-faceted-brep.ifc", 1, 640, 316},
    {"sample-models/mapped-shape-with-multiple-items.ifc", 4, 136, 48},
    {"sample-models/grid-placement.ifc", 45, 1210, 420},
    {"sample-models/curve-parameters-in-degrees.ifc", 3, 510, 238},
    {"xbim/SampleHouse4.ifc", 208, 57190, 25164},
    {"xbim/SmallModelIfc2x3.ifczip", 6, 176, 62},
};

TEST(FixtureLoadTest, KnownScenesAreTheSameHeldAndRead) {
  VANTREL_FIXTURE_OR_SKIP(root, "ifc");
  for (const SceneCounts& known : kKnownScenes) {
    SCOPED_TRACE(known.model);
    const std::filesystem::path path = std::filesystem::path(root) / known.model;
    const FixtureLoad held = LoadFixture(path, 4, true);
    const FixtureLoad read = LoadFixture(path, 4, false);
    EXPECT_EQ(read.report.textHeld, false);
    for (const FixtureLoad* run : {&held, &read}) {
      SCOPED_TRACE(run == &held ? "held" : "read");
      size_t vertices = 0;
      size_t triangles = 0;
      for (const model::RenderMesh& mesh : run->scene.meshes) {
        vertices += mesh.vertices.size() / 6;
        triangles += mesh.indices.size() / 3;
      }
      EXPECT_EQ(run->scene.meshes.size(), known.meshes);
      EXPECT_EQ(vertices, known.vertices);
      EXPECT_EQ(triangles, known.triangles);
    }
    // Both ways give the same meshes in the same order, to the bit.
    ASSERT_EQ(held.scene.meshes.size(), read.scene.meshes.size());
    for (size_t m = 0; m < held.scene.meshes.size(); ++m) {
      EXPECT_EQ(held.scene.meshes[m].elementId, read.scene.meshes[m].elementId);
      EXPECT_EQ(held.scene.meshes[m].vertices, read.scene.meshes[m].vertices);
      EXPECT_EQ(held.scene.meshes[m].indices, read.scene.meshes[m].indices);
    }
  }
}

// Loads a model held in maps on 1, 2, 4 and 8 workers: the fallback's scene on every count is
// one thread's, map for map and to the bit.
void ExpectOneThreadsMapScenes(const std::filesystem::path& path, size_t meshes) {
  std::vector<FixtureLoad> runs;
  for (uint32_t workers : {1u, 2u, 4u, 8u}) runs.push_back(LoadFixture(path, workers));
  const FixtureLoad& one = runs[0];
  ASSERT_TRUE(one.loaded);
  EXPECT_TRUE(one.report.fallbackRan);
  ASSERT_EQ(one.scene.meshes.size(), meshes);
  ExpectSoundScene(one.scene, one.loaded);
  for (size_t r = 1; r < runs.size(); ++r) {
    SCOPED_TRACE(r);
    const model::RenderScene& scene = runs[r].scene;
    ASSERT_EQ(scene.meshes.size(), one.scene.meshes.size());
    for (size_t m = 0; m < scene.meshes.size(); ++m) {
      EXPECT_EQ(scene.meshes[m].elementId, one.scene.meshes[m].elementId);
      EXPECT_EQ(scene.meshes[m].vertices, one.scene.meshes[m].vertices);
      EXPECT_EQ(scene.meshes[m].indices, one.scene.meshes[m].indices);
      EXPECT_EQ(scene.meshes[m].sharpEdges, one.scene.meshes[m].sharpEdges);
      EXPECT_EQ(scene.meshes[m].allEdges, one.scene.meshes[m].allEdges);
    }
    EXPECT_EQ(scene.boxMin, one.scene.boxMin);
    EXPECT_EQ(scene.boxMax, one.scene.boxMax);
  }
}

}  // namespace

// The advanced basin with its element taken out and its B-rep held by maps of its own at three
// places: the representation-map fallback meshes them, on as many workers as there are. Every
// worker count gives one thread's scene, map for map and to the bit.
TEST(FixtureLoadTest, RepresentationMapsOnWorkersGiveOneThreadsScene) {
  VANTREL_FIXTURE_OR_SKIP(root, "ifc");
  std::ifstream in(std::filesystem::path(root) / "sample-models/basin-advanced-brep.ifc",
                   std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  const size_t element = text.find("#213= IFCSANITARYTERMINAL(");
  ASSERT_NE(element, std::string::npos);
  text.erase(element, text.find('\n', element) + 1 - element);
  std::string maps;
  for (int k = 1; k <= 5; ++k) {
    const std::string id = std::to_string(9000 + 10 * k);
    maps += "#" + id + "1=IFCCARTESIANPOINT((" + std::to_string(500 * k) + ".,0.,0.));\n#" + id +
            "2=IFCAXIS2PLACEMENT3D(#" + id + "1,$,$);\n#" + id + "3=IFCREPRESENTATIONMAP(#" + id +
            "2,#615);\n";
  }
  text.insert(text.find("ENDSEC;", text.find("DATA;")), maps);
  const test_support::TempFolder folder("basin_maps");
  const std::filesystem::path path = folder.Write("basin_maps.ifc", text);

  ExpectOneThreadsMapScenes(path, 6);
}

// Generated fixtures held in maps, the first a B-rep of 30 sides whose faces the idle threads
// take while it is meshed: every worker count gives one thread's scene.
TEST(FixtureLoadTest, ALargeFirstMapGivesOneThreadsSceneOnEveryWorkerCount) {
  bench::CurvedMapsShape shape;
  shape.brepCount = 5;
  shape.edgePoints = 6;
  shape.verticalPoints = 6;
  shape.firstSides = 30;
  const test_support::TempFolder folder("large_first_map");
  const std::filesystem::path path = folder.Write("large_first.ifc", bench::CurvedMapsModel(shape));
  ExpectOneThreadsMapScenes(path, 5);
}
