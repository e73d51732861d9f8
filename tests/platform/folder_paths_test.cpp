// Where a file that a model names may be read: the model's folder, the resolution of a
// reference inside it, and the reading of a regular file whose final path stays inside.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform.h"
#include "temp_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace platform {
namespace {

TEST(FolderPathsTest, TheModelFolderIsThePathWithoutItsLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\models\\house.ifc", "C:\\models"},
      {"C:\\house.ifc", "C:\\"},
      {"C:house.ifc", "C:"},
      {"C:\\models\\\\house.ifc", "C:\\models"},
      {"\\\\server\\share\\house.ifc", "\\\\server\\share"},
      {"/home/u/house.ifc", "/home/u"},
      {"/house.ifc", "/"},
      {"dir/house.ifc", "dir"},
      {"house.ifc", ""},
      {"", ""},
  };
  for (const auto& [path, folder] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(PathParent(std::string_view(path)), folder);
    const std::u16string wide = Utf8ToUtf16(path);
    EXPECT_EQ(PathParent(std::u16string_view(wide)), Utf8ToUtf16(folder));
  }
}

TEST(FolderPathsTest, ReferencesResolveInsideTheFolderOrAreRefused) {
  const char* refused = nullptr;
  const std::pair<const char*, const char*> cases[] = {
      {"brick.png", "C:\\m\\brick.png"},
      {"Textures\\Brick.PNG", "C:\\m\\Textures\\Brick.PNG"},
      {"Textures/Brick.png", "C:\\m\\Textures\\Brick.png"},
      {"./a/./b//c.png", "C:\\m\\a\\b\\c.png"},
      {"a/../b.png", "C:\\m\\b.png"},
      // ".." never climbs above the folder.
      {"../b.png", "C:\\m\\b.png"},
      {"..\\..\\..\\Windows\\win.ini", "C:\\m\\Windows\\win.ini"},
      {"a/../../b.png", "C:\\m\\b.png"},
      // Anything that names a place of its own is tried by its base name only.
      {"C:\\Windows\\win.ini", "C:\\m\\win.ini"},
      {"c:/img/a.png", "C:\\m\\a.png"},
      {"D:a.png", refused},  // the base name "D:a.png" holds a colon
      {"\\Windows\\win.ini", "C:\\m\\win.ini"},
      {"/etc/passwd", "C:\\m\\passwd"},
      {"\\\\server\\share\\a.png", "C:\\m\\a.png"},
      {"\\\\?\\C:\\a.png", "C:\\m\\a.png"},
      {"\\\\.\\PhysicalDrive0", "C:\\m\\PhysicalDrive0"},
      {"file:///C:/img/a.png", "C:\\m\\a.png"},
      {"http://host/a.png", "C:\\m\\a.png"},
      {"http://host/a.png?x=1", refused},
      // Names Windows would open otherwise than as written.
      {"NUL", refused},
      {"nul.png", refused},
      {"CON.tar.gz", refused},
      {"sub/aux.png", refused},
      {"COM1.png", refused},
      {"lpt9", refused},
      {"Com\xC2\xB9.png", refused},
      {"NUL .png", refused},
      {"CONIN$", refused},
      {"COM10.png", "C:\\m\\COM10.png"},
      {"console.png", "C:\\m\\console.png"},
      {"a.png:stream", refused},
      {"sub:x/a.png", "C:\\m\\a.png"},  // a scheme
      {"sub/x:y.png", refused},
      {"s b/x.png", "C:\\m\\s b\\x.png"},
      {"a.png.", refused},
      {"a.png ", refused},
      {"dir./a.png", refused},
      {"a*.png", refused},
      {"a\x01.png", refused},
      {"", refused},
      {".", refused},
      {"..", refused},
      {"a/", "C:\\m\\a"},
      {"/", refused},
      {"C:\\", refused},
  };
  for (const auto& [reference, expected] : cases) {
    SCOPED_TRACE(reference);
    const std::optional<std::string> path = ResolvePathInFolder("C:\\m", reference);
    if (expected == nullptr) {
      EXPECT_FALSE(path.has_value()) << *path;
    } else {
      ASSERT_TRUE(path.has_value());
      EXPECT_EQ(*path, expected);
    }
  }
  // The folder's own separator, none doubled; with no folder nothing may be read.
  EXPECT_EQ(ResolvePathInFolder("/home/u/models", "t\\a.png"), "/home/u/models/t/a.png");
  EXPECT_EQ(ResolvePathInFolder("C:\\", "a.png"), "C:\\a.png");
  EXPECT_EQ(ResolvePathInFolder("/", "a.png"), "/a.png");
  EXPECT_FALSE(ResolvePathInFolder("", "a.png").has_value());
  // A NUL inside the reference is refused.
  EXPECT_FALSE(ResolvePathInFolder("/m", std::string_view("a\0b.png", 7)).has_value());
}

TEST(FolderPathsTest, OnlyRegularFilesInsideTheFolderWithinTheSizeAreRead) {
  test_support::TempFolder temp("folder_files");
  temp.Write("model/a.bin", "12345");
  temp.Write("model/empty.bin", "");
  temp.Write("model/sub/b.bin", "xyz");
  temp.Write("outside.bin", "outside");
  const std::string folder = (temp.Path() / "model").string();
  const std::string slash(1, std::filesystem::path::preferred_separator);
  struct Case {
    std::string path;
    uint64_t maxBytes;
    const char* bytes;  // null: refused
  };
  const Case cases[] = {
      {folder + slash + "a.bin", 5, "12345"},
      {folder + slash + "a.bin", 4, nullptr},
      {folder + slash + "sub" + slash + "b.bin", 100, "xyz"},
      {folder + slash + "empty.bin", 100, nullptr},
      {folder + slash + "missing.bin", 100, nullptr},
      {folder + slash + "sub", 100, nullptr},
      {(temp.Path() / "outside.bin").string(), 100, nullptr},
      {folder + slash + ".." + slash + "outside.bin", 100, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string bytes = "old";
    const bool read = ReadFileInsideFolder(folder, c.path, c.maxBytes, &bytes);
    EXPECT_EQ(read, c.bytes != nullptr);
    if (c.bytes != nullptr) {
      EXPECT_EQ(bytes, c.bytes);
    }
    // Probing alone gives the same answer.
    EXPECT_EQ(ReadFileInsideFolder(folder, c.path, c.maxBytes, nullptr), read);
  }
  EXPECT_FALSE(ReadFileInsideFolder((temp.Path() / "missing").string(), folder + slash + "a.bin",
                                    100, nullptr));
#ifndef _WIN32
  // Links are followed only to where they end: outside the folder they are refused.
  std::filesystem::create_symlink(temp.Path() / "outside.bin", temp.Path() / "model/link.bin");
  std::filesystem::create_symlink(temp.Path() / "model/a.bin", temp.Path() / "model/in.bin");
  EXPECT_FALSE(ReadFileInsideFolder(folder, folder + "/link.bin", 100, nullptr));
  EXPECT_TRUE(ReadFileInsideFolder(folder, folder + "/in.bin", 100, nullptr));
  // A FIFO would block an ordinary open until a writer comes; it is refused at once.
  const std::string fifo = folder + "/pipe.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReadFileInsideFolder(folder, fifo, 100, nullptr));
  // A folder given through a link is resolved before the comparison.
  std::filesystem::create_directory_symlink(temp.Path() / "model", temp.Path() / "alias");
  const std::string alias = (temp.Path() / "alias").string();
  EXPECT_TRUE(ReadFileInsideFolder(alias, alias + "/a.bin", 100, nullptr));
#endif
}

}  // namespace
}  // namespace platform
