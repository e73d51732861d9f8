// Viewer benchmark: the element search and the tree labels over every element of SampleHouse4.ifc
// and its tiled copies, as the viewer runs them on its thread after a load, and the picking out
// of the triangles a thumbnail can show, on eight threads and on one. The Windows figures,
// with the tree panel's fill and the thumbnail time, come from the test host through the plugin
// (on a display), for the tiled models this benchmark leaves in build/linux/bench/data:
//   cmake/wine-run.sh PREFIX --display build/windows/tools/vantrel_host.exe --measure
//       build/windows/src/viewer/vantrel.wlx64 MODEL     (one command line)
//   viewer_bench [--copies 10,50] [--repeat 5] [MODEL.ifc]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench_models.h"
#include "platform.h"
#include "viewer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The labels of every node, as the tree panel makes them.
size_t MakeLabels(const std::vector<vantrel::EntityTreeNode>& nodes) {
  size_t units = 0;
  for (const vantrel::EntityTreeNode& node : nodes) {
    std::u16string label = viewer::Utf8ToDisplayText(node.name);
    if (label.empty()) label = viewer::FormatFigures(64, "#%u", node.expressId);
    units += label.size() + MakeLabels(node.children);
  }
  return units;
}

size_t CountNodes(const std::vector<vantrel::EntityTreeNode>& nodes) {
  size_t count = nodes.size();
  for (const vantrel::EntityTreeNode& node : nodes) count += CountNodes(node.children);
  return count;
}

template <typename Run>
double Best(uint32_t repeat, Run run) {
  double best = 0.0;
  for (uint32_t i = 0; i < repeat; ++i) {
    const Clock::time_point start = Clock::now();
    run();
    const double ms = Milliseconds(start);
    best = i == 0 ? ms : std::min(best, ms);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  bench::ModelBenchArguments arguments{
      {10, 50}, 5, std::string(VANTREL_FIXTURES_DIR) + "/ifc/xbim/SampleHouse4.ifc"};
  if (!bench::ParseModelBenchArguments(
          argc, argv, "usage: viewer_bench [--copies 10,50] [--repeat 5] [MODEL]", arguments)) {
    return 2;
  }
  const uint32_t repeat = arguments.repeat;
  const std::vector<std::pair<std::string, std::string>> models =
      bench::BenchModels(arguments.source, arguments.copies, VANTREL_BENCH_OUTPUT_DIR);

  std::printf("best of %u runs; milliseconds\n", repeat);
  std::printf("%-7s %8s %8s %8s %10s %10s %10s %9s\n", "model", "meshes", "elements", "nodes",
              "list", "miss", "last", "labels");
  for (const auto& [name, path] : models) {
    model::RenderScene scene;
    if (!model::LoadModel(platform::Utf8ToUtf16(path), scene, nullptr)) {
      std::printf("%-7s load failed\n", name.c_str());
      continue;
    }
    const std::vector<viewer::SearchElement> elements = viewer::ListSearchElements(scene);
    const double list = Best(repeat, [&] { (void)viewer::ListSearchElements(scene); });
    // A miss converts and matches every text of every element.
    const viewer::SearchQuery miss = *viewer::ParseSearchQuery(u"no such element", 0);
    const double missMs = Best(
        repeat, [&] { (void)viewer::FindSearchHit(scene, miss, viewer::kSearchFindFirst, 0); });
    // The last element by number, reached after every other one was tried.
    const std::u16string lastText =
        u"#" + platform::Utf8ToUtf16(std::to_string(elements.empty() ? 0 : elements.back().id));
    const viewer::SearchQuery last = *viewer::ParseSearchQuery(lastText, 0);
    const double lastMs = Best(
        repeat, [&] { (void)viewer::FindSearchHit(scene, last, viewer::kSearchFindFirst, 0); });
    const model::SpatialTree& tree = scene.spatialTree;
    const double labels = Best(repeat, [&] {
      (void)MakeLabels(tree.roots);
      (void)MakeLabels(tree.unassigned);
    });
    std::printf("%-7s %8zu %8zu %8zu %10.2f %10.2f %10.2f %9.2f\n", name.c_str(),
                scene.meshes.size(), elements.size(),
                CountNodes(tree.roots) + CountNodes(tree.unassigned), list, missMs, lastMs, labels);
    size_t indices = 0;
    for (const model::RenderMesh& mesh : scene.meshes) indices += mesh.indices.size();
    for (auto [width, height] : {std::pair{96, 96}, {256, 256}, {1024, 768}}) {
      const viewer::ThumbnailCamera camera = viewer::MakeThumbnailCamera(scene, width, height);
      viewer::ThumbnailTriangles triangles;
      double ms[2];
      const uint32_t threadCounts[2] = {8, 1};
      for (int k = 0; k < 2; ++k) {
        // Clang 14 cannot capture structured bindings: they are captured as copies.
        ms[k] = Best(repeat, [&, width = width, height = height] {
          (void)viewer::SelectThumbnailTriangles(scene, camera, width, height, 24, threadCounts[k],
                                                 triangles);
        });
      }
      size_t kept = 0;
      for (const std::span<const uint32_t> list : triangles.drawn) kept += list.size();
      std::printf(
          "        thumbnail %4d x %-4d: %5.1f %% of the triangles kept (%zu indices), picked out "
          "in %.1f ms on 8 threads, %.1f ms on 1\n",
          width, height, indices > 0 ? 100.0 * kept / indices : 0.0, kept, ms[0], ms[1]);
    }
    std::fflush(stdout);
  }
  return 0;
}
