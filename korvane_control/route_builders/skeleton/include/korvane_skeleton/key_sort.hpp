// A stable sort of indices by 64-bit keys in linear time, for the placer's clearance order
// and the edge search's cell order.
#pragma once

#include <cstdint>
#include <vector>

namespace korvane_skeleton
{

struct KeyedIndex
{
  std::uint64_t key;
  std::uint32_t index;
};

// Sorts `items` by ascending key; items of equal key keep their order. A least significant
// digit radix sort over the key bits that differ among the items (at most 16 bits a pass):
// keys that span a few thousand values take one pass, and the time grows with the number of
// items alone, where a comparison sort's grows with n log n. Throws std::length_error for
// more than 2^32 - 1 items.
void stable_sort_by_key(std::vector<KeyedIndex> & items);

}  // namespace korvane_skeleton
