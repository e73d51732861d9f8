// Window messages without a window system: posts reach the observer only.
#include "platform.h"

namespace platform {

WindowHandle ParentWindow(WindowHandle window) { return window; }

void PostWindowMessage(const WindowMessage& message, const MessageObserver& observer) {
  if (observer) observer(message);
}

}  // namespace platform
