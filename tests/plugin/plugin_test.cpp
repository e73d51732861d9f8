// The plugin seen from the file manager's side: exports and return codes, progress messages,
// the load-done hand-over, the copied image, reloads, closing during a load, and bad input.
// PluginTest runs vantrel.wlx64 with the real load; SceneTest runs the same plugin over the
// fixture load entry (fixture_load_model.cpp), whose known scene the image checks rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host.h"
#include "plugin_support.h"
#include "temp_files.h"

namespace {

using namespace plugin_support;

// Wireframe draws lines only: fewer model pixels than the faces, but some.
void ExpectThinnerThanFaces(const host::DibImage& image, const host::DibImage& faces) {
  EXPECT_LT(CountNotBackground(image, kDarkBackground),
            CountNotBackground(faces, kDarkBackground) * 3 / 4);
  EXPECT_GT(CountNotBackground(image, kDarkBackground), 0u);
}

// The pixels where `image` differs from `faces`; every one must be in the edge colour (the
// first that is not fails and ends the count).
size_t EdgePixelsOverFaces(const host::DibImage& image, const host::DibImage& faces) {
  size_t count = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.At(x, y) == faces.At(x, y)) continue;
      if (!SameColour(image.At(x, y), kDarkEdge)) {
        ADD_FAILURE() << "pixel not in the edge colour at " << x << "," << y;
        return count;
      }
      ++count;
    }
  }
  return count;
}

TEST_F(PluginTest, ExportsRefuseMissingArgumentsWithTheHostsCodes) {
  char detect[64];
  std::memset(detect, 'x', sizeof(detect));
  exports_.listGetDetectString(detect, sizeof(detect));
  EXPECT_STREQ(detect, "EXT=\"IFC\" | EXT=\"IFCZIP\"");
  std::memset(detect, 'x', sizeof(detect));
  exports_.listGetDetectString(detect, 10);
  EXPECT_STREQ(detect, "EXT=\"IFC\"");
  EXPECT_EQ(detect[11], 'x');
  exports_.listGetDetectString(detect, 1);
  EXPECT_STREQ(detect, "");

  HWND parent = host_.Parent();
  const int threads = host::CountProcessThreads();
  EXPECT_EQ(exports_.listLoadW(parent, nullptr, 0), nullptr);
  EXPECT_EQ(exports_.listLoad(parent, nullptr, 0), nullptr);
  char emptyAnsi[] = "";
  EXPECT_EQ(exports_.listLoad(parent, emptyAnsi, 0), nullptr);
  EXPECT_EQ(host::CountProcessThreads(), threads);  // nothing started for a refused load
  EXPECT_EQ(exports_.listLoadNextW(parent, nullptr, nullptr, 0), 1);
  wchar_t wall[MAX_PATH];
  wcscpy_s(wall, kWall.c_str());
  EXPECT_EQ(exports_.listLoadNextW(parent, parent, wall, 0), 1);  // not a viewer window
  EXPECT_EQ(exports_.listLoadNext(parent, parent, nullptr, 0), 1);
  EXPECT_EQ(exports_.listSendCommand(nullptr, 1, 0), 1);
  EXPECT_EQ(exports_.listSendCommand(parent, 2, 0x80), 1);
  EXPECT_EQ(exports_.listSearchTextW(nullptr, nullptr, 0), 1);
  wchar_t text[] = L"wall";
  EXPECT_EQ(exports_.listSearchTextW(parent, text, 1), 1);
  EXPECT_EQ(exports_.listSearchText(parent, nullptr, 1), 1);
  EXPECT_EQ(exports_.listGetPreviewBitmapW(wall, 0, 64, nullptr, 0), nullptr);
  EXPECT_EQ(exports_.listGetPreviewBitmap(nullptr, 64, 64, nullptr, 0), nullptr);
  exports_.listSetDefaultParams(nullptr);
  exports_.listIfcSetLogCallback(nullptr, 3);
  exports_.listCloseWindow(nullptr);
}

TEST_F(PluginTest, LoadReportsProgressThenHandsTheViewOverWithItsGeneration) {
  std::wstring path = kWall;
  HWND viewer = exports_.listLoadW(host_.Parent(), path.data(), kDarkFlag);
  ASSERT_NE(viewer, nullptr);
  host_.SetViewer(viewer);
  int code = 0;
  Copy(viewer, &code);
  EXPECT_EQ(code, 1) << "the copy must refuse while \"Loading...\" is shown";
  ASSERT_TRUE(host_.WaitForLoadDone(viewer, 1, kLoadTimeoutMs));
  host_.PumpPending();

  std::vector<int> percents;
  for (const host::ParentCommand& command : host_.Commands()) {
    if (HIWORD(command.wParam) != 0xFFFE) continue;
    const int percent = LOWORD(command.wParam);
    percents.push_back(percent);
    // As the host itself builds it: MAKELONG(percent, 0xFFFE) widened to WPARAM.
    EXPECT_EQ(command.wParam,
              static_cast<uint64_t>(static_cast<WPARAM>(MAKELONG(percent, 0xFFFE))));
    EXPECT_EQ(command.lParam, reinterpret_cast<int64_t>(viewer));
  }
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_NE(std::find(percents.begin(), percents.end(), 30), percents.end());
  ASSERT_EQ(host_.LoadDones().size(), 1u);
  EXPECT_EQ(host_.LoadDones()[0].generation, 1u);

  // Missing texts for a real viewer are refused and leave the loaded model as it is.
  char emptyAnsi[] = "";
  EXPECT_EQ(exports_.listLoadNextW(host_.Parent(), viewer, nullptr, kDarkFlag), 1);
  EXPECT_EQ(exports_.listLoadNext(host_.Parent(), viewer, nullptr, kDarkFlag), 1);
  EXPECT_EQ(exports_.listLoadNext(host_.Parent(), viewer, emptyAnsi, kDarkFlag), 1);
  EXPECT_EQ(exports_.listSearchTextW(viewer, nullptr, 0), 1);
  EXPECT_EQ(exports_.listSearchText(viewer, nullptr, 0), 1);
  // The loader was joined as its message was handled, and the refusals start none: whatever
  // could still come is queued by now.
  host_.PumpPending();
  EXPECT_EQ(host_.LoadDones().size(), 1u);
  Copy(viewer, &code);
  EXPECT_EQ(code, 0);
  Close(viewer);
}

// The percentages the parent received, in order.
std::vector<int> ProgressOf(const host::PluginHost& pluginHost) {
  std::vector<int> percents;
  for (const host::ParentCommand& command : pluginHost.Commands()) {
    if (HIWORD(command.wParam) == 0xFFFE) percents.push_back(LOWORD(command.wParam));
  }
  return percents;
}

// The box of the pixels that are not background, as fractions of the image.
struct ModelBox {
  double left = 1, right = 0, top = 1, bottom = 0;
  size_t pixels = 0;
};
ModelBox FindModel(const host::DibImage& image, uint8_t background) {
  ModelBox box;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (SameColour(image.At(x, y), background)) continue;
      ++box.pixels;
      box.left = std::min(box.left, double(x) / image.width);
      box.right = std::max(box.right, double(x + 1) / image.width);
      box.top = std::min(box.top, double(y) / image.height);
      box.bottom = std::max(box.bottom, double(y + 1) / image.height);
    }
  }
  return box;
}

// The real load of real models: the model is drawn lit, in its colours, in the middle of the
// background, and the parent saw the progress climb without a step back.
TEST_F(PluginTest, RealModelsAreDrawnInTheMiddleOfTheView) {
  SKIP_WITHOUT(kHouse);
  SKIP_WITHOUT(kSharedWall);
  struct Case {
    const char* name;
    std::wstring path;
    bool reddish;  // the house's walls are styled red
  };
  const Case cases[] = {{"wall", kSharedWall, false}, {"house", kHouse, true}};
  std::vector<host::DibImage> images;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.ClearRecords();
    HWND viewer = LoadAndWait(c.path);
    ASSERT_NE(viewer, nullptr);
    const std::vector<int> percents = ProgressOf(host_);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(
        std::adjacent_find(percents.begin(), percents.end(), [](int a, int b) { return b <= a; }),
        percents.end())
        << "the progress stepped back or repeated";

    int code = 1;
    const host::DibImage image = Copy(viewer, &code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(image.width, kWidth);
    for (auto [x, y] :
         {std::pair{0, 0}, {kWidth - 1, 0}, {0, kHeight - 1}, {kWidth - 1, kHeight - 1}}) {
      EXPECT_TRUE(SameColour(image.At(x, y), kDarkBackground)) << x << "," << y;
    }
    EXPECT_FALSE(SameColour(image.At(kWidth / 2, kHeight / 2), kDarkBackground));
    const ModelBox box = FindModel(image, kDarkBackground);
    EXPECT_GT(box.pixels, size_t(kWidth * kHeight / 10));
    EXPECT_NEAR((box.left + box.right) / 2, 0.5, 0.15);
    EXPECT_NEAR((box.top + box.bottom) / 2, 0.5, 0.15);
    EXPECT_GT(box.left, 0.0);
    EXPECT_LT(box.right, 1.0);

    // Lit: the faces turned to the light are brighter than the others.
    int darkest = 255 * 3, brightest = 0;
    bool reddish = false;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const auto p = image.At(x, y);
        if (SameColour(p, kDarkBackground)) continue;
        darkest = std::min(darkest, p[0] + p[1] + p[2]);
        brightest = std::max(brightest, p[0] + p[1] + p[2]);
        reddish |= p[0] > p[1] + 40 && p[0] > p[2] + 40;
      }
    }
    EXPECT_GT(brightest - darkest, 150);
    EXPECT_EQ(reddish, c.reddish);
    images.push_back(image);

    // A reload through ListLoadNextW into the same window shows the other model.
    if (images.size() == 1) {
      host_.ClearRecords();
      std::wstring house = kHouse;
      ASSERT_EQ(exports_.listLoadNextW(host_.Parent(), viewer, house.data(), kDarkFlag), 0);
      ASSERT_TRUE(host_.WaitForLoadDone(viewer, 3, kLoadTimeoutMs));
      host_.PumpPending();
      const host::DibImage reloaded = Copy(viewer);
      EXPECT_NE(reloaded.pixels, image.pixels);
      EXPECT_TRUE(SameColour(reloaded.At(0, 0), kDarkBackground));
      EXPECT_EQ(ProgressOf(host_).back(), 100);
      images.push_back(reloaded);
    }
    Close(viewer);
  }
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[1].pixels, images[2].pixels) << "the reloaded house differs from a fresh one";
}

// The display modes and Home on a real model: Wireframe changes the image, the edge modes add
// pixels in the edge colour only (all edges at least as many as the sharp ones), and Home
// brings the first view back after the camera keys.
TEST_F(PluginTest, DisplayModesAndHomeOnARealModel) {
  SKIP_WITHOUT(kHouse);
  HWND viewer = LoadAndWait(kHouse);
  ASSERT_NE(viewer, nullptr);
  const host::DibImage faces = Copy(viewer);
  ASSERT_EQ(faces.width, kWidth);
  size_t edgePixels[4] = {0, 0, 0, 0};
  for (int mode = 1; mode <= 3; ++mode) {
    SCOPED_TRACE(mode);
    host_.PressKey(viewer, 'G');
    const host::DibImage image = Copy(viewer);
    ASSERT_EQ(image.pixels.size(), faces.pixels.size());
    if (mode == 2) {
      EXPECT_NE(image.pixels, faces.pixels);
      ExpectThinnerThanFaces(image, faces);
      continue;
    }
    edgePixels[mode] = EdgePixelsOverFaces(image, faces);
  }
  EXPECT_GT(edgePixels[1], 0u);
  EXPECT_GE(edgePixels[3], edgePixels[1]);
  host_.PressKey(viewer, 'G');
  EXPECT_EQ(Copy(viewer).pixels, faces.pixels);

  for (UINT key : {UINT(VK_LEFT), UINT(VK_UP), UINT(VK_ADD), UINT('O')}) {
    host_.PressKey(viewer, key);
  }
  EXPECT_NE(Copy(viewer).pixels, faces.pixels);
  host_.PressKey(viewer, 'O');
  host_.PressKey(viewer, VK_HOME);
  EXPECT_EQ(Copy(viewer).pixels, faces.pixels);
  Close(viewer);
}

// The blob-textured face set is drawn with its image: the view differs from the same model
// without its texture map, which draws the face set in its plain colour.
TEST_F(PluginTest, BlobTextureChangesTheDrawnModel) {
  const std::wstring textured = FixturePath("ifc/sample-models/tessellation-with-blob-texture.ifc");
  SKIP_WITHOUT(textured);
  std::ifstream in(std::filesystem::path(textured), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t map = text.find("IFCINDEXEDTRIANGLETEXTUREMAP(");
  ASSERT_NE(map, std::string::npos);
  const size_t lineStart = text.rfind('\n', map) + 1;
  text.erase(lineStart, text.find(";\n", map) + 2 - lineStart);
  const test_support::TempFolder folder("blob_without_texture_map");
  const std::filesystem::path plain = folder.Write("model.ifc", text);

  std::vector<host::DibImage> images;
  for (const std::wstring& path : {textured, plain.wstring()}) {
    HWND viewer = LoadAndWait(path);
    ASSERT_NE(viewer, nullptr);
    images.push_back(Copy(viewer));
    Close(viewer);
  }
  ASSERT_EQ(images[0].pixels.size(), images[1].pixels.size());
  EXPECT_GT(FindModel(images[0], kDarkBackground).pixels, size_t(kWidth * kHeight / 20));
  EXPECT_NE(images[0].pixels, images[1].pixels);
}

TEST_F(SceneTest, CopiedViewIsABottomUpDibOfTheViewWithTheModelInTheCentre) {
  HWND viewer = LoadAndWait(kWall);
  ASSERT_NE(viewer, nullptr);
  int code = 1;
  const host::DibImage image = Copy(viewer, &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(image.headerSize, 40u);
  EXPECT_EQ(image.width, kWidth);
  EXPECT_EQ(image.height, kHeight);
  EXPECT_EQ(image.planes, 1);
  EXPECT_EQ(image.bitCount, 24);
  EXPECT_EQ(image.compression, 0u);
  EXPECT_EQ(image.sizeImage, image.Stride() * uint32_t(kHeight));
  ASSERT_EQ(image.pixels.size(), size_t{image.sizeImage});
  for (auto [x, y] :
       {std::pair{0, 0}, {kWidth - 1, 0}, {0, kHeight - 1}, {kWidth - 1, kHeight - 1}}) {
    EXPECT_TRUE(SameColour(image.At(x, y), kDarkBackground)) << x << "," << y;
  }
  EXPECT_FALSE(SameColour(image.At(kWidth / 2, kHeight / 2), kDarkBackground));
  EXPECT_GT(CountNotBackground(image, kDarkBackground), size_t(kWidth * kHeight / 50));
  // The textured square shows its red, green and blue texels; the colour-mapped cube mixes red
  // and blue.
  bool red = false, green = false, blue = false, purple = false;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const auto p = image.At(x, y);
      red |= p[0] > 100 && p[1] < 40 && p[2] < 40;
      green |= p[1] > 100 && p[0] < 40 && p[2] < 40;
      blue |= p[2] > 100 && p[0] < 40 && p[1] < 40;
      purple |= p[0] > 60 && p[2] > 60 && p[1] < p[0] / 2 && p[1] < p[2] / 2;
    }
  }
  EXPECT_TRUE(red && green && blue) << "texture not drawn";
  EXPECT_TRUE(purple) << "per-vertex colours not drawn";

  EXPECT_EQ(exports_.listSendCommand(viewer, 2, 0), 0);  // light mode
  const host::DibImage light = Copy(viewer);
  EXPECT_TRUE(SameColour(light.At(0, 0), kLightBackground));
  EXPECT_EQ(exports_.listSendCommand(viewer, 2, 0x80 | 0x01), 0);
  EXPECT_TRUE(SameColour(Copy(viewer).At(0, 0), kDarkBackground));
  EXPECT_EQ(exports_.listSendCommand(viewer, 3, 0), 0);  // ignored
  Close(viewer);
}

TEST_F(SceneTest, DisplayModesAndHomeChangeTheImageAsDrawn) {
  HWND viewer = LoadAndWait(kWall);
  ASSERT_NE(viewer, nullptr);
  const host::DibImage faces = Copy(viewer);
  ASSERT_GT(faces.width, 0);

  // Faces+Sharp and Faces+All draw the faces and then lines in the edge colour only; the
  // fixture's cubes have sharp edges, and all edges add the face diagonals.
  size_t edgePixels[4] = {};
  for (int mode = 1; mode <= 3; ++mode) {
    SCOPED_TRACE(mode);
    host_.PressKey(viewer, 'G');
    const host::DibImage image = Copy(viewer);
    ASSERT_EQ(image.pixels.size(), faces.pixels.size());
    EXPECT_NE(image.pixels, faces.pixels);
    if (mode == 2) {
      ExpectThinnerThanFaces(image, faces);
      continue;
    }
    edgePixels[mode] = EdgePixelsOverFaces(image, faces);
  }
  EXPECT_GT(edgePixels[1], 0u);
  EXPECT_GT(edgePixels[3], edgePixels[1]);
  host_.PressKey(viewer, 'G');  // back to Faces
  EXPECT_EQ(Copy(viewer).pixels, faces.pixels);

  host_.PressKey(viewer, VK_LEFT);
  host_.PressKey(viewer, VK_ADD);
  host_.PressKey(viewer, 'O');
  EXPECT_NE(Copy(viewer).pixels, faces.pixels);
  host_.PressKey(viewer, 'O');
  host_.PressKey(viewer, VK_HOME);
  EXPECT_EQ(Copy(viewer).pixels, faces.pixels);

  // Curves are drawn only after H; the polyline is unlit yellow.
  host_.PressKey(viewer, 'H');
  const host::DibImage curves = Copy(viewer);
  size_t yellow = 0;
  for (int y = 0; y < curves.height; ++y) {
    for (int x = 0; x < curves.width; ++x) {
      if (curves.At(x, y) == faces.At(x, y)) continue;
      const auto pixel = curves.At(x, y);
      EXPECT_TRUE(pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 0) << x << "," << y;
      ++yellow;
    }
  }
  EXPECT_GT(yellow, 20u);
  Close(viewer);
}

TEST_F(SceneTest, ReloadTakesTheNextGenerationAndShowsTheNewModel) {
  SKIP_WITHOUT(kHouse);
  HWND viewer = LoadAndWait(kWall);
  ASSERT_NE(viewer, nullptr);
  const host::DibImage wall = Copy(viewer);
  Close(viewer);
  host_.ClearRecords();

  // A reload while the first load runs discards it: its message, if any, is stale. Both loads
  // are held at the gate; the reload gives the first up, which then ends.
  FixtureGate gate(FixtureGate::Kind::kUntilOpenedOrGivenUp);
  std::wstring house = kHouse;
  std::wstring wallPath = kWall;
  viewer = exports_.listLoadW(host_.Parent(), house.data(), kDarkFlag);
  ASSERT_NE(viewer, nullptr);
  host_.SetViewer(viewer);
  ASSERT_TRUE(gate.WaitEntered(host_)) << "the first load never reached the gate";
  EXPECT_EQ(exports_.listLoadNextW(host_.Parent(), viewer, wallPath.data(), kDarkFlag), 0);
  ASSERT_TRUE(gate.WaitEntered(host_)) << "the reload never reached the gate";
  // Input while the reload runs changes nothing the completed load keeps.
  host_.PressKey(viewer, VK_LEFT);
  host_.PressKey(viewer, VK_HOME);
  SendMessageW(viewer, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(10, 10));
  SendMessageW(viewer, WM_RBUTTONDOWN, 0, MAKELPARAM(50, 50));
  SendMessageW(viewer, WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(90, 70));
  SendMessageW(viewer, WM_RBUTTONUP, 0, MAKELPARAM(90, 70));
  SendMessageW(viewer, WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, 5));
  gate.Open();
  ASSERT_TRUE(host_.WaitForLoadDone(viewer, 3, kLoadTimeoutMs));
  host_.PumpPending();
  EXPECT_EQ(Copy(viewer).pixels, wall.pixels);
  for (const host::LoadDone& done : host_.LoadDones()) EXPECT_NE(done.generation, 2u);

  // A reload of a finished load: generation 5, and the view is the reloaded model's.
  EXPECT_EQ(exports_.listLoadNextW(host_.Parent(), viewer, wallPath.data(), kDarkFlag), 0);
  ASSERT_TRUE(host_.WaitForLoadDone(viewer, 5, kLoadTimeoutMs));
  host_.PumpPending();
  EXPECT_EQ(Copy(viewer).pixels, wall.pixels);
  char ansi[MAX_PATH];
  WideCharToMultiByte(CP_ACP, 0, kWall.c_str(), -1, ansi, MAX_PATH, nullptr, nullptr);
  EXPECT_EQ(exports_.listLoadNext(host_.Parent(), viewer, ansi, 0), 0);
  ASSERT_TRUE(host_.WaitForLoadDone(viewer, 7, kLoadTimeoutMs));
  host_.PumpPending();
  EXPECT_TRUE(SameColour(Copy(viewer).At(0, 0), kLightBackground));  // flags 0: light
  Close(viewer);
}

// A close while the load is held at the gate: the load given up ends without a message or any
// more progress, its threads end, and a host that unloads the plugin meanwhile finds the
// module kept mapped until the held loader has ended.
TEST_F(SceneTest, ClosingDuringALoadLeavesNoThreadAndPostsNothing) {
  const int baseline = ThreadCountAfter(host_, [&] { Close(LoadAndWait(kWall)); });
  ASSERT_GT(baseline, 0);
  host_.ClearRecords();
  std::wstring wall = kWall;
  {
    FixtureGate gate(FixtureGate::Kind::kUntilOpenedOrGivenUp);
    HWND viewer = exports_.listLoadW(host_.Parent(), wall.data(), kDarkFlag);
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(gate.WaitEntered(host_)) << "the load never reached the gate";
    EXPECT_GT(host::CountProcessThreads(), baseline);  // the loader and its sampler run
    CloseDuringTheLoad(viewer, baseline);
    EXPECT_TRUE(host_.LoadDones().empty());
    for (const host::ParentCommand& command : host_.Commands()) {
      EXPECT_NE(LOWORD(command.wParam), 100) << "the load given up ran to its end";
    }
  }

  FixtureGate hold(FixtureGate::Kind::kUntilOpened);
  HWND viewer = exports_.listLoadW(host_.Parent(), wall.data(), kDarkFlag);
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(hold.WaitEntered(host_)) << "the load never reached the gate";
  Close(viewer);
  const HMODULE module = host_.Module();
  host_.UnloadPlugin();
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(module, &info, sizeof(info));
  EXPECT_NE(info.State, MEM_FREE) << "the module was unmapped under its running loader";
  hold.Open();
  ExpectThreadsEnd(baseline, "the held load");
  VirtualQuery(module, &info, sizeof(info));
  EXPECT_EQ(info.State, MEM_FREE) << "the module stays mapped after its last thread ended";
}

// The real load under a close, which may come before the load's end or after it: either way
// the window is gone, nothing reaches the parent after the close, and the threads end; the
// host may unload the plugin while a load runs on.
TEST_F(PluginTest, ClosingDuringARealLoadLeavesNoThreadAndPostsNothingAfterTheClose) {
  SKIP_WITHOUT(kHouse);
  const int baseline = ThreadCountAfter(host_, [&] { Close(LoadAndWait(kWall)); });
  ASSERT_GT(baseline, 0);
  host_.ClearRecords();

  std::wstring house = kHouse;
  HWND viewer = exports_.listLoadW(host_.Parent(), house.data(), kDarkFlag);
  ASSERT_NE(viewer, nullptr);
  // Close once the load is meshing, which it may also have finished by then.
  EXPECT_TRUE(host_.PumpUntil(
      [&] {
        for (const host::ParentCommand& command : host_.Commands()) {
          if (LOWORD(command.wParam) >= 30) return true;
        }
        return false;
      },
      kLoadTimeoutMs))
      << "the load's progress never reached 30";
  CloseDuringTheLoad(viewer, baseline);

  viewer = exports_.listLoadW(host_.Parent(), house.data(), kDarkFlag);
  ASSERT_NE(viewer, nullptr);
  Close(viewer);
  const HMODULE module = host_.Module();
  host_.UnloadPlugin();
  ExpectThreadsEnd(baseline, "the load of the unloaded plugin");
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(module, &info, sizeof(info));
  EXPECT_EQ(info.State, MEM_FREE) << "the module stays mapped after its last thread ended";
}

TEST_F(SceneTest, LoadWhoseMessageIsLostStillCompletes) {
  std::wstring path = kWall;
  host_.SetDropLoadDone(true);  // as if the loader's post had failed
  HWND viewer = exports_.listLoadW(host_.Parent(), path.data(), kDarkFlag);
  ASSERT_NE(viewer, nullptr);
  host_.SetViewer(viewer);
  EXPECT_TRUE(host_.PumpUntil(
      [&] {
        host::PluginHost::ClearClipboard(host_.Parent());
        return exports_.listSendCommand(viewer, 1, 0) == 0;
      },
      kLoadTimeoutMs));
  ASSERT_EQ(host_.LoadDones().size(), 1u);  // seen by the host, never by the viewer
  host_.SetDropLoadDone(false);
  Close(viewer);
}

// Twenty load, copy and close cycles after two that make what lives as long as the process.
void RunLoadCloseCycles(PluginTest& test, host::PluginHost& pluginHost,
                        const std::function<HWND()>& load,
                        const std::function<void(HWND)>& copyAndClose) {
  const int threads = ThreadCountAfter(pluginHost, [&] {
    copyAndClose(load());
    copyAndClose(load());
  });
  const uint64_t privateBytes = host::ProcessPrivateBytes();
  ASSERT_GT(privateBytes, 0u) << "no memory figure: the growth check would see nothing";
  for (int cycle = 0; cycle < 20; ++cycle) {
    pluginHost.ClearRecords();
    HWND viewer = load();
    ASSERT_NE(viewer, nullptr);
    copyAndClose(viewer);
  }
  EXPECT_TRUE(
      pluginHost.PumpUntil([&] { return host::CountProcessThreads() <= threads; }, kLoadTimeoutMs))
      << "the closed viewers' threads have not ended";
  const int64_t growth = int64_t(host::ProcessPrivateBytes()) - int64_t(privateBytes);
  std::printf(
      "20 cycles: %d threads before and %d after, private bytes %llu KiB grew by %lld KiB\n",
      threads, host::CountProcessThreads(), static_cast<unsigned long long>(privateBytes / 1024),
      static_cast<long long>(growth / 1024));
  EXPECT_LT(growth, int64_t{8} << 20);
}

TEST_F(PluginTest, TwentyLoadAndCloseCyclesLeaveNoThreadsOrMemoryBehind) {
  RunLoadCloseCycles(
      *this, host_, [&] { return LoadAndWait(kWall); },
      [&](HWND viewer) {
        Copy(viewer);
        Close(viewer);
      });
}

TEST_F(SceneTest, TwentyCyclesWithOpenGlContextsAndTexturesLeaveNothingBehind) {
  RunLoadCloseCycles(
      *this, host_, [&] { return LoadAndWait(kWall); },
      [&](HWND viewer) {
        int code = 1;
        Copy(viewer, &code);
        EXPECT_EQ(code, 0);
        Close(viewer);
      });
}

TEST_F(PluginTest, BadFilesEndAsLoadsWithoutGeometry) {
  const std::pair<const char*, std::wstring> cases[] = {
      {"missing file", DataPath("does_not_exist.ifc")},
      {"empty file", DataPath("empty.ifc")},
      {"junk", DataPath("junk.ifc")},
      {"no geometry", DataPath("no_geometry.ifc")},
      {"malformed model", FixturePath("ifc/xbim/badly-formed.ifc")},
      {"a folder", Widen(std::string(VANTREL_TEST_DATA_DIR))},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    if (std::string(name) == "malformed model" && !Exists(path)) continue;
    host_.ClearRecords();
    HWND viewer = LoadAndWait(path);
    ASSERT_NE(viewer, nullptr);
    ASSERT_EQ(host_.LoadDones().size(), 1u);
    int code = 0;
    Copy(viewer, &code);
    if (std::string(name) != "malformed model") {
      EXPECT_EQ(code, 1) << "a fresh window without geometry has nothing to copy";
    }
    host_.PressKey(viewer, 'G');
    host_.PressKey(viewer, VK_HOME);
    SendMessageW(viewer, WM_PAINT, 0, 0);
    Close(viewer);
  }
}

TEST_F(SceneTest, HugeWindowSizeIsRefusedByTheCopyAndRecovers) {
  HWND viewer = LoadAndWait(kWall);
  ASSERT_NE(viewer, nullptr);
  SendMessageW(viewer, WM_SIZE, SIZE_RESTORED, MAKELPARAM(65535, 65535));
  int code = 0;
  Copy(viewer, &code);
  EXPECT_EQ(code, 1);
  SendMessageW(viewer, WM_SIZE, SIZE_RESTORED, MAKELPARAM(0, 0));
  const host::DibImage tiny = Copy(viewer, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(tiny.width, 1);
  EXPECT_EQ(tiny.height, 1);
  SendMessageW(viewer, WM_SIZE, SIZE_RESTORED, MAKELPARAM(101, 50));
  const host::DibImage narrow = Copy(viewer, &code);
  EXPECT_EQ(narrow.width, 101);
  EXPECT_EQ(narrow.Stride(), 304u);
  EXPECT_EQ(narrow.sizeImage, 304u * 50u);
  Close(viewer);
}

}  // namespace
