// The plugin against the load tool, both builds in one run: the load tool's load natively and
// under Wine, and through the plugin under Wine (the test host on a display) the time from
// ListLoadW to the handled load-done message, to the first image painted after it, and of
// thumbnails of three sizes. Given an earlier build folder (--base), every round runs its
// binaries beside this build's, so that before and after share the machine's load; the test
// host, which only measures, is always this build's. Each figure is the median of --runs.
//   plugin_bench [--copies 10,50] [--runs 3] [--base BUILD_FOLDER] [MODEL.ifc]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bench_models.h"
#include "child_process.h"

namespace {

// The binaries of one build folder (the folder holding linux/ and windows/).
struct Build {
  std::string name;
  std::string nativeInspect;
  std::string windowsInspect;
  std::string plugin;
};

Build BuildIn(const std::string& name, const std::string& folder) {
  return {name, folder + "/linux/tools/vantrel_inspect",
          folder + "/windows/tools/vantrel_inspect.exe",
          folder + "/windows/src/viewer/vantrel.wlx64"};
}

// Every match of `pattern` in `text` adds its first group, as a number, under `key`.
void Collect(const std::string& text, const std::string& pattern, const std::string& key,
             std::map<std::string, std::vector<double>>& figures) {
  const std::regex expression(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), expression);
       it != std::sregex_iterator(); ++it) {
    figures[key].push_back(std::stod((*it)[1].str()));
  }
}

constexpr const char* kLoadTime = R"(Load Time: ([0-9.]+) ms)";

// One round of one build on one model: the tool natively and under Wine, then the plugin.
void RunRound(const Build& build, const std::string& modelPath,
              std::map<std::string, std::vector<double>>& figures) {
  const std::string winePath = "Z:" + std::filesystem::absolute(modelPath).string();
  Collect(bench::RunAndRead({build.nativeInspect, "--load", modelPath}), kLoadTime, "native",
          figures);
  Collect(bench::RunAndRead(
              {VANTREL_WINE_RUN, VANTREL_WINE_PREFIX, build.windowsInspect, "--load", winePath}),
          kLoadTime, "wine", figures);
  const std::string measured =
      bench::RunAndRead({VANTREL_WINE_RUN, VANTREL_WINE_PREFIX, "--display", VANTREL_HOST_EXE,
                         "--measure", "--repeat", "1", build.plugin, winePath});
  Collect(measured, R"(\nload ([0-9.]+) ms, first image)", "plugin", figures);
  Collect(measured, R"(first image ([0-9.]+) ms)", "image", figures);
  for (const char* size : {"96 x 96", "256 x 256", "1024 x 768"}) {
    Collect(measured, std::string("thumbnail ") + size + ": ([0-9.]+) ms", size, figures);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> copies = {10, 50};
  uint32_t runs = 3;
  std::string source = std::string(VANTREL_FIXTURES_DIR) + "/ifc/xbim/SampleHouse4.ifc";
  std::vector<Build> builds = {BuildIn("this", VANTREL_BUILD_FOLDER)};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--copies" && hasValue) {
      copies = bench::ParseList(argv[++i]);
    } else if (option == "--runs" && hasValue) {
      runs = std::max<uint32_t>(1, static_cast<uint32_t>(std::stoul(argv[++i])));
    } else if (option == "--base" && hasValue) {
      builds.insert(builds.begin(), BuildIn("base", argv[++i]));
    } else if (option[0] != '-') {
      source = option;
    } else {
      std::fprintf(stderr,
                   "usage: plugin_bench [--copies 10,50] [--runs 3] [--base BUILD_FOLDER] "
                   "[MODEL]\n");
      return 2;
    }
  }
  for (const Build& build : builds) {
    for (const std::string& file : {build.nativeInspect, build.windowsInspect, build.plugin}) {
      if (!std::filesystem::exists(file)) {
        std::printf("no %s: build the linux and windows presets of %s first\n", file.c_str(),
                    build.name.c_str());
        return 1;
      }
    }
  }
  const std::vector<std::pair<std::string, std::string>> models =
      bench::BenchModels(source, copies, VANTREL_BENCH_OUTPUT_DIR);

  std::printf("load average at start: %s\n", bench::LoadAverage().c_str());
  std::printf(
      "ms, median of %u rounds; native, wine: the load tool's load time (vantrel_inspect "
      "--load); plugin: ListLoadW to the handled load-done message; image: to the end of the "
      "first paint after it; thumbnails of 96, 256 and 1024 x 768 pixels; ratios over wine\n",
      runs);
  for (const auto& [name, path] : models) {
    std::map<std::string, std::map<std::string, std::vector<double>>> figures;
    for (uint32_t round = 0; round < runs; ++round) {
      for (const Build& build : builds) RunRound(build, path, figures[build.name]);
    }
    std::printf("\n%s (load average now %s)\n", name.c_str(), bench::LoadAverage().c_str());
    std::printf("%-5s %7s %7s %7s %7s %7s %7s %7s %6s %6s %6s %6s\n", "build", "native", "wine",
                "plugin", "image", "th96", "th256", "th1024", "plug/w", "img/w", "th96/w",
                "th1k/w");
    for (const Build& build : builds) {
      std::map<std::string, double> m;
      for (const auto& [key, values] : figures[build.name]) m[key] = bench::Median(values);
      const double wine = m["wine"] > 0 ? m["wine"] : 1.0;
      std::printf("%-5s %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f %6.2f %6.2f %6.2f %6.2f\n",
                  build.name.c_str(), m["native"], m["wine"], m["plugin"], m["image"], m["96 x 96"],
                  m["256 x 256"], m["1024 x 768"], m["plugin"] / wine, m["image"] / wine,
                  m["96 x 96"] / wine, m["1024 x 768"] / wine);
    }
    std::fflush(stdout);
  }
  return 0;
}
