// The argument helpers of the case families: references, lists, enumerations and numbers at a
// line's slot, read silently, and the sweep parameters that may come as typed values.
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "meshing.h"
#include "meshing_internal.h"

namespace meshing {

using reader::TokenKind;

ExpressID ReadRefAt(reader::LineStore& store, ExpressID id, uint32_t slot) {
  if (!store.HasLine(id)) return 0;
  store.SeekLineArgument(id, slot);
  if (store.ReadTokenKind() != reader::TokenKind::REF) return 0;
  return store.Tape().ReadUInt32();
}

std::vector<ExpressID> ReadRefListAt(reader::LineStore& store, ExpressID id, uint32_t slot) {
  std::vector<ExpressID> ids;
  std::vector<reader::TapePos> positions;
  ReadRefListAt(store, id, slot, ids, positions);
  return ids;
}

void ReadRefListAt(reader::LineStore& store, ExpressID id, uint32_t slot,
                   std::vector<ExpressID>& ids, std::vector<reader::TapePos>& positions) {
  ids.clear();
  if (!store.HasLine(id)) return;
  store.SeekLineArgument(id, slot);
  if (store.PeekKind() != reader::TokenKind::SET_BEGIN) return;
  store.GetSetArgument(positions);
  ids.reserve(positions.size());
  for (reader::TapePos position : positions) {
    store.Tape().SeekTo(position);
    if (store.ReadTokenKind() != reader::TokenKind::REF) continue;
    const ExpressID ref = store.Tape().ReadUInt32();
    if (ref != 0) ids.push_back(ref);
  }
}

std::string_view ReadEnumerationAt(reader::LineStore& store, ExpressID id, uint32_t slot) {
  if (!store.HasLine(id)) return {};
  store.SeekLineArgument(id, slot);
  if (store.PeekKind() != reader::TokenKind::ENUMERATION) return {};
  return store.GetTextArgument();
}

bool ReadFlagAt(reader::LineStore& store, ExpressID id, uint32_t slot) {
  return ReadEnumerationAt(store, id, slot) == "T";
}

std::optional<double> ReadNumberAt(reader::LineStore& store, ExpressID id, uint32_t slot) {
  if (!store.HasLine(id)) return std::nullopt;
  store.SeekLineArgument(id, slot);
  const reader::TokenKind kind = store.PeekKind();
  if (kind != reader::TokenKind::REAL && kind != reader::TokenKind::INTEGER) return std::nullopt;
  // The reader gives 0 for overflowing and non-finite text, which every size check refuses.
  const double value = store.GetRealArgument();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

double ReadParameterOr(reader::LineStore& store, double fallback) {
  return ReadSweepParameter(store, fallback).value;
}

SweepParameter ReadSweepParameter(reader::LineStore& store, double fallback) {
  const TokenKind kind = store.PeekKind();
  if (kind == TokenKind::REAL || kind == TokenKind::INTEGER) return {store.GetRealArgument()};
  if (kind != TokenKind::KEYWORD) {
    (void)store.SkipArgument();
    return {fallback};
  }
  const std::string_view keyword = store.GetTextArgument();
  const bool isLength = keyword == "IFCLENGTHMEASURE";
  const bool known = isLength || keyword == "IFCPARAMETERVALUE";
  if (store.PeekKind() != TokenKind::SET_BEGIN) return {fallback};
  if (!known) {
    (void)store.SkipArgument();
    return {fallback};
  }
  store.ReadTokenKind();
  const TokenKind inner = store.PeekKind();
  const bool number = inner == TokenKind::REAL || inner == TokenKind::INTEGER;
  const double value = number ? store.GetRealArgument() : fallback;
  // Whatever else the value holds, up to and with its closing parenthesis.
  while (store.SkipArgument()) {
  }
  if (store.PeekKind() == TokenKind::SET_END) store.ReadTokenKind();
  return {value, isLength && number};
}

}  // namespace meshing
