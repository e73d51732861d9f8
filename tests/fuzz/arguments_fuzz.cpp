// Fuzzes the argument readers: every reader and the argument cursor on every slot of every
// indexed line, every element of the lists found there (nested lists too), and the string
// decoder on every text. Tapes of several chunks are read a second time through a worker's copy
// of the line store, which must read the same values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "reader.h"

namespace {

using reader::ExpressID;
using reader::LineStore;
using reader::TapePos;
using reader::TokenKind;

// Slot numbers tried with SeekLineArgument on each line: the first ones, then every power of
// two, then the last ones. The seek walks from the line's start, so trying every slot would
// cost the square of the line's length; the slot walk below reads every slot instead.
constexpr uint32_t kLeadingSeeks = 16;

// What the readers gave, in order, hashed (FNV-1a), so that two readings of one text can be
// compared without keeping them.
class Digest {
 public:
  void Add(uint64_t value) { AddBytes(&value, sizeof value); }
  void Add(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Add(bits);
  }
  void Add(std::string_view text) {
    Add(uint64_t{text.size()});
    AddBytes(text.data(), text.size());
  }
  uint64_t Value() const { return hash_; }

 private:
  void AddBytes(const void* data, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < count; ++i) hash_ = (hash_ ^ bytes[i]) * 0x100000001b3ull;
  }
  uint64_t hash_ = 0xcbf29ce484222325ull;
};

// The slot rule walked apart from ArgumentOffset: before each token read at depth 1 a slot
// begins, and a nested list is skipped whole by the argument cursor. `slots` gets the position
// of every slot in order; the return value is where the walk stops (after the line's closing
// parenthesis, on a line end, or at the end of the tape), which is where a seek to any later
// slot must stand.
uint64_t WalkSlots(LineStore& store, TapePos lineStart, std::vector<uint64_t>& slots) {
  reader::TokenTape& tape = store.Tape();
  slots.clear();
  tape.SeekTo(lineStart);
  int64_t depth = 0;
  for (;;) {
    if (depth == 1) slots.push_back(tape.Position());
    if (tape.AtEnd()) return tape.Position();
    if (depth == 1 && store.PeekKind() == TokenKind::SET_BEGIN) {
      if (!store.SkipArgument()) return tape.Position();  // on the line end inside the list
      continue;
    }
    TokenKind kind = tape.ReadTokenKind();
    switch (kind) {
      case TokenKind::SET_BEGIN:
        ++depth;
        break;
      case TokenKind::SET_END:
        if (depth == 1) return tape.Position();
        --depth;
        break;
      case TokenKind::LINE_END:
        tape.UnreadByte();
        return tape.Position();
      default:
        reader::SkipTokenPayload(tape, kind);
        break;
    }
  }
}

class Reading {
 public:
  explicit Reading(LineStore& store) : store_(store) {}

  const Digest& Result() const { return digest_; }

  void ReadAllLines() {
    std::vector<uint64_t> slots;
    for (const auto& [id, line] : store_.Index().lines) {
      digest_.Add(uint64_t{id});
      digest_.Add(uint64_t{store_.GetLineType(id)});
      uint64_t end = WalkSlots(store_, line.position, slots);
      CheckSeeks(id, slots, end);
      for (uint64_t position : slots) {
        ReadSlot(static_cast<TapePos>(position));
        ReadWithCursor(static_cast<TapePos>(position), end);
      }
      ReadSlotsOf(id, slots);
    }
    // An id that is not indexed leaves the cursor where it was.
    store_.Tape().SeekTo(0);
    store_.SeekLineArgument(store_.MaxId() + 1, 0);
    FUZZ_CHECK(store_.Tape().Position() == 0);
  }

 private:
  void CheckSeeks(ExpressID id, const std::vector<uint64_t>& slots, uint64_t end) {
    auto expect = [&](uint64_t n) { return n < slots.size() ? slots[n] : end; };
    auto check = [&](uint64_t n) {
      store_.SeekLineArgument(id, static_cast<uint32_t>(n));
      FUZZ_CHECK(store_.Tape().Position() == expect(n));
    };
    uint64_t count = slots.size();
    for (uint64_t n = 0; n < kLeadingSeeks && n <= count + 1; ++n) check(n);
    for (uint64_t n = kLeadingSeeks; n < count; n *= 2) check(n);
    for (uint64_t n = count > kLeadingSeeks ? count - 2 : kLeadingSeeks; n <= count + 1; ++n) {
      check(n);
    }
    check(0xFFFFFFFFu);
  }

  void ReadInteger() {
    try {
      digest_.Add(static_cast<uint64_t>(store_.GetIntegerArgument()));
    } catch (const std::invalid_argument&) {
      digest_.Add(std::string_view("invalid"));
    } catch (const std::out_of_range&) {
      digest_.Add(std::string_view("range"));
    }
  }

  void ReadReal() {
    double value = store_.GetRealArgument();
    FUZZ_CHECK(std::isfinite(value));
    digest_.Add(value);
  }

  void ReadText() {
    std::string_view text = store_.GetTextArgument();
    copy_.assign(text);  // the view may die with its chunk
    bool decodedOk = reader::DecodeStepString(copy_, decoded_);
    FUZZ_CHECK(decoded_.size() <= copy_.size());
    FUZZ_CHECK(decodedOk || decoded_.empty());
    digest_.Add(copy_);
    digest_.Add(decoded_);
  }

  // The silent readers on the slot at `position`: the peek moves nothing and names the kind
  // the next read takes, the skip never passes the line's end, and the integer readers give
  // what the throwing one gives wherever the text is a whole number in range.
  void ReadWithCursor(TapePos position, uint64_t lineEnd) {
    reader::TokenTape& tape = store_.Tape();
    tape.SeekTo(position);
    const TokenKind peeked = store_.PeekKind();
    FUZZ_CHECK(tape.Position() == position);
    const TokenKind read = tape.ReadTokenKind();
    FUZZ_CHECK(read == peeked);

    tape.SeekTo(position);
    const bool skipped = store_.SkipArgument();
    const uint64_t after = tape.Position();
    FUZZ_CHECK(after <= lineEnd);
    FUZZ_CHECK(skipped ? after > position
                       : after == position || store_.PeekKind() == TokenKind::LINE_END);
    digest_.Add(uint64_t{skipped});
    digest_.Add(after - position);

    tape.SeekTo(position);
    const std::optional<int64_t> integer = store_.ReadInteger();
    FUZZ_CHECK((tape.Position() != position) == (peeked == TokenKind::INTEGER));
    tape.SeekTo(position);
    const uint32_t index = store_.ReadIndex();
    const bool isIndex = integer && *integer > 0 && *integer <= int64_t{0xFFFFFFFF};
    FUZZ_CHECK(index == (isIndex ? static_cast<uint32_t>(*integer) : 0u));
    digest_.Add(static_cast<uint64_t>(integer.value_or(-1)));
    if (integer) {
      tape.SeekTo(position);
      try {
        FUZZ_CHECK(store_.GetIntegerArgument() == *integer);
      } catch (const std::exception&) {
        FUZZ_CHECK(false);
      }
    }
  }

  // The slot readers on every slot of line `id` and one past: each takes its kind only, and
  // gives what the readers at the slot's position give.
  void ReadSlotsOf(ExpressID id, const std::vector<uint64_t>& slots) {
    reader::TokenTape& tape = store_.Tape();
    for (uint32_t n = 0; n <= slots.size(); ++n) {
      const TokenKind kind = store_.SeekKind(id, n);
      const TapePos at = static_cast<TapePos>(tape.Position());
      if (n < slots.size()) FUZZ_CHECK(at == slots[n]);
      const ExpressID ref = store_.RefAt(id, n);
      FUZZ_CHECK((ref != 0) <= (kind == TokenKind::REF));
      if (kind == TokenKind::REF) {
        FUZZ_CHECK(ref == store_.GetRefArgumentAt(at));
        FUZZ_CHECK(store_.GetRefAt(id, n) == ref);
      }
      const std::optional<double> number = store_.NumberAt(id, n);
      FUZZ_CHECK(number.has_value() == (kind == TokenKind::REAL || kind == TokenKind::INTEGER));
      if (number) FUZZ_CHECK(std::isfinite(*number));
      const std::string_view enumeration = store_.EnumerationAt(id, n);
      FUZZ_CHECK(enumeration.empty() || kind == TokenKind::ENUMERATION);
      digest_.Add(uint64_t{ref});
      digest_.Add(number.value_or(-1.0));
      store_.RefListAt(id, n, refs_, positions_);
      FUZZ_CHECK(kind == TokenKind::SET_BEGIN || positions_.empty());
      FUZZ_CHECK(refs_.size() <= positions_.size());
      for (ExpressID element : refs_) FUZZ_CHECK(element != 0);
      digest_.Add(uint64_t{refs_.size()});
    }
    FUZZ_CHECK(store_.SeekKind(store_.MaxId() + 1, 0) == TokenKind::LINE_END);
    FUZZ_CHECK(store_.RefAt(store_.MaxId() + 1, 0) == 0);
  }

  // Every single-value reader on the token at `position`.
  void ReadAt(TapePos position) {
    digest_.Add(uint64_t{store_.GetRefArgumentAt(position)});
    double real = store_.GetRealArgumentAt(position);
    FUZZ_CHECK(std::isfinite(real));
    digest_.Add(real);
    store_.Tape().SeekTo(position);
    ReadInteger();
    store_.Tape().SeekTo(position);
    ReadText();
  }

  void ReadSlot(TapePos position) {
    reader::TokenTape& tape = store_.Tape();
    uint64_t total = tape.TotalLength();
    tape.SeekTo(position);
    digest_.Add(uint64_t{store_.GetRefArgument()});
    tape.SeekTo(position);
    digest_.Add(uint64_t{store_.GetOptionalRefArgument()});
    tape.SeekTo(position);
    ReadText();
    tape.SeekTo(position);
    ReadReal();
    tape.SeekTo(position);
    ReadInteger();
    tape.SeekTo(position);
    try {
      double number = store_.GetNumberArgumentOr(7.0);
      FUZZ_CHECK(std::isfinite(number));
      digest_.Add(number);
    } catch (const std::invalid_argument&) {
      digest_.Add(std::string_view("invalid"));
    } catch (const std::out_of_range&) {
      digest_.Add(std::string_view("range"));
    }

    // Nested lists come back flattened: every element at every depth.
    tape.SeekTo(position);
    store_.GetSetArgument(positions_);
    FUZZ_CHECK(positions_.size() <= total);
    digest_.Add(uint64_t{positions_.size()});
    for (size_t i = 0; i < positions_.size(); ++i) {
      FUZZ_CHECK(positions_[i] < total);
      FUZZ_CHECK(i == 0 || positions_[i] > positions_[i - 1]);
      ReadAt(positions_[i]);
    }

    tape.SeekTo(position);
    std::vector<std::vector<TapePos>> lists = store_.GetSetListArgument();
    digest_.Add(uint64_t{lists.size()});
    for (const auto& list : lists) {
      FUZZ_CHECK(!list.empty());
      digest_.Add(uint64_t{list.size()});
      for (TapePos element : list) {
        FUZZ_CHECK(element < total);
        digest_.Add(uint64_t{store_.GetRefArgumentAt(element)});
      }
    }
  }

  LineStore& store_;
  Digest digest_;
  std::vector<TapePos> positions_;
  std::vector<ExpressID> refs_;
  std::string copy_;
  std::string decoded_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::QuietLogger();
  static const reader::SchemaRegistry registry = reader::MakeSchemaRegistry();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz_support::MemoryWatch watch;

  // Small chunks for some lengths, so readers cross chunk boundaries and reload chunks; the
  // large size stays below 128 KiB, above which the sanitizer maps every block on its own.
  static constexpr uint64_t kChunkSizes[] = {100u << 10, 64, 100u << 10, 500, 100u << 10, 7};
  static constexpr uint64_t kResidentLimits[] = {2, 32, 1};
  uint64_t chunkSize = kChunkSizes[size % 6];
  reader::TokenTape tape(chunkSize, kResidentLimits[(size / 6) % 3]);
  if (!tape.TokenizeInput(reader::MemorySource(bytes))) return 0;
  LineStore store(registry, std::move(tape));
  store.ParseLines();

  Reading main(store);
  main.ReadAllLines();

  // A worker reads through its own tape: chunks the main tape dropped are tokenised privately.
  if (store.Tape().ChunkCount() > 1) {
    reader::TokenTape workerTape =
        reader::TokenTape::MakeWorkerTape(store.Tape(), reader::MemorySource(bytes));
    LineStore workerStore = reader::CopyLineStore(store, std::move(workerTape));
    Reading worker(workerStore);
    worker.ReadAllLines();
    FUZZ_CHECK(worker.Result().Value() == main.Result().Value());
  }
  // The tape and its reader buffers at the chunk size, the index and the list buffers.
  watch.Check(4 * chunkSize + (1u << 20) + 64 * size, "reading the arguments");
  return 0;
}
