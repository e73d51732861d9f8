// Thumbnails seen from the host: the size cap, the premultiplied pixels, the refusals, a model of
// curves only, a large file of little geometry, and requests from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "plugin_support.h"
#include "temp_files.h"

namespace {

using namespace plugin_support;

const std::wstring kBadlyFormed = FixturePath("ifc/xbim/badly-formed.ifc");
const std::wstring kSegmentedCurve = FixturePath("ifc/sample-models/segmented-reference-curve.ifc");
const std::wstring kCurvesOnly = DataPath("curves_only.ifc");

struct PixelCounts {
  size_t drawn = 0;             // alpha above 0
  size_t notPremultiplied = 0;  // a colour byte above alpha
  double meanX = 0.0;           // of the drawn pixels, as a fraction of the width
};

PixelCounts CountPixels(const host::Thumbnail& thumbnail) {
  PixelCounts counts;
  double sumX = 0.0;
  for (size_t i = 0; i + 3 < thumbnail.bgra.size(); i += 4) {
    const uint8_t alpha = thumbnail.bgra[i + 3];
    if (alpha > 0) {
      ++counts.drawn;
      sumX += static_cast<double>((i / 4) % static_cast<size_t>(thumbnail.width));
    }
    counts.notPremultiplied +=
        thumbnail.bgra[i] > alpha || thumbnail.bgra[i + 1] > alpha || thumbnail.bgra[i + 2] > alpha;
  }
  if (counts.drawn > 0) counts.meanX = sumX / static_cast<double>(counts.drawn) / thumbnail.width;
  return counts;
}

// The export's thumbnail of `path`, read and deleted; false when it gave none.
bool Thumbnail(const host::PluginExports& exports, const std::wstring& path, int width, int height,
               host::Thumbnail& thumbnail) {
  std::wstring copy = path;
  HBITMAP bitmap = exports.listGetPreviewBitmapW(copy.data(), width, height, nullptr, 0);
  if (bitmap == nullptr) return false;
  const bool read = host::PluginHost::ReadThumbnail(bitmap, thumbnail);
  EXPECT_TRUE(read);
  DeleteObject(bitmap);
  return read;
}

TEST_F(PluginTest, ThumbnailIsCappedAt4096AndPremultiplied) {
  SKIP_WITHOUT(kHouse);
  host::Thumbnail thumbnail;
  ASSERT_TRUE(Thumbnail(exports_, kHouse, 5000, 300, thumbnail));
  EXPECT_EQ(thumbnail.width, 4096);
  EXPECT_EQ(thumbnail.height, 300);
  EXPECT_EQ(thumbnail.bitCount, 32);
  ASSERT_EQ(thumbnail.bgra.size(), size_t{4096} * 300 * 4);
  const PixelCounts counts = CountPixels(thumbnail);
  EXPECT_EQ(counts.notPremultiplied, 0u);
  // The 45 degree field of view is vertical: the house is 300 pixels high in the middle.
  EXPECT_GT(counts.drawn, size_t{300} * 300 / 10) << "the house is not drawn";
  EXPECT_NEAR(counts.meanX, 0.5, 0.05);

  ASSERT_TRUE(Thumbnail(exports_, kHouse, 64, 5000, thumbnail));
  EXPECT_EQ(thumbnail.width, 64);
  EXPECT_EQ(thumbnail.height, 4096);
  char ansi[MAX_PATH];
  WideCharToMultiByte(CP_ACP, 0, kHouse.c_str(), -1, ansi, MAX_PATH, nullptr, nullptr);
  HBITMAP bitmap = exports_.listGetPreviewBitmap(ansi, 32, 24, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_TRUE(host::PluginHost::ReadThumbnail(bitmap, thumbnail));
  EXPECT_EQ(thumbnail.width, 32);
  DeleteObject(bitmap);
}

TEST_F(PluginTest, BadRequestsAndModelsWithoutGeometryGiveNoThumbnail) {
  std::wstring wall = kWall;
  for (auto [width, height] : {std::pair{0, 64}, {64, 0}, {-5, 64}, {64, -1}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    EXPECT_EQ(exports_.listGetPreviewBitmapW(wall.data(), width, height, nullptr, 0), nullptr);
  }
  EXPECT_EQ(exports_.listGetPreviewBitmapW(nullptr, 64, 64, nullptr, 0), nullptr);
  char emptyAnsi[] = "";
  EXPECT_EQ(exports_.listGetPreviewBitmap(emptyAnsi, 64, 64, nullptr, 0), nullptr);
  host::Thumbnail thumbnail;
  for (const std::wstring& path :
       {kBadlyFormed, DataPath("empty.ifc"), DataPath("junk.ifc"), DataPath("no_geometry.ifc"),
        DataPath("does_not_exist.ifc"), Widen(std::string(VANTREL_TEST_DATA_DIR))}) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    if (!Exists(path) && path == kBadlyFormed) continue;
    EXPECT_FALSE(Thumbnail(exports_, path, 64, 64, thumbnail));
  }
  // The module still gives thumbnails afterwards.
  EXPECT_TRUE(Thumbnail(exports_, kWall, 64, 64, thumbnail));
}

TEST_F(PluginTest, ModelOfCurvesOnlyGivesAThumbnailOfItsLines) {
  host::Thumbnail thumbnail;
  ASSERT_TRUE(Thumbnail(exports_, kCurvesOnly, 128, 128, thumbnail));
  EXPECT_GT(CountPixels(thumbnail).drawn, 20u);
  EXPECT_EQ(CountPixels(thumbnail).notPremultiplied, 0u);
}

TEST_F(PluginTest, AlignmentCurvesGiveAThumbnailOnceTheyLoad) {
  SKIP_WITHOUT(kSegmentedCurve);
  // The alignment model shows its curves once its geometry loads at all.
  HWND viewer = LoadAndWait(kSegmentedCurve);
  ASSERT_NE(viewer, nullptr);
  int code = 1;
  Copy(viewer, &code);
  Close(viewer);
  if (code != 0) GTEST_SKIP() << "segmented-reference-curve.ifc loads no geometry yet";
  host::Thumbnail thumbnail;
  ASSERT_TRUE(Thumbnail(exports_, kSegmentedCurve, 128, 128, thumbnail));
  EXPECT_GT(CountPixels(thumbnail).drawn, 20u);
}

// A file large enough for drawing contexts to be made beside its load, whose geometry then needs
// only the request's own: the thumbnail is the one of the same wall without the padding.
TEST_F(PluginTest, LargeFileOfLittleGeometryGivesTheThumbnailOfItsGeometry) {
  std::ifstream in(std::filesystem::path(kWall), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind("ENDSEC;");
  ASSERT_NE(end, std::string::npos);
  std::string padding;
  const std::string value(200, 'x');
  for (uint32_t id = 1'000'000; padding.size() < (40u << 20); ++id) {
    padding += "#" + std::to_string(id) + "=IFCLABEL('" + value + "');\n";
  }
  text.insert(end, padding);
  const test_support::TempFolder folder("large_padded_wall");
  const std::filesystem::path large = folder.Write("model.ifc", text);
  host::Thumbnail plain;
  host::Thumbnail padded;
  ASSERT_TRUE(Thumbnail(exports_, kWall, 256, 192, plain));
  ASSERT_TRUE(Thumbnail(exports_, large.wstring(), 256, 192, padded));
  EXPECT_GT(CountPixels(padded).drawn, 100u);
  EXPECT_EQ(padded.bgra, plain.bgra);
}

TEST_F(PluginTest, ThumbnailsFromOtherThreadsOneOrTwoAtATime) {
  host::Thumbnail first;
  std::thread single([&] { EXPECT_TRUE(Thumbnail(exports_, kWall, 96, 64, first)); });
  single.join();
  EXPECT_EQ(first.width, 96);

  std::atomic<int> made{0};
  std::vector<host::Thumbnail> images(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] { made += Thumbnail(exports_, kWall, 96, 64, images[t]); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(made.load(), 2);
  EXPECT_EQ(images[0].bgra, first.bgra);
  EXPECT_EQ(images[1].bgra, first.bgra);
}

}  // namespace
