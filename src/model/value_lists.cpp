// The list readers the scene passes share: tuples of numbers and flat lists of 1-based indices,
// read from the tape at the cursor.
#include "model_internal.h"

namespace model {

namespace {

using reader::TokenKind;

bool IsNumberKind(TokenKind kind) { return kind == TokenKind::REAL || kind == TokenKind::INTEGER; }

// Reads the list of lists at the cursor, every inner list `width` tokens that `take` accepts.
// False for anything else; what was appended before stays.
template <typename Take>
bool ReadTuples(reader::LineStore& store, size_t width, const Take& take) {
  reader::TokenTape& tape = store.Tape();
  if (tape.ReadTokenKind() != TokenKind::SET_BEGIN) return false;
  for (;;) {
    const TokenKind outer = tape.ReadTokenKind();
    if (outer == TokenKind::SET_END) return true;
    if (outer != TokenKind::SET_BEGIN) return false;
    size_t count = 0;
    for (;;) {
      const TokenKind inner = tape.ReadTokenKind();
      if (inner == TokenKind::SET_END) break;
      if (count == width || !take(inner, tape)) return false;
      ++count;
    }
    if (count != width) return false;
  }
}

}  // namespace

bool ReadRealTuples(reader::LineStore& store, size_t width, std::vector<float>& out) {
  return ReadTuples(store, width, [&out](TokenKind kind, reader::TokenTape& tape) {
    if (!IsNumberKind(kind)) return false;
    out.push_back(static_cast<float>(reader::ParseStepReal(tape.ReadText())));
    return true;
  });
}

bool ReadIndexTuples(reader::LineStore& store, size_t width, std::vector<uint32_t>& out) {
  return ReadTuples(store, width, [&out](TokenKind kind, reader::TokenTape& tape) {
    if (kind != TokenKind::INTEGER) return false;
    out.push_back(reader::ParseStepIndex(tape.ReadText()));
    return true;
  });
}

bool ReadIndexList(reader::LineStore& store, std::vector<uint32_t>& out) {
  reader::TokenTape& tape = store.Tape();
  if (tape.ReadTokenKind() != TokenKind::SET_BEGIN) return false;
  for (;;) {
    const TokenKind kind = tape.ReadTokenKind();
    if (kind == TokenKind::SET_END) return true;
    if (kind != TokenKind::INTEGER) return false;
    out.push_back(reader::ParseStepIndex(tape.ReadText()));
  }
}

}  // namespace model
