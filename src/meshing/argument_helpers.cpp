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
