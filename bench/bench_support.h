// Timing and file reading shared by the benchmarks.
#pragma once

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "reader.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A model file tokenised and indexed; the text stays for chunks that are tokenised again.
struct ParsedFile {
  explicit ParsedFile(const std::string& path)
      : text(ReadFile(path)), registry(reader::MakeSchemaRegistry()) {
    reader::TokenTape tape;
    if (!tape.TokenizeInput(reader::MemorySource(text))) throw std::runtime_error("bad " + path);
    store = std::make_unique<reader::LineStore>(registry, std::move(tape));
    store->ParseLines();
  }

  std::string text;
  reader::SchemaRegistry registry;
  std::unique_ptr<reader::LineStore> store;
};

}  // namespace bench
