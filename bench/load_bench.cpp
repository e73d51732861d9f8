// Whole-load benchmark of both builds in one run: SampleHouse4.ifc and tiled models of it, each
// loaded with 1, 2, 4 and 8 meshing workers by the native build and by the Windows build under
// Wine. Per phase times, elements per second, speedup over one worker, peak memory against the
// file size, heap allocations per element while meshing, and the time to read the file in blocks
// of 1 MiB on one thread, which the tokenise is judged against. Every load runs in a process of its
// own, so that its peak is its own; each figure is the median of --runs loads. --curved loads the
// generated model of fixtures held in representation maps instead (advanced B-reps on B-spline
// surfaces, meshed by the representation-map fallback), --large-first the same model whose first
// map is one large B-rep with most of the vertices beside the small ones, --large-first-elements
// that model with each B-rep placed by an element of its own; --baseline DIR adds the
// tables of the builds in DIR/linux and DIR/windows (another checkout's build folder) to the same
// run.
//   load_bench [--copies 10,50,200] [--workers 1,2,4,8] [--runs 3] [--builds native,windows]
//              [--native-exe EXE] [--windows-exe EXE] [--wine-prefix DIR] [--curved]
//              [--large-first] [--large-first-elements] [--baseline DIR] [MODEL.ifc]
// --native-exe and --windows-exe take another build's load_bench (as its child) in place of this
// build's.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_models.h"
#include "child_process.h"
#include "curved_maps_model.h"
#include "load_run.h"
#include "platform.h"

namespace {

using bench::LoadAverage;
using bench::Median;
using bench::RunAndRead;

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) items.push_back(item);
  return items;
}

// One build as the benchmark runs it: the command words before the child's own arguments.
struct Build {
  std::string name;
  std::vector<std::string> command;
  bool windowsPaths = false;  // model paths are given as Z:/... (the Unix root under Wine)
};

// The key=value words of the child's line that starts with `tag`; empty when there is none.
std::map<std::string, double> ParseResult(const std::string& output, const std::string& tag) {
  std::map<std::string, double> values;
  std::stringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, tag.size() + 1, tag + " ") != 0) continue;
    std::stringstream words(line.substr(tag.size() + 1));
    std::string word;
    while (words >> word) {
      const size_t eq = word.find('=');
      if (eq != std::string::npos) values[word.substr(0, eq)] = std::stod(word.substr(eq + 1));
    }
  }
  return values;
}

// Each key's median over the runs that loaded.
std::map<std::string, double> MedianOf(const std::vector<std::map<std::string, double>>& runs) {
  std::map<std::string, std::vector<double>> columns;
  for (const auto& run : runs) {
    for (const auto& [key, value] : run) columns[key].push_back(value);
  }
  std::map<std::string, double> medians;
  for (const auto& [key, values] : columns) medians[key] = Median(values);
  return medians;
}

std::string ChildPath(const Build& build, const std::string& path) {
  return build.windowsPaths ? "Z:" + std::filesystem::absolute(path).string() : path;
}

std::vector<std::map<std::string, double>> RunChildren(const Build& build,
                                                       std::vector<std::string> arguments,
                                                       const std::string& tag, uint32_t runs) {
  std::vector<std::string> words = build.command;
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::map<std::string, double>> results;
  for (uint32_t run = 0; run < runs; ++run) {
    std::map<std::string, double> result = ParseResult(RunAndRead(words), tag);
    if (!result.empty()) results.push_back(std::move(result));
  }
  return results;
}

// The median total of each (model, workers) row.
using Totals = std::map<std::pair<std::string, uint32_t>, double>;

Totals PrintTable(const Build& build,
                  const std::vector<std::pair<std::string, std::string>>& models,
                  const std::vector<uint32_t>& workerCounts, uint32_t runs) {
  Totals totals;
  std::printf("\n%s build (median of %u runs; load average now %s)\n", build.name.c_str(), runs,
              LoadAverage().c_str());
  std::printf(
      "%-7s %7s %6s %2s %7s %7s %7s %7s %7s %6s %6s %8s %6s %6s %6s %8s %7s %5s %7s %5s %6s "
      "%8s %s\n",
      "model", "MB", "elems", "W", "read", "token", "tokMB/s", "index", "idxMB/s", "fresh", "first",
      "meshing", "merge", "passes", "edges", "total", "elem/s", "x1W", "peakMB", "xfile", "file",
      "alloc/el", "scene");
  for (const auto& [name, path] : models) {
    const auto fileRuns =
        RunChildren(build, {"--read-file", ChildPath(build, path)}, "readfile", runs);
    const double fileRead = MedianOf(fileRuns)["ms"];
    double oneWorkerMeshing = 0;
    for (uint32_t workers : workerCounts) {
      const auto loads = RunChildren(
          build, {"--child", ChildPath(build, path), std::to_string(workers)}, "load", runs);
      if (loads.empty()) {
        std::printf("%-7s %2u workers: the load did not report (see the child's own run)\n",
                    name.c_str(), workers);
        continue;
      }
      std::map<std::string, double> m = MedianOf(loads);
      totals[{name, workers}] = m["total"];
      const double meshing = m["first"] + m["meshing"];
      if (workers == workerCounts.front()) oneWorkerMeshing = meshing;
      const double fileBytes = m["fileBytes"];
      // A child that does not report the edge pass on its own (an older build) shows a dash.
      char edges[16] = "-";
      if (m.count("edges") != 0) std::snprintf(edges, sizeof edges, "%.1f", m["edges"]);
      // So does one whose child cannot write fresh memory on its own (an older build).
      char fresh[16] = "-";
      const double grown = m["wsIndex"] - m["wsRead"];
      if (grown > 0) {
        const auto writes = RunChildren(
            build, {"--fresh-write", std::to_string(uint64_t(grown)), std::to_string(workers)},
            "freshwrite", runs);
        if (!writes.empty()) std::snprintf(fresh, sizeof fresh, "%.1f", MedianOf(writes)["ms"]);
      }
      std::printf(
          "%-7s %7.1f %6.0f %2.0f %7.1f %7.1f %7.0f %7.1f %7.0f %6s %6.1f %8.1f %6.1f %6.1f %6s "
          "%8.1f %7.0f %5.2f %7.1f %5.2f %6.1f %8.1f %.0fm/%.0fv/%.0ft%s\n",
          name.c_str(), fileBytes / 1048576.0, m["elements"], m["workers"], m["read"],
          m["tokenise"], m["tokenise"] > 0 ? fileBytes / 1e3 / m["tokenise"] : 0.0, m["index"],
          m["index"] > 0 ? fileBytes / 1e3 / m["index"] : 0.0, fresh, m["first"], m["meshing"],
          m["merge"], m["passes"], edges, m["total"],
          meshing > 0 ? m["elements"] / (meshing / 1000.0) : 0.0,
          meshing > 0 ? oneWorkerMeshing / meshing : 0.0, m["peakBytes"] / 1048576.0,
          fileBytes > 0 ? m["peakBytes"] / fileBytes : 0.0, fileRead,
          m["elements"] > 0 ? m["allocMeshing"] / m["elements"] : 0.0, m["meshes"], m["vertices"],
          m["triangles"], m.count("held") != 0 && m["held"] < 0.5 ? " (read whole, not held)" : "");
      std::fflush(stdout);
    }
  }
  return totals;
}

// Each (model, workers) total of `above` over that of `below`.
void PrintRatios(const char* title, const Totals& below, const Totals& above,
                 const std::vector<uint32_t>& workerCounts) {
  std::printf("\n%s\n%-7s", title, "model");
  for (uint32_t workers : workerCounts) std::printf(" %5uW", workers);
  std::printf("\n");
  std::string last;
  for (const auto& [key, total] : below) {
    if (key.first == last) continue;
    last = key.first;
    std::printf("%-7s", last.c_str());
    for (uint32_t workers : workerCounts) {
      const auto n = below.find({last, workers});
      const auto w = above.find({last, workers});
      if (n == below.end() || w == above.end() || n->second <= 0) {
        std::printf(" %6s", "-");
      } else {
        std::printf(" %6.2f", w->second / n->second);
      }
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int childCode = bench::RunChildMode(argc, argv);
  if (childCode >= 0) return childCode;

  std::vector<uint32_t> copies = {10, 50, 200};
  std::vector<uint32_t> workerCounts = {1, 2, 4, 8};
  std::vector<std::string> buildNames = {"native", "windows"};
  uint32_t runs = 3;
  std::string source = std::string(VANTREL_FIXTURES_DIR) + "/ifc/xbim/SampleHouse4.ifc";
  std::string nativeExe = std::filesystem::canonical("/proc/self/exe").string();
  std::string windowsExe = VANTREL_WINDOWS_BENCH_EXE;
  std::string winePrefix = VANTREL_WINE_PREFIX;
  std::string baseline;
  bool curved = false;
  bool largeFirst = false;
  bool largeFirstElements = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--copies" && hasValue) {
      copies = bench::ParseList(argv[++i]);
    } else if (option == "--workers" && hasValue) {
      workerCounts = bench::ParseList(argv[++i]);
    } else if (option == "--runs" && hasValue) {
      runs = std::max<uint32_t>(1, static_cast<uint32_t>(std::stoul(argv[++i])));
    } else if (option == "--builds" && hasValue) {
      buildNames = SplitList(argv[++i]);
    } else if (option == "--native-exe" && hasValue) {
      nativeExe = argv[++i];
    } else if (option == "--windows-exe" && hasValue) {
      windowsExe = argv[++i];
    } else if (option == "--wine-prefix" && hasValue) {
      winePrefix = argv[++i];
    } else if (option == "--curved") {
      curved = true;
    } else if (option == "--large-first") {
      largeFirst = true;
    } else if (option == "--large-first-elements") {
      largeFirstElements = true;
    } else if (option == "--baseline" && hasValue) {
      baseline = argv[++i];
    } else if (option[0] != '-') {
      source = option;
    } else {
      std::fprintf(stderr,
                   "usage: load_bench [--copies 10,50,200] [--workers 1,2,4,8] [--runs 3] "
                   "[--builds native,windows] [--native-exe EXE] [--windows-exe EXE] "
                   "[--wine-prefix DIR] [--curved] [--large-first] [--large-first-elements] "
                   "[--baseline DIR] [MODEL]\n");
      return 2;
    }
  }
  std::vector<std::pair<std::string, std::string>> models;
  if (curved || largeFirst || largeFirstElements) {
    std::filesystem::create_directories(VANTREL_BENCH_OUTPUT_DIR);
    if (curved) {
      const std::string path = std::string(VANTREL_BENCH_OUTPUT_DIR) + "/curved_maps.ifc";
      std::ofstream(path, std::ios::binary) << bench::CurvedMapsModel();
      models.push_back({"curved", path});
    }
    if (largeFirst) {
      const std::string path = std::string(VANTREL_BENCH_OUTPUT_DIR) + "/large_first_maps.ifc";
      std::ofstream(path, std::ios::binary) << bench::CurvedMapsModel(bench::LargeFirstShape());
      models.push_back({"large", path});
    }
    if (largeFirstElements) {
      const std::string path = std::string(VANTREL_BENCH_OUTPUT_DIR) + "/large_first_elements.ifc";
      std::ofstream(path, std::ios::binary) << bench::CurvedMapsModel(bench::LargeFirstShape(true));
      models.push_back({"large-elements", path});
    }
  } else {
    models = bench::BenchModels(source, copies, VANTREL_BENCH_OUTPUT_DIR);
  }

  std::vector<Build> builds;
  for (const std::string& name : buildNames) {
    if (name == "native") {
      builds.push_back({"native", {nativeExe}, false});
    } else if (name == "windows") {
      if (!std::filesystem::exists(windowsExe)) {
        std::printf("no Windows build at %s: build the windows preset for its table\n",
                    windowsExe.c_str());
        continue;
      }
      builds.push_back({"Windows under Wine", {VANTREL_WINE_RUN, winePrefix, windowsExe}, true});
    }
  }
  // The baseline's Windows child runs in this build's prefix, so the baseline's folder is only
  // read.
  if (!baseline.empty()) {
    const std::string nativeExe = baseline + "/linux/bench/load_bench";
    const std::string baselineWindowsExe = baseline + "/windows/bench/load_bench.exe";
    if (std::filesystem::exists(nativeExe))
      builds.push_back({"baseline native", {nativeExe}, false});
    if (std::filesystem::exists(baselineWindowsExe)) {
      builds.push_back({"baseline Windows under Wine",
                        {VANTREL_WINE_RUN, winePrefix, baselineWindowsExe},
                        true});
    }
  }

  std::printf("%u hardware threads reported; load average at start: %s\n",
              platform::HardwareThreadCount(), LoadAverage().c_str());
  std::printf(
      "read, token(ise), index, first (element), meshing (workers), merge, passes, edges (feature "
      "edges, within passes), total: ms; "
      "tokMB/s, idxMB/s: MB (10^6 bytes) of the file per second of the pass; "
      "x1W: meshing speedup over the first worker count; peakMB: working-set peak over the "
      "start; file: ms to read the file in blocks of 1 MiB on one thread; fresh: ms for W "
      "threads to write as many bytes as the working set grew by over tokenise and index into "
      "memory new to the process, the floor of those passes here; "
      "alloc/el: heap allocations per element while meshing; scene: meshes/vertices/triangles\n");
  std::vector<Totals> totals;
  for (const Build& build : builds) totals.push_back(PrintTable(build, models, workerCounts, runs));
  if (totals.size() >= 2 && !builds[0].windowsPaths && builds[1].windowsPaths) {
    PrintRatios("Windows total / native total", totals[0], totals[1], workerCounts);
  }
  // With a baseline beside both builds: how much faster each build has become.
  if (totals.size() == 4 && builds[2].name == "baseline native") {
    PrintRatios("native: baseline total / this total", totals[0], totals[2], workerCounts);
    PrintRatios("Windows: baseline total / this total", totals[1], totals[3], workerCounts);
  }
  return 0;
}
