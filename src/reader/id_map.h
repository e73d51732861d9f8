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

template <typename Value>
class IdMap {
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
    slots_.assign(slots_.size(), 0);
  }

  // Room for `count` entries without rehashing.
  void reserve(size_t count) {
    entries_.reserve(count);
    if (direct_) return;
    size_t needed = SlotCountFor(count);
    if (needed > slots_.size()) Rehash(needed);
  }

  Value* find(uint32_t key) {
    size_t slot = FindSlot(key);
    return slot == kNone ? nullptr : &entries_[slots_[slot] - 1].second;
  }
  const Value* find(uint32_t key) const {
    size_t slot = FindSlot(key);
    return slot == kNone ? nullptr : &entries_[slots_[slot] - 1].second;
  }
  bool contains(uint32_t key) const { return FindSlot(key) != kNone; }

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
    if (direct_) {
      if (key < slots_.size()) {
        const uint32_t index = slots_[key];
        if (index != 0) return {&entries_[index - 1].second, false};
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        slots_[key] = static_cast<uint32_t>(entries_.size());
        return {&entries_.back().second, true};
      }
      // A key past the table makes the map a hashed one.
      Rehash(SlotCountFor(entries_.size() + 1) * 2);
    }
    // Same test as SlotCountFor(size + 1) > slots, without its loop: slots are 0 or a power
    // of two of at least 8.
    if (slots_.size() * 4 < (entries_.size() + 1) * 5) {
      Rehash(SlotCountFor(entries_.size() + 1) * 2);
    }
    size_t mask = slots_.size() - 1;
    for (size_t slot = Hash(key) & mask;; slot = (slot + 1) & mask) {
      uint32_t index = slots_[slot];
      if (index == 0) {
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        slots_[slot] = static_cast<uint32_t>(entries_.size());
        return {&entries_.back().second, true};
      }
      if (entries_[index - 1].first == key) return {&entries_[index - 1].second, false};
    }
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
  // it (no key above it), lets ids dense enough be indexed directly.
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
    const size_t slotCount = SlotCountFor(count);
    direct_ = maxKey < slotCount;
    slots_.clear();
    slots_.resize(direct_ ? static_cast<size_t>(maxKey) + 1 : slotCount);
    lineBits_ = direct_ ? 0 : LineBitsOf(slotCount);
  }
  // Empties share `part` of `parts` of the index.
  void ClearBulkSlots(size_t part, size_t parts) {
    const size_t begin = slots_.size() * part / parts;
    const size_t end = slots_.size() * (part + 1) / parts;
    std::fill(slots_.begin() + static_cast<std::ptrdiff_t>(begin),
              slots_.begin() + static_cast<std::ptrdiff_t>(end), 0u);
  }
  // Indexes entries [begin, end). False when a key is met that another entry holds: the map
  // then holds that key twice, and is only fit to be cleared. With `keysUnique` the caller
  // has made sure that no two entries share a key, and the keys are not compared.
  [[nodiscard]] bool IndexBulk(size_t begin, size_t end, bool keysUnique) {
    if (direct_) {
      for (size_t i = begin; i < end; ++i) {
        std::atomic_ref<uint32_t> cell(slots_[entries_[i].first]);
        uint32_t index = 0;
        if (!cell.compare_exchange_strong(index, static_cast<uint32_t>(i + 1),
                                          std::memory_order_relaxed)) {
          return false;
        }
      }
      return true;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t i = begin; i < end; ++i) {
      const uint32_t key = entries_[i].first;
      for (size_t slot = Hash(key) & mask;; slot = (slot + 1) & mask) {
        // Slots only ever go from 0 to an index, so a slot read non-zero stays as it was read.
        std::atomic_ref<uint32_t> cell(slots_[slot]);
        uint32_t index = cell.load(std::memory_order_relaxed);
        if (index == 0 && cell.compare_exchange_strong(index, static_cast<uint32_t>(i + 1),
                                                       std::memory_order_relaxed)) {
          break;
        }
        if (!keysUnique && entries_[index - 1].first == key) return false;
      }
    }
    return true;
  }

 private:
  static constexpr size_t kNone = ~size_t{0};

  // Runs of 16 consecutive ids share one 64-byte line of slots, and Fibonacci hashing spreads
  // the runs over the table's lines: ids written in order touch the slots in order, not at
  // random. The line is the top bits of the product, which keep runs of dense ids apart; its
  // low bits would put them on near lines and make long probes.
  size_t Hash(uint32_t key) const {
    const uint64_t product = static_cast<uint64_t>(key >> 4) * 0x9E3779B97F4A7C15ull;
    // Two shifts, so that a table of one line (lineBits_ 0) never shifts by 64.
    const uint64_t run = (product >> 1) >> (63 - lineBits_);
    return static_cast<size_t>((run << 4) | (key & 15u));
  }
  static unsigned LineBitsOf(size_t slotCount) {
    assert((slotCount & (slotCount - 1)) == 0 && "power of two");
    const int bits = std::countr_zero(slotCount);
    return bits > 4 ? static_cast<unsigned>(bits - 4) : 0;
  }
  // Smallest power of two keeping the load factor at most 0.8.
  static size_t SlotCountFor(size_t count) {
    size_t slots = 8;
    while (slots * 4 < count * 5) slots *= 2;
    return slots;
  }
  size_t FindSlot(uint32_t key) const {
    if (direct_) return key < slots_.size() && slots_[key] != 0 ? key : kNone;
    if (slots_.empty()) return kNone;
    size_t mask = slots_.size() - 1;
    for (size_t slot = Hash(key) & mask;; slot = (slot + 1) & mask) {
      uint32_t index = slots_[slot];
      if (index == 0) return kNone;
      if (entries_[index - 1].first == key) return slot;
    }
  }
  void Rehash(size_t slotCount) {
    direct_ = false;
    slots_.assign(slotCount, 0);
    lineBits_ = LineBitsOf(slotCount);
    size_t mask = slotCount - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
      size_t slot = Hash(entries_[i].first) & mask;
      while (slots_[slot] != 0) slot = (slot + 1) & mask;
      slots_[slot] = static_cast<uint32_t>(i + 1);
    }
  }

  EntryList entries_;
  std::vector<uint32_t, NoFillAllocator<uint32_t>> slots_;  // entry index + 1; 0 is empty
  unsigned lineBits_ = 0;                                   // log2 of the slots' 16-slot lines
  bool direct_ = false;                                     // slot = key; set only by PrepareBulk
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
