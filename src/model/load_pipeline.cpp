// The load pipeline's meshing stages: the element listing, the round-robin buckets, the
// first-element pass that fixes the coordination matrix, the meshing workers over tapes and
// line stores of their own, the merge in worker order, and the representation-map fallback.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>

#include "ifc_shared.h"
#include "model_internal.h"

namespace model {

namespace {

constexpr uint32_t kMaxMeshingWorkers = 8;
// A page on both targets: TouchPagesForWriting writes to one byte of each.
constexpr size_t kPageBytes = 4096;

// What every meshing worker shares. Read-only while the workers run, except `done`
// (incremented by each worker) and the reporter's last percentage (compare-and-swap).
struct SharedLoadData {
  const reader::LineStore& mainStore;
  const reader::SourceCallback& source;
  const ElementMeshingFactory& makeMeshing;
  const FirstElement& first;
  const IdMap<std::string>& typeNames;
  std::atomic<uint64_t>& done;
  const std::function<void(int32_t)>& reportProgress;
  uint64_t total;
  const std::atomic<bool>* stop;
};

// Runs `body` with a meshing over a tape and a line store of the worker's own. They die inside
// the try, so a worker that ran out of memory has given its memory back before the loader
// thread reports it. Out of memory only sets `failed`; anything else goes to `errorSlot` too.
template <typename Body>
void RunOnWorkerStore(const reader::LineStore& mainStore, const reader::SourceCallback& source,
                      const ElementMeshingFactory& makeMeshing, const glm::dmat4* coordination,
                      bool& failed, std::exception_ptr& errorSlot, Body&& body) {
  try {
    reader::LineStore store = reader::CopyLineStore(
        mainStore, reader::TokenTape::MakeWorkerTape(mainStore.Tape(), source));
    std::unique_ptr<ElementMeshing> meshing = makeMeshing(store, false, coordination);
    body(*meshing);
  } catch (const std::bad_alloc&) {
    failed = true;
  } catch (...) {
    failed = true;
    errorSlot = std::current_exception();
  }
}

void RunMeshingWorker(MeshingWorkerState& state, const SharedLoadData& shared,
                      std::exception_ptr& errorSlot) {
  RunOnWorkerStore(shared.mainStore, shared.source, shared.makeMeshing,
                   shared.first.found ? &shared.first.coordination : nullptr, state.failed,
                   errorSlot, [&state, &shared](ElementMeshing& meshing) {
                     static const std::string kNoName;
                     for (const ElementWorkItem& item : state.items) {
                       if (shared.stop != nullptr && shared.stop->load()) break;
                       const std::string* name = shared.typeNames.find(item.type);
                       const size_t first = state.scene.meshes.size();
                       meshing.AddElementMeshes(item.id, item.type, name ? *name : kNoName,
                                                state.scene);
                       PackMeshesFrom(first, state.scene, state.packed);
                       ++state.itemsDone;
                       const uint64_t done = shared.done.fetch_add(1) + 1;
                       shared.reportProgress(static_cast<int32_t>(30 + done * 65 / shared.total));
                     }
                   });
}

// Runs one task per worker on the load's crew when it has room for them, else on threads of
// their own; the calling thread runs `alongside` meanwhile (before the launch without a crew).
void RunWorkerTasks(std::vector<ifc_shared::WorkerTask> tasks,
                    const std::vector<std::exception_ptr>& errorSlots, ifc_shared::WorkerCrew* crew,
                    const ifc_shared::WorkerTask& alongside = ifc_shared::WorkerTask()) {
  // A crew the load has started already runs the workers on its threads, which spares a launch
  // of their own, dear under Wine.
  if (crew != nullptr && crew->Size() >= tasks.size()) {
    crew->Run(std::move(tasks), alongside);
    ifc_shared::ReportFirstFailure(errorSlots);
  } else {
    if (alongside) alongside();
    ifc_shared::LaunchAndWaitWorkers(std::move(tasks), errorSlots);
  }
}

// Runs the workers' tasks and builds `item`'s meshes into `scene` on the calling thread
// meanwhile, then drops its meshing: a large item's meshes are a pass over all its vertices.
// The meshing reads no line meanwhile. What the building throws leaves once the workers ended.
void BuildBesideWorkers(FlattenedItem& item, RenderScene& scene,
                        std::vector<ifc_shared::WorkerTask> tasks,
                        const std::vector<std::exception_ptr>& errorSlots,
                        ifc_shared::WorkerCrew* crew) {
  std::exception_ptr failure;
  ifc_shared::WorkerTask build;
  if (item.meshing) {
    build = [&item, &scene, &failure] {
      try {
        item.meshing->AddElementMeshes(item.id, item.type, reader::GetTypeName(item.type), scene);
      } catch (...) {
        failure = std::current_exception();
      }
      item.meshing.reset();
    };
  }
  RunWorkerTasks(std::move(tasks), errorSlots, crew, build);
  if (failure) std::rethrow_exception(failure);
}

// One worker's share of the representation maps, and the meshes each of its maps gave, so that
// the merge can put them back in map order.
struct MapWorkerState {
  std::vector<ExpressID> ids;
  std::vector<uint32_t> meshCounts;  // one per map meshed, written by the worker
  RenderScene scene;
  bool failed = false;  // written by the worker, read after the join
};

}  // namespace

uint32_t MeshingWorkerCount(uint32_t threads) {
  return std::clamp<uint32_t>(threads, 1, kMaxMeshingWorkers);
}

uint32_t DefaultWorkerCount() { return MeshingWorkerCount(platform::HardwareThreadCount()); }

std::vector<ElementTypeGroup> BuildElementWorkList(const reader::LineStore& store, size_t& count) {
  count = 0;
  // Groups in the order their type is first met walking the ids upwards, ids ascending: the
  // order of a walk over 1..MaxId, built from the type lists so that one line numbered near
  // 2^32 does not cost four billion steps.
  const reader::SchemaRegistry& registry = store.Registry();
  std::vector<ElementTypeGroup> groups;
  for (const auto& [type, ids] : store.Index().typeLists) {
    if (type == 0 || ids.empty() || !registry.IsElementType(type)) continue;
    if (type == ifc::IFCOPENINGELEMENT || type == ifc::IFCSPACE) continue;
    ElementTypeGroup group{type, {ids.begin(), ids.end()}};
    std::sort(group.ids.begin(), group.ids.end());
    count += group.ids.size();
    groups.push_back(std::move(group));
  }
  std::sort(groups.begin(), groups.end(), [](const ElementTypeGroup& a, const ElementTypeGroup& b) {
    return a.ids.front() < b.ids.front();
  });
  return groups;
}

std::vector<std::vector<ElementWorkItem>> DistributeRoundRobin(
    const std::vector<ElementTypeGroup>& groups, uint32_t bucketCount) {
  assert(bucketCount >= 1 && "at least one bucket");
  std::vector<std::vector<ElementWorkItem>> buckets(bucketCount);
  size_t dealt = 0;
  for (const ElementTypeGroup& group : groups) {
    for (ExpressID id : group.ids) buckets[dealt++ % bucketCount].push_back({group.type, id});
  }
  return buckets;
}

FirstElement FlattenFirstElement(reader::LineStore& store,
                                 const std::vector<ElementTypeGroup>& groups,
                                 const ElementMeshingFactory& makeMeshing) {
  FirstElement first;
  std::unique_ptr<ElementMeshing> meshing = makeMeshing(store, true, nullptr);
  for (const ElementTypeGroup& group : groups) {
    for (ExpressID id : group.ids) {
      bool placesShapes = false;
      try {
        placesShapes = meshing->PlacesShapes(id);
      } catch (...) {
        continue;
      }
      if (!placesShapes) continue;
      first.found = true;
      first.id = id;
      first.coordination = meshing->CoordinationMatrix();
      first.flattened = FlattenedItem{std::move(meshing), id, group.type};
      return first;
    }
  }
  return first;
}

std::vector<MeshingWorkerState> MakeWorkerStates(const std::vector<ElementTypeGroup>& groups,
                                                 uint32_t workerCount, const FirstElement& first) {
  std::vector<std::vector<ElementWorkItem>> buckets = DistributeRoundRobin(groups, workerCount);
  std::vector<MeshingWorkerState> states(workerCount);
  for (uint32_t i = 0; i < workerCount; ++i) {
    states[i].items.reserve(buckets[i].size());
    for (const ElementWorkItem& item : buckets[i]) {
      if (first.found && item.id == first.id) continue;
      states[i].items.push_back(item);
    }
  }
  return states;
}

void RunMeshingWorkers(const reader::LineStore& mainStore, const reader::SourceCallback& source,
                       const std::vector<ElementTypeGroup>& groups, size_t total,
                       FirstElement& first, const ElementMeshingFactory& makeMeshing,
                       const std::function<void(int32_t)>& reportProgress,
                       std::vector<MeshingWorkerState>& states, RenderScene& scene,
                       const std::atomic<bool>* stop, ifc_shared::WorkerCrew* crew) {
  IdMap<std::string> typeNames;
  typeNames.reserve(groups.size());
  for (const ElementTypeGroup& group : groups) {
    typeNames.try_emplace(group.type, reader::GetTypeName(group.type));
  }
  std::atomic<uint64_t> done{0};
  const SharedLoadData shared{mainStore, source, makeMeshing,    first,
                              typeNames, done,   reportProgress, std::max<uint64_t>(total, 1),
                              stop};
  std::vector<std::exception_ptr> errorSlots(states.size());
  std::vector<ifc_shared::WorkerTask> tasks;
  tasks.reserve(states.size());
  for (size_t i = 0; i < states.size(); ++i) {
    tasks.push_back(
        [&states, &shared, &errorSlots, i] { RunMeshingWorker(states[i], shared, errorSlots[i]); });
  }
  BuildBesideWorkers(first.flattened, scene, std::move(tasks), errorSlots, crew);

  // A worker that stopped early leaves elements out of the model; that must be visible in the
  // log, out of memory included, which leaves no exception in its slot.
  for (size_t i = 0; i < states.size(); ++i) {
    if (!states[i].failed) continue;
    spdlog::error("Worker {} failed: {} elements not meshed", i,
                  states[i].items.size() - states[i].itemsDone);
  }
}

struct CrewFaceSpreader::Helper {
  reader::LineStore store;
  std::unique_ptr<ElementMeshing> meshing;
};

CrewFaceSpreader::CrewFaceSpreader(ifc_shared::WorkerCrew& crew, const reader::LineStore& mainStore,
                                   const reader::SourceCallback& source,
                                   ElementMeshingFactory makeMeshing)
    : crew_(crew),
      mainStore_(mainStore),
      source_(source),
      makeMeshing_(std::move(makeMeshing)),
      helpers_(crew.Size()) {}

CrewFaceSpreader::~CrewFaceSpreader() = default;

uint32_t CrewFaceSpreader::IdleThreads() const { return crew_.IdleMembers(); }

void CrewFaceSpreader::PrefaultForWriting(void* data, size_t bytes) const {
  TouchPagesForWriting(data, bytes);
}

void TouchPagesForWriting(void* data, size_t bytes) {
  volatile char* const first = static_cast<char*>(data);
  for (size_t offset = 0; offset < bytes; offset += kPageBytes) first[offset] = 0;
}
void CrewFaceSpreader::Run(size_t count, meshing::FaceReader& own, const FaceTask& task) {
  // A member that cannot make its reader leaves its task undone: the item then fails as it
  // would on one thread out of memory.
  std::mutex mutex;
  std::exception_ptr failure;
  crew_.Share(count, [&](size_t index, uint32_t runner) {
    if (runner == ifc_shared::WorkerCrew::kCaller) {
      task(own, index);
      return;
    }
    meshing::FaceReader* faces = nullptr;
    try {
      faces = &HelperFaces(runner);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = std::current_exception();
      return;
    }
    lentTasks_.fetch_add(1, std::memory_order_relaxed);
    task(*faces, index);
  });
  if (failure) std::rethrow_exception(failure);
}

meshing::FaceReader& CrewFaceSpreader::HelperFaces(uint32_t member) {
  std::unique_ptr<Helper>& helper = helpers_[member];
  if (!helper) {
    // Made by the member itself, in its own heap, and kept for the items lent after.
    auto made = std::make_unique<Helper>(
        Helper{reader::CopyLineStore(mainStore_,
                                     reader::TokenTape::MakeWorkerTape(mainStore_.Tape(), source_)),
               nullptr});
    made->meshing = makeMeshing_(made->store, false, nullptr);
    helper = std::move(made);
  }
  return helper->meshing->Processor()->Faces();
}

ElementMeshingFactory LendingFaces(ElementMeshingFactory makeMeshing,
                                   meshing::FaceSpreader& spreader, ifc_shared::WorkerCrew& crew) {
  return [makeMeshing = std::move(makeMeshing), &spreader, &crew](
             reader::LineStore& store, bool coordinateToOrigin, const glm::dmat4* coordination) {
    std::unique_ptr<ElementMeshing> meshing = makeMeshing(store, coordinateToOrigin, coordination);
    if (meshing::ShapeProcessor* processor = meshing->Processor()) {
      processor->LendFacesThrough(&spreader);
    }
    meshing->LendMeshesThrough(&crew);
    return meshing;
  };
}

void MergeWorkerScenes(std::vector<MeshingWorkerState>& states, RenderScene& scene,
                       std::vector<PackedMesh>& packed) {
  // Room for all at once: growing worker by worker would copy the records once per worker.
  size_t count = scene.meshes.size();
  size_t packedCount = packed.size();
  for (const MeshingWorkerState& state : states) {
    count += state.scene.meshes.size();
    packedCount += state.packed.size();
  }
  scene.meshes.reserve(count);
  packed.reserve(packedCount);
  for (MeshingWorkerState& state : states) {
    const uint32_t offset = static_cast<uint32_t>(scene.meshes.size());
    for (PackedMesh& mesh : state.packed) {
      mesh.mesh += offset;
      packed.push_back(std::move(mesh));
    }
    std::vector<PackedMesh>().swap(state.packed);
    MergeWorkerScene(state.scene, scene);
  }
}

void MeshRepresentationMaps(reader::LineStore& store, const ElementMeshingFactory& makeMeshing,
                            RenderScene& scene) {
  MeshRepresentationMaps(store, reader::SourceCallback(), makeMeshing, 1, scene);
}

void MeshRepresentationMaps(reader::LineStore& store, const reader::SourceCallback& source,
                            const ElementMeshingFactory& makeMeshing, uint32_t workerCount,
                            RenderScene& scene, const std::atomic<bool>* stop,
                            ifc_shared::WorkerCrew* crew) {
  const reader::IdList& ids = store.IdsOfType(ifc::IFCREPRESENTATIONMAP);
  const std::string name = reader::GetTypeName(ifc::IFCREPRESENTATIONMAP);
  auto logOutOfMemory = [&ids](size_t meshed) {
    spdlog::error("[MeshRepresentationMaps()] out of memory: {} of {} representation maps meshed",
                  meshed, ids.size());
  };
  // Until a map fixes the coordination, the maps are meshed here in order, as one thread
  // meshes them all; the maps after it no longer depend on one another. The map that fixes it
  // is flattened here, and its meshes are built while the workers mesh the rest: a large map's
  // are a pass over all its vertices.
  size_t meshed = 0;
  glm::dmat4 coordination(1.0);
  std::unique_ptr<ElementMeshing> meshing;
  bool flattened = false;  // map `meshed` is flattened, its meshes not built yet
  try {
    meshing = makeMeshing(store, true, nullptr);
    while (meshed < ids.size() && (workerCount <= 1 || !meshing->CoordinationFixed())) {
      const ExpressID id = ids[meshed];
      if (workerCount > 1 && meshed + 1 < ids.size()) {
        bool placed = false;
        try {
          placed = meshing->PlacesShapes(id);
        } catch (...) {
          ++meshed;  // the map gives no meshes, as AddElementMeshes drops it
          continue;
        }
        if (placed && meshing->CoordinationFixed()) {
          flattened = true;
          break;
        }
      }
      meshing->AddElementMeshes(id, ifc::IFCREPRESENTATIONMAP, name, scene);
      ++meshed;
    }
    coordination = meshing->CoordinationMatrix();
  } catch (const std::bad_alloc&) {
    logOutOfMemory(meshed);
    return;
  }
  if (meshed == ids.size()) return;
  FlattenedItem pending;
  if (flattened)
    pending = FlattenedItem{std::move(meshing), ids[meshed], ifc::IFCREPRESENTATIONMAP};
  meshing.reset();
  const size_t restStart = flattened ? meshed + 1 : meshed;

  // The rest dealt round-robin, as the elements are.
  const size_t rest = ids.size() - restStart;
  const uint32_t workers = static_cast<uint32_t>(std::min<size_t>(workerCount, rest));
  std::vector<MapWorkerState> states(workers);
  for (size_t k = 0; k < rest; ++k) states[k % workers].ids.push_back(ids[restStart + k]);
  // The workers' own failures: out of memory is reported below, anything else thrown after
  // the join, as the one-thread fallback lets it leave.
  std::vector<std::exception_ptr> failures(workers);
  std::vector<ifc_shared::WorkerTask> tasks;
  tasks.reserve(workers);
  for (uint32_t w = 0; w < workers; ++w) {
    tasks.push_back([&, w] {
      MapWorkerState& state = states[w];
      state.meshCounts.reserve(state.ids.size());
      RunOnWorkerStore(
          store, source, makeMeshing, &coordination, state.failed, failures[w],
          [&state, &name, stop](ElementMeshing& meshing) {
            for (ExpressID id : state.ids) {
              if (stop != nullptr && stop->load()) break;
              const size_t before = state.scene.meshes.size();
              meshing.AddElementMeshes(id, ifc::IFCREPRESENTATIONMAP, name, state.scene);
              state.meshCounts.push_back(static_cast<uint32_t>(state.scene.meshes.size() - before));
            }
          });
    });
  }
  bool pendingOutOfMemory = false;
  try {
    BuildBesideWorkers(pending, scene, std::move(tasks), std::vector<std::exception_ptr>(workers),
                       crew);
  } catch (const std::bad_alloc&) {
    pendingOutOfMemory = true;
  }

  // Map k of the rest is worker k mod n's (k / n)-th; a worker that stopped early leaves its
  // later maps out.
  size_t count = scene.meshes.size();
  for (const MapWorkerState& state : states) count += state.scene.meshes.size();
  scene.meshes.reserve(count);
  std::vector<size_t> taken(workers, 0);
  for (size_t k = 0; k < rest; ++k) {
    MapWorkerState& state = states[k % workers];
    const size_t map = k / workers;
    if (map >= state.meshCounts.size()) continue;
    for (uint32_t m = 0; m < state.meshCounts[map]; ++m) {
      scene.meshes.push_back(std::move(state.scene.meshes[taken[k % workers]++]));
    }
  }
  bool outOfMemory = pendingOutOfMemory;
  meshed = pendingOutOfMemory ? meshed : restStart;
  for (MapWorkerState& state : states) {
    meshed += state.meshCounts.size();
    scene.boxMin = glm::min(scene.boxMin, state.scene.boxMin);
    scene.boxMax = glm::max(scene.boxMax, state.scene.boxMax);
    outOfMemory = outOfMemory || state.failed;
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  if (outOfMemory) logOutOfMemory(meshed);
}

void RunGuardedPass(const char* name, const std::function<void()>& pass) {
  try {
    pass();
  } catch (const std::exception& e) {
    spdlog::error("[RunLoadPipeline()] {} failed: {}", name, e.what());
  } catch (...) {
    spdlog::error("[RunLoadPipeline()] {} failed", name);
  }
}

void FinishSceneBounds(RenderScene& scene, std::vector<PackedMesh>& packed,
                       const reader::PassThreads& threads) {
  // Each step on its own: a scene shown without centre, radius or boxes would be framed
  // wrongly and picked nowhere.
  RunGuardedPass("scene centre and radius", [&scene] { ComputeSceneCentre(scene); });
  UnpackAndBoxMeshes(scene, packed, threads);
}

}  // namespace model
