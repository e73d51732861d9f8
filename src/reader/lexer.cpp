// The lexer of ISO 10303-21 clear text (clause 6 lexical elements): source bytes into the
// tokens of one chunk of the tape.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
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

// The digits of an instance number from `q` on, eight at a time while eight lie before `end`,
// their value in `value`: where the digits end, or null when the value passes 32 bits, which is
// refused rather than wrapped.
inline const uint8_t* InstanceNumber(const uint8_t* q, const uint8_t* end, uint64_t& value) {
  value = 0;
  if (end - q >= 8) {
    const uint32_t digits = LeadingDigits8(q, value);
    if (digits < 8) return q + digits;
    q += 8;
  }
  while (q < end && static_cast<uint8_t>(*q - '0') < 10) {
    value = value * 10 + static_cast<uint8_t>(*q - '0');
    if (value > 0xFFFFFFFFull) return nullptr;
    ++q;
  }
  return q;
}

// The first `byte` from `from` on, or `end` when there is none before it.
inline const uint8_t* Find(const uint8_t* from, const uint8_t* end, uint8_t byte) {
  if (from >= end) return end;
  const void* hit = std::memchr(from, byte, static_cast<size_t>(end - from));
  return hit != nullptr ? static_cast<const uint8_t*>(hit) : end;
}

// Writes a token of a counted text at `out` and moves past it; with `copy32`, 32 bytes may be
// read at `text` and written in the text's place. Inlined by force, with the copy: the window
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
  ChunkTokenizer(SourceReader& reader, Chunk& chunk, const ChunkRules& rules, LineTracker& line)
      : reader_(reader),
        chunk_(chunk),
        maxTape_(rules.maxTape),
        quiet_(rules.quiet),
        prefault_(rules.prefault),
        line_(line) {}

  bool Run() {
    while (!reader_.AtEnd() && chunk_.length < chunk_.capacity) {
      PrefaultAhead();
      const Stop stop = RunInWindow();
      if (stop == Stop::kFailed) return false;
      if (stop == Stop::kRoom && !MakeRoom()) return false;
    }
    return true;
  }

 private:
  // Why a window's run stopped: its bytes are taken or the chunk is full, a token wants more
  // room than the chunk has, or the text is refused.
  enum class Stop { kDone, kRoom, kFailed };

  // The tokens of the reader's window on local pointers, one room test per token. A token that
  // reaches the window's end before the input's is left to the next window, which begins with
  // it; so is a number whose '-' lies before the window.
  Stop RunInWindow() {
    const uint8_t* const base = reader_.Data();
    const uint8_t* const end = base + reader_.windowEnd;
    const uint8_t* p = base + reader_.readPos;
    const bool final = reader_.Final();
    // The byte before the window; only read while p stands at its start.
    const uint8_t before = reader_.readPos == 0 ? reader_.Prev() : 0;
    uint8_t* const data = chunk_.data;
    uint8_t* out = data + chunk_.length;
    uint8_t* const capacityEnd = data + chunk_.capacity;
    // The bytes allocated, the tape's 4 GiB, and short of a count with the flag's bit, so that a
    // text of 2 GiB or more is never written here but refused by MakeRoom.
    uint8_t* const writableEnd =
        data + std::min({chunk_.allocated, maxTape_ - chunk_.start,
                         chunk_.length + uint64_t{kSchemaKeywordFlag} + 4});
    Stop stop = Stop::kDone;
    bool cut = false;  // a token left to the next window
    uint64_t lineEnds = 0;
    // The line's state in locals, written back when the window's run stops. A balanced line to
    // index goes straight to the sink's room; any other, and one past the room, through Add.
    TypeCode lineType = line_.type;
    ExpressID lineId = line_.id;
    bool haveId = line_.haveId;
    int64_t depth = line_.depth;
    uint64_t lineStart = line_.start;
    LineSink* lines = nullptr;
    LineSink::WriteSpan lineSpan;
    auto loadLines = [&] {
      lines = line_.lines;
      lineSpan = lines ? lines->OpenSpan() : LineSink::WriteSpan{};
    };
    auto saveLine = [&] {
      line_.type = lineType;
      line_.id = lineId;
      line_.haveId = haveId;
      line_.depth = depth;
      if (lines == nullptr) return;
      line_.start = lineStart;
      lines->CloseSpan(lineSpan);
    };
    loadLines();
    // A short text is copied as 32 bytes: the bytes past its count lie past the chunk's
    // length, where the next token writes.
    auto copy32 = [&out, end, writableEnd](const uint8_t* text, size_t count) {
      return count <= 32 && end - text >= 32 && writableEnd - out >= 37;
    };
    auto hasRoomFor = [&out, writableEnd](size_t count) {
      return static_cast<size_t>(writableEnd - out) >= 5 + count;
    };
    // The token at p wants `bytes`, `text` of them its text: MakeRoom makes them or refuses.
    auto wantRoom = [&](uint64_t bytes, uint64_t text) {
      need_ = bytes;
      needText_ = text;
      stop = Stop::kRoom;
    };
    auto fail = [&](const char* message) {
      Fail(message);
      stop = Stop::kFailed;
    };
    // A token whose end the window does not hold: the next window's to read, or refused at the
    // input's end (one whose text the tape could not hold as too large).
    auto unended = [&](const char* message, uint64_t textBytes) {
      if (!final) {
        cut = true;
      } else {
        fail(textBytes > maxTape_ ? kTapeTooLarge : message);
      }
    };
    // Inlined by force, as PutCounted: a call per text token is dear.
    auto putText = [&](TokenKind kind, const uint8_t* text, size_t count)
        __attribute__((always_inline)) {
      if (!hasRoomFor(count)) {
        wantRoom(5 + uint64_t{count}, count);
        return false;
      }
      PutCounted(out, kind, text, count, copy32(text, count));
      return true;
    };
    auto keywordOf = [this](const uint8_t* text, size_t count) {
      return keywords_.Get(std::string_view(reinterpret_cast<const char*>(text), count),
                           FindKeyword);
    };
    while (p < end && out < capacityEnd) {
      p += *p == ',';
      if (p == end) break;
      const uint8_t c = *p;
      switch (kBytes.byteClass[c]) {
        case kSkip:
          ++p;
          while (p < end && kBytes.byteClass[*p] == kSkip) ++p;
          continue;
        case kOpen:
          if (out == writableEnd) {
            wantRoom(1, 0);
            break;
          }
          *out++ = static_cast<uint8_t>(TokenKind::SET_BEGIN);
          ++depth;
          ++p;
          continue;
        case kClose:
          if (out == writableEnd) {
            wantRoom(1, 0);
            break;
          }
          *out++ = static_cast<uint8_t>(TokenKind::SET_END);
          --depth;
          ++p;
          continue;
        case kSemicolon:
          if (out == writableEnd) {
            wantRoom(1, 0);
            break;
          }
          *out++ = static_cast<uint8_t>(TokenKind::LINE_END);
          ++lineEnds;
          if (lines != nullptr) {
            const uint64_t lineEnd = chunk_.start + static_cast<uint64_t>(out - data);
            if (depth == 0 && lineSpan.next != lineSpan.end && IsIndexed(lineType, lineId)) {
              *lineSpan.next++ = {lineId, LineEntry{lineType, static_cast<TapePos>(lineStart)}};
              lineSpan.maxId = std::max(lineSpan.maxId, lineId);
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
            const uint8_t* q = InstanceNumber(p + 1, end, value);
            if (q == nullptr || end - q < 16) continue;
            NoteRef(lineId, haveId, static_cast<uint32_t>(value));
            PutValue(out, TokenKind::REF, static_cast<uint32_t>(value));
            p = q;
            if (p[0] == '=') p += 1 + (p[1] == ' ');
            if (kBytes.byteClass[p[0]] != kLetter || out >= capacityEnd || writableEnd - out < 5)
              continue;
            q = p + 1 + KeywordRun(p + 1, end);
            if (q == end) continue;
            const KeywordInfo keyword = keywordOf(p, static_cast<size_t>(q - p));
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
          if (out == writableEnd) {
            wantRoom(1, 0);
            break;
          }
          *out++ = static_cast<uint8_t>(TokenKind::EMPTY);
          ++p;
          continue;
        case kStar: {
          if ((p > base ? p[-1] : before) != '/') {
            if (out == writableEnd) {
              wantRoom(1, 0);
              break;
            }
            *out++ = static_cast<uint8_t>(TokenKind::DERIVED);
            ++p;
            continue;
          }
          // A comment ends at a "*/" whose '*' is not the opening one.
          const uint8_t* q = Find(p + 2, end, '/');
          while (q != end && q[-1] != '*') q = Find(q + 1, end, '/');
          if (q == end) {
            unended(kUnterminatedComment, 0);
            break;
          }
          p = q + 1;
          continue;
        }
        case kHash: {
          uint64_t value = 0;
          const uint8_t* q = InstanceNumber(p + 1, end, value);
          if (q == nullptr) {
            fail(kBadInstanceNumber);
            break;
          }
          if (q == end && !final) {
            cut = true;
            break;
          }
          if (writableEnd - out < 5) {
            wantRoom(5, 0);
            break;
          }
          NoteRef(lineId, haveId, static_cast<uint32_t>(value));
          PutValue(out, TokenKind::REF, static_cast<uint32_t>(value));
          p = q;
          continue;
        }
        case kDigit: {
          uint8_t bits = kBytes.numberBits[c];
          const uint8_t* q = p + 1 + NumberRun(p + 1, end, bits);
          // A '-' just before the digits leads the number's text.
          const bool minus = (p > base ? p[-1] : before) == '-';
          if ((q == end && !final) || (minus && p == base)) {
            cut = true;
            break;
          }
          const uint8_t* from = minus ? p - 1 : p;
          const TokenKind kind = (bits & kNumberReal) ? TokenKind::REAL : TokenKind::INTEGER;
          if (!putText(kind, from, static_cast<size_t>(q - from))) break;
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
          if (q == end && !final) {
            cut = true;
            break;
          }
          const size_t count = static_cast<size_t>(q - p);
          const KeywordInfo keyword = keywordOf(p, count);
          const uint32_t known = keyword.schemaIndex;
          if (known != kNoSchemaKeyword) {
            if (writableEnd - out < 5) {
              wantRoom(5, 0);
              break;
            }
            PutValue(out, TokenKind::KEYWORD, kSchemaKeywordFlag | known);
          } else if (!putText(TokenKind::KEYWORD, p, count)) {
            break;
          }
          lineType = lineType != 0 ? lineType : keyword.code;
          p = q;
          continue;
        }
        case kQuote: {
          // A quote closes unless it is the character of an \S\ escape (the three text bytes
          // before it are '\', 'S' or 's', '\') or doubled; the input's last byte closes.
          const uint8_t* const body = p + 1;
          const uint8_t* q = body;
          bool closed = false;
          for (;;) {
            q = Find(q, end, '\'');
            if (q == end) break;
            if (q - body >= 3 && q[-1] == '\\' && (q[-2] == 'S' || q[-2] == 's') && q[-3] == '\\') {
              ++q;
              continue;
            }
            if (q + 1 == end) {
              closed = final;
              break;
            }
            if (q[1] == '\'') {
              q += 2;
              continue;
            }
            closed = true;
            break;
          }
          if (!closed) {
            unended(kUnterminatedString, static_cast<uint64_t>(end - body));
            break;
          }
          if (!putText(TokenKind::STRING, body, static_cast<size_t>(q - body))) break;
          p = q + 1;
          continue;
        }
        case kDot: {
          const uint8_t* const body = p + 1;
          const uint8_t* q = Find(body, end, '.');
          if (q == end) {
            unended(kUnterminatedEnumeration, static_cast<uint64_t>(end - body));
            break;
          }
          if (!putText(TokenKind::ENUMERATION, body, static_cast<size_t>(q - body))) break;
          p = q + 1;
          continue;
        }
        case kDoubleQuote: {
          // A binary holds 1 to 4,294,967,295 hex digits, upper-cased on the tape; the first
          // digit (0 to 3) counts the unused high bits of the second, so a lone digit other
          // than 0 is no value.
          const uint8_t* const body = p + 1;
          const uint8_t* q = body;
          while (q < end && HexValue(*q) >= 0) ++q;
          if (q == end && !final) {
            cut = true;
            break;
          }
          const size_t count = static_cast<size_t>(q - body);
          if (count > maxTape_) {
            fail(kTapeTooLarge);
            break;
          }
          if (q != end && *q != '"') {
            fail(kBadBinaryDigit);
            break;
          }
          bool valid = q != end && count > 0 && body[0] >= '0' && body[0] <= '3';
          if (valid) {
            const int first = body[0] - '0';
            valid = count == 1 ? first == 0 : HexValue(body[1]) < (16 >> first);
          }
          if (!valid) {
            fail(kBadBinaryValue);
            break;
          }
          if (!hasRoomFor(count)) {
            wantRoom(5 + uint64_t{count}, count);
            break;
          }
          out[0] = static_cast<uint8_t>(TokenKind::BINARY);
          const uint32_t count32 = static_cast<uint32_t>(count);
          std::memcpy(out + 1, &count32, 4);
          for (size_t i = 0; i < count; ++i) {
            out[5 + i] = static_cast<uint8_t>(body[i] >= 'a' ? body[i] - 32 : body[i]);
          }
          out += 5 + count;
          p = q + 1;
          continue;
        }
      }
      break;
    }
    saveLine();
    chunk_.length = static_cast<uint64_t>(out - data);
    chunk_.lineEnds += lineEnds;
    // The token that crosses the capacity ends the chunk, which then holds it whole.
    if (chunk_.length > chunk_.capacity) chunk_.capacity = chunk_.length;
    reader_.readPos = static_cast<uint64_t>(p - base);
    if (cut || (p == end && !final)) reader_.NextWindow();
    return stop;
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

  // Room for the token the window's run could not write, `need_` bytes with a text of
  // `needText_`; the tape limit is tested on every such token.
  bool MakeRoom() {
    if (needText_ > maxTape_) return Fail(kTapeTooLarge);
    // A count with the top bit set names a schema keyword.
    if (needText_ >= kSchemaKeywordFlag) return Fail(kTokenTooLong);
    const uint64_t newLength = chunk_.length + need_;
    if (chunk_.start + newLength > maxTape_) return Fail(kTapeTooLarge);
    if (newLength > chunk_.allocated) {
      // A guess that fell short, or a token longer than the slack past the capacity: half as
      // much again, so that a long run of short tokens copies the chunk only a few times.
      const uint64_t bytes = std::max(newLength, chunk_.allocated + chunk_.allocated / 2);
      std::unique_ptr<uint8_t[]> grown(new uint8_t[bytes]);
      if (chunk_.length > 0) std::memcpy(grown.get(), chunk_.data, chunk_.length);
      chunk_.owned = std::move(grown);
      chunk_.data = chunk_.owned.get();
      chunk_.allocated = bytes;
      chunk_.prefaulted = chunk_.length;
    }
    return true;
  }

  SourceReader& reader_;
  Chunk& chunk_;
  uint64_t maxTape_;
  bool quiet_;
  PrefaultFunction prefault_;
  LineTracker& line_;
  RecentKeywords<KeywordInfo> keywords_;
  uint64_t need_ = 0;
  uint64_t needText_ = 0;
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
                   const ChunkRules& rules, LineTracker& line) {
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
  ChunkTokenizer tokenizer(reader, chunk, rules, line);
  return tokenizer.Run();
}

}  // namespace reader
