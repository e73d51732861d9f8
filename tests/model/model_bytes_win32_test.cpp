// Progress notifications between real windows: the parent taken when the load starts, and the
// viewer's stop flag.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <vector>

#include "model.h"

namespace model {
namespace {

class ProgressWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VantrelProgressTestWindow";
    RegisterClassW(&windowClass);
    for (HWND* parent : {&host_, &otherHost_}) {
      *parent = CreateWindowExW(0, windowClass.lpszClassName, L"host", WS_OVERLAPPED, 0, 0, 10, 10,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
      ASSERT_NE(*parent, nullptr);
    }
    viewer_ = CreateWindowExW(0, windowClass.lpszClassName, L"viewer", WS_CHILD, 0, 0, 5, 5, host_,
                              nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(viewer_, nullptr);
  }
  void TearDown() override {
    for (HWND window : {viewer_, host_, otherHost_}) {
      if (window && IsWindow(window)) DestroyWindow(window);
    }
  }

  // The percentages waiting in `window`'s queue, oldest first; each also checks its layout.
  std::vector<int> Drain(HWND window) {
    std::vector<int> percents;
    MSG message;
    while (PeekMessageW(&message, window, WM_COMMAND, WM_COMMAND, PM_REMOVE)) {
      EXPECT_EQ(HIWORD(message.wParam), 0xFFFE);
      EXPECT_EQ(static_cast<uint64_t>(message.wParam) >> 32, 0xFFFFFFFFull);
      EXPECT_EQ(reinterpret_cast<HWND>(message.lParam), viewer_);
      percents.push_back(LOWORD(message.wParam));
    }
    return percents;
  }

  HWND host_ = nullptr;
  HWND otherHost_ = nullptr;
  HWND viewer_ = nullptr;
};

TEST_F(ProgressWindows, PostsGoToTheParentFoundWhenTheLoadStarted) {
  ProgressReporter reporter(viewer_);
  reporter.ReportProgress(0);
  reporter.ReportProgress(5);
  reporter.ReportProgress(5);
  // The viewer moving to another parent does not move the reports.
  SetParent(viewer_, otherHost_);
  reporter.ReportProgress(30);
  EXPECT_EQ(Drain(host_), (std::vector<int>{0, 5, 30}));
  EXPECT_TRUE(Drain(otherHost_).empty());
}

TEST_F(ProgressWindows, ADestroyedViewerStopsThePosts) {
  std::atomic<bool> windowGone{false};
  ProgressReporter reporter(viewer_, &windowGone);
  reporter.ReportProgress(0);
  DestroyWindow(viewer_);
  windowGone = true;  // as the viewer does when its window is destroyed
  reporter.ReportProgress(50);
  reporter.ReportProgress(100);
  EXPECT_EQ(Drain(host_), (std::vector<int>{0}));
}

}  // namespace
}  // namespace model
