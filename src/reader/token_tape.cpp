// The chunked token tape: chunk residency, re-tokenising what was dropped, worker tapes over
// the loading thread's chunks, and the cursor.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>
#include <utility>
#include <vector>

#include "reader.h"
#include "reader_internal.h"

namespace reader {

namespace {

// Block size of a worker tape's private reader: a chunk is tokenised again from a few blocks.
// Never more than the input holds, so a small model does not cost each worker 4 MiB.
constexpr uint64_t kWorkerBlockSize = 4ull << 20;
// Marks that no chunk is held privately; no real index can equal the largest `size_t`.
constexpr size_t kNoChunk = std::numeric_limits<size_t>::max();

}  // namespace

// State behind the cursor. An owner tape tokenises the input and may drop and reload chunks; a
// worker tape borrows the owner's loaded chunks and holds at most one of its own. Descriptors in
// `chunks` stay for the whole tape, while their bytes may come and go.
struct TokenTape::Impl {
  uint64_t chunkSize;
  uint64_t residentLimit;
  // Kept by owner tapes only: a worker's private chunk is not counted.
  uint64_t residentCount = 0;
  // The indexes of the loaded chunks, lowest on top, kept when there is a resident limit: the
  // chunk to evict is found at once however many chunks the tape has.
  std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> loadedChunks;
  uint64_t maxTapeLength = kMaxTapeLength;
  uint64_t lineCount = 0;
  uint64_t sourceLength = 0;  // bytes of the input, taken when the line count is
  bool owner = true;
  size_t privateChunk = kNoChunk;  // worker tapes: the one chunk tokenised privately
  std::vector<Chunk> chunks;
  SourceCallback source;  // worker tapes open their reader from it on first need
  SourceView view;        // so does a tape tokenised in parts, for the chunks it drops
  std::unique_ptr<SourceReader> reader;
  uint64_t minPartedInput = PartRules{}.minPartedInput;
  uint64_t minPartBytes = PartRules{}.minPartBytes;
  uint32_t parts = 1;            // the parts of the last tokenising
  LineSink* lineSink = nullptr;  // the index's, which a one-thread run fills
  PrefaultFunction prefault = nullptr;

  // Takes the chunks that parts made, all resident.
  void TakeParts(PartedTape&& made, const TapeSource& input) {
    chunks = std::move(made.chunks);
    // Indexes noted for the previous chunks mean nothing for the new ones, so the heap is emptied
    // before these are noted.
    ForgetLoaded();
    // The parts tokenise without a line sink, so anything in it would belong to an earlier run.
    if (lineSink != nullptr) lineSink->Clear();
    for (size_t i = 0; i < chunks.size(); ++i) NoteLoaded(i);
    chunkSize = made.chunkSize;
    lineCount = made.lineCount;
    sourceLength = made.sourceLength;
    residentCount = chunks.size();
    privateChunk = kNoChunk;
    owner = true;
    view = input.view;
    source = input.copy;
    // A reader opened only to learn the length is dropped here; `Reload` opens a new one from
    // `view` or `source` when a chunk is first missed.
    reader.reset();
    parts = made.parts;
  }

  PartRules Rules() const {
    return PartRules{chunkSize,      residentLimit, maxTapeLength,
                     minPartedInput, minPartBytes,  prefault};
  }

  // `known` is true when an already described chunk is read again, and false while the tape is
  // first built.
  bool TokenizeChunk(Chunk& chunk, bool known, LineTracker& line) {
    return reader::TokenizeChunk(*reader, chunk, known, sourceLength,
                                 ChunkRules{maxTapeLength, false, prefault}, line);
  }

  // The whole input through `reader`, chunk after chunk. A reader that counts the line feeds
  // block by block has counted them only at the end, and the input's length, which sizes the
  // chunks, is then `knownLength`.
  bool TokenizeAll(uint64_t knownLength = 0) {
    chunks.clear();
    ForgetLoaded();
    residentCount = 0;
    privateChunk = kNoChunk;
    owner = true;
    parts = 1;
    // With a known length this count is not complete yet and is taken again after the loop.
    lineCount = reader->LineCount();
    sourceLength = knownLength != 0 ? knownLength : reader->SourceLength();
    LineTracker line;
    // The tracker gets the sink only if `Start` accepts the run; otherwise no lines are gathered
    // and `Finish` is not called.
    if (lineSink != nullptr && lineSink->Start(lineCount, sourceLength)) line.lines = lineSink;
    uint64_t start = 0;
    while (!reader->AtEnd()) {
      // Evicting before the new chunk is made keeps the count within the limit. With a limit of 2,
      // chunk 0 goes before chunk 2 is built and chunk 1 before chunk 3, leaving 2 and 3 resident.
      EvictChunkIfFull();
      Chunk chunk;
      chunk.start = start;
      // `start` is a position in the tape, this one a position in the input; a dropped chunk is
      // found in the source again through it.
      chunk.sourceOffset = reader->SourcePosition();
      chunk.capacity = chunkSize;
      if (!TokenizeChunk(chunk, false, line)) {
        // No partial tape is used: the chunks made so far are dropped with the failed one.
        chunks.clear();
        ForgetLoaded();
        residentCount = 0;
        reader->FreeBuffer();
        if (lineSink != nullptr) lineSink->Clear();
        return false;
      }
      // A chunk can come out longer than the chunk size. The size then grows, and later chunks get
      // the larger capacity.
      if (chunk.length > chunkSize) chunkSize = chunk.length;
      start += chunk.length;
      // Must precede the `push_back`: `chunks.size()` is still the index the new chunk will get.
      NoteLoaded(chunks.size());
      chunks.push_back(std::move(chunk));
      ++residentCount;
    }
    // Only the buffer goes; the reader itself stays, so `Reload` can use it for dropped chunks.
    reader->FreeBuffer();
    if (knownLength != 0) {
      lineCount = reader->LineCount();
      sourceLength = reader->SourceLength();
    }
    if (line.lines != nullptr) line.lines->Finish();
    return !chunks.empty();
  }

  // Frees the loaded chunk with the lowest index. The equality test is enough because loads add
  // one chunk at a time, each after this call, and parts are refused beyond the limit.
  void EvictChunkIfFull() {
    if (residentLimit == 0 || residentCount != residentLimit) return;
    while (!loadedChunks.empty()) {
      Chunk& chunk = chunks[loadedChunks.top()];
      loadedChunks.pop();
      // An index can be stale, since `DropChunk` frees a chunk without removing its entry; such
      // entries are popped and passed over.
      if (chunk.loaded) {
        chunk.Free();
        --residentCount;
        return;
      }
    }
  }

  void NoteLoaded(size_t index) {
    if (residentLimit != 0) loadedChunks.push(index);
  }

  void ForgetLoaded() { loadedChunks = {}; }

  // Loads a chunk that is not resident in this tape. Its descriptor stays as it was built: a
  // source that no longer yields the same bytes gets one err line, and a shortfall reads as
  // line ends.
  void Reload(size_t index) {
    if (owner) {
      EvictChunkIfFull();
      ++residentCount;
      if (!reader && view) {
        reader = std::make_unique<SourceReader>(view, std::min(chunkSize, kCopyBlockSize),
                                                LineCounting::kSkip);
      } else if (!reader) {
        reader = std::make_unique<SourceReader>(source, std::min(chunkSize, kCopyBlockSize),
                                                LineCounting::kSkip);
      }
    } else {
      // A worker has one private chunk at a time, so text views into the previous one must not be
      // used after this.
      if (privateChunk != kNoChunk) chunks[privateChunk].Free();
      privateChunk = index;
      if (!reader) {
        // An input of 100 KB gives one block of that size, one of 100 MB gives blocks of 4 MiB;
        // the 1 keeps the size above zero.
        uint64_t blockSize = std::min(kWorkerBlockSize, std::max<uint64_t>(sourceLength, 1));
        reader = std::make_unique<SourceReader>(source, blockSize, LineCounting::kSkip);
      }
    }
    Chunk& chunk = chunks[index];
    // Saved because tokenising again rewrites `chunk.length`.
    uint64_t length = chunk.length;
    LineTracker noLines;
    bool ok = TokenizeChunk(chunk, true, noLines);
    if (owner) NoteLoaded(index);
    if (!ok || chunk.length != length) {
      spdlog::error("[TokenTape] chunk {} read again does not match the source it was built from",
                    index);
      if (chunk.length < length) {
        // If 1000 bytes were expected and 900 came, the last 100 are filled here.
        std::memset(chunk.data + chunk.length, static_cast<int>(TokenKind::LINE_END),
                    length - chunk.length);
      }
      // The starts of later chunks were computed from the old length, so it must stay; surplus
      // bytes are cut off by the same assignment.
      chunk.length = length;
      chunk.error = false;
    }
  }
};

TokenTape::TokenTape(uint64_t chunkSize, uint64_t residentLimit) : impl_(std::make_unique<Impl>()) {
  // `TokenizeInParts` divides by the chunk size, so it must not be zero.
  impl_->chunkSize = std::max<uint64_t>(chunkSize, 1);
  impl_->residentLimit = residentLimit;
}

// Defaulted here because `unique_ptr` needs the complete `Impl` to delete it.
TokenTape::~TokenTape() = default;

TokenTape::TokenTape(TokenTape&& other) noexcept { *this = std::move(other); }

// Leaves `other` as an empty tape without an `Impl`, which is why the cursor methods and counters
// test `impl_` first.
TokenTape& TokenTape::operator=(TokenTape&& other) noexcept {
  if (this == &other) return *this;
  data_ = other.data_;
  offset_ = other.offset_;
  chunkLength_ = other.chunkLength_;
  loadedLength_ = other.loadedLength_;
  chunkStart_ = other.chunkStart_;
  chunkIndex_ = other.chunkIndex_;
  isLastChunk_ = other.isLastChunk_;
  pastEnd_ = other.pastEnd_;
  impl_ = std::move(other.impl_);
  other.data_ = nullptr;
  other.offset_ = other.chunkLength_ = other.loadedLength_ = other.chunkStart_ = 0;
  other.chunkIndex_ = 0;
  other.isLastChunk_ = true;
  other.pastEnd_ = false;
  return *this;
}

// Tries the parts first and falls back to one thread when they decline or fail. False means that
// no usable tape was made.
bool TokenTape::TokenizeInput(const TapeSource& source, const PassThreads& threads) {
  Impl& impl = *impl_;
  impl.source = source.copy;
  impl.view = source.view;
  impl.prefault = threads.prefault;
  const uint64_t blockSize = std::min(impl.chunkSize, kCopyBlockSize);
  auto openReader = [&](LineCounting counting) {
    if (source.view) {
      impl.reader = std::make_unique<SourceReader>(source.view, blockSize, counting);
    } else {
      impl.reader = std::make_unique<SourceReader>(source.copy, blockSize, counting);
    }
  };
  // A zero length means unknown: a first-pass reader then finds it, and the one-thread run uses
  // that same reader.
  uint64_t length = source.length;
  if (length == 0) {
    openReader(LineCounting::kFirstPass);
    length = impl.reader->SourceLength();
  }
  PartedTape made;
  bool ok = TokenizeInParts(source, threads, length, impl.Rules(), made);
  if (ok) {
    impl.TakeParts(std::move(made), source);
  } else {
    // Counting the line feeds first would read the whole input before the tape holds any of it.
    if (source.length != 0) openReader(LineCounting::kPerBlock);
    // Passing zero tells `TokenizeAll` that the reader's counts are already complete.
    ok = impl.TokenizeAll(source.length);
  }
  // Done on failure too, so that the cursor does not keep pointing into chunks that are gone.
  EnterChunk(0, 0);
  return ok;
}

// Copies every descriptor but only borrows the bytes of loaded chunks. The main tape must
// therefore keep those chunks loaded for as long as the worker may read them.
TokenTape TokenTape::MakeWorkerTape(const TokenTape& main, const SourceCallback& source) {
  TokenTape worker(main.impl_->chunkSize, 0);
  Impl& impl = *worker.impl_;
  impl.owner = false;
  // Only the copying callback is set, so a worker reads missing chunks through it even if the main
  // tape has a view.
  impl.source = source;
  impl.lineCount = main.impl_->lineCount;
  impl.sourceLength = main.impl_->sourceLength;
  impl.maxTapeLength = main.impl_->maxTapeLength;
  impl.prefault = main.impl_->prefault;
  impl.chunks.resize(main.impl_->chunks.size());
  for (size_t i = 0; i < impl.chunks.size(); ++i) {
    const Chunk& from = main.impl_->chunks[i];
    Chunk& to = impl.chunks[i];
    to.start = from.start;
    to.length = from.length;
    to.sourceOffset = from.sourceOffset;
    to.capacity = from.capacity;
    to.lineEnds = from.lineEnds;
    if (from.loaded) {
      to.loaded = true;
      to.shared = true;
      to.data = from.data;
    }
  }
  worker.EnterChunk(0, 0);
  return worker;
}

// Moves the cursor without loading anything. For a chunk that is not resident `loadedLength_` is 0
// while `chunkLength_` keeps the real length, so positions work before the bytes are there.
void TokenTape::EnterChunk(size_t index, uint64_t offset) {
  pastEnd_ = false;
  if (!impl_ || impl_->chunks.empty()) {
    data_ = nullptr;
    offset_ = chunkLength_ = loadedLength_ = chunkStart_ = 0;
    chunkIndex_ = 0;
    isLastChunk_ = true;
    return;
  }
  const Chunk& chunk = impl_->chunks[index];
  chunkIndex_ = index;
  chunkStart_ = chunk.start;
  chunkLength_ = chunk.length;
  offset_ = offset;
  isLastChunk_ = index + 1 == impl_->chunks.size();
  data_ = chunk.loaded ? chunk.data : nullptr;
  loadedLength_ = chunk.loaded ? chunk.length : 0;
}

bool TokenTape::EnsureLoaded() {
  if (!impl_ || impl_->chunks.empty()) return false;
  if (!impl_->chunks[chunkIndex_].loaded) {
    impl_->Reload(chunkIndex_);
    // Picks up the new data pointer at the same offset; until then `data_` is null.
    EnterChunk(chunkIndex_, offset_);
  }
  return true;
}

void TokenTape::SeekTo(TapePos position) {
  if (!impl_ || impl_->chunks.empty()) return;
  const std::vector<Chunk>& chunks = impl_->chunks;
  // Finds the first chunk that starts after the position and steps back one. With starts 0, 100
  // and 250, position 120 finds 250 and so gives chunk 1, offset 20.
  auto after = std::upper_bound(chunks.begin(), chunks.end(), uint64_t{position},
                                [](uint64_t pos, const Chunk& c) { return pos < c.start; });
  size_t index = after == chunks.begin() ? 0 : static_cast<size_t>(after - chunks.begin()) - 1;
  // A position beyond the tape is clamped to the end of the last chunk.
  uint64_t offset = std::min<uint64_t>(position - chunks[index].start, chunks[index].length);
  EnterChunk(index, offset);
}

void TokenTape::SkipBytesSlow(uint64_t count) {
  if (!impl_ || impl_->chunks.empty()) return;
  uint64_t offset = offset_ + count;
  // With `>=`, a skip that ends exactly at a chunk's end moves on to the next chunk, and empty
  // chunks are stepped over. From offset 90 of a 100-byte chunk, skipping 30 gives offset 20 in
  // the next.
  while (offset >= chunkLength_ && !isLastChunk_) {
    offset -= chunkLength_;
    EnterChunk(chunkIndex_ + 1, 0);
  }
  offset_ = std::min(offset, chunkLength_);
}

void TokenTape::UnreadByte() {
  // A kind read at the end did not move the cursor, so undoing it only clears the flag.
  if (pastEnd_) {
    pastEnd_ = false;
    return;
  }
  if (offset_ == 0 && chunkIndex_ > 0) {
    // Goes to the end of the previous chunk, and the decrement below then lands on its last byte:
    // offset 99 for a length of 100.
    EnterChunk(chunkIndex_ - 1, impl_->chunks[chunkIndex_ - 1].length);
  }
  if (offset_ > 0) --offset_;
}

TokenKind TokenTape::ReadTokenKindSlow() {
  if (AtEnd() || !EnsureLoaded() || offset_ >= loadedLength_) {
    pastEnd_ = true;
    return TokenKind::LINE_END;
  }
  // Read before the skip, which may enter the next chunk and change `data_`.
  uint8_t kind = data_[offset_];
  SkipBytes(1);
  return static_cast<TokenKind>(kind);
}

// The header's bit and the tokeniser's flag must agree, or keyword numbers would be taken for text
// lengths.
static_assert(TokenTape::kSchemaKeywordBit == kSchemaKeywordFlag);

std::string_view TokenTape::SchemaKeywordText(uint32_t number) { return SchemaKeyword(number); }

// A text is a 4-byte count followed by its bytes, or a single 4-byte word with the flag bit and a
// schema keyword number. The returned view of plain text points into the chunk and lasts only
// while that stays loaded.
std::string_view TokenTape::ReadTextSlow() {
  if (AtEnd() || !EnsureLoaded()) return std::string_view();
  // The `min` keeps the unsigned subtraction from wrapping when the offset is past the loaded
  // bytes.
  uint64_t left = loadedLength_ - std::min(offset_, loadedLength_);
  if (left < 4) {
    SkipBytes(left);
    return std::string_view();
  }
  uint32_t count;
  std::memcpy(&count, data_ + offset_, 4);
  if (count & kSchemaKeywordFlag) {
    SkipBytes(4);
    return SchemaKeyword(count & ~kSchemaKeywordFlag);
  }
  // A count larger than what is left in the chunk is cut to fit; with 10 bytes left, at most 6 are
  // text.
  uint64_t size = std::min<uint64_t>(count, left - 4);
  // Taken before the skip, since that can replace `data_` with the next chunk's.
  const char* text = reinterpret_cast<const char*>(data_ + offset_ + 4);
  SkipBytes(4 + size);
  return size == 0 ? std::string_view() : std::string_view(text, size);
}

// Returns 0 at the end or when fewer than 4 bytes are left, which the caller cannot tell from a
// stored 0.
uint32_t TokenTape::ReadUInt32Slow() {
  if (AtEnd() || !EnsureLoaded()) return 0;
  uint64_t left = loadedLength_ - std::min(offset_, loadedLength_);
  if (left < 4) {
    SkipBytes(left);
    return 0;
  }
  uint32_t value;
  std::memcpy(&value, data_ + offset_, 4);
  SkipBytes(4);
  return value;
}

// The pointer is kept, not owned. It has to be set before `TokenizeInput` to take effect in that
// run.
void TapeLinesAccess::GatherInto(TokenTape& tape, LineSink* sink) {
  if (tape.impl_) tape.impl_->lineSink = sink;
}

uint64_t TokenTape::SourceLineCount() const { return impl_ ? impl_->lineCount : 0; }
uint32_t TokenTape::PartCount() const { return impl_ ? impl_->parts : 1; }
size_t TokenTape::ChunkCount() const { return impl_ ? impl_->chunks.size() : 0; }
uint64_t TokenTape::ChunkLineEnds(size_t index) const {
  return impl_ && index < impl_->chunks.size() ? impl_->chunks[index].lineEnds : 0;
}
// An index past the last chunk gives the total length, so the difference of two neighbouring
// starts is a chunk's length even for the last one.
uint64_t TokenTape::ChunkStart(size_t index) const {
  return impl_ && index < impl_->chunks.size() ? impl_->chunks[index].start : TotalLength();
}
uint64_t TokenTape::ResidentCount() const { return impl_ ? impl_->residentCount : 0; }
uint64_t TokenTape::TotalLength() const {
  if (!impl_ || impl_->chunks.empty()) return 0;
  return impl_->chunks.back().start + impl_->chunks.back().length;
}
bool TokenTape::IsChunkLoaded(size_t index) const {
  return impl_ && index < impl_->chunks.size() && impl_->chunks[index].loaded;
}

// Gives a chunk's bytes without moving the cursor, loading them if needed; an unknown index gives
// an empty view.
std::string_view TokenTape::LoadChunk(size_t index) {
  if (!impl_ || index >= impl_->chunks.size()) return std::string_view();
  if (!impl_->chunks[index].loaded) {
    impl_->Reload(index);
    // Loading may have dropped the current chunk, whose bytes the inline reads keep.
    const bool pastEnd = pastEnd_;
    EnterChunk(chunkIndex_, offset_);
    // `EnterChunk` clears the flag, and without restoring it a following `UnreadByte` would step
    // back a real byte.
    pastEnd_ = pastEnd;
  }
  const Chunk& chunk = impl_->chunks[index];
  return std::string_view(reinterpret_cast<const char*>(chunk.data), chunk.length);
}

// Copies the bytes and never loads: a chunk that is not resident gives an empty vector, a bad
// index throws from `at`.
std::vector<uint8_t> TapeTestAccess::ChunkBytes(const TokenTape& tape, size_t index) {
  const Chunk& chunk = tape.impl_->chunks.at(index);
  if (!chunk.loaded) return {};
  return std::vector<uint8_t>(chunk.data, chunk.data + chunk.length);
}
uint64_t TapeTestAccess::ChunkLength(const TokenTape& tape, size_t index) {
  return tape.impl_->chunks.at(index).length;
}
uint64_t TapeTestAccess::ChunkSourceOffset(const TokenTape& tape, size_t index) {
  return tape.impl_->chunks.at(index).sourceOffset;
}
void TapeTestAccess::SetMaxTapeLength(TokenTape& tape, uint64_t maxLength) {
  tape.impl_->maxTapeLength = maxLength;
}
// Equal data pointers show that the worker reads the main tape's bytes and not a copy.
bool TapeTestAccess::SharesChunk(const TokenTape& worker, const TokenTape& main, size_t index) {
  const Chunk& w = worker.impl_->chunks.at(index);
  const Chunk& m = main.impl_->chunks.at(index);
  return w.loaded && w.shared && m.loaded && w.data == m.data;
}

// Small values let short inputs be cut into parts; `TokenizeInParts` treats zero as 1.
void TapeTestAccess::SetPartSizes(TokenTape& tape, uint64_t minInputBytes, uint64_t minPartBytes) {
  tape.impl_->minPartedInput = minInputBytes;
  tape.impl_->minPartBytes = minPartBytes;
}
// Does nothing on a worker tape or for a chunk already dropped.
void TapeTestAccess::DropChunk(TokenTape& tape, size_t index) {
  Chunk& chunk = tape.impl_->chunks.at(index);
  if (!chunk.loaded || !tape.impl_->owner) return;
  chunk.Free();
  --tape.impl_->residentCount;
  // Refreshes the cursor, whose `data_` may point into the chunk just freed.
  tape.EnterChunk(tape.chunkIndex_, tape.offset_);
}

}  // namespace reader
