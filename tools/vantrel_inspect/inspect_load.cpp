// The whole load of one model as the viewer runs it: the status-bar lines, the time of each
// phase and the warnings and errors the load logged.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "inspect.h"
#include "model_internal.h"
#include "platform.h"
#include "viewer.h"

namespace inspect {

namespace {

struct LoggedLine {
  spdlog::level::level_enum level;
  std::string text;
};

// Keeps every warning and error of the load, in the order logged, from any thread.
class LoadLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LoggedLine> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level < spdlog::level::warn) return;
    lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LoggedLine> lines_;
};

// The message with every number replaced by "N", so that lines differing only in ids, counts
// or values fall together.
std::string MessagePattern(const std::string& text) {
  std::string pattern;
  pattern.reserve(text.size());
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < text.size();) {
    if (!isDigit(text[i])) {
      pattern += text[i++];
      continue;
    }
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
      ++i;
      while (i < text.size() && isDigit(text[i])) ++i;
    }
    if (i + 1 < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      size_t j = i + 1;
      if (j < text.size() && (text[j] == '-' || text[j] == '+')) ++j;
      if (j < text.size() && isDigit(text[j])) {
        i = j;
        while (i < text.size() && isDigit(text[i])) ++i;
      }
    }
    pattern += 'N';
  }
  return pattern;
}

const char* LevelWord(spdlog::level::level_enum level) {
  return level >= spdlog::level::err ? "error" : "warning";
}

}  // namespace

int PrintLoad(const std::string& path, const LoadRequest& request) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 2;
  }
  // The load sets the logger up itself; the first set-up decides the console sink, so it runs
  // here first and this sink then sits beside the load's own.
  {
    std::lock_guard<std::mutex> lock(model::LogConfigMutex());
    model::ConfigureLogging();
  }
  auto sink = std::make_shared<LoadLogSink>();
  spdlog::default_logger()->sinks().push_back(sink);

  model::RenderScene scene;
  model::LoadReport report;
  model::LoadOptions options;
  if (request.workers != 0) options.workerCount = request.workers;
  options.report = &report;
  // The peak as the plugin's loader measures it: the working set sampled every 20 ms beside the
  // load, over the working set when it starts.
  viewer::LoaderServices services;
  services.workingSetBytes = &platform::WorkingSetBytes;
  const viewer::Loader sampler(std::move(services));
  const uint64_t baseline = platform::WorkingSetBytes();
  uint64_t peak = baseline;
  viewer::SamplerSwitch running;
  platform::Thread samplerThread =
      platform::LaunchThread([&] { sampler.SampleMemoryPeak(running, peak); }, size_t{64} << 10);
  const auto start = std::chrono::steady_clock::now();
  bool loaded = false;
  const char* failure = nullptr;
  try {
    loaded = model::LoadModel(platform::Utf8ToUtf16(path), scene, nullptr, options);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  const auto end = std::chrono::steady_clock::now();
  running.Stop();
  samplerThread.Join();
  // Whole milliseconds, as the loader thread measures them.
  const double loadTimeMs = static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1000000);
  const uint64_t peakBytes = peak >= baseline ? peak - baseline : 0;

  const viewer::SceneCounts counts = viewer::CountSceneMeshes(scene);
  // The viewer's two status-bar texts for this load.
  std::printf("%s\n", platform::Utf16ToUtf8(viewer::FormatStatusCounts(0, counts.meshCount,
                                                                       counts.vertexCount,
                                                                       counts.triangleCount))
                          .c_str());
  std::printf("%s\n",
              platform::Utf16ToUtf8(viewer::FormatStatusLoad(peakBytes, loadTimeMs)).c_str());
  if (failure) std::printf("load failed: %s\n", failure);
  if (!loaded) std::printf("No geometry found in this IFC file.\n");

  const model::LoadPhaseTimes& t = report.times;
  std::printf("%zu elements listed, %zu meshes, %u workers, %.2f MB of text%s\n",
              report.elementCount, scene.meshes.size(), report.workerCount,
              static_cast<double>(report.fileBytes) / 1048576.0,
              report.textHeld ? " (held, read in parts)" : "");
  std::printf("read %.1f ms\n", t.read);
  std::printf("tokenise %.1f ms (%u %s)\n", t.tokenise, report.tokenisedParts,
              report.tokenisedParts == 1 ? "part" : "parts");
  std::printf("index %.1f ms (%u %s)\n", t.index, report.indexThreads,
              report.indexThreads == 1 ? "thread" : "threads");
  std::printf("first element %.1f ms\n", t.firstElement);
  std::printf("meshing %.1f ms\n", t.meshing);
  std::printf("merge %.1f ms%s\n", t.merge, report.fallbackRan ? " (representation maps)" : "");
  std::printf("passes %.1f ms\n", t.passes);
  const model::ScenePassTimes& p = report.passTimes;
  std::printf(
      "  textures %.1f, colour maps %.1f, units and property sets %.1f, names %.1f, tree %.1f, "
      "element boxes %.1f, feature edges %.1f ms\n",
      p.textures, p.colourMaps, p.properties, p.names, p.tree, p.elementBounds, p.featureEdges);
  std::printf("total %.1f ms\n", t.total);

  const std::vector<LoggedLine> lines = sink->Lines();
  size_t errors = 0;
  for (const LoggedLine& line : lines) errors += line.level >= spdlog::level::err ? 1 : 0;
  if (request.logPatterns) {
    // Most frequent first, then by level and text.
    std::map<std::pair<int, std::string>, size_t> groups;
    for (const LoggedLine& line : lines) {
      ++groups[{line.level >= spdlog::level::err ? 0 : 1, MessagePattern(line.text)}];
    }
    std::vector<std::pair<std::pair<int, std::string>, size_t>> sorted(groups.begin(),
                                                                       groups.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [key, count] : sorted) {
      std::printf("%zu x %s: %s\n", count, key.first == 0 ? "error" : "warning",
                  key.second.c_str());
    }
  } else {
    for (const LoggedLine& line : lines) {
      std::printf("%s: %s\n", LevelWord(line.level), line.text.c_str());
    }
  }
  std::printf("%zu errors, %zu warnings\n", errors, lines.size() - errors);
  const bool detailsFound = PrintSceneDetails(scene, request);
  return failure ? 1 : detailsFound ? 0 : 2;
}

}  // namespace inspect
