#include "id_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace reader {
namespace {

TEST(IdMapTest, IterationFollowsFirstInsertionAcrossRehashes) {
  IdMap<int> map;
  std::vector<uint32_t> keys;
  for (uint32_t i = 0; i < 5000; ++i) keys.push_back((i * 7919u) % 100003u + 1);
  for (size_t i = 0; i < keys.size(); ++i) map.insert(keys[i], static_cast<int>(i));
  // Re-inserting an existing key neither moves nor changes it.
  auto [value, inserted] = map.insert(keys[10], -1);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(*value, 10);
  ASSERT_EQ(map.size(), keys.size());
  size_t i = 0;
  for (const auto& [key, v] : map) {
    EXPECT_EQ(key, keys[i]);
    EXPECT_EQ(v, static_cast<int>(i));
    ++i;
  }
}

TEST(IdMapTest, FindContainsAtAndMissingKeys) {
  IdMap<std::string> map;
  EXPECT_EQ(map.find(3), nullptr);
  EXPECT_FALSE(map.contains(0));
  map[3] = "three";
  map.insert(0, "zero");  // 0 is a valid key for the map itself
  map.insert(0xFFFFFFFFu, "max");
  EXPECT_EQ(map.at(3), "three");
  EXPECT_EQ(*map.find(0), "zero");
  EXPECT_EQ(*map.find(0xFFFFFFFFu), "max");
  EXPECT_FALSE(map.contains(4));
  EXPECT_THROW(map.at(4), std::out_of_range);
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(map.contains(3));
  map.insert(5, "five");
  EXPECT_EQ(map.begin()->first, 5u);
}

TEST(IdMapTest, ReserveKeepsLoadFactorAndEntriesStable) {
  IdMap<uint32_t> map;
  map.reserve(1000);
  const uint32_t* first = map.insert(1, 1).first;
  for (uint32_t k = 2; k <= 1000; ++k) map.insert(k, k);
  // No reallocation of the entry vector after reserve.
  EXPECT_EQ(first, map.find(1));
  for (uint32_t k = 1; k <= 1000; ++k) ASSERT_EQ(*map.find(k), k);
}

TEST(IdMapTest, BulkBuildsFindWhatTheyHoldDenseOrSparse) {
  // Dense keys are indexed directly, sparse ones hashed: both must read the same, find a
  // repeated key, and keep working when later inserts reach past the bulk's largest key.
  struct Case {
    const char* name;
    uint32_t stride;  // keys are 1 + i * stride
    bool repeat;      // the last entry takes the first entry's key
  };
  const Case cases[] = {{"dense", 1, false},
                        {"dense with gaps", 3, false},
                        {"sparse", 1000, false},
                        {"dense, repeated", 1, true},
                        {"sparse, repeated", 1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr size_t kCount = 5000;
    IdMap<uint32_t> map;
    uint64_t maxKey = 0;
    std::vector<uint32_t> keys;
    for (size_t i = 0; i < kCount; ++i) keys.push_back(static_cast<uint32_t>(1 + i * c.stride));
    if (c.repeat) keys.back() = keys.front();
    for (uint32_t key : keys) maxKey = std::max<uint64_t>(maxKey, key);
    IdMap<uint32_t>::Entry* entries = map.PrepareBulkEntries(kCount);
    for (size_t i = 0; i < kCount; ++i) entries[i] = {keys[i], static_cast<uint32_t>(i)};
    map.PrepareBulkIndex(kCount, maxKey);
    map.ClearBulkSlots(0, 2);
    map.ClearBulkSlots(1, 2);
    const bool first = map.IndexBulk(0, kCount / 2, false);
    const bool second = map.IndexBulk(kCount / 2, kCount, false);
    EXPECT_TRUE(first);
    EXPECT_EQ(second, !c.repeat);
    if (c.repeat) continue;  // a map holding a key twice is only fit to be cleared
    for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(*map.find(keys[i]), i);
    EXPECT_FALSE(map.contains(0));
    if (c.stride > 1) {
      EXPECT_FALSE(map.contains(2));
    }
    EXPECT_FALSE(map.contains(static_cast<uint32_t>(maxKey + 1)));
    // Inserts after the bulk: one inside the keys' range, then one far past it.
    if (c.stride > 1) {
      EXPECT_TRUE(map.insert(2, 7).second);
    }
    EXPECT_TRUE(map.insert(0xFFFFFFF0u, 8).second);
    EXPECT_FALSE(map.insert(keys[17], 9).second);
    for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(*map.find(keys[i]), i);
    if (c.stride > 1) {
      EXPECT_EQ(*map.find(2), 7u);
    }
    EXPECT_EQ(*map.find(0xFFFFFFF0u), 8u);
    EXPECT_EQ(map.begin()->first, keys.front());
  }
}

TEST(IdSetTest, InsertReportsNewness) {
  IdSet set;
  EXPECT_TRUE(set.insert(7));
  EXPECT_FALSE(set.insert(7));
  EXPECT_TRUE(set.contains(7));
  EXPECT_FALSE(set.contains(8));
  EXPECT_EQ(set.size(), 1u);
}

}  // namespace
}  // namespace reader
