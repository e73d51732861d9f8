// A mapped file that others shrink or rewrite while it is mapped: the reader never faults, and
// the mapping says it is no longer intact.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class MappedFilePosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() / (std::string("vantrel_mapped_") + info->name() + ".ifc");
    std::ofstream out(path_, std::ios::binary);
    content_.assign(size_t{5} << 16, 'x');
    for (size_t i = 0; i < content_.size(); i += 97) content_[i] = ';';
    out.write(content_.data(), static_cast<std::streamsize>(content_.size()));
  }
  void TearDown() override { fs::remove(path_); }

  fs::path path_;
  std::string content_;
};

TEST_F(MappedFilePosixTest, AShrunkFileReadsAsZerosPastItsNewEnd) {
  MappedFile file;
  ASSERT_EQ(file.Open(path_.string()), MapStatus::kMapped);
  const std::string_view bytes = file.Bytes();
  ASSERT_EQ(bytes, content_);
  fs::resize_file(path_, 1000);
  // Without the guard each of these reads past the new end ends the process with SIGBUS.
  size_t zeros = 0;
  for (size_t i = 0; i < bytes.size(); i += 4096) zeros += bytes[i] == '\0' ? 1 : 0;
  EXPECT_EQ(bytes.substr(0, 1000), content_.substr(0, 1000));
  EXPECT_GT(zeros, 0u);
  EXPECT_EQ(bytes.back(), '\0');
  EXPECT_FALSE(file.Intact());
  file.Close();

  // A mapping made afterwards sees the file as it now is.
  ASSERT_EQ(file.Open(path_.string()), MapStatus::kMapped);
  EXPECT_EQ(file.Bytes(), content_.substr(0, 1000));
  EXPECT_TRUE(file.Intact());
}

TEST_F(MappedFilePosixTest, AFileRewrittenOrGrownIsNoLongerIntact) {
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
    MappedFile file;
    ASSERT_EQ(file.Open(path_.string()), MapStatus::kMapped);
    ASSERT_TRUE(file.Intact());
    // A later modification time, whatever the clock's step.
    fs::last_write_time(path_, fs::last_write_time(path_) - std::chrono::seconds(10));
    {
      std::fstream out(path_, c.mode);
      out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    EXPECT_FALSE(file.Intact());
  }
}

TEST_F(MappedFilePosixTest, OtherBusErrorsStillEndTheProcess) {
  MappedFile file;
  ASSERT_EQ(file.Open(path_.string()), MapStatus::kMapped);
  // A bus error outside every mapping goes to the action there was before the guard.
  EXPECT_DEATH(raise(SIGBUS), "");
}

}  // namespace
}  // namespace platform
