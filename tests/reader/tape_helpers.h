// Test helpers: tokenise a text and list the tokens the tape holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "reader.h"
#include "reader_internal.h"

namespace reader_test {

// The chunk size of test tapes: small texts need no load-sized buffers, which the sanitiser
// build pays for by the megabyte.
constexpr uint64_t kTestChunkSize = uint64_t{1} << 20;

struct Token {
  reader::TokenKind kind;
  std::string text;    // text kinds and BINARY
  uint32_t value = 0;  // REF
  bool operator==(const Token&) const = default;
};

inline std::string Describe(const Token& t) {
  return std::to_string(static_cast<int>(t.kind)) + ":" + t.text + ":" + std::to_string(t.value);
}

// Every token from the cursor to the end of the tape.
inline std::vector<Token> ReadAll(reader::TokenTape& tape) {
  using reader::TokenKind;
  std::vector<Token> tokens;
  while (!tape.AtEnd()) {
    Token t{tape.ReadTokenKind(), "", 0};
    switch (t.kind) {
      case TokenKind::REF:
        t.value = tape.ReadUInt32();
        break;
      case TokenKind::STRING:
      case TokenKind::KEYWORD:
      case TokenKind::ENUMERATION:
      case TokenKind::REAL:
      case TokenKind::INTEGER:
      case TokenKind::BINARY:
        t.text = std::string(tape.ReadText());
        break;
      default:
        break;
    }
    tokens.push_back(t);
  }
  return tokens;
}

inline Token Kw(std::string s) { return {reader::TokenKind::KEYWORD, std::move(s), 0}; }
inline Token Str(std::string s) { return {reader::TokenKind::STRING, std::move(s), 0}; }
inline Token Enum(std::string s) { return {reader::TokenKind::ENUMERATION, std::move(s), 0}; }
inline Token Real(std::string s) { return {reader::TokenKind::REAL, std::move(s), 0}; }
inline Token Int(std::string s) { return {reader::TokenKind::INTEGER, std::move(s), 0}; }
inline Token Bin(std::string s) { return {reader::TokenKind::BINARY, std::move(s), 0}; }
inline Token Ref(uint32_t v) { return {reader::TokenKind::REF, "", v}; }
inline Token Sym(reader::TokenKind k) { return {k, "", 0}; }

// `count` threads as the load pipeline gives them: every task on a thread of its own, all
// started before any is joined.
inline reader::PassThreads Threads(uint32_t count) {
  return {
      count, [](std::vector<std::function<void()>> tasks) {
        std::vector<platform::Thread> threads;
        for (std::function<void()>& task : tasks) {
          threads.push_back(platform::LaunchThread(std::move(task), platform::kWorkerStackBytes));
        }
        for (platform::Thread& thread : threads) thread.Join();
      }};
}

// `count` threads whose tasks run one after another from the last: a part or range never
// finds the one before it done.
inline reader::PassThreads LastFirst(uint32_t count) {
  return {count, [](std::vector<std::function<void()>> tasks) {
            for (size_t i = tasks.size(); i-- > 0;) tasks[i]();
          }};
}

// A view over bytes in memory, as the model lends its text.
inline reader::SourceView ViewOf(const std::string& text) {
  return [&text](uint64_t offset, uint64_t maxCount) {
    if (offset >= text.size()) return std::string_view();
    return std::string_view(text).substr(offset, maxCount);
  };
}

// The tape's bytes by position, chunk after chunk; a chunk not resident counts as empty.
inline std::vector<uint8_t> TapeBytes(const reader::TokenTape& tape) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < tape.ChunkCount(); ++i) {
    const std::vector<uint8_t> chunk = reader::TapeTestAccess::ChunkBytes(tape, i);
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  }
  return bytes;
}

}  // namespace reader_test
