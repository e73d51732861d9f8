// Waiting for what another thread of a test does: the event is polled, and the time limit only
// guards against a hang, long past what any machine takes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace test_support {

constexpr uint32_t kHangGuardMs = 60000;

// Polls `done` until it holds; false, with a failure naming `what`, once the guard has run out.
inline bool WaitUntil(const std::function<bool()>& done, const std::string& what) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "gave up waiting for " << what;
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

}  // namespace test_support
