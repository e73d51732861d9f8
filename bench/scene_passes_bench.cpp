// Scene-pass benchmark: the time of each pass over the merged scene (textures, colour maps,
// units and property sets, names and GUIDs, spatial tree, element boxes, feature edges) in
// whole loads of SampleHouse4.ifc and tiled models of it, and feature edges again on the loaded
// scene with 1 and 8 threads. The Windows figures come from the inspection tool under Wine:
//   cmake/wine-run.sh PREFIX build/windows/tools/vantrel_inspect.exe --load --workers N MODEL
//   scene_passes_bench [--copies 10,50] [--repeat 3] [MODEL.ifc]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_models.h"
#include "model_internal.h"
#include "platform.h"

namespace {

double EdgeMilliseconds(model::RenderScene& scene, uint32_t threads) {
  // Drops the edges left by the load or by the previous call, so that each call starts from empty
  // lists. This happens before the clock starts. On return the scene holds the newly computed
  // edges.
  for (model::RenderMesh& mesh : scene.meshes) {
    mesh.allEdges.clear();
    mesh.sharpEdges.clear();
  }
  const auto start = std::chrono::steady_clock::now();
  model::ComputeFeatureEdges(scene, threads);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> copies = {10, 50};
  uint32_t repeat = 3;
  std::string source = std::string(VANTREL_FIXTURES_DIR) + "/ifc/xbim/SampleHouse4.ifc";
  for (int i = 1; i < argc; ++i) {
    // An option without a value fails this test and ends in the usage message, since it begins
    // with a dash. Of several model paths the last one wins.
    if (std::strcmp(argv[i], "--copies") == 0 && i + 1 < argc) {
      copies = bench::ParseList(argv[++i]);
    } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      // At least one load is needed for a row, so --repeat 0 is treated as 1.
      repeat = std::max(1u, static_cast<uint32_t>(std::stoul(argv[++i])));
    } else if (argv[i][0] != '-') {
      source = argv[i];
    } else {
      std::fprintf(stderr, "usage: scene_passes_bench [--copies 10,50] [--repeat 3] [MODEL]\n");
      return 2;
    }
  }
  const std::vector<std::pair<std::string, std::string>> models =
      bench::BenchModels(source, copies, VANTREL_BENCH_OUTPUT_DIR);

  std::printf("best of %u loads per row; milliseconds\n", repeat);
  std::printf("%-7s %7s %8s %8s %9s %8s %8s %8s %7s %7s %8s %8s %8s\n", "model", "meshes",
              "triangles", "textures", "colours", "props", "names", "tree", "boxes", "edges",
              "edges@1", "edges@8", "x8");
  for (const auto& [name, path] : models) {
    model::ScenePassTimes best;
    // Stays true until a load succeeds; it makes the first times replace the unset ones in `best`.
    bool first = true;
    model::RenderScene scene;
    for (uint32_t run = 0; run < repeat; ++run) {
      model::RenderScene loaded;
      model::LoadReport report;
      model::LoadOptions options;
      options.report = &report;
      // A failed load ends the runs of this model only. If an earlier run succeeded, its figures
      // and scene are still used for the row.
      if (!model::LoadModel(platform::Utf8ToUtf16(path), loaded, nullptr, options)) {
        std::printf("%-7s load failed\n", name.c_str());
        break;
      }
      const model::ScenePassTimes& t = report.passTimes;
      // Each pass keeps its own minimum, so a row can combine different loads: 12.0, 10.5 and 11.0
      // ms give 10.5. The lambda is made anew in each run because it copies `first`.
      auto keep = [first](double& into, double value) {
        into = first ? value : std::min(into, value);
      };
      keep(best.textures, t.textures);
      keep(best.colourMaps, t.colourMaps);
      keep(best.properties, t.properties);
      keep(best.names, t.names);
      keep(best.tree, t.tree);
      keep(best.elementBounds, t.elementBounds);
      keep(best.featureEdges, t.featureEdges);
      first = false;
      // The scene of the last successful load is kept for the edge timings below.
      scene = std::move(loaded);
    }
    if (first) continue;
    size_t triangles = 0;
    for (const model::RenderMesh& mesh : scene.meshes) triangles += mesh.indices.size() / 3;
    double one = 0;
    double eight = 0;
    // The two thread counts take turns, so that a change in the machine's load during the runs
    // affects both rather than one.
    for (uint32_t run = 0; run < repeat; ++run) {
      const double a = EdgeMilliseconds(scene, 1);
      const double b = EdgeMilliseconds(scene, 8);
      one = run == 0 ? a : std::min(one, a);
      eight = run == 0 ? b : std::min(eight, b);
    }
    // The last column is the speed-up from 1 to 8 threads: 40 ms against 8 ms prints 5.00. It is 0
    // when the time for 8 threads is 0.
    std::printf("%-7s %7zu %9zu %8.1f %9.1f %8.1f %8.1f %8.1f %7.1f %7.1f %8.1f %8.1f %8.2f\n",
                name.c_str(), scene.meshes.size(), triangles, best.textures, best.colourMaps,
                best.properties, best.names, best.tree, best.elementBounds, best.featureEdges, one,
                eight, eight > 0 ? one / eight : 0.0);
    // Shows each finished row at once, even when the output goes to a file or pipe.
    std::fflush(stdout);
  }
  return 0;
}
