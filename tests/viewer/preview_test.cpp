#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "viewer.h"
#include "wait_until.h"

namespace viewer {
namespace {

TEST(ThumbnailPixelsTest, PremultipliedBgraTruncates) {
  const std::array<uint8_t, 16> rgba = {200, 100, 50, 128, 255, 255, 255, 255,
                                        10,  20,  30, 0,   255, 1,   254, 1};
  std::array<uint8_t, 16> bgra;
  bgra.fill(0xCD);
  PremultiplyToBgra(rgba, bgra.data());
  EXPECT_EQ(bgra, (std::array<uint8_t, 16>{25, 50, 100, 128, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0,
                                           1, 1}));
}

using test_support::kHangGuardMs;

// A load that waits until the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> waiting{0};

  void Wait() {
    ++waiting;
    std::unique_lock<std::mutex> lock(mutex);
    opened.wait(lock, [this] { return open; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

void AddMesh(model::RenderScene& scene) {
  model::RenderMesh mesh;
  mesh.vertices.assign(6, 0.0f);
  scene.meshes.push_back(std::move(mesh));
}

TEST(PreviewLoaderTest, LoadedScenesOnlyReachTheRequest) {
  struct Case {
    const char* name;
    std::function<bool(model::RenderScene&)> load;
    bool used;
  };
  const Case cases[] = {
      {"a model with a mesh",
       [](model::RenderScene& s) {
         AddMesh(s);
         return true;
       },
       true},
      {"a failed load", [](model::RenderScene&) { return false; }, false},
      {"true without meshes", [](model::RenderScene&) { return true; }, false},
      {"a mesh but false",
       [](model::RenderScene& s) {
         AddMesh(s);
         return false;
       },
       false},
      {"a load that throws",
       [](model::RenderScene& s) -> bool {
         AddMesh(s);
         throw std::runtime_error("broken");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string seenPath;
    PreviewLoader loader([&](std::u16string_view path, model::RenderScene& scene) {
      seenPath = path;
      return c.load(scene);
    });
    bool used = false;
    EXPECT_EQ(loader.Load(u"C:\\m.ifc", [&](PreviewLoadResult& r) { used = r.loaded; }), c.used);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(seenPath, u"C:\\m.ifc");
  }
}

TEST(PreviewLoaderTest, RequestsAfterATimedOutLoadWaitOnlyTheirOwnTime) {
  Gate gate;
  std::atomic<int> loads{0};
  PreviewLoader loader(
      [&](std::u16string_view path, model::RenderScene& scene) {
        ++loads;
        if (path == u"slow") gate.Wait();
        AddMesh(scene);
        return true;
      },
      100);
  auto noUse = [](PreviewLoadResult&) {};
  EXPECT_FALSE(loader.Load(u"slow", noUse));  // timed out; the load goes on
  // The earlier load still runs: this request gives up within its own wait.
  EXPECT_FALSE(loader.Load(u"fast", noUse));
  EXPECT_FALSE(loader.Load(u"fast", noUse));
  EXPECT_EQ(loads.load(), 1);  // no second load started beside the first
  gate.Open();
  loader.SetWaitMs(kHangGuardMs);  // the earlier load's end and this load take what they take
  bool used = false;
  EXPECT_TRUE(loader.Load(u"fast", [&](PreviewLoadResult& r) { used = !r.scene.meshes.empty(); }));
  EXPECT_TRUE(used);
  EXPECT_EQ(loads.load(), 2);
}

// The request prepares its drawing while the model loads: a load that ends only once the
// request has prepared would time out if the preparation waited for the load.
TEST(PreviewLoaderTest, TheRequestPreparesWhileTheModelLoads) {
  Gate prepared;
  std::thread::id loadThread;
  PreviewLoader loader(
      [&](std::u16string_view, model::RenderScene& scene) {
        loadThread = std::this_thread::get_id();
        prepared.Wait();
        AddMesh(scene);
        return true;
      },
      kHangGuardMs);
  std::thread::id prepareThread;
  bool used = false;
  EXPECT_TRUE(loader.Load(
      u"m",
      [&] {
        prepareThread = std::this_thread::get_id();
        prepared.Open();
      },
      [&](PreviewLoadResult& r) { used = !r.scene.meshes.empty(); }));
  EXPECT_TRUE(used);
  EXPECT_EQ(prepareThread, std::this_thread::get_id());
  EXPECT_NE(loadThread, prepareThread);
  // A request that times out has prepared too, and lets the next one load.
  Gate slow;
  PreviewLoader timing(
      [&](std::u16string_view path, model::RenderScene& scene) {
        if (path == u"slow") slow.Wait();
        AddMesh(scene);
        return true;
      },
      200);
  int preparations = 0;
  EXPECT_FALSE(timing.Load(
      u"slow", [&] { ++preparations; }, [](PreviewLoadResult&) {}));
  slow.Open();
  timing.SetWaitMs(kHangGuardMs);
  EXPECT_TRUE(timing.Load(
      u"fast", [&] { ++preparations; }, [](PreviewLoadResult&) {}));
  EXPECT_EQ(preparations, 2);
}

TEST(PreviewLoaderTest, ConcurrentRequestsAreServedOneAtATime) {
  constexpr int kThreads = 4;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> requesting{0};  // threads inside a request
  std::atomic<int> finished{0};    // threads that made all of theirs
  PreviewLoader loader([](std::u16string_view, model::RenderScene& scene) {
    AddMesh(scene);
    return true;
  });
  std::atomic<int> succeeded{0};
  std::vector<std::thread> requests;
  for (int t = 0; t < kThreads; ++t) {
    requests.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        ++requesting;
        const bool ok = loader.Load(u"m", [&](PreviewLoadResult&) {
          most = std::max(most.load(), ++inside);
          // Held until every other thread has a request of its own under way (or has made
          // all of its), so that each is used while the others contend for the loader.
          test_support::WaitUntil([&] { return requesting + finished == kThreads; },
                                  "the other threads' requests");
          --inside;
        });
        --requesting;
        succeeded += ok;
      }
      ++finished;
    });
  }
  for (std::thread& t : requests) t.join();
  EXPECT_EQ(succeeded.load(), 20);
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace viewer
