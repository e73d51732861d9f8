/*
 * Writes real files into a temporary folder and reads them back in three ways: whole into a
 * string, by offset through ReadOnlyFile, and by offset through HeldFile, which several threads
 * share. The expected bytes are kept in memory and compared with what comes back, so lost,
 * repeated or translated bytes show up. Both file classes are also followed through move and
 * close, where the source of a move must act as closed. The last test checks the process's memory
 * counters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "temp_files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  // A folder of the process's own: the presets run these tests side by side.
  test_support::TempFolder temp_{"files"};
  // Must stay declared after temp_, because members are initialised in declaration order and this
  // one asks temp_ for its path.
  const fs::path folder_ = temp_.Path();

  // Writes `bytes` to the file `name` (UTF-16) in the test folder; returns its UTF-16 path.
  std::u16string Write(const std::u16string& name, const std::string& bytes) {
    fs::path path = folder_ / fs::path(name);
    // Binary mode keeps the bytes as given; text mode on Windows would turn each "\n" into "\r\n"
    // and break the size and content checks.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.u16string();
  }
};

TEST_F(FilesTest, ReadWholeFileByUtf8AndWidePath) {
  // The explicit length carries the content past its NUL byte; without it the string would end
  // after the first 15 bytes.
  std::string content("ISO-10303-21;\r\n\0\xFF tail", 21);
  std::u16string wide = Write(u"B\u00E2timent \u4E2D \U0001F3E0.ifc", content);
  std::string utf8 = Utf16ToUtf8(wide);

  // The old text must be replaced, not appended to, so the string starts out non-empty before each
  // read.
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
  // Ten bytes less the offset 7 leaves 3, although the buffer has room for 16.
  EXPECT_EQ(file.ReadAt(7, buffer, sizeof buffer), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(file.ReadAt(10, buffer, 4), 0u);
  // Cut to 32 bits, this offset would become 0 and the read would return 4 bytes instead of none.
  EXPECT_EQ(file.ReadAt(uint64_t{1} << 40, buffer, 4), 0u);
  EXPECT_EQ(file.ReadAt(2, buffer, 0), 0u);

  // The open file goes over to `moved`; the source then reports size -1 and reads nothing, while
  // the target still reads from the start.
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
  // `file` is still open here, so the removal succeeds only if its open mode lets others delete
  // the file. The error_code overload reports a failure instead of throwing.
  fs::remove(fs::path(path), error);
  EXPECT_FALSE(error) << error.message();
}

TEST_F(FilesTest, HeldFileReadsAtAnyOffsetFromSeveralThreads) {
  // Doubling 21 bytes 18 times gives 5,505,024, the first size that reaches 3 MiB.
  std::string content("ISO-10303-21;\r\n\0\xFF tail", 21);
  while (content.size() < (size_t{3} << 20)) content += content;
  std::u16string wide = Write(u"B\u00E2timent \U0001F3E0.ifc", content);
  HeldFile file;
  ASSERT_EQ(file.Open(std::u16string_view(wide)), HoldStatus::kHeld);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), content.size());
  // Eight readers at once, each through its own part in odd-sized blocks, as the tokenizer's
  // threads read.
  constexpr size_t kParts = 8;
  // Sized before the threads start and never resized while they run, so each thread can append to
  // its own element without a lock.
  std::vector<std::string> parts(kParts);
  std::vector<std::thread> readers;
  for (size_t k = 0; k < kParts; ++k) {
    readers.emplace_back([&, k] {
      // The end of part k is computed like the beginning of part k + 1, so the parts meet without
      // gap or overlap. With 5,505,024 bytes each part has 688,128, read as 55 full blocks and one
      // of 9,153.
      const uint64_t begin = content.size() * k / kParts;
      const uint64_t end = content.size() * (k + 1) / kParts;
      std::string block(12345, '\0');
      for (uint64_t at = begin; at < end;) {
        const size_t got =
            file.ReadAt(at, block.data(), std::min<uint64_t>(block.size(), end - at));
        // Without this a failed read would loop forever; the missing bytes then show in the
        // comparison of the joined text.
        if (got == 0) break;
        parts[k].append(block, 0, got);
        at += got;
      }
    });
  }
  // All readers must end before `parts` is read, and destroying a std::thread that was not joined
  // would terminate the process.
  for (std::thread& reader : readers) reader.join();
  std::string joined;
  for (const std::string& part : parts) joined += part;
  EXPECT_EQ(joined, content);
  EXPECT_TRUE(file.Intact());
  // A read that reaches the end gives what is left; one past it gives nothing, and neither is
  // a failure.
  char tail[64] = {};
  EXPECT_EQ(file.ReadAt(content.size() - 5, tail, sizeof tail), 5u);
  EXPECT_EQ(std::string(tail, 5), content.substr(content.size() - 5));
  EXPECT_EQ(file.ReadAt(content.size(), tail, sizeof tail), 0u);
  EXPECT_TRUE(file.Intact());

  // Unlike ReadOnlyFile, an emptied HeldFile gives size 0, not -1, and it no longer counts as
  // intact.
  HeldFile moved = std::move(file);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Size(), 0u);
  EXPECT_EQ(file.ReadAt(0, tail, sizeof tail), 0u);
  EXPECT_FALSE(file.Intact());
  EXPECT_EQ(moved.ReadAt(0, tail, 13), 13u);
  EXPECT_EQ(std::string(tail, 13), "ISO-10303-21;");
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());

  // A closed object can be opened again, this time by the UTF-8 form of the same path.
  ASSERT_EQ(moved.Open(Utf16ToUtf8(wide)), HoldStatus::kHeld);
  EXPECT_EQ(moved.Size(), content.size());
}

TEST_F(FilesTest, HeldFileRefusesWhatItCannotHold) {
  std::u16string empty = Write(u"empty.ifc", "");
  fs::create_directories(folder_ / "sub");
  struct Case {
    const char* name;
    std::u16string path;
    HoldStatus expected;
  };
  const Case cases[] = {
      {"missing", (folder_ / "missing.ifc").u16string(), HoldStatus::kCannotOpen},
      {"empty", empty, HoldStatus::kEmpty},
      {"folder", (folder_ / "sub").u16string(), HoldStatus::kCannotOpen},
      {"empty path", u"", HoldStatus::kCannotOpen},
      {"nul inside", std::u16string(u"a\0b", 3), HoldStatus::kCannotOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so no state from an earlier refusal can affect the next.
    HeldFile file;
    EXPECT_EQ(file.Open(std::u16string_view(c.path)), c.expected);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Size(), 0u);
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
