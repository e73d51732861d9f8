// Open-addressing hash tables over flat arrays of the caller's slots, and a small table of the
// positions met last. Every hand-written hash table of the system is one of these.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace reader {

// ---- Spreading ----
// A hash of one to three 64-bit words whose top bits pick a slot: each word times an odd
// constant (the first 2^64 over the golden ratio: Fibonacci hashing), the products xored. The
// product carries every bit of a word into its top bits; the low bits see only the word's low
// bits, so slots are taken from the top.
constexpr uint64_t SpreadBits(uint64_t a) { return a * 0x9E3779B97F4A7C15ull; }
constexpr uint64_t SpreadBits(uint64_t a, uint64_t b) {
  return SpreadBits(a) ^ (b * 0xC2B2AE3D27D4EB4Full);
}
constexpr uint64_t SpreadBits(uint64_t a, uint64_t b, uint64_t c) {
  return SpreadBits(a, b) ^ (c * 0x165667B19E3779F9ull);
}

// ---- Flat tables ----
// How a FlatTable is laid out: at most half full, at least 16 slots, a key's first slot the top
// bits of its hash, growth to the smallest table that holds one key more, and the array a
// growth leaves kept for the next Reset (fresh memory costs a page fault a page).
struct HalfFull {
  static constexpr size_t kMinSlots = 16;
  // Growth gives this many times the smallest table that holds the keys.
  static constexpr size_t kGrowthHeadroom = 1;
  static constexpr bool kKeepsLeftSlots = true;
  static constexpr bool Holds(size_t slots, size_t keys) { return keys <= slots / 2; }
  static size_t Home(uint64_t hash, unsigned bits) {
    return static_cast<size_t>(hash >> (64 - bits));
  }
};

// HalfFull for a table emptied over and over: its slots carry a field `stamp` (uint32_t)
// beside the number, and a slot is filled only while it carries the table's stamp, so that
// Clear takes a new stamp and writes no slot. It starts at 64 slots, a growth frees the slots
// it leaves (no Reset takes them up again), and a key's first slot is the low bits of its
// hash, which the caller's hash mixes as well as the top ones.
struct StampedHalfFull : HalfFull {
  static constexpr size_t kMinSlots = 64;
  static constexpr bool kKeepsLeftSlots = false;
  static constexpr bool kStampsSlots = true;
  static size_t Home(uint64_t hash, unsigned) { return static_cast<size_t>(hash); }
};

// An open-addressing hash table: a power-of-two array of slots probed linearly from a key's
// first slot. A slot is the caller's record with a field `number` (uint32_t), 0 exactly when
// the slot is empty (or, under a stamping layout, when it is handed out to be filled); what
// else says which key a slot holds (the key itself, or a list that the number leads into) is
// the caller's, who tells through `matches(slot)` whether a filled slot holds the key sought.
// Nothing is erased. `Allocator` may leave the slots of ResizeUnwritten unwritten
// (reader::NoFillAllocator).
template <typename Slot, typename Layout = HalfFull, typename Allocator = std::allocator<Slot>>
class FlatTable {
  static_assert(std::is_same_v<decltype(Slot::number), uint32_t>, "slots carry a number");
  static constexpr bool kStamps = requires { requires Layout::kStampsSlots; };

 public:
  // The smallest table that holds `keys`.
  static size_t SlotCountFor(size_t keys) {
    size_t slots = Layout::kMinSlots;
    while (!Layout::Holds(slots, keys)) slots *= 2;
    return slots;
  }

  size_t size() const { return used_; }
  size_t SlotCount() const { return slots_.size(); }

  // Empties the table and gives it room for `keys` before it grows.
  void Reset(size_t keys) { Assign(SlotCountFor(keys)); }
  // Empties the table, keeping its size.
  void Clear() {
    if constexpr (kStamps) {
      used_ = 0;
      if (++stamp_ != 0) return;
      // The stamp wrapped: slots of old runs could look filled.
      std::fill(slots_.begin(), slots_.end(), Slot{});
      stamp_ = 1;
    } else {
      Assign(slots_.size());
    }
  }
  // Room for `keys` before the table grows; the filled slots are placed again when it must.
  template <typename HashOf>
  void Reserve(size_t keys, const HashOf& hashOf) {
    const size_t needed = SlotCountFor(keys);
    if (needed > slots_.size()) Rehash(needed, hashOf);
  }

  // The filled slot `matches` accepts on the probe from the hash's first slot, or null.
  template <typename Matches>
  Slot* Find(uint64_t hash, const Matches& matches) {
    return const_cast<Slot*>(std::as_const(*this).Find(hash, matches));
  }
  template <typename Matches>
  const Slot* Find(uint64_t hash, const Matches& matches) const {
    // A table never given slots has none to probe; one that has them stops at an empty one.
    const Slot* const slots = slots_.data();
    if (slots == nullptr) return nullptr;
    for (size_t at = Layout::Home(hash, bits_) & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots[at];
      if (!Filled(slot)) return nullptr;
      if (matches(slot)) return &slot;
    }
  }
  // The filled slot `matches` accepts, else the empty slot where the key goes, which the
  // caller fills (its number not 0) before anything else touches the table. The table grows
  // first when one key more would overfill it, placing every filled slot again by
  // `hashOf(slot)`. The slot lives until the next insertion.
  template <typename Matches, typename HashOf>
  Slot& FindOrAdd(uint64_t hash, const Matches& matches, const HashOf& hashOf) {
    if (!Layout::Holds(slots_.size(), used_ + 1)) {
      Rehash(SlotCountFor(used_ + 1) * Layout::kGrowthHeadroom, hashOf);
    }
    const size_t mask = slots_.size() - 1;
    for (size_t at = Layout::Home(hash, bits_) & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (!Filled(slot)) {
        ++used_;
        if constexpr (kStamps) {
          slot = Slot{};
          slot.stamp = stamp_;
        }
        return slot;
      }
      if (matches(slot)) return slot;
    }
  }

  // ---- Building on several threads ----
  // Gives the table `slotCount` slots (a power of two, unless the caller only reads and
  // writes them by At), left unwritten where the allocator allows it, and counts `keys` filled:
  // the caller empties every share of it (ClearShare) and then fills `keys` slots by
  // ClaimShared or At, possibly on several threads; nothing else may touch the table meanwhile.
  void ResizeUnwritten(size_t slotCount, size_t keys) {
    assert(slotCount > 0 && "Find probes a table that has slots");
    slots_.clear();
    slots_.resize(slotCount);
    bits_ = static_cast<unsigned>(std::countr_zero(slotCount));
    mask_ = slotCount - 1;
    used_ = keys;
  }
  // Empties share `part` of `parts` of the slots.
  void ClearShare(size_t part, size_t parts) {
    static_assert(!kStamps, "shares are emptied by writing them");
    const size_t begin = slots_.size() * part / parts;
    const size_t end = slots_.size() * (part + 1) / parts;
    std::fill(slots_.begin() + static_cast<std::ptrdiff_t>(begin),
              slots_.begin() + static_cast<std::ptrdiff_t>(end), Slot{});
  }
  // Fills the first empty slot of the probe from the hash's first slot with `number`, for a
  // slot that is its number alone; false when a filled slot `matches` accepts is met first
  // (the key is held already). Safe beside other claims on other threads.
  template <typename Matches>
  [[nodiscard]] bool ClaimShared(uint64_t hash, uint32_t number, const Matches& matches) {
    static_assert(sizeof(Slot) == sizeof(uint32_t), "a slot claimed at once is its number");
    const size_t mask = slots_.size() - 1;
    for (size_t at = Layout::Home(hash, bits_) & mask;; at = (at + 1) & mask) {
      // Slots only ever go from empty to filled, so a slot read filled stays as it was read.
      std::atomic_ref<uint32_t> cell(slots_[at].number);
      uint32_t seen = cell.load(std::memory_order_relaxed);
      if (seen == 0 && cell.compare_exchange_strong(seen, number, std::memory_order_relaxed)) {
        return true;
      }
      Slot held{};
      held.number = seen;
      if (matches(held)) return false;
    }
  }
  Slot& At(size_t slot) { return slots_[slot]; }
  const Slot& At(size_t slot) const { return slots_[slot]; }

 private:
  bool Filled(const Slot& slot) const {
    if constexpr (kStamps) {
      return slot.stamp == stamp_;
    } else {
      return slot.number != 0;
    }
  }
  // Fresh slots are empty under either layout: a stamp is never 0.
  void Assign(size_t slotCount) {
    slots_.assign(slotCount, Slot{});
    bits_ = static_cast<unsigned>(std::countr_zero(slotCount));
    mask_ = slotCount - 1;
    used_ = 0;
  }
  template <typename HashOf>
  void Rehash(size_t slotCount, const HashOf& hashOf) {
    assert(std::has_single_bit(slotCount) && "a power of two");
    spare_.swap(slots_);
    const size_t used = used_;
    Assign(slotCount);
    used_ = used;
    const size_t mask = slotCount - 1;
    for (const Slot& slot : spare_) {
      if (!Filled(slot)) continue;
      size_t at = Layout::Home(hashOf(slot), bits_) & mask;
      while (Filled(slots_[at])) at = (at + 1) & mask;
      slots_[at] = slot;
    }
    if constexpr (!Layout::kKeepsLeftSlots) decltype(spare_)().swap(spare_);
  }

  std::vector<Slot, Allocator> slots_;
  std::vector<Slot, Allocator> spare_;  // the slots before the last growth, when kept
  unsigned bits_ = 0;                   // log2 of the slot count
  size_t mask_ = 0;                     // the slot count - 1, once there are slots
  size_t used_ = 0;                     // filled slots
  uint32_t stamp_ = 1;                  // of the filled slots, under a stamping layout
};

// ---- Recent positions ----
// Numbers three floats by their bits among those met a few steps before, as a corner's position
// repeats over the faces that meet there: each of up to 2^kBits slots, chosen by the bits,
// holds the last three floats met there with their number. A repeat it has forgotten is the
// caller's to number again.
template <int kBits>
class RecentPositions {
 public:
  // Empties the slots `count` positions use (few positions use few).
  void Reset(size_t count) {
    const size_t used = std::bit_ceil(std::clamp<size_t>(count, 16, size_t{1} << kBits));
    shift_ = 64 - std::countr_zero(used);
    std::fill_n(slots_.begin(), used, Slot{});
  }
  // The number + 1 that the bits of `xyz` were last given in their slot, else 0 after they
  // take `number` + 1 there.
  uint32_t Number(const float* xyz, uint32_t number) {
    uint32_t bits[3];
    std::memcpy(bits, xyz, sizeof bits);
    Slot& slot = slots_[static_cast<size_t>(SpreadBits(bits[0], bits[1], bits[2]) >> shift_)];
    if (slot.number != 0 && std::memcmp(slot.bits, bits, sizeof bits) == 0) return slot.number;
    std::memcpy(slot.bits, bits, sizeof bits);
    slot.number = number + 1;
    return 0;
  }
  // The same for the position of vertex `v` of `vertices` (six floats each, the position
  // first), numbered by the vertex: an earlier vertex + 1 with its bits, else 0.
  uint32_t Find(const float* vertices, uint32_t v) { return Number(vertices + 6 * size_t{v}, v); }

 private:
  struct Slot {
    uint32_t bits[3];
    uint32_t number;  // + 1; 0 is empty
  };
  std::array<Slot, size_t{1} << kBits> slots_;
  int shift_ = 64 - kBits;
};

}  // namespace reader
