// Random skeleton masks for the tests that hold the region stages against plain readings of
// their rules: thinned random blobs, scattered pixels and closed diamond loops.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>

#include "korvane_region/skeleton.hpp"
#include "korvane_route_builders/grid.hpp"

namespace region_test
{

namespace kr = korvane_route_builders;

// Each pixel true with probability `density`.
inline kr::Grid<std::uint8_t> random_mask(std::mt19937 & random, int rows, int cols, double density)
{
  std::bernoulli_distribution on(density);
  kr::Grid<std::uint8_t> mask(rows, cols, 0);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    mask.data()[i] = on(random);
  }
  return mask;
}

// Sets the pixels at 8-neighbour steps `radius` from (row, col): on its own such a diamond is a
// closed loop whose every pixel has two skeleton neighbours. Pixels outside the mask are left.
inline void draw_diamond(kr::Grid<std::uint8_t> & mask, int row, int col, int radius)
{
  for (int dr = -radius; dr <= radius; ++dr) {
    const int dc = radius - std::abs(dr);
    for (const int c : {col - dc, col + dc}) {
      if (mask.contains(row + dr, c)) {
        mask(row + dr, c) = 1;
      }
    }
  }
}

// A skeleton of `trial`'s kind, 1 to 24 pixels a side (widths past 8 and not multiples of 8
// included): thinned blobs, sparse pixels, diamonds alone or on top of either.
inline kr::Grid<std::uint8_t> random_skeleton(std::mt19937 & random, int trial)
{
  std::uniform_int_distribution<int> side(1, 24);
  const int rows = side(random);
  const int cols = side(random);
  kr::Grid<std::uint8_t> mask(rows, cols, 0);
  switch (trial % 4) {
    case 0: {
        std::ostringstream metrics;
        mask = korvane_region::zhang_suen_thinning(random_mask(random, rows, cols, 0.6), 256,
            metrics);
        break;
      }
    case 1:
      mask = random_mask(random, rows, cols, 0.25);
      break;
    default:
      break;
  }
  std::uniform_int_distribution<int> diamonds(trial % 4 == 2 ? 1 : 0, 3);
  for (int k = diamonds(random); k > 0; --k) {
    draw_diamond(mask, std::uniform_int_distribution<int>(0, rows - 1)(random),
      std::uniform_int_distribution<int>(0, cols - 1)(random),
      std::uniform_int_distribution<int>(1, 6)(random));
  }
  return mask;
}

}  // namespace region_test
