// The load pipeline: one model file read, tokenised, indexed, meshed on the workers, merged and
// finished into the caller's scene.
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "ifc_shared.h"
#include "model_internal.h"

namespace model {

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsBetween(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Times consecutive phases and counts the allocations of each: every Lap gives the
// milliseconds and allocations since the previous one.
class PhaseClock {
 public:
  explicit PhaseClock(uint64_t (*countAllocations)()) : countAllocations_(countAllocations) {
    startAllocations_ = lastAllocations_ = Allocations();
  }
  void Lap(double& ms, uint64_t& allocations, uint64_t& workingSet) {
    const Clock::time_point now = Clock::now();
    ms = MillisecondsBetween(last_, now);
    last_ = now;
    const uint64_t count = Allocations();
    allocations = count - lastAllocations_;
    lastAllocations_ = count;
    workingSet = platform::WorkingSetBytes();
  }
  void Total(double& ms, uint64_t& allocations, uint64_t& workingSet) const {
    ms = MillisecondsBetween(start_, Clock::now());
    allocations = Allocations() - startAllocations_;
    workingSet = platform::WorkingSetBytes();
  }

 private:
  uint64_t Allocations() const { return countAllocations_ ? countAllocations_() : 0; }

  uint64_t (*countAllocations_)();
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_ = start_;
  uint64_t startAllocations_ = 0;
  uint64_t lastAllocations_ = 0;
};

// Once tokenised, the text is read again only to tokenise a chunk the tape no longer holds.
bool TextNeededAfterTokenising(const reader::LineStore& store) {
  const reader::TokenTape& tape = store.Tape();
  return tape.ResidentCount() != tape.ChunkCount();
}

void PrepareLogging() {
  std::lock_guard<std::mutex> lock(LogConfigMutex());
  ConfigureLogging();
  ClearLogRing();
}

// What was read from a held file that changed meanwhile is not the model.
bool TextStillIntact(const ModelText& text, std::u16string_view path) {
  if (text.Intact()) return true;
  spdlog::error("[RunLoadPipeline()] {} changed while it was read", platform::Utf16ToUtf8(path));
  return false;
}

}  // namespace

// Its lines keep the name the design gives the load's body, "[RunLoadPipeline()]".
bool LoadModel(std::u16string_view path, RenderScene& scene, platform::WindowHandle progressWindow,
               const LoadOptions& options) {
  LoadReport localReport;
  LoadReport& report = options.report ? *options.report : localReport;
  report = LoadReport{};
  LoadPhaseTimes& times = report.times;
  LoadPhaseCounts& allocations = report.allocations;
  LoadPhaseCounts& workingSet = report.workingSet;
  PhaseClock clock(options.countAllocations);

  ProgressReporter reporter(progressWindow, options.stop, options.observer);
  // A load nobody waits for any more ends at the next phase; the caller drops its scene.
  auto stopped = [&options] { return options.stop != nullptr && options.stop->load(); };
  reporter.ReportProgress(0);
  PrepareLogging();
  // No rendering context is current on a load thread, so releasing the scene's textures only
  // drops their names, which the reset does.
  ResetRenderScene(scene);

  platform::ReturnLargeBlocksAtOnce();
  ModelText modelText;
  ZipMemberMap members;
  if (!OpenModelText(path, modelText, members, options.holdFile) || stopped()) return false;
  report.fileBytes = modelText.Length();
  report.textHeld = modelText.IsHeld();
  clock.Lap(times.read, allocations.read, workingSet.read);
  reporter.ReportProgress(5);

  // Tokenising and indexing take as many threads as the meshing.
  const uint32_t workerCount = MeshingWorkerCount(options.workerCount);
  // The reading passes, the meshing workers and the property sets run on one crew started for
  // the load, since starting and ending threads is dear under Wine. One crew for all also keeps
  // each thread's heap (glibc ties a thread to its arena) for the next batch, which reuses what
  // the last one freed.
  std::optional<ifc_shared::WorkerCrew> crew;
  if (workerCount > 1) crew.emplace(workerCount);
  const reader::PassThreads passThreads{
      workerCount,
      [&crew](std::vector<std::function<void()>> tasks) { crew->Run(std::move(tasks)); },
      platform::PrefaultForWriting};
  const reader::SchemaRegistry registry;
  reader::LineStore store(registry, reader::TokenTape(options.tapeChunkSize));
  // The bytes lent so far, added to by every thread that reads the text.
  std::atomic<uint64_t> lentBytes{0};
  // Every tape reads through a copy of this source, or the main tape through the view of a
  // text in memory, so the text, the count and the reporter outlive them all.
  const reader::SourceCallback source = ModelBytesSource(modelText, lentBytes, reporter);
  // A held file is read in blocks into each thread's own buffer, which stays in the cache and
  // takes its pages once, where a mapping lent in place takes a page fault for every page of
  // the text, dear on virtual machines. A text in memory is lent in place.
  const reader::TapeSource text =
      modelText.IsHeld()
          ? reader::TapeSource(source, modelText.Length())
          : reader::TapeSource(ModelBytesView(modelText, lentBytes, reporter), modelText.Length());
  const bool tokenised = store.Tape().TokenizeInput(text, passThreads);
  if (!tokenised || !TextStillIntact(modelText, path) || stopped()) return false;
  clock.Lap(times.tokenise, allocations.tokenise, workingSet.tokenise);
  report.tokenisedParts = store.Tape().PartCount();
  report.tapeBytes = store.Tape().TotalLength();
  // The text has become the tape, and goes before the index takes its memory, which lowers
  // the load's peak by the size of a text in memory. Unless something must read it again it
  // is given back (the source then reads as an empty input, so a read nobody expected finds
  // no bytes).
  const bool textNeeded = TextNeededAfterTokenising(store);
  if (!textNeeded) modelText.Release();
  store.ParseLines(passThreads);
  report.indexThreads = store.IndexThreadCount();
  // What the threads of the two passes freed stays in their heaps otherwise, on top of the
  // meshing's peak.
  platform::ReleaseFreeHeapMemory();
  clock.Lap(times.index, allocations.index, workingSet.index);
  if (stopped()) return false;
  reporter.ReportProgress(30);

  ElementMeshingFactory makeMeshing =
      options.makeMeshing ? options.makeMeshing : ShapeProcessorMeshing(workerCount);
  // The faces of a large item are lent to the crew's idle members, so that one large B-rep
  // first among the elements or maps does not hold the load on one thread. Their tapes share
  // the main tape's chunks, which stay as they are once every one is resident.
  std::optional<CrewFaceSpreader> spreader;
  if (crew && !options.makeMeshing && !textNeeded) {
    spreader.emplace(*crew, store, source, makeMeshing);
    makeMeshing = LendingFaces(makeMeshing, *spreader, *crew);
  }
  size_t total = 0;
  const std::vector<ElementTypeGroup> groups = BuildElementWorkList(store, total);
  report.elementCount = total;
  FirstElement first = FlattenFirstElement(store, groups, makeMeshing);
  clock.Lap(times.firstElement, allocations.firstElement, workingSet.firstElement);

  report.workerCount = workerCount;
  // The workers' meshes keep their vertices packed until the tape and the index are gone.
  std::vector<PackedMesh> packed;
  {
    std::vector<MeshingWorkerState> states = MakeWorkerStates(groups, workerCount, first);
    RunMeshingWorkers(
        store, source, groups, total, first, makeMeshing,
        [&reporter](int32_t percent) { reporter.ReportProgress(percent); }, states, scene,
        options.stop, crew ? &*crew : nullptr);
    clock.Lap(times.meshing, allocations.meshing, workingSet.meshing);
    MergeWorkerScenes(states, scene, packed);
  }
  // The workers' caches and scratch lists, freed with their states, stay in the threads' heaps
  // for the passes, which would otherwise take fresh pages: the load's peak is the meshing's.
  if (stopped()) return false;
  // Chunks tokenised again from a file that changed meanwhile may be anything: the scene made
  // of them is dropped.
  if (textNeeded && !TextStillIntact(modelText, path)) {
    ResetRenderScene(scene);
    return false;
  }
  reporter.ReportProgress(95);

  if (scene.meshes.empty()) {
    report.fallbackRan = true;
    MeshRepresentationMaps(store, source, makeMeshing, workerCount, scene, options.stop,
                           crew ? &*crew : nullptr);
  }
  spreader.reset();
  clock.Lap(times.merge, allocations.merge, workingSet.merge);

  MeshMaps maps;
  RunScenePasses(store, path, members, passThreads, scene, report.passTimes, maps, options.use);
  // Nothing reads the text, the tape or the index again past this point; they are given back
  // before the meshes take their vertices and the passes that work on the scene alone run,
  // whose edges then take the tape's place instead of adding to the load's peak.
  modelText.Release();
  store = reader::LineStore(registry, reader::TokenTape(options.tapeChunkSize));
  FinishSceneBounds(scene, packed, passThreads);
  ApplyMeshMaps(maps, scene, report.passTimes);
  // The edges take the crew's threads, the last batch the crew runs. What the passes give is
  // read only by the viewer's panels, picking and edge modes.
  if (options.use == SceneUse::kViewer) {
    FinishScenePasses(scene, workerCount, report.passTimes, crew ? &*crew : nullptr);
  }
  crew.reset();
  clock.Lap(times.passes, allocations.passes, workingSet.passes);
  reporter.ReportProgress(100);
  clock.Total(times.total, allocations.total, workingSet.total);
  return !scene.meshes.empty();
}

}  // namespace model
