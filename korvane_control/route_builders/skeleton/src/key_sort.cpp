#include "korvane_skeleton/key_sort.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace korvane_skeleton
{

namespace
{

constexpr int kMaxDigitBits = 16;

int lowest_bit(std::uint64_t bits)
{
  return __builtin_ctzll(bits);
}

int highest_bit(std::uint64_t bits)
{
  return 63 - __builtin_clzll(bits);
}

}  // namespace

void stable_sort_by_key(std::vector<KeyedIndex> & items)
{
  if (items.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("stable_sort_by_key: more items than 32-bit counts hold");
  }
  std::uint64_t in_all = ~std::uint64_t{0};
  std::uint64_t in_any = 0;
  for (const KeyedIndex & item : items) {
    in_all &= item.key;
    in_any |= item.key;
  }
  // Bits that are the same in every key cannot change the order: only the span from the
  // lowest to the highest differing bit is sorted on.
  const std::uint64_t differing = in_all ^ in_any;
  if (differing == 0) {
    return;
  }
  const int low = lowest_bit(differing);
  const int span = highest_bit(differing) - low + 1;
  const int passes = (span + kMaxDigitBits - 1) / kMaxDigitBits;
  const int digit_bits = (span + passes - 1) / passes;
  const std::uint64_t digit_mask = (std::uint64_t{1} << digit_bits) - 1;

  std::vector<std::uint32_t> starts(std::size_t{1} << digit_bits);
  std::vector<KeyedIndex> sorted(items.size());
  for (int pass = 0; pass < passes; ++pass) {
    const int shift = low + pass * digit_bits;
    std::fill(starts.begin(), starts.end(), 0u);
    for (const KeyedIndex & item : items) {
      ++starts[(item.key >> shift) & digit_mask];
    }
    std::uint32_t start = 0;
    for (std::uint32_t & count : starts) {
      const std::uint32_t items_of_digit = count;
      count = start;
      start += items_of_digit;
    }
    // Items go out in the order they come in, so each pass keeps the order of the last.
    for (const KeyedIndex & item : items) {
      sorted[starts[(item.key >> shift) & digit_mask]++] = item;
    }
    items.swap(sorted);
  }
}

}  // namespace korvane_skeleton
