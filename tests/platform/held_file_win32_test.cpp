// A held file on Windows: nobody may write, shrink or delete it while it is held, and a file a
// writer holds is not held at all.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform.h"
#include "temp_files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class HeldFileWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream out(path_, std::ios::binary);
    out << "ISO-10303-21;\nDATA;\n#1=IFCWALL();\nENDSEC;\n";
  }

  HANDLE OpenForWriting() {
    return CreateFileW(path_.wstring().c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  test_support::TempFolder temp_{"held_win32"};
  const fs::path path_ = temp_.Path() / "held.ifc";
};

TEST_F(HeldFileWin32Test, NoWriterWhileHeld) {
  HeldFile file;
  ASSERT_EQ(file.Open(path_.u16string()), HoldStatus::kHeld);
  EXPECT_EQ(OpenForWriting(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileW(path_.wstring().c_str()));
  EXPECT_TRUE(file.Intact());
  file.Close();

  HANDLE writer = OpenForWriting();
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // The file a writer holds is read some other way, not held.
  EXPECT_EQ(file.Open(path_.u16string()), HoldStatus::kInUse);
  CloseHandle(writer);
  EXPECT_EQ(file.Open(path_.u16string()), HoldStatus::kHeld);
}

}  // namespace
}  // namespace platform
