// The IFC file reader: ISO 10303-21 text into a chunked token tape, the line index by
// ExpressID and TypeCode, the argument readers, STEP string decoding and the schema registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "id_map.h"
#include "line_map.h"
#include "type_codes.h"

namespace reader {

// ---- Shared identifiers ----
using ExpressID = uint32_t;  // instance number #n; 0 is none and never indexed
using TypeCode = uint32_t;   // CRC-32 of the entity keyword as written (no case folding)
using TapePos = uint32_t;    // absolute tape position; a tape stays below 4 GiB

// The one-byte kind that heads every token on the tape. A byte read where a kind is expected
// may hold any value; readers treat values above BINARY as "nothing".
enum class TokenKind : uint8_t {
  DERIVED = 0,
  STRING = 1,
  KEYWORD = 2,
  ENUMERATION = 3,
  REAL = 4,
  REF = 5,
  EMPTY = 6,
  SET_BEGIN = 7,
  SET_END = 8,
  LINE_END = 9,
  INTEGER = 10,
  BINARY = 11,
};

// ---- Source ----
// Copies up to `maxCount` bytes of the input starting at `offset` into `dest` and returns the
// count; 0 at or past the end. Must be a pure function of the offset.
using SourceCallback = std::function<uint32_t(uint8_t* dest, uint64_t offset, uint64_t maxCount)>;

// A source over bytes in memory that outlive every tape reading them.
SourceCallback MemorySource(std::string_view bytes);

// Lends up to `maxCount` bytes of the input starting at `offset` in place; an empty view at or
// past the end. Asked for the same blocks as a SourceCallback.
using SourceView = std::function<std::string_view(uint64_t offset, uint64_t maxCount)>;

// The input of a tape: copied block by block into the readers' own buffers, or lent in place
// (the bytes then stay where they are for as long as the tape may tokenise a chunk again).
// With its length known the line feeds are counted as the tokens are read; a length of 0 has
// the input read once first to learn it.
struct TapeSource {
  TapeSource(SourceCallback copy, uint64_t length = 0) : copy(std::move(copy)), length(length) {}
  TapeSource(SourceView view, uint64_t length = 0) : view(std::move(view)), length(length) {}
  SourceCallback copy;  // set for a copied input
  SourceView view;      // set for a lent one
  uint64_t length = 0;
};

// ---- Threads of the loading passes ----
// Runs every task and returns once all have ended, at once on threads of their own or one
// after another. The tasks throw nothing.
using TaskRunner = std::function<void(std::vector<std::function<void()>> tasks)>;

// Gives the `count` bytes at `data`, memory the process has never written, their pages for
// writing in one call; the bytes stay as they are.
using PrefaultFunction = void (*)(void* data, uint64_t count);

// The threads a tokenising or indexing pass may take, and how they take fresh memory. A count
// of 1, or no runner, keeps the pass on the calling thread. Without `prefault` the pass's fresh
// pages fault one at a time as it writes them.
struct PassThreads {
  uint32_t count = 1;
  TaskRunner run;
  PrefaultFunction prefault = nullptr;
};

// ---- Token tape ----
// Token layout: the kind byte, then for STRING, KEYWORD, ENUMERATION, REAL and INTEGER a
// 32-bit little-endian byte count below 2^31 and the bytes; REF a 32-bit value; BINARY a
// 32-bit digit count and the digits. A KEYWORD that is an upper-case schema name holds 2^31 |
// the name's number instead, without bytes (ReadText gives its text). A token never spans two
// chunks.
struct TapeTestAccess;

// The token buffer of one reader: chunks of about 64 MiB, at most `residentLimit` resident,
// re-tokenised from the source when read again. Belongs to one thread. A tape is refused when
// it would pass 4 GiB, so every position fits in a TapePos.
class TokenTape {
 public:
  static constexpr uint64_t kDefaultChunkSize = 64ull << 20;
  // The top bit of a KEYWORD's count marks a schema name's number.
  static constexpr uint32_t kSchemaKeywordBit = 0x80000000u;
  static constexpr uint64_t kDefaultResidentLimit = 32;

  explicit TokenTape(uint64_t chunkSize = kDefaultChunkSize,
                     uint64_t residentLimit = kDefaultResidentLimit);
  ~TokenTape();
  TokenTape(const TokenTape&) = delete;
  TokenTape& operator=(const TokenTape&) = delete;
  TokenTape(TokenTape&&) noexcept;
  TokenTape& operator=(TokenTape&&) noexcept;

  // Builds the whole tape on up to `threads.count` threads (an input of a few MiB or more is cut
  // into parts at line ends): the same tokens at the same positions, line count and err lines
  // on any number. The source is then called from those threads at once, and kept for the
  // chunks the tape drops. False on an empty input or malformed text (the message is logged at
  // err); the tape is then empty.
  [[nodiscard]] bool TokenizeInput(const TapeSource& source, const PassThreads& threads = {});

  // A tape for one meshing worker over this tape's chunks: loaded chunks are shared read-only,
  // others are tokenised privately (at most one at a time). This tape must neither change nor
  // be destroyed while the worker tape lives.
  static TokenTape MakeWorkerTape(const TokenTape& main, const SourceCallback& source);

  void SeekTo(TapePos position);
  void SkipBytes(uint64_t count) {
    pastEnd_ = false;
    if (offset_ + count < chunkLength_) {
      offset_ += count;
      return;
    }
    SkipBytesSlow(count);
  }
  // Steps back over a one-byte read; after a read at the end of the tape it only undoes that.
  void UnreadByte();
  // At the end of the tape: LINE_END, without moving (so every reader loop stops there).
  TokenKind ReadTokenKind() {
    if (offset_ < loadedLength_) {
      uint8_t kind = data_[offset_];
      SkipBytes(1);
      return static_cast<TokenKind>(kind);
    }
    return ReadTokenKindSlow();
  }
  // The kind ReadTokenKind would read, without moving.
  TokenKind PeekTokenKind() {
    if (offset_ < loadedLength_) return static_cast<TokenKind>(data_[offset_]);
    TokenKind kind = ReadTokenKindSlow();
    UnreadByte();
    return kind;
  }
  // The view points into the current chunk and is dead once that chunk is evicted. A count
  // that would pass the chunk's end (a read off a token boundary) is cut to the chunk's end.
  std::string_view ReadText() {
    if (offset_ + 4 <= loadedLength_) {
      uint32_t count;
      std::memcpy(&count, data_ + offset_, 4);
      if (count < kSchemaKeywordBit) {
        if (count <= loadedLength_ - offset_ - 4) {
          const char* text = reinterpret_cast<const char*>(data_ + offset_ + 4);
          SkipBytes(4 + uint64_t{count});
          return std::string_view(text, count);
        }
      } else {
        SkipBytes(4);
        return SchemaKeywordText(count - kSchemaKeywordBit);
      }
    }
    return ReadTextSlow();
  }
  uint32_t ReadUInt32() {
    if (offset_ + 4 <= loadedLength_) {
      uint32_t value;
      std::memcpy(&value, data_ + offset_, 4);
      SkipBytes(4);
      return value;
    }
    return ReadUInt32Slow();
  }

  // The cursor stands at the end of the last chunk (always true on an empty tape).
  [[nodiscard]] bool AtEnd() const { return offset_ >= chunkLength_ && isLastChunk_; }
  uint64_t Position() const { return chunkStart_ + offset_; }  // absolute cursor position
  uint64_t SourceLineCount() const;  // '\n' bytes counted when the input was opened
  uint32_t PartCount() const;        // the parts the tape was tokenised in: 1 on one thread
  size_t ChunkCount() const;
  uint64_t ChunkStart(size_t index) const;     // tape position of the chunk's first token
  uint64_t ChunkLineEnds(size_t index) const;  // LINE_END tokens in the chunk
  uint64_t ResidentCount() const;
  uint64_t TotalLength() const;  // bytes of tokens on the whole tape
  bool IsChunkLoaded(size_t index) const;
  // The tokens of chunk `index`, tokenised again first when it is not resident (as a read
  // there would); empty past the last chunk. The view dies with the chunk.
  std::string_view LoadChunk(size_t index);

 private:
  friend struct TapeTestAccess;
  friend struct TapeLinesAccess;
  struct Impl;

  static std::string_view SchemaKeywordText(uint32_t number);
  void SkipBytesSlow(uint64_t count);
  TokenKind ReadTokenKindSlow();
  std::string_view ReadTextSlow();
  uint32_t ReadUInt32Slow();
  void EnterChunk(size_t index, uint64_t offset);  // makes a chunk current (no loading)
  bool EnsureLoaded();                             // false on an empty tape

  // The current chunk, cached for the inline reads. loadedLength_ is the chunk's length when
  // its data is in this tape's reach, else 0, so the inline paths fall to the slow ones.
  const uint8_t* data_ = nullptr;
  uint64_t offset_ = 0;
  uint64_t chunkLength_ = 0;
  uint64_t loadedLength_ = 0;
  uint64_t chunkStart_ = 0;
  size_t chunkIndex_ = 0;
  bool isLastChunk_ = true;
  bool pastEnd_ = false;  // the last ReadTokenKind met the end of the tape
  std::unique_ptr<Impl> impl_;
};

// Skips the payload of a token whose kind byte has just been read (nothing for kinds without).
void SkipTokenPayload(TokenTape& tape, TokenKind kind);

// ---- Number texts ----
// The optional sign and the decimal digits at the start of a text, as std::stoll reads them
// after any blanks. An INTEGER's text starts with a digit or '-' but may go on past its digits
// ("1e5" and "1-2" are tokenised as INTEGERs).
struct IntegerText {
  int64_t value = 0;        // saturated beyond the signed 64-bit range; 0 without digits
  bool hasDigits = false;   // at least one digit follows the blanks and the sign
  bool outOfRange = false;  // the digits pass the signed 64-bit range
  bool whole = false;       // the text is the sign and the digits, nothing else
};
inline IntegerText ScanIntegerText(std::string_view text) {
  IntegerText result;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  const bool blanks = i > 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  uint64_t value = 0;
  const size_t digitsStart = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (limit - digit) / 10) result.outOfRange = true;
    if (!result.outOfRange) value = value * 10 + digit;
  }
  result.hasDigits = i > digitsStart;
  result.whole = result.hasDigits && !blanks && i == text.size();
  if (result.outOfRange) value = limit;
  result.value = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return result;
}
// The text as a signed 64-bit integer when it is whole and in range; nullopt otherwise.
[[nodiscard]] inline std::optional<int64_t> ParseStepInteger(std::string_view text) {
  const IntegerText scanned = ScanIntegerText(text);
  if (!scanned.whole || scanned.outOfRange) return std::nullopt;
  return scanned.value;
}
// The same as a 1-based index, 1 .. 2^32 - 1; 0, which no index takes, for anything else.
inline uint32_t ParseStepIndex(std::string_view text) {
  const std::optional<int64_t> value = ParseStepInteger(text);
  return value && *value > 0 && *value <= int64_t{0xFFFFFFFF} ? static_cast<uint32_t>(*value) : 0;
}
// A REAL's (or INTEGER's) text read as the number at its start; 0.0 when it starts with none.
// An overflow gives an infinity.
double ParseStepReal(std::string_view text);

// ---- Schema registry ----
// The CRC-32 table and the set of element TypeCodes. Read-only after construction.
class SchemaRegistry {
 public:
  SchemaRegistry();
  TypeCode ComputeTypeCode(std::string_view keyword) const;  // CRC-32 with this table
  bool IsElementType(TypeCode code) const;
  const uint32_t* CrcTable() const { return crcTable_; }

 private:
  uint32_t crcTable_[256];
  IdSet elementTypes_;
};

SchemaRegistry MakeSchemaRegistry();

// The CRC-32 of `keyword`, usable in constant expressions for TypeCode constants.
constexpr TypeCode TypeCodeOf(std::string_view keyword) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : keyword) {
    crc ^= static_cast<uint8_t>(ch);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The CamelCase entity name of a code ("IfcWall"), or "<stravo-type-unknown>".
std::string GetTypeName(TypeCode code);
// The upper-case entity name ("IFCWALL"), or "" for an unknown code.
std::string GetUpperTypeName(TypeCode code);

// ---- Line store ----
// A type's ids in file order.
using IdList = std::vector<ExpressID>;

// The index that ParseLines builds: id to line, type to ids in file order. Written once on the
// loading thread, then shared read-only by every worker's LineStore.
struct LineIndex {
  ExpressID maxId = 0;
  LineMap lines;
  IdMap<IdList> typeLists;
};

class LineSink;

// The line index over one tape with the argument readers. Built once by ParseLines, then
// read-only; each worker reads through its own copy (CopyLineStore) and tape. A tape tokenised
// on one thread while it is the store's hands the index its lines as it ends them.
class LineStore {
 public:
  LineStore(const SchemaRegistry& registry, TokenTape tape);
  ~LineStore();
  LineStore(LineStore&&) noexcept;
  LineStore& operator=(LineStore&&) noexcept;

  void ParseLines();
  // The same index and err lines, in file order, built on up to `threads.count` threads over
  // whole chunks when every chunk is resident; otherwise ParseLines().
  void ParseLines(const PassThreads& threads);

  // The type of line `id`, or 0 with an err line when it is not indexed.
  TypeCode GetLineType(ExpressID id) const;
  bool HasLine(ExpressID id) const;
  std::vector<ExpressID> GetIdsOfType(TypeCode code) const;
  // The ids of a type without a copy; empty when none. Lives as long as the index.
  const IdList& IdsOfType(TypeCode code) const;
  ExpressID GetCursorLineId() const;  // for messages only: a linear walk
  ExpressID MaxId() const { return index_->maxId; }
  size_t LineCount() const { return index_->lines.size(); }
  uint32_t IndexThreadCount() const { return indexThreads_; }  // of the last ParseLines
  const LineIndex& Index() const { return *index_; }
  const SchemaRegistry& Registry() const { return *registry_; }
  TokenTape& Tape() { return tape_; }
  const TokenTape& Tape() const { return tape_; }

  // ---- Argument readers (slot rule: a nested list is one slot, a typed value two) ----
  // Moves the cursor to slot `n` of line `id`; an id that is not indexed leaves it unmoved.
  void SeekLineArgument(ExpressID id, uint32_t n);
  void ArgumentOffset(uint32_t n);

  // The readers below read the token at the cursor. A kind they do not take gives the neutral
  // value (0, 0.0, "") and one err line naming the line's ExpressID.
  ExpressID GetRefArgument();          // REF; after another kind only its kind byte is read
  ExpressID GetOptionalRefArgument();  // REF, or EMPTY as 0 without a message
  // The raw text of a STRING (escapes kept), KEYWORD, ENUMERATION, REAL or INTEGER. The view
  // dies with the chunk; copy to keep it. Another kind is left unread.
  std::string_view GetTextArgument();
  // A REAL or INTEGER; another kind is left unread. An overflow or a non-finite value is 0.0.
  double GetRealArgument();
  // An INTEGER; another kind is left unread and gives 0. A text that is no number throws
  // std::invalid_argument, a value beyond 64 bits std::out_of_range.
  int64_t GetIntegerArgument();
  // A REAL or INTEGER as a double (the integer reader may throw); any other kind gives
  // `fallback` with only its kind byte read.
  double GetNumberArgumentOr(double fallback);
  ExpressID GetRefArgumentAt(TapePos position);
  double GetRealArgumentAt(TapePos position);
  int64_t GetIntegerArgumentAt(TapePos position);

  // A parenthesised list at the cursor, flattened to the tape positions of its elements.
  std::vector<TapePos> GetSetArgument();
  void GetSetArgument(std::vector<TapePos>& out);  // reuses the caller's buffer
  // A list of lists at the cursor; empty inner lists are not kept.
  std::vector<std::vector<TapePos>> GetSetListArgument();

  TokenKind ReadTokenKind() { return tape_.ReadTokenKind(); }
  void UnreadByte() { tape_.UnreadByte(); }

  // ---- Argument cursor (for readers that test a token before they take it) ----
  // These log nothing and throw nothing.
  // The kind of the token at the cursor, left unread; LINE_END at the end of the tape.
  TokenKind PeekKind() { return tape_.PeekTokenKind(); }
  // Consumes one argument: a token, a parenthesised list with everything in it, or a typed value
  // with its value. False, with nothing consumed, at a line end or a closing parenthesis; false
  // also when the line ends inside a list, on its LINE_END (left unread).
  [[nodiscard]] bool SkipArgument();
  // The INTEGER at the cursor (consumed) as ParseStepInteger reads it; nullopt for a text that is
  // no whole number in range, and for any other kind, which is left unread.
  [[nodiscard]] std::optional<int64_t> ReadInteger() {
    if (tape_.PeekTokenKind() != TokenKind::INTEGER) return std::nullopt;
    tape_.ReadTokenKind();
    return ParseStepInteger(tape_.ReadText());
  }
  // The same as ParseStepIndex reads it: 1 .. 2^32 - 1, else 0.
  uint32_t ReadIndex() {
    if (tape_.PeekTokenKind() != TokenKind::INTEGER) return 0;
    tape_.ReadTokenKind();
    return ParseStepIndex(tape_.ReadText());
  }
  // The REF at the cursor (consumed); 0, left unread, for any other kind.
  ExpressID ReadRef() {
    if (tape_.PeekTokenKind() != TokenKind::REF) return 0;
    tape_.ReadTokenKind();
    return tape_.ReadUInt32();
  }
  // A REAL or INTEGER at the cursor as GetRealArgument reads it (consumed); false, left unread,
  // for any other kind.
  bool ReadNumber(double& value);
  // The text of an ENUMERATION or STRING at the cursor (consumed) without surrounding dots; ""
  // for any other kind, left unread. The view dies with the chunk.
  std::string_view ReadEnumText();
  // The text of a KEYWORD at the cursor (consumed); "" for any other kind, left unread.
  std::string_view ReadKeywordText();

  // ---- Slot readers (the cursor at slot `n` of line `id`; nothing thrown) ----
  // Only GetRefAt logs a kind it does not take; a REAL that overflows reads as 0 with
  // GetRealArgument's err line, and the list readers log what GetSetArgument refuses.
  // Moves to the slot and peeks its kind; LINE_END when `id` is not indexed.
  TokenKind SeekKind(ExpressID id, uint32_t n);
  // The reference at the slot; 0 for "$", any other kind or a line that is not indexed.
  ExpressID RefAt(ExpressID id, uint32_t n);
  // The same read with GetRefArgument: another kind gives 0 and its err line; a line that is not
  // indexed gives 0 without one.
  ExpressID GetRefAt(ExpressID id, uint32_t n);
  // The REAL or INTEGER at the slot; nullopt for another kind.
  std::optional<double> NumberAt(ExpressID id, uint32_t n);
  // The text of the ENUMERATION at the slot; "" for another kind. The view dies with the chunk.
  std::string_view EnumerationAt(ExpressID id, uint32_t n);
  // Whether the slot holds exactly .T. (a LOGICAL or BOOLEAN flag).
  bool FlagAt(ExpressID id, uint32_t n) { return EnumerationAt(id, n) == "T"; }
  // The list at the slot as tape positions (replaced); empty when the slot holds no list.
  void ListAt(ExpressID id, uint32_t n, std::vector<TapePos>& positions);
  // The references of the list at the slot, in order, into `ids` (replaced) through the caller's
  // `positions`; other kinds and "$" are left out. Read whole before any recursion moves the
  // cursor.
  void RefListAt(ExpressID id, uint32_t n, std::vector<ExpressID>& ids,
                 std::vector<TapePos>& positions);
  std::vector<ExpressID> RefListAt(ExpressID id, uint32_t n);
  // The reference at a list element's position; 0 when the element is no reference.
  ExpressID RefAtPosition(TapePos position);

 private:
  friend LineStore CopyLineStore(const LineStore& source, TokenTape workerTape);
  friend struct LineStoreTestAccess;
  ExpressID TokenLineId();

  const SchemaRegistry* registry_;
  TokenTape tape_;
  std::unique_ptr<LineSink> lineSink_;      // the lines tape_ gathers for the index
  std::shared_ptr<const LineIndex> index_;  // shared read-only with every copy
  uint32_t indexThreads_ = 1;               // the threads the last ParseLines ran on
};

// A worker's copy of the index over its own worker tape.
LineStore CopyLineStore(const LineStore& source, TokenTape workerTape);

// ---- STEP string decoding ----
// The UTF-8 text of a raw STRING payload with its escapes decoded; "" on any bad escape.
std::string DecodeStepString(std::string_view raw);
// The same into a caller's buffer (cleared first); false and an empty buffer on a bad escape.
bool DecodeStepString(std::string_view raw, std::string& out);
std::string Utf16ToUtf8(std::u16string_view units);   // throws std::runtime_error
std::string Utf32ToUtf8(std::u32string_view points);  // throws std::runtime_error
char32_t MacRomanToUnicode(uint8_t byte);

}  // namespace reader
