// A small hash map keyed by 32-bit ids: a dense vector of entries in insertion order beside
// an open-addressing index. Iteration follows first insertion (nothing is ever erased).
#pragma once

#include <atomic>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace reader {

template <typename Value>
class IdMap {
 public:
  using Entry = std::pair<uint32_t, Value>;
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }

  void clear() {
    entries_.clear();
    slots_.assign(slots_.size(), 0);
  }

  // Room for `count` entries without rehashing.
  void reserve(size_t count) {
    entries_.reserve(count);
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
  // Gives the map `count` default entries for the caller to overwrite in insertion order
  // (through BulkEntries) and an empty index sized for them. IndexBulk then indexes disjoint
  // ranges of them, on several threads at once; nothing else may touch the map meanwhile.
  void PrepareBulk(size_t count) {
    entries_.clear();
    entries_.resize(count);
    SetSlotCount(SlotCountFor(count));
  }
  // Keeps the first `count` (at most as many) of the entries PrepareBulk made; the index stays
  // sized for them all.
  void ShrinkBulk(size_t count) {
    assert(count <= entries_.size() && "shrinks only");
    entries_.resize(count);
  }
  Entry* BulkEntries() { return entries_.data(); }
  // Indexes entries [begin, end). False when a key is met that another entry holds: the map
  // then holds that key twice, and is only fit to be cleared. With `keysUnique` the caller
  // has made sure that no two entries share a key, and the keys are not compared.
  [[nodiscard]] bool IndexBulk(size_t begin, size_t end, bool keysUnique) {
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
  void SetSlotCount(size_t slotCount) {
    assert((slotCount & (slotCount - 1)) == 0 && "power of two");
    const int bits = std::countr_zero(slotCount);
    lineBits_ = bits > 4 ? static_cast<unsigned>(bits - 4) : 0;
    slots_.assign(slotCount, 0);
  }
  // Smallest power of two keeping the load factor at most 0.8.
  static size_t SlotCountFor(size_t count) {
    size_t slots = 8;
    while (slots * 4 < count * 5) slots *= 2;
    return slots;
  }
  size_t FindSlot(uint32_t key) const {
    if (slots_.empty()) return kNone;
    size_t mask = slots_.size() - 1;
    for (size_t slot = Hash(key) & mask;; slot = (slot + 1) & mask) {
      uint32_t index = slots_[slot];
      if (index == 0) return kNone;
      if (entries_[index - 1].first == key) return slot;
    }
  }
  void Rehash(size_t slotCount) {
    SetSlotCount(slotCount);
    size_t mask = slotCount - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
      size_t slot = Hash(entries_[i].first) & mask;
      while (slots_[slot] != 0) slot = (slot + 1) & mask;
      slots_[slot] = static_cast<uint32_t>(i + 1);
    }
  }

  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // entry index + 1; 0 is an empty slot
  unsigned lineBits_ = 0;        // log2 of the slots' 16-slot lines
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
