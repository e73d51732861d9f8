// Reading the input block by block for the lexer: copied into the reader's own buffer or lent
// in place, with the line feeds counted on the way.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "reader.h"
#include "reader_internal.h"

namespace reader {

namespace {

// The '\n' bytes of a block. One byte counter per lane of 32, emptied before it can wrap,
// which the compiler turns into vector compares (std::count stays a byte loop at -O2).
uint64_t CountLineFeeds(const uint8_t* data, uint64_t count) {
  uint64_t total = 0;
  uint64_t i = 0;
  while (count - i >= 32) {
    const uint64_t steps = std::min<uint64_t>((count - i) / 32, 255);
    uint8_t lanes[32] = {};
    for (uint64_t step = 0; step < steps; ++step, i += 32) {
      for (int k = 0; k < 32; ++k) lanes[k] += data[i + k] == '\n' ? 1 : 0;
    }
    for (int k = 0; k < 32; ++k) total += lanes[k];
  }
  for (; i < count; ++i) total += data[i] == '\n' ? 1 : 0;
  return total;
}

}  // namespace

SourceReader::SourceReader(SourceCallback callback, uint64_t bufferSize, LineCounting counting,
                           uint64_t start)
    : callback_(std::move(callback)), bufferSize_(std::max<uint64_t>(bufferSize, 1)) {
  Start(counting, start);
}

SourceReader::SourceReader(SourceView view, uint64_t blockSize, LineCounting counting,
                           uint64_t start)
    : view_(std::move(view)), bufferSize_(std::max<uint64_t>(blockSize, 1)) {
  Start(counting, start);
}

void SourceReader::SeekSource(uint64_t offset) {
  if (offset == 0) {
    sourceOffset_ = 0;
    Refill();
    prevByte_ = 0;
    return;
  }
  sourceOffset_ = offset - 1;
  Refill();
  if (blockCount > 0) {
    blockPos = 1;
    if (blockPos == blockCount) NextBlock();
  }
}

uint64_t SourceReader::Refill() {
  if (data_ && blockCount > 0) prevByte_ = data_[blockCount - 1];
  data_ = FetchBlock(sourceOffset_, blockCount);
  if (countPerBlock_ && blockCount > 0) {
    lineCount_ += CountLineFeeds(data_, blockCount);
    sourceLength_ += blockCount;
  }
  blockPos = 0;
  return blockCount;
}

void SourceReader::FreeBuffer() {
  if (data_ && blockCount > 0) prevByte_ = data_[blockCount - 1];
  buffer_.reset();
  data_ = nullptr;
  sourceOffset_ += blockCount;
  blockCount = 0;
  blockPos = 0;
}

void SourceReader::Start(LineCounting counting, uint64_t start) {
  if (counting == LineCounting::kFirstPass) CountLines();
  countPerBlock_ = counting == LineCounting::kPerBlock;
  sourceOffset_ = start;
  Refill();
  prevByte_ = start == 0 ? 0 : '\n';
}

const uint8_t* SourceReader::FetchBlock(uint64_t offset, uint64_t& count) {
  if (view_) {
    const std::string_view lent = view_(offset, bufferSize_);
    count = std::min<uint64_t>(lent.size(), bufferSize_);
    return count > 0 ? reinterpret_cast<const uint8_t*>(lent.data()) : nullptr;
  }
  if (!buffer_) buffer_.reset(new uint8_t[bufferSize_]);
  count = std::min<uint64_t>(callback_(buffer_.get(), offset, bufferSize_), bufferSize_);
  return buffer_.get();
}

void SourceReader::CountLines() {
  for (;;) {
    uint64_t got = 0;
    const uint8_t* block = FetchBlock(sourceLength_, got);
    if (got == 0) break;
    lineCount_ += CountLineFeeds(block, got);
    sourceLength_ += got;
  }
  blockCount = 0;
  data_ = nullptr;
}

}  // namespace reader
