// The progress notification: its wParam layout and its posting.
#include "platform.h"

namespace platform {

uint64_t ProgressNotificationWParam(int32_t percent) {
  // MAKELONG yields a LONG; widening it to WPARAM extends its sign.
  uint32_t makeLong = (static_cast<uint32_t>(kProgressNotifyCode) << 16) |
                      static_cast<uint16_t>(static_cast<uint32_t>(percent));
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(makeLong)));
}

void PostProgressNotification(WindowHandle parent, WindowHandle viewer, int32_t percent,
                              const MessageObserver& observer) {
  WindowMessage message;
  message.target = parent;
  message.message = kCommandMessage;
  message.wParam = ProgressNotificationWParam(percent);
  message.lParam = static_cast<int64_t>(reinterpret_cast<intptr_t>(viewer));
  PostWindowMessage(message, observer);
}

}  // namespace platform
