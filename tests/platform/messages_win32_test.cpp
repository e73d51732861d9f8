// The real posting of progress notifications between two windows of this thread.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform.h"

namespace platform {
namespace {

// No message loop runs here: what is posted stays in the thread's queue until a test takes it out.
class WindowPair : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VantrelPlatformTestWindow";
    // When both tests run in one process the second registration fails, as the name is taken. The
    // result is not looked at, since the first registration still serves.
    RegisterClassW(&windowClass);
    parent_ = CreateWindowExW(0, windowClass.lpszClassName, L"parent", WS_OVERLAPPED, 0, 0, 10, 10,
                              nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(parent_, nullptr);
    viewer_ = CreateWindowExW(0, windowClass.lpszClassName, L"viewer", WS_CHILD, 0, 0, 5, 5,
                              parent_, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(viewer_, nullptr);
  }
  void TearDown() override {
    // The child goes first, because destroying the parent would destroy it too and leave a dead
    // handle here.
    if (viewer_) DestroyWindow(viewer_);
    if (parent_) DestroyWindow(parent_);
  }

  HWND parent_ = nullptr;
  HWND viewer_ = nullptr;
};

TEST_F(WindowPair, ProgressIsPostedToTheParentAsCommand) {
  ASSERT_EQ(ParentWindow(viewer_), parent_);
  PostProgressNotification(ParentWindow(viewer_), viewer_, 37, {});
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, parent_, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(message.hwnd, parent_);
  EXPECT_EQ(LOWORD(message.wParam), 37);
  EXPECT_EQ(HIWORD(message.wParam), 0xFFFE);
  EXPECT_EQ(static_cast<uint64_t>(message.wParam), 0xFFFFFFFFFFFE0025ull);
  EXPECT_EQ(reinterpret_cast<HWND>(message.lParam), viewer_);
  // A null window searches all windows of the thread, and the first peek removed its message, so a
  // hit would be a second post.
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_COMMAND, WM_COMMAND, PM_REMOVE));
}

TEST_F(WindowPair, ANullTargetPostsNothing) {
  PostProgressNotification(nullptr, viewer_, 5, {});
  MSG message;
  // A null window also matches messages posted to the thread itself, which is where PostMessageW
  // puts one without a target.
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_COMMAND, WM_COMMAND, PM_REMOVE));
}

}  // namespace
}  // namespace platform
