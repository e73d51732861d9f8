// The tokenizer of ISO 10303-21 clear text (clause 6 lexical elements) and the chunked token
// tape with its residency rules.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform.h"
#include "reader.h"
#include "reader_internal.h"

namespace reader {

namespace {

// Block size of a worker tape's private reader: a chunk is tokenised again from a few blocks.
// Never more than the input holds, so a small model does not cost each worker 4 MiB.
constexpr uint64_t kWorkerBlockSize = 4ull << 20;
// Block size of the main tape's reader: a copying reader's buffer then stays in the cache and
// takes its pages fresh only once, where one of a chunk's size cost 16,384 of them for a single
// pass (256 KiB made a small model's tokenise a few ms quicker than 1 MiB, a large one's the
// same). A view is asked for the same blocks.
constexpr uint64_t kCopyBlockSize = 256ull << 10;
constexpr size_t kNoChunk = std::numeric_limits<size_t>::max();
// Room past a chunk's capacity for the token that crosses it, so that only a longer token
// copies the chunk.
constexpr uint64_t kChunkSlack = 1ull << 20;

// A first guess of the tape bytes of `sourceBytes` of text: in model files the tape comes out
// a little shorter than the text (separators and '=' take no byte, a token's header its
// four-byte length); a denser text grows the chunk on the way.
uint64_t EstimatedTapeBytes(uint64_t sourceBytes) { return sourceBytes + sourceBytes / 4 + 4096; }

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

// How a reader counts the input's line feeds: in a pass of its own before the first block,
// not at all, or block by block as it first lends them (a reader that never seeks back).
enum class LineCounting { kFirstPass, kSkip, kPerBlock };

// Sequential reader over a source: a SourceCallback copies each block into the reader's own
// buffer, a SourceView lends it in place. Between steps the read position stays below the
// byte count unless the input has ended (then both are 0).
class SourceReader {
 public:
  // A `start` other than 0 must follow a line feed, which is then the previous byte.
  SourceReader(SourceCallback callback, uint64_t bufferSize, LineCounting counting,
               uint64_t start = 0)
      : callback_(std::move(callback)), bufferSize_(std::max<uint64_t>(bufferSize, 1)) {
    Start(counting, start);
  }
  SourceReader(SourceView view, uint64_t blockSize, LineCounting counting, uint64_t start = 0)
      : view_(std::move(view)), bufferSize_(std::max<uint64_t>(blockSize, 1)) {
    Start(counting, start);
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
    data_ = FetchBlock(sourceOffset_, count_);
    if (countPerBlock_ && count_ > 0) {
      lineCount_ += CountLineFeeds(data_, count_);
      sourceLength_ += count_;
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
  void Start(LineCounting counting, uint64_t start) {
    if (counting == LineCounting::kFirstPass) CountLines();
    countPerBlock_ = counting == LineCounting::kPerBlock;
    sourceOffset_ = start;
    Refill();
    prevByte_ = start == 0 ? 0 : '\n';
  }

  // The block at `offset`, lent by the view (null when empty) or copied into the buffer.
  const uint8_t* FetchBlock(uint64_t offset, uint64_t& count) {
    if (view_) {
      const std::string_view lent = view_(offset, bufferSize_);
      count = std::min<uint64_t>(lent.size(), bufferSize_);
      return count > 0 ? reinterpret_cast<const uint8_t*>(lent.data()) : nullptr;
    }
    if (!buffer_) buffer_.reset(new uint8_t[bufferSize_]);
    count = std::min<uint64_t>(callback_(buffer_.get(), offset, bufferSize_), bufferSize_);
    return buffer_.get();
  }

  void CountLines() {
    for (;;) {
      uint64_t got = 0;
      const uint8_t* block = FetchBlock(sourceLength_, got);
      if (got == 0) break;
      lineCount_ += CountLineFeeds(block, got);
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
  bool countPerBlock_ = false;
};

struct Chunk {
  bool loaded = false;
  bool error = false;
  bool shared = false;  // the data belongs to the main tape (worker tapes only)
  uint64_t length = 0;
  uint64_t start = 0;
  uint64_t sourceOffset = 0;
  uint64_t capacity = 0;    // tokenising stops at the first token boundary at or past it
  uint64_t allocated = 0;   // bytes behind `owned`
  uint64_t lineEnds = 0;    // LINE_END tokens
  uint64_t prefaulted = 0;  // bytes from the start whose pages were taken at once
  uint8_t* data = nullptr;
  std::unique_ptr<uint8_t[]> owned;

  void Allocate(uint64_t bytes) {
    owned.reset(new uint8_t[std::max<uint64_t>(bytes, 1)]);
    data = owned.get();
    allocated = std::max<uint64_t>(bytes, 1);
    prefaulted = 0;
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

// Bits of ByteTables::numberBits: the byte goes on a number run, and makes the number a REAL.
constexpr uint8_t kNumberRun = 1;
constexpr uint8_t kNumberReal = 2;

struct ByteTables {
  uint8_t cls[256] = {};
  bool keyword[256] = {};
  bool number[256] = {};
  uint8_t numberBits[256] = {};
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
    for (int c = 0; c < 256; ++c) numberBits[c] = number[c] ? kNumberRun : 0;
    numberBits[uint8_t('.')] |= kNumberReal;
    numberBits[uint8_t('E')] |= kNumberReal;
  }
};
constexpr ByteTables kBytes;

// The number of ASCII digits that lead the 8 bytes at `text` (8 when all are), and their
// value: eight lanes tested and summed at once, where most instance numbers are 3 to 7 digits.
inline uint32_t LeadingDigits8(const uint8_t* text, uint64_t& value) {
  uint64_t word;
  std::memcpy(&word, text, 8);
  if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap64(word);
  const uint64_t lanes = word ^ 0x3030303030303030ull;  // a digit's lane holds 0 to 9
  // A lane of 10 or more sets its top bit; a carry out of such a lane only disturbs the lanes
  // after it, which no longer count.
  const uint64_t over = ((lanes + 0x7676767676767676ull) | lanes) & 0x8080808080808080ull;
  const uint32_t digits = over == 0 ? 8 : static_cast<uint32_t>(std::countr_zero(over)) / 8;
  if (digits == 0) {
    value = 0;
    return 0;
  }
  // The digits moved to the high lanes, zeros before them, then summed pairwise: the first
  // byte is the most significant digit.
  uint64_t v = digits == 8 ? lanes : lanes << (8 * (8 - digits));
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
  v = (v * 10000 + (v >> 32)) & 0x00000000FFFFFFFFull;
  value = v;
  return digits;
}

#if defined(__SSE2__)
// The lanes of `bytes` from `low` to `low` + `span`, all ones.
inline __m128i BytesWithin(__m128i bytes, char low, uint8_t span) {
  const __m128i lanes = _mm_sub_epi8(bytes, _mm_set1_epi8(low));
  return _mm_cmpeq_epi8(_mm_min_epu8(lanes, _mm_set1_epi8(static_cast<char>(span))), lanes);
}

// The keyword bytes (letters, digits, '_') among the 16 at `text`, a bit each.
inline uint32_t KeywordBytes16(const uint8_t* text) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i letters = _mm_or_si128(BytesWithin(bytes, 'A', 25), BytesWithin(bytes, 'a', 25));
  const __m128i rest =
      _mm_or_si128(BytesWithin(bytes, '0', 9), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_')));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(letters, rest)));
}

// The number-run bytes (digits, '+', '-', '.', 'E', 'e') among the 16 at `text`, and those of
// them that make the number a REAL ('.', 'E'), a bit each.
inline uint32_t NumberBytes16(const uint8_t* text, uint32_t& marks) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  auto is = [&bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  const __m128i digits = BytesWithin(bytes, '0', 9);
  const __m128i real = _mm_or_si128(is('.'), is('E'));
  const __m128i signs = _mm_or_si128(_mm_or_si128(is('+'), is('-')), is('e'));
  marks = static_cast<uint32_t>(_mm_movemask_epi8(real));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(digits, real), signs)));
}
#endif

// The length of the number run that starts at `text`, or `end` - `text` when the run reaches
// `end`, with the kNumberReal bit of its bytes in `bits`. A coordinate runs 15 to 20 bytes.
inline size_t NumberRun(const uint8_t* text, const uint8_t* end, uint8_t& bits) {
  const uint8_t* q = text;
#if defined(__SSE2__)
  while (end - q >= 32) {
    uint32_t marksLow = 0;
    uint32_t marksHigh = 0;
    const uint32_t run = NumberBytes16(q, marksLow) | NumberBytes16(q + 16, marksHigh) << 16;
    const uint32_t marks = marksLow | marksHigh << 16;
    if (run != 0xFFFFFFFFu) {
      const unsigned length = static_cast<unsigned>(std::countr_one(run));
      if ((marks & ((1u << length) - 1)) != 0) bits |= kNumberReal;
      return static_cast<size_t>(q - text) + length;
    }
    if (marks != 0) bits |= kNumberReal;
    q += 32;
  }
#endif
  while (q < end && (kBytes.numberBits[*q] & kNumberRun)) bits |= kBytes.numberBits[*q++];
  return static_cast<size_t>(q - text);
}

// The length of the run of keyword bytes that starts at `text`, or `end` - `text` when the run
// reaches `end`. Entity names run 10 to 30 bytes, where a byte loop ends on a mispredicted
// branch; 32 bytes are tested at once while that many lie before `end`.
inline size_t KeywordRun(const uint8_t* text, const uint8_t* end) {
  const uint8_t* q = text;
#if defined(__SSE2__)
  while (end - q >= 32) {
    const uint32_t run = KeywordBytes16(q) | KeywordBytes16(q + 16) << 16;
    if (run != 0xFFFFFFFFu) return static_cast<size_t>(q - text) + std::countr_one(run);
    q += 32;
  }
#endif
  while (q < end && kBytes.keyword[*q]) ++q;
  return static_cast<size_t>(q - text);
}

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Writes a token of a counted text at `out` and moves past it; `wide`: 32 bytes may be read at
// `text` and written in the text's place. Inlined by force, with the copy: a call per token
// costs the block loop a tenth where the compiler keeps them out of line.
[[gnu::always_inline]] inline void PutCounted(uint8_t*& out, TokenKind kind, const uint8_t* text,
                                              size_t count, bool wide) {
  out[0] = static_cast<uint8_t>(kind);
  const uint32_t count32 = static_cast<uint32_t>(count);
  std::memcpy(out + 1, &count32, 4);
  if (wide) {
    std::memcpy(out + 5, text, 32);
  } else {
    std::memcpy(out + 5, text, count);
  }
  out += 5 + count;
}

[[gnu::always_inline]] inline void PutValue(uint8_t*& out, TokenKind kind, uint32_t value) {
  out[0] = static_cast<uint8_t>(kind);
  std::memcpy(out + 1, &value, 4);
  out += 5;
}

using LineRecord = IdMap<LineEntry>::Entry;

// The line a serial run stands in, carried from block to block and chunk to chunk, and the
// lines it has ended: what the index would otherwise find by walking the tape again.
struct LineTracker {
  TapeLines* lines = nullptr;  // none: the run gathers no lines (a part, a chunk read again)
  TypeCode type = 0;           // of the line's first keyword
  ExpressID id = 0;            // the line's first reference
  bool haveId = false;
  int64_t depth = 0;
  uint64_t start = 0;

  void EndLine(uint64_t end) {
    if (lines != nullptr) {
      try {
        lines->Add(ScannedLine{type, id, depth, static_cast<TapePos>(start), end});
      } catch (const std::bad_alloc&) {
        // The index walks the tape instead.
        *lines = TapeLines{};
        lines = nullptr;
      }
    }
    type = 0;
    id = 0;
    haveId = false;
    depth = 0;
    start = end;
  }
};

// Tokenises one chunk from the reader's position; stops at the first token boundary once the
// chunk's length has reached its capacity, so a second run over the same text stops at the
// same place.
class ChunkTokenizer {
 public:
  // A quiet tokenizer logs nothing when it refuses the text.
  ChunkTokenizer(SourceReader& reader, Chunk& chunk, std::string& scratch, uint64_t maxTape,
                 bool quiet, LineTracker& line)
      : r_(reader),
        chunk_(chunk),
        scratch_(scratch),
        maxTape_(maxTape),
        quiet_(quiet),
        line_(line) {}

  bool Run() {
    while (!r_.AtEnd() && chunk_.length < chunk_.capacity) {
      PrefaultAhead();
      RunInBlock();
      if (r_.AtEnd() || chunk_.length >= chunk_.capacity) break;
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
          ++line_.depth;
          r_.Advance();
          break;
        case kClose:
          if (!Emit(TokenKind::SET_END)) return false;
          --line_.depth;
          r_.Advance();
          break;
        case kSemicolon:
          if (!Emit(TokenKind::LINE_END)) return false;
          ++chunk_.lineEnds;
          line_.EndLine(chunk_.start + chunk_.length);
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
          const KeywordInfo keyword = keywords_.Get(text, FindKeyword);
          if (line_.type == 0) line_.type = keyword.code;
          const uint32_t known = keyword.schemaIndex;
          if (known != kNoSchemaKeyword) {
            if (!EmitUInt32(TokenKind::KEYWORD, kSchemaKeywordFlag | known)) return false;
          } else if (!EmitText(TokenKind::KEYWORD, text)) {
            return false;
          }
          break;
        }
      }
    }
    return true;
  }

 private:
  // The tokens that lie whole in the reader's block and fit the chunk's room, on local
  // pointers: one room test per token instead of one per byte and write. Leaves the reader
  // at the first token it cannot finish that way (a run that reaches the block's end, a
  // comment, a binary, a token past the room or the tape limit), which the byte-wise steps
  // of Run take; their results are the same.
  void RunInBlock() {
    const uint8_t* const base = r_.Data();
    const uint8_t* const end = base + r_.count_;
    const uint8_t* p = base + r_.pos_;
    // The byte before the block; only read while p stands at the block's start.
    const uint8_t before = r_.pos_ == 0 ? r_.Prev() : 0;
    uint8_t* const data = chunk_.data;
    uint8_t* out = data + chunk_.length;
    uint8_t* const full = data + chunk_.capacity;
    // Reserve's two limits in one: the bytes allocated, and the tape's 4 GiB.
    uint8_t* const room = data + std::min(chunk_.allocated, maxTape_ - chunk_.start);
    uint64_t lineEnds = 0;
    // The line's state in locals, written back when the block's run stops. A balanced line to
    // index goes straight to the lines' room; any other, and one past the room, through Add.
    TypeCode lineType = line_.type;
    ExpressID lineId = line_.id;
    bool haveId = line_.haveId;
    int64_t depth = line_.depth;
    uint64_t lineStart = line_.start;
    TapeLines* lines = nullptr;
    LineRecord* put = nullptr;
    LineRecord* putEnd = nullptr;
    ExpressID maxId = 0;
    auto loadLines = [&] {
      lines = line_.lines;
      put = lines ? lines->indexed.data() + lines->count : nullptr;
      putEnd = lines ? lines->indexed.data() + lines->indexed.size() : nullptr;
      maxId = lines ? lines->maxId : 0;
    };
    auto saveLine = [&] {
      line_.type = lineType;
      line_.id = lineId;
      line_.haveId = haveId;
      line_.depth = depth;
      if (lines == nullptr) return;
      line_.start = lineStart;
      lines->count = static_cast<size_t>(put - lines->indexed.data());
      lines->maxId = maxId;
    };
    loadLines();
    // A short text is copied as 32 bytes: the bytes past its count lie past the chunk's
    // length, where the next token writes.
    auto wide = [&out, end, room](const uint8_t* text, size_t count) {
      return count <= 32 && end - text >= 32 && room - out >= 37;
    };
    // Texts of a block are far shorter than the flag, so `count` never reaches it here.
    auto fits = [&out, room](size_t count) { return static_cast<size_t>(room - out) >= 5 + count; };
    while (p < end && out < full && room - out >= 5) {
      p += *p == ',';
      if (p == end) break;
      const uint8_t c = *p;
      switch (kBytes.cls[c]) {
        case kSkip:
          ++p;
          while (p < end && kBytes.cls[*p] == kSkip) ++p;
          continue;
        case kOpen:
          *out++ = static_cast<uint8_t>(TokenKind::SET_BEGIN);
          ++depth;
          ++p;
          continue;
        case kClose:
          *out++ = static_cast<uint8_t>(TokenKind::SET_END);
          --depth;
          ++p;
          continue;
        case kSemicolon:
          *out++ = static_cast<uint8_t>(TokenKind::LINE_END);
          ++lineEnds;
          if (lines != nullptr) {
            const uint64_t lineEnd = chunk_.start + static_cast<uint64_t>(out - data);
            if (depth == 0 && put != putEnd && IsIndexed(lineType, lineId)) {
              *put++ = {lineId, LineEntry{lineType, static_cast<TapePos>(lineStart)}};
              maxId = std::max(maxId, lineId);
            } else {
              saveLine();
              line_.EndLine(lineEnd);
              loadLines();
            }
            lineStart = lineEnd;
          }
          lineType = 0;
          lineId = 0;
          haveId = false;
          depth = 0;
          ++p;
          if (p != end) p += *p == '\n';
          // The next line's "#id= KEYWORD(" in one step, each token as its own case would make
          // it: nearly every line starts so, where a dispatch per token would mispredict.
          if (end - p >= 16 && p[0] == '#' && out < full && room - out >= 5) {
            uint64_t value = 0;
            const uint32_t digits = LeadingDigits8(p + 1, value);
            if (digits == 0 || digits == 8) continue;
            NoteRef(lineId, haveId, static_cast<uint32_t>(value));
            PutValue(out, TokenKind::REF, static_cast<uint32_t>(value));
            p += 1 + digits;
            if (p[0] == '=') p += 1 + (p[1] == ' ');
            if (kBytes.cls[p[0]] != kLetter || out >= full || room - out < 5) continue;
            const uint8_t* q = p + 1 + KeywordRun(p + 1, end);
            if (q == end) continue;
            const size_t count = static_cast<size_t>(q - p);
            const KeywordInfo keyword = keywords_.Get(
                std::string_view(reinterpret_cast<const char*>(p), count), FindKeyword);
            if (keyword.schemaIndex == kNoSchemaKeyword) continue;
            lineType = lineType != 0 ? lineType : keyword.code;
            PutValue(out, TokenKind::KEYWORD, kSchemaKeywordFlag | keyword.schemaIndex);
            p = q;
            if (p[0] == '(' && out < full && room - out >= 5) {
              *out++ = static_cast<uint8_t>(TokenKind::SET_BEGIN);
              ++depth;
              ++p;
            }
          }
          continue;
        case kDollar:
          *out++ = static_cast<uint8_t>(TokenKind::EMPTY);
          ++p;
          continue;
        case kStar:
          if ((p > base ? p[-1] : before) == '/') break;
          *out++ = static_cast<uint8_t>(TokenKind::DERIVED);
          ++p;
          continue;
        case kHash: {
          const uint8_t* q = p + 1;
          uint64_t value = 0;
          if (end - q >= 8) {
            const uint32_t digits = LeadingDigits8(q, value);
            q += digits;
            if (digits < 8) {
              if (q == end) break;
              NoteRef(lineId, haveId, static_cast<uint32_t>(value));
              PutValue(out, TokenKind::REF, static_cast<uint32_t>(value));
              p = q;
              continue;
            }
          }
          while (q < end && static_cast<uint8_t>(*q - '0') < 10) {
            value = value * 10 + static_cast<uint8_t>(*q - '0');
            if (value > 0xFFFFFFFFull) break;
            ++q;
          }
          if (q == end || value > 0xFFFFFFFFull) break;
          NoteRef(lineId, haveId, static_cast<uint32_t>(value));
          PutValue(out, TokenKind::REF, static_cast<uint32_t>(value));
          p = q;
          continue;
        }
        case kDigit: {
          uint8_t bits = kBytes.numberBits[c];
          const uint8_t* q = p + 1 + NumberRun(p + 1, end, bits);
          if (q == end) break;
          // A '-' just before the digits leads the number's text.
          const bool minus = (p > base ? p[-1] : before) == '-';
          if (minus && p == base) break;
          const uint8_t* from = minus ? p - 1 : p;
          const size_t count = static_cast<size_t>(q - from);
          if (!fits(count)) break;
          PutCounted(out, (bits & kNumberReal) ? TokenKind::REAL : TokenKind::INTEGER, from, count,
                     wide(from, count));
          p = q;
          // The rest of a list of numbers, "(x,-y,z)", without a dispatch each.
          while (end - p >= 3 && p[0] == ',' && out < full) {
            const uint8_t* digit = p + 1 + (p[1] == '-');
            if (kBytes.cls[*digit] != kDigit) break;
            uint8_t nextBits = kBytes.numberBits[*digit];
            const uint8_t* next = digit + 1 + NumberRun(digit + 1, end, nextBits);
            const size_t length = static_cast<size_t>(next - (p + 1));
            if (next == end || !fits(length)) break;
            PutCounted(out, (nextBits & kNumberReal) ? TokenKind::REAL : TokenKind::INTEGER, p + 1,
                       length, wide(p + 1, length));
            p = next;
          }
          continue;
        }
        case kLetter: {
          const uint8_t* q = p + 1 + KeywordRun(p + 1, end);
          if (q == end) break;
          const size_t count = static_cast<size_t>(q - p);
          const std::string_view text(reinterpret_cast<const char*>(p), count);
          const KeywordInfo keyword = keywords_.Get(text, FindKeyword);
          lineType = lineType != 0 ? lineType : keyword.code;
          const uint32_t known = keyword.schemaIndex;
          if (known != kNoSchemaKeyword) {
            PutValue(out, TokenKind::KEYWORD, kSchemaKeywordFlag | known);
          } else {
            if (!fits(count)) break;
            PutCounted(out, TokenKind::KEYWORD, p, count, wide(p, count));
          }
          p = q;
          continue;
        }
        case kQuote: {
          // As ScanString: a quote closes unless it is the character of an \S\ escape or
          // doubled.
          const uint8_t* const body = p + 1;
          const uint8_t* q = body;
          bool closed = false;
          while (q < end) {
            const void* hit = std::memchr(q, '\'', static_cast<size_t>(end - q));
            if (!hit) break;
            q = static_cast<const uint8_t*>(hit);
            if (q - body >= 3 && q[-1] == '\\' && (q[-2] == 'S' || q[-2] == 's') && q[-3] == '\\') {
              ++q;
              continue;
            }
            if (q + 1 == end) break;
            if (q[1] == '\'') {
              q += 2;
              continue;
            }
            closed = true;
            break;
          }
          if (!closed) break;
          const size_t count = static_cast<size_t>(q - body);
          if (!fits(count)) break;
          PutCounted(out, TokenKind::STRING, body, count, wide(body, count));
          p = q + 1;
          continue;
        }
        case kDot: {
          const uint8_t* const body = p + 1;
          const void* hit =
              body < end ? std::memchr(body, '.', static_cast<size_t>(end - body)) : nullptr;
          if (!hit) break;
          const uint8_t* q = static_cast<const uint8_t*>(hit);
          const size_t count = static_cast<size_t>(q - body);
          if (!fits(count)) break;
          PutCounted(out, TokenKind::ENUMERATION, body, count, wide(body, count));
          p = q + 1;
          continue;
        }
        default:  // a binary
          break;
      }
      break;
    }
    saveLine();
    chunk_.length = static_cast<uint64_t>(out - data);
    chunk_.lineEnds += lineEnds;
    // The token that crosses the capacity ends the chunk, which then holds it whole.
    if (chunk_.length > chunk_.capacity) chunk_.capacity = chunk_.length;
    r_.pos_ = static_cast<uint64_t>(p - base);
    if (r_.pos_ == r_.count_) r_.NextBlock();
  }

  // The line's id is its first reference only, even when that is #0.
  static void NoteRef(ExpressID& id, bool& haveId, uint32_t value) {
    id = haveId ? id : value;
    haveId = true;
  }

  bool Fail(const char* message) {
    chunk_.error = true;
    if (!quiet_) spdlog::error("{}", message);
    return false;
  }

  // The chunk's fresh pages ahead of the write position are taken a step at a time: a fault a
  // page was some 40 % of the time the tape's writes took on virtual machines.
  // The gathered lines' room the same way.
  void PrefaultAhead() {
    // Never far past what is written, nor past the capacity, so that no page is taken for
    // nothing beyond a step's worth.
    constexpr uint64_t kStep = uint64_t{1} << 20;
    auto ahead = [](uint8_t* data, uint64_t written, uint64_t limit, uint64_t& prefaulted) {
      if (prefaulted >= std::min(limit, written + kStep / 2)) return;
      const uint64_t from = std::max(prefaulted, written);
      const uint64_t to = std::min(limit, from + kStep);
      if (to <= from) return;
      platform::PrefaultForWriting(data + from, to - from);
      prefaulted = to;
    };
    ahead(chunk_.data, chunk_.length, std::min(chunk_.allocated, chunk_.capacity),
          chunk_.prefaulted);
    if (TapeLines* lines = line_.lines) {
      ahead(reinterpret_cast<uint8_t*>(lines->indexed.data()), lines->count * sizeof(LineRecord),
            lines->indexed.size() * sizeof(LineRecord), lines->prefaulted);
    }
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
      chunk_.prefaulted = chunk_.length;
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
    // A count with the top bit set names a schema keyword.
    if (text.size() >= kSchemaKeywordFlag) return Fail(kTokenTooLong);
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
    if (scratch_.size() >= kSchemaKeywordFlag) return Fail(kTokenTooLong);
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
    NoteRef(line_.id, line_.haveId, static_cast<uint32_t>(value));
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
  bool quiet_;
  LineTracker& line_;
  RecentKeywords<KeywordInfo> keywords_;
};

// Tokenises `chunk` through `reader` into fresh data. A chunk tokenised before gets its known
// length; a new one room for its capacity and the token that crosses it, or for what the
// input up to `sourceEnd` needs when that is less, so that a small model does not take a
// whole chunk.
bool TokenizeChunkFrom(SourceReader& reader, Chunk& chunk, bool known, uint64_t sourceEnd,
                       std::string& scratch, uint64_t maxTape, bool quiet, LineTracker& line) {
  uint64_t bytes = chunk.length;
  if (!known) {
    bytes = chunk.capacity + std::min<uint64_t>(chunk.capacity / 16 + 64, kChunkSlack);
    if (sourceEnd > chunk.sourceOffset) {
      bytes = std::min(bytes, EstimatedTapeBytes(sourceEnd - chunk.sourceOffset));
    }
  }
  chunk.Allocate(bytes);
  chunk.loaded = true;
  chunk.shared = false;
  chunk.error = false;
  chunk.length = 0;
  chunk.lineEnds = 0;
  if (reader.SourcePosition() != chunk.sourceOffset) reader.SeekSource(chunk.sourceOffset);
  if (scratch.capacity() < 50) scratch.reserve(50);
  ChunkTokenizer tokenizer(reader, chunk, scratch, maxTape, quiet, line);
  return tokenizer.Run();
}

// Threaded tokenising: inputs below kMinPartedInput, and parts below kMinPartBytes, are not
// worth the threads. A part reader's blocks are those of the main tape's reader, for the same
// reasons, and so that the source, which may report progress per block, is called often.
constexpr uint64_t kMinPartedInput = 4ull << 20;
constexpr uint64_t kMinPartBytes = 1ull << 20;
constexpr uint64_t kPartBlockSize = kCopyBlockSize;
constexpr uint64_t kCutScanBlock = 4096;

// The input of a tokenising in parts: lent in place by a view, or copied by a callback into
// each reader's own buffer. One of the two is set.
struct PartInput {
  const SourceView* view = nullptr;
  const SourceCallback* copy = nullptr;

  // Up to `count` bytes at `offset`, lent, or copied into `room` of at least `count` bytes.
  std::string_view Peek(uint64_t offset, uint64_t count, uint8_t* room) const {
    if (view != nullptr) return (*view)(offset, count);
    const uint64_t got = std::min<uint64_t>((*copy)(room, offset, count), count);
    return std::string_view(reinterpret_cast<const char*>(room), static_cast<size_t>(got));
  }

  // A reader of [begin, end) that sees nothing past `end` and counts the line feeds block by
  // block.
  SourceReader PartReader(uint64_t begin, uint64_t end) const {
    if (view != nullptr) {
      SourceView limited = [input = view, end](uint64_t offset, uint64_t maxCount) {
        if (offset >= end) return std::string_view();
        std::string_view block = (*input)(offset, std::min(maxCount, end - offset));
        return block.substr(0, std::min<uint64_t>(block.size(), end - offset));
      };
      return SourceReader(std::move(limited), kPartBlockSize, LineCounting::kPerBlock, begin);
    }
    SourceCallback limited = [input = copy, end](uint8_t* dest, uint64_t offset,
                                                 uint64_t maxCount) -> uint32_t {
      if (offset >= end) return 0;
      const uint64_t most = std::min(maxCount, end - offset);
      return static_cast<uint32_t>(std::min<uint64_t>((*input)(dest, offset, most), most));
    };
    return SourceReader(std::move(limited), kPartBlockSize, LineCounting::kPerBlock, begin);
  }
};

// The position just past the first line feed at or after `from`, before `limit`, that ends a
// ";" and at most one '\r'; 0 when there is none. Such a place is where a serial run most
// likely stands between two lines; the parts check it.
uint64_t FindLineCut(const PartInput& input, uint64_t from, uint64_t limit) {
  uint8_t back1 = 0;  // the byte before the current block
  uint8_t back2 = 0;  // and the one before that
  uint8_t room[kCutScanBlock];
  uint64_t offset = from >= 2 ? from - 2 : 0;
  while (offset < limit) {
    const std::string_view lent = input.Peek(offset, std::min(kCutScanBlock, limit - offset), room);
    if (lent.empty()) return 0;
    const auto* block = reinterpret_cast<const uint8_t*>(lent.data());
    const size_t count = lent.size();
    for (size_t i = 0; i < count; ++i) {
      const void* hit = std::memchr(block + i, '\n', count - i);
      if (!hit) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - block);
      const uint8_t b1 = i >= 1 ? block[i - 1] : back1;
      const uint8_t b2 = i >= 2 ? block[i - 2] : (i == 1 ? back1 : back2);
      if (offset + i >= from && (b1 == ';' || (b1 == '\r' && b2 == ';'))) return offset + i + 1;
    }
    back2 = count >= 2 ? block[count - 2] : back1;
    back1 = block[count - 1];
    offset += count;
  }
  return 0;
}

// What one part's thread makes: its chunks with starts from 0 within the part, and the
// line feeds and bytes of its text.
struct PartTape {
  std::vector<Chunk> chunks;
  uint64_t lineCount = 0;
  uint64_t sourceLength = 0;
  bool ok = false;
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
  SourceView view;        // so does a tape tokenised in parts, for the chunks it drops
  std::unique_ptr<SourceReader> reader;
  std::string scratch;
  uint64_t minPartedInput = kMinPartedInput;
  uint64_t minPartBytes = kMinPartBytes;
  uint32_t parts = 1;  // the parts of the last tokenising
  TapeLines lines;     // those of the last serial run, until the index takes them

  // The input cut after line ends into at most `threads.count` parts, each tokenised quietly
  // on its thread. Part k tokenises right only if part k - 1 stopped cleanly where k begins:
  // every part ends with ";\n", so a part that ends inside a string, comment, enumeration or
  // binary fails at its end, and only parts that all succeed make the tape. Then the tape
  // holds the serial run's tokens at the serial positions, whatever its chunk ends. False,
  // with the tape untouched, when the parts cannot be used.
  bool TokenizeInParts(const PartInput& input, const PassThreads& threads, uint64_t length) {
    if (threads.count < 2 || !threads.run) return false;
    if (length < std::max<uint64_t>(minPartedInput, 1)) return false;
    const uint64_t wanted =
        std::min<uint64_t>(threads.count, length / std::max<uint64_t>(minPartBytes, 1));
    // Every part makes at least one chunk; past the resident limit the serial run evicts.
    const uint64_t chunkGuess = EstimatedTapeBytes(length) / chunkSize + wanted;
    if (wanted < 2 || (residentLimit != 0 && chunkGuess > residentLimit)) return false;
    std::vector<uint64_t> starts{0};
    for (uint64_t k = 1; k < wanted; ++k) {
      const uint64_t cut = FindLineCut(input, k * length / wanted, (k + 1) * length / wanted);
      if (cut > starts.back() && cut < length) starts.push_back(cut);
    }
    if (starts.size() < 2) return false;

    std::vector<PartTape> made(starts.size());
    std::vector<std::function<void()>> tasks;
    for (size_t k = 0; k < starts.size(); ++k) {
      const uint64_t end = k + 1 < starts.size() ? starts[k + 1] : length;
      tasks.push_back([this, &input, &made, k, begin = starts[k], end] {
        TokenizePart(input, begin, end, made[k]);
      });
    }
    threads.run(std::move(tasks));

    uint64_t total = 0;
    size_t kept = 0;
    for (const PartTape& part : made) {
      if (!part.ok) return false;
      for (const Chunk& chunk : part.chunks) {
        total += chunk.length;
        kept += chunk.length > 0 ? 1 : 0;
      }
    }
    // A tape without tokens, past the limit, or past the resident limit is the serial run's
    // to refuse or to build; it logs what the parts kept quiet.
    if (kept == 0 || total > maxTapeLength || (residentLimit != 0 && kept > residentLimit)) {
      return false;
    }

    chunks.clear();
    ForgetLoaded();
    lines = TapeLines{};
    chunks.reserve(kept);
    lineCount = 0;
    sourceLength = 0;
    uint64_t start = 0;
    for (PartTape& part : made) {
      lineCount += part.lineCount;
      sourceLength += part.sourceLength;
      for (size_t i = 0; i < part.chunks.size(); ++i) {
        Chunk& chunk = part.chunks[i];
        // A part's blank tail makes no chunk: the chunk before it already stops there.
        if (chunk.length == 0) continue;
        // A part's last chunk stops where the part does, so that it reads back alone.
        if (i + 1 == part.chunks.size()) chunk.capacity = chunk.length;
        chunk.start = start;
        start += chunk.length;
        chunkSize = std::max(chunkSize, chunk.length);
        NoteLoaded(chunks.size());
        chunks.push_back(std::move(chunk));
      }
    }
    residentCount = chunks.size();
    privateChunk = kNoChunk;
    owner = true;
    view = input.view != nullptr ? *input.view : SourceView();
    source = input.copy != nullptr ? *input.copy : SourceCallback();
    reader.reset();
    parts = static_cast<uint32_t>(made.size());
    return true;
  }

  // One part, [begin, end) of the input, through a reader that sees nothing past `end`.
  void TokenizePart(const PartInput& input, uint64_t begin, uint64_t end, PartTape& out) {
    try {
      SourceReader partReader = input.PartReader(begin, end);
      std::string partScratch;
      LineTracker noLines;
      uint64_t start = 0;
      while (!partReader.AtEnd()) {
        Chunk chunk;
        chunk.start = start;
        chunk.sourceOffset = partReader.SourcePosition();
        chunk.capacity = chunkSize;
        if (!TokenizeChunkFrom(partReader, chunk, false, end, partScratch, maxTapeLength, true,
                               noLines)) {
          return;
        }
        start += chunk.length;
        out.chunks.push_back(std::move(chunk));
      }
      out.lineCount = partReader.LineCount();
      out.sourceLength = partReader.SourceLength();
      out.ok = out.sourceLength == end - begin;
    } catch (...) {
      // Out of memory on a part leaves it to the serial run, which meets it on its own.
      out.chunks.clear();
      out.ok = false;
    }
  }

  bool TokenizeChunk(Chunk& chunk, bool known, LineTracker& line) {
    return TokenizeChunkFrom(*reader, chunk, known, sourceLength, scratch, maxTapeLength, false,
                             line);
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
    lineCount = reader->LineCount();
    sourceLength = knownLength != 0 ? knownLength : reader->SourceLength();
    LineTracker line;
    line.lines = StartLines();
    uint64_t start = 0;
    while (!reader->AtEnd()) {
      EvictChunkIfFull();
      Chunk chunk;
      chunk.start = start;
      chunk.sourceOffset = reader->SourcePosition();
      chunk.capacity = chunkSize;
      if (!TokenizeChunk(chunk, false, line)) {
        // No partial tape is used: the chunks made so far are dropped with the failed one.
        chunks.clear();
        ForgetLoaded();
        residentCount = 0;
        reader->FreeBuffer();
        lines = TapeLines{};
        return false;
      }
      if (chunk.length > chunkSize) chunkSize = chunk.length;
      start += chunk.length;
      NoteLoaded(chunks.size());
      chunks.push_back(std::move(chunk));
      ++residentCount;
    }
    reader->FreeBuffer();
    if (knownLength != 0) {
      lineCount = reader->LineCount();
      sourceLength = reader->SourceLength();
    }
    lines.complete = line.lines != nullptr;
    lines.indexed.resize(lines.count);
    return !chunks.empty();
  }

  // Empties the lines for a serial run to gather, with room for about as many as the input
  // holds, left unwritten: only address space until lines fill it. None when that fails.
  TapeLines* StartLines() {
    lines = TapeLines{};
    // A line takes a few bytes at the least; a model's lines some 50 each, often fewer lines
    // than line feeds.
    const uint64_t most = sourceLength / 5 + 16;
    const uint64_t guess = std::max<uint64_t>(lineCount + 16, sourceLength / 24);
    try {
      lines.indexed.resize(static_cast<size_t>(std::min(most, guess)));
    } catch (const std::exception&) {
      return nullptr;
    }
    return &lines;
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
      if (!reader && view) {
        reader = std::make_unique<SourceReader>(view, std::min(chunkSize, kCopyBlockSize),
                                                LineCounting::kSkip);
      } else if (!reader) {
        reader = std::make_unique<SourceReader>(source, std::min(chunkSize, kCopyBlockSize),
                                                LineCounting::kSkip);
      }
    } else {
      if (privateChunk != kNoChunk) chunks[privateChunk].Free();
      privateChunk = index;
      if (!reader) {
        uint64_t blockSize = std::min(kWorkerBlockSize, std::max<uint64_t>(sourceLength, 1));
        reader = std::make_unique<SourceReader>(source, blockSize, LineCounting::kSkip);
      }
    }
    Chunk& chunk = chunks[index];
    uint64_t length = chunk.length;
    LineTracker noLines;
    bool ok = TokenizeChunk(chunk, true, noLines);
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

bool TokenTape::TokenizeInput(const TapeSource& source, const PassThreads& threads) {
  Impl& impl = *impl_;
  impl.source = source.copy;
  impl.view = source.view;
  const uint64_t blockSize = std::min(impl.chunkSize, kCopyBlockSize);
  auto openReader = [&](LineCounting counting) {
    if (source.view) {
      impl.reader = std::make_unique<SourceReader>(source.view, blockSize, counting);
    } else {
      impl.reader = std::make_unique<SourceReader>(source.copy, blockSize, counting);
    }
  };
  uint64_t length = source.length;
  if (length == 0) {
    openReader(LineCounting::kFirstPass);
    length = impl.reader->SourceLength();
  }
  const PartInput input{source.view ? &source.view : nullptr, source.view ? nullptr : &source.copy};
  bool ok = impl.TokenizeInParts(input, threads, length);
  if (!ok) {
    // Counting the line feeds first would read the whole input before the tape holds any of it.
    if (source.length != 0) openReader(LineCounting::kPerBlock);
    ok = impl.TokenizeAll(source.length);
  }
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

static_assert(TokenTape::kSchemaKeywordBit == kSchemaKeywordFlag);

std::string_view TokenTape::SchemaKeywordText(uint32_t number) { return SchemaKeyword(number); }

std::string_view TokenTape::ReadTextSlow() {
  if (AtEnd() || !EnsureLoaded()) return std::string_view();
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

TapeLines TapeLinesAccess::Take(TokenTape& tape) {
  if (!tape.impl_) return {};
  return std::exchange(tape.impl_->lines, TapeLines{});
}

uint64_t TokenTape::SourceLineCount() const { return impl_ ? impl_->lineCount : 0; }
uint32_t TokenTape::PartCount() const { return impl_ ? impl_->parts : 1; }
size_t TokenTape::ChunkCount() const { return impl_ ? impl_->chunks.size() : 0; }
uint64_t TokenTape::ChunkLineEnds(size_t index) const {
  return impl_ && index < impl_->chunks.size() ? impl_->chunks[index].lineEnds : 0;
}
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

std::string_view TokenTape::LoadChunk(size_t index) {
  if (!impl_ || index >= impl_->chunks.size()) return std::string_view();
  if (!impl_->chunks[index].loaded) {
    impl_->Reload(index);
    // Loading may have dropped the current chunk, whose bytes the inline reads keep.
    const bool pastEnd = pastEnd_;
    EnterChunk(chunkIndex_, offset_);
    pastEnd_ = pastEnd;
  }
  const Chunk& chunk = impl_->chunks[index];
  return std::string_view(reinterpret_cast<const char*>(chunk.data), chunk.length);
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

void TapeTestAccess::SetPartSizes(TokenTape& tape, uint64_t minInputBytes, uint64_t minPartBytes) {
  tape.impl_->minPartedInput = minInputBytes;
  tape.impl_->minPartBytes = minPartBytes;
}
void TapeTestAccess::DropChunk(TokenTape& tape, size_t index) {
  Chunk& chunk = tape.impl_->chunks.at(index);
  if (!chunk.loaded || !tape.impl_->owner) return;
  chunk.Free();
  --tape.impl_->residentCount;
  tape.EnterChunk(tape.chunkIndex_, tape.offset_);
}

}  // namespace reader
