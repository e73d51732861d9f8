// A model file held open on Windows: nobody may shrink or rewrite it until the load has read
// it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "model_internal.h"
#include "temp_files.h"
#include "wall_model.h"

namespace model {
namespace {

namespace fs = std::filesystem;

TEST(HeldLoadTest, NobodyShrinksAModelWhileItIsRead) {
  const test_support::TempFolder folder("locked_model");
  const fs::path path = folder.Path() / "locked.ifc";
  test_support::WriteFile(path, test_support::PaddedWallModel(256 << 10));
  int window = 0;
  RenderScene scene;
  LoadReport report;
  LoadOptions options;
  options.workerCount = 1;
  options.report = &report;
  options.tapeChunkSize = 4096;
  std::atomic<bool> tried{false};
  std::error_code shrinkError;
  options.observer = [&](const platform::WindowMessage& message) {
    if ((message.wParam & 0xFFFF) > 5 && !tried.exchange(true)) {
      fs::resize_file(path, 600, shrinkError);
    }
  };
  EXPECT_TRUE(LoadModel(path.u16string(), scene, &window, options));
  EXPECT_TRUE(report.textHeld);
  EXPECT_TRUE(tried.load());
  EXPECT_TRUE(shrinkError) << "the file could be shrunk while it was held";
  EXPECT_EQ(scene.meshes.size(), 2u);
  // Once the load has read the text, the file is free again.
  std::error_code error;
  fs::resize_file(path, 600, error);
  EXPECT_FALSE(error) << error.message();
}

}  // namespace
}  // namespace model
