// The line index's map from ExpressID to line: a table indexed by id where the file's ids
// rise line by line and are dense, as most models' are, else the hashed map.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "id_map.h"

namespace reader {

// The map's key is the id, so an entry holds only what the key does not (a line costs
// 8 bytes of index in the table, 16 with the hashed map's slot).
struct LineEntry {
  uint32_t type = 0;      // TypeCode; 0 is never indexed
  uint32_t position = 0;  // TapePos of the line's first token
};

// Filled once, then read-only. Iterates in insertion order (file order), yielding (id, entry)
// pairs by value.
class LineMap {
 public:
  using Entry = std::pair<uint32_t, LineEntry>;

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;

    Entry operator*() const {
      if (table_) return {static_cast<uint32_t>(at_), table_[at_]};
      return hashed_[at_];
    }
    const_iterator& operator++() {
      ++at_;
      if (table_) SkipAbsent();
      return *this;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    friend class LineMap;
    void SkipAbsent() {
      while (at_ < end_ && table_[at_].type == 0) ++at_;
    }
    const LineEntry* table_ = nullptr;  // the table, or null over the hashed entries
    const Entry* hashed_ = nullptr;
    size_t at_ = 0;
    size_t end_ = 0;
  };

  size_t size() const { return dense_ ? denseCount_ : hashed_.size(); }
  bool empty() const { return size() == 0; }
  const_iterator begin() const {
    const_iterator it;
    if (dense_) {
      it.table_ = table_.data();
      it.end_ = table_.size();
      it.SkipAbsent();
    } else {
      it.hashed_ = hashed_.entries().data();
      it.end_ = hashed_.size();
    }
    return it;
  }
  const_iterator end() const {
    const_iterator it;
    it.at_ = dense_ ? table_.size() : hashed_.size();
    return it;
  }

  const LineEntry* find(uint32_t id) const {
    if (!dense_) return hashed_.find(id);
    return id < table_.size() && table_[id].type != 0 ? &table_[id] : nullptr;
  }
  bool contains(uint32_t id) const { return find(id) != nullptr; }
  // The entries in insertion order, as a list.
  std::vector<Entry> Entries() const { return std::vector<Entry>(begin(), end()); }
  const LineEntry& at(uint32_t id) const {
    const LineEntry* entry = find(id);
    if (!entry) throw std::out_of_range("LineMap::at: id not indexed");
    return *entry;
  }

  // The id of the last entry in insertion order whose position is at or below `position`, where
  // the positions rise in insertion order; 0 when there is none.
  uint32_t LastAtOrBefore(uint32_t position) const {
    if (!dense_) {
      const auto& entries = hashed_.entries();
      auto after =
          std::upper_bound(entries.begin(), entries.end(), position,
                           [](uint32_t pos, const Entry& e) { return pos < e.second.position; });
      return after == entries.begin() ? 0 : std::prev(after)->first;
    }
    // An absent id holds the position of the line before it, so the positions never fall, and
    // the first of a run of equal positions is the line that holds them; only the ids before
    // the first line, which hold 0, may share that first line's position when it is 0.
    auto byPosition = [](const LineEntry& e, uint32_t pos) { return e.position < pos; };
    auto after =
        std::upper_bound(table_.begin(), table_.end(), position,
                         [](uint32_t pos, const LineEntry& e) { return pos < e.position; });
    if (after == table_.begin()) return 0;
    auto line = std::prev(after);
    if (line->type == 0) {
      line = std::lower_bound(table_.begin(), line, line->position, byPosition);
      if (line->type == 0) {
        const bool firstAtZero = line->position == 0 && table_[firstId_].position == 0 &&
                                 firstId_ < static_cast<size_t>(after - table_.begin());
        return firstAtZero ? firstId_ : 0;
      }
    }
    return static_cast<uint32_t>(line - table_.begin());
  }

  // ---- Building ----
  // The hashed map, whole.
  void Assign(IdMap<LineEntry> hashed) {
    hashed_ = std::move(hashed);
    table_ = {};
    dense_ = false;
    denseCount_ = 0;
  }
  // True when `count` entries with ids that rise strictly from first to last, the largest
  // `maxId`, take less room as a table than hashed.
  static bool FitsTable(size_t count, uint32_t maxId) {
    return count > 0 && uint64_t{maxId} + 1 <= 2 * uint64_t{count};
  }
  // A table of `maxId` + 1 ids whose first line is `firstId`, left unwritten: the caller fills
  // disjoint id ranges of it (FillTable), possibly on several threads, before anything reads the
  // map.
  void PrepareTable(uint32_t firstId, uint32_t maxId, size_t count) {
    firstId_ = firstId;
    hashed_ = IdMap<LineEntry>();
    table_.clear();
    table_.resize(size_t{maxId} + 1);
    dense_ = true;
    denseCount_ = count;
  }
  // Writes `entries` [begin, end), whose ids rise strictly, into the table, and the ids after
  // the one at `begin - 1` (0 before the first) up to them as absent.
  void FillTable(const Entry* entries, size_t begin, size_t end) {
    uint32_t nextId = begin == 0 ? 0 : entries[begin - 1].first + 1;
    uint32_t lastPosition = begin == 0 ? 0 : entries[begin - 1].second.position;
    LineEntry* table = table_.data();
    for (size_t i = begin; i < end; ++i) {
      const auto& [id, entry] = entries[i];
      for (; nextId < id; ++nextId) table[nextId] = LineEntry{0, lastPosition};
      table[id] = entry;
      nextId = id + 1;
      lastPosition = entry.position;
    }
  }

 private:
  IdMap<LineEntry> hashed_;
  // The table: index = id; an absent id has type 0 and the position of the line before it.
  std::vector<LineEntry, NoFillAllocator<LineEntry>> table_;
  size_t denseCount_ = 0;
  uint32_t firstId_ = 0;  // the table's first line
  bool dense_ = false;
};

}  // namespace reader
