/*
 * Prints the arguments of one line straight from the token tape. PrintLine finds the line in the
 * store's index, moves the shared tape to its start, skips to the argument list and then prints
 * one row per slot. For each token the kind is read first and TokenValue then reads the value,
 * calling itself for nested lists, so the tape stands at the next token when the loop goes on.
 */
#include <string>

#include "inspect.h"

namespace inspect {

namespace {

// SET_BEGIN is named "list" because TokenValue writes out the whole list under that one token.
const char* KindName(reader::TokenKind kind) {
  switch (kind) {
    case reader::TokenKind::DERIVED:
      return "derived";
    case reader::TokenKind::STRING:
      return "string";
    case reader::TokenKind::KEYWORD:
      return "keyword";
    case reader::TokenKind::ENUMERATION:
      return "enumeration";
    case reader::TokenKind::REAL:
      return "real";
    case reader::TokenKind::REF:
      return "ref";
    case reader::TokenKind::EMPTY:
      return "empty";
    case reader::TokenKind::SET_BEGIN:
      return "list";
    case reader::TokenKind::SET_END:
      return "list end";
    case reader::TokenKind::LINE_END:
      return "line end";
    case reader::TokenKind::INTEGER:
      return "integer";
    case reader::TokenKind::BINARY:
      return "binary";
  }
  return "unknown";
}

// One token's value as text; lists are written out whole, so a nested list stays one slot.
std::string TokenValue(reader::TokenTape& tape, reader::TokenKind kind, int depth) {
  // The caller has already read the kind. Kinds that carry a value must have it read here even if
  // the text is not wanted, or the next kind would be read from the middle of it.
  switch (kind) {
    case reader::TokenKind::STRING: {
      std::string_view raw = tape.ReadText();
      std::string decoded;
      // When decoding fails the raw text is shown instead, so the slot is still printed.
      if (!reader::DecodeStepString(raw, decoded))
        return "'' (bad escape in '" + std::string(raw) + "')";
      return "'" + decoded + "'";
    }
    case reader::TokenKind::KEYWORD:
    case reader::TokenKind::REAL:
    case reader::TokenKind::INTEGER:
      return std::string(tape.ReadText());
    case reader::TokenKind::ENUMERATION:
      return "." + std::string(tape.ReadText()) + ".";
    case reader::TokenKind::BINARY:
      return "\"" + std::string(tape.ReadText()) + "\"";
    case reader::TokenKind::REF:
      return "#" + std::to_string(tape.ReadUInt32());
    case reader::TokenKind::EMPTY:
      return "$";
    case reader::TokenKind::DERIVED:
      return "*";
    case reader::TokenKind::SET_BEGIN: {
      if (depth > 64) return "(...)";
      std::string text = "(";
      bool first = true;
      while (!tape.AtEnd()) {
        reader::TokenKind inner = tape.ReadTokenKind();
        // The end of the line also ends a list that was never closed.
        if (inner == reader::TokenKind::SET_END || inner == reader::TokenKind::LINE_END) break;
        if (!first) text += ",";
        first = false;
        text += TokenValue(tape, inner, depth + 1);
      }
      return text + ")";
    }
    default:
      return "";
  }
}

}  // namespace

bool PrintLine(reader::LineStore& store, reader::ExpressID id) {
  const std::optional<reader::LineEntry> entry = store.Index().lines.find(id);
  if (!entry) {
    std::fprintf(stderr, "#%u is not a line of the model\n", id);
    return false;
  }
  std::printf("#%u %s\n", id, reader::GetTypeName(entry->type).c_str());
  // Slots as the argument readers count them: the first token after the line's opening
  // parenthesis is slot 0, each token at depth 1 (a typed value's keyword included) is one.
  reader::TokenTape& tape = store.Tape();
  // Moves the store's own tape, so an argument read in progress elsewhere on this store would lose
  // its place.
  tape.SeekTo(entry->position);
  int depth = 0;
  uint32_t slot = 0;
  while (!tape.AtEnd()) {
    reader::TokenKind kind = tape.ReadTokenKind();
    if (kind == reader::TokenKind::LINE_END) break;
    if (depth == 0) {
      // Before the argument list: the id and the keyword.
      if (kind == reader::TokenKind::SET_BEGIN) {
        depth = 1;
      } else {
        (void)TokenValue(tape, kind, 0);
      }
      continue;
    }
    // Nested lists are read up to their end inside TokenValue, so this parenthesis closes the
    // argument list itself.
    if (kind == reader::TokenKind::SET_END) break;
    std::string value = TokenValue(tape, kind, 0);
    std::printf("  %u %s %s\n", slot++, KindName(kind), value.c_str());
  }
  return true;
}

}  // namespace inspect
