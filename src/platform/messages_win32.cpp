// Window messages through the Windows message queue.
#include <windows.h>

#include "platform.h"

namespace platform {

WindowHandle ParentWindow(WindowHandle window) {
  if (window == nullptr) return nullptr;
  return GetParent(static_cast<HWND>(window));
}

void PostWindowMessage(const WindowMessage& message, const MessageObserver& observer) {
  if (observer) {
    observer(message);
    return;
  }
  // A null target would post to this thread's own queue.
  if (message.target == nullptr) return;
  PostMessageW(static_cast<HWND>(message.target), message.message,
               static_cast<WPARAM>(message.wParam), static_cast<LPARAM>(message.lParam));
}

}  // namespace platform
