// Shared by the plugin's end-to-end tests: the test models, the pixel helpers, and the fixtures
// that load a module into the test host (PluginTest: vantrel.wlx64 with the real load;
// SceneTest: the same plugin over the fixture load entry).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>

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

  host::PluginHost host_;
  host::PluginExports exports_;
};

class SceneTest : public PluginTest {
 protected:
  const char* ModulePath() const override { return VANTREL_SCENE_FIXTURE_PATH; }
};

}  // namespace plugin_support
