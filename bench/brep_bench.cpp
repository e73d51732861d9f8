// B-rep benchmark: triangles per second of meshing every faceted B-rep of a model through
// GetMesh on one thread, each run with a fresh shape processor so that no point comes from an
// earlier run.
//   brep_bench [MODEL.ifc ...]   default: SampleHouse4.ifc and a 20-fold tiling of it
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "geometry.h"
#include "meshing.h"
#include "reader.h"
#include "tile.h"

namespace {

using bench::Clock;
using bench::Seconds;
constexpr int kRuns = 5;
// The count is also part of the tiled file's name in main, so the two have to change together.
constexpr uint32_t kTileCopies = 20;

// A target that exists is used as it is, without comparing it to the source, so a changed source
// model takes effect only once the tiled file is deleted.
std::string MakeTiledModel(const std::string& source, const std::string& target) {
  if (std::filesystem::exists(target)) return target;
  std::ofstream out(target, std::ios::binary);
  tile::TileStats stats;
  std::string error;
  if (!tile::TileFile(source, kTileCopies, out, stats, error)) throw std::runtime_error(error);
  std::printf("tiled %s x%u into %s (%.1f MB)\n", source.c_str(), kTileCopies, target.c_str(),
              stats.bytesWritten / 1e6);
  return target;
}

void Measure(const std::string& path) {
  const bench::ParsedFile parsed(path);
  reader::LineStore& store = *parsed.store;
  const reader::SchemaRegistry& registry = parsed.registry;
  const std::vector<reader::ExpressID> breps = store.GetIdsOfType(reader::ifc::IFCFACETEDBREP);
  // Counted over the whole model rather than per B-rep; the faces per second printed below are
  // based on it.
  const size_t faces = store.IdsOfType(reader::ifc::IFCFACE).size();

  double best = 1e300;
  uint64_t triangles = 0;
  for (int run = 0; run < kRuns; ++run) {
    // Constructed before the clock starts, so the time covers the GetMesh calls alone.
    meshing::ShapeProcessor processor(store, registry, false, 1e-4, 3e-4, 3e-4, 1e-10, 1e-4, 10.0,
                                      150.0);
    triangles = 0;
    const Clock::time_point start = Clock::now();
    for (reader::ExpressID id : breps) processor.GetMesh(id, reader::ifc::IFCFACETEDBREP);
    best = std::min(best, Seconds(start));
    // GetMesh leaves its meshes in the processor's map under the B-rep's id. They are counted
    // after the time is taken, and a B-rep without a mesh adds nothing.
    for (reader::ExpressID id : breps) {
      if (const geometry::ShapeMesh* mesh = processor.geometryMap.find(id)) {
        triangles += mesh->triangleCount;
      }
    }
  }
  // For example, 200000 triangles in a best run of 0.05 s are printed as 50.0 ms and 4.00 M
  // triangles/s.
  std::printf(
      "%s: %zu faceted B-reps, %zu faces, %llu triangles in %.1f ms (best of %d): "
      "%.2f M triangles/s, %.2f M faces/s\n",
      std::filesystem::path(path).filename().c_str(), breps.size(), faces,
      static_cast<unsigned long long>(triangles), best * 1e3, kRuns, triangles / best / 1e6,
      faces / best / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> models(argv + 1, argv + argc);
  if (models.empty()) {
    const std::string house = std::string(VANTREL_FIXTURES_DIR) + "/ifc/xbim/SampleHouse4.ifc";
    models.push_back(house);
    models.push_back(MakeTiledModel(
        house, std::string(VANTREL_BENCH_OUTPUT_DIR) + "/tiled-house-x20-spread.ifc"));
  }
  // Follows the tiling because the tiler's load sets the logger up itself, which could undo a
  // level set earlier.
  spdlog::set_level(spdlog::level::off);
  for (const std::string& model : models) {
    // The first model that fails ends the benchmark with exit code 1; results already printed for
    // earlier models stand.
    try {
      Measure(model);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  return 0;
}
