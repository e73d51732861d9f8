// The hardware thread count as reported, with the value tests inject in its place.
#include <atomic>
#include <thread>

#include "platform.h"

namespace platform {
namespace {

// -1: nothing injected. Read by every load, written by tests between loads.
std::atomic<int64_t> injectedThreadCount{-1};

}  // namespace

uint32_t ReportedHardwareThreadCount() {
  const int64_t injected = injectedThreadCount.load();
  if (injected >= 0) return static_cast<uint32_t>(injected);
  return std::thread::hardware_concurrency();
}

void InjectHardwareThreadCount(std::optional<uint32_t> count) {
  injectedThreadCount.store(count ? static_cast<int64_t>(*count) : -1);
}

}  // namespace platform
