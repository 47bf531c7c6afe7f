/*
 * Checks korvane_skeleton::stable_sort_by_key against std::stable_sort on the same keys. One
 * helper tags each key with its position, sorts the pairs and returns the positions; the other
 * sorts bare positions by looking their keys up. Since both return original positions, comparing
 * the two lists tests the order of ties as well as that of the keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "korvane_skeleton/key_sort.hpp"

namespace ksk = korvane_skeleton;

namespace
{

std::vector<std::uint32_t> sorted_indices(std::vector<std::uint64_t> keys)
{
  std::vector<ksk::KeyedIndex> items;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    items.push_back({keys[k], static_cast<std::uint32_t>(k)});
  }
  ksk::stable_sort_by_key(items);
  std::vector<std::uint32_t> indices;
  for (std::size_t k = 0; k < items.size(); ++k) {
    // Index and key must move together: after the sort, each item's key still has to be the one
    // found at its index in the untouched input.
    EXPECT_EQ(items[k].key, keys[items[k].index]) << "a key left its index";
    indices.push_back(items[k].index);
  }
  return indices;
}

std::vector<std::uint32_t> reference_indices(const std::vector<std::uint64_t> & keys)
{
  std::vector<std::uint32_t> indices(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    indices[k] = static_cast<std::uint32_t>(k);
  }
  std::stable_sort(indices.begin(), indices.end(), [&keys](std::uint32_t a, std::uint32_t b) {
      return keys[a] < keys[b];
    });
  return indices;
}

}  // namespace

TEST(SkeletonKeySort, SameOrderAsAStableComparisonSort)
{
  std::mt19937_64 engine(5);
  struct Case
  {
    std::string name;
    std::size_t count;
    std::uint64_t mask;   // the bits a random key may use
    std::uint64_t fixed;  // bits set in every key
  };
  // One pass (a narrow span, also high up), several passes (spans beyond 16 bits), and keys
  // over all 64 bits; few distinct values give many ties.
  const Case cases[] = {
    {"few values", 3000, 0x7, 0},
    {"12 bits", 3000, 0xfff, 0},
    {"narrow span at the top", 2000, 0xf000000000000000ull, 0x00ff00ff00ff00ffull},
    {"17 bits", 3000, 0x1ffff, 0},
    {"sparse bits", 3000, 0x8000000100010001ull, 0x0000100000000000ull},
    {"complemented clearances", 3000, 0xffffffffffffffffull, 0xffffffffff000000ull},
    {"all 64 bits", 3000, 0xffffffffffffffffull, 0},
  };
  for (const Case & tc : cases) {
    std::vector<std::uint64_t> keys(tc.count);
    for (std::uint64_t & key : keys) {
      // The mask picks which bits vary, then the fixed bits go on top: with 0x7 and 0 the keys run
      // from 0 to 7, so 3000 of them must repeat.
      key = (engine() & tc.mask) | tc.fixed;
    }
    EXPECT_EQ(sorted_indices(keys), reference_indices(keys)) << tc.name;
  }
}

TEST(SkeletonKeySort, NothingToOrder)
{
  EXPECT_TRUE(sorted_indices({}).empty());
  EXPECT_EQ(sorted_indices({42}), (std::vector<std::uint32_t>{0}));
  // Equal keys keep the order they came in.
  EXPECT_EQ(sorted_indices({9, 9, 9, 9}), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  // The zeros at 1 and 3 come first, then the largest keys at 0 and 2.
  EXPECT_EQ(sorted_indices({~0ull, 0, ~0ull, 0}), (std::vector<std::uint32_t>{1, 3, 0, 2}));
}
