// A small hash map keyed by 32-bit ids: a dense vector of entries in insertion order beside
// an open-addressing index. Iteration follows first insertion (nothing is ever erased). A map
// built in bulk over ids dense enough indexes them directly instead: slot = id, no probing,
// and a table no larger than the hashed one would be.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "flat_table.h"

namespace reader {

// Leaves the elements a resize adds unwritten when they need no constructor run (trivial copy
// and destruction), so that a map built in bulk pays no pass over memory it overwrites anyway.
template <typename T>
struct NoFillAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = NoFillAllocator<U>;
  };
  NoFillAllocator() = default;
  template <typename U>
  NoFillAllocator(const NoFillAllocator<U>&) noexcept {}

  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) != 0 || !std::is_trivially_copy_constructible_v<U> ||
                  !std::is_trivially_destructible_v<U>) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
};

// The layout of an IdMap's index: at most 0.8 full, at least 8 slots, growth to twice the
// smallest table that holds one key more. Runs of 16 consecutive ids share one 64-byte line of
// slots, and Fibonacci hashing spreads the runs over the table's lines: ids written in order
// touch the slots in order, not at random. The line is the top bits of the product, which keep
// runs of dense ids apart; its low bits would put them on near lines and make long probes.
struct IdLayout {
  static constexpr size_t kMinSlots = 8;
  static constexpr size_t kGrowthHeadroom = 2;
  static constexpr bool kKeepsLeftSlots = false;
  static constexpr bool Holds(size_t slots, size_t keys) { return keys * 5 <= slots * 4; }
  static size_t Home(uint64_t key, unsigned bits) {
    const unsigned lineBits = bits > 4 ? bits - 4 : 0;
    // Two shifts, so that a table of one line (lineBits 0) never shifts by 64.
    const uint64_t run = (SpreadBits(key >> 4) >> 1) >> (63 - lineBits);
    return static_cast<size_t>((run << 4) | (key & 15u));
  }
};

template <typename Value>
class IdMap {
  struct Slot {
    uint32_t number = 0;  // entry index + 1; 0 is empty
  };
  using Table = FlatTable<Slot, IdLayout, NoFillAllocator<Slot>>;

  auto KeyIs(uint32_t key) const {
    return [this, key](const Slot& slot) { return entries_[slot.number - 1].first == key; };
  }
  auto HashOfSlot() const {
    return [this](const Slot& slot) { return uint64_t{entries_[slot.number - 1].first}; };
  }

 public:
  using Entry = std::pair<uint32_t, Value>;
  using EntryList = std::vector<Entry, NoFillAllocator<Entry>>;
  using iterator = typename EntryList::iterator;
  using const_iterator = typename EntryList::const_iterator;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const EntryList& entries() const { return entries_; }

  void clear() {
    entries_.clear();
    slots_.Clear();
  }

  // Room for `count` entries without rehashing.
  void reserve(size_t count) {
    entries_.reserve(count);
    if (direct_) return;
    slots_.Reserve(count, HashOfSlot());
  }

  Value* find(uint32_t key) {
    const uint32_t number = NumberOf(key);
    return number == 0 ? nullptr : &entries_[number - 1].second;
  }
  const Value* find(uint32_t key) const {
    const uint32_t number = NumberOf(key);
    return number == 0 ? nullptr : &entries_[number - 1].second;
  }
  bool contains(uint32_t key) const { return NumberOf(key) != 0; }

  Value& at(uint32_t key) {
    Value* value = find(key);
    if (!value) throw std::out_of_range("IdMap::at: key not found");
    return *value;
  }
  const Value& at(uint32_t key) const {
    const Value* value = find(key);
    if (!value) throw std::out_of_range("IdMap::at: key not found");
    return *value;
  }

  // Inserts when the key is new; an existing entry is left as it is. Returns the entry and
  // whether it was inserted.
  template <typename... Args>
  std::pair<Value*, bool> try_emplace(uint32_t key, Args&&... args) {
    Slot* slot = nullptr;
    if (direct_) {
      if (key < directSlots_) {
        slot = &slots_.At(key);
      } else {
        // A key past the table makes the map a hashed one.
        direct_ = false;
        directSlots_ = 0;
        slots_.Reset(entries_.size() + 1);
        for (size_t i = 0; i < entries_.size(); ++i) {
          slots_
              .FindOrAdd(
                  entries_[i].first, [](const Slot&) { return false; }, HashOfSlot())
              .number = static_cast<uint32_t>(i + 1);
        }
      }
    }
    if (slot == nullptr) slot = &slots_.FindOrAdd(key, KeyIs(key), HashOfSlot());
    if (slot->number != 0) return {&entries_[slot->number - 1].second, false};
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    slot->number = static_cast<uint32_t>(entries_.size());
    return {&entries_.back().second, true};
  }
  std::pair<Value*, bool> insert(uint32_t key, Value value) {
    return try_emplace(key, std::move(value));
  }
  Value& operator[](uint32_t key) { return *try_emplace(key).first; }

  // ---- Building on several threads ----
  // Gives the map room for `room` entries, left unwritten, which the caller writes in insertion
  // order; then PrepareBulkIndex keeps the first `count` of them (the rest are dropped unread)
  // and sizes an index for them, left unwritten too: the caller empties every share of it
  // (ClearBulkSlots), possibly on several threads, then IndexBulk indexes disjoint ranges of
  // entries at once. Nothing else may touch the map meanwhile. `maxKey`, when the caller knows
  // it (no key above it), lets ids dense enough be indexed directly, slot = id, no probing, in
  // a table no larger than the hashed one would be.
  Entry* PrepareBulkEntries(size_t room) {
    entries_.clear();
    entries_.resize(room);
    return entries_.data();
  }
  // The same over entries already written, which the map takes whole.
  Entry* AdoptBulkEntries(EntryList&& entries) {
    entries_ = std::move(entries);
    return entries_.data();
  }
  void PrepareBulkIndex(size_t count, uint64_t maxKey = UINT32_MAX) {
    assert(count <= entries_.size() && "only entries already made are kept");
    entries_.resize(count);
    const size_t slotCount = Table::SlotCountFor(count);
    direct_ = maxKey < slotCount;
    directSlots_ = direct_ ? static_cast<size_t>(maxKey) + 1 : 0;
    slots_.ResizeUnwritten(direct_ ? directSlots_ : slotCount, count);
  }
  // Empties share `part` of `parts` of the index.
  void ClearBulkSlots(size_t part, size_t parts) { slots_.ClearShare(part, parts); }
  // Indexes entries [begin, end). False when a key is met that another entry holds: the map
  // then holds that key twice, and is only fit to be cleared. With `keysUnique` the caller
  // has made sure that no two entries share a key, and the keys are not compared.
  [[nodiscard]] bool IndexBulk(size_t begin, size_t end, bool keysUnique) {
    if (direct_) {
      for (size_t i = begin; i < end; ++i) {
        std::atomic_ref<uint32_t> cell(slots_.At(entries_[i].first).number);
        uint32_t number = 0;
        if (!cell.compare_exchange_strong(number, static_cast<uint32_t>(i + 1),
                                          std::memory_order_relaxed)) {
          return false;
        }
      }
      return true;
    }
    for (size_t i = begin; i < end; ++i) {
      const uint32_t key = entries_[i].first;
      const bool claimed = keysUnique
                               ? slots_.ClaimShared(key, static_cast<uint32_t>(i + 1),
                                                    [](const Slot&) { return false; })
                               : slots_.ClaimShared(key, static_cast<uint32_t>(i + 1), KeyIs(key));
      if (!claimed) return false;
    }
    return true;
  }

 private:
  // The entry index + 1 of the key, 0 when it has none.
  uint32_t NumberOf(uint32_t key) const {
    if (direct_) return key < directSlots_ ? slots_.At(key).number : 0;
    const Slot* slot = slots_.Find(key, KeyIs(key));
    return slot == nullptr ? 0 : slot->number;
  }

  EntryList entries_;
  Table slots_;
  size_t directSlots_ = 0;  // slots of a table indexed by key, 0 when hashed
  bool direct_ = false;     // slot = key; set only by PrepareBulkIndex
};

// A set of ids with the same layout.
class IdSet {
 public:
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  void clear() { map_.clear(); }
  void reserve(size_t count) { map_.reserve(count); }
  bool contains(uint32_t key) const { return map_.contains(key); }
  bool insert(uint32_t key) { return map_.try_emplace(key).second; }

 private:
  struct Empty {};
  IdMap<Empty> map_;
};

}  // namespace reader
