// The loader thread's body and the memory sampler beside it.
#include <algorithm>
#include <chrono>
#include <exception>
#include <new>

#include "viewer.h"

namespace viewer {

namespace {
constexpr size_t kSamplerStackBytes = size_t{64} << 10;
}  // namespace

bool SamplerSwitch::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

bool SamplerSwitch::Pause(uint32_t periodMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return !running_; });
  return running_;
}

void SamplerSwitch::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  stopped_.notify_all();
}

void ProgressRelay::Put(const platform::WindowMessage& message) {
  const size_t at = put_.load(std::memory_order_relaxed);
  if (at == kRoom) return;
  messages_[at] = message;
  put_.store(at + 1, std::memory_order_release);
}

void ProgressRelay::PostPut(const std::atomic<bool>* stop,
                            const std::function<void(const platform::WindowMessage&)>& post,
                            std::mutex* postMutex) {
  const size_t put = put_.load(std::memory_order_acquire);
  for (; posted_ < put; ++posted_) {
    // Tested right before each post, under the lock the window sets the stop under, so that a
    // window destroyed meanwhile gets nothing more.
    std::unique_lock<std::mutex> lock;
    if (postMutex != nullptr) lock = std::unique_lock<std::mutex>(*postMutex);
    if (stop != nullptr && stop->load()) {
      posted_ = put;
      return;
    }
    post(messages_[posted_]);
  }
}

void Loader::SampleMemoryPeak(SamplerSwitch& running, uint64_t& peak, ProgressRelay* progress,
                              const std::atomic<bool>* stop, std::mutex* postMutex) const {
  auto sample = [&] {
    peak = std::max(peak, services_.workingSetBytes());
    if (progress != nullptr) progress->PostPut(stop, services_.postMessage, postMutex);
  };
  // The first sample does not wait for the switch: a load that ends before this thread runs
  // is still sampled twice besides the baseline.
  sample();
  while (running.Pause(services_.samplerPeriodMs)) sample();
  // The last sample also posts what the load put last, before its load-done message.
  sample();
}

LoadEnd Loader::Run(platform::WindowHandle viewer, std::u16string_view path, PluginState* state,
                    uint32_t generation) const {
  const int64_t start = services_.clockNs();
  const uint64_t baseline = services_.workingSetBytes();
  uint64_t peak = baseline;
  SamplerSwitch running;
  ProgressRelay progress;
  platform::Thread sampler;
  const bool relayed = static_cast<bool>(services_.postMessage);
  try {
    sampler = platform::LaunchThread(
        [&] {
          SampleMemoryPeak(running, peak, relayed ? &progress : nullptr, &state->loadStop,
                           &state->progressPostMutex);
        },
        kSamplerStackBytes);
  } catch (...) {
  }
  // Without the sampler's thread the load posts its progress itself.
  platform::MessageObserver relay;
  if (relayed && sampler.Joinable()) {
    relay = [&progress](const platform::WindowMessage& message) { progress.Put(message); };
  }

  try {
    services_.loadModel(path, state->scene, viewer, &state->loadStop, relay);
  } catch (...) {
    // Whatever the load built before it failed is not a model.
    try {
      model::ResetRenderScene(state->scene);
    } catch (...) {
    }
  }

  const int64_t end = services_.clockNs();
  state->loadTimeMs = static_cast<double>((end - start) / 1000000);
  running.Stop();
  if (sampler.Joinable()) {
    sampler.Join();
  } else {
    peak = std::max(peak, services_.workingSetBytes());
  }
  state->peakMemoryBytes = peak >= baseline ? peak - baseline : 0;

  state->finishedGeneration.store(generation);
  int32_t expected = kLoadRunning;
  if (state->loadState.compare_exchange_strong(expected, kLoadDone)) {
    // From here on the record belongs to the window; only the arguments are used.
    return services_.postLoadDone(viewer, generation) ? LoadEnd::kPosted : LoadEnd::kPostFailed;
  }
  if (expected == kLoadWindowGone) {
    DeletePluginState(state);
    return LoadEnd::kFreed;
  }
  return LoadEnd::kDiscarded;
}

bool Loader::Start(platform::WindowHandle viewer, std::u16string path, PluginState& state,
                   uint32_t generation) const {
  try {
    PluginState* record = &state;
    ModuleThread thread =
        LaunchModuleThread([loader = *this, viewer, path = std::move(path), record, generation] {
          loader.Run(viewer, path, record, generation);
        });
    if (!thread.Joinable()) return false;
    state.loaderThread = std::move(thread);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace viewer
