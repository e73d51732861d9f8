// Reading the input block by block for the lexer: copied into the reader's own buffer or lent
// in place, cut into windows at line ends, with the line feeds counted on the way.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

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

SourceReader::SourceReader(SourceCallback callback, uint64_t blockSize, LineCounting counting,
                           uint64_t start)
    : callback_(std::move(callback)), blockSize_(std::max<uint64_t>(blockSize, 1)) {
  Start(counting, start);
}

SourceReader::SourceReader(SourceView view, uint64_t blockSize, LineCounting counting,
                           uint64_t start)
    : view_(std::move(view)), blockSize_(std::max<uint64_t>(blockSize, 1)) {
  Start(counting, start);
}

void SourceReader::Start(LineCounting counting, uint64_t start) {
  if (counting == LineCounting::kFirstPass) CountLines();
  countPerBlock_ = counting == LineCounting::kPerBlock;
  blockOffset_ = start;
  Fetch();
  prevByte_ = start == 0 ? 0 : '\n';
  OpenInBlock();
}

// The block is fetched from the byte before `offset`, which the window then begins after.
void SourceReader::SeekSource(uint64_t offset) {
  final_ = false;
  carry_.clear();
  inCarry_ = false;
  prevByte_ = 0;
  blockOffset_ = offset == 0 ? 0 : offset - 1;
  blockLength_ = 0;
  Fetch();
  handedOut_ = std::min<uint64_t>(offset - blockOffset_, blockLength_);
  OpenInBlock();
}

void SourceReader::Fetch() {
  blockOffset_ += blockLength_;
  block_ = FetchBlock(blockOffset_, blockLength_);
  handedOut_ = 0;
  if (blockLength_ == 0) {
    final_ = true;
    return;
  }
  if (countPerBlock_) {
    lineCount_ += CountLineFeeds(block_, blockLength_);
    sourceLength_ += blockLength_;
  }
}

// Up to the block's last line feed, so that the lines the window ends with are whole.
void SourceReader::OpenInBlock() {
  inCarry_ = false;
  data_ = block_;
  readPos = handedOut_;
  windowEnd = blockLength_;
  while (windowEnd > readPos && block_[windowEnd - 1] != '\n') --windowEnd;
  if (windowEnd == readPos) windowEnd = blockLength_;
  handedOut_ = windowEnd;
  windowStart_ = readPos;
  windowOffset_ = blockOffset_ + readPos;
}

void SourceReader::NextWindow() {
  if (final_) return;
  const uint64_t position = SourcePosition();
  const uint8_t before = Prev();
  const bool stalled = inCarry_ && readPos == windowStart_;
  if (inCarry_) {
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(readPos - 1));
  } else {
    carry_.assign(1, before);
    carry_.insert(carry_.end(), block_ + readPos, block_ + blockLength_);
    handedOut_ = blockLength_;
  }
  const uint64_t kept = carry_.size() - 1;
  if (kept == 0) {
    // Nothing carried: the next window lies in the block.
    prevByte_ = before;
    if (handedOut_ == blockLength_) Fetch();
    if (!final_) {
      OpenInBlock();
      return;
    }
  } else {
    // A token that a carried window could not end takes as many bytes again, so that a long
    // one is read over a few times at most.
    Carry(stalled ? kept : 1);
  }
  inCarry_ = true;
  data_ = carry_.data();
  readPos = 1;
  windowEnd = carry_.size();
  windowStart_ = 1;
  windowOffset_ = position;
}

void SourceReader::Carry(uint64_t least) {
  uint64_t added = 0;
  for (;;) {
    if (handedOut_ == blockLength_) {
      Fetch();
      if (final_) return;
    }
    const uint8_t* from = block_ + handedOut_;
    const uint64_t left = blockLength_ - handedOut_;
    const uint64_t skipped = std::min(left, least > added ? least - added : 0);
    const void* feed = std::memchr(from + skipped, '\n', left - skipped);
    const uint64_t taken = feed != nullptr
                               ? static_cast<uint64_t>(static_cast<const uint8_t*>(feed) - from) + 1
                               : left;
    carry_.insert(carry_.end(), from, from + taken);
    handedOut_ += taken;
    added += taken;
    if (feed != nullptr || added >= least) return;
  }
}

void SourceReader::FreeBuffer() {
  const uint64_t position = SourcePosition();
  buffer_.reset();
  carry_ = {};
  block_ = data_ = nullptr;
  blockLength_ = handedOut_ = 0;
  readPos = windowEnd = windowStart_ = 0;
  windowOffset_ = position;
  final_ = true;
}

const uint8_t* SourceReader::FetchBlock(uint64_t offset, uint64_t& count) {
  if (view_) {
    const std::string_view lent = view_(offset, blockSize_);
    count = std::min<uint64_t>(lent.size(), blockSize_);
    return count > 0 ? reinterpret_cast<const uint8_t*>(lent.data()) : nullptr;
  }
  if (!buffer_) buffer_.reset(new uint8_t[blockSize_]);
  count = std::min<uint64_t>(callback_(buffer_.get(), offset, blockSize_), blockSize_);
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
}

}  // namespace reader
