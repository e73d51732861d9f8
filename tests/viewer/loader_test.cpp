#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "viewer.h"
#include "wait_until.h"

namespace viewer {
namespace {

// Stand-ins for the system: a scripted clock and working set, and a record of the posts.
struct FakeSystem {
  std::mutex mutex;
  std::vector<int64_t> clock = {0, 0};
  size_t clockCalls = 0;
  std::vector<uint64_t> workingSets;  // the last value repeats
  size_t workingSetCalls = 0;
  std::vector<uint32_t> posted;
  bool postSucceeds = true;
  std::function<bool(model::RenderScene&)> load = [](model::RenderScene&) { return true; };
  std::atomic<const std::atomic<bool>*> stop{nullptr};  // the flag the last load was given
  platform::MessageObserver progress;                   // the relay the last load was given
  std::vector<uint64_t> progressPosts;                  // the wParam of each, in order
  std::vector<std::thread::id> progressThreads;
  size_t progressBeforeDone = 0;  // the progress posts made when the load-done was posted

  LoaderServices Services() {
    LoaderServices services;
    services.loadModel = [this](std::u16string_view, model::RenderScene& scene,
                                platform::WindowHandle, const std::atomic<bool>* stopFlag,
                                const platform::MessageObserver& relay) {
      stop = stopFlag;
      progress = relay;
      return load(scene);
    };
    services.postMessage = [this](const platform::WindowMessage& message) {
      std::lock_guard<std::mutex> lock(mutex);
      progressPosts.push_back(message.wParam);
      progressThreads.push_back(std::this_thread::get_id());
    };
    services.workingSetBytes = [this] {
      std::lock_guard<std::mutex> lock(mutex);
      const size_t i = std::min(workingSetCalls++, workingSets.size() - 1);
      return workingSets[i];
    };
    services.samplerPeriodMs = 1;
    services.clockNs = [this] {
      std::lock_guard<std::mutex> lock(mutex);
      const size_t i = std::min(clockCalls++, clock.size() - 1);
      return clock[i];
    };
    services.postLoadDone = [this](platform::WindowHandle, uint32_t generation) {
      std::lock_guard<std::mutex> lock(mutex);
      posted.push_back(generation);
      progressBeforeDone = progressPosts.size();
      return postSucceeds;
    };
    return services;
  }
};

platform::WindowHandle const kViewer = reinterpret_cast<platform::WindowHandle>(0x1234);

TEST(LoaderTest, LoadTimeIsWholeMilliseconds) {
  const std::pair<int64_t, double> cases[] = {
      {999'999, 0.0}, {1'999'999, 1.0}, {1'234'000'000, 1234.0}};
  for (const auto& [duration, ms] : cases) {
    SCOPED_TRACE(duration);
    FakeSystem system;
    system.clock = {5'000, 5'000 + duration};
    system.workingSets = {100};
    PluginState state;
    EXPECT_EQ(Loader(system.Services()).Run(kViewer, u"m.ifc", &state, 1), LoadEnd::kPosted);
    EXPECT_DOUBLE_EQ(state.loadTimeMs, ms);
  }
}

TEST(LoaderTest, PeakMemoryIsGrowthOverTheBaseline) {
  struct Case {
    const char* name;
    std::vector<uint64_t> workingSets;  // baseline first
    uint64_t peak;
  };
  const Case cases[] = {
      {"grows then falls", {1000, 5000, 3000}, 4000},
      {"shrinks below the baseline", {1000, 400}, 0},
      {"failing baseline gives the largest sample", {0, 700, 0}, 700},
      {"every query fails", {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.workingSets = c.workingSets;
    PluginState state;
    Loader(system.Services()).Run(kViewer, u"m.ifc", &state, 1);
    EXPECT_EQ(state.peakMemoryBytes, c.peak);
    // The baseline, and at least the sampler's first and last samples.
    EXPECT_GE(system.workingSetCalls, 3u);
  }
}

TEST(LoaderTest, SamplerSamplesAtOnceAndAfterTheFlagClears) {
  FakeSystem system;
  system.workingSets = {10, 20, 30};
  Loader loader(system.Services());
  SamplerSwitch stoppedBefore;
  stoppedBefore.Stop();
  uint64_t peak = 10;
  system.workingSetCalls = 1;  // as after the baseline
  loader.SampleMemoryPeak(stoppedBefore, peak);
  EXPECT_EQ(system.workingSetCalls, 3u);  // a sampler started late still samples twice
  EXPECT_EQ(peak, 30u);
  system.workingSets = {10, 20, 40, 5};
  system.workingSetCalls = 1;
  peak = 10;
  SamplerSwitch running;
  // Stopped once the sampler has sampled between pauses, not after a fixed time: under Wine a
  // 1 ms timed wait may take a whole timer tick.
  std::thread stopper([&] {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(system.mutex);
        if (system.workingSetCalls >= 4) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    running.Stop();
  });
  loader.SampleMemoryPeak(running, peak);
  stopper.join();
  EXPECT_EQ(peak, 40u);
  EXPECT_GE(system.workingSetCalls, 5u);
}

// The load's end waits for one last sample, not for the sampler's period to run out: with a
// period of ten minutes the sampler still ends as soon as it is stopped.
TEST(LoaderTest, StoppingEndsTheSamplersPause) {
  FakeSystem system;
  system.workingSets = {10, 20, 30};
  LoaderServices services = system.Services();
  services.samplerPeriodMs = 600'000;
  Loader loader(std::move(services));
  SamplerSwitch running;
  uint64_t peak = 0;
  std::thread sampler([&] { loader.SampleMemoryPeak(running, peak); });
  for (;;) {  // until the first sample, taken before the first pause
    std::lock_guard<std::mutex> lock(system.mutex);
    if (system.workingSetCalls >= 1) break;
  }
  running.Stop();
  sampler.join();
  EXPECT_FALSE(running.Running());
  EXPECT_EQ(system.workingSetCalls, 2u);  // the first sample and the last, nothing between
  EXPECT_EQ(peak, 20u);
}

TEST(LoaderTest, HandOverFollowsTheLoadState) {
  struct Case {
    const char* name;
    int32_t stateAtEnd;
    bool postSucceeds;
    LoadEnd end;
    size_t posts;
  };
  const Case cases[] = {
      {"running: posts its generation", kLoadRunning, true, LoadEnd::kPosted, 1},
      {"running, post lost", kLoadRunning, false, LoadEnd::kPostFailed, 1},
      {"discarded by a reload: nothing", kLoadDone, true, LoadEnd::kDiscarded, 0},
      {"window gone: the loader frees the record", kLoadWindowGone, true, LoadEnd::kFreed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.workingSets = {1};
    system.postSucceeds = c.postSucceeds;
    auto* state = new PluginState;
    state->loadGeneration = 7;
    system.load = [&](model::RenderScene&) {
      if (c.stateAtEnd == kLoadDone) state->loadGeneration.fetch_add(1);  // as a reload does
      state->loadState.store(c.stateAtEnd);
      return true;
    };
    EXPECT_EQ(Loader(system.Services()).Run(kViewer, u"m.ifc", state, 7), c.end);
    ASSERT_EQ(system.posted.size(), c.posts);
    if (c.posts) {
      EXPECT_EQ(system.posted[0], 7u);
    }
    if (c.end == LoadEnd::kFreed) continue;  // the sanitizers catch a double free or a leak
    EXPECT_EQ(state->loadState.load(), kLoadDone);
    EXPECT_EQ(state->finishedGeneration.load(), 7u);
    EXPECT_EQ(CurrentLoadFinished(*state), c.stateAtEnd == kLoadRunning);
    DeletePluginState(state);
  }
}

TEST(LoaderTest, LoadThatThrowsLeavesAnEmptySceneAndStillPosts) {
  FakeSystem system;
  system.workingSets = {1};
  system.load = [](model::RenderScene& scene) -> bool {
    scene.meshes.emplace_back();
    scene.radius = 99.0;
    throw std::runtime_error("half built");
  };
  PluginState state;
  EXPECT_EQ(Loader(system.Services()).Run(kViewer, u"m.ifc", &state, 3), LoadEnd::kPosted);
  EXPECT_TRUE(state.scene.meshes.empty());
  EXPECT_DOUBLE_EQ(state.scene.radius, 1.0);
  EXPECT_EQ(system.posted, std::vector<uint32_t>{3});
}

platform::WindowMessage ProgressMessage(uint64_t wParam) {
  return platform::WindowMessage{kViewer, platform::kCommandMessage, wParam, 0};
}

// The relay posts each message once, in the order put, and none once the load is given up.
TEST(LoaderTest, ProgressRelayPostsWhatWasPutInOrder) {
  ProgressRelay relay;
  std::vector<uint64_t> posts;
  auto post = [&posts](const platform::WindowMessage& message) { posts.push_back(message.wParam); };
  std::atomic<bool> stop{false};
  relay.PostPut(&stop, post);
  EXPECT_TRUE(posts.empty());
  for (uint64_t p : {0, 5, 6}) relay.Put(ProgressMessage(p));
  relay.PostPut(&stop, post);
  relay.PostPut(&stop, post);
  EXPECT_EQ(posts, (std::vector<uint64_t>{0, 5, 6}));
  relay.Put(ProgressMessage(30));
  relay.PostPut(nullptr, post);
  EXPECT_EQ(posts, (std::vector<uint64_t>{0, 5, 6, 30}));
  relay.Put(ProgressMessage(95));
  stop = true;
  relay.PostPut(&stop, post);
  stop = false;
  relay.PostPut(&stop, post);  // what was put before the stop stays unposted
  EXPECT_EQ(posts.size(), 4u);
}

// A window that stops the load while the sampler's thread posts waits for that post to end, and
// nothing is posted once it has stopped the load.
TEST(LoaderTest, NothingIsPostedOnceTheWindowHasStoppedTheLoad) {
  PluginState state;
  ProgressRelay relay;
  for (uint64_t p = 0; p < 60; ++p) relay.Put(ProgressMessage(p));
  std::atomic<bool> windowStopped{false};
  std::thread window;
  size_t posts = 0;
  auto post = [&](const platform::WindowMessage&) {
    EXPECT_FALSE(windowStopped.load()) << "posted after the window stopped the load";
    if (posts++ == 0) {
      window = std::thread([&] {
        DiscardRunningLoad(state);
        windowStopped = true;
      });
    }
  };
  relay.PostPut(&state.loadStop, post, &state.progressPostMutex);
  window.join();
  EXPECT_GE(posts, 1u);
  EXPECT_TRUE(state.loadStop.load());
}

// The load's progress goes out on the sampler's thread, all of it before the load-done message;
// without a way to post, the load is left to post its own.
TEST(LoaderTest, LoadProgressIsPostedBesideTheLoadBeforeItsEnd) {
  for (bool canPost : {true, false}) {
    SCOPED_TRACE(canPost);
    FakeSystem system;
    system.workingSets = {1};
    std::thread::id loadThread;
    system.load = [&](model::RenderScene&) {
      loadThread = std::this_thread::get_id();
      if (system.progress) {
        for (uint64_t p = 0; p <= 100; p += 5) system.progress(ProgressMessage(p));
      }
      return true;
    };
    LoaderServices services = system.Services();
    if (!canPost) services.postMessage = nullptr;
    PluginState state;
    EXPECT_EQ(Loader(std::move(services)).Run(kViewer, u"m.ifc", &state, 1), LoadEnd::kPosted);
    EXPECT_EQ(static_cast<bool>(system.progress), canPost);
    if (!canPost) continue;
    ASSERT_EQ(system.progressPosts.size(), 21u);
    for (size_t i = 0; i < 21; ++i) EXPECT_EQ(system.progressPosts[i], i * 5);
    EXPECT_EQ(system.progressBeforeDone, 21u);
    for (std::thread::id id : system.progressThreads) EXPECT_NE(id, loadThread);
  }
}

// Joins a loader the test took from its record; a loader that does not end fails the test and
// ends the program, since it would go on using the test's stand-ins.
void JoinLoader(ModuleThread& thread) {
  if (thread.JoinFor(test_support::kHangGuardMs)) return;
  ADD_FAILURE() << "the loader thread did not end";
  std::abort();
}

// A load held until the test lets it go.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;

  void Pass() {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(LoaderThreadTest, WindowSideProtocolOnRealThreads) {
  FakeSystem system;
  system.workingSets = {1};
  Gate gate;
  system.load = [&](model::RenderScene& scene) {
    gate.Pass();
    scene.meshes.emplace_back();
    return true;
  };
  Loader loader(system.Services());

  // A completed load: posted, then the window joins and owns the record.
  {
    PluginState state;
    BeginLoad(state);
    const uint32_t generation = state.loadGeneration.fetch_add(1) + 1;
    ASSERT_TRUE(loader.Start(kViewer, u"a.ifc", state, generation));
    EXPECT_FALSE(CurrentLoadFinished(state));
    gate.Open();
    state.loaderThread.Join();
    EXPECT_TRUE(CurrentLoadFinished(state));
    EXPECT_EQ(state.scene.meshes.size(), 1u);
    EXPECT_FALSE(HandOverToLoader(state));  // loadState 2: the window frees it
  }
  EXPECT_EQ(system.posted, std::vector<uint32_t>{1});

  // A reload while the load runs: the old load neither posts nor frees; generation n + 2.
  system.posted.clear();
  gate.open = gate.entered = false;
  {
    PluginState state;
    BeginLoad(state);
    const uint32_t first = state.loadGeneration.fetch_add(1) + 1;
    ASSERT_TRUE(loader.Start(kViewer, u"a.ifc", state, first));
    gate.WaitEntered();
    // Let go once the discard has stopped the load, which it does before it waits for it.
    std::thread opener([&] {
      test_support::WaitUntil([&] { return state.loadStop.load(); },
                              "the discard to stop the load");
      gate.Open();
    });
    DiscardRunningLoad(state);  // waits for the running load
    opener.join();
    EXPECT_FALSE(state.loaderThread.Joinable());
    EXPECT_TRUE(system.posted.empty());
    BeginLoad(state);
    const uint32_t second = state.loadGeneration.fetch_add(1) + 1;
    EXPECT_EQ(second, first + 2);
    ASSERT_TRUE(loader.Start(kViewer, u"b.ifc", state, second));
    state.loaderThread.Join();
  }
  EXPECT_EQ(system.posted, std::vector<uint32_t>{3});
}

TEST(LoaderThreadTest, WindowClosedMidLoadLeavesTheRecordToTheLoader) {
  constexpr int kCycles = 20;
  FakeSystem system;
  system.workingSets = {1};
  std::vector<Gate> gates(kCycles);
  std::atomic<int> loadsStarted{0};
  system.load = [&](model::RenderScene& scene) {
    gates[loadsStarted++].Pass();
    scene.meshes.emplace_back();
    return true;
  };
  Loader loader(system.Services());
  // The window detaches its loader; the test keeps the threads only to wait for their ends, by
  // which each has freed its record (the leak checker sees one left behind) and stopped using
  // `system` and the gates.
  std::vector<ModuleThread> loaders;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(cycle);
    auto* state = new PluginState;
    BeginLoad(*state);
    ASSERT_TRUE(loader.Start(kViewer, u"a.ifc", *state, state->loadGeneration.fetch_add(1) + 1));
    gates[cycle].WaitEntered();
    ASSERT_TRUE(HandOverToLoader(*state));
    loaders.push_back(std::move(state->loaderThread));  // the loader owns the record now
    gates[cycle].Open();
  }
  for (ModuleThread& thread : loaders) JoinLoader(thread);
  EXPECT_TRUE(system.posted.empty());
}

TEST(LoaderThreadTest, WindowClosedAfterTheLoadEndedFreesTheRecordItself) {
  FakeSystem system;
  system.workingSets = {1};
  Loader loader(system.Services());
  auto* state = new PluginState;
  BeginLoad(*state);
  ASSERT_TRUE(loader.Start(kViewer, u"a.ifc", *state, state->loadGeneration.fetch_add(1) + 1));
  while (state->loadState.load() != kLoadDone) std::this_thread::yield();
  EXPECT_FALSE(HandOverToLoader(*state));
  state->loaderThread.Join();
  DeletePluginState(state);
  EXPECT_EQ(system.posted.size(), 1u);
}

// The window gives a running load up when it is destroyed or reloads: the load sees the
// stop flag it was handed and ends early; a load nobody gives up never sees it.
TEST(LoaderThreadTest, GivingTheLoadUpStopsIt) {
  enum class GiveUp { kNever, kWindowDestroyed, kReload };
  for (GiveUp giveUp : {GiveUp::kNever, GiveUp::kWindowDestroyed, GiveUp::kReload}) {
    SCOPED_TRACE(static_cast<int>(giveUp));
    FakeSystem system;
    system.workingSets = {1};
    std::atomic<bool> entered{false};
    std::atomic<bool> sawStop{false};
    system.load = [&](model::RenderScene& scene) {
      entered = true;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      const std::atomic<bool>* stop = system.stop.load();
      while (stop != nullptr && std::chrono::steady_clock::now() < end) {
        if (stop->load()) {
          sawStop = true;
          return false;
        }
        // A load nobody gives up ends on its own.
        if (giveUp == GiveUp::kNever) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      scene.meshes.emplace_back();
      return true;
    };
    Loader loader(system.Services());
    auto* state = new PluginState;
    BeginLoad(*state);
    ASSERT_TRUE(loader.Start(kViewer, u"a.ifc", *state, state->loadGeneration.fetch_add(1) + 1));
    while (!entered) std::this_thread::yield();
    EXPECT_EQ(system.stop.load(), &state->loadStop);
    const auto start = std::chrono::steady_clock::now();
    if (giveUp == GiveUp::kWindowDestroyed) {
      ASSERT_TRUE(HandOverToLoader(*state));
      // The loader frees the record and reads `system` up to its end, which the test awaits.
      ModuleThread thread = std::move(state->loaderThread);
      JoinLoader(thread);
      EXPECT_TRUE(system.posted.empty());
    } else {
      if (giveUp == GiveUp::kReload) {
        DiscardRunningLoad(*state);
        EXPECT_TRUE(system.posted.empty());
      } else {
        state->loaderThread.Join();
        EXPECT_EQ(system.posted.size(), 1u);
      }
      EXPECT_FALSE(state->loaderThread.Joinable());
      BeginLoad(*state);
      EXPECT_FALSE(state->loadStop.load()) << "a new load starts unstopped";
      state->loadState.store(kLoadDone);
      DeletePluginState(state);
    }
    EXPECT_EQ(sawStop.load(), giveUp != GiveUp::kNever);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace viewer
