/*
 * Tests the loading of IFC building models, first one stage at a time and then as whole loads of
 * files. The stage tests parse a model in memory and run listing, dealing out, meshing and merging
 * on it, with a fake meshing that makes one triangle per element and fails, finds no shape or
 * stops where a plan says. The whole-load tests write a temporary file, call LoadModel and check
 * its result, the percentages posted, the report and the log; the last of them uses the real
 * meshing. Worker threads read the plan while they run, so it must be filled in before a run
 * starts and outlive it. What those threads write for the tests is atomic or behind a mutex.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <glm/gtc/matrix_transform.hpp>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "ifc_shared.h"
#include "log_capture.h"
#include "model_internal.h"
#include "temp_files.h"

namespace {

using model::ElementTypeGroup;
using model::ElementWorkItem;
using model::RenderScene;
using reader::ExpressID;
using reader::TypeCode;

// Wraps the given lines in the header and end marks of a STEP file. ENDSEC follows the text
// directly, so the caller must close its last line with a semicolon.
std::string DataSection(const std::string& lines) {
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition'),'2;1');\n"
         "FILE_NAME('x.ifc','2024-01-01T00:00:00',(''),(''),'','','');\n"
         "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" +
         lines + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// A parsed model held beside its text.
struct Model {
  // The order of these members matters, since they are initialised as declared: the source is
  // built from the text and the store from the registry, so text must stand before source and
  // registry before store.
  std::string text;
  reader::SchemaRegistry registry;
  reader::SourceCallback source;
  reader::LineStore store;

  // The text is tokenised first, because ParseLines indexes the lines from the tape that
  // TokenizeInput fills. A tokenizer error marks the test as failed but does not end it.
  explicit Model(std::string stepText)
      : text(std::move(stepText)),
        source(reader::MemorySource(text)),
        store(registry, reader::TokenTape()) {
    EXPECT_TRUE(store.Tape().TokenizeInput(source));
    store.ParseLines();
  }
};

// Element lines: `count` elements cycling through wall, slab and column, ids 1..count.
std::string ElementLines(int count) {
  // The type is picked by id % 3, so #1 is a slab, #2 a column and #3 a wall. Slabs are therefore
  // the first type met, and the groups come out as slab, column, wall. Several expected values
  // below rest on that order.
  const char* types[] = {"IFCWALL", "IFCSLAB", "IFCCOLUMN"};
  std::string lines;
  for (int id = 1; id <= count; ++id) {
    // The third argument must read "Name <id>", because FakeMeshing reads it back to check that it
    // stands on the right line: id 4 gives #4=IFCSLAB('g4',$,'Name 4',$,$,$,$,$);
    lines += "#" + std::to_string(id) + "=" + types[id % 3] + "('g" + std::to_string(id) +
             "',$,'Name " + std::to_string(id) + "',$,$,$,$,$);\n";
  }
  return lines;
}

// A vertex takes six floats, a position and then the normal (0, 0, 1). The corners are (0,0,0),
// (1,0,0) and (0,1,0), so the triangle's box runs from 0 to 1 in x and y and is flat in z. The box
// checks below are worked out from this.
model::CachedGeometry Triangle() {
  model::CachedGeometry g;
  g.vertexData = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1};
  g.indices = {0, 1, 2};
  return g;
}

// What the fake meshing does, by element id. Shared read-only by every thread.
struct FakePlan {
  // For these ids PlacesShapes answers false and AddElementMeshes adds nothing, so they never fix
  // the coordination.
  std::set<ExpressID> withoutGeometry;
  std::set<ExpressID> throwsWhenAsked;                // PlacesShapes throws
  std::map<ExpressID, std::string> throwsWhenMeshed;  // "bad_alloc" or a message
  // A shift of -7 in x rather than the identity, so that a worker which missed the matrix would
  // place its meshes visibly elsewhere.
  glm::dmat4 coordinationFound = glm::translate(glm::dmat4(1.0), glm::dvec3(-7, 0, 0));
  // The factory compares a worker's store with this one. Left null, as in the whole loads, the
  // comparison holds for whatever store is passed.
  const reader::LineStore* mainStore = nullptr;
  // Set once the element `stopAfter` is meshed, as a viewer giving the load up would.
  std::atomic<bool>* stop = nullptr;
  // Read only when stop is set.
  ExpressID stopAfter = 0;
};

// Meshes one triangle per element, moved to x = id and by the coordination it was given.
class FakeMeshing final : public model::ElementMeshing {
 public:
  // The plan and the store are kept as references, so both must outlive the meshing.
  FakeMeshing(const FakePlan& plan, reader::LineStore& store, bool toOrigin,
              const glm::dmat4* coordination)
      : plan_(plan), store_(store), toOrigin_(toOrigin) {
    // A matrix handed in counts as fixed from the start, so this meshing never replaces it.
    // Without one it begins with the identity.
    if (coordination) {
      coordination_ = *coordination;
      fixed_ = true;
    }
  }
  // Answering true has a side effect: it fixes the coordination if this meshing seeks one. A throw
  // or a false answer leaves the matrix as it was, so an element that places nothing cannot decide
  // it.
  bool PlacesShapes(ExpressID id) override {
    if (plan_.throwsWhenAsked.count(id)) throw std::runtime_error("cannot mesh");
    if (plan_.withoutGeometry.count(id)) return false;
    FixCoordination();
    return true;
  }
  bool CoordinationFixed() const override { return fixed_; }
  glm::dmat4 CoordinationMatrix() const override { return coordination_; }
  void AddElementMeshes(ExpressID id, TypeCode type, const std::string& typeName,
                        RenderScene& scene) override {
    // The planned failure comes before anything is added, so a failing element leaves no mesh
    // behind. bad_alloc is thrown as its own type because the code under test handles running out
    // of memory differently from other exceptions.
    auto failure = plan_.throwsWhenMeshed.find(id);
    if (failure != plan_.throwsWhenMeshed.end()) {
      if (failure->second == "bad_alloc") throw std::bad_alloc();
      throw std::runtime_error(failure->second);
    }
    if (plan_.withoutGeometry.count(id)) return;
    // Repeated here for a meshing that is asked to mesh without having been asked PlacesShapes
    // first. Once the matrix is fixed the call does nothing.
    FixCoordination();
    // Read the element through this thread's own store and tape, as the real meshing does.
    EXPECT_EQ(store_.GetLineType(id), type);
    // Arguments count from 0, so 2 is the name. It is the third argument in the element lines and
    // also in the IFCREPRESENTATIONMAP lines below, which lets one check serve both.
    store_.SeekLineArgument(id, 2);
    const std::string name(store_.GetTextArgument());
    EXPECT_EQ(name, "Name " + std::to_string(id));
    model::GeometryPlacement placement;
    // The matrix on the right acts first: the triangle moves to x = id and then by the
    // coordination. With the plan's default shift, element 10 starts at 10 - 7 = 3.
    placement.transform = coordination_ * glm::translate(glm::dmat4(1.0), glm::dvec3(id, 0, 0));
    // Gives each element a geometry id of its own, so comparing these ids would show meshes that
    // were swapped between elements.
    placement.geometryId = id + 100000;
    model::AppendRenderMesh(Triangle(), placement, type, id, typeName, scene);
    // The flag is raised after the mesh has been added, so the element named by stopAfter still
    // counts among the meshes of a stopped load.
    if (plan_.stop != nullptr && id == plan_.stopAfter) plan_.stop->store(true);
  }

 private:
  // The first element with geometry fixes the coordination of a meshing that seeks it.
  void FixCoordination() {
    // A meshing that does not seek the coordination keeps what it was given, or the identity. For
    // one that does, the first element with a shape decides and later ones change nothing.
    if (!toOrigin_ || fixed_) return;
    coordination_ = plan_.coordinationFound;
    fixed_ = true;
  }

  const FakePlan& plan_;
  reader::LineStore& store_;
  bool toOrigin_;
  glm::dmat4 coordination_{1.0};
  bool fixed_ = false;
};

// Returns a factory that holds the plan and the counters by address, so they must outlive it. A
// change to the plan made between two runs is seen by the next one. Where threads is given,
// threadsMutex must be given too, because the lock is taken through it.
model::ElementMeshingFactory FakeFactory(const FakePlan& plan, std::atomic<int>* made = nullptr,
                                         std::set<std::thread::id>* threads = nullptr,
                                         std::mutex* threadsMutex = nullptr) {
  return [&plan, made, threads, threadsMutex](reader::LineStore& store, bool toOrigin,
                                              const glm::dmat4* coordination) {
    // Workers call the factory at the same time, hence the atomic counter here and the lock around
    // the set below.
    if (made) ++*made;
    if (threads) {
      std::lock_guard<std::mutex> lock(*threadsMutex);
      threads->insert(std::this_thread::get_id());
    }
    // toOrigin marks the meshing that seeks the coordination, and that one may read the main
    // store. The others run beside it, and seeking an argument moves a store's reading position,
    // so they need a store of their own.
    if (!toOrigin) {
      EXPECT_NE(&store, plan.mainStore);  // workers read their own copy
    }
    return std::unique_ptr<model::ElementMeshing>(
        std::make_unique<FakeMeshing>(plan, store, toOrigin, coordination));
  };
}

TEST(LoadPipelineTest, WorkerCountIsClampedToOneToEight) {
  // Covers both ends of the range: 0 is raised to 1, 16 is lowered to 8, and counts within the
  // range pass unchanged.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {8, 8}, {16, 8}};
  for (auto [hardware, workers] : cases) {
    SCOPED_TRACE(hardware);
    EXPECT_EQ(model::MeshingWorkerCount(hardware), workers);
  }
}

TEST(LoadPipelineTest, ElementListingGroupsElementTypesInFirstMetOrder) {
  Model m(
      DataSection("#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
                  "#3=IFCSLAB('a',$,'s',$,$,$,$,$,$);\n"
                  "#4=IFCWALL('b',$,'w',$,$,$,$,$);\n"
                  "#5=IFCOPENINGELEMENT('c',$,'o',$,$,$,$,$);\n"
                  "#6=IFCSPACE('d',$,'sp',$,$,$,$,$,$,$,$);\n"
                  "#9=IFCSLAB('e',$,'s2',$,$,$,$,$,$);\n"
                  "#10=IFCPROPERTYSET('f',$,'p',$,());\n"
                  "#12=IFCWALL('g',$,'w2',$,$,$,$,$);\n"
                  "#13=IFCWALLSTANDARDCASE('h',$,'w3',$,$,$,$,$);\n"));
  size_t count = 0;
  const std::vector<ElementTypeGroup> groups = model::BuildElementWorkList(m.store, count);
  // The slabs #3 and #9, the walls #4 and #12 and the standard-case wall #13. The point, the
  // opening, the space and the property set are not listed.
  EXPECT_EQ(count, 5u);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].type, reader::ifc::IFCSLAB);
  EXPECT_EQ(groups[0].ids, (std::vector<ExpressID>{3, 9}));
  EXPECT_EQ(groups[1].type, reader::ifc::IFCWALL);
  EXPECT_EQ(groups[1].ids, (std::vector<ExpressID>{4, 12}));
  // IFCWALLSTANDARDCASE makes a group of its own and is not folded into IFCWALL.
  EXPECT_EQ(groups[2].type, reader::ifc::IFCWALLSTANDARDCASE);
  EXPECT_EQ(groups[2].ids, (std::vector<ExpressID>{13}));

  Model none(
      DataSection("#1=IFCSPACE('d',$,'sp',$,$,$,$,$,$,$,$);\n"
                  "#2=IFCOPENINGELEMENT('c',$,'o',$,$,$,$,$);\n"));
  // count still holds 5 from the call above, so this also checks that an empty listing sets it
  // back to 0.
  EXPECT_TRUE(model::BuildElementWorkList(none.store, count).empty());
  EXPECT_EQ(count, 0u);

  // Lines out of id order, one at the top of the id range: listed at once, in id order.
  Model high(
      DataSection("#4294967295=IFCWALL('z',$,'w',$,$,$,$,$);\n"
                  "#7=IFCSLAB('a',$,'s',$,$,$,$,$,$);\n"
                  "#2=IFCWALL('b',$,'w',$,$,$,$,$);\n"));
  const std::vector<ElementTypeGroup> highGroups = model::BuildElementWorkList(high.store, count);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(highGroups.size(), 2u);
  // In id order wall #2 is met first, so walls lead although the slab stands before that line in
  // the text. 4294967295 is the largest 32-bit value, and the listing must reach it and still end.
  EXPECT_EQ(highGroups[0].ids, (std::vector<ExpressID>{2, 4294967295u}));
  EXPECT_EQ(highGroups[1].ids, (std::vector<ExpressID>{7}));
}

TEST(LoadPipelineTest, RoundRobinOverAllGroupsInOrder) {
  std::vector<ElementTypeGroup> groups = {
      {reader::ifc::IFCWALL, {}}, {reader::ifc::IFCSLAB, {}}, {reader::ifc::IFCCOLUMN, {}}};
  // The test for 7 comes first, so id 35 goes to the slabs and not to the columns. This makes
  // groups of uneven size, 686 walls, 142 slabs and 172 columns, whose borders do not fall on a
  // multiple of the larger worker counts.
  for (ExpressID id = 1; id <= 1000; ++id)
    groups[id % 7 == 0 ? 1 : id % 5 == 0 ? 2 : 0].ids.push_back(id);
  // The groups laid end to end, which is the order the elements must be dealt in. The dealing runs
  // on across a group border and does not start again at worker 0.
  std::vector<ElementWorkItem> flat;
  for (const ElementTypeGroup& g : groups) {
    for (ExpressID id : g.ids) flat.push_back({g.type, id});
  }
  for (uint32_t n : {1u, 3u, 4u, 8u}) {
    SCOPED_TRACE(n);
    const auto buckets = model::DistributeRoundRobin(groups, n);
    ASSERT_EQ(buckets.size(), n);
    std::vector<size_t> next(n, 0);
    for (size_t k = 0; k < flat.size(); ++k) {
      // Element k belongs to bucket k % n, and next counts how many of that bucket have been
      // matched. With n = 4, k = 9 is bucket 1 at position 2. The size is asserted before the
      // bucket is indexed.
      const auto& bucket = buckets[k % n];
      ASSERT_LT(next[k % n], bucket.size());
      const ElementWorkItem& item = bucket[next[k % n]++];
      EXPECT_EQ(item.id, flat[k].id);
      EXPECT_EQ(item.type, flat[k].type);
    }
    // The loop above finds missing elements; this finds surplus ones, since a bucket must hold
    // exactly as many as were matched.
    for (uint32_t b = 0; b < n; ++b) EXPECT_EQ(next[b], buckets[b].size());
  }
  const auto empty = model::DistributeRoundRobin({}, 4);
  // With nothing to deal there is still one bucket per worker, each of them empty.
  ASSERT_EQ(empty.size(), 4u);
  for (const auto& bucket : empty) EXPECT_TRUE(bucket.empty());
}

TEST(LoadPipelineTest, WorkerStatesLeaveOutTheFirstElementWhereverItWasDealt) {
  std::vector<ElementTypeGroup> groups = {{reader::ifc::IFCWALL, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
  for (ExpressID firstId : {1u, 6u, 10u}) {
    SCOPED_TRACE(firstId);
    model::FirstElement first;
    first.found = true;
    first.id = firstId;
    auto states = model::MakeWorkerStates(groups, 4, first);
    ASSERT_EQ(states.size(), 4u);
    size_t total = 0;
    for (size_t w = 0; w < 4; ++w) {
      for (const ElementWorkItem& item : states[w].items) {
        EXPECT_NE(item.id, firstId);
        // Leaving out the first element must not shift the others. Ids 1 to 10 are dealt as (id -
        // 1) % 4, so with 6 left out worker 1 keeps 2 and 10 and the other workers are unchanged.
        EXPECT_EQ((item.id - 1) % 4, w);
      }
      total += states[w].items.size();
    }
    EXPECT_EQ(total, 9u);
  }
  // Nothing found: nothing is left out, even an element numbered 0 would not be.
  auto states = model::MakeWorkerStates(groups, 3, model::FirstElement{});
  EXPECT_EQ(states[0].items.size() + states[1].items.size() + states[2].items.size(), 10u);
}

TEST(LoadPipelineTest, FirstElementIsTheFirstThatPlacesAShape) {
  Model m(DataSection(ElementLines(9)));
  size_t count = 0;
  const auto groups = model::BuildElementWorkList(m.store, count);
  ASSERT_EQ(groups.size(), 3u);  // slab (1, 4, 7), column (2, 5, 8), wall (3, 6, 9)
  FakePlan plan;
  plan.mainStore = &m.store;
  // Slab #1 throws when asked and slab #4 places nothing. Both are passed over, so the third slab,
  // #7, is the first element. An exception while searching does not end the search.
  plan.throwsWhenAsked = {1};
  plan.withoutGeometry = {4};

  // Its meshes are built while the workers run, here none.
  auto buildWithoutWorkers = [&](model::FirstElement& first, RenderScene& scene) {
    // With no worker states, RunMeshingWorkers has just the first element's meshes left to build,
    // and it does so on the calling thread.
    std::vector<model::MeshingWorkerState> noWorkers;
    model::RunMeshingWorkers(
        m.store, m.source, groups, count, first, FakeFactory(plan), [](int32_t) {}, noWorkers,
        scene);
  };
  RenderScene scene;
  // Finding the element adds no mesh: the call takes no scene. It returns the id, the coordination
  // and the flattened shapes, and the mesh appears once buildWithoutWorkers has run.
  model::FirstElement first = model::FlattenFirstElement(m.store, groups, FakeFactory(plan));
  EXPECT_TRUE(first.found);
  EXPECT_EQ(first.id, 7u);
  EXPECT_EQ(first.coordination, plan.coordinationFound);
  buildWithoutWorkers(first, scene);
  ASSERT_EQ(scene.meshes.size(), 1u);
  EXPECT_EQ(scene.meshes[0].elementId, 7u);
  EXPECT_EQ(scene.meshes[0].typeName, "IfcSlab");
  // Building the meshes gives up the meshing that flattened the element, so first cannot be built
  // a second time from it.
  EXPECT_EQ(first.flattened.meshing, nullptr);

  // No element places a shape: the id stays 0, the matrix stays the identity, and the building
  // step must accept this result and add nothing.
  plan.withoutGeometry = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  RenderScene empty;
  model::FirstElement none = model::FlattenFirstElement(m.store, groups, FakeFactory(plan));
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.id, 0u);
  EXPECT_EQ(none.coordination, glm::dmat4(1.0));
  buildWithoutWorkers(none, empty);
  EXPECT_TRUE(empty.meshes.empty());
}

// The whole meshing stage as the pipeline runs it: first element, workers, merge.
struct MeshingRun {
  RenderScene scene;
  std::vector<int32_t> progress;
  int meshingsMade = 0;
  // The threads on which the factory was called, including the caller's own for the first element.
  std::set<std::thread::id> threads;
};

// Runs the stages in the order they need. The first element must be found before the work is
// dealt, because the states leave it out and the workers take over its coordination. The merge
// needs the workers' finished scenes. An exception from the workers' stage leaves this function
// and the returned run is lost, so a caller that wants the states after a failure passes
// statesOut.
MeshingRun RunMeshing(Model& m, uint32_t workers, FakePlan& plan,
                      ifc_shared::WorkerCrew* crew = nullptr,
                      std::vector<model::MeshingWorkerState>* statesOut = nullptr) {
  MeshingRun run;
  plan.mainStore = &m.store;
  size_t total = 0;
  const auto groups = model::BuildElementWorkList(m.store, total);
  std::atomic<int> made{0};
  std::mutex threadsMutex;
  const auto factory = FakeFactory(plan, &made, &run.threads, &threadsMutex);
  model::FirstElement first = model::FlattenFirstElement(m.store, groups, factory);
  std::vector<model::MeshingWorkerState> ownStates;
  std::vector<model::MeshingWorkerState>& states = statesOut ? *statesOut : ownStates;
  states = model::MakeWorkerStates(groups, workers, first);
  std::mutex progressMutex;
  // Called from the worker threads, hence the lock. The percentages are stored as they arrive,
  // which need not be in rising order.
  const std::function<void(int32_t)> report = [&](int32_t percent) {
    std::lock_guard<std::mutex> lock(progressMutex);
    run.progress.push_back(percent);
  };
  model::RunMeshingWorkers(m.store, m.source, groups, total, first, factory, report, states,
                           run.scene, nullptr, crew);
  std::vector<model::PackedMesh> packed;
  // run.scene already holds the first element's meshes, and the merge adds the workers' meshes
  // behind them. The packed list it fills is what the next call unpacks and computes the boxes
  // from, so the two cannot change places.
  model::MergeWorkerScenes(states, run.scene, packed);
  model::UnpackAndBoxMeshes(run.scene, packed);
  run.meshingsMade = made;
  return run;
}

// Sorts pointers and leaves the scene as it is; they hold as long as the scene's mesh list is not
// changed. The order of the meshes depends on the number of workers, so scenes from different
// counts are matched by element id.
std::vector<const model::RenderMesh*> ByElement(const RenderScene& scene) {
  std::vector<const model::RenderMesh*> meshes;
  for (const model::RenderMesh& mesh : scene.meshes) meshes.push_back(&mesh);
  std::sort(meshes.begin(), meshes.end(),
            [](auto* a, auto* b) { return a->elementId < b->elementId; });
  return meshes;
}

TEST(LoadPipelineTest, OneAndEightWorkersGiveTheSameMeshes) {
  Model m(DataSection(ElementLines(60)));
  FakePlan plan;
  plan.withoutGeometry = {2, 30};
  MeshingRun one = RunMeshing(m, 1, plan);
  MeshingRun eight = RunMeshing(m, 8, plan);
  EXPECT_EQ(one.meshingsMade, 2);    // first element, one worker
  EXPECT_EQ(eight.meshingsMade, 9);  // first element, eight workers
  // Eight workers run on eight threads, and the first element is found on the calling thread,
  // which does not serve as a worker here.
  EXPECT_EQ(eight.threads.size(), 9u);
  // 60 elements less #2 and #30, which have no geometry.
  ASSERT_EQ(one.scene.meshes.size(), 58u);
  ASSERT_EQ(eight.scene.meshes.size(), 58u);
  const auto a = ByElement(one.scene);
  const auto b = ByElement(eight.scene);
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i]->elementId);
    EXPECT_EQ(a[i]->elementId, b[i]->elementId);
    EXPECT_EQ(a[i]->geometryId, b[i]->geometryId);
    EXPECT_EQ(a[i]->vertices, b[i]->vertices);
    EXPECT_EQ(a[i]->indices, b[i]->indices);
    EXPECT_EQ(a[i]->colour, b[i]->colour);
    EXPECT_EQ(a[i]->typeName, b[i]->typeName);
  }
  EXPECT_EQ(one.scene.boxMin, eight.scene.boxMin);
  EXPECT_EQ(one.scene.boxMax, eight.scene.boxMax);
  // Every worker used the matrix the first element fixed: element 1 starts at 1 - 7.
  EXPECT_EQ(one.scene.boxMin.x, -6.0);
  // Element 60 starts at 60 - 7 = 53 and its triangle is 1 wide, so the box ends at 54.
  EXPECT_EQ(one.scene.boxMax.x, 54.0);
}

TEST(LoadPipelineTest, MergeKeepsWorkerOrder) {
  Model m(DataSection(ElementLines(12)));
  FakePlan plan;
  MeshingRun run = RunMeshing(m, 4, plan);
  // The first element's mesh comes first, then worker 0's, worker 1's, ...
  std::vector<ExpressID> ids;
  for (const model::RenderMesh& mesh : run.scene.meshes) ids.push_back(mesh.elementId);
  size_t total = 0;
  const auto groups = model::BuildElementWorkList(m.store, total);
  const auto buckets = model::DistributeRoundRobin(groups, 4);
  // The first element is the first one listed, slab #1, and is skipped in the buckets below. The
  // listing is 1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12, so worker 0 is dealt 1, 2, 3 and worker 1 is
  // dealt 4, 5, 6. The merged ids therefore read 1 to 12.
  std::vector<ExpressID> expected = {groups[0].ids[0]};
  for (const auto& bucket : buckets) {
    for (const ElementWorkItem& item : bucket) {
      if (item.id != expected[0]) expected.push_back(item.id);
    }
  }
  EXPECT_EQ(ids, expected);
}

TEST(LoadPipelineTest, WorkersReportThirtyToNinetyFour) {
  Model m(DataSection(ElementLines(1000)));
  FakePlan plan;
  MeshingRun run = RunMeshing(m, 4, plan);
  // 999 reports, one per worker element: 30 + done * 65 / 1000 for done = 1 .. 999.
  ASSERT_EQ(run.progress.size(), 999u);
  // Compared as multisets, because the threads report in no fixed order and many reports share a
  // percentage.
  std::multiset<int32_t> got(run.progress.begin(), run.progress.end());
  std::multiset<int32_t> expected;
  for (uint64_t done = 1; done <= 999; ++done)
    expected.insert(static_cast<int32_t>(30 + done * 65 / 1000));
  EXPECT_EQ(got, expected);
  // The division drops the fraction: 999 * 65 / 1000 is 64, which gives 94. The share stays below
  // the 95 that the load posts after meshing.
  EXPECT_EQ(*got.rbegin(), 94);
}

TEST(LoadPipelineTest, SingleElementMeshedByTheFirstPassOnly) {
  Model m(DataSection(ElementLines(1)));
  FakePlan plan;
  MeshingRun run = RunMeshing(m, 4, plan);
  // The one element is meshed as the first element, so the four workers have no items, report no
  // progress and still end properly.
  EXPECT_TRUE(run.progress.empty());
  ASSERT_EQ(run.scene.meshes.size(), 1u);
}

TEST(LoadPipelineTest, FailedWorkerIsReportedAndTheOthersGoOn) {
  struct Case {
    const char* name;
    std::string failure;
    // The exact err lines in order. Running out of memory logs just the count, any other exception
    // logs its message before it.
    std::vector<std::string> errors;
  };
  // 13 elements, 4 workers: worker 1 holds the 2nd, 6th and 10th listed elements, and the
  // first element (listed 1st) is worker 0's. Failing at the 6th leaves two unmeshed.
  const Case cases[] = {
      {"out of memory", "bad_alloc", {"Worker 1 failed: 2 elements not meshed"}},
      {"exception", "boom", {"Worker exception: boom", "Worker 1 failed: 2 elements not meshed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m(DataSection(ElementLines(13)));
    size_t total = 0;
    const auto groups = model::BuildElementWorkList(m.store, total);
    const auto buckets = model::DistributeRoundRobin(groups, 4);
    // The listing is 1, 4, 7, 10, 13, 2, 5, 8, 11, 3, 6, 9, 12, so worker 1 holds #4, #2 and #3,
    // and #2 fails. #4 was meshed before it, #3 is never reached, and 13 - 2 = 11 meshes remain.
    const ExpressID failing = buckets[1][1].id;
    FakePlan plan;
    plan.throwsWhenMeshed[failing] = c.failure;
    test_support::LogCapture log;
    MeshingRun run = RunMeshing(m, 4, plan);
    EXPECT_EQ(log.Texts(spdlog::level::err), c.errors);
    EXPECT_EQ(run.scene.meshes.size(), 11u);  // all but the failing element and the one after
    std::set<ExpressID> meshed;
    for (const model::RenderMesh& mesh : run.scene.meshes) meshed.insert(mesh.elementId);
    EXPECT_TRUE(meshed.count(buckets[1][0].id));
    EXPECT_FALSE(meshed.count(failing));
    EXPECT_FALSE(meshed.count(buckets[1][2].id));
  }
}

// The first element's meshes are built while the workers run, on a crew or before threads of
// their own: what building them throws leaves once every worker has meshed its share, as it
// leaves the load, and nothing is logged of it.
TEST(LoadPipelineTest, FirstElementFailureLeavesOnceTheWorkersHaveEnded) {
  struct Case {
    const char* name;
    std::string failure;
    bool onCrew;
  };
  const Case cases[] = {
      {"out of memory", "bad_alloc", false},
      {"out of memory, on a crew", "bad_alloc", true},
      {"exception", "boom", false},
      {"exception, on a crew", "boom", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m(DataSection(ElementLines(13)));
    FakePlan plan;
    plan.throwsWhenMeshed[1] = c.failure;  // the first slab, the first element listed
    // Optional, so that a crew and its threads exist just for the cases that use one. Otherwise a
    // null crew is passed and the stage starts threads of its own.
    std::optional<ifc_shared::WorkerCrew> crew;
    if (c.onCrew) crew.emplace(4);
    // Declared outside the try block, because RunMeshing fills it by reference and it must still
    // be readable after the exception.
    std::vector<model::MeshingWorkerState> states;
    test_support::LogCapture log;
    std::string thrown;
    try {
      RunMeshing(m, 4, plan, crew ? &*crew : nullptr, &states);
    } catch (const std::bad_alloc&) {
      // The same word as the plan uses for this failure, so one comparison checks both the type
      // and the message of what was thrown.
      thrown = "bad_alloc";
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
    EXPECT_EQ(thrown, c.failure);
    EXPECT_TRUE(log.Lines().empty());
    ASSERT_EQ(states.size(), 4u);
    size_t done = 0;
    for (const model::MeshingWorkerState& state : states) {
      // The failure belongs to the first element, so no worker may be marked as failed or stopped
      // early by it.
      EXPECT_FALSE(state.failed);
      EXPECT_EQ(state.itemsDone, state.items.size());
      done += state.itemsDone;
    }
    // 13 elements less the first, which no worker holds.
    EXPECT_EQ(done, 12u);
  }
}

TEST(LoadPipelineTest, RepresentationMapFallback) {
  // The third argument follows the "Name <id>" pattern, so the fake meshing's check of the line it
  // reads holds for maps as well.
  Model m(
      DataSection("#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
                  "#2=IFCREPRESENTATIONMAP(#1,$,'Name 2');\n"
                  "#3=IFCREPRESENTATIONMAP(#1,$,'Name 3');\n"
                  "#4=IFCREPRESENTATIONMAP(#1,$,'Name 4');\n"));
  FakePlan plan;
  plan.mainStore = &m.store;
  {
    RenderScene scene;
    test_support::LogCapture log;
    model::MeshRepresentationMaps(m.store, FakeFactory(plan), scene);
    ASSERT_EQ(scene.meshes.size(), 3u);
    for (const model::RenderMesh& mesh : scene.meshes) {
      EXPECT_EQ(mesh.typeName, "IfcRepresentationMap");
      EXPECT_EQ(mesh.colour, glm::vec4(0.7f, 0.7f, 0.7f, 1.0f));
    }
    EXPECT_TRUE(log.Lines().empty());
  }
  {
    // On one thread the maps are meshed in order and the first lack of memory ends the pass: #2 is
    // in the scene, #3 fails and #4 is not tried, hence 1 of 3.
    plan.throwsWhenMeshed[3] = "bad_alloc";
    RenderScene scene;
    test_support::LogCapture log;
    model::MeshRepresentationMaps(m.store, FakeFactory(plan), scene);
    EXPECT_EQ(scene.meshes.size(), 1u);
    EXPECT_EQ(log.Texts(spdlog::level::err),
              std::vector<std::string>{
                  "[MeshRepresentationMaps()] out of memory: 1 of 3 representation maps meshed"});
  }
  {
    plan.throwsWhenMeshed[3] = "other";  // anything else is not the fallback's to catch
    RenderScene scene;
    EXPECT_THROW(model::MeshRepresentationMaps(m.store, FakeFactory(plan), scene),
                 std::runtime_error);
  }
}

// The maps after the one that fixes the coordination go to the workers, round-robin: every
// worker count gives one thread's scene, map for map. A worker out of memory leaves its later
// maps out with the fallback's err line; anything else thrown leaves the call.
TEST(LoadPipelineTest, RepresentationMapFallbackOnWorkersKeepsMapOrder) {
  std::string lines = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n";
  // Thirteen maps, #2 to #14. With #2, #3 and #9 placing nothing, ten meshes are expected.
  for (int id = 2; id <= 14; ++id) {
    lines += "#" + std::to_string(id) + "=IFCREPRESENTATIONMAP(#1,$,'Name " + std::to_string(id) +
             "');\n";
  }
  Model m(DataSection(lines));
  FakePlan plan;
  plan.mainStore = &m.store;
  plan.withoutGeometry = {2, 3, 9};  // #4 fixes the coordination on the calling thread
  auto meshOn = [&](uint32_t workers, ifc_shared::WorkerCrew* crew = nullptr) {
    RenderScene scene;
    model::MeshRepresentationMaps(m.store, m.source, FakeFactory(plan), workers, scene, nullptr,
                                  crew);
    return scene;
  };
  const RenderScene one = meshOn(1);
  ASSERT_EQ(one.meshes.size(), 10u);
  // After #4 ten maps are left, so 16 workers are more than there are maps to deal.
  for (uint32_t workers : {2u, 3u, 4u, 8u, 16u}) {
    SCOPED_TRACE(workers);
    const RenderScene many = meshOn(workers);
    ASSERT_EQ(many.meshes.size(), one.meshes.size());
    for (size_t i = 0; i < many.meshes.size(); ++i) {
      // Matched by position and without sorting: unlike the element meshes, the maps must come
      // back in map order for each of these worker counts.
      EXPECT_EQ(many.meshes[i].elementId, one.meshes[i].elementId);
      EXPECT_EQ(many.meshes[i].vertices, one.meshes[i].vertices);  // the same coordination
    }
    EXPECT_EQ(many.boxMin, one.boxMin);
    EXPECT_EQ(many.boxMax, one.boxMax);
  }
  // #5..#14 over 4 workers: worker 2 holds #7 and #11. #4's meshes are built while the
  // workers run, on a crew or before threads of their own. Out of memory leaves the map out
  // with the err line, anything else leaves once the workers have ended.
  struct Failing {
    ExpressID map;
    bool onCrew;
    // The elements expected in the scene, in order. #2, #3 and #9 are missing from each list
    // because they place nothing.
    std::vector<ExpressID> meshed;
  };
  const Failing failing[] = {
      {11, false, {4, 5, 6, 7, 8, 10, 12, 13, 14}},
      {4, false, {5, 6, 7, 8, 10, 11, 12, 13, 14}},
      {4, true, {5, 6, 7, 8, 10, 11, 12, 13, 14}},
  };
  for (const Failing& f : failing) {
    SCOPED_TRACE(testing::Message() << "#" << f.map << (f.onCrew ? " on a crew" : ""));
    std::optional<ifc_shared::WorkerCrew> crew;
    if (f.onCrew) crew.emplace(4);
    // Replaces the whole table, so the failure planned in the case before does not carry over.
    plan.throwsWhenMeshed = {{f.map, "bad_alloc"}};
    test_support::LogCapture log;
    const RenderScene scene = meshOn(4, crew ? &*crew : nullptr);
    // The count is of maps handled, not of meshes: maps without geometry count as meshed, so one
    // failure gives 12 of 13 while the scene holds nine meshes. #11 is the last map of its worker,
    // so nothing after it is lost. When #4 fails, the workers still finish their shares.
    EXPECT_EQ(log.Texts(spdlog::level::err),
              std::vector<std::string>{
                  "[MeshRepresentationMaps()] out of memory: 12 of 13 representation maps meshed"});
    std::vector<ExpressID> ids;
    for (const model::RenderMesh& mesh : scene.meshes) ids.push_back(mesh.elementId);
    EXPECT_EQ(ids, f.meshed);
    plan.throwsWhenMeshed = {{f.map, "boom"}};
    // The same crew serves a second call after the failed one, so it must be ready for new work
    // once the first call has ended.
    EXPECT_THROW(meshOn(4, crew ? &*crew : nullptr), std::runtime_error);
  }
}

TEST(LoadPipelineTest, GuardedPassLogsItsFailureOnceAndGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> pass;
    std::vector<std::string> errors;
  };
  // The success case expects an empty log. An object that is not a std::exception carries no
  // message, so its line ends after "failed" without a colon.
  const Case cases[] = {
      {"succeeds", [] {}, {}},
      {"exception",
       [] { throw std::runtime_error("broken"); },
       {"[RunLoadPipeline()] texture pass failed: broken"}},
      {"out of memory",
       [] { throw std::bad_alloc(); },
       {"[RunLoadPipeline()] texture pass failed: std::bad_alloc"}},
      {"not a std::exception", [] { throw 3; }, {"[RunLoadPipeline()] texture pass failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    EXPECT_NO_THROW(model::RunGuardedPass("texture pass", c.pass));
    EXPECT_EQ(log.Texts(), c.errors);
  }
}

TEST(LoadPipelineTest, FinishSceneBoundsSetsCentreRadiusAndMeshBoxes) {
  RenderScene scene;
  model::GeometryPlacement placement;
  placement.transform = glm::translate(glm::dmat4(1.0), glm::dvec3(2, 0, 0));
  // The default placement is the identity, so this triangle spans x 0 to 1 and the next one, moved
  // by 2, spans x 2 to 3.
  model::AppendRenderMesh(Triangle(), model::GeometryPlacement{}, 0, 1, "", scene);
  model::AppendRenderMesh(Triangle(), placement, 0, 2, "", scene);
  // No mesh is packed here, so the bounds must come from the vertices already in the scene.
  std::vector<model::PackedMesh> packed;
  model::FinishSceneBounds(scene, packed);
  // The scene's box runs from (0,0,0) to (3,1,0). The centre is its middle, and the radius below
  // is half its diagonal, 0.5 * sqrt(9 + 1), about 1.58.
  EXPECT_EQ(scene.centre, glm::dvec3(1.5, 0.5, 0));
  EXPECT_DOUBLE_EQ(scene.radius, 0.5 * std::sqrt(10.0));
  EXPECT_EQ(scene.meshes[1].boxMin, glm::dvec3(2, 0, 0));
  EXPECT_EQ(scene.meshes[1].boxMax, glm::dvec3(3, 1, 0));
}

// ---- Whole loads ----

// A model file written for one test, removed afterwards.
class ModelFile {
 public:
  // The process id and the object's address keep test processes and files that exist at the same
  // time apart. The given name comes last so that its extension survives, because the load treats
  // an .ifczip file as an archive.
  ModelFile(const std::string& name, const std::string& bytes) {
    path_ = std::filesystem::temp_directory_path() /
            ("vantrel_load_" + std::to_string(test_support::ProcessId()) + "_" +
             std::to_string(reinterpret_cast<uintptr_t>(this)) + "_" + name);
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before a load opens it. Empty bytes still create a file, of length 0.
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~ModelFile() { std::filesystem::remove(path_); }
  std::u16string Path() const { return platform::Utf8ToUtf16(path_.string()); }

 private:
  std::filesystem::path path_;
};

struct LoadRun {
  bool loaded = false;
  RenderScene scene;
  std::vector<int32_t> progress;
  model::LoadReport report;
  int meshingsMade = 0;
};

// The plan is held by reference for the length of the call, so a temporary FakePlan{} may be
// passed. The load has ended when this returns, and nothing uses the plan or the observer
// afterwards.
LoadRun Load(const std::u16string& path, const FakePlan& plan,
             uint32_t workers = model::DefaultWorkerCount()) {
  LoadRun run;
  const std::atomic<bool>* stop = plan.stop;
  std::mutex mutex;
  std::atomic<int> made{0};
  model::LoadOptions options;
  options.workerCount = workers;
  options.tapeChunkSize = 1u << 20;
  options.makeMeshing = FakeFactory(plan, &made);
  options.report = &run.report;
  options.stop = stop;
  // Progress also comes from the worker threads, so the list is filled under a lock. The
  // percentage sits in the low 16 bits of wParam.
  options.observer = [&](const platform::WindowMessage& message) {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(message.message, platform::kCommandMessage);
    run.progress.push_back(static_cast<int32_t>(message.wParam & 0xFFFF));
  };
  int window = 0;
  run.loaded = model::LoadModel(path, run.scene, &window, options);
  run.meshingsMade = made;
  return run;
}

TEST(LoadModelTest, ProgressAndResultOfWholeLoads) {
  struct Case {
    const char* name;
    std::string text;  // empty: no file at all
    bool loaded;
    std::vector<int32_t> progress;  // 30..94 from the workers left out
    size_t meshes;
  };
  // The progress shows how far a load came. An empty file ends after 0 and a tokenizer error after
  // 5. A model without elements runs through to 100 and still reports no model.
  const Case cases[] = {
      {"elements", DataSection(ElementLines(40)), true, {0, 5, 30, 95, 100}, 40},
      {"single element", DataSection(ElementLines(1)), true, {0, 5, 30, 95, 100}, 1},
      {"no elements",
       DataSection("#1=IFCSPACE('d',$,'sp',$,$,$,$,$,$,$,$);\n"),
       false,
       {0, 5, 30, 95, 100},
       0},
      {"tokenizer error",
       "ISO-10303-21;\nDATA;\n#1=IFCWALL('a',$,'unterminated);\n",
       false,
       {0, 5},
       0},
      {"empty file", std::string(), false, {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFile file("model.ifc", c.text);
    test_support::LogCapture log;
    LoadRun run = Load(file.Path(), FakePlan{}, 4);
    EXPECT_EQ(run.loaded, c.loaded);
    EXPECT_EQ(run.scene.meshes.size(), c.meshes);
    std::vector<int32_t> outer;
    for (int32_t p : run.progress) {
      // The workers' share varies with the number of elements and is left out. With 40 elements
      // their first report is 30 + 65 / 40 = 31, so the 30 that is kept comes from the phase
      // before them.
      if (p > 30 && p < 95) {
        EXPECT_LE(p, 94);
        continue;
      }
      outer.push_back(p);
    }
    EXPECT_EQ(outer, c.progress);
    if (c.meshes == 0) {
      EXPECT_EQ(run.scene.centre, glm::dvec3(0.0));
      EXPECT_EQ(run.scene.radius, 1.0);
    } else {
      // A radius of 1 is what an empty scene has. A single triangle gives 0.5 * sqrt(2), about
      // 0.71, so even the smallest case here differs from it.
      EXPECT_NE(run.scene.radius, 1.0);
      EXPECT_NE(run.scene.meshes[0].boxMin.x, model::kEmptyBound);
    }
    const bool tokenizerError = std::string(c.name) == "tokenizer error";
    // Errors must be logged for the tokenizer case and for no other: a model without elements and
    // an empty file end without an err line.
    EXPECT_EQ(log.Texts(spdlog::level::err).empty(), !tokenizerError);
  }

  // A missing file posts only 0 and logs nothing.
  test_support::LogCapture log;
  LoadRun missing = Load(u"/nonexistent/vantrel/model.ifc", FakePlan{});
  EXPECT_FALSE(missing.loaded);
  EXPECT_EQ(missing.progress, std::vector<int32_t>{0});
  EXPECT_TRUE(log.Lines().empty());
}

TEST(LoadModelTest, WorkerCountIsTheOptionsCountClampedToOneToEight) {
  EXPECT_EQ(model::LoadOptions{}.workerCount,
            std::clamp<uint32_t>(platform::HardwareThreadCount(), 1, 8));
  ModelFile file("model.ifc", DataSection(ElementLines(30)));
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {4, 4}, {16, 8}};
  for (auto [requested, workers] : cases) {
    SCOPED_TRACE(requested);
    LoadRun run = Load(file.Path(), FakePlan{}, requested);
    EXPECT_TRUE(run.loaded);
    EXPECT_EQ(run.report.workerCount, workers);
    // One meshing finds the first element and each worker makes its own, so the number of meshings
    // shows how many workers really ran.
    EXPECT_EQ(run.meshingsMade, 1 + static_cast<int>(workers));
    EXPECT_EQ(run.report.elementCount, 30u);
    EXPECT_EQ(run.scene.meshes.size(), 30u);
  }
}

// A model past 4 MiB is tokenised and indexed on the meshing's threads: the scene of a load on
// one thread, and progress that climbs between 5 and 30 as the parts are read, then 30..94
// from the workers, 95 and 100.
TEST(LoadModelTest, LargeModelsTokeniseAndIndexOnTheMeshingThreads) {
  std::string lines = ElementLines(300);
  // Points pad the text past 4 MiB without adding elements.
  for (int id = 301; lines.size() < (5u << 20); ++id) {
    lines += "#" + std::to_string(id) + "=IFCCARTESIANPOINT((" + std::to_string(id) + ".,0.));\n";
  }
  ModelFile file("large.ifc", DataSection(lines));
  std::vector<LoadRun> runs;
  for (uint32_t threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    test_support::LogCapture log;
    runs.push_back(Load(file.Path(), FakePlan{}, threads));
    // Refers into runs and holds until the next push_back, so it is used within this pass only.
    const LoadRun& run = runs.back();
    EXPECT_TRUE(run.loaded);
    EXPECT_EQ(log.ErrorCount(), 0u);
    // On one thread the text must be read as a single part and indexed by a single thread; on
    // eight both must be split up.
    EXPECT_EQ(run.report.tokenisedParts > 1, threads > 1);
    EXPECT_EQ(run.report.indexThreads > 1, threads > 1);
    const std::vector<int32_t>& p = run.progress;
    // Guards the iterators below, which step two places in from either end.
    ASSERT_GE(p.size(), 5u);
    EXPECT_EQ(std::vector<int32_t>(p.begin(), p.begin() + 2), (std::vector<int32_t>{0, 5}));
    EXPECT_EQ(std::vector<int32_t>(p.end() - 2, p.end()), (std::vector<int32_t>{95, 100}));
    // Looks for a neighbouring pair that does not rise. Finding none means that the progress
    // climbs strictly, so a percentage is not posted twice even though several elements share one.
    EXPECT_EQ(std::adjacent_find(p.begin(), p.end(), [](int32_t a, int32_t b) { return b <= a; }),
              p.end());
    EXPECT_NE(std::find_if(p.begin(), p.end(), [](int32_t v) { return v > 5 && v < 30; }), p.end());
    EXPECT_NE(std::find(p.begin(), p.end(), 30), p.end());
  }
  // The points used as padding are no elements and add no meshes.
  ASSERT_EQ(runs[0].scene.meshes.size(), 300u);
  ASSERT_EQ(runs[1].scene.meshes.size(), 300u);
  const auto a = ByElement(runs[0].scene);
  const auto b = ByElement(runs[1].scene);
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i]->elementId);
    EXPECT_EQ(a[i]->elementId, b[i]->elementId);
    EXPECT_EQ(a[i]->vertices, b[i]->vertices);
    EXPECT_EQ(a[i]->typeName, b[i]->typeName);
  }
}

TEST(LoadModelTest, ALoadStartsFromAnEmptySceneAndFallsBackToRepresentationMaps) {
  ModelFile file("maps.ifc", DataSection("#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
                                         "#2=IFCREPRESENTATIONMAP(#1,$,'Name 2');\n"
                                         "#3=IFCWALL('g',$,'Name 3',$,$,$,$,$);\n"));
  FakePlan plan;
  // Wall #3 is listed but places nothing. That leaves no meshes from elements, which is what sends
  // the load on to the representation maps.
  plan.withoutGeometry = {3};
  RenderScene scene;
  // Element 99 is in the scene before the load and must be gone after it, which the single mesh
  // expected below checks.
  model::AppendRenderMesh(Triangle(), model::GeometryPlacement{}, reader::ifc::IFCWALL, 99,
                          "IfcWall", scene);
  model::LoadReport report;
  model::LoadOptions options;
  options.tapeChunkSize = 1u << 20;
  options.makeMeshing = FakeFactory(plan);
  options.report = &report;
  // A null window is passed here: the load must do its work without a window to post to.
  EXPECT_TRUE(model::LoadModel(file.Path(), scene, nullptr, options));
  EXPECT_TRUE(report.fallbackRan);
  ASSERT_EQ(scene.meshes.size(), 1u);
  EXPECT_EQ(scene.meshes[0].elementId, 2u);
  EXPECT_EQ(scene.meshes[0].typeName, "IfcRepresentationMap");
}

// A viewer that gives the load up (window closed, reload) sets the stop flag: the load ends at
// the next element or phase, posts nothing more and reports no model.
TEST(LoadModelTest, AStoppedLoadEndsEarlyAndPostsNothingMore) {
  ModelFile file("model.ifc", DataSection(ElementLines(300)));
  {
    SCOPED_TRACE("stopped before it started");
    std::atomic<bool> stop{true};
    FakePlan plan;
    plan.stop = &stop;
    LoadRun run = Load(file.Path(), plan, 1);
    EXPECT_FALSE(run.loaded);
    // A flag that is already set is seen before the first message, so not even 0 is posted and no
    // meshing is made.
    EXPECT_TRUE(run.progress.empty());
    EXPECT_EQ(run.meshingsMade, 0);
  }
  {
    SCOPED_TRACE("stopped while meshing");
    std::atomic<bool> stop{false};
    FakePlan plan;
    plan.stop = &stop;
    plan.stopAfter = 30;
    LoadRun run = Load(file.Path(), plan, 1);
    EXPECT_FALSE(run.loaded);
    // Elements go by type in first-met order: the 100 slabs, the 100 columns, then the walls,
    // of which #30 is the tenth. The one worker stops right after it.
    EXPECT_EQ(run.scene.meshes.size(), 210u);
    EXPECT_FALSE(run.report.fallbackRan);
    // Ends the block if nothing was posted, since back() must not be called on an empty vector.
    ASSERT_FALSE(run.progress.empty());
    EXPECT_LT(run.progress.back(), 95);
  }
}

// ---- Whole loads with the real meshing ----

// A project in metres with its context and one placement at the origin (#9), and the shape of
// a 4 x 0.2 x 3 box (#25, a representation #24 of the extrusion #23).
const char kProjectLines[] =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#2=IFCDIRECTION((0.,0.,1.));\n"
    "#3=IFCDIRECTION((1.,0.,0.));\n"
    "#4=IFCAXIS2PLACEMENT3D(#1,#2,#3);\n"
    "#5=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#4,$);\n"
    "#6=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
    "#7=IFCUNITASSIGNMENT((#6));\n"
    "#8=IFCPROJECT('0fJo69Ck7R4Btr8UBs7FS7',$,'P',$,$,$,$,(#5),#7);\n"
    "#9=IFCLOCALPLACEMENT($,#4);\n";
// The rectangle is centred on the origin and extruded 3 along +z. A box has six faces of two
// triangles, so each wall with this shape counts 12 triangles.
const char kBoxShapeLines[] =
    "#20=IFCCARTESIANPOINT((0.,0.));\n"
    "#21=IFCAXIS2PLACEMENT2D(#20,$);\n"
    "#22=IFCRECTANGLEPROFILEDEF(.AREA.,$,#21,4.,0.2);\n"
    "#23=IFCEXTRUDEDAREASOLID(#22,#4,#2,3.);\n"
    "#24=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#23));\n"
    "#25=IFCPRODUCTDEFINITIONSHAPE($,$,(#24));\n";
// Both walls share shape #25. The second is placed relative to #9, 5 further along y. Its line
// comes last, so the case that cuts the text at "#31,#25" loses that wall and nothing else.
const char kTwoWallLines[] =
    "#30=IFCWALL('1',$,'W1',$,$,#9,#25,$,$);\n"
    "#33=IFCCARTESIANPOINT((0.,5.,0.));\n"
    "#32=IFCAXIS2PLACEMENT3D(#33,$,$);\n"
    "#31=IFCLOCALPLACEMENT(#9,#32);\n"
    "#34=IFCWALL('2',$,'W2',$,$,#31,#25,$,$);\n";

// The project lines take ids 1 to 9, so the lines passed in must number from 10 upwards.
std::string RealModel(const std::string& lines) { return DataSection(kProjectLines + lines); }

TEST(LoadModelTest, RealMeshingOfWholeAndBadModels) {
  struct Case {
    const char* name;
    const char* fileName;
    // Optional, because an empty string is a case of its own: the file exists but has no bytes.
    std::optional<std::string> text;  // none: no file at all
    bool loaded;
    std::vector<int32_t> progress;  // 30..94 from the workers left out
    size_t meshes;
    size_t triangles;
    size_t polylines;
    // The fallback runs whenever the elements gave no mesh, whether or not the model has maps. The
    // cases without elements or geometry therefore expect true here and still load nothing. A
    // polyline counts as a mesh, so the curves case does not need the fallback.
    bool fallback;
    std::vector<std::string> problems;  // warnings and errors, in order
  };
  const std::string walls = RealModel(std::string(kBoxShapeLines) + kTwoWallLines);
  std::string withoutProject = walls;
  // Removes the text from #8= up to #9=, which is exactly the project line. The units are then no
  // longer reachable through a project.
  withoutProject.erase(withoutProject.find("#8=IFCPROJECT"),
                       withoutProject.find("#9=") - withoutProject.find("#8=IFCPROJECT"));
  const Case cases[] = {
      {"two walls", "walls.ifc", walls, true, {0, 5, 30, 95, 100}, 2, 24, 0, false, {}},
      // Every worker meshes with the units read once for the load: one line, not one a worker.
      {"no project",
       "noproject.ifc",
       withoutProject,
       true,
       {0, 5, 30, 95, 100},
       2,
       24,
       0,
       false,
       {"[ReadLinearScalingFactor()] unexpected empty ifc project"}},
      {"only representation maps",
       "maps.ifc",
       RealModel(std::string(kBoxShapeLines) + "#50=IFCREPRESENTATIONMAP(#4,#24);\n"),
       true,
       {0, 5, 30, 95, 100},
       1,
       12,
       0,
       true,
       {}},
      {"no elements",
       "geometry.ifc",
       RealModel(kBoxShapeLines),
       false,
       {0, 5, 30, 95, 100},
       0,
       0,
       0,
       true,
       {}},
      {"elements without geometry",
       "bare.ifc",
       RealModel("#30=IFCWALL('1',$,'W1',$,$,#9,$,$,$);\n#31=IFCSLAB('2',$,'S',$,$,#9,$,$,$);\n"),
       false,
       {0, 5, 30, 95, 100},
       0,
       0,
       0,
       true,
       {}},
      {"only curves",
       "axis.ifc",
       RealModel("#40=IFCCARTESIANPOINT((0.,0.));\n"
                 "#41=IFCCARTESIANPOINT((4.,0.));\n"
                 "#42=IFCPOLYLINE((#40,#41));\n"
                 "#43=IFCSHAPEREPRESENTATION(#5,'Axis','Curve2D',(#42));\n"
                 "#44=IFCPRODUCTDEFINITIONSHAPE($,$,(#43));\n"
                 "#45=IFCWALL('3',$,'Axis',$,$,#9,#44,$,$);\n"),
       true,
       {0, 5, 30, 95, 100},
       1,
       0,
       1,
       false,
       {}},
      {"cyclic placement",
       "cycle.ifc",
       RealModel(std::string(kBoxShapeLines) + "#60=IFCLOCALPLACEMENT(#61,#4);\n"
                                               "#61=IFCLOCALPLACEMENT(#60,#4);\n"
                                               "#62=IFCWALL('4',$,'C',$,$,#60,#25,$,$);\n"),
       true,
       {0, 5, 30, 95, 100},
       1,
       12,
       0,
       false,
       {"[GetLocalPlacement()] Cyclic or excessively deep placement 60"}},
      // Text after the last semicolon forms no line: the second wall is lost without a word.
      {"cut inside the last line",
       "cut.ifc",
       walls.substr(0, walls.find("#31,#25")),
       true,
       {0, 5, 30, 95, 100},
       1,
       12,
       0,
       false,
       {}},
      {"tokenizer error",
       "string.ifc",
       RealModel(std::string(kBoxShapeLines) + "#30=IFCWALL('1,$,'W1',$,$,#9,#25,$,$);\n"),
       false,
       {0, 5},
       0,
       0,
       0,
       false,
       {"Unterminated STEP string"}},
      {"empty file", "empty.ifc", std::string(), false, {0}, 0, 0, 0, false, {}},
      {"missing file", "missing.ifc", std::nullopt, false, {0}, 0, 0, 0, false, {}},
      {"archive that is no zip", "junk.ifczip", walls, false, {0}, 0, 0, 0, false, {}},
  };
  {
    // The first set-up of the process decides the console sink; the captures below come after.
    std::lock_guard<std::mutex> lock(model::LogConfigMutex());
    model::ConfigureLogging();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ModelFile> file;
    // The case without text leaves the optional empty, so nothing is written and the path below
    // points to a file that does not exist.
    if (c.text) file.emplace(c.fileName, *c.text);
    const std::u16string path =
        file ? file->Path()
             : platform::Utf8ToUtf16("/nonexistent/vantrel/" + std::string(c.fileName));
    test_support::LogCapture log;
    model::LoadReport report;
    // makeMeshing is left unset, so this load uses the real meshing and not the fake one.
    model::LoadOptions options;
    options.workerCount = 4;
    options.tapeChunkSize = 1u << 20;
    options.report = &report;
    std::vector<int32_t> outer;
    std::mutex mutex;
    options.observer = [&](const platform::WindowMessage& message) {
      std::lock_guard<std::mutex> lock(mutex);
      const int32_t percent = static_cast<int32_t>(message.wParam & 0xFFFF);
      // Drops the workers' reports, which depend on the number of elements: with two walls one is
      // left for the workers and reports 30 + 65 / 2 = 62.
      if (percent > 30 && percent < 95) return;
      outer.push_back(percent);
    };
    RenderScene scene;
    int window = 0;
    const bool loaded = model::LoadModel(path, scene, &window, options);

    EXPECT_EQ(loaded, c.loaded);
    EXPECT_EQ(outer, c.progress);
    EXPECT_EQ(report.fallbackRan, c.fallback);
    ASSERT_EQ(scene.meshes.size(), c.meshes);
    size_t triangles = 0;
    size_t polylines = 0;
    for (const model::RenderMesh& mesh : scene.meshes) {
      triangles += mesh.indices.size() / 3;
      polylines += mesh.isPolyline ? 1 : 0;
      EXPECT_FALSE(mesh.vertices.empty());
      // Asserted and not merely expected, so that one bad mesh ends the test at its first infinite
      // or NaN value and does not print a failure for each float.
      for (float v : mesh.vertices) ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_EQ(triangles, c.triangles);
    EXPECT_EQ(polylines, c.polylines);
    if (c.meshes == 0) {
      EXPECT_EQ(scene.centre, glm::dvec3(0.0));
      EXPECT_EQ(scene.radius, 1.0);
    }
    std::vector<std::string> problems = log.Texts(spdlog::level::warn);
    if (std::string(c.name) == "archive that is no zip") {
      ASSERT_EQ(problems.size(), 1u);
      // rfind with position 0 tests whether the text starts with this prefix. The rest of the line
      // is not compared, since the file's path differs from run to run.
      EXPECT_EQ(problems[0].rfind("[ReadZippedModel] cannot read the archive ", 0), 0u)
          << problems[0];
    } else {
      EXPECT_EQ(problems, c.problems);
    }
  }
}

}  // namespace
