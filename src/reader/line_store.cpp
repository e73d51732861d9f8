// The line index: one pass over the token tape from ExpressID to type and line position, and
// from type to ids in file order.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "reader.h"
#include "reader_internal.h"

namespace reader {

namespace {

static_assert(ifc::FILE_DESCRIPTION == 599546466u && ifc::FILE_NAME == 1390159747u &&
              ifc::FILE_SCHEMA == 1109904537u);

// The shortest indexed line, #n=X;, takes 12 tape bytes: the id map is never reserved beyond
// what the tape can hold, however many line feeds the text has.
constexpr uint64_t kMinLineTapeBytes = 12;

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

// Adds the lines of the index in file order, one at a time.
class IndexBuilder {
 public:
  IndexBuilder(LineIndex& index, IdMap<LineEntry>& lines) : index_(index), lines_(lines) {}

  // A repeated id keeps the first line: later readers must not see a line move.
  void Add(const LineRecord& record) {
    const auto& [id, entry] = record;
    auto [found, inserted] = lines_.try_emplace(id, entry);
    if (!inserted) {
      spdlog::error("[ParseLines()] duplicate entity #{} ignored", id);
      return;
    }
    // Lines of one type tend to follow each other; a new type may move the lists, so only
    // the list just found is held.
    if (entry.type != lastType_) {
      lastList_ = &index_.typeLists[entry.type];
      lastType_ = entry.type;
    }
    lastList_->push_back(id);
    index_.maxId = std::max(index_.maxId, id);
  }

 private:
  LineIndex& index_;
  IdMap<LineEntry>& lines_;
  TypeCode lastType_ = 0;
  IdList* lastList_ = nullptr;
};

// The values of a map by type through a small table of the types met last: a model's lines
// change type nearly every line, over a few hundred types, and the map's probe costs more
// than the table's. An insertion may move the map's values, so it empties the table.
template <typename Value>
class RecentTypes {
 public:
  explicit RecentTypes(IdMap<Value>& map) : map_(map) {}
  Value& Get(TypeCode type) {
    Slot& slot = slots_[(type * 0x9E3779B1u) >> (32 - kSlotBits)];
    if (slot.value != nullptr && slot.type == type) return *slot.value;
    const size_t before = map_.size();
    Value* value = &map_[type];
    if (map_.size() != before) std::fill(std::begin(slots_), std::end(slots_), Slot{});
    Slot& filled = slots_[(type * 0x9E3779B1u) >> (32 - kSlotBits)];
    filled.type = type;
    filled.value = value;
    return *value;
  }

 private:
  static constexpr unsigned kSlotBits = 8;
  struct Slot {
    TypeCode type = 0;
    Value* value = nullptr;
  };
  IdMap<Value>& map_;
  Slot slots_[size_t{1} << kSlotBits];
};

// What one range's thread finds, then what it makes of the lines kept from it.
struct RangeScan {
  LineRecord* lines = nullptr;  // indexable lines in file order, in the map's entries
  size_t lineRoom = 0;          // room at `lines`
  size_t lineCount = 0;
  bool overflowed = false;              // found more lines than `lineRoom`
  std::vector<ScannedLine> unbalanced;  // lines that get the unbalanced err line
  uint64_t stopAt = 0;            // the first line start at or past the next range, or the tape end
  size_t firstLine = 0;           // the first of `lines` that no range before holds
  size_t firstUnbalanced = 0;     // likewise of `unbalanced`
  size_t offset = 0;              // where the kept lines go in the index
  ExpressID scannedMaxId = 0;     // over `lines`, kept or not
  IdMap<size_t> typeCounts;       // ids of each type among the kept lines, first met first
  IdMap<ExpressID*> typeCursors;  // where the range writes its next id of each type
  ExpressID maxId = 0;
  bool ok = false;
  bool repeated = false;  // an id of the kept lines is held by another line
  // The table's lines of the range rise from `floorId`, the last table line before the range;
  // the range's other lines are strays. Its last table line is `lastId` at `lastPosition`.
  ExpressID localLastId = 0;  // the last table line were the table to start at the range
  ExpressID nextId = 0;       // the id of the line after the range; 0 after the last
  ExpressID floorId = 0;
  TapePos floorPosition = 0;
  ExpressID firstId = 0;
  ExpressID lastId = 0;
  TapePos lastPosition = 0;
  size_t tableLines = 0;
  std::vector<LineRecord> strays;
};

// Runs one task per range and tells whether all of them ended well.
template <typename Task>
bool RunRanges(const PassThreads& threads, std::vector<RangeScan>& scans, Task task) {
  std::vector<std::function<void()>> tasks;
  tasks.reserve(scans.size());
  for (size_t r = 0; r < scans.size(); ++r) {
    tasks.push_back([&scans, &task, r] {
      RangeScan& scan = scans[r];
      scan.ok = false;
      try {
        task(r, scan);
        scan.ok = true;
      } catch (...) {
        // Out of memory on a range leaves the index to the one-thread pass.
      }
    });
  }
  if (tasks.size() > 1) {
    threads.run(std::move(tasks));
  } else {
    for (std::function<void()>& task : tasks) task();
  }
  return std::all_of(scans.begin(), scans.end(), [](const RangeScan& s) { return s.ok; });
}

// The index line by line through the one-thread builder: what the ranges fall back on.
std::shared_ptr<LineIndex> BuildIndexLineByLine(TokenTape& tape, const SchemaRegistry& registry) {
  auto index = std::make_shared<LineIndex>();
  uint64_t reserve = std::min<uint64_t>(tape.SourceLineCount(), 4294967296ull);
  reserve = std::min<uint64_t>(reserve, tape.TotalLength() / kMinLineTapeBytes + 1);
  IdMap<LineEntry> lines;
  lines.reserve(static_cast<size_t>(reserve));

  IndexBuilder builder(*index, lines);
  ScanLines(tape, registry, 0, [&builder](const ScannedLine& line) {
    if (IsUnbalanced(line)) LogUnbalanced(line);
    if (IsIndexed(line.type, line.id)) builder.Add({line.id, LineEntry{line.type, line.start}});
    return true;
  });
  // The lists grew by doubling; the index lives for the whole load, so slack of more than an
  // eighth is given back.
  for (auto& [type, ids] : index->typeLists) {
    if (ids.capacity() - ids.size() > ids.size() / 8) ids.shrink_to_fit();
  }
  index->lines.Assign(std::move(lines));
  return index;
}

}  // namespace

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
  const bool built = ParseLinesInRanges(threads);
  lineSink_->Clear();
  if (built) return;
  index_ = BuildIndexLineByLine(tape_, *registry_);
  indexThreads_ = 1;
  tape_.SeekTo(static_cast<TapePos>(tape_.TotalLength()));
}

// Each range of whole chunks is scanned on its own thread as if a line started where it
// does (a chunk starts at a token boundary); the thread goes on past its range to the first
// line start at or past the next range's start, so the lines the next range found before
// that point are the tail of a line or already held, and are dropped. The kept lines are
// entered on the threads into a map sized once; a repeated id, whose err line and survivor
// depend on file order, sends the kept lines through the one-thread builder instead.
// On one thread, or over a tape that is not all resident, the whole tape is one range read
// through the store's own tape.
bool LineStore::ParseLinesInRanges(const PassThreads& threads) {
  const size_t chunkCount = tape_.ChunkCount();
  const bool threaded =
      threads.count >= 2 && threads.run && chunkCount >= 2 && tape_.ResidentCount() == chunkCount;
  const uint64_t total = tape_.TotalLength();
  const size_t wanted = threaded ? std::min<size_t>(threads.count, chunkCount) : 1;
  std::vector<size_t> firstChunks{0};
  size_t next = 1;
  for (size_t r = 1; r < wanted; ++r) {
    const uint64_t target = total * r / wanted;
    while (next < chunkCount && tape_.ChunkStart(next) < target) ++next;
    if (next == chunkCount || tape_.ChunkStart(next) >= total) break;
    firstChunks.push_back(next);
    ++next;
  }
  firstChunks.push_back(chunkCount);
  // A LINE_END ends every line, so the LINE_END tokens bound the lines a range finds.
  std::vector<uint64_t> lineEnds(firstChunks.size() - 1, 0);
  for (size_t r = 0; r + 1 < firstChunks.size(); ++r) {
    for (size_t c = firstChunks[r]; c < firstChunks[r + 1]; ++c) {
      lineEnds[r] += tape_.ChunkLineEnds(c);
    }
  }

  // Each range scans straight into a share of the map's entries sized for its LINE_ENDs, and
  // the kept lines are then moved down to close the gaps: no range copies its lines into
  // memory fresh to the process a second time.
  std::vector<RangeScan> scans(lineEnds.size());
  uint64_t room = 0;
  for (uint64_t count : lineEnds) room += count + 16;
  if (room > UINT32_MAX) return false;
  auto index = std::make_shared<LineIndex>();
  IdMap<LineEntry> bulk;
  // A tape tokenised on one thread comes with its lines, which a lone range takes as they are;
  // lines the ranges find again go now, not with the index.
  LineSink& gathered = *lineSink_;
  const bool taken = scans.size() == 1 && gathered.Complete();
  if (!taken) gathered.Clear();
  LineRecord* entries = taken ? bulk.AdoptBulkEntries(gathered.TakeLines())
                              : bulk.PrepareBulkEntries(static_cast<size_t>(room));
  room = 0;
  for (size_t r = 0; r < scans.size(); ++r) {
    scans[r].lines = entries + room;
    scans[r].lineRoom = static_cast<size_t>(lineEnds[r] + 16);
    room += scans[r].lineRoom;
  }
  if (taken) {
    RangeScan& scan = scans.front();
    scan.lineCount = bulk.size();
    scan.lineRoom = scan.lineCount;
    scan.unbalanced = std::move(gathered.Unbalanced());
    scan.scannedMaxId = gathered.MaxId();
    scan.stopAt = total;
  }
  auto scanRange = [&](size_t r, RangeScan& scan) {
    // The range's share of the entries is fresh memory, taken in one call rather than a
    // fault a page.
    if (threads.prefault != nullptr)
      threads.prefault(scan.lines, scan.lineRoom * sizeof(LineRecord));
    const uint64_t limit = tape_.ChunkStart(firstChunks[r + 1]);
    // With several ranges every chunk is resident, so a cursor never tokenises and needs no
    // source; a lone range reads through the store's tape, which loads what it must.
    TokenTape cursor;
    if (scans.size() > 1) cursor = TokenTape::MakeWorkerTape(tape_, SourceCallback());
    scan.stopAt = total;
    const bool last = r + 1 == scans.size();
    ScanLines(scans.size() > 1 ? cursor : tape_, *registry_, firstChunks[r],
              [&](const ScannedLine& line) {
                if (IsUnbalanced(line)) scan.unbalanced.push_back(line);
                if (IsIndexed(line.type, line.id)) {
                  if (scan.lineCount == scan.lineRoom) {
                    scan.overflowed = true;
                    return false;
                  }
                  scan.lines[scan.lineCount++] = {line.id, LineEntry{line.type, line.start}};
                  scan.scannedMaxId = std::max(scan.scannedMaxId, line.id);
                }
                if (last || line.end < limit) return true;
                scan.stopAt = line.end;
                return false;
              });
  };
  if (!taken &&
      (!RunRanges(threads, scans, scanRange) ||
       std::any_of(scans.begin(), scans.end(), [](const RangeScan& s) { return s.overflowed; }))) {
    return false;
  }

  size_t kept = 0;
  ExpressID maxId = 0;
  for (size_t r = 0; r < scans.size(); ++r) {
    RangeScan& scan = scans[r];
    if (r > 0) {
      const uint64_t held = scans[r - 1].stopAt;
      const LineRecord* line = std::lower_bound(
          scan.lines, scan.lines + scan.lineCount, held,
          [](const LineRecord& record, uint64_t pos) { return record.second.position < pos; });
      scan.firstLine = static_cast<size_t>(line - scan.lines);
      auto note =
          std::lower_bound(scan.unbalanced.begin(), scan.unbalanced.end(), held,
                           [](const ScannedLine& l, uint64_t pos) { return l.start < pos; });
      scan.firstUnbalanced = static_cast<size_t>(note - scan.unbalanced.begin());
    }
    scan.offset = kept;
    kept += scan.lineCount - scan.firstLine;
    maxId = std::max(maxId, scan.scannedMaxId);
  }
  // Repeated ids are found in a bitmap of the ids, so that entering a line compares no keys;
  // ids too sparse for one are compared as the map meets them.
  std::vector<uint64_t> seen;
  const bool bitmap = maxId / 64 <= kept / 2 + 4096;

  // The kept lines close up in range order: a range's lines only ever move down, onto places
  // the ranges before it have left, and never onto the lines of a range after it. Then the
  // ranges clear the map's index in shares, and each enters its lines with the index and its
  // type lists. Without the bitmap, entering a line reads the keys of other ranges' lines.
  for (RangeScan& scan : scans) {
    if (entries + scan.offset == scan.lines + scan.firstLine) continue;
    std::memmove(static_cast<void*>(entries + scan.offset),
                 static_cast<const void*>(scan.lines + scan.firstLine),
                 (scan.lineCount - scan.firstLine) * sizeof(LineRecord));
  }
  // Lines whose ids rise in file order go into a table by id, dense enough, instead of the
  // hashed map (6 bytes per id against 16 or more per line); a line is left out as a stray when
  // its id does not pass the table's last line or passes the next line's id (a block of high
  // ids met early). The rule runs on each range from the last table line before it, which the
  // ranges learn from a first run that starts each of them afresh: the table lines of a range
  // are those of its fresh run above that floor.
  auto endOf = [&](size_t r) { return r + 1 < scans.size() ? scans[r + 1].offset : kept; };
  for (size_t r = 0; r < scans.size(); ++r) {
    scans[r].nextId = endOf(r) < kept ? entries[endOf(r)].first : 0;
  }
  // Calls `onLine(record, inTable)` for every line of range r, from table line `lastId` on.
  auto classify = [&](size_t r, ExpressID lastId, auto&& onLine) {
    const size_t end = endOf(r);
    for (size_t i = scans[r].offset; i < end; ++i) {
      const ExpressID id = entries[i].first;
      const ExpressID next = i + 1 < end ? entries[i + 1].first : scans[r].nextId;
      const bool inTable = id > lastId && (next == 0 || id < next);
      if (inTable) lastId = id;
      onLine(entries[i], inTable);
    }
    return lastId;
  };
  auto freshRun = [&](size_t r, RangeScan& scan) {
    scan.localLastId = classify(r, 0, [](const LineRecord&, bool) {});
  };
  // A lone range's floor is 0 whatever its fresh run finds.
  if (scans.size() > 1 && !RunRanges(threads, scans, freshRun)) return false;
  for (size_t r = 1; r < scans.size(); ++r) {
    scans[r].floorId = std::max(scans[r - 1].floorId, scans[r - 1].localLastId);
  }
  auto findStrays = [&](size_t r, RangeScan& scan) {
    scan.lastId = scan.floorId;
    classify(r, scan.floorId, [&scan](const LineRecord& record, bool inTable) {
      if (!inTable) {
        scan.strays.push_back(record);
        return;
      }
      if (scan.tableLines++ == 0) scan.firstId = record.first;
      scan.lastId = record.first;
      scan.lastPosition = record.second.position;
    });
  };
  if (!RunRanges(threads, scans, findStrays)) return false;
  size_t tableLines = 0;
  size_t strayCount = 0;
  for (size_t r = 0; r < scans.size(); ++r) {
    tableLines += scans[r].tableLines;
    strayCount += scans[r].strays.size();
    if (r > 0) {
      // The floor's line is the last table line of the ranges before.
      const RangeScan& before = scans[r - 1];
      scans[r].floorPosition = before.tableLines > 0 ? before.lastPosition : before.floorPosition;
    }
  }
  const ExpressID lastTableId = scans.back().lastId;
  ExpressID firstTableId = 0;
  for (const RangeScan& scan : scans) {
    if (scan.tableLines > 0) {
      firstTableId = scan.firstId;
      break;
    }
  }
  const bool table = LineMap::FitsTable(tableLines, lastTableId, strayCount);
  // A stray may repeat an id of the table or of another stray: the table's lines of each range
  // rise, so they are walked beside the strays' ids in order.
  std::vector<ExpressID> strayIds;
  if (table && strayCount > 0) {
    strayIds.reserve(strayCount);
    for (const RangeScan& scan : scans) {
      for (const LineRecord& stray : scan.strays) strayIds.push_back(stray.first);
    }
    std::sort(strayIds.begin(), strayIds.end());
    const bool strayRepeats =
        std::adjacent_find(strayIds.begin(), strayIds.end()) != strayIds.end();
    auto findRepeats = [&](size_t r, RangeScan& scan) {
      auto stray = std::lower_bound(strayIds.begin(), strayIds.end(), scan.floorId + 1);
      classify(r, scan.floorId, [&](const LineRecord& record, bool inTable) {
        if (!inTable) return;
        while (stray != strayIds.end() && *stray < record.first) ++stray;
        if (stray != strayIds.end() && *stray == record.first) scan.repeated = true;
      });
    };
    if (strayRepeats) {
      scans.front().repeated = true;
    } else if (!RunRanges(threads, scans, findRepeats)) {
      return false;
    }
  }
  if (!table) bulk.PrepareBulkIndex(kept, maxId);
  if (!table && bitmap) seen.assign(maxId / 64 + 1, 0);
  auto clearSlots = [&](size_t r, RangeScan&) { bulk.ClearBulkSlots(r, scans.size()); };
  auto enterLines = [&](size_t r, RangeScan& scan) {
    const size_t end = r + 1 < scans.size() ? scans[r + 1].offset : kept;
    if (table) {
      // The table's ids rise, and the strays are held against them when they are handed over.
    } else if (bitmap) {
      for (size_t i = scan.offset; i < end; ++i) {
        const ExpressID id = entries[i].first;
        const uint64_t bit = uint64_t{1} << (id & 63);
        std::atomic_ref<uint64_t> word(seen[id >> 6]);
        if (word.fetch_or(bit, std::memory_order_relaxed) & bit) scan.repeated = true;
      }
    }
    if (!table && !scan.repeated) scan.repeated = !bulk.IndexBulk(scan.offset, end, bitmap);
    RecentTypes<size_t> counts(scan.typeCounts);
    for (size_t i = scan.offset; i < end; ++i) {
      const auto& [id, entry] = entries[i];
      ++counts.Get(entry.type);
      scan.maxId = std::max(scan.maxId, id);
    }
  };
  // Each range writes its ids into the type lists, sized once for all ranges, at the places
  // the ranges before it leave.
  auto writeTypeLists = [&](size_t r, RangeScan& scan) {
    const size_t end = r + 1 < scans.size() ? scans[r + 1].offset : kept;
    RecentTypes<ExpressID*> cursors(scan.typeCursors);
    for (size_t i = scan.offset; i < end; ++i) {
      const auto& [id, entry] = entries[i];
      *cursors.Get(entry.type)++ = id;
    }
  };
  if ((!table && !RunRanges(threads, scans, clearSlots)) ||
      !RunRanges(threads, scans, enterLines)) {
    return false;
  }

  const bool repeated =
      std::any_of(scans.begin(), scans.end(), [](const RangeScan& s) { return s.repeated; });
  if (repeated) {
    // The lines and err lines of every range again, in file order: an unbalanced line's err
    // line comes before its own duplicate's.
    const IdMap<LineEntry>::EntryList& lines = bulk.entries();
    index = std::make_shared<LineIndex>();
    IdMap<LineEntry> rebuilt;
    rebuilt.reserve(lines.size());
    IndexBuilder builder(*index, rebuilt);
    for (size_t r = 0; r < scans.size(); ++r) {
      const RangeScan& scan = scans[r];
      const size_t end = r + 1 < scans.size() ? scans[r + 1].offset : kept;
      size_t note = scan.firstUnbalanced;
      for (size_t i = scan.offset; i < end; ++i) {
        for (; note < scan.unbalanced.size() &&
               scan.unbalanced[note].start <= lines[i].second.position;
             ++note) {
          LogUnbalanced(scan.unbalanced[note]);
        }
        builder.Add(lines[i]);
      }
      for (; note < scan.unbalanced.size(); ++note) LogUnbalanced(scan.unbalanced[note]);
    }
    index->lines.Assign(std::move(rebuilt));
  } else {
    // Types enter in the order the file first shows them, as they do on one thread.
    for (RangeScan& scan : scans) {
      for (size_t i = scan.firstUnbalanced; i < scan.unbalanced.size(); ++i) {
        LogUnbalanced(scan.unbalanced[i]);
      }
      index->maxId = std::max(index->maxId, scan.maxId);
      for (const auto& [type, count] : scan.typeCounts) index->typeLists[type].resize(0);
    }
    IdMap<size_t> typeSizes;
    typeSizes.reserve(index->typeLists.size());
    for (const RangeScan& scan : scans) {
      for (const auto& [type, count] : scan.typeCounts) typeSizes[type] += count;
    }
    for (auto& [type, ids] : index->typeLists) ids.resize(*typeSizes.find(type));
    IdMap<size_t> written;
    written.reserve(typeSizes.size());
    for (RangeScan& scan : scans) {
      scan.typeCursors.reserve(scan.typeCounts.size());
      for (const auto& [type, count] : scan.typeCounts) {
        size_t& before = written[type];
        scan.typeCursors.insert(type, index->typeLists.find(type)->data() + before);
        before += count;
      }
    }
    if (!RunRanges(threads, scans, writeTypeLists)) return false;
    if (table) {
      // Type numbers in the order the file first shows the types, as the type lists are.
      std::vector<TypeCode> typeCodes;
      typeCodes.reserve(index->typeLists.size());
      for (const auto& [type, ids] : index->typeLists) typeCodes.push_back(type);
      if (typeCodes.size() > LineMap::kMaxTableTypes) return false;
      index->lines.PrepareTable(firstTableId, lastTableId, tableLines, typeCodes);
      auto fillTable = [&](size_t r, RangeScan& scan) {
        ExpressID previousId = scan.floorId;
        TapePos previousPosition = scan.floorPosition;
        LineMap& lines = index->lines;
        TypeCode lastType = 0;
        uint16_t lastNumber = 0;
        if (scan.tableLines > 0) lines.PrefaultCells(scan.floorId, scan.lastId, threads.prefault);
        classify(r, scan.floorId, [&](const LineRecord& record, bool inTable) {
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
      if (!RunRanges(threads, scans, fillTable)) return false;
      std::vector<LineRecord> strays;
      strays.reserve(strayCount);
      for (const RangeScan& scan : scans) {
        strays.insert(strays.end(), scan.strays.begin(), scan.strays.end());
      }
      const bool strayIdsUnique = index->lines.SetStrays(strays);
      assert(strayIdsUnique && "repeated strays take the one-thread builder");
      (void)strayIdsUnique;
    } else {
      index->lines.Assign(std::move(bulk));
    }
  }
  index_ = std::move(index);
  indexThreads_ = static_cast<uint32_t>(scans.size());
  tape_.SeekTo(static_cast<TapePos>(total));  // where the one-thread scan leaves the cursor
  return true;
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
  store.index_ = BuildIndexLineByLine(store.tape_, *store.registry_);
  store.indexThreads_ = 1;
}

LineStore CopyLineStore(const LineStore& source, TokenTape workerTape) {
  LineStore copy(*source.registry_, std::move(workerTape));
  copy.index_ = source.index_;
  return copy;
}

}  // namespace reader
