#include "id_map.h"

#include <gtest/gtest.h>

#include <string>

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
