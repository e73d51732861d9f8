// The tokenizer's source over the model text and the progress notifications of a load.
#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "model.h"

namespace model {

ProgressReporter::ProgressReporter(platform::WindowHandle viewer, const std::atomic<bool>* stop,
                                   platform::MessageObserver observer)
    : viewer_(viewer),
      parent_(platform::ParentWindow(viewer)),
      stop_(stop),
      observer_(std::move(observer)) {}

void ProgressReporter::ReportProgress(int32_t percent) {
  if (viewer_ == nullptr) return;
  // Most reports repeat the last percentage and take no lock.
  if (percent <= lastPercent_.load()) return;
  std::lock_guard<std::mutex> lock(postMutex_);
  if (percent <= lastPercent_.load()) return;
  lastPercent_.store(percent);
  // Tested right before the post, so a window destroyed meanwhile is seen.
  if (stop_ != nullptr && stop_->load()) return;
  platform::PostProgressNotification(parent_, viewer_, percent, observer_);
}

namespace {

// The block of the text a read at `offset` yields, with the progress of the first pass. Every
// byte lent is counted, on whichever thread: the tape's first pass over the text (its line
// count, or the parts it tokenises at once) lends each byte once, so the first `length` bytes
// lent measure that pass and later reads report nothing.
std::string_view ModelBlock(std::string_view modelText, std::atomic<uint64_t>& lentBytes,
                            ProgressReporter& reporter, uint64_t offset, uint64_t maxCount) {
  uint64_t length = modelText.size();
  if (offset >= length) return {};
  // The count is 32-bit: a larger request gets a shorter block, never a wrapped count.
  uint64_t count = std::min(
      {maxCount, length - offset, static_cast<uint64_t>(std::numeric_limits<uint32_t>::max())});
  const uint64_t lentBefore = lentBytes.fetch_add(count);
  if (lentBefore < length) {
    reporter.ReportProgress(static_cast<int32_t>(5 + lentBefore * 25 / length));
  }
  return std::string_view(modelText.data() + offset, static_cast<size_t>(count));
}

uint32_t CopyModelBlock(std::string_view modelText, std::atomic<uint64_t>& lentBytes,
                        ProgressReporter& reporter, uint8_t* dest, uint64_t offset,
                        uint64_t maxCount) {
  const std::string_view block = ModelBlock(modelText, lentBytes, reporter, offset, maxCount);
  if (!block.empty()) std::memcpy(dest, block.data(), block.size());
  return static_cast<uint32_t>(block.size());
}

}  // namespace

uint32_t ReadModelBytes(const std::string& modelText, std::atomic<uint64_t>& lentBytes,
                        ProgressReporter& reporter, uint8_t* dest, uint64_t offset,
                        uint64_t maxCount) {
  return CopyModelBlock(modelText, lentBytes, reporter, dest, offset, maxCount);
}

reader::SourceCallback ModelBytesSource(const std::string& modelText,
                                        std::atomic<uint64_t>& lentBytes,
                                        ProgressReporter& reporter) {
  return [&modelText, &lentBytes, &reporter](uint8_t* dest, uint64_t offset, uint64_t maxCount) {
    return ReadModelBytes(modelText, lentBytes, reporter, dest, offset, maxCount);
  };
}

reader::SourceView ModelBytesView(const std::string& modelText, std::atomic<uint64_t>& lentBytes,
                                  ProgressReporter& reporter) {
  return [&modelText, &lentBytes, &reporter](uint64_t offset, uint64_t maxCount) {
    return ModelBlock(modelText, lentBytes, reporter, offset, maxCount);
  };
}

reader::SourceCallback ModelBytesSource(const ModelText& modelText,
                                        std::atomic<uint64_t>& lentBytes,
                                        ProgressReporter& reporter) {
  return [&modelText, &lentBytes, &reporter](uint8_t* dest, uint64_t offset, uint64_t maxCount) {
    const uint64_t length = modelText.Length();
    if (offset >= length) return uint32_t{0};
    const uint64_t count = std::min(
        {maxCount, length - offset, static_cast<uint64_t>(std::numeric_limits<uint32_t>::max())});
    const uint64_t lentBefore = lentBytes.fetch_add(count);
    if (lentBefore < length) {
      reporter.ReportProgress(static_cast<int32_t>(5 + lentBefore * 25 / length));
    }
    return static_cast<uint32_t>(modelText.ReadAt(offset, dest, count));
  };
}

reader::SourceView ModelBytesView(const ModelText& modelText, std::atomic<uint64_t>& lentBytes,
                                  ProgressReporter& reporter) {
  return [&modelText, &lentBytes, &reporter](uint64_t offset, uint64_t maxCount) {
    return ModelBlock(modelText.Bytes(), lentBytes, reporter, offset, maxCount);
  };
}

}  // namespace model
