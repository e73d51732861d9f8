// The lexer of ISO 10303-21 clear text (clause 6 lexical elements): source bytes into the
// tokens of one chunk of the tape.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "reader.h"
#include "reader_internal.h"

namespace reader {

namespace {

// Room past a chunk's capacity for the token that crosses it, so that only a longer token
// copies the chunk.
constexpr uint64_t kChunkSlack = 1ull << 20;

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
  uint8_t byteClass[256] = {};
  bool keyword[256] = {};
  bool number[256] = {};
  uint8_t numberBits[256] = {};
  constexpr ByteTables() {
    byteClass[uint8_t('\'')] = kQuote;
    byteClass[uint8_t('"')] = kDoubleQuote;
    byteClass[uint8_t('#')] = kHash;
    byteClass[uint8_t('$')] = kDollar;
    byteClass[uint8_t('*')] = kStar;
    byteClass[uint8_t('(')] = kOpen;
    byteClass[uint8_t(')')] = kClose;
    byteClass[uint8_t(';')] = kSemicolon;
    byteClass[uint8_t('.')] = kDot;
    for (int c = '0'; c <= '9'; ++c) {
      byteClass[c] = kDigit;
      keyword[c] = true;
      number[c] = true;
    }
    for (int c = 'A'; c <= 'Z'; ++c) {
      byteClass[c] = kLetter;
      byteClass[c + 32] = kLetter;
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

// Writes a token of a counted text at `out` and moves past it; with `copy32`, 32 bytes may be
// read at `text` and written in the text's place. Inlined by force, with the copy: the block
// loop runs a token at a time, where a call each is dear.
[[gnu::always_inline]] inline void PutCounted(uint8_t*& out, TokenKind kind, const uint8_t* text,
                                              size_t count, bool copy32) {
  out[0] = static_cast<uint8_t>(kind);
  const uint32_t count32 = static_cast<uint32_t>(count);
  std::memcpy(out + 1, &count32, 4);
  if (copy32) {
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

// Tokenises one chunk from the reader's position; stops at the first token boundary once the
// chunk's length has reached its capacity, so a second run over the same text stops at the
// same place.
class ChunkTokenizer {
 public:
  ChunkTokenizer(SourceReader& reader, Chunk& chunk, std::string& scratch, const ChunkRules& rules,
                 LineTracker& line)
      : reader_(reader),
        chunk_(chunk),
        scratch_(scratch),
        maxTape_(rules.maxTape),
        quiet_(rules.quiet),
        prefault_(rules.prefault),
        line_(line) {}

  bool Run() {
    while (!reader_.AtEnd() && chunk_.length < chunk_.capacity) {
      PrefaultAhead();
      RunInBlock();
      if (reader_.AtEnd() || chunk_.length >= chunk_.capacity) break;
      const uint8_t* buf = reader_.Data();
      uint8_t c = buf[reader_.blockPos];
      switch (kBytes.byteClass[c]) {
        case kSkip: {
          uint64_t p = reader_.blockPos + 1;
          while (p < reader_.blockCount && kBytes.byteClass[buf[p]] == kSkip) ++p;
          reader_.blockPos = p;
          if (p == reader_.blockCount) reader_.NextBlock();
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
          reader_.Advance();
          break;
        case kStar:
          if (reader_.Prev() == '/') {
            if (!SkipComment()) return false;
          } else {
            if (!Emit(TokenKind::DERIVED)) return false;
            reader_.Advance();
          }
          break;
        case kOpen:
          if (!Emit(TokenKind::SET_BEGIN)) return false;
          ++line_.depth;
          reader_.Advance();
          break;
        case kClose:
          if (!Emit(TokenKind::SET_END)) return false;
          --line_.depth;
          reader_.Advance();
          break;
        case kSemicolon:
          if (!Emit(TokenKind::LINE_END)) return false;
          ++chunk_.lineEnds;
          line_.EndLine(chunk_.start + chunk_.length);
          reader_.Advance();
          break;
        case kDigit: {
          std::string_view text = ScanRun(kBytes.number, reader_.Prev() == '-');
          if (!CheckScratch()) return false;
          bool real = text.find_first_of(".E") != std::string_view::npos;
          if (!EmitText(real ? TokenKind::REAL : TokenKind::INTEGER, text)) return false;
          break;
        }
        case kDot: {
          reader_.Advance();
          std::string_view text = ScanUntil('.');
          if (!CheckScratch()) return false;
          if (reader_.AtEnd()) return Fail(kUnterminatedEnumeration);
          if (!EmitText(TokenKind::ENUMERATION, text)) return false;
          reader_.Advance();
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
    const uint8_t* const base = reader_.Data();
    const uint8_t* const end = base + reader_.blockCount;
    const uint8_t* p = base + reader_.blockPos;
    // The byte before the block; only read while p stands at the block's start.
    const uint8_t before = reader_.blockPos == 0 ? reader_.Prev() : 0;
    uint8_t* const data = chunk_.data;
    uint8_t* out = data + chunk_.length;
    uint8_t* const capacityEnd = data + chunk_.capacity;
    // Reserve's two limits in one: the bytes allocated, and the tape's 4 GiB.
    uint8_t* const writableEnd = data + std::min(chunk_.allocated, maxTape_ - chunk_.start);
    uint64_t lineEnds = 0;
    // The line's state in locals, written back when the block's run stops. A balanced line to
    // index goes straight to the sink's room; any other, and one past the room, through Add.
    TypeCode lineType = line_.type;
    ExpressID lineId = line_.id;
    bool haveId = line_.haveId;
    int64_t depth = line_.depth;
    uint64_t lineStart = line_.start;
    LineSink* lines = nullptr;
    LineSink::Room lineRoom;
    auto loadLines = [&] {
      lines = line_.lines;
      lineRoom = lines ? lines->OpenRoom() : LineSink::Room{};
    };
    auto saveLine = [&] {
      line_.type = lineType;
      line_.id = lineId;
      line_.haveId = haveId;
      line_.depth = depth;
      if (lines == nullptr) return;
      line_.start = lineStart;
      lines->CloseRoom(lineRoom);
    };
    loadLines();
    // A short text is copied as 32 bytes: the bytes past its count lie past the chunk's
    // length, where the next token writes.
    auto copy32 = [&out, end, writableEnd](const uint8_t* text, size_t count) {
      return count <= 32 && end - text >= 32 && writableEnd - out >= 37;
    };
    // Texts of a block are far shorter than the flag, so `count` never reaches it here.
    auto hasRoomFor = [&out, writableEnd](size_t count) {
      return static_cast<size_t>(writableEnd - out) >= 5 + count;
    };
    while (p < end && out < capacityEnd && writableEnd - out >= 5) {
      p += *p == ',';
      if (p == end) break;
      const uint8_t c = *p;
      switch (kBytes.byteClass[c]) {
        case kSkip:
          ++p;
          while (p < end && kBytes.byteClass[*p] == kSkip) ++p;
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
            if (depth == 0 && lineRoom.next != lineRoom.end && IsIndexed(lineType, lineId)) {
              *lineRoom.next++ = {lineId, LineEntry{lineType, static_cast<TapePos>(lineStart)}};
              lineRoom.maxId = std::max(lineRoom.maxId, lineId);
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
          if (end - p >= 16 && p[0] == '#' && out < capacityEnd && writableEnd - out >= 5) {
            uint64_t value = 0;
            const uint32_t digits = LeadingDigits8(p + 1, value);
            if (digits == 0 || digits == 8) continue;
            NoteRef(lineId, haveId, static_cast<uint32_t>(value));
            PutValue(out, TokenKind::REF, static_cast<uint32_t>(value));
            p += 1 + digits;
            if (p[0] == '=') p += 1 + (p[1] == ' ');
            if (kBytes.byteClass[p[0]] != kLetter || out >= capacityEnd || writableEnd - out < 5)
              continue;
            const uint8_t* q = p + 1 + KeywordRun(p + 1, end);
            if (q == end) continue;
            const size_t count = static_cast<size_t>(q - p);
            const KeywordInfo keyword = keywords_.Get(
                std::string_view(reinterpret_cast<const char*>(p), count), FindKeyword);
            if (keyword.schemaIndex == kNoSchemaKeyword) continue;
            lineType = lineType != 0 ? lineType : keyword.code;
            PutValue(out, TokenKind::KEYWORD, kSchemaKeywordFlag | keyword.schemaIndex);
            p = q;
            if (p[0] == '(' && out < capacityEnd && writableEnd - out >= 5) {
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
          if (!hasRoomFor(count)) break;
          PutCounted(out, (bits & kNumberReal) ? TokenKind::REAL : TokenKind::INTEGER, from, count,
                     copy32(from, count));
          p = q;
          // The rest of a list of numbers, "(x,-y,z)", without a dispatch each.
          while (end - p >= 3 && p[0] == ',' && out < capacityEnd) {
            const uint8_t* digit = p + 1 + (p[1] == '-');
            if (kBytes.byteClass[*digit] != kDigit) break;
            uint8_t nextBits = kBytes.numberBits[*digit];
            const uint8_t* next = digit + 1 + NumberRun(digit + 1, end, nextBits);
            const size_t length = static_cast<size_t>(next - (p + 1));
            if (next == end || !hasRoomFor(length)) break;
            PutCounted(out, (nextBits & kNumberReal) ? TokenKind::REAL : TokenKind::INTEGER, p + 1,
                       length, copy32(p + 1, length));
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
            if (!hasRoomFor(count)) break;
            PutCounted(out, TokenKind::KEYWORD, p, count, copy32(p, count));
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
          if (!hasRoomFor(count)) break;
          PutCounted(out, TokenKind::STRING, body, count, copy32(body, count));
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
          if (!hasRoomFor(count)) break;
          PutCounted(out, TokenKind::ENUMERATION, body, count, copy32(body, count));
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
    reader_.blockPos = static_cast<uint64_t>(p - base);
    if (reader_.blockPos == reader_.blockCount) reader_.NextBlock();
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

  // The chunk's fresh pages ahead of the write position, and the sink's room.
  void PrefaultAhead() {
    reader::PrefaultAhead(prefault_, chunk_.data, chunk_.length,
                          std::min(chunk_.allocated, chunk_.capacity), chunk_.prefaulted);
    if (line_.lines != nullptr) line_.lines->PrefaultAhead(prefault_);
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
    const uint8_t* buf = reader_.Data();
    uint64_t runStart = reader_.blockPos;
    uint64_t viewStart = runStart;
    if (minus) {
      if (runStart > 0) {
        viewStart = runStart - 1;
      } else {
        scratch_.push_back('-');
      }
    }
    for (;;) {
      uint64_t p = reader_.blockPos;
      while (p < reader_.blockCount && inRun[buf[p]]) ++p;
      reader_.blockPos = p;
      if (p < reader_.blockCount) break;
      scratch_.append(reinterpret_cast<const char*>(buf + viewStart), p - viewStart);
      reader_.NextBlock();
      buf = reader_.Data();
      viewStart = runStart = 0;
      if (reader_.AtEnd() || scratch_.size() > maxTape_) return scratch_;
    }
    if (scratch_.empty()) {
      return std::string_view(reinterpret_cast<const char*>(buf + viewStart),
                              reader_.blockPos - viewStart);
    }
    scratch_.append(reinterpret_cast<const char*>(buf + viewStart), reader_.blockPos - viewStart);
    return scratch_;
  }

  // The bytes up to the next `stop` byte or the end of the input; the reader stands on `stop`.
  std::string_view ScanUntil(uint8_t stop) {
    scratch_.clear();
    for (;;) {
      if (reader_.AtEnd()) return scratch_;
      const uint8_t* buf = reader_.Data();
      uint64_t start = reader_.blockPos;
      const void* hit = std::memchr(buf + start, stop, reader_.blockCount - start);
      if (hit) {
        uint64_t p = static_cast<const uint8_t*>(hit) - buf;
        reader_.blockPos = p;
        if (scratch_.empty()) {
          return std::string_view(reinterpret_cast<const char*>(buf + start), p - start);
        }
        scratch_.append(reinterpret_cast<const char*>(buf + start), p - start);
        return scratch_;
      }
      scratch_.append(reinterpret_cast<const char*>(buf + start), reader_.blockCount - start);
      reader_.blockPos = reader_.blockCount;
      reader_.NextBlock();
      if (scratch_.size() > maxTape_) return scratch_;
    }
  }

  // A quote ends the string unless it is doubled or it is the character of an \S\ escape
  // (the three text bytes before it are '\', 'S' or 's', '\').
  bool ScanString() {
    reader_.Advance();
    scratch_.clear();
    uint64_t runStart = reader_.blockPos;
    for (;;) {
      if (reader_.AtEnd()) return Fail(kUnterminatedString);
      if (!CheckScratch()) return false;
      const uint8_t* buf = reader_.Data();
      uint64_t count = reader_.blockCount;
      const void* hit = std::memchr(buf + reader_.blockPos, '\'', count - reader_.blockPos);
      if (!hit) {
        scratch_.append(reinterpret_cast<const char*>(buf + runStart), count - runStart);
        reader_.blockPos = count;
        reader_.NextBlock();
        runStart = 0;
        continue;
      }
      uint64_t quote = static_cast<const uint8_t*>(hit) - buf;
      if (QuoteIsEscaped(buf, runStart, quote)) {
        reader_.blockPos = quote + 1;
        if (reader_.blockPos == count) {
          scratch_.append(reinterpret_cast<const char*>(buf + runStart), count - runStart);
          reader_.NextBlock();
          runStart = 0;
        }
        continue;
      }
      if (quote + 1 < count) {
        if (buf[quote + 1] == '\'') {
          reader_.blockPos = quote + 2;
          if (reader_.blockPos == count) {
            scratch_.append(reinterpret_cast<const char*>(buf + runStart), count - runStart);
            reader_.NextBlock();
            runStart = 0;
          }
          continue;
        }
        reader_.blockPos = quote + 1;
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
      reader_.blockPos = quote;
      reader_.Advance();
      if (!reader_.AtEnd() && reader_.Data()[reader_.blockPos] == '\'') {
        scratch_.append("''");
        reader_.Advance();
        runStart = reader_.blockPos;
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
      reader_.Advance();
      if (reader_.AtEnd()) break;
      uint8_t c = reader_.Data()[reader_.blockPos];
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
    reader_.Advance();
    return true;
  }

  // An instance number that does not fit in 32 bits is refused rather than wrapped.
  bool ScanRef() {
    reader_.Advance();
    uint64_t value = 0;
    while (!reader_.AtEnd()) {
      uint8_t c = reader_.Data()[reader_.blockPos];
      if (c < '0' || c > '9') break;
      value = value * 10 + (c - '0');
      if (value > 0xFFFFFFFFull) return Fail(kBadInstanceNumber);
      reader_.Advance();
    }
    NoteRef(line_.id, line_.haveId, static_cast<uint32_t>(value));
    return EmitUInt32(TokenKind::REF, static_cast<uint32_t>(value));
  }

  // From the '*' after a '/': the comment ends at a "*/" whose '*' is not the opening one.
  bool SkipComment() {
    reader_.Advance();
    bool star = false;
    for (;;) {
      if (reader_.AtEnd()) return Fail(kUnterminatedComment);
      uint8_t c = reader_.Data()[reader_.blockPos];
      reader_.Advance();
      if (star && c == '/') return true;
      star = c == '*';
    }
  }

  SourceReader& reader_;
  Chunk& chunk_;
  std::string& scratch_;
  uint64_t maxTape_;
  bool quiet_;
  PrefaultFunction prefault_;
  LineTracker& line_;
  RecentKeywords<KeywordInfo> keywords_;
};

}  // namespace

// Never far past what is written, so that no page is taken for nothing beyond a step's worth.
void PrefaultAhead(PrefaultFunction prefault, uint8_t* data, uint64_t written, uint64_t limit,
                   uint64_t& prefaulted) {
  constexpr uint64_t kStep = uint64_t{1} << 20;
  if (prefault == nullptr || prefaulted >= std::min(limit, written + kStep / 2)) return;
  const uint64_t from = std::max(prefaulted, written);
  const uint64_t to = std::min(limit, from + kStep);
  if (to <= from) return;
  prefault(data + from, to - from);
  prefaulted = to;
}

// A small model's chunk takes no more than its text needs.
bool TokenizeChunk(SourceReader& reader, Chunk& chunk, bool known, uint64_t sourceEnd,
                   std::string& scratch, const ChunkRules& rules, LineTracker& line) {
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
  ChunkTokenizer tokenizer(reader, chunk, scratch, rules, line);
  return tokenizer.Run();
}

}  // namespace reader
