// The line index: one pass over the token tape from ExpressID to type and line position, and
// from type to ids in file order.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "reader.h"

namespace reader {

namespace {

constexpr TypeCode kFileDescription = TypeCodeOf("FILE_DESCRIPTION");
constexpr TypeCode kFileName = TypeCodeOf("FILE_NAME");
constexpr TypeCode kFileSchema = TypeCodeOf("FILE_SCHEMA");
static_assert(kFileDescription == 599546466u && kFileName == 1390159747u &&
              kFileSchema == 1109904537u);

// The shortest indexed line, #n=X;, takes 12 tape bytes: the id map is never reserved beyond
// what the tape can hold, however many line feeds the text has.
constexpr uint64_t kMinLineTapeBytes = 12;

}  // namespace

LineStore::LineStore(const SchemaRegistry& registry, TokenTape tape)
    : registry_(&registry), tape_(std::move(tape)), index_(std::make_shared<LineIndex>()) {}

void LineStore::ParseLines() {
  auto index = std::make_shared<LineIndex>();
  TokenTape& tape = tape_;
  uint64_t reserve = std::min<uint64_t>(tape.SourceLineCount(), 4294967296ull);
  reserve = std::min<uint64_t>(reserve, tape.TotalLength() / kMinLineTapeBytes + 1);
  index->lines.reserve(static_cast<size_t>(reserve));

  TypeCode type = 0;
  ExpressID id = 0;
  bool haveId = false;
  int64_t depth = 0;
  TapePos lineStart = 0;
  TypeCode lastType = 0;
  std::vector<ExpressID>* lastList = nullptr;
  tape.SeekTo(0);
  while (!tape.AtEnd()) {
    switch (tape.ReadTokenKind()) {
      case TokenKind::KEYWORD: {
        std::string_view keyword = tape.ReadText();
        if (type == 0) type = registry_->ComputeTypeCode(keyword);
        break;
      }
      case TokenKind::REF: {
        uint32_t value = tape.ReadUInt32();
        // The line's id is its first reference only, even when that is #0.
        if (!haveId) {
          id = value;
          haveId = true;
        }
        break;
      }
      case TokenKind::SET_BEGIN:
        ++depth;
        break;
      case TokenKind::SET_END:
        --depth;
        break;
      case TokenKind::STRING:
      case TokenKind::ENUMERATION:
      case TokenKind::REAL:
      case TokenKind::INTEGER:
      case TokenKind::BINARY:
        tape.ReadText();
        break;
      case TokenKind::LINE_END: {
        if (depth != 0 && (type != 0 || id != 0)) {
          spdlog::error(
              "[ParseLines()] unbalanced parentheses in entity #{} (net {} open) at offset {} - "
              "set will be treated as terminated by line end",
              id, depth, tape.Position());
        }
        if (type != 0 && id != 0 && type != kFileDescription && type != kFileName &&
            type != kFileSchema) {
          // A repeated id keeps the first line: later readers must not see a line move.
          auto [entry, inserted] = index->lines.try_emplace(id, LineEntry{id, type, lineStart});
          if (inserted) {
            // Lines of one type tend to follow each other; a new type may move the lists, so
            // only the list just found is held.
            if (type != lastType) {
              lastList = &index->typeLists[type];
              lastType = type;
            }
            lastList->push_back(id);
            index->maxId = std::max(index->maxId, id);
          } else {
            spdlog::error("[ParseLines()] duplicate entity #{} ignored", id);
          }
        }
        type = 0;
        id = 0;
        haveId = false;
        depth = 0;
        lineStart = static_cast<TapePos>(tape.Position());
        break;
      }
      default:
        break;
    }
  }
  index_ = std::move(index);
}

TypeCode LineStore::GetLineType(ExpressID id) const {
  const LineEntry* entry = id != 0 && id <= index_->maxId ? index_->lines.find(id) : nullptr;
  if (!entry) {
    spdlog::error("[GetLineType()] Attempt to Access Invalid ExpressID {}", id);
    return 0;
  }
  return entry->type;
}

bool LineStore::HasLine(ExpressID id) const {
  return id != 0 && id <= index_->maxId && index_->lines.contains(id);
}

std::vector<ExpressID> LineStore::GetIdsOfType(TypeCode code) const { return IdsOfType(code); }

const std::vector<ExpressID>& LineStore::IdsOfType(TypeCode code) const {
  static const std::vector<ExpressID> kNone;
  const std::vector<ExpressID>* ids = index_->typeLists.find(code);
  return ids ? *ids : kNone;
}

// Entries are inserted in file order, so their line positions rise and a binary search finds
// the line that holds the cursor.
ExpressID LineStore::GetCursorLineId() const {
  const auto& entries = index_->lines.entries();
  TapePos cursor = static_cast<TapePos>(tape_.Position());
  auto after = std::upper_bound(
      entries.begin(), entries.end(), cursor,
      [](TapePos pos, const std::pair<uint32_t, LineEntry>& e) { return pos < e.second.position; });
  if (after == entries.begin()) return 0;
  return std::prev(after)->first;
}

LineStore CopyLineStore(const LineStore& source, TokenTape workerTape) {
  LineStore copy(*source.registry_, std::move(workerTape));
  copy.index_ = source.index_;
  return copy;
}

}  // namespace reader
