// The tokenizer of ISO 10303-21 clear text (clause 6 lexical elements) and the chunked token
// tape with its residency rules.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "reader.h"
#include "reader_internal.h"

namespace reader {

namespace {

// Block size of a worker tape's private reader: a chunk is tokenised again from a few blocks.
// Never more than the input holds, so a small model does not cost each worker 4 MiB.
constexpr uint64_t kWorkerBlockSize = 4ull << 20;
constexpr size_t kNoChunk = std::numeric_limits<size_t>::max();
// Room past a chunk's capacity for the token that crosses it, so that only a longer token
// copies the chunk.
constexpr uint64_t kChunkSlack = 1ull << 20;

// A first guess of the tape bytes of `sourceBytes` of text: in model files the tape comes out
// a little shorter than the text (separators and '=' take no byte, a token's header its
// four-byte length); a denser text grows the chunk on the way.
uint64_t EstimatedTapeBytes(uint64_t sourceBytes) { return sourceBytes + sourceBytes / 4 + 4096; }

// Sequential reader over a source: a SourceCallback copies each block into the reader's own
// buffer, a SourceView lends it in place. Between steps the read position stays below the
// byte count unless the input has ended (then both are 0).
class SourceReader {
 public:
  SourceReader(SourceCallback callback, uint64_t bufferSize, bool skipCount)
      : callback_(std::move(callback)), bufferSize_(std::max<uint64_t>(bufferSize, 1)) {
    Start(skipCount);
  }
  SourceReader(SourceView view, uint64_t blockSize)
      : view_(std::move(view)), bufferSize_(std::max<uint64_t>(blockSize, 1)) {
    Start(false);
  }

  bool AtEnd() const { return pos_ == count_ && count_ == 0; }
  uint8_t Prev() const { return pos_ > 0 ? data_[pos_ - 1] : prevByte_; }
  void Advance() {
    if (count_ == 0) return;
    if (++pos_ == count_) NextBlock();
  }
  void NextBlock() {
    sourceOffset_ += count_;
    Refill();
  }
  uint64_t SourcePosition() const { return sourceOffset_ + pos_; }
  uint64_t LineCount() const { return lineCount_; }
  uint64_t SourceLength() const { return sourceLength_; }  // 0 when the count was skipped

  // Puts the reader on `offset` with the byte before it as the previous byte.
  void SeekSource(uint64_t offset) {
    if (offset == 0) {
      sourceOffset_ = 0;
      Refill();
      prevByte_ = 0;
      return;
    }
    sourceOffset_ = offset - 1;
    Refill();
    if (count_ > 0) {
      pos_ = 1;
      if (pos_ == count_) NextBlock();
    }
  }

  // A copying reader has a buffer from the first Refill until FreeBuffer; only its absence
  // allocates one.
  uint64_t Refill() {
    if (data_ && count_ > 0) prevByte_ = data_[count_ - 1];
    if (view_) {
      std::string_view block = view_(sourceOffset_, bufferSize_);
      count_ = std::min<uint64_t>(block.size(), bufferSize_);
      data_ = count_ > 0 ? reinterpret_cast<const uint8_t*>(block.data()) : nullptr;
    } else {
      if (!buffer_) buffer_.reset(new uint8_t[bufferSize_]);
      count_ =
          std::min<uint64_t>(callback_(buffer_.get(), sourceOffset_, bufferSize_), bufferSize_);
      data_ = buffer_.get();
    }
    pos_ = 0;
    return count_;
  }

  void FreeBuffer() {
    if (data_ && count_ > 0) prevByte_ = data_[count_ - 1];
    buffer_.reset();
    data_ = nullptr;
    sourceOffset_ += count_;
    count_ = 0;
    pos_ = 0;
  }

  // Read directly by the tokenizer's run scans.
  const uint8_t* Data() const { return data_; }
  uint64_t pos_ = 0;
  uint64_t count_ = 0;

 private:
  void Start(bool skipCount) {
    if (!skipCount) CountLines();
    sourceOffset_ = 0;
    Refill();
    prevByte_ = 0;
  }

  void CountLines() {
    for (;;) {
      const uint8_t* block = nullptr;
      uint64_t got = 0;
      if (view_) {
        std::string_view lent = view_(sourceLength_, bufferSize_);
        block = reinterpret_cast<const uint8_t*>(lent.data());
        got = std::min<uint64_t>(lent.size(), bufferSize_);
      } else {
        if (!buffer_) buffer_.reset(new uint8_t[bufferSize_]);
        block = buffer_.get();
        got = std::min<uint64_t>(callback_(buffer_.get(), sourceLength_, bufferSize_), bufferSize_);
      }
      if (got == 0) break;
      lineCount_ += static_cast<uint64_t>(std::count(block, block + got, '\n'));
      sourceLength_ += got;
    }
    count_ = 0;
    data_ = nullptr;
  }

  SourceCallback callback_;
  SourceView view_;
  uint64_t bufferSize_;
  std::unique_ptr<uint8_t[]> buffer_;
  const uint8_t* data_ = nullptr;
  uint64_t sourceOffset_ = 0;
  uint8_t prevByte_ = 0;
  uint64_t lineCount_ = 0;
  uint64_t sourceLength_ = 0;
};

struct Chunk {
  bool loaded = false;
  bool error = false;
  bool shared = false;  // the data belongs to the main tape (worker tapes only)
  uint64_t length = 0;
  uint64_t start = 0;
  uint64_t sourceOffset = 0;
  uint64_t capacity = 0;   // tokenising stops at the first token boundary at or past it
  uint64_t allocated = 0;  // bytes behind `owned`
  uint8_t* data = nullptr;
  std::unique_ptr<uint8_t[]> owned;

  void Allocate(uint64_t bytes) {
    owned.reset(new uint8_t[std::max<uint64_t>(bytes, 1)]);
    data = owned.get();
    allocated = std::max<uint64_t>(bytes, 1);
  }

  void Free() {
    owned.reset();
    allocated = 0;
    data = nullptr;
    loaded = false;
    shared = false;
  }
};

enum ByteClass : uint8_t {
  kSkip,
  kQuote,
  kDoubleQuote,
  kHash,
  kDollar,
  kStar,
  kOpen,
  kClose,
  kSemicolon,
  kDigit,
  kDot,
  kLetter,
};

struct ByteTables {
  uint8_t cls[256] = {};
  bool keyword[256] = {};
  bool number[256] = {};
  constexpr ByteTables() {
    cls[uint8_t('\'')] = kQuote;
    cls[uint8_t('"')] = kDoubleQuote;
    cls[uint8_t('#')] = kHash;
    cls[uint8_t('$')] = kDollar;
    cls[uint8_t('*')] = kStar;
    cls[uint8_t('(')] = kOpen;
    cls[uint8_t(')')] = kClose;
    cls[uint8_t(';')] = kSemicolon;
    cls[uint8_t('.')] = kDot;
    for (int c = '0'; c <= '9'; ++c) {
      cls[c] = kDigit;
      keyword[c] = true;
      number[c] = true;
    }
    for (int c = 'A'; c <= 'Z'; ++c) {
      cls[c] = kLetter;
      cls[c + 32] = kLetter;
      keyword[c] = true;
      keyword[c + 32] = true;
    }
    keyword[uint8_t('_')] = true;
    for (char c : {'+', '-', '.', 'E', 'e'}) number[uint8_t(c)] = true;
  }
};
constexpr ByteTables kBytes;

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Tokenises one chunk from the reader's position; stops at the first token boundary once the
// chunk's length has reached its capacity, so a second run over the same text stops at the
// same place.
class ChunkTokenizer {
 public:
  ChunkTokenizer(SourceReader& reader, Chunk& chunk, std::string& scratch, uint64_t maxTape)
      : r_(reader), chunk_(chunk), scratch_(scratch), maxTape_(maxTape) {}

  bool Run() {
    while (!r_.AtEnd() && chunk_.length < chunk_.capacity) {
      const uint8_t* buf = r_.Data();
      uint8_t c = buf[r_.pos_];
      switch (kBytes.cls[c]) {
        case kSkip: {
          uint64_t p = r_.pos_ + 1;
          while (p < r_.count_ && kBytes.cls[buf[p]] == kSkip) ++p;
          r_.pos_ = p;
          if (p == r_.count_) r_.NextBlock();
          break;
        }
        case kQuote:
          if (!ScanString()) return false;
          break;
        case kDoubleQuote:
          if (!ScanBinary()) return false;
          break;
        case kHash:
          if (!ScanRef()) return false;
          break;
        case kDollar:
          if (!Emit(TokenKind::EMPTY)) return false;
          r_.Advance();
          break;
        case kStar:
          if (r_.Prev() == '/') {
            if (!SkipComment()) return false;
          } else {
            if (!Emit(TokenKind::DERIVED)) return false;
            r_.Advance();
          }
          break;
        case kOpen:
          if (!Emit(TokenKind::SET_BEGIN)) return false;
          r_.Advance();
          break;
        case kClose:
          if (!Emit(TokenKind::SET_END)) return false;
          r_.Advance();
          break;
        case kSemicolon:
          if (!Emit(TokenKind::LINE_END)) return false;
          r_.Advance();
          break;
        case kDigit: {
          std::string_view text = ScanRun(kBytes.number, r_.Prev() == '-');
          if (!CheckScratch()) return false;
          bool real = text.find_first_of(".E") != std::string_view::npos;
          if (!EmitText(real ? TokenKind::REAL : TokenKind::INTEGER, text)) return false;
          break;
        }
        case kDot: {
          r_.Advance();
          std::string_view text = ScanUntil('.');
          if (!CheckScratch()) return false;
          if (r_.AtEnd()) return Fail(kUnterminatedEnumeration);
          if (!EmitText(TokenKind::ENUMERATION, text)) return false;
          r_.Advance();
          break;
        }
        case kLetter: {
          std::string_view text = ScanRun(kBytes.keyword, false);
          if (!CheckScratch()) return false;
          if (!EmitText(TokenKind::KEYWORD, text)) return false;
          break;
        }
      }
    }
    return true;
  }

 private:
  bool Fail(const char* message) {
    chunk_.error = true;
    spdlog::error("{}", message);
    return false;
  }

  // Room for `size` more bytes; the tape limit is tested on every token.
  uint8_t* Reserve(uint64_t size) {
    uint64_t newLength = chunk_.length + size;
    if (chunk_.start + newLength > maxTape_) {
      Fail(kTapeTooLarge);
      return nullptr;
    }
    if (newLength > chunk_.allocated) {
      // A guess that fell short, or a token longer than the slack past the capacity: half as
      // much again, so that a long run of short tokens copies the chunk only a few times.
      uint64_t bytes = std::max(newLength, chunk_.allocated + chunk_.allocated / 2);
      std::unique_ptr<uint8_t[]> grown(new uint8_t[bytes]);
      if (chunk_.length > 0) std::memcpy(grown.get(), chunk_.data, chunk_.length);
      chunk_.owned = std::move(grown);
      chunk_.data = chunk_.owned.get();
      chunk_.allocated = bytes;
    }
    // The token that crosses the capacity ends the chunk, which then holds it whole.
    if (newLength > chunk_.capacity) chunk_.capacity = newLength;
    uint8_t* out = chunk_.data + chunk_.length;
    chunk_.length = newLength;
    return out;
  }
  bool Emit(TokenKind kind) {
    uint8_t* out = Reserve(1);
    if (!out) return false;
    *out = static_cast<uint8_t>(kind);
    return true;
  }
  bool EmitUInt32(TokenKind kind, uint32_t value) {
    uint8_t* out = Reserve(5);
    if (!out) return false;
    out[0] = static_cast<uint8_t>(kind);
    std::memcpy(out + 1, &value, 4);
    return true;
  }
  bool EmitText(TokenKind kind, std::string_view text) {
    uint8_t* out = Reserve(5 + uint64_t{text.size()});
    if (!out) return false;
    out[0] = static_cast<uint8_t>(kind);
    uint32_t count = static_cast<uint32_t>(text.size());
    std::memcpy(out + 1, &count, 4);
    if (!text.empty()) std::memcpy(out + 5, text.data(), text.size());
    return true;
  }

  // A token text longer than the tape may hold is refused before it is written.
  bool CheckScratch() {
    if (scratch_.size() > maxTape_) return Fail(kTapeTooLarge);
    return true;
  }

  // The run of bytes marked in `inRun` from the current byte on. The view lies in the reader's
  // block when the run does not cross a block end, else in the scratch; it is valid until the
  // reader moves. With `minus`, the '-' before the run leads the text.
  std::string_view ScanRun(const bool (&inRun)[256], bool minus) {
    scratch_.clear();
    const uint8_t* buf = r_.Data();
    uint64_t runStart = r_.pos_;
    uint64_t viewStart = runStart;
    if (minus) {
      if (runStart > 0) {
        viewStart = runStart - 1;
      } else {
        scratch_.push_back('-');
      }
    }
    for (;;) {
      uint64_t p = r_.pos_;
      while (p < r_.count_ && inRun[buf[p]]) ++p;
      r_.pos_ = p;
      if (p < r_.count_) break;
      scratch_.append(reinterpret_cast<const char*>(buf + viewStart), p - viewStart);
      r_.NextBlock();
      buf = r_.Data();
      viewStart = runStart = 0;
      if (r_.AtEnd() || scratch_.size() > maxTape_) return scratch_;
    }
    if (scratch_.empty()) {
      return std::string_view(reinterpret_cast<const char*>(buf + viewStart), r_.pos_ - viewStart);
    }
    scratch_.append(reinterpret_cast<const char*>(buf + viewStart), r_.pos_ - viewStart);
    return scratch_;
  }

  // The bytes up to the next `stop` byte or the end of the input; the reader stands on `stop`.
  std::string_view ScanUntil(uint8_t stop) {
    scratch_.clear();
    for (;;) {
      if (r_.AtEnd()) return scratch_;
      const uint8_t* buf = r_.Data();
      uint64_t start = r_.pos_;
      const void* hit = std::memchr(buf + start, stop, r_.count_ - start);
      if (hit) {
        uint64_t p = static_cast<const uint8_t*>(hit) - buf;
        r_.pos_ = p;
        if (scratch_.empty()) {
          return std::string_view(reinterpret_cast<const char*>(buf + start), p - start);
        }
        scratch_.append(reinterpret_cast<const char*>(buf + start), p - start);
        return scratch_;
      }
      scratch_.append(reinterpret_cast<const char*>(buf + start), r_.count_ - start);
      r_.pos_ = r_.count_;
      r_.NextBlock();
      if (scratch_.size() > maxTape_) return scratch_;
    }
  }

  // A quote ends the string unless it is doubled or it is the character of an \S\ escape
  // (the three text bytes before it are '\', 'S' or 's', '\').
  bool ScanString() {
    r_.Advance();
    scratch_.clear();
    uint64_t runStart = r_.pos_;
    for (;;) {
      if (r_.AtEnd()) return Fail(kUnterminatedString);
      if (!CheckScratch()) return false;
      const uint8_t* buf = r_.Data();
      uint64_t count = r_.count_;
      const void* hit = std::memchr(buf + r_.pos_, '\'', count - r_.pos_);
      if (!hit) {
        scratch_.append(reinterpret_cast<const char*>(buf + runStart), count - runStart);
        r_.pos_ = count;
        r_.NextBlock();
        runStart = 0;
        continue;
      }
      uint64_t quote = static_cast<const uint8_t*>(hit) - buf;
      if (QuoteIsEscaped(buf, runStart, quote)) {
        r_.pos_ = quote + 1;
        if (r_.pos_ == count) {
          scratch_.append(reinterpret_cast<const char*>(buf + runStart), count - runStart);
          r_.NextBlock();
          runStart = 0;
        }
        continue;
      }
      if (quote + 1 < count) {
        if (buf[quote + 1] == '\'') {
          r_.pos_ = quote + 2;
          if (r_.pos_ == count) {
            scratch_.append(reinterpret_cast<const char*>(buf + runStart), count - runStart);
            r_.NextBlock();
            runStart = 0;
          }
          continue;
        }
        r_.pos_ = quote + 1;
        std::string_view text(reinterpret_cast<const char*>(buf + runStart), quote - runStart);
        if (!scratch_.empty()) {
          scratch_.append(text);
          text = scratch_;
        }
        if (!CheckScratch()) return false;
        return EmitText(TokenKind::STRING, text);
      }
      // The quote is the block's last byte: the next block decides whether it is doubled.
      scratch_.append(reinterpret_cast<const char*>(buf + runStart), quote - runStart);
      r_.pos_ = quote;
      r_.Advance();
      if (!r_.AtEnd() && r_.Data()[r_.pos_] == '\'') {
        scratch_.append("''");
        r_.Advance();
        runStart = r_.pos_;
        continue;
      }
      if (!CheckScratch()) return false;
      return EmitText(TokenKind::STRING, scratch_);
    }
  }

  bool QuoteIsEscaped(const uint8_t* buf, uint64_t runStart, uint64_t quote) const {
    uint64_t inBlock = quote - runStart;
    if (inBlock + scratch_.size() < 3) return false;
    auto fromEnd = [&](uint64_t k) -> uint8_t {
      if (k <= inBlock) return buf[quote - k];
      return static_cast<uint8_t>(scratch_[scratch_.size() - (k - inBlock)]);
    };
    uint8_t s = fromEnd(2);
    return fromEnd(3) == '\\' && (s == 'S' || s == 's') && fromEnd(1) == '\\';
  }

  // A binary holds 1 to 4,294,967,295 hex digits; the first digit (0 to 3) counts the unused
  // high bits of the second, so a lone digit other than 0 is no value.
  bool ScanBinary() {
    scratch_.clear();
    bool closed = false;
    for (;;) {
      r_.Advance();
      if (r_.AtEnd()) break;
      uint8_t c = r_.Data()[r_.pos_];
      if (c == '"') {
        closed = true;
        break;
      }
      if (HexValue(c) < 0 || scratch_.size() >= 0xFFFFFFFFull) return Fail(kBadBinaryDigit);
      scratch_.push_back(static_cast<char>(c >= 'a' ? c - 32 : c));
      if (!CheckScratch()) return false;
    }
    bool valid = closed && !scratch_.empty() && scratch_[0] >= '0' && scratch_[0] <= '3';
    if (valid) {
      int first = scratch_[0] - '0';
      valid = scratch_.size() == 1 ? first == 0 : HexValue(scratch_[1]) < (16 >> first);
    }
    if (!valid) return Fail(kBadBinaryValue);
    uint8_t* out = Reserve(5 + uint64_t{scratch_.size()});
    if (!out) return false;
    out[0] = static_cast<uint8_t>(TokenKind::BINARY);
    uint32_t count = static_cast<uint32_t>(scratch_.size());
    std::memcpy(out + 1, &count, 4);
    std::memcpy(out + 5, scratch_.data(), scratch_.size());
    r_.Advance();
    return true;
  }

  // An instance number that does not fit in 32 bits is refused rather than wrapped.
  bool ScanRef() {
    r_.Advance();
    uint64_t value = 0;
    while (!r_.AtEnd()) {
      uint8_t c = r_.Data()[r_.pos_];
      if (c < '0' || c > '9') break;
      value = value * 10 + (c - '0');
      if (value > 0xFFFFFFFFull) return Fail(kBadInstanceNumber);
      r_.Advance();
    }
    return EmitUInt32(TokenKind::REF, static_cast<uint32_t>(value));
  }

  // From the '*' after a '/': the comment ends at a "*/" whose '*' is not the opening one.
  bool SkipComment() {
    r_.Advance();
    bool star = false;
    for (;;) {
      if (r_.AtEnd()) return Fail(kUnterminatedComment);
      uint8_t c = r_.Data()[r_.pos_];
      r_.Advance();
      if (star && c == '/') return true;
      star = c == '*';
    }
  }

  SourceReader& r_;
  Chunk& chunk_;
  std::string& scratch_;
  uint64_t maxTape_;
};

}  // namespace

struct TokenTape::Impl {
  uint64_t chunkSize;
  uint64_t residentLimit;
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
  std::unique_ptr<SourceReader> reader;
  std::string scratch;

  // Tokenises `chunk` through the tape's reader into fresh data. A chunk tokenised before
  // gets its known length; a new one room for its capacity and the token that crosses it, or
  // for what the rest of the input needs when that is less, so that a small model does not
  // take a whole chunk.
  bool TokenizeChunk(Chunk& chunk, bool known) {
    uint64_t bytes = chunk.length;
    if (!known) {
      bytes = chunk.capacity + std::min<uint64_t>(chunk.capacity / 16 + 64, kChunkSlack);
      if (sourceLength > chunk.sourceOffset) {
        bytes = std::min(bytes, EstimatedTapeBytes(sourceLength - chunk.sourceOffset));
      }
    }
    chunk.Allocate(bytes);
    chunk.loaded = true;
    chunk.shared = false;
    chunk.error = false;
    chunk.length = 0;
    if (reader->SourcePosition() != chunk.sourceOffset) reader->SeekSource(chunk.sourceOffset);
    if (scratch.capacity() < 50) scratch.reserve(50);
    ChunkTokenizer tokenizer(*reader, chunk, scratch, maxTapeLength);
    return tokenizer.Run();
  }

  // The whole input through `reader`, chunk after chunk.
  bool TokenizeAll() {
    chunks.clear();
    ForgetLoaded();
    residentCount = 0;
    privateChunk = kNoChunk;
    owner = true;
    lineCount = reader->LineCount();
    sourceLength = reader->SourceLength();
    uint64_t start = 0;
    while (!reader->AtEnd()) {
      EvictChunkIfFull();
      Chunk chunk;
      chunk.start = start;
      chunk.sourceOffset = reader->SourcePosition();
      chunk.capacity = chunkSize;
      if (!TokenizeChunk(chunk, false)) {
        // No partial tape is used: the chunks made so far are dropped with the failed one.
        chunks.clear();
        ForgetLoaded();
        residentCount = 0;
        reader->FreeBuffer();
        return false;
      }
      if (chunk.length > chunkSize) chunkSize = chunk.length;
      start += chunk.length;
      NoteLoaded(chunks.size());
      chunks.push_back(std::move(chunk));
      ++residentCount;
    }
    reader->FreeBuffer();
    return !chunks.empty();
  }

  void EvictChunkIfFull() {
    if (residentLimit == 0 || residentCount != residentLimit) return;
    while (!loadedChunks.empty()) {
      Chunk& chunk = chunks[loadedChunks.top()];
      loadedChunks.pop();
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
    } else {
      if (privateChunk != kNoChunk) chunks[privateChunk].Free();
      privateChunk = index;
      if (!reader) {
        uint64_t blockSize = std::min(kWorkerBlockSize, std::max<uint64_t>(sourceLength, 1));
        reader = std::make_unique<SourceReader>(source, blockSize, true);
      }
    }
    Chunk& chunk = chunks[index];
    uint64_t length = chunk.length;
    bool ok = TokenizeChunk(chunk, true);
    if (owner) NoteLoaded(index);
    if (!ok || chunk.length != length) {
      spdlog::error("[TokenTape] chunk {} read again does not match the source it was built from",
                    index);
      if (chunk.length < length) {
        std::memset(chunk.data + chunk.length, static_cast<int>(TokenKind::LINE_END),
                    length - chunk.length);
      }
      chunk.length = length;
      chunk.error = false;
    }
  }
};

TokenTape::TokenTape(uint64_t chunkSize, uint64_t residentLimit) : impl_(std::make_unique<Impl>()) {
  impl_->chunkSize = std::max<uint64_t>(chunkSize, 1);
  impl_->residentLimit = residentLimit;
}

TokenTape::~TokenTape() = default;

TokenTape::TokenTape(TokenTape&& other) noexcept { *this = std::move(other); }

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

bool TokenTape::TokenizeInput(const SourceCallback& source) {
  impl_->source = source;
  impl_->reader = std::make_unique<SourceReader>(source, impl_->chunkSize, false);
  const bool ok = impl_->TokenizeAll();
  EnterChunk(0, 0);
  return ok;
}

bool TokenTape::TokenizeInPlace(const SourceView& source) {
  impl_->source = nullptr;
  impl_->reader = std::make_unique<SourceReader>(source, impl_->chunkSize);
  const bool ok = impl_->TokenizeAll();
  EnterChunk(0, 0);
  return ok;
}

TokenTape TokenTape::MakeWorkerTape(const TokenTape& main, const SourceCallback& source) {
  TokenTape worker(main.impl_->chunkSize, 0);
  Impl& impl = *worker.impl_;
  impl.owner = false;
  impl.source = source;
  impl.lineCount = main.impl_->lineCount;
  impl.sourceLength = main.impl_->sourceLength;
  impl.maxTapeLength = main.impl_->maxTapeLength;
  impl.chunks.resize(main.impl_->chunks.size());
  for (size_t i = 0; i < impl.chunks.size(); ++i) {
    const Chunk& from = main.impl_->chunks[i];
    Chunk& to = impl.chunks[i];
    to.start = from.start;
    to.length = from.length;
    to.sourceOffset = from.sourceOffset;
    to.capacity = from.capacity;
    if (from.loaded) {
      to.loaded = true;
      to.shared = true;
      to.data = from.data;
    }
  }
  worker.EnterChunk(0, 0);
  return worker;
}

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
    EnterChunk(chunkIndex_, offset_);
  }
  return true;
}

void TokenTape::SeekTo(TapePos position) {
  if (!impl_ || impl_->chunks.empty()) return;
  const std::vector<Chunk>& chunks = impl_->chunks;
  auto after = std::upper_bound(chunks.begin(), chunks.end(), uint64_t{position},
                                [](uint64_t pos, const Chunk& c) { return pos < c.start; });
  size_t index = after == chunks.begin() ? 0 : static_cast<size_t>(after - chunks.begin()) - 1;
  uint64_t offset = std::min<uint64_t>(position - chunks[index].start, chunks[index].length);
  EnterChunk(index, offset);
}

void TokenTape::SkipBytesSlow(uint64_t count) {
  if (!impl_ || impl_->chunks.empty()) return;
  uint64_t offset = offset_ + count;
  while (offset >= chunkLength_ && !isLastChunk_) {
    offset -= chunkLength_;
    EnterChunk(chunkIndex_ + 1, 0);
  }
  offset_ = std::min(offset, chunkLength_);
}

void TokenTape::UnreadByte() {
  if (pastEnd_) {
    pastEnd_ = false;
    return;
  }
  if (offset_ == 0 && chunkIndex_ > 0) {
    EnterChunk(chunkIndex_ - 1, impl_->chunks[chunkIndex_ - 1].length);
  }
  if (offset_ > 0) --offset_;
}

TokenKind TokenTape::ReadTokenKindSlow() {
  if (AtEnd() || !EnsureLoaded() || offset_ >= loadedLength_) {
    pastEnd_ = true;
    return TokenKind::LINE_END;
  }
  uint8_t kind = data_[offset_];
  SkipBytes(1);
  return static_cast<TokenKind>(kind);
}

std::string_view TokenTape::ReadTextSlow() {
  if (AtEnd() || !EnsureLoaded()) return std::string_view();
  uint64_t left = loadedLength_ - std::min(offset_, loadedLength_);
  if (left < 4) {
    SkipBytes(left);
    return std::string_view();
  }
  uint32_t count;
  std::memcpy(&count, data_ + offset_, 4);
  uint64_t size = std::min<uint64_t>(count, left - 4);
  const char* text = reinterpret_cast<const char*>(data_ + offset_ + 4);
  SkipBytes(4 + size);
  return size == 0 ? std::string_view() : std::string_view(text, size);
}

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

uint64_t TokenTape::SourceLineCount() const { return impl_ ? impl_->lineCount : 0; }
size_t TokenTape::ChunkCount() const { return impl_ ? impl_->chunks.size() : 0; }
uint64_t TokenTape::ResidentCount() const { return impl_ ? impl_->residentCount : 0; }
uint64_t TokenTape::TotalLength() const {
  if (!impl_ || impl_->chunks.empty()) return 0;
  return impl_->chunks.back().start + impl_->chunks.back().length;
}
bool TokenTape::IsChunkLoaded(size_t index) const {
  return impl_ && index < impl_->chunks.size() && impl_->chunks[index].loaded;
}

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
bool TapeTestAccess::SharesChunk(const TokenTape& worker, const TokenTape& main, size_t index) {
  const Chunk& w = worker.impl_->chunks.at(index);
  const Chunk& m = main.impl_->chunks.at(index);
  return w.loaded && w.shared && m.loaded && w.data == m.data;
}

}  // namespace reader
