// The line index's map from ExpressID to line: a table indexed by id where the file's ids are
// dense, as most models' are, else the hashed map.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "id_map.h"

namespace reader {

// The map's key is the id, so an entry holds only what the key does not.
struct LineEntry {
  uint32_t type = 0;      // TypeCode; 0 is never indexed
  uint32_t position = 0;  // TapePos of the line's first token
};

// Filled once, then read-only. Iterates in insertion order (file order), yielding (id, entry)
// pairs by value.
//
// The table holds 6 bytes per id up to the largest: the line's position and the number of its
// type among the file's types, where the hashed map takes 12 bytes per line and 4 per slot.
// The table holds the lines whose ids rise in file order; the few that break the rise (a block
// of high ids written early, as some exporters do) are strays, kept in a hashed map of their
// own, and a lookup that misses the table tries them.
class LineMap {
 public:
  using Entry = std::pair<uint32_t, LineEntry>;
  // Type numbers are 16 bits, 0 for an absent id.
  static constexpr size_t kMaxTableTypes = 0xFFFF;

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;

    // The table's next line or the next stray, whichever comes first in the file.
    Entry operator*() const {
      if (!map_->dense_) return map_->hashed_.entries()[stray_];
      if (TakesStray()) return map_->strays_.entries()[stray_];
      return {static_cast<uint32_t>(at_), map_->TableEntry(static_cast<uint32_t>(at_))};
    }
    const_iterator& operator++() {
      if (!map_->dense_ || TakesStray()) {
        ++stray_;
      } else {
        ++at_;
        SkipAbsent();
      }
      return *this;
    }
    bool operator==(const const_iterator& other) const {
      return at_ == other.at_ && stray_ == other.stray_;
    }

   private:
    friend class LineMap;
    bool TakesStray() const {
      if (stray_ >= map_->strays_.size()) return false;
      if (at_ >= map_->tableSize_) return true;
      return map_->strays_.entries()[stray_].second.position <
             map_->TablePosition(static_cast<uint32_t>(at_));
    }
    void SkipAbsent() {
      while (at_ < map_->tableSize_ && map_->TableType(static_cast<uint32_t>(at_)) == 0) ++at_;
    }
    const LineMap* map_ = nullptr;
    size_t at_ = 0;     // the table's id
    size_t stray_ = 0;  // the hashed map's entry, or the strays'
  };

  size_t size() const { return dense_ ? denseCount_ + strays_.size() : hashed_.size(); }
  bool empty() const { return size() == 0; }
  const_iterator begin() const {
    const_iterator it;
    it.map_ = this;
    if (dense_) it.SkipAbsent();
    return it;
  }
  const_iterator end() const {
    const_iterator it;
    it.map_ = this;
    if (dense_) {
      it.at_ = tableSize_;
      it.stray_ = strays_.size();
    } else {
      it.stray_ = hashed_.size();
    }
    return it;
  }

  std::optional<LineEntry> find(uint32_t id) const {
    if (!dense_) {
      const LineEntry* entry = hashed_.find(id);
      return entry ? std::optional<LineEntry>(*entry) : std::nullopt;
    }
    if (id < tableSize_) {
      const uint16_t type = TableType(id);
      if (type != 0) return LineEntry{typeCodes_[type], TablePosition(id)};
    }
    if (strays_.empty()) return std::nullopt;
    const LineEntry* stray = strays_.find(id);
    return stray ? std::optional<LineEntry>(*stray) : std::nullopt;
  }
  bool contains(uint32_t id) const { return find(id).has_value(); }
  // The entries in insertion order, as a list.
  std::vector<Entry> Entries() const { return std::vector<Entry>(begin(), end()); }
  LineEntry at(uint32_t id) const {
    const std::optional<LineEntry> entry = find(id);
    if (!entry) throw std::out_of_range("LineMap::at: id not indexed");
    return *entry;
  }
  // True when the lines are in the table; the strays it leaves to its hashed part.
  bool IsTable() const { return dense_; }
  size_t StrayCount() const { return dense_ ? strays_.size() : 0; }

  // The id of the last entry in insertion order whose position is at or below `position`, where
  // the positions rise in insertion order; 0 when there is none.
  uint32_t LastAtOrBefore(uint32_t position) const {
    if (!dense_) return LastStrayAtOrBefore(hashed_, position);
    const uint32_t line = LastTableLineAtOrBefore(position);
    const uint32_t stray = LastStrayAtOrBefore(strays_, position);
    if (line == 0 || stray == 0) return line == 0 ? stray : line;
    return strays_.find(stray)->position > TablePosition(line) ? stray : line;
  }

  // ---- Building ----
  // The hashed map, whole.
  void Assign(IdMap<LineEntry> hashed) {
    hashed_ = std::move(hashed);
    cells_ = {};
    typeCodes_ = {};
    strays_ = IdMap<LineEntry>();
    tableSize_ = 0;
    dense_ = false;
    denseCount_ = 0;
  }
  // True when a table for `count` lines, ids up to `maxId`, with `strays` of them beside it,
  // takes less room than the hashed map of all of them.
  static bool FitsTable(size_t count, uint32_t maxId, size_t strays) {
    if (count == 0) return false;
    const uint64_t table = kCellBytes * (uint64_t{maxId} + 1) + 32 * uint64_t{strays};
    return table <= 16 * uint64_t{count + strays};
  }
  // A table of `maxId` + 1 ids whose first line is `firstId`, for `count` lines of the types
  // `typeCodes` (at most kMaxTableTypes, numbered from 1 in this order), left unwritten: the
  // caller fills disjoint id ranges of it (FillTable), possibly on several threads, then hands
  // over the strays (SetStrays) before anything reads the map.
  void PrepareTable(uint32_t firstId, uint32_t maxId, size_t count,
                    const std::vector<uint32_t>& typeCodes) {
    firstId_ = firstId;
    hashed_ = IdMap<LineEntry>();
    strays_ = IdMap<LineEntry>();
    tableSize_ = size_t{maxId} + 1;
    cells_.clear();
    cells_.resize(tableSize_ * kCellBytes);
    typeCodes_.assign(1, 0);
    typeCodes_.insert(typeCodes_.end(), typeCodes.begin(), typeCodes.end());
    typeNumbers_ = IdMap<uint16_t>();
    typeNumbers_.reserve(typeCodes.size());
    for (size_t i = 0; i < typeCodes.size(); ++i) {
      typeNumbers_.insert(typeCodes[i], static_cast<uint16_t>(i + 1));
    }
    dense_ = true;
    denseCount_ = count;
  }
  // Takes the pages of the cells of ids `first` to `last` through `prefault` in one call before
  // they are filled: the table is fresh memory, whose pages otherwise fault one at a time.
  void PrefaultCells(uint32_t first, uint32_t last, void (*prefault)(void*, uint64_t)) {
    if (prefault == nullptr || last < first || size_t{last} >= tableSize_) return;
    prefault(cells_.data() + size_t{first} * kCellBytes, (size_t{last} - first + 1) * kCellBytes);
  }
  // Writes line `id`, whose id is above `previousId` (0 before the first), and the ids between
  // them as absent, holding the position of line `previousId`.
  void FillTableLine(uint32_t previousId, uint32_t previousPosition, uint32_t id,
                     const LineEntry& entry, uint16_t typeNumber) {
    for (uint32_t absent = previousId == 0 ? 0 : previousId + 1; absent < id; ++absent) {
      WriteCell(absent, previousPosition, 0);
    }
    WriteCell(id, entry.position, typeNumber);
  }
  // The number PrepareTable gave the type; 0 when it was not given.
  uint16_t TypeNumber(uint32_t type) const {
    const uint16_t* number = typeNumbers_.find(type);
    return number ? *number : 0;
  }
  // The lines left out of the table, in file order; false, with the map unchanged, when one of
  // them holds an id that the table or another stray holds.
  [[nodiscard]] bool SetStrays(const std::vector<Entry>& strays) {
    IdMap<LineEntry> held;
    held.reserve(strays.size());
    for (const auto& [id, entry] : strays) {
      if ((id < tableSize_ && TableType(id) != 0) || !held.insert(id, entry).second) return false;
    }
    strays_ = std::move(held);
    typeNumbers_ = IdMap<uint16_t>();
    return true;
  }

 private:
  static constexpr size_t kCellBytes = 6;  // the position, then the type number

  uint32_t TablePosition(uint32_t id) const {
    uint32_t position;
    std::memcpy(&position, cells_.data() + size_t{id} * kCellBytes, 4);
    return position;
  }
  uint16_t TableType(uint32_t id) const {
    uint16_t type;
    std::memcpy(&type, cells_.data() + size_t{id} * kCellBytes + 4, 2);
    return type;
  }
  LineEntry TableEntry(uint32_t id) const {
    return LineEntry{typeCodes_[TableType(id)], TablePosition(id)};
  }
  void WriteCell(uint32_t id, uint32_t position, uint16_t type) {
    uint8_t* cell = cells_.data() + size_t{id} * kCellBytes;
    std::memcpy(cell, &position, 4);
    std::memcpy(cell + 4, &type, 2);
  }

  static uint32_t LastStrayAtOrBefore(const IdMap<LineEntry>& map, uint32_t position) {
    const auto& entries = map.entries();
    auto after =
        std::upper_bound(entries.begin(), entries.end(), position,
                         [](uint32_t pos, const Entry& e) { return pos < e.second.position; });
    return after == entries.begin() ? 0 : std::prev(after)->first;
  }

  // An absent id holds the position of the line before it, so the positions never fall, and
  // the first of a run of equal positions is the line that holds them; only the ids before
  // the first line, which hold 0, may share that first line's position when it is 0.
  uint32_t LastTableLineAtOrBefore(uint32_t position) const {
    // The first id whose position is past `position`.
    size_t low = 0;
    size_t high = tableSize_;
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      if (position < TablePosition(static_cast<uint32_t>(mid))) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    if (low == 0) return 0;
    size_t line = low - 1;
    if (TableType(static_cast<uint32_t>(line)) == 0) {
      // The first id of the run of equal positions.
      const uint32_t held = TablePosition(static_cast<uint32_t>(line));
      size_t first = 0;
      size_t last = line;
      while (first < last) {
        const size_t mid = first + (last - first) / 2;
        if (TablePosition(static_cast<uint32_t>(mid)) < held) {
          first = mid + 1;
        } else {
          last = mid;
        }
      }
      line = first;
      if (TableType(static_cast<uint32_t>(line)) == 0) {
        const bool firstAtZero = TablePosition(static_cast<uint32_t>(line)) == 0 &&
                                 TablePosition(firstId_) == 0 && firstId_ < low;
        return firstAtZero ? firstId_ : 0;
      }
    }
    return static_cast<uint32_t>(line);
  }

  IdMap<LineEntry> hashed_;
  // The table: id * kCellBytes holds the line's position and type number; an absent id has
  // type number 0 and the position of the line before it.
  std::vector<uint8_t, NoFillAllocator<uint8_t>> cells_;
  std::vector<uint32_t> typeCodes_;  // by type number; 0 for number 0
  IdMap<uint16_t> typeNumbers_;      // while the table is filled
  IdMap<LineEntry> strays_;          // lines the table leaves out, in file order
  size_t tableSize_ = 0;
  size_t denseCount_ = 0;  // lines in the table
  uint32_t firstId_ = 0;   // the table's first line
  bool dense_ = false;
};

}  // namespace reader
