// Shared by src/reader/*.cpp and tests/reader only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reader.h"

namespace reader {

// Positions of a tape are held in 32 bits by the index and the list readers.
constexpr uint64_t kMaxTapeLength = 0xFFFFFFFFull;

// The messages the tokenizer logs at err when it refuses the input.
inline constexpr const char* kUnterminatedString = "Unterminated STEP string";
inline constexpr const char* kUnterminatedComment = "Unterminated STEP comment";
inline constexpr const char* kUnterminatedEnumeration = "Unterminated STEP enumeration";
inline constexpr const char* kBadBinaryDigit = "Invalid STEP binary digit or value is too long";
inline constexpr const char* kBadBinaryValue = "Invalid or unterminated STEP binary value";
inline constexpr const char* kBadInstanceNumber =
    "Invalid STEP instance number or value is too large";
inline constexpr const char* kTapeTooLarge =
    "STEP model too large: its token tape would pass 4 GiB";

inline constexpr const char* kTokenTooLong = "STEP token of 2 GiB or more";

// ---- Schema names on the tape ----
// A KEYWORD token whose text is one of the upper-case schema names holds kSchemaKeywordFlag |
// the name's index in place of its byte count, and no bytes: entity names are most of a
// model's keywords, and their text would be a third of its tape. Every other text token's
// count stays below the flag.
inline constexpr uint32_t kSchemaKeywordFlag = 0x80000000u;
inline constexpr uint32_t kNoSchemaKeyword = 0xFFFFFFFFu;
// A keyword as the tokenizer files it: its index among the upper-case schema names, or
// kNoSchemaKeyword, and its TypeCode either way (SchemaRegistry::ComputeTypeCode's).
struct KeywordInfo {
  uint32_t schemaIndex = kNoSchemaKeyword;
  TypeCode code = 0;
};
KeywordInfo FindKeyword(std::string_view keyword);
// The upper-case name of `index`, static; empty for an index past the names.
std::string_view SchemaKeyword(uint32_t index);
// The TypeCode of name `index`; 0 for an index past the names.
TypeCode SchemaKeywordCode(uint32_t index);

// Whether `size` bytes at `a` and `b` are the same, a word at a time and in line: a keyword
// is 4 to 48 bytes, where a call to memcmp costs more than the compare.
inline bool SameBytes(const char* a, const char* b, size_t size) {
  auto word = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  if (size >= 8) {
    for (size_t i = 0; i + 8 < size; i += 8) {
      if (word(a + i) != word(b + i)) return false;
    }
    return word(a + size - 8) == word(b + size - 8);
  }
  for (size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The values of the keywords met last, kept by text. A file spells a few hundred entity names
// over millions of lines: a hit costs a short compare where `compute` costs a table step per
// byte. Longer keywords are computed each time.
template <typename Value>
class RecentKeywords {
 public:
  template <typename Compute>
  Value Get(std::string_view keyword, Compute&& compute) {
    const size_t size = keyword.size();
    if (size == 0 || size > kMaxLength) return compute(keyword);
    const auto first = static_cast<uint8_t>(keyword[0]);
    const auto middle = static_cast<uint8_t>(keyword[size / 2]);
    const auto last = static_cast<uint8_t>(keyword[size - 1]);
    Slot& slot = slots_[(size * 37 + first * 5 + middle * 17 + last * 131) % kSlotCount];
    if (slot.length == size && SameBytes(slot.text, keyword.data(), size)) return slot.value;
    slot.length = static_cast<uint32_t>(size);
    std::memcpy(slot.text, keyword.data(), size);
    slot.value = compute(keyword);
    return slot.value;
  }

 private:
  static constexpr size_t kMaxLength = 48;
  static constexpr size_t kSlotCount = 251;
  struct Slot {
    uint32_t length = 0;  // 0: empty, as no keyword is
    Value value{};
    char text[kMaxLength];
  };
  Slot slots_[kSlotCount];
};

// ---- Lines as they end ----
using LineRecord = IdMap<LineEntry>::Entry;  // id and line, as LineIndex::lines holds them

// One line as a pass over the tape meets it at its LINE_END.
struct ScannedLine {
  TypeCode type = 0;
  ExpressID id = 0;
  int64_t depth = 0;
  TapePos start = 0;
  uint64_t end = 0;  // the position past the LINE_END: where the next line starts
};

// A line of this type and id goes into the index.
inline bool IsIndexed(TypeCode type, ExpressID id) {
  return type != 0 && id != 0 && type != ifc::FILE_DESCRIPTION && type != ifc::FILE_NAME &&
         type != ifc::FILE_SCHEMA;
}

inline bool IsUnbalanced(const ScannedLine& line) {
  return line.depth != 0 && (line.type != 0 || line.id != 0);
}

// The index's sink for the lines a one-thread tokenising ends, so that the index need not walk
// the whole tape again, token by token. The lexer writes a balanced line to index straight
// into the room it opens, and hands any other line, or one past the room, to Add.
class LineSink {
 public:
  // Lines written in place from `next` up to `end`, and the largest id among all written.
  struct WriteSpan {
    LineRecord* next = nullptr;
    LineRecord* end = nullptr;
    ExpressID maxId = 0;
  };

  // Empties the sink, with room left unwritten for about as many lines as an input of
  // `sourceLength` bytes and `lineCount` line feeds holds. False when that room cannot be had.
  [[nodiscard]] bool Start(uint64_t lineCount, uint64_t sourceLength);
  WriteSpan OpenSpan() {
    return WriteSpan{lines_.data() + count_, lines_.data() + lines_.size(), maxId_};
  }
  void CloseSpan(const WriteSpan& span) {
    count_ = static_cast<size_t>(span.next - lines_.data());
    maxId_ = span.maxId;
  }
  // False, with the sink emptied, when memory runs out: the index then walks the tape.
  [[nodiscard]] bool Add(const ScannedLine& line);
  // Takes the pages of the room a step ahead of the lines written, in one call each.
  void PrefaultAhead(PrefaultFunction prefault);
  void Finish();  // every line of the tape is in
  void Clear();

  // The lines to index in file order, once Finish has run; empty otherwise.
  bool Complete() const { return complete_; }
  IdMap<LineEntry>::EntryList TakeLines();
  std::vector<ScannedLine>& Unbalanced() { return unbalanced_; }  // lines for the err line
  ExpressID MaxId() const { return maxId_; }

 private:
  IdMap<LineEntry>::EntryList lines_;  // the first `count_` written, the rest room
  size_t count_ = 0;
  std::vector<ScannedLine> unbalanced_;
  ExpressID maxId_ = 0;
  bool complete_ = false;
  uint64_t prefaulted_ = 0;  // bytes of `lines_` whose pages were taken at once
};

// Hands a tape the sink of the index that will be built over it; null for none.
struct TapeLinesAccess {
  static void GatherInto(TokenTape& tape, LineSink* sink);
};

// Takes the pages of `data` from `written` up to a step ahead, never past `limit`, through
// `prefault` in one call, once fewer than half a step of them are left: fresh memory otherwise
// faults a page at a time. `prefaulted` counts the bytes taken so far. Nothing without one.
void PrefaultAhead(PrefaultFunction prefault, uint8_t* data, uint64_t written, uint64_t limit,
                   uint64_t& prefaulted);

// ---- Reading the source ----
// Block size of the main tape's reader: a copying reader's buffer then stays in the cache and
// takes its pages fresh only once. A view is asked for the same blocks.
constexpr uint64_t kCopyBlockSize = 256ull << 10;

// How a reader counts the input's line feeds: in a pass of its own before the first block,
// not at all, or block by block as it first lends them (a reader that never seeks back).
enum class LineCounting { kFirstPass, kSkip, kPerBlock };

// Sequential reader over a source, handing the lexer windows of bytes that lie together: a
// SourceCallback copies each block into the reader's own buffer, a SourceView lends it in place.
// A window of a block ends after the block's last line feed (at its end when it has none); the
// bytes after it, from the first token the lexer could not end there, are carried with the next
// block's bytes up to a line feed into a window of their own, so that a token or line longer
// than a block is read by the same lexer.
class SourceReader {
 public:
  // A `start` other than 0 must follow a line feed, which is then the previous byte.
  SourceReader(SourceCallback callback, uint64_t blockSize, LineCounting counting,
               uint64_t start = 0);
  SourceReader(SourceView view, uint64_t blockSize, LineCounting counting, uint64_t start = 0);

  // The window reaches the input's end, so a token that reaches the window's end ends there.
  bool Final() const { return final_; }
  bool AtEnd() const { return final_ && readPos == windowEnd; }
  // The byte before the read position, which lies at Data()[readPos - 1] unless the position
  // is Data() itself (0 before the input's start).
  uint8_t Prev() const { return readPos > 0 ? data_[readPos - 1] : prevByte_; }
  // The next window, which begins with the bytes of this one from the read position on; only
  // before the input's end.
  void NextWindow();
  uint64_t SourcePosition() const { return windowOffset_ + readPos - windowStart_; }
  uint64_t LineCount() const { return lineCount_; }
  uint64_t SourceLength() const { return sourceLength_; }  // 0 when the count was skipped

  // Puts the reader on `offset` with the byte before it as the previous byte.
  void SeekSource(uint64_t offset);
  // Frees the buffers; only SeekSource reads on.
  void FreeBuffer();

  // The window, bytes [readPos, windowEnd) of Data(), read and moved through by the lexer.
  const uint8_t* Data() const { return data_; }
  uint64_t readPos = 0;    // the read position
  uint64_t windowEnd = 0;  // the window's end

 private:
  void Start(LineCounting counting, uint64_t start);
  // The next block of the source into `block_`; at the input's end the window is final.
  void Fetch();
  // The window of the fetched block from its first byte not yet handed out.
  void OpenInBlock();
  // Appends `least` bytes or more of the fetched blocks to the carry, up to a line feed or the
  // end of a block (fewer only at the input's end).
  void Carry(uint64_t least);
  // The block at `offset`, lent by the view (null when empty) or copied into the buffer.
  const uint8_t* FetchBlock(uint64_t offset, uint64_t& count);
  void CountLines();

  SourceCallback callback_;
  SourceView view_;
  uint64_t blockSize_;
  std::unique_ptr<uint8_t[]> buffer_;
  const uint8_t* block_ = nullptr;  // the last block fetched
  uint64_t blockLength_ = 0;
  uint64_t blockOffset_ = 0;  // of the block's first byte
  uint64_t handedOut_ = 0;    // bytes of the block given to windows
  // A window of carried bytes: the byte before them, then the bytes.
  std::vector<uint8_t> carry_;
  bool inCarry_ = false;
  const uint8_t* data_ = nullptr;
  uint64_t windowStart_ = 0;   // the read position the window was opened with
  uint64_t windowOffset_ = 0;  // the source offset of that position
  uint8_t prevByte_ = 0;       // the byte before Data() when the window is in a block
  bool final_ = false;
  uint64_t lineCount_ = 0;
  uint64_t sourceLength_ = 0;
  bool countPerBlock_ = false;
};

// ---- Chunks and the lexer ----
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

// The line a serial run stands in, carried from block to block and chunk to chunk, and the
// sink its ended lines go to.
struct LineTracker {
  LineSink* lines = nullptr;  // none: the run gathers no lines (a part, a chunk read again)
  TypeCode type = 0;          // of the line's first keyword
  ExpressID id = 0;           // the line's first reference
  bool haveId = false;
  int64_t depth = 0;
  uint64_t start = 0;

  void EndLine(uint64_t end) {
    if (lines != nullptr &&
        !lines->Add(ScannedLine{type, id, depth, static_cast<TapePos>(start), end})) {
      lines = nullptr;
    }
    type = 0;
    id = 0;
    haveId = false;
    depth = 0;
    start = end;
  }
};

// A first guess of the tape bytes of `sourceBytes` of text: in model files the tape comes out
// a little shorter than the text (separators and '=' take no byte, a token's header its
// four-byte length); a denser text grows the chunk on the way.
inline uint64_t EstimatedTapeBytes(uint64_t sourceBytes) {
  return sourceBytes + sourceBytes / 4 + 4096;
}

// What a chunk is tokenised within: the tape's length limit, whether a refusal is logged, and
// how the chunk's fresh pages are taken.
struct ChunkRules {
  uint64_t maxTape = kMaxTapeLength;
  bool quiet = false;
  PrefaultFunction prefault = nullptr;
};

// Tokenises `chunk` through `reader` into fresh data, from the chunk's source offset; stops at
// the first token boundary once the chunk's length has reached its capacity, so a second run
// over the same text stops at the same place. A chunk tokenised before (`known`) gets its known
// length; a new one room for its capacity and the token that crosses it, or for what the input
// up to `sourceEnd` needs when that is less. False, with the chunk's error set, on malformed
// text.
bool TokenizeChunk(SourceReader& reader, Chunk& chunk, bool known, uint64_t sourceEnd,
                   const ChunkRules& rules, LineTracker& line);

// ---- Tokenising in parts ----
// What a tape allows a tokenising in parts.
struct PartRules {
  uint64_t chunkSize = 0;
  uint64_t residentLimit = 0;
  uint64_t maxTapeLength = kMaxTapeLength;
  uint64_t minPartedInput = 4ull << 20;  // smaller inputs are not worth the threads
  uint64_t minPartBytes = 1ull << 20;    // nor are smaller parts
  PrefaultFunction prefault = nullptr;
};

// The tape that parts made: its chunks at their tape positions, every one resident.
struct PartedTape {
  std::vector<Chunk> chunks;
  uint64_t chunkSize = 0;  // the largest chunk's length or the rules' chunk size
  uint64_t lineCount = 0;
  uint64_t sourceLength = 0;
  uint32_t parts = 0;
};

// The input of `length` bytes cut after line ends into at most `threads.count` parts, each
// tokenised quietly on its thread, with the tokens the one-thread run would make at the same
// positions. False when the parts cannot be used; the one-thread run then decides.
[[nodiscard]] bool TokenizeInParts(const TapeSource& source, const PassThreads& threads,
                                   uint64_t length, const PartRules& rules, PartedTape& out);

// Reaches into a tape for tests: its chunk bytes and the length limit.
struct TapeTestAccess {
  // A copy of chunk `index`'s bytes; empty when the chunk is not loaded.
  static std::vector<uint8_t> ChunkBytes(const TokenTape& tape, size_t index);
  static uint64_t ChunkLength(const TokenTape& tape, size_t index);
  static uint64_t ChunkSourceOffset(const TokenTape& tape, size_t index);
  // Lowers the 4 GiB limit so that its refusal can be tested on small inputs.
  static void SetMaxTapeLength(TokenTape& tape, uint64_t maxLength);
  // True when the worker tape's chunk `index` uses the main tape's data.
  static bool SharesChunk(const TokenTape& worker, const TokenTape& main, size_t index);
  // Lowers the sizes below which an input is tokenised on one thread (4 MiB) and under which
  // a part is not cut (1 MiB), so that small texts take the threaded path.
  static void SetPartSizes(TokenTape& tape, uint64_t minInputBytes, uint64_t minPartBytes);
  // Frees a resident chunk of a tape that owns its chunks, as eviction does.
  static void DropChunk(TokenTape& tape, size_t index);
};

// Reaches into a line store for tests: the line-by-line builder that the index over ranges
// falls back on, as the reference the ranges are held to.
struct LineStoreTestAccess {
  static void ParseLinesLineByLine(LineStore& store);
};

}  // namespace reader
