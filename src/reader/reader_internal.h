// Shared by src/reader/*.cpp and tests/reader only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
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

// What the index needs of every line, gathered as a one-thread tokenising ends them: the
// index then need not walk the whole tape again, token by token.
struct TapeLines {
  // In file order, as the index holds them; the first `count` are written, the rest is room.
  IdMap<LineEntry>::EntryList indexed;
  size_t count = 0;
  std::vector<ScannedLine> unbalanced;  // lines that get the unbalanced err line
  ExpressID maxId = 0;                  // over `indexed`
  bool complete = false;                // every line of the tape is here
  uint64_t prefaulted = 0;              // bytes of `indexed` whose pages were taken at once

  void Add(const ScannedLine& line) {
    if (IsUnbalanced(line)) unbalanced.push_back(line);
    if (!IsIndexed(line.type, line.id)) return;
    if (count == indexed.size()) {
      indexed.resize(std::max<size_t>(64, count + count / 2));
      prefaulted = count * sizeof(*indexed.data());
    }
    indexed[count++] = {line.id, LineEntry{line.type, line.start}};
    maxId = std::max(maxId, line.id);
  }
};

// Hands the index the lines a tape's tokenising gathered, once; after that, or when the tape
// was not tokenised on one thread, they are not complete.
struct TapeLinesAccess {
  static TapeLines Take(TokenTape& tape);
};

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
