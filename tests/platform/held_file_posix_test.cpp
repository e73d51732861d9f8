// A held file that others shrink, rewrite or grow while it is held: reads stay within the size
// taken at Open, and the file says it is no longer intact.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform.h"
#include "temp_files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class HeldFilePosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream out(path_, std::ios::binary);
    content_.assign(size_t{5} << 16, 'x');
    for (size_t i = 0; i < content_.size(); i += 97) content_[i] = ';';
    out.write(content_.data(), static_cast<std::streamsize>(content_.size()));
  }
  // A folder of the process's own: the presets run these tests side by side.
  test_support::TempFolder temp_{"held"};
  const fs::path path_ = temp_.Path() / "held.ifc";
  std::string content_;
};

TEST_F(HeldFilePosixTest, AShrunkFileReadsShortAndIsNoLongerIntact) {
  HeldFile file;
  ASSERT_EQ(file.Open(path_.string()), HoldStatus::kHeld);
  std::string block(4096, '\0');
  ASSERT_EQ(file.ReadAt(0, block.data(), block.size()), block.size());
  EXPECT_EQ(block, content_.substr(0, 4096));
  EXPECT_TRUE(file.Intact());
  fs::resize_file(path_, 1000);
  // The bytes the file lost are not there to read: the read comes short, and says so.
  EXPECT_EQ(file.ReadAt(500, block.data(), block.size()), 500u);
  EXPECT_EQ(block.substr(0, 500), content_.substr(500, 500));
  EXPECT_EQ(file.ReadAt(8192, block.data(), block.size()), 0u);
  EXPECT_FALSE(file.Intact());
  file.Close();

  // A file held afterwards is the file as it now is.
  ASSERT_EQ(file.Open(path_.string()), HoldStatus::kHeld);
  EXPECT_EQ(file.Size(), 1000u);
  EXPECT_TRUE(file.Intact());
}

TEST_F(HeldFilePosixTest, AFileRewrittenOrGrownIsNoLongerIntact) {
  struct Case {
    const char* name;
    std::ios::openmode mode;
    std::string bytes;
  };
  const Case cases[] = {
      {"rewritten in place", std::ios::binary | std::ios::in | std::ios::out, "changed"},
      {"grown", std::ios::binary | std::ios::app, "more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    HeldFile file;
    ASSERT_EQ(file.Open(path_.string()), HoldStatus::kHeld);
    ASSERT_TRUE(file.Intact());
    // A later modification time, whatever the clock's step.
    fs::last_write_time(path_, fs::last_write_time(path_) - std::chrono::seconds(10));
    {
      std::fstream out(path_, c.mode);
      out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    EXPECT_FALSE(file.Intact());
    // A grown file is still read within the size it had.
    EXPECT_EQ(file.Size(), content_.size());
    char tail[16];
    EXPECT_EQ(file.ReadAt(content_.size(), tail, sizeof tail), 0u);
  }
}

}  // namespace
}  // namespace platform
