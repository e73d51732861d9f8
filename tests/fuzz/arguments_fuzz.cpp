// Fuzzes the argument readers: every reader on every slot of every indexed line, every element
// of the lists found there, and the string decoder on every text.
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// Slots read per line. ArgumentOffset walks from the line's start, so the work per line grows
// with the square of the slots read; the cap keeps one input well inside the time limit.
constexpr uint32_t kMaxSlotsPerLine = 48;
// List elements read back one by one per slot.
constexpr size_t kMaxElementsPerList = 256;

void CheckFinite(double value) { FUZZ_CHECK(std::isfinite(value)); }

void ReadInteger(LineStore& store) {
  try {
    (void)store.GetIntegerArgument();
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
}

void ReadText(LineStore& store, std::string& decoded) {
  std::string_view text = store.GetTextArgument();
  std::string copy(text);  // the view may die with its chunk
  (void)reader::DecodeStepString(copy, decoded);
  FUZZ_CHECK(decoded.size() <= copy.size());
}

// Every single-value reader on the token at `position`.
void ReadAt(LineStore& store, TapePos position, std::string& decoded) {
  (void)store.GetRefArgumentAt(position);
  CheckFinite(store.GetRealArgumentAt(position));
  try {
    (void)store.GetIntegerArgumentAt(position);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  store.Tape().SeekTo(position);
  ReadText(store, decoded);
}

void ReadSlot(LineStore& store, ExpressID id, uint32_t slot, std::vector<TapePos>& positions,
              std::string& decoded) {
  store.SeekLineArgument(id, slot);
  (void)store.GetRefArgument();
  store.SeekLineArgument(id, slot);
  (void)store.GetOptionalRefArgument();
  store.SeekLineArgument(id, slot);
  ReadText(store, decoded);
  store.SeekLineArgument(id, slot);
  CheckFinite(store.GetRealArgument());
  store.SeekLineArgument(id, slot);
  ReadInteger(store);
  store.SeekLineArgument(id, slot);
  try {
    CheckFinite(store.GetNumberArgumentOr(7.0));
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }

  store.SeekLineArgument(id, slot);
  store.GetSetArgument(positions);
  FUZZ_CHECK(positions.size() <= store.Tape().TotalLength());
  for (size_t i = 0; i < positions.size() && i < kMaxElementsPerList; ++i) {
    FUZZ_CHECK(positions[i] < store.Tape().TotalLength());
    ReadAt(store, positions[i], decoded);
  }

  store.SeekLineArgument(id, slot);
  std::vector<std::vector<TapePos>> lists = store.GetSetListArgument();
  size_t read = 0;
  for (const auto& list : lists) {
    FUZZ_CHECK(!list.empty());
    for (TapePos position : list) {
      FUZZ_CHECK(position < store.Tape().TotalLength());
      if (read++ < kMaxElementsPerList) (void)store.GetRefArgumentAt(position);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::QuietLogger();
  static const reader::SchemaRegistry registry = reader::MakeSchemaRegistry();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Small chunks for some lengths, so readers cross chunk boundaries and reload chunks; the
  // large size stays below 128 KiB, above which the sanitizer maps every block on its own.
  static constexpr uint64_t kChunkSizes[] = {100u << 10, 64, 100u << 10, 500};
  reader::TokenTape tape(kChunkSizes[size % 4], size % 3 == 0 ? 2 : 32);
  if (!tape.TokenizeInput(reader::MemorySource(bytes))) return 0;
  LineStore store(registry, std::move(tape));
  store.ParseLines();

  std::vector<ExpressID> ids;
  for (const auto& entry : store.Index().lines) ids.push_back(entry.first);

  std::vector<TapePos> positions;
  std::string decoded;
  for (ExpressID id : ids) {
    uint64_t previous = UINT64_MAX;
    for (uint32_t slot = 0; slot < kMaxSlotsPerLine; ++slot) {
      store.SeekLineArgument(id, slot);
      // Slots beyond the last argument all leave the cursor after the closing parenthesis.
      uint64_t position = store.Tape().Position();
      if (position == previous) break;
      previous = position;
      ReadSlot(store, id, slot, positions, decoded);
    }
  }
  // An id that is not indexed leaves the cursor where it was.
  store.Tape().SeekTo(0);
  store.SeekLineArgument(store.MaxId() + 1, 0);
  FUZZ_CHECK(store.Tape().Position() == 0);
  return 0;
}
