// The argument readers: slot positioning on a line and the typed value and list readers.
#include <fast_float/fast_float.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <stdexcept>
#include <system_error>

#include "reader.h"

namespace reader {

namespace {

// Reads typed values from a token tape on which a kind byte precedes any payload. SeekLineArgument
// looks a line up in the index and ArgumentOffset walks to the wanted slot; the getters then
// consume the token at the shared cursor, so positioning has to come before reading. The list
// readers collect tape positions instead of values, for seeking back to later. Typed getters such
// as GetRealArgument log an unexpected kind and return a default, while the lookups built on
// SeekKind test the kind first and return an empty result quietly.
bool IsTextKind(TokenKind kind) {
  return kind == TokenKind::STRING || kind == TokenKind::KEYWORD ||
         kind == TokenKind::ENUMERATION || kind == TokenKind::REAL || kind == TokenKind::INTEGER;
}

}  // namespace

// Only the error code is checked, not where parsing stopped, so "12abc" gives 12 and text with no
// number at its start gives 0.0.
double ParseStepReal(std::string_view text) {
  double value = 0.0;
  auto result = fast_float::from_chars(text.data(), text.data() + text.size(), value,
                                       fast_float::chars_format::general);
  return result.ec == std::errc() ? value : 0.0;
}

// Expects the kind byte to be read already. A REF carries a 4-byte id, the text kinds and BINARY
// are passed over by ReadText, and the remaining kinds are the kind byte alone.
void SkipTokenPayload(TokenTape& tape, TokenKind kind) {
  switch (kind) {
    case TokenKind::REF:
      tape.SkipBytes(4);
      break;
    case TokenKind::STRING:
    case TokenKind::KEYWORD:
    case TokenKind::ENUMERATION:
    case TokenKind::REAL:
    case TokenKind::INTEGER:
    case TokenKind::BINARY:
      tape.ReadText();
      break;
    default:
      break;
  }
}

// The line of the token whose kind byte was just read: after a LINE_END the cursor already
// stands on the next line.
ExpressID LineStore::TokenLineId() {
  tape_.UnreadByte();
  ExpressID id = GetCursorLineId();
  tape_.SkipBytes(1);
  return id;
}

// An unknown id leaves the cursor where it was, so callers that cannot be sure of the line check
// HasLine first.
void LineStore::SeekLineArgument(ExpressID id, uint32_t n) {
  const std::optional<LineEntry> entry = index_->lines.find(id);
  if (!entry) return;
  tape_.SeekTo(entry->position);
  ArgumentOffset(n);
}

// Starts at the line's position and passes over whatever precedes the first SET_BEGIN, because
// slots count only at depth 1. In (A,(B,C),D) with n = 2, the nested list takes one slot, slot 1,
// and the cursor stops on the kind byte of D. With n = 3 it stops on the closing SET_END.
void LineStore::ArgumentOffset(uint32_t n) {
  uint32_t slot = 0;
  int64_t depth = 0;
  for (;;) {
    if (depth == 1) {
      if (slot == n) return;
      ++slot;
    }
    if (tape_.AtEnd()) {
      spdlog::error("[ArgumentOffset()] unexpected end of file {}", GetCursorLineId());
      return;
    }
    TokenKind kind = tape_.ReadTokenKind();
    switch (kind) {
      case TokenKind::SET_BEGIN:
        ++depth;
        break;
      case TokenKind::SET_END:
        // Slot n lies beyond the list; the cursor is left just after the closing SET_END.
        if (depth == 1) return;
        --depth;
        break;
      case TokenKind::LINE_END:
        // Stepping back keeps the cursor on this line, so the logged id is this line's and the
        // next read meets the LINE_END again.
        tape_.UnreadByte();
        spdlog::error("[ArgumentOffset()] unexpected line end {}", GetCursorLineId());
        return;
      default:
        SkipTokenPayload(tape_, kind);
        break;
    }
  }
}

ExpressID LineStore::GetRefArgument() {
  if (tape_.ReadTokenKind() == TokenKind::REF) return tape_.ReadUInt32();
  spdlog::error("[GetRefArgument()] unexpected token type, expected REF {}", TokenLineId());
  return 0;
}

// EMPTY and a wrong kind both return 0, but only the wrong kind is logged.
ExpressID LineStore::GetOptionalRefArgument() {
  TokenKind kind = tape_.ReadTokenKind();
  if (kind == TokenKind::EMPTY) return 0;
  if (kind == TokenKind::REF) return tape_.ReadUInt32();
  spdlog::error("[GetOptionalRefArgument()] unexpected token type, expected REF or EMPTY",
                TokenLineId());
  return 0;
}

std::string_view LineStore::GetTextArgument() {
  TokenKind kind = tape_.ReadTokenKind();
  if (IsTextKind(kind)) return tape_.ReadText();
  // The rejected token stays unread, so the caller can still skip it or read it as another kind.
  tape_.UnreadByte();
  spdlog::error(
      "[GetTextArgument()] unexpected token type, expected STRING, KEYWORD, ENUMERATION, REAL "
      "or INTEGER {}",
      GetCursorLineId());
  return std::string_view();
}

double LineStore::GetRealArgument() {
  TokenKind kind = tape_.ReadTokenKind();
  if (kind != TokenKind::REAL && kind != TokenKind::INTEGER) {
    tape_.UnreadByte();
    spdlog::error("[GetRealArgument()] unexpected token type, expected REAL or INTEGER {}",
                  GetCursorLineId());
    return 0.0;
  }
  const double value = ParseStepReal(tape_.ReadText());
  // The parser reports no range error: an overflow comes back as an infinity.
  if (!std::isfinite(value)) {
    spdlog::error("[GetRealArgument()] value out of range or not finite {}", GetCursorLineId());
    return 0.0;
  }
  return value;
}

int64_t LineStore::GetIntegerArgument() {
  TokenKind kind = tape_.ReadTokenKind();
  if (kind != TokenKind::INTEGER) {
    tape_.UnreadByte();
    spdlog::error("[GetIntegerArgument()] unexpected token type, expected INTEGER {}",
                  GetCursorLineId());
    return 0;
  }
  // std::stoll's rule: the digits at the start count, whatever follows them.
  const IntegerText text = ScanIntegerText(tape_.ReadText());
  if (!text.hasDigits) throw std::invalid_argument("invalid stoll argument");
  if (text.outOfRange) throw std::out_of_range("stoll argument out of range");
  return text.value;
}

// An INTEGER goes through GetIntegerArgument and can therefore throw. For other kinds the kind
// byte stays consumed, which for EMPTY is the whole token.
double LineStore::GetNumberArgumentOr(double fallback) {
  TokenKind kind = tape_.ReadTokenKind();
  if (kind == TokenKind::REAL) {
    // The getter reads the kind byte itself, so it has to be put back.
    tape_.UnreadByte();
    return GetRealArgument();
  }
  if (kind == TokenKind::INTEGER) {
    tape_.UnreadByte();
    return static_cast<double>(GetIntegerArgument());
  }
  return fallback;
}

ExpressID LineStore::GetRefArgumentAt(TapePos position) {
  tape_.SeekTo(position);
  return GetRefArgument();
}

double LineStore::GetRealArgumentAt(TapePos position) {
  tape_.SeekTo(position);
  return GetRealArgument();
}

int64_t LineStore::GetIntegerArgumentAt(TapePos position) {
  tape_.SeekTo(position);
  return GetIntegerArgument();
}

// Returns false with the cursor unmoved at a SET_END or LINE_END, which lets a caller loop until
// the arguments run out.
bool LineStore::SkipArgument() {
  TokenKind kind = tape_.PeekTokenKind();
  if (kind == TokenKind::LINE_END || kind == TokenKind::SET_END) return false;
  tape_.ReadTokenKind();
  if (kind == TokenKind::KEYWORD) {
    tape_.ReadText();
    // A typed value: the keyword and its parenthesised value are one argument.
    if (tape_.PeekTokenKind() != TokenKind::SET_BEGIN) return true;
    // The kind is now SET_BEGIN, so the value's parentheses are consumed by the depth loop below.
    kind = tape_.ReadTokenKind();
  }
  if (kind != TokenKind::SET_BEGIN) {
    SkipTokenPayload(tape_, kind);
    return true;
  }
  // Counted, never recursed into; the end of the tape reads as a line end.
  for (int64_t depth = 1; depth > 0;) {
    kind = tape_.ReadTokenKind();
    if (kind == TokenKind::LINE_END) {
      tape_.UnreadByte();
      return false;
    }
    if (kind == TokenKind::SET_BEGIN) {
      ++depth;
    } else if (kind == TokenKind::SET_END) {
      --depth;
    } else {
      SkipTokenPayload(tape_, kind);
    }
  }
  return true;
}

// On false neither the cursor nor value changes. A number out of range still returns true, with
// value 0.0.
bool LineStore::ReadNumber(double& value) {
  const TokenKind kind = tape_.PeekTokenKind();
  if (kind != TokenKind::REAL && kind != TokenKind::INTEGER) return false;
  // The real reader converts the text of either kind and never throws.
  value = GetRealArgument();
  return true;
}

std::string_view LineStore::ReadEnumText() {
  const TokenKind kind = tape_.PeekTokenKind();
  if (kind != TokenKind::ENUMERATION && kind != TokenKind::STRING) return {};
  std::string_view text = GetTextArgument();
  if (kind == TokenKind::ENUMERATION) {
    // ".AREA." becomes "AREA". A lone "." is empty after the first step, which is why the second
    // tests for empty again before calling back().
    if (!text.empty() && text.front() == '.') text.remove_prefix(1);
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  }
  return text;
}

std::string_view LineStore::ReadKeywordText() {
  if (tape_.PeekTokenKind() != TokenKind::KEYWORD) return {};
  return GetTextArgument();
}

// Peeks, so the kind byte is still there for the reader that follows. A missing line gives
// LINE_END, which the lookups below treat as a mismatch; without the HasLine test they would read
// at a stale cursor.
TokenKind LineStore::SeekKind(ExpressID id, uint32_t n) {
  if (!HasLine(id)) return TokenKind::LINE_END;
  SeekLineArgument(id, n);
  return tape_.PeekTokenKind();
}

ExpressID LineStore::RefAt(ExpressID id, uint32_t n) {
  return SeekKind(id, n) == TokenKind::REF ? ReadRef() : 0;
}

// Unlike RefAt, this logs when the slot holds something other than a REF.
ExpressID LineStore::GetRefAt(ExpressID id, uint32_t n) {
  if (!HasLine(id)) return 0;
  SeekLineArgument(id, n);
  return GetRefArgument();
}

// nullopt means that the slot holds no number; a number out of range comes back as 0.0.
std::optional<double> LineStore::NumberAt(ExpressID id, uint32_t n) {
  const TokenKind kind = SeekKind(id, n);
  if (kind != TokenKind::REAL && kind != TokenKind::INTEGER) return std::nullopt;
  return GetRealArgument();
}

// The text keeps its surrounding dots, which ReadEnumText would strip.
std::string_view LineStore::EnumerationAt(ExpressID id, uint32_t n) {
  if (SeekKind(id, n) != TokenKind::ENUMERATION) return {};
  return GetTextArgument();
}

// Clearing first means a reused vector holds no positions of an earlier list when the slot is not
// a list.
void LineStore::ListAt(ExpressID id, uint32_t n, std::vector<TapePos>& positions) {
  positions.clear();
  if (SeekKind(id, n) == TokenKind::SET_BEGIN) GetSetArgument(positions);
}

void LineStore::RefListAt(ExpressID id, uint32_t n, std::vector<ExpressID>& ids,
                          std::vector<TapePos>& positions) {
  ids.clear();
  ListAt(id, n, positions);
  ids.reserve(positions.size());
  // Reading an element moves the cursor, which is why the positions are collected beforehand. Zero
  // ids are dropped, so ids can be shorter than positions and their indexes need not match.
  for (TapePos position : positions) {
    const ExpressID ref = RefAtPosition(position);
    if (ref != 0) ids.push_back(ref);
  }
}

std::vector<ExpressID> LineStore::RefListAt(ExpressID id, uint32_t n) {
  std::vector<ExpressID> ids;
  std::vector<TapePos> positions;
  RefListAt(id, n, ids, positions);
  return ids;
}

ExpressID LineStore::RefAtPosition(TapePos position) {
  tape_.SeekTo(position);
  return ReadRef();
}

std::vector<TapePos> LineStore::GetSetArgument() {
  std::vector<TapePos> positions;
  GetSetArgument(positions);
  return positions;
}

// Flattens nested lists: ((1,2),3) gives three positions. EMPTY and DERIVED elements add none, so
// an index into out is not always the element's index in the list. When the list is cut short, the
// positions found so far stay in out.
void LineStore::GetSetArgument(std::vector<TapePos>& out) {
  out.clear();
  if (tape_.ReadTokenKind() != TokenKind::SET_BEGIN) {
    tape_.UnreadByte();
    spdlog::error("[GetSetArgument()] expected set begin {}", GetCursorLineId());
    return;
  }
  if (out.capacity() < 4) out.reserve(4);
  int64_t depth = 1;
  for (;;) {
    if (tape_.AtEnd()) {
      spdlog::error("[GetSetArgument()] unexpected end of file {}", GetCursorLineId());
      return;
    }
    // Taken before the kind byte is read, so that a getter can seek here and read the whole token.
    TapePos position = static_cast<TapePos>(tape_.Position());
    TokenKind kind = tape_.ReadTokenKind();
    switch (kind) {
      case TokenKind::REF:
      case TokenKind::STRING:
      case TokenKind::KEYWORD:
      case TokenKind::ENUMERATION:
      case TokenKind::REAL:
      case TokenKind::INTEGER:
      case TokenKind::BINARY:
        out.push_back(position);
        SkipTokenPayload(tape_, kind);
        break;
      case TokenKind::SET_BEGIN:
        ++depth;
        break;
      case TokenKind::SET_END:
        --depth;
        break;
      case TokenKind::LINE_END:
        tape_.UnreadByte();
        spdlog::error("[GetSetArgument()] unterminated list {}", GetCursorLineId());
        return;
      default:
        spdlog::error("[GetSetArgument[]) unexpected token", GetCursorLineId());
        break;
    }
    if (depth == 0) return;
  }
}

// Gives one vector for a closed inner list: ((1,2),(3)) yields two, of sizes 2 and 1. A flat (1,2)
// yields a single list, and empty inner lists are left out.
std::vector<std::vector<TapePos>> LineStore::GetSetListArgument() {
  std::vector<std::vector<TapePos>> lists;
  if (tape_.ReadTokenKind() != TokenKind::SET_BEGIN) {
    tape_.UnreadByte();
    spdlog::error("[GetSetListArgument()] expected set begin {}", GetCursorLineId());
    return lists;
  }
  std::vector<TapePos> inner;
  int64_t depth = 1;
  for (;;) {
    if (tape_.AtEnd()) {
      spdlog::error("[GetSetListArgument()] unexpected end of file {}", GetCursorLineId());
      return lists;
    }
    TapePos position = static_cast<TapePos>(tape_.Position());
    TokenKind kind = tape_.ReadTokenKind();
    switch (kind) {
      case TokenKind::LINE_END:
        tape_.UnreadByte();
        spdlog::error("[GetSetListArgument()] unterminated list {}", GetCursorLineId());
        return lists;
      case TokenKind::SET_BEGIN:
        inner.clear();
        ++depth;
        break;
      case TokenKind::SET_END:
        --depth;
        if (!inner.empty()) {
          lists.push_back(std::move(inner));
          // A moved-from vector has unspecified contents. Emptying it keeps the outer SET_END from
          // pushing a further list.
          inner.clear();
        }
        break;
      default:
        // Unlike in GetSetArgument, EMPTY and DERIVED elements do get a position here, so later
        // elements keep their index.
        inner.push_back(position);
        if (kind == TokenKind::EMPTY || kind == TokenKind::DERIVED ||
            static_cast<uint8_t>(kind) > static_cast<uint8_t>(TokenKind::BINARY)) {
          spdlog::error("[GetSetListArgument()] unexpected token", GetCursorLineId());
        } else {
          SkipTokenPayload(tape_, kind);
        }
        break;
    }
    if (depth == 0) return lists;
  }
}

}  // namespace reader
