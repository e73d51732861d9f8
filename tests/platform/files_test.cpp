#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() / (std::string("vantrel_files_") + info->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Writes `bytes` to the file `name` (UTF-16) in the test folder; returns its UTF-16 path.
  std::u16string Write(const std::u16string& name, const std::string& bytes) {
    fs::path path = folder_ / fs::path(name);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.u16string();
  }

  fs::path folder_;
};

TEST_F(FilesTest, ReadWholeFileByUtf8AndWidePath) {
  std::string content("ISO-10303-21;\r\n\0\xFF tail", 21);
  std::u16string wide = Write(u"B\u00E2timent \u4E2D \U0001F3E0.ifc", content);
  std::string utf8 = Utf16ToUtf8(wide);

  std::string bytes = "stale";
  ASSERT_EQ(ReadWholeFile(std::u16string_view(wide), bytes), FileReadStatus::kRead);
  EXPECT_EQ(bytes, content);
  bytes = "stale";
  ASSERT_EQ(ReadWholeFile(std::string_view(utf8), bytes), FileReadStatus::kRead);
  EXPECT_EQ(bytes, content);
}

TEST_F(FilesTest, FailedReadsLeaveNoBytes) {
  std::u16string empty = Write(u"empty.ifc", "");
  std::u16string folder = (folder_ / "sub").u16string();
  fs::create_directories(folder_ / "sub");
  struct Case {
    const char* name;
    std::u16string path;
    FileReadStatus expected;
  };
  const Case cases[] = {
      {"missing", (folder_ / "missing.ifc").u16string(), FileReadStatus::kCannotOpen},
      {"empty", empty, FileReadStatus::kEmpty},
      {"folder", folder, FileReadStatus::kCannotOpen},
      {"empty path", u"", FileReadStatus::kCannotOpen},
      {"nul inside", std::u16string(u"a\0b", 3), FileReadStatus::kCannotOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = "stale";
    EXPECT_EQ(ReadWholeFile(std::u16string_view(c.path), bytes), c.expected);
    EXPECT_TRUE(bytes.empty());
  }
}

TEST_F(FilesTest, ReadAtStopsAtTheEnd) {
  std::u16string path = Write(u"ten.bin", "0123456789");
  ReadOnlyFile file;
  ASSERT_TRUE(file.Open(std::u16string_view(path)));
  EXPECT_EQ(file.Size(), 10);
  char buffer[16] = {};
  EXPECT_EQ(file.ReadAt(7, buffer, sizeof buffer), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(file.ReadAt(10, buffer, 4), 0u);
  EXPECT_EQ(file.ReadAt(uint64_t{1} << 40, buffer, 4), 0u);
  EXPECT_EQ(file.ReadAt(2, buffer, 0), 0u);

  ReadOnlyFile moved = std::move(file);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Size(), -1);
  EXPECT_EQ(file.ReadAt(0, buffer, 4), 0u);
  EXPECT_EQ(moved.ReadAt(0, buffer, 4), 4u);
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
}

TEST_F(FilesTest, AnOpenFileCanBeReplacedAndDeletedByOthers) {
  std::u16string path = Write(u"shared.ifc", "abc");
  ReadOnlyFile file;
  ASSERT_TRUE(file.Open(std::u16string_view(path)));
  // Another program writing the file meanwhile must still be able to open it.
  std::ofstream writer(fs::path(path), std::ios::binary | std::ios::app);
  EXPECT_TRUE(writer.is_open());
  writer.close();
  std::error_code error;
  fs::remove(fs::path(path), error);
  EXPECT_FALSE(error) << error.message();
}

TEST_F(FilesTest, MappedFileLendsTheBytesInPlace) {
  std::string content("ISO-10303-21;\r\n\0\xFF tail", 21);
  std::u16string wide = Write(u"B\u00E2timent \U0001F3E0.ifc", content);
  MappedFile file;
  ASSERT_EQ(file.Open(std::u16string_view(wide)), MapStatus::kMapped);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Bytes(), content);
  EXPECT_TRUE(file.Intact());
  // Released pages come back from the file when read again.
  file.Release(0, content.size());
  EXPECT_EQ(file.Bytes(), content);

  MappedFile moved = std::move(file);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Bytes().empty());
  EXPECT_FALSE(file.Intact());
  EXPECT_EQ(moved.Bytes(), content);
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
  EXPECT_TRUE(moved.Bytes().empty());

  ASSERT_EQ(moved.Open(Utf16ToUtf8(wide)), MapStatus::kMapped);
  EXPECT_EQ(moved.Bytes(), content);
}

TEST_F(FilesTest, MappedFileRefusesWhatItCannotMap) {
  std::u16string empty = Write(u"empty.ifc", "");
  fs::create_directories(folder_ / "sub");
  struct Case {
    const char* name;
    std::u16string path;
    MapStatus expected;
  };
  const Case cases[] = {
      {"missing", (folder_ / "missing.ifc").u16string(), MapStatus::kCannotOpen},
      {"empty", empty, MapStatus::kEmpty},
      {"folder", (folder_ / "sub").u16string(), MapStatus::kCannotOpen},
      {"empty path", u"", MapStatus::kCannotOpen},
      {"nul inside", std::u16string(u"a\0b", 3), MapStatus::kCannotOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MappedFile file;
    EXPECT_EQ(file.Open(std::u16string_view(c.path)), c.expected);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Bytes().empty());
  }
}

TEST_F(FilesTest, WorkingSetIsKnown) {
  // A page touched now is part of the working set, and the peak is at least what is resident.
  std::vector<char> touched(size_t{4} << 20, 1);
  const uint64_t now = WorkingSetBytes();
  EXPECT_GE(now, touched.size());
  EXPECT_GE(PeakWorkingSetBytes(), now / 2);
}

}  // namespace
}  // namespace platform
