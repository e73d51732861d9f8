// The load pipeline: one model file read, tokenised, indexed, meshed on the workers, merged and
// finished into the caller's scene.
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "ifc_shared.h"
#include "model_internal.h"

namespace model {

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsBetween(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Times consecutive phases: each Lap returns the milliseconds since the previous one.
class PhaseClock {
 public:
  double Lap() {
    const Clock::time_point now = Clock::now();
    const double ms = MillisecondsBetween(last_, now);
    last_ = now;
    return ms;
  }
  double Total() const { return MillisecondsBetween(start_, Clock::now()); }

 private:
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_ = start_;
};

// After indexing, the text is read again only to tokenise a chunk the tape no longer holds. A
// model whose chunks all stay resident gives its text back before meshing, which lowers the
// load's peak by the file size; the source then reads as an empty input, so a read nobody
// expected finds no bytes.
bool TextNeededAfterIndex(const reader::LineStore& store) {
  const reader::TokenTape& tape = store.Tape();
  return tape.ResidentCount() != tape.ChunkCount();
}

void PrepareLogging() {
  std::lock_guard<std::mutex> lock(LogConfigMutex());
  ConfigureLogging();
  ClearLogRing();
}

}  // namespace

bool RunLoadPipeline(std::u16string_view path, RenderScene& scene,
                     platform::WindowHandle progressWindow, const LoadOptions& options) {
  LoadReport localReport;
  LoadReport& report = options.report ? *options.report : localReport;
  report = LoadReport{};
  PhaseClock clock;

  ProgressReporter reporter(progressWindow, options.stop, options.observer);
  // A load nobody waits for any more ends at the next phase; the caller drops its scene.
  auto stopped = [&options] { return options.stop != nullptr && options.stop->load(); };
  reporter.ReportProgress(0);
  PrepareLogging();
  // No rendering context is current on a load thread, so releasing the scene's textures only
  // drops their names, which the reset does.
  ResetRenderScene(scene);

  std::string modelText;
  ZipMemberMap members;
  if (!ReadModelFile(path, modelText, members) || stopped()) return false;
  report.fileBytes = modelText.size();
  report.times.read = clock.Lap();
  reporter.ReportProgress(5);

  // Tokenising and indexing take as many threads as the meshing.
  const uint32_t workerCount = MeshingWorkerCount(platform::ReportedHardwareThreadCount());
  const reader::PassThreads passThreads{workerCount, [](std::vector<std::function<void()>> tasks) {
                                          ifc_shared::LaunchAndWaitWorkers(std::move(tasks), {});
                                        }};
  const reader::SchemaRegistry registry;
  reader::LineStore store(registry, reader::TokenTape(options.tapeChunkSize));
  // The bytes lent so far, added to by every thread that reads the text.
  std::atomic<uint64_t> lentBytes{0};
  // Every worker tape reads through a copy of this source, and the main tape through the view
  // below, so the text, the count and the reporter outlive them all.
  const reader::SourceCallback source = ModelBytesSource(modelText, lentBytes, reporter);
  // The loading thread's tape reads the text in place; only a worker that must tokenise a
  // chunk again copies its blocks.
  if (!store.Tape().TokenizeInPlace(ModelBytesView(modelText, lentBytes, reporter), passThreads) ||
      stopped()) {
    return false;
  }
  report.times.tokenise = clock.Lap();
  report.tokenisedParts = store.Tape().PartCount();
  store.ParseLines(passThreads);
  report.indexThreads = store.IndexThreadCount();
  if (!TextNeededAfterIndex(store)) std::string().swap(modelText);
  report.times.index = clock.Lap();
  if (stopped()) return false;
  reporter.ReportProgress(30);

  const ElementMeshingFactory makeMeshing =
      options.makeMeshing ? options.makeMeshing : ShapeProcessorMeshing();
  size_t total = 0;
  const std::vector<ElementTypeGroup> groups = BuildElementWorkList(store, total);
  report.elementCount = total;
  const FirstElement first = MeshFirstElement(store, groups, makeMeshing, scene);
  report.times.firstElement = clock.Lap();

  report.workerCount = workerCount;
  {
    std::vector<MeshingWorkerState> states = MakeWorkerStates(groups, workerCount, first);
    RunMeshingWorkers(
        store, source, groups, total, first, makeMeshing,
        [&reporter](int32_t percent) { reporter.ReportProgress(percent); }, states, options.stop);
    report.times.meshing = clock.Lap();
    MergeWorkerScenes(states, scene);
  }
  if (stopped()) return false;
  reporter.ReportProgress(95);

  if (scene.meshes.empty()) {
    report.fallbackRan = true;
    MeshRepresentationMaps(store, makeMeshing, scene);
  }
  report.times.merge = clock.Lap();

  RunScenePasses(store, path, members, scene, report.passTimes);
  // Nothing reads the tape again past this point; the text is given back before the passes
  // that work on the scene alone.
  std::string().swap(modelText);
  FinishSceneBounds(scene);
  FinishScenePasses(scene, platform::ReportedHardwareThreadCount(), report.passTimes);
  report.times.passes = clock.Lap();
  reporter.ReportProgress(100);
  report.times.total = clock.Total();
  return !scene.meshes.empty();
}

bool RunLoadPipeline(std::u16string_view path, RenderScene& scene,
                     platform::WindowHandle progressWindow) {
  return RunLoadPipeline(path, scene, progressWindow, LoadOptions{});
}

bool LoadModel(std::u16string_view path, RenderScene& scene,
               platform::WindowHandle progressWindow) {
  return RunLoadPipeline(path, scene, progressWindow);
}

bool LoadModel(std::u16string_view path, RenderScene& scene, platform::WindowHandle progressWindow,
               const std::atomic<bool>* stop) {
  LoadOptions options;
  options.stop = stop;
  return RunLoadPipeline(path, scene, progressWindow, options);
}

bool LoadModel(std::u16string_view path, RenderScene& scene, platform::WindowHandle progressWindow,
               const LoadOptions& options) {
  return RunLoadPipeline(path, scene, progressWindow, options);
}

}  // namespace model
