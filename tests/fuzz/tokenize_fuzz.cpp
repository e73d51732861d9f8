// Fuzzes the tokenizer and the line index on any bytes. The chunk size and the resident limit
// follow from the input's length, so small chunks (eviction and re-tokenising) and single
// chunks are all reached while the bytes stay plain STEP text.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "reader.h"
#include "reader_internal.h"

namespace {

// Three threads whose tasks run one after another from the last, on the fuzzer's thread.
const reader::PassThreads kThreeThreads{3, [](std::vector<std::function<void()>> tasks) {
                                          for (size_t i = tasks.size(); i-- > 0;) tasks[i]();
                                        }};

// Larger than the tape of most inputs the runs allow, so the reference is mostly one chunk;
// below 128 KiB, since the sanitizer maps every larger block on its own and runs crawl.
constexpr uint64_t kReferenceChunkSize = 100u << 10;

struct TapeSettings {
  uint64_t chunkSize;
  uint64_t residentLimit;
};

TapeSettings SettingsFor(size_t size) {
  static constexpr uint64_t kChunkSizes[] = {1, 7, 64, 300, 4096, kReferenceChunkSize};
  static constexpr uint64_t kResidentLimits[] = {0, 1, 2, 3, 32};
  return {kChunkSizes[size % 6], kResidentLimits[(size / 6) % 5]};
}

// The whole token stream of a tape read back token by token, kind bytes and payloads, with
// every position where a token starts. Reading it loads every chunk again in turn.
void ReadStream(reader::TokenTape& tape, std::string& stream) {
  using reader::TokenKind;
  stream.clear();
  tape.SeekTo(0);
  while (!tape.AtEnd()) {
    uint64_t before = tape.Position();
    TokenKind kind = tape.ReadTokenKind();
    stream.push_back(static_cast<char>(kind));
    switch (kind) {
      case TokenKind::STRING:
      case TokenKind::KEYWORD:
      case TokenKind::ENUMERATION:
      case TokenKind::REAL:
      case TokenKind::INTEGER: {
        std::string_view text = tape.ReadText();
        stream.push_back(static_cast<char>(text.size() & 0xFF));
        stream.push_back(static_cast<char>(text.size() >> 8));
        stream.append(text);
        break;
      }
      case TokenKind::REF: {
        uint32_t value = tape.ReadUInt32();
        stream.append(reinterpret_cast<const char*>(&value), 4);
        break;
      }
      case TokenKind::BINARY: {
        uint32_t count = tape.ReadUInt32();
        FUZZ_CHECK(count <= tape.TotalLength());
        stream.append(reinterpret_cast<const char*>(&count), 4);
        tape.SkipBytes(count);
        break;
      }
      case TokenKind::DERIVED:
      case TokenKind::EMPTY:
      case TokenKind::SET_BEGIN:
      case TokenKind::SET_END:
      case TokenKind::LINE_END:
        break;
      default:
        FUZZ_CHECK(!"a kind byte beyond BINARY on the tape");
    }
    FUZZ_CHECK(tape.Position() > before);
  }
  FUZZ_CHECK(tape.Position() == tape.TotalLength());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::QuietLogger();
  static const reader::SchemaRegistry registry = reader::MakeSchemaRegistry();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  TapeSettings settings = SettingsFor(size);
  // Three tapes with their reader buffers at the chunk size, a worker's block, the token
  // streams and the indexes: a fixed part and a few times the input, whatever the text holds.
  const size_t heapLimit = 3 * (settings.chunkSize + kReferenceChunkSize) + (1u << 20) + 96 * size;
  fuzz_support::MemoryWatch watch;
  reader::TokenTape tape(settings.chunkSize, settings.residentLimit);
  bool tokenized = tape.TokenizeInput(reader::MemorySource(bytes));

  reader::TokenTape reference(kReferenceChunkSize);
  bool referenceTokenized = reference.TokenizeInput(reader::MemorySource(bytes));
  // Where the chunks are cut must not change whether the text is accepted, nor whether it
  // was cut into parts, which is the one-thread run's to settle when the cuts do not hold.
  reader::TokenTape parted(settings.chunkSize, settings.residentLimit);
  reader::TapeTestAccess::SetPartSizes(parted, 0, 1);
  const reader::SourceView view = [bytes](uint64_t offset, uint64_t maxCount) {
    return offset >= bytes.size() ? std::string_view() : bytes.substr(offset, maxCount);
  };
  const bool partedTokenized = parted.TokenizeInput(view, kThreeThreads);
  FUZZ_CHECK(tokenized == referenceTokenized);
  FUZZ_CHECK(partedTokenized == referenceTokenized);
  {
    // The input of known length on one thread, counting its lines as it goes: the same
    // acceptance, line count and tokens.
    reader::TokenTape known(settings.chunkSize, settings.residentLimit);
    const bool knownTokenized = known.TokenizeInput(reader::TapeSource(view, bytes.size()));
    FUZZ_CHECK(knownTokenized == referenceTokenized);
    if (knownTokenized) {
      FUZZ_CHECK(known.SourceLineCount() == reference.SourceLineCount());
      std::string knownStream, referenceStream;
      ReadStream(known, knownStream);
      ReadStream(reference, referenceStream);
      FUZZ_CHECK(knownStream == referenceStream);
    }
  }
  {
    // The same parts copied block by block into buffers of their own, as a held file is
    // read: the same acceptance, line count and tokens as the text lent in place.
    reader::TokenTape copied(settings.chunkSize, settings.residentLimit);
    reader::TapeTestAccess::SetPartSizes(copied, 0, 1);
    const bool copiedTokenized = copied.TokenizeInput(
        reader::TapeSource(reader::MemorySource(bytes), bytes.size()), kThreeThreads);
    FUZZ_CHECK(copiedTokenized == referenceTokenized);
    if (copiedTokenized) {
      FUZZ_CHECK(copied.SourceLineCount() == reference.SourceLineCount());
      std::string copiedStream, referenceStream;
      ReadStream(copied, copiedStream);
      ReadStream(reference, referenceStream);
      FUZZ_CHECK(copiedStream == referenceStream);
    }
  }
  if (!tokenized) {
    watch.Check(heapLimit, "tokenising");
    return 0;
  }
  if (settings.residentLimit != 0) FUZZ_CHECK(tape.ResidentCount() <= settings.residentLimit);

  // The token stream is the same whatever the chunk size: no token spans two chunks and
  // re-tokenising a dropped chunk gives the same bytes.
  std::string stream, referenceStream;
  ReadStream(tape, stream);
  ReadStream(reference, referenceStream);
  FUZZ_CHECK(stream == referenceStream);
  ReadStream(tape, stream);
  FUZZ_CHECK(stream == referenceStream);

  reader::TokenTape worker = reader::TokenTape::MakeWorkerTape(tape, reader::MemorySource(bytes));
  ReadStream(worker, stream);
  FUZZ_CHECK(stream == referenceStream);
  FUZZ_CHECK(parted.SourceLineCount() == reference.SourceLineCount());
  ReadStream(parted, stream);
  FUZZ_CHECK(stream == referenceStream);

  // The index over ranges of the parted tape's chunks is the one-thread index.
  reader::LineStore partedStore(registry, std::move(parted));
  partedStore.ParseLines(kThreeThreads);

  reader::LineStore store(registry, std::move(tape));
  store.ParseLines();
  reader::LineStore referenceStore(registry, std::move(reference));
  referenceStore.ParseLines();
  FUZZ_CHECK(store.LineCount() == referenceStore.LineCount());
  FUZZ_CHECK(store.MaxId() == referenceStore.MaxId());
  FUZZ_CHECK(partedStore.MaxId() == referenceStore.MaxId());
  const auto partedLines = partedStore.Index().lines.Entries();
  const auto referenceLines = referenceStore.Index().lines.Entries();
  FUZZ_CHECK(partedLines.size() == referenceLines.size());
  for (size_t i = 0; i < partedLines.size(); ++i) {
    FUZZ_CHECK(partedLines[i].first == referenceLines[i].first);
    FUZZ_CHECK(partedLines[i].second.type == referenceLines[i].second.type);
    FUZZ_CHECK(partedLines[i].second.position == referenceLines[i].second.position);
    FUZZ_CHECK(partedStore.HasLine(partedLines[i].first));
  }
  FUZZ_CHECK(partedStore.Index().typeLists.entries() == referenceStore.Index().typeLists.entries());

  // The index built line by line, which the others fall back on, is the same index too.
  {
    reader::TokenTape again(kReferenceChunkSize);
    FUZZ_CHECK(again.TokenizeInput(reader::MemorySource(bytes)));
    reader::LineStore lineByLine(registry, std::move(again));
    reader::LineStoreTestAccess::ParseLinesLineByLine(lineByLine);
    FUZZ_CHECK(lineByLine.MaxId() == referenceStore.MaxId());
    FUZZ_CHECK(lineByLine.Index().lines.Entries().size() == referenceLines.size());
    const auto lines = lineByLine.Index().lines.Entries();
    for (size_t i = 0; i < lines.size(); ++i) {
      FUZZ_CHECK(lines[i].first == referenceLines[i].first);
      FUZZ_CHECK(lines[i].second.type == referenceLines[i].second.type);
      FUZZ_CHECK(lines[i].second.position == referenceLines[i].second.position);
    }
    FUZZ_CHECK(lineByLine.Index().typeLists.entries() ==
               referenceStore.Index().typeLists.entries());
    // Both find the same line for a cursor on a line's first token.
    for (const auto& [id, line] : lines) {
      lineByLine.Tape().SeekTo(line.position);
      referenceStore.Tape().SeekTo(line.position);
      FUZZ_CHECK(lineByLine.GetCursorLineId() == referenceStore.GetCursorLineId());
    }
  }

  // Every indexed line starts on a token of the tape and reads back as in the reference.
  size_t checked = 0;
  for (const auto& [id, line] : store.Index().lines) {
    FUZZ_CHECK(id != 0 && id <= store.MaxId());
    FUZZ_CHECK(store.HasLine(id));
    FUZZ_CHECK(store.GetLineType(id) == line.type);
    FUZZ_CHECK(referenceStore.GetLineType(id) == line.type);
    FUZZ_CHECK(line.position <= store.Tape().TotalLength());
    store.Tape().SeekTo(line.position);
    if (!store.Tape().AtEnd()) (void)store.ReadTokenKind();
    // A linear walk, meant for messages: a few suffice.
    if (++checked <= 16) (void)store.GetCursorLineId();
  }
  watch.Check(heapLimit, "tokenising and indexing");
  return 0;
}
