/*
 * Pins the 64-bit value a progress notification carries, then follows one notification to an
 * observer, which must get it once, addressed to the parent and with the viewer in lParam. The
 * null window and the post with no observer are checked on their own.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform.h"

namespace platform {
namespace {

TEST(MessagesTest, ProgressWParamIsASignExtendedMakeLong) {
  struct Case {
    int32_t percent;
    uint64_t wParam;
  };
  // Worked for 30: 0x1E in the low word under the code 0xFFFE gives 0xFFFE001E, whose top bit is
  // set, so widening it as a signed value fills the upper half with ones.
  const Case cases[] =
      {
          {0, 0xFFFFFFFFFFFE0000ull},       {5, 0xFFFFFFFFFFFE0005ull},
          {30, 0xFFFFFFFFFFFE001Eull},      {100, 0xFFFFFFFFFFFE0064ull},
          {-1, 0xFFFFFFFFFFFEFFFFull},  // MAKELONG keeps the low word only
          {0x12345, 0xFFFFFFFFFFFE2345ull},
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    uint64_t wParam = ProgressNotificationWParam(c.percent);
    EXPECT_EQ(wParam, c.wParam);
    EXPECT_EQ(wParam & 0xFFFF, static_cast<uint16_t>(c.percent));
    EXPECT_EQ((wParam >> 16) & 0xFFFF, kProgressNotifyCode);
    EXPECT_EQ(wParam >> 32, 0xFFFFFFFFull);
  }
}

TEST(MessagesTest, ProgressNotificationReachesTheObserver) {
  std::vector<WindowMessage> seen;
  MessageObserver observer = [&](const WindowMessage& m) { seen.push_back(m); };
  // Only the two addresses matter: they differ, so a swap of target and lParam would show.
  int parent = 0, viewer = 0;
  PostProgressNotification(&parent, &viewer, 42, observer);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, &parent);
  EXPECT_EQ(seen[0].message, kCommandMessage);
  EXPECT_EQ(seen[0].wParam, 0xFFFFFFFFFFFE002Aull);
  EXPECT_EQ(seen[0].lParam, reinterpret_cast<intptr_t>(&viewer));
}

TEST(MessagesTest, ANullWindowHasNoParent) { EXPECT_EQ(ParentWindow(nullptr), nullptr); }

TEST(MessagesTest, PostingWithoutObserverToNoWindowIsHarmless) {
  WindowMessage message;
  message.message = kCommandMessage;
  PostWindowMessage(message, {});
}

}  // namespace
}  // namespace platform
