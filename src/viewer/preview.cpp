// Thumbnail loads: one model at a time on the preview thread, each request waiting for it at
// most its own time-out, and the premultiplied pixels of the rendered thumbnail.
#include <algorithm>
#include <chrono>

#include "viewer.h"

namespace viewer {

namespace {

using Clock = std::chrono::steady_clock;

// What is left of the wait that ends at `deadline`, in whole milliseconds (0 once past).
uint32_t RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0u : static_cast<uint32_t>(left);
}

}  // namespace

void PremultiplyToBgra(std::span<const uint8_t> rgba, uint8_t* bgra) {
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const uint32_t alpha = rgba[i + 3];
    bgra[i] = static_cast<uint8_t>(rgba[i + 2] * alpha / 255);
    bgra[i + 1] = static_cast<uint8_t>(rgba[i + 1] * alpha / 255);
    bgra[i + 2] = static_cast<uint8_t>(rgba[i] * alpha / 255);
    bgra[i + 3] = static_cast<uint8_t>(alpha);
  }
}

PreviewLoader::PreviewLoader(
    std::function<bool(std::u16string_view path, model::RenderScene& scene)> loadModel,
    uint32_t waitMs)
    : loadModel_(std::move(loadModel)), waitMs_(waitMs) {}

PreviewLoader::~PreviewLoader() {
  if (freeing_.Joinable()) freeing_.Join();
  if (thread_.Joinable()) thread_.Join();
}

bool PreviewLoader::Load(std::u16string path, const std::function<void(PreviewLoadResult&)>& use) {
  return Load(
      std::move(path), [] {}, use);
}

bool PreviewLoader::Load(std::u16string path, const std::function<void()>& whileLoading,
                         const std::function<void(PreviewLoadResult&)>& use) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs_);
  std::unique_lock<std::timed_mutex> lock(requestMutex_, std::defer_lock);
  if (!lock.try_lock_until(deadline)) return false;
  if (thread_.Joinable()) {
    // A thread whose load has ended only frees its scene (every request releases its result
    // on the way out), which takes tens of milliseconds for a large model: it goes on beside
    // this load, joined before the request returns. A load that timed out may still run: it is
    // waited for only within this request's time.
    if (last_ != nullptr && last_->done.WaitFor(0)) {
      if (freeing_.Joinable()) freeing_.Join();
      freeing_ = std::move(thread_);
    } else if (!thread_.JoinFor(RemainingMs(deadline))) {
      return false;
    }
  }
  last_.reset();
  struct JoinFreeing {
    ModuleThread& thread;
    ~JoinFreeing() {
      if (thread.Joinable()) thread.Join();
    }
  } joinFreeing{freeing_};

  std::shared_ptr<PreviewLoadResult> result = std::make_shared<PreviewLoadResult>();
  if (!result->done.Valid() || !result->released.Valid()) return false;
  // The thread keeps its own reference and path: after a time-out it ends alone and frees both.
  // Freeing a large scene takes tens of milliseconds, which the thread spends after the request
  // has its bitmap.
  thread_ = LaunchModuleThread([result, path = std::move(path), loadModel = loadModel_]() mutable {
    try {
      result->loaded = loadModel(path, result->scene);
    } catch (...) {
      result->loaded = false;
    }
    result->done.Set();
    result->released.Wait();
    model::ResetRenderScene(result->scene);
    result.reset();
  });
  if (!thread_.Joinable()) return false;
  last_ = result;
  // Every way out of the request lets the thread go on to its end. The request reads nothing of
  // the result after this; both keep their references, so the events outlive every use.
  struct Release {
    PreviewLoadResult& result;
    ~Release() { result.released.Set(); }
  } release{*result};
  whileLoading();
  // Nothing of the result is read before the event, which publishes the load's writes.
  if (!result->done.WaitFor(RemainingMs(deadline))) return false;
  if (!result->loaded || result->scene.meshes.empty()) return false;
  use(*result);
  return true;
}

void PreviewLoader::DetachThread() {
  freeing_.Detach();
  thread_.Detach();
}

}  // namespace viewer
