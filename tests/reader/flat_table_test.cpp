#include "flat_table.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace reader {
namespace {

struct KeySlot {
  uint64_t key = 0;
  uint32_t number = 0;
};

// Adds `key` when new, numbering keys 1, 2, ... as they first come; returns its number.
template <typename Slot = KeySlot, typename Table, typename HashOf>
uint32_t NumberKey(Table& table, uint64_t key, uint32_t& count, const HashOf& hashOf) {
  Slot& slot = table.FindOrAdd(
      hashOf(key), [key](const Slot& s) { return s.key == key; },
      [&hashOf](const Slot& s) { return hashOf(s.key); });
  if (slot.number == 0) {
    slot.key = key;
    slot.number = ++count;
  }
  return slot.number;
}

TEST(FlatTableTest, KeysKeepTheirNumbersAcrossGrowthAndReset) {
  // A spread hash, and one that sends every key to one slot: the probe must find every key
  // past the others either way.
  const std::vector<std::pair<const char*, uint64_t (*)(uint64_t)>> hashes = {
      {"spread", [](uint64_t key) { return SpreadBits(key); }},
      {"one slot", [](uint64_t) { return uint64_t{0}; }},
  };
  for (const auto& [name, hash] : hashes) {
    SCOPED_TRACE(name);
    FlatTable<KeySlot> table;
    table.Reset(4);
    const size_t keyCount = hash(1) == hash(2) ? 300 : 20000;
    std::vector<uint64_t> keys;
    for (uint64_t i = 0; i < keyCount; ++i) keys.push_back(i * 0x1000193ull + (i & 1 ? 0 : 7));
    uint32_t count = 0;
    for (uint64_t key : keys) NumberKey(table, key, count, hash);
    ASSERT_EQ(count, keyCount);
    EXPECT_EQ(table.size(), keyCount);
    EXPECT_LE(2 * table.size(), table.SlotCount());
    // Met again, every key gives its first number and adds nothing.
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(NumberKey(table, keys[i], count, hash), i + 1);
    }
    EXPECT_EQ(count, keyCount);
    const uint64_t missing = 3;
    EXPECT_EQ(table.Find(hash(missing), [&](const KeySlot& s) { return s.key == missing; }),
              nullptr);
    table.Reset(10);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.SlotCount(), 32u);
    EXPECT_EQ(table.Find(hash(keys[0]), [&](const KeySlot& s) { return s.key == keys[0]; }),
              nullptr);
  }
}

TEST(FlatTableTest, AStampedClearForgetsEveryKeyOfTheRunsBefore) {
  struct StampedSlot {
    uint64_t key = 0;
    uint32_t number = 0;
    uint32_t stamp = 0;
  };
  const std::vector<std::pair<const char*, uint64_t (*)(uint64_t)>> hashes = {
      {"spread", [](uint64_t key) { return SpreadBits(key); }},
      {"one slot", [](uint64_t) { return uint64_t{0}; }},
  };
  for (const auto& [name, hash] : hashes) {
    SCOPED_TRACE(name);
    FlatTable<StampedSlot, StampedHalfFull> table;
    // Runs that grow the table over slots of earlier runs, and runs that fill it sparsely; the
    // keys of one run are those of the run before shifted by one, so that most meet slots
    // that an earlier run left filled.
    const std::vector<size_t> runs = {300, 20, 600, 0, 5, 600};
    size_t lastSlotCount = 0;
    for (size_t run = 0; run < runs.size(); ++run) {
      SCOPED_TRACE(run);
      table.Clear();
      EXPECT_EQ(table.size(), 0u);
      EXPECT_GE(table.SlotCount(), lastSlotCount);
      auto keyOf = [run](size_t i) { return uint64_t{i + run + 1} * 0x9E3779B1ull; };
      if (run > 0 && runs[run - 1] > 0) {
        const uint64_t before = uint64_t{run} * 0x9E3779B1ull;  // only the run before had it
        EXPECT_EQ(table.Find(hash(before), [&](const StampedSlot& s) { return s.key == before; }),
                  nullptr);
      }
      uint32_t count = 0;
      for (size_t i = 0; i < runs[run]; ++i) {
        ASSERT_EQ(NumberKey<StampedSlot>(table, keyOf(i), count, hash), i + 1);
      }
      for (size_t i = 0; i < runs[run]; ++i) {
        ASSERT_EQ(NumberKey<StampedSlot>(table, keyOf(i), count, hash), i + 1);
      }
      EXPECT_EQ(count, runs[run]);
      EXPECT_EQ(table.size(), runs[run]);
      lastSlotCount = table.SlotCount();
    }
  }
}

TEST(FlatTableTest, SlotsNumberingAListFindKeysThroughIt) {
  // The keys live in a list of their own, the slots hold only their place in it + 1.
  struct IndexSlot {
    uint32_t number = 0;
  };
  std::vector<std::string> distinct;
  FlatTable<IndexSlot> table;
  table.Reset(0);
  auto hashOf = [](const std::string& text) { return SpreadBits(std::hash<std::string>{}(text)); };
  auto number = [&](const std::string& text) {
    IndexSlot& slot = table.FindOrAdd(
        hashOf(text), [&](const IndexSlot& s) { return distinct[s.number - 1] == text; },
        [&](const IndexSlot& s) { return hashOf(distinct[s.number - 1]); });
    if (slot.number == 0) {
      distinct.push_back(text);
      slot.number = static_cast<uint32_t>(distinct.size());
    }
    return slot.number - 1;
  };
  std::vector<uint32_t> numbers;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 500; ++i) numbers.push_back(number("text " + std::to_string(i % 200)));
  }
  ASSERT_EQ(distinct.size(), 200u);
  for (size_t i = 0; i < numbers.size(); ++i) {
    ASSERT_EQ(distinct[numbers[i]], "text " + std::to_string(i % 500 % 200));
  }
}

TEST(FlatTableTest, ClaimsOnSeveralThreadsIndexEveryKeyOnceAndMeetRepeats) {
  struct IndexSlot {
    uint32_t number = 0;
  };
  constexpr size_t kKeys = 40000;
  constexpr size_t kThreads = 4;
  std::vector<uint64_t> keys(kKeys);
  for (size_t i = 0; i < kKeys; ++i) keys[i] = i * 31 + 5;
  keys[kKeys - 1] = keys[kKeys - 2];  // one key held twice, both in the last thread's range
  using Table = FlatTable<IndexSlot>;
  Table table;
  table.ResizeUnwritten(Table::SlotCountFor(kKeys), kKeys);
  auto keyIs = [&keys](uint64_t key) {
    return [&keys, key](const IndexSlot& s) { return keys[s.number - 1] == key; };
  };
  std::vector<int> repeats(kThreads, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) table.ClearShare(t, kThreads);
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = kKeys * t / kThreads; i < kKeys * (t + 1) / kThreads; ++i) {
        if (!table.ClaimShared(SpreadBits(keys[i]), static_cast<uint32_t>(i + 1), keyIs(keys[i]))) {
          ++repeats[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(repeats, (std::vector<int>{0, 0, 0, 1}));
  for (size_t i = 0; i + 1 < kKeys; ++i) {
    const IndexSlot* slot = table.Find(SpreadBits(keys[i]), keyIs(keys[i]));
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->number, i + 1);
  }
}

TEST(RecentPositionsTest, RepeatsAFewStepsApartTakeTheirFirstNumber) {
  // Six floats a vertex; vertices 0, 2 and 5 share a position, 1 and 4 another, and -0 has
  // other bits than 0.
  const std::vector<float> vertices = {
      1,     2, 3, 0, 0, 1,  // 0
      4,     5, 6, 0, 0, 1,  // 1
      1,     2, 3, 1, 0, 0,  // 2: the position of 0, another normal
      0,     0, 0, 0, 0, 1,  // 3
      4,     5, 6, 0, 1, 0,  // 4
      1,     2, 3, 0, 0, 1,  // 5
      -0.0f, 0, 0, 0, 0, 1,  // 6
  };
  RecentPositions<8> recent;
  recent.Reset(7);
  const std::vector<uint32_t> expected = {0, 0, 1, 0, 2, 1, 0};
  for (uint32_t v = 0; v < expected.size(); ++v) {
    EXPECT_EQ(recent.Find(vertices.data(), v), expected[v]) << "vertex " << v;
  }
  // Reset forgets them all.
  recent.Reset(7);
  EXPECT_EQ(recent.Find(vertices.data(), 5), 0u);
  EXPECT_EQ(recent.Number(vertices.data(), 9), 6u);
}

TEST(RecentPositionsTest, AFullTableForgetsAndNumbersAfresh) {
  // Of many distinct positions in a table of 16 slots most are pushed out by later ones; one
  // met again then is numbered by the caller, and each answer is a number it gave those bits.
  RecentPositions<4> recent;
  recent.Reset(1000);
  std::vector<float> positions;
  for (int i = 0; i < 200; ++i) positions.insert(positions.end(), {float(i), 0.5f, -float(i)});
  for (uint32_t i = 0; i < 200; ++i) EXPECT_EQ(recent.Number(&positions[3 * i], i), 0u);
  int remembered = 0;
  for (uint32_t i = 0; i < 200; ++i) {
    const uint32_t earlier = recent.Number(&positions[3 * i], 1000 + i);
    if (earlier != 0) {
      ++remembered;
      EXPECT_EQ(earlier, i + 1);
    }
  }
  EXPECT_LE(remembered, 16);
}

}  // namespace
}  // namespace reader
