// Tokenising on several threads: the input cut after line ends into parts, each tokenised on a
// thread of its own, and the parts' chunks joined into the one-thread run's tape.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "reader.h"
#include "reader_internal.h"

namespace reader {

namespace {

// A part reader's blocks are those of the main tape's reader, for the same reasons, and so that
// the source, which may report progress per block, is called often.
constexpr uint64_t kPartBlockSize = kCopyBlockSize;
constexpr uint64_t kCutScanBlock = 4096;

// Up to `count` bytes of `source` at `offset`, lent, or copied into `buffer` of at least
// `count` bytes.
std::string_view Peek(const TapeSource& source, uint64_t offset, uint64_t count, uint8_t* buffer) {
  if (source.view) return source.view(offset, count);
  const uint64_t got = std::min<uint64_t>(source.copy(buffer, offset, count), count);
  return std::string_view(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
}

// A reader of [begin, end) that sees nothing past `end` and counts the line feeds block by
// block.
SourceReader PartReader(const TapeSource& source, uint64_t begin, uint64_t end) {
  if (source.view) {
    SourceView limited = [input = &source.view, end](uint64_t offset, uint64_t maxCount) {
      if (offset >= end) return std::string_view();
      std::string_view block = (*input)(offset, std::min(maxCount, end - offset));
      return block.substr(0, std::min<uint64_t>(block.size(), end - offset));
    };
    return SourceReader(std::move(limited), kPartBlockSize, LineCounting::kPerBlock, begin);
  }
  SourceCallback limited = [input = &source.copy, end](uint8_t* dest, uint64_t offset,
                                                       uint64_t maxCount) -> uint32_t {
    if (offset >= end) return 0;
    const uint64_t most = std::min(maxCount, end - offset);
    return static_cast<uint32_t>(std::min<uint64_t>((*input)(dest, offset, most), most));
  };
  return SourceReader(std::move(limited), kPartBlockSize, LineCounting::kPerBlock, begin);
}

// The position just past the first line feed at or after `from`, before `limit`, that ends a
// ";" and at most one '\r'; 0 when there is none. Such a place is where a serial run most
// likely stands between two lines; the parts check it.
uint64_t FindLineCut(const TapeSource& source, uint64_t from, uint64_t limit) {
  uint8_t back1 = 0;  // the byte before the current block
  uint8_t back2 = 0;  // and the one before that
  uint8_t buffer[kCutScanBlock];
  uint64_t offset = from >= 2 ? from - 2 : 0;
  while (offset < limit) {
    const std::string_view lent =
        Peek(source, offset, std::min(kCutScanBlock, limit - offset), buffer);
    if (lent.empty()) return 0;
    const auto* block = reinterpret_cast<const uint8_t*>(lent.data());
    const size_t count = lent.size();
    for (size_t i = 0; i < count; ++i) {
      const void* hit = std::memchr(block + i, '\n', count - i);
      if (!hit) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - block);
      const uint8_t b1 = i >= 1 ? block[i - 1] : back1;
      const uint8_t b2 = i >= 2 ? block[i - 2] : (i == 1 ? back1 : back2);
      if (offset + i >= from && (b1 == ';' || (b1 == '\r' && b2 == ';'))) return offset + i + 1;
    }
    back2 = count >= 2 ? block[count - 2] : back1;
    back1 = block[count - 1];
    offset += count;
  }
  return 0;
}

// What one part's thread makes: its chunks with starts from 0 within the part, and the
// line feeds and bytes of its text.
struct PartTape {
  std::vector<Chunk> chunks;
  uint64_t lineCount = 0;
  uint64_t sourceLength = 0;
  bool ok = false;
};

// One part, [begin, end) of the input, through a reader that sees nothing past `end`.
void TokenizePart(const TapeSource& source, uint64_t begin, uint64_t end, const PartRules& rules,
                  PartTape& out) {
  try {
    SourceReader partReader = PartReader(source, begin, end);
    LineTracker noLines;
    const ChunkRules chunkRules{rules.maxTapeLength, true, rules.prefault};
    uint64_t start = 0;
    while (!partReader.AtEnd()) {
      Chunk chunk;
      chunk.start = start;
      chunk.sourceOffset = partReader.SourcePosition();
      chunk.capacity = rules.chunkSize;
      if (!TokenizeChunk(partReader, chunk, false, end, chunkRules, noLines)) return;
      start += chunk.length;
      out.chunks.push_back(std::move(chunk));
    }
    out.lineCount = partReader.LineCount();
    out.sourceLength = partReader.SourceLength();
    out.ok = out.sourceLength == end - begin;
  } catch (...) {
    // Out of memory on a part leaves it to the serial run, which meets it on its own.
    out.chunks.clear();
    out.ok = false;
  }
}

}  // namespace

// Part k tokenises right only if part k - 1 stopped cleanly where k begins: every part ends
// with ";\n", so a part that ends inside a string, comment, enumeration or binary fails at its
// end, and only parts that all succeed make the tape. Then the tape holds the serial run's
// tokens at the serial positions, whatever its chunk ends.
bool TokenizeInParts(const TapeSource& source, const PassThreads& threads, uint64_t length,
                     const PartRules& rules, PartedTape& out) {
  if (threads.count < 2 || !threads.run) return false;
  if (length < std::max<uint64_t>(rules.minPartedInput, 1)) return false;
  const uint64_t wanted =
      std::min<uint64_t>(threads.count, length / std::max<uint64_t>(rules.minPartBytes, 1));
  // Every part makes at least one chunk; past the resident limit the serial run evicts.
  const uint64_t chunkGuess = EstimatedTapeBytes(length) / rules.chunkSize + wanted;
  if (wanted < 2 || (rules.residentLimit != 0 && chunkGuess > rules.residentLimit)) return false;
  std::vector<uint64_t> starts{0};
  for (uint64_t k = 1; k < wanted; ++k) {
    const uint64_t cut = FindLineCut(source, k * length / wanted, (k + 1) * length / wanted);
    if (cut > starts.back() && cut < length) starts.push_back(cut);
  }
  if (starts.size() < 2) return false;

  std::vector<PartTape> made(starts.size());
  std::vector<std::function<void()>> tasks;
  for (size_t k = 0; k < starts.size(); ++k) {
    const uint64_t end = k + 1 < starts.size() ? starts[k + 1] : length;
    tasks.push_back([&source, &rules, &made, k, begin = starts[k], end] {
      TokenizePart(source, begin, end, rules, made[k]);
    });
  }
  threads.run(std::move(tasks));

  uint64_t total = 0;
  size_t kept = 0;
  for (const PartTape& part : made) {
    if (!part.ok) return false;
    for (const Chunk& chunk : part.chunks) {
      total += chunk.length;
      kept += chunk.length > 0 ? 1 : 0;
    }
  }
  // A tape without tokens, past the limit, or past the resident limit is the serial run's
  // to refuse or to build; it logs what the parts kept quiet.
  if (kept == 0 || total > rules.maxTapeLength ||
      (rules.residentLimit != 0 && kept > rules.residentLimit)) {
    return false;
  }

  out = PartedTape{};
  out.chunks.reserve(kept);
  out.chunkSize = rules.chunkSize;
  uint64_t start = 0;
  for (PartTape& part : made) {
    out.lineCount += part.lineCount;
    out.sourceLength += part.sourceLength;
    for (size_t i = 0; i < part.chunks.size(); ++i) {
      Chunk& chunk = part.chunks[i];
      // A part's blank tail makes no chunk: the chunk before it already stops there.
      if (chunk.length == 0) continue;
      // A part's last chunk stops where the part does, so that it reads back alone.
      if (i + 1 == part.chunks.size()) chunk.capacity = chunk.length;
      chunk.start = start;
      start += chunk.length;
      out.chunkSize = std::max(out.chunkSize, chunk.length);
      out.chunks.push_back(std::move(chunk));
    }
  }
  out.parts = static_cast<uint32_t>(made.size());
  return true;
}

}  // namespace reader
