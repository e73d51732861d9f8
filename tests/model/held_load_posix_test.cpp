// A model file that shrinks while the load reads it: the load ends with its error line and an
// empty scene, and the process goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "log_capture.h"
#include "model_internal.h"
#include "temp_files.h"
#include "wall_model.h"

namespace model {
namespace {

namespace fs = std::filesystem;

TEST(HeldLoadTest, AModelThatShrinksWhileItIsReadFailsWithAnErrorLine) {
  const test_support::TempFolder folder("shrinking_model");
  const fs::path path = folder.Path() / "shrinking.ifc";
  test_support::WriteFile(path, test_support::PaddedWallModel(256 << 10));
  const std::u16string widePath = platform::Utf8ToUtf16(path.string());
  int window = 0;

  RenderScene intact;
  LoadReport intactReport;
  LoadOptions options;
  options.workerCount = 1;
  options.report = &intactReport;
  ASSERT_TRUE(LoadModel(widePath, intact, &window, options));
  EXPECT_TRUE(intactReport.textHeld);
  EXPECT_EQ(intact.meshes.size(), 2u);

  test_support::LogCapture log(spdlog::level::warn);
  RenderScene scene;
  LoadReport report;
  options.report = &report;
  // Blocks of 4 KiB, so that the progress of the text's first pass runs while most of the
  // file is still unread; the file loses all but its first lines there.
  options.tapeChunkSize = 4096;
  std::atomic<bool> shrunk{false};
  options.observer = [&](const platform::WindowMessage& message) {
    if ((message.wParam & 0xFFFF) > 5 && !shrunk.exchange(true)) fs::resize_file(path, 600);
  };
  EXPECT_FALSE(LoadModel(widePath, scene, &window, options));
  EXPECT_TRUE(shrunk.load());
  EXPECT_TRUE(report.textHeld);
  EXPECT_TRUE(scene.meshes.empty());
  EXPECT_TRUE(log.Contains("[RunLoadPipeline()] " + path.string() + " changed while it was read"));
}

}  // namespace
}  // namespace model
