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

// How many of a text's `length` bytes a read at `offset` yields, with the progress of the
// first pass. Every byte lent is counted, on whichever thread: the tape's first pass over the
// text (its line count, or the parts it tokenises at once) lends each byte once, so the first
// `length` bytes lent measure that pass and later reads report nothing.
uint64_t LendBlock(uint64_t length, std::atomic<uint64_t>& lentBytes, ProgressReporter& reporter,
                   uint64_t offset, uint64_t maxCount) {
  if (offset >= length) return 0;
  // The count is 32-bit: a larger request gets a shorter block, never a wrapped count.
  const uint64_t count = std::min(
      {maxCount, length - offset, static_cast<uint64_t>(std::numeric_limits<uint32_t>::max())});
  const uint64_t lentBefore = lentBytes.fetch_add(count);
  if (lentBefore < length) {
    reporter.ReportProgress(static_cast<int32_t>(5 + lentBefore * 25 / length));
  }
  return count;
}

std::string_view ModelBlock(std::string_view modelText, std::atomic<uint64_t>& lentBytes,
                            ProgressReporter& reporter, uint64_t offset, uint64_t maxCount) {
  const uint64_t count = LendBlock(modelText.size(), lentBytes, reporter, offset, maxCount);
  if (count == 0) return {};
  return modelText.substr(static_cast<size_t>(offset), static_cast<size_t>(count));
}

}  // namespace

uint32_t ReadModelBytes(const std::string& modelText, std::atomic<uint64_t>& lentBytes,
                        ProgressReporter& reporter, uint8_t* dest, uint64_t offset,
                        uint64_t maxCount) {
  const std::string_view block = ModelBlock(modelText, lentBytes, reporter, offset, maxCount);
  if (!block.empty()) std::memcpy(dest, block.data(), block.size());
  return static_cast<uint32_t>(block.size());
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
    const uint64_t count = LendBlock(modelText.Length(), lentBytes, reporter, offset, maxCount);
    return static_cast<uint32_t>(count == 0 ? 0 : modelText.ReadAt(offset, dest, count));
  };
}

reader::SourceView ModelBytesView(const ModelText& modelText, std::atomic<uint64_t>& lentBytes,
                                  ProgressReporter& reporter) {
  return [&modelText, &lentBytes, &reporter](uint64_t offset, uint64_t maxCount) {
    return ModelBlock(modelText.Bytes(), lentBytes, reporter, offset, maxCount);
  };
}

}  // namespace model
