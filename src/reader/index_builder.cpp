#include "index_builder.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <functional>
#include <utility>

#include "flat_table.h"

namespace reader {

namespace {

static_assert(ifc::FILE_DESCRIPTION == 599546466u && ifc::FILE_NAME == 1390159747u &&
              ifc::FILE_SCHEMA == 1109904537u);

// The shortest indexed line, #n=X;, takes 12 tape bytes: the id map is never reserved beyond
// what the tape can hold, however many line feeds the text has.
constexpr uint64_t kMinLineTapeBytes = 12;

// Lists this long are mapped afresh by the allocator rather than taken from what it holds.
constexpr size_t kFreshListBytes = size_t{1} << 20;

void LogUnbalanced(const ScannedLine& line) {
  spdlog::error(
      "[ParseLines()] unbalanced parentheses in entity #{} (net {} open) at offset {} - "
      "set will be treated as terminated by line end",
      line.id, line.depth, line.end);
}

// The type codes of the keywords met last.
class TypeCodeCache {
 public:
  explicit TypeCodeCache(const SchemaRegistry& registry) : registry_(registry) {}
  TypeCode Get(std::string_view keyword) {
    return recent_.Get(keyword,
                       [this](std::string_view k) { return registry_.ComputeTypeCode(k); });
  }

 private:
  const SchemaRegistry& registry_;
  RecentKeywords<TypeCode> recent_;
};

// Reads the tape from the start of chunk `firstChunk`, taken to be the start of a line, and
// hands every line to `onLine` at its LINE_END; stops at the end of the tape or once `onLine`
// returns false. Each chunk is read in place (a token never spans two): a count that would
// pass the chunk's end is cut to it, as the tape's own reads do.
template <typename OnLine>
void ScanLines(TokenTape& tape, const SchemaRegistry& registry, size_t firstChunk,
               OnLine&& onLine) {
  TypeCodeCache typeCodes(registry);
  TypeCode type = 0;
  ExpressID id = 0;
  bool haveId = false;
  int64_t depth = 0;
  TapePos lineStart = static_cast<TapePos>(tape.ChunkStart(firstChunk));
  const size_t chunkCount = tape.ChunkCount();
  for (size_t c = firstChunk; c < chunkCount; ++c) {
    const uint64_t chunkStart = tape.ChunkStart(c);
    const std::string_view bytes = tape.LoadChunk(c);
    const auto* const base = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t* const end = base + bytes.size();
    const uint8_t* p = base;
    auto readCount = [&p, end]() -> uint32_t {
      if (end - p < 4) {
        p = end;
        return 0;
      }
      uint32_t count;
      std::memcpy(&count, p, 4);
      p += 4;
      return count;
    };
    // A text's bytes, or none for a schema name's number.
    auto skipText = [&p, end](uint32_t count) {
      if (count & kSchemaKeywordFlag) return std::string_view();
      const size_t size = std::min<size_t>(count, static_cast<size_t>(end - p));
      const std::string_view text(reinterpret_cast<const char*>(p), size);
      p += size;
      return text;
    };
    while (p < end) {
      switch (static_cast<TokenKind>(*p++)) {
        case TokenKind::KEYWORD: {
          const bool wasCounted = end - p >= 4;
          const uint32_t count = readCount();
          const std::string_view text = skipText(count);
          if (type != 0 || !wasCounted) break;
          // A schema name's code comes with its number; any other keyword is hashed.
          type = (count & kSchemaKeywordFlag) ? SchemaKeywordCode(count & ~kSchemaKeywordFlag)
                                              : typeCodes.Get(text);
          break;
        }
        case TokenKind::REF: {
          const uint32_t value = readCount();
          // The line's id is its first reference only, even when that is #0.
          if (!haveId) {
            id = value;
            haveId = true;
          }
          break;
        }
        case TokenKind::SET_BEGIN:
          ++depth;
          break;
        case TokenKind::SET_END:
          --depth;
          break;
        case TokenKind::STRING:
        case TokenKind::ENUMERATION:
        case TokenKind::REAL:
        case TokenKind::INTEGER:
        case TokenKind::BINARY:
          skipText(readCount());
          break;
        case TokenKind::LINE_END: {
          const uint64_t lineEnd = chunkStart + static_cast<uint64_t>(p - base);
          if (!onLine(ScannedLine{type, id, depth, lineStart, lineEnd})) return;
          type = 0;
          id = 0;
          haveId = false;
          depth = 0;
          lineStart = static_cast<TapePos>(lineEnd);
          break;
        }
        default:
          break;
      }
    }
  }
}

}  // namespace

// Type codes are CRCs of the names, whose low bits are spread already.
struct TypeLayout : HalfFull {
  static size_t Home(uint64_t type, unsigned) { return static_cast<size_t>(type); }
};

// A value for each type a range meets, the types kept in the order it first meets them. A
// model's lines change type nearly every line over a few hundred types, so a slot holds the
// type and its value, and a probe reads nothing else.
template <typename Value>
class TypeValues {
 public:
  // The probe of a type met before goes inline in the loops over lines; adding one does not.
  [[gnu::always_inline]] Value& operator[](TypeCode type) {
    const auto isType = [type](const Slot& s) { return s.type == type; };
    if (Slot* held = slots_.Find(type, isType)) return held->value;
    return Add(type);
  }
  // Calls `visit(type, value)` for every type, in the order first met.
  template <typename Visit>
  void ForEach(Visit&& visit) {
    for (const TypeCode type : types_) visit(type, (*this)[type]);
  }

 private:
  struct Slot {
    uint32_t number = 0;  // 0 is empty
    TypeCode type = 0;
    Value value{};
  };

  [[gnu::noinline]] Value& Add(TypeCode type) {
    Slot& slot = slots_.FindOrAdd(
        type, [type](const Slot& s) { return s.type == type; },
        [](const Slot& s) { return uint64_t{s.type}; });
    if (slot.number == 0) {
      types_.push_back(type);
      slot.number = 1;
      slot.type = type;
    }
    return slot.value;
  }

  FlatTable<Slot, TypeLayout> slots_;
  std::vector<TypeCode> types_;
};

// Each range of whole chunks is scanned as if a line started where it does (a chunk starts at
// a token boundary), and goes on past its range to the first line start at or past the next
// range's start: the lines the next range found before that point are the tail of a line or
// held already, and are dropped. A range's thread writes its record line by line, so no two
// records share a cache line; nor do two shares.
struct alignas(64) IndexBuilder::RangeLines {
  LineRecord* lines = nullptr;  // indexable lines in file order, in the map's entries
  size_t capacity = 0;          // lines that fit at `lines`
  size_t count = 0;
  bool overflowed = false;              // found more lines than `capacity`
  std::vector<ScannedLine> unbalanced;  // lines that get the unbalanced err line
  uint64_t stopAt = 0;  // the first line start at or past the next range, or the tape end
  ExpressID maxId = 0;  // over `lines`, kept or not
};

// The table's lines of a range rise from `floorId`, the last table line before the range; the
// range's other kept lines are strays. Its last table line is `lastId` at `lastPosition`.
struct alignas(64) IndexBuilder::RangeShare {
  size_t firstLine = 0;        // the first of the range's lines that no range before holds
  size_t firstUnbalanced = 0;  // likewise of its unbalanced lines
  size_t offset = 0;           // where the kept lines go among the entries
  size_t end = 0;              // and where the next range's go
  ExpressID nextId = 0;        // the id of the line after the range; 0 after the last
  ExpressID localLastId = 0;   // the last table line were the table to start at the range
  ExpressID floorId = 0;
  TapePos floorPosition = 0;
  ExpressID firstId = 0;
  ExpressID lastId = 0;
  TapePos lastPosition = 0;
  size_t tableLines = 0;
  std::vector<LineRecord> strays;
  TypeValues<size_t> typeCounts;       // ids of each type among the kept lines
  TypeValues<ExpressID*> typeCursors;  // where the range writes its next id of each type
  ExpressID maxId = 0;
  bool repeated = false;  // an id of the kept lines is held by another line
};

IndexBuilder::IndexBuilder(TokenTape& tape, const SchemaRegistry& registry, LineSink& gathered,
                           const PassThreads& threads)
    : tape_(tape), registry_(registry), gathered_(gathered), threads_(threads) {}

IndexBuilder::~IndexBuilder() = default;

template <typename Task>
bool IndexBuilder::RunRanges(const Task& task) const {
  const size_t ranges = shares_.size();
  std::vector<char> ok(ranges, 0);
  std::vector<std::function<void()>> tasks;
  tasks.reserve(ranges);
  for (size_t r = 0; r < ranges; ++r) {
    tasks.push_back([&task, &ok, r] {
      try {
        task(r);
        ok[r] = 1;
      } catch (...) {
        // Out of memory on a range leaves the index to the line-by-line phase.
      }
    });
  }
  if (tasks.size() > 1) {
    threads_.run(std::move(tasks));
  } else {
    for (std::function<void()>& task : tasks) task();
  }
  return std::all_of(ok.begin(), ok.end(), [](char done) { return done != 0; });
}

template <typename OnLine>
ExpressID IndexBuilder::Classify(size_t r, ExpressID lastId, OnLine&& onLine) const {
  const RangeShare& share = shares_[r];
  for (size_t i = share.offset; i < share.end; ++i) {
    const ExpressID id = entries_[i].first;
    const ExpressID next = i + 1 < share.end ? entries_[i + 1].first : share.nextId;
    const bool inTable = id > lastId && (next == 0 || id < next);
    if (inTable) lastId = id;
    onLine(entries_[i], inTable);
  }
  return lastId;
}

std::shared_ptr<LineIndex> IndexBuilder::Build() {
  const bool built = BuildInRanges();
  gathered_.Clear();
  DropRanges();
  if (!built) BuildLineByLine();
  tape_.SeekTo(static_cast<TapePos>(tape_.TotalLength()));
  return index_;
}

std::shared_ptr<LineIndex> IndexBuilder::BuildLineByLine() {
  index_ = std::make_shared<LineIndex>();
  rangeCount_ = 1;
  uint64_t reserve = std::min<uint64_t>(tape_.SourceLineCount(), 4294967296ull);
  reserve = std::min<uint64_t>(reserve, tape_.TotalLength() / kMinLineTapeBytes + 1);
  IdMap<LineEntry> lines;
  lines.reserve(static_cast<size_t>(reserve));
  lastType_ = 0;
  ScanLines(tape_, registry_, 0, [this, &lines](const ScannedLine& line) {
    if (IsUnbalanced(line)) LogUnbalanced(line);
    if (IsIndexed(line.type, line.id)) {
      AddInFileOrder(lines, {line.id, LineEntry{line.type, line.start}});
    }
    return true;
  });
  FinishInFileOrder(std::move(lines));
  return index_;
}

// On one thread, or over a tape that is not all resident, the whole tape is one range read
// through the tape itself. The kept lines are entered on the threads into a map sized once; a
// repeated id, whose err line and survivor depend on file order, sends them through the
// file-order phase instead.
bool IndexBuilder::BuildInRanges() {
  PlanRanges();
  if (!ShareEntries()) return false;
  if (!taken_ && !ScanRanges()) return false;
  CloseUp();
  if (!ChooseLayout() || !EnterLines()) return false;
  const bool repeated =
      std::any_of(shares_.begin(), shares_.end(), [](const RangeShare& s) { return s.repeated; });
  if (repeated) {
    EnterInFileOrder();
    return true;
  }
  if (!WriteTypeLists()) return false;
  if (table_) {
    if (!FillTable()) return false;
  } else {
    index_->lines.Assign(std::move(bulk_));
  }
  LogUnbalancedLines();
  rangeCount_ = static_cast<uint32_t>(shares_.size());
  return true;
}

void IndexBuilder::PlanRanges() {
  const size_t chunkCount = tape_.ChunkCount();
  const bool threaded =
      threads_.count >= 2 && threads_.run && chunkCount >= 2 && tape_.ResidentCount() == chunkCount;
  total_ = tape_.TotalLength();
  const size_t wanted = threaded ? std::min<size_t>(threads_.count, chunkCount) : 1;
  firstChunks_.assign(1, 0);
  size_t next = 1;
  for (size_t r = 1; r < wanted; ++r) {
    const uint64_t target = total_ * r / wanted;
    while (next < chunkCount && tape_.ChunkStart(next) < target) ++next;
    if (next == chunkCount || tape_.ChunkStart(next) >= total_) break;
    firstChunks_.push_back(next);
    ++next;
  }
  firstChunks_.push_back(chunkCount);
}

// Each range scans straight into a share of the map's entries sized for its LINE_ENDs (a
// LINE_END ends every line), and the kept lines are later moved down to close the gaps: no
// range copies its lines into memory fresh to the process a second time. A tape tokenised on
// one thread comes with its lines, which a lone range takes as they are; lines the ranges find
// again go now, not with the index.
bool IndexBuilder::ShareEntries() {
  const size_t ranges = firstChunks_.size() - 1;
  std::vector<uint64_t> lineEnds(ranges, 0);
  for (size_t r = 0; r < ranges; ++r) {
    for (size_t c = firstChunks_[r]; c < firstChunks_[r + 1]; ++c) {
      lineEnds[r] += tape_.ChunkLineEnds(c);
    }
  }
  found_.resize(ranges);
  shares_.resize(ranges);
  uint64_t entryCount = 0;
  for (uint64_t count : lineEnds) entryCount += count + 16;
  if (entryCount > UINT32_MAX) return false;
  index_ = std::make_shared<LineIndex>();
  taken_ = ranges == 1 && gathered_.Complete();
  if (!taken_) gathered_.Clear();
  entries_ = taken_ ? bulk_.AdoptBulkEntries(gathered_.TakeLines())
                    : bulk_.PrepareBulkEntries(static_cast<size_t>(entryCount));
  size_t offset = 0;
  for (size_t r = 0; r < ranges; ++r) {
    found_[r].lines = entries_ + offset;
    found_[r].capacity = static_cast<size_t>(lineEnds[r] + 16);
    offset += found_[r].capacity;
  }
  if (taken_) {
    RangeLines& found = found_.front();
    found.count = bulk_.size();
    found.capacity = found.count;
    found.unbalanced = std::move(gathered_.Unbalanced());
    found.maxId = gathered_.MaxId();
    found.stopAt = total_;
  }
  return true;
}

bool IndexBuilder::ScanRanges() {
  const size_t ranges = found_.size();
  auto scanRange = [&](size_t r) {
    RangeLines& found = found_[r];
    // The range's share of the entries is fresh memory, taken in one call rather than a
    // fault a page.
    if (threads_.prefault != nullptr) {
      threads_.prefault(found.lines, found.capacity * sizeof(LineRecord));
    }
    const uint64_t limit = tape_.ChunkStart(firstChunks_[r + 1]);
    // With several ranges every chunk is resident, so a cursor never tokenises and needs no
    // source; a lone range reads through the tape itself, which loads what it must.
    TokenTape cursor;
    if (ranges > 1) cursor = TokenTape::MakeWorkerTape(tape_, SourceCallback());
    found.stopAt = total_;
    const bool last = r + 1 == ranges;
    ScanLines(ranges > 1 ? cursor : tape_, registry_, firstChunks_[r],
              [&](const ScannedLine& line) {
                if (IsUnbalanced(line)) found.unbalanced.push_back(line);
                if (IsIndexed(line.type, line.id)) {
                  if (found.count == found.capacity) {
                    found.overflowed = true;
                    return false;
                  }
                  found.lines[found.count++] = {line.id, LineEntry{line.type, line.start}};
                  found.maxId = std::max(found.maxId, line.id);
                }
                if (last || line.end < limit) return true;
                found.stopAt = line.end;
                return false;
              });
  };
  return RunRanges(scanRange) && std::none_of(found_.begin(), found_.end(),
                                              [](const RangeLines& f) { return f.overflowed; });
}

// The kept lines close up in range order: a range's lines only ever move down, onto places the
// ranges before it have left, and never onto the lines of a range after it.
void IndexBuilder::CloseUp() {
  kept_ = 0;
  maxId_ = 0;
  for (size_t r = 0; r < found_.size(); ++r) {
    RangeLines& found = found_[r];
    RangeShare& share = shares_[r];
    if (r > 0) {
      const uint64_t held = found_[r - 1].stopAt;
      const LineRecord* line = std::lower_bound(
          found.lines, found.lines + found.count, held,
          [](const LineRecord& record, uint64_t pos) { return record.second.position < pos; });
      share.firstLine = static_cast<size_t>(line - found.lines);
      auto note =
          std::lower_bound(found.unbalanced.begin(), found.unbalanced.end(), held,
                           [](const ScannedLine& l, uint64_t pos) { return l.start < pos; });
      share.firstUnbalanced = static_cast<size_t>(note - found.unbalanced.begin());
    }
    share.offset = kept_;
    kept_ += found.count - share.firstLine;
    share.end = kept_;
    maxId_ = std::max(maxId_, found.maxId);
  }
  for (size_t r = 0; r < found_.size(); ++r) {
    const RangeLines& found = found_[r];
    const RangeShare& share = shares_[r];
    if (entries_ + share.offset == found.lines + share.firstLine) continue;
    std::memmove(static_cast<void*>(entries_ + share.offset),
                 static_cast<const void*>(found.lines + share.firstLine),
                 (found.count - share.firstLine) * sizeof(LineRecord));
  }
  for (size_t r = 0; r < shares_.size(); ++r) {
    shares_[r].nextId = shares_[r].end < kept_ ? entries_[shares_[r].end].first : 0;
  }
}

// Lines whose ids rise in file order go into a table by id, dense enough, instead of the hashed
// map (6 bytes per id against 16 or more per line); a line is left out as a stray when its id
// does not pass the table's last line or passes the next line's id (a block of high ids met
// early). The rule runs on each range from the last table line before it, which the ranges
// learn from a first run that starts each of them afresh: the table lines of a range are those
// of its fresh run above that floor.
bool IndexBuilder::ChooseLayout() {
  // Repeated ids are found in a bitmap of the ids, so that entering a line compares no keys;
  // ids too sparse for one are compared as the map meets them.
  bitmap_ = maxId_ / 64 <= kept_ / 2 + 4096;
  const size_t ranges = shares_.size();
  auto freshRun = [this](size_t r) {
    shares_[r].localLastId = Classify(r, 0, [](const LineRecord&, bool) {});
  };
  // A lone range's floor is 0 whatever its fresh run finds.
  if (ranges > 1 && !RunRanges(freshRun)) return false;
  for (size_t r = 1; r < ranges; ++r) {
    shares_[r].floorId = std::max(shares_[r - 1].floorId, shares_[r - 1].localLastId);
  }
  auto findStrays = [this](size_t r) {
    RangeShare& share = shares_[r];
    share.lastId = share.floorId;
    Classify(r, share.floorId, [&share](const LineRecord& record, bool inTable) {
      if (!inTable) {
        share.strays.push_back(record);
        return;
      }
      if (share.tableLines++ == 0) share.firstId = record.first;
      share.lastId = record.first;
      share.lastPosition = record.second.position;
    });
  };
  if (!RunRanges(findStrays)) return false;
  tableLines_ = 0;
  strayCount_ = 0;
  for (size_t r = 0; r < ranges; ++r) {
    tableLines_ += shares_[r].tableLines;
    strayCount_ += shares_[r].strays.size();
    if (r > 0) {
      // The floor's line is the last table line of the ranges before.
      const RangeShare& before = shares_[r - 1];
      shares_[r].floorPosition = before.tableLines > 0 ? before.lastPosition : before.floorPosition;
    }
  }
  lastTableId_ = shares_.back().lastId;
  firstTableId_ = 0;
  for (const RangeShare& share : shares_) {
    if (share.tableLines > 0) {
      firstTableId_ = share.firstId;
      break;
    }
  }
  table_ = LineMap::FitsTable(tableLines_, lastTableId_, strayCount_);
  if (!table_ || strayCount_ == 0) return true;
  // A stray may repeat an id of the table or of another stray: the table's lines of each range
  // rise, so they are walked beside the strays' ids in order.
  std::vector<ExpressID> strayIds;
  strayIds.reserve(strayCount_);
  for (const RangeShare& share : shares_) {
    for (const LineRecord& stray : share.strays) strayIds.push_back(stray.first);
  }
  std::sort(strayIds.begin(), strayIds.end());
  if (std::adjacent_find(strayIds.begin(), strayIds.end()) != strayIds.end()) {
    shares_.front().repeated = true;
    return true;
  }
  auto findRepeats = [this, &strayIds](size_t r) {
    RangeShare& share = shares_[r];
    auto stray = std::lower_bound(strayIds.begin(), strayIds.end(), share.floorId + 1);
    Classify(r, share.floorId, [&](const LineRecord& record, bool inTable) {
      if (!inTable) return;
      while (stray != strayIds.end() && *stray < record.first) ++stray;
      if (stray != strayIds.end() && *stray == record.first) share.repeated = true;
    });
  };
  return RunRanges(findRepeats);
}

// The ranges clear the map's index in shares, and each enters its lines with the index and
// counts its types. Without the bitmap, entering a line reads the keys of other ranges' lines.
bool IndexBuilder::EnterLines() {
  const size_t ranges = shares_.size();
  if (!table_) bulk_.PrepareBulkIndex(kept_, maxId_);
  if (!table_ && bitmap_) seen_.assign(maxId_ / 64 + 1, 0);
  auto clearSlots = [this, ranges](size_t r) { bulk_.ClearBulkSlots(r, ranges); };
  auto enterLines = [this](size_t r) {
    RangeShare& share = shares_[r];
    if (table_) {
      // The table's ids rise, and the strays are held against them when they are handed over.
    } else if (bitmap_) {
      for (size_t i = share.offset; i < share.end; ++i) {
        const ExpressID id = entries_[i].first;
        const uint64_t bit = uint64_t{1} << (id & 63);
        std::atomic_ref<uint64_t> word(seen_[id >> 6]);
        if (word.fetch_or(bit, std::memory_order_relaxed) & bit) share.repeated = true;
      }
    }
    if (!table_ && !share.repeated) {
      share.repeated = !bulk_.IndexBulk(share.offset, share.end, bitmap_);
    }
    // Locals, so that the writes of the loop leave the probe's fields in registers.
    TypeValues<size_t> counts;
    ExpressID maxId = 0;
    const LineRecord* const end = entries_ + share.end;
    for (const LineRecord* line = entries_ + share.offset; line != end; ++line) {
      ++counts[line->second.type];
      maxId = std::max(maxId, line->first);
    }
    share.typeCounts = std::move(counts);
    share.maxId = maxId;
  };
  return (table_ || RunRanges(clearSlots)) && RunRanges(enterLines);
}

// The type lists each range sizes, the longest first to the range with the fewest ids, so that
// their fresh pages fault on every thread rather than on the one that plans them.
std::vector<std::vector<IndexBuilder::ListSize>> IndexBuilder::ShareTypeLists(
    const IdMap<size_t>& typeSizes) {
  std::vector<ListSize> lists;
  lists.reserve(index_->typeLists.size());
  for (auto& [type, ids] : index_->typeLists) lists.push_back({&ids, *typeSizes.find(type)});
  std::stable_sort(lists.begin(), lists.end(),
                   [](const ListSize& a, const ListSize& b) { return a.size > b.size; });
  std::vector<std::vector<ListSize>> shares(shares_.size());
  std::vector<size_t> load(shares_.size(), 0);
  for (const ListSize& list : lists) {
    const auto r = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    load[r] += list.size;
    shares[r].push_back(list);
  }
  return shares;
}

// The type lists are sized once for all ranges, types in the order the file first shows them
// as on one thread, and each range writes its ids at the places the ranges before it leave.
bool IndexBuilder::WriteTypeLists() {
  for (RangeShare& share : shares_) {
    index_->maxId = std::max(index_->maxId, share.maxId);
    share.typeCounts.ForEach([this](TypeCode type, size_t) { index_->typeLists[type].resize(0); });
  }
  IdMap<size_t> typeSizes;
  typeSizes.reserve(index_->typeLists.size());
  for (RangeShare& share : shares_) {
    share.typeCounts.ForEach(
        [&typeSizes](TypeCode type, size_t count) { typeSizes[type] += count; });
  }
  const std::vector<std::vector<ListSize>> sizes = ShareTypeLists(typeSizes);
  auto sizeLists = [this, &sizes](size_t r) {
    for (const auto& [ids, size] : sizes[r]) {
      ids->reserve(size);
      // A long list is fresh memory, whose pages are taken in one call rather than a fault a
      // page.
      if (threads_.prefault != nullptr && size * sizeof(ExpressID) >= kFreshListBytes) {
        threads_.prefault(ids->data(), size * sizeof(ExpressID));
      }
      ids->resize(size);
    }
  };
  if (!RunRanges(sizeLists)) return false;
  IdMap<size_t> written;
  written.reserve(typeSizes.size());
  for (RangeShare& share : shares_) {
    share.typeCounts.ForEach([&](TypeCode type, size_t count) {
      size_t& before = written[type];
      share.typeCursors[type] = index_->typeLists.find(type)->data() + before;
      before += count;
    });
  }
  auto writeIds = [this](size_t r) {
    RangeShare& share = shares_[r];
    TypeValues<ExpressID*> cursors = std::move(share.typeCursors);  // a local, as above
    const LineRecord* const end = entries_ + share.end;
    for (const LineRecord* line = entries_ + share.offset; line != end; ++line) {
      *cursors[line->second.type]++ = line->first;
    }
  };
  return RunRanges(writeIds);
}

bool IndexBuilder::FillTable() {
  // Type numbers in the order the file first shows the types, as the type lists are.
  std::vector<TypeCode> typeCodes;
  typeCodes.reserve(index_->typeLists.size());
  for (const auto& [type, ids] : index_->typeLists) typeCodes.push_back(type);
  if (typeCodes.size() > LineMap::kMaxTableTypes) return false;
  index_->lines.PrepareTable(firstTableId_, lastTableId_, tableLines_, typeCodes);
  auto fillTable = [this](size_t r) {
    const RangeShare& share = shares_[r];
    ExpressID previousId = share.floorId;
    TapePos previousPosition = share.floorPosition;
    LineMap& lines = index_->lines;
    TypeCode lastType = 0;
    uint16_t lastNumber = 0;
    if (share.tableLines > 0) lines.PrefaultCells(share.floorId, share.lastId, threads_.prefault);
    Classify(r, share.floorId, [&](const LineRecord& record, bool inTable) {
      if (!inTable) return;
      const auto& [id, entry] = record;
      if (entry.type != lastType) {
        lastType = entry.type;
        lastNumber = lines.TypeNumber(entry.type);
      }
      lines.FillTableLine(previousId, previousPosition, id, entry, lastNumber);
      previousId = id;
      previousPosition = entry.position;
    });
  };
  if (!RunRanges(fillTable)) return false;
  std::vector<LineRecord> strays;
  strays.reserve(strayCount_);
  for (const RangeShare& share : shares_) {
    strays.insert(strays.end(), share.strays.begin(), share.strays.end());
  }
  const bool strayIdsUnique = index_->lines.SetStrays(strays);
  assert(strayIdsUnique && "repeated strays take the file-order phase");
  (void)strayIdsUnique;
  return true;
}

void IndexBuilder::LogUnbalancedLines() const {
  for (size_t r = 0; r < found_.size(); ++r) {
    const std::vector<ScannedLine>& unbalanced = found_[r].unbalanced;
    for (size_t i = shares_[r].firstUnbalanced; i < unbalanced.size(); ++i) {
      LogUnbalanced(unbalanced[i]);
    }
  }
}

// An unbalanced line's err line comes before its own duplicate's.
void IndexBuilder::EnterInFileOrder() {
  index_ = std::make_shared<LineIndex>();
  IdMap<LineEntry> lines;
  lines.reserve(kept_);
  lastType_ = 0;
  for (size_t r = 0; r < shares_.size(); ++r) {
    const std::vector<ScannedLine>& unbalanced = found_[r].unbalanced;
    const RangeShare& share = shares_[r];
    size_t note = share.firstUnbalanced;
    for (size_t i = share.offset; i < share.end; ++i) {
      for (; note < unbalanced.size() && unbalanced[note].start <= entries_[i].second.position;
           ++note) {
        LogUnbalanced(unbalanced[note]);
      }
      AddInFileOrder(lines, entries_[i]);
    }
    for (; note < unbalanced.size(); ++note) LogUnbalanced(unbalanced[note]);
  }
  FinishInFileOrder(std::move(lines));
  rangeCount_ = static_cast<uint32_t>(shares_.size());
}

void IndexBuilder::DropRanges() {
  found_ = {};
  shares_ = {};
  bulk_ = IdMap<LineEntry>();
  entries_ = nullptr;
  seen_ = {};
}

// A repeated id keeps the first line: later readers must not see a line move.
void IndexBuilder::AddInFileOrder(IdMap<LineEntry>& lines, const LineRecord& record) {
  const auto& [id, entry] = record;
  auto [found, inserted] = lines.try_emplace(id, entry);
  if (!inserted) {
    spdlog::error("[ParseLines()] duplicate entity #{} ignored", id);
    return;
  }
  // Lines of one type tend to follow each other; a new type may move the lists, so only the
  // list just found is held.
  if (entry.type != lastType_) {
    lastList_ = &index_->typeLists[entry.type];
    lastType_ = entry.type;
  }
  lastList_->push_back(id);
  index_->maxId = std::max(index_->maxId, id);
}

// The lists grew by doubling; the index lives for the whole load, so slack of more than an
// eighth is given back.
void IndexBuilder::FinishInFileOrder(IdMap<LineEntry> lines) {
  for (auto& [type, ids] : index_->typeLists) {
    if (ids.capacity() - ids.size() > ids.size() / 8) ids.shrink_to_fit();
  }
  index_->lines.Assign(std::move(lines));
}

}  // namespace reader
