// The line store's index, from ExpressID to type and line position and from type to ids in
// file order, with the sink of the lines a one-thread tokenising ends.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "index_builder.h"
#include "reader.h"
#include "reader_internal.h"

namespace reader {

bool LineSink::Start(uint64_t lineCount, uint64_t sourceLength) {
  Clear();
  // A line takes a few bytes at the least; a model's lines some 50 each, often fewer lines
  // than line feeds.
  const uint64_t most = sourceLength / 5 + 16;
  const uint64_t guess = std::max<uint64_t>(lineCount + 16, sourceLength / 24);
  try {
    lines_.resize(static_cast<size_t>(std::min(most, guess)));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool LineSink::Add(const ScannedLine& line) {
  try {
    if (IsUnbalanced(line)) unbalanced_.push_back(line);
    if (!IsIndexed(line.type, line.id)) return true;
    if (count_ == lines_.size()) {
      lines_.resize(std::max<size_t>(64, count_ + count_ / 2));
      prefaulted_ = count_ * sizeof(LineRecord);
    }
  } catch (const std::bad_alloc&) {
    // The index walks the tape instead.
    Clear();
    return false;
  }
  lines_[count_++] = {line.id, LineEntry{line.type, line.start}};
  maxId_ = std::max(maxId_, line.id);
  return true;
}

void LineSink::PrefaultAhead(PrefaultFunction prefault) {
  reader::PrefaultAhead(prefault, reinterpret_cast<uint8_t*>(lines_.data()),
                        count_ * sizeof(LineRecord), lines_.size() * sizeof(LineRecord),
                        prefaulted_);
}

void LineSink::Finish() {
  lines_.resize(count_);
  complete_ = true;
}

void LineSink::Clear() {
  lines_ = {};
  count_ = 0;
  unbalanced_ = {};
  maxId_ = 0;
  complete_ = false;
  prefaulted_ = 0;
}

IdMap<LineEntry>::EntryList LineSink::TakeLines() {
  complete_ = false;
  count_ = 0;
  prefaulted_ = 0;
  return std::exchange(lines_, {});
}

LineStore::LineStore(const SchemaRegistry& registry, TokenTape tape)
    : registry_(&registry),
      tape_(std::move(tape)),
      lineSink_(std::make_unique<LineSink>()),
      index_(std::make_shared<LineIndex>()) {
  TapeLinesAccess::GatherInto(tape_, lineSink_.get());
}

LineStore::~LineStore() = default;
LineStore::LineStore(LineStore&&) noexcept = default;
LineStore& LineStore::operator=(LineStore&&) noexcept = default;

void LineStore::ParseLines() { ParseLines(PassThreads{}); }

void LineStore::ParseLines(const PassThreads& threads) {
  IndexBuilder builder(tape_, *registry_, *lineSink_, threads);
  index_ = builder.Build();
  indexThreads_ = builder.RangeCount();
}

TypeCode LineStore::GetLineType(ExpressID id) const {
  const std::optional<LineEntry> entry =
      id != 0 && id <= index_->maxId ? index_->lines.find(id) : std::nullopt;
  if (!entry) {
    spdlog::error("[GetLineType()] Attempt to Access Invalid ExpressID {}", id);
    return 0;
  }
  return entry->type;
}

bool LineStore::HasLine(ExpressID id) const {
  return id != 0 && id <= index_->maxId && index_->lines.contains(id);
}

std::vector<ExpressID> LineStore::GetIdsOfType(TypeCode code) const {
  const IdList& ids = IdsOfType(code);
  return std::vector<ExpressID>(ids.begin(), ids.end());
}

const IdList& LineStore::IdsOfType(TypeCode code) const {
  static const IdList kNone;
  const IdList* ids = index_->typeLists.find(code);
  return ids ? *ids : kNone;
}

// Entries are inserted in file order, so their line positions rise and a binary search finds
// the line that holds the cursor.
ExpressID LineStore::GetCursorLineId() const {
  return index_->lines.LastAtOrBefore(static_cast<TapePos>(tape_.Position()));
}

void LineStoreTestAccess::ParseLinesLineByLine(LineStore& store) {
  IndexBuilder builder(store.tape_, *store.registry_, *store.lineSink_, PassThreads{});
  store.index_ = builder.BuildLineByLine();
  store.indexThreads_ = builder.RangeCount();
}

LineStore CopyLineStore(const LineStore& source, TokenTape workerTape) {
  LineStore copy(*source.registry_, std::move(workerTape));
  copy.index_ = source.index_;
  return copy;
}

}  // namespace reader
