// Shared by the plugin's end-to-end tests: the test models, the pixel helpers, and the fixtures
// that load a module into the test host (PluginTest: vantrel.wlx64 with the real load;
// SceneTest: the same plugin over the fixture load entry).
#pragma once

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "host.h"

namespace plugin_support {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kDarkFlag = 0x80;
constexpr int kLoadTimeoutMs = 60000;
constexpr uint8_t kDarkBackground = 51;    // 0.2 of 255
constexpr uint8_t kLightBackground = 217;  // 0.85 of 255
constexpr uint8_t kDarkEdge = 20;          // 0.08 of 255

inline std::wstring Widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}
inline std::wstring FixturePath(const char* relative) {
  return Widen(std::string(VANTREL_FIXTURES_DIR) + "/" + relative);
}
inline std::wstring DataPath(const char* name) {
  return Widen(std::string(VANTREL_TEST_DATA_DIR) + "/" + name);
}
inline const std::wstring kWall = DataPath("wall.ifc");
// A shared model: the tests that need it skip in a clone without the shared models beside it.
inline const std::wstring kHouse = FixturePath("ifc/xbim/SampleHouse4.ifc");
inline const std::wstring kSharedWall = FixturePath("ifc/sample-models/wall-extruded-solid.ifc");

inline bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
#define SKIP_WITHOUT(path) \
  if (!Exists(path)) GTEST_SKIP() << "shared test model not found"

inline bool SameColour(const std::array<uint8_t, 3>& pixel, uint8_t grey) {
  return pixel[0] == grey && pixel[1] == grey && pixel[2] == grey;
}

inline size_t CountNotBackground(const host::DibImage& image, uint8_t background) {
  size_t count = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) count += !SameColour(image.At(x, y), background);
  }
  return count;
}

// Holds the scene fixture's loads at their gate (fixture_load_model.cpp) while it lives: each
// load waits after its 5 % report until Open, or, kUntilOpenedOrGivenUp, until the viewer gives
// it up. One at a time in a process.
class FixtureGate {
 public:
  enum class Kind { kUntilOpenedOrGivenUp, kUntilOpened };
  explicit FixtureGate(Kind kind) {
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    const wchar_t* name = kind == Kind::kUntilOpenedOrGivenUp ? L"gate" : L"hold";
    gate_ = CreateEventW(nullptr, TRUE, FALSE,
                         (L"vantrel_fixture_" + std::wstring(name) + L"_" + pid).c_str());
    entered_ = CreateEventW(nullptr, FALSE, FALSE, (L"vantrel_fixture_entered_" + pid).c_str());
    EXPECT_NE(gate_, nullptr);
    EXPECT_NE(entered_, nullptr);
  }
  ~FixtureGate() {
    Open();
    CloseHandle(gate_);
    CloseHandle(entered_);
  }
  FixtureGate(const FixtureGate&) = delete;
  FixtureGate& operator=(const FixtureGate&) = delete;

  void Open() { SetEvent(gate_); }
  // Pumps the host's messages until the next load has arrived at the gate.
  bool WaitEntered(host::PluginHost& pluginHost) {
    bool entered = false;
    return pluginHost.PumpUntil(
        [&] { return entered = entered || WaitForSingleObject(entered_, 0) == WAIT_OBJECT_0; },
        kLoadTimeoutMs);
  }

 private:
  HANDLE gate_ = nullptr;
  HANDLE entered_ = nullptr;
};

// The ids of this process's threads.
inline std::vector<DWORD> ProcessThreadIds() {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(entry.th32ThreadID);
    entry.dwSize = sizeof(entry);
  }
  CloseHandle(snapshot);
  return ids;
}

// Pumps until every thread of the process that is not in `before` has ended.
inline bool WaitForThreadsStartedSince(host::PluginHost& pluginHost,
                                       const std::vector<DWORD>& before) {
  std::vector<HANDLE> started;
  for (DWORD id : ProcessThreadIds()) {
    if (std::find(before.begin(), before.end(), id) != before.end()) continue;
    if (HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id)) started.push_back(thread);
  }
  const bool ended = pluginHost.PumpUntil(
      [&] {
        return std::all_of(started.begin(), started.end(), [](HANDLE thread) {
          return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
        });
      },
      kLoadTimeoutMs);
  for (HANDLE thread : started) CloseHandle(thread);
  return ended;
}

// Runs `warmUp`, whose first window makes what lives as long as the process, and waits until
// the threads it started beside its loads (the OpenGL driver's start) have ended: the thread
// count then is what a closed viewer leaves behind.
inline int ThreadCountAfter(host::PluginHost& pluginHost, const std::function<void()>& warmUp) {
  const std::vector<DWORD> before = ProcessThreadIds();
  warmUp();
  EXPECT_TRUE(WaitForThreadsStartedSince(pluginHost, before))
      << "the threads started by the first loads did not end";
  return host::CountProcessThreads();
}

class PluginTest : public ::testing::Test {
 protected:
  virtual const char* ModulePath() const { return VANTREL_PLUGIN_PATH; }

  // The client size of the lister window.
  virtual SIZE ParentSize() const { return {kWidth, kHeight}; }

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.LoadPlugin(Widen(ModulePath()), error)) << error;
    ASSERT_NE(host_.CreateParent(ParentSize().cx, ParentSize().cy, false, L"plugin test"), nullptr);
    exports_ = host_.Exports();
  }
  void TearDown() override {
    host_.DestroyParent();
    host_.UnloadPlugin();
  }

  // ListLoadW and the wait for its completed load (generation 1).
  HWND LoadAndWait(const std::wstring& path, int flags = kDarkFlag) {
    std::wstring copy = path;
    HWND viewer = exports_.listLoadW(host_.Parent(), copy.data(), flags);
    if (viewer == nullptr) return nullptr;
    host_.SetViewer(viewer);
    EXPECT_TRUE(host_.WaitForLoadDone(viewer, 1, kLoadTimeoutMs));
    host_.PumpPending();
    return viewer;
  }

  // Command 1 and the image it left on the clipboard; the result code in `code`.
  host::DibImage Copy(HWND viewer, int* code = nullptr) {
    host::PluginHost::ClearClipboard(host_.Parent());
    const int result = exports_.listSendCommand(viewer, 1, 0);
    if (code != nullptr) *code = result;
    host::DibImage image;
    if (result == 0) {
      EXPECT_TRUE(host::PluginHost::ReadClipboardDib(host_.Parent(), image));
    }
    host_.PumpPending();
    return image;
  }

  // Key T and the tree panel it shows; NULL when none was made.
  HWND ShowTree(HWND viewer) {
    host_.PressKey(viewer, 'T');
    return host::PluginHost::TreeWindow(viewer);
  }

  void Close(HWND viewer) {
    exports_.listCloseWindow(viewer);
    host_.SetViewer(nullptr);
    host_.PumpPending();
  }

  // Pumps until the process is down to `threads` again: the threads of the loads before have
  // ended.
  void ExpectThreadsEnd(int threads, const char* what) {
    EXPECT_TRUE(
        host_.PumpUntil([&] { return host::CountProcessThreads() <= threads; }, kLoadTimeoutMs))
        << what << " has not ended: " << host::CountProcessThreads() << " threads, " << threads
        << " before";
  }

  // Closes a viewer whose load may still run: the window is gone at once, and once the load's
  // threads have ended (the process is down to `threads`) nothing more has reached the parent.
  void CloseDuringTheLoad(HWND viewer, int threads) {
    Close(viewer);  // also takes what was posted before the window went
    const size_t postedBeforeClose = host_.Commands().size();
    EXPECT_FALSE(IsWindow(viewer));
    EXPECT_EQ(exports_.listSendCommand(viewer, 1, 0), 1);
    ExpectThreadsEnd(threads, "the load of the closed viewer");
    host_.PumpPending();  // what the ended threads posted, if anything
    EXPECT_EQ(host_.Commands().size(), postedBeforeClose) << "progress posted after the close";
  }

  host::PluginHost host_;
  host::PluginExports exports_;
};

class SceneTest : public PluginTest {
 protected:
  const char* ModulePath() const override { return VANTREL_SCENE_FIXTURE_PATH; }
};

}  // namespace plugin_support
