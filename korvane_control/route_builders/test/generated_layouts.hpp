// Generated floor layouts for the builders' tests: walls with doors, pillars, specks of one
// or two pixels, combs of short walls, unknown patches, and waypoints on them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "korvane_route_builders/map_frame.hpp"

namespace route_builders_test
{

// Rows of '#' (occupied), '?' (unknown) and '.' (free) with the waypoints' pixels.
struct Layout
{
  std::vector<std::string> rows;
  std::vector<korvane_route_builders::PixelPoint> waypoints;
};

// One layout per seed, 50 to 89 pixels wide and 44 to 73 high: an outer wall, up to two
// inner walls across the floor with a door each (wide enough for a robot of 0.26 m
// clearance at 0.05 m per pixel), pillars, specks, now and then a comb (a wall with short
// teeth, whose free space between the teeth thins to a cluster of junctions) and an unknown
// patch, and three to six waypoints on free pixels; one layout in eight puts one more
// waypoint on a wall.
inline Layout generated_layout(std::uint32_t seed)
{
  std::mt19937 engine(seed);
  const auto uniform = [&](int low, int high) {  // low .. high, both included
      return std::uniform_int_distribution<int>(low, high)(engine);
    };
  const int width = uniform(50, 89);
  const int height = uniform(44, 73);
  Layout layout;
  layout.rows.assign(
    static_cast<std::size_t>(height), std::string(static_cast<std::size_t>(width), '.'));
  const auto fill = [&](int col, int row, int w, int h, char c) {
      for (int r = std::max(row, 0); r < std::min(row + h, height); ++r) {
        for (int k = std::max(col, 0); k < std::min(col + w, width); ++k) {
          layout.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)] = c;
        }
      }
    };
  const int outer = uniform(1, 2);
  fill(0, 0, width, outer, '#');
  fill(0, height - outer, width, outer, '#');
  fill(0, 0, outer, height, '#');
  fill(width - outer, 0, outer, height, '#');

  for (int k = uniform(0, 2); k > 0; --k) {
    const int thickness = uniform(1, 3);
    const int door = uniform(12, 18);
    if (uniform(0, 1) == 0) {
      const int col = uniform(20, width - 20);
      const int door_row = uniform(outer + 2, height - outer - door - 2);
      fill(col, 0, thickness, door_row, '#');
      fill(col, door_row + door, thickness, height, '#');
    } else {
      const int row = uniform(18, height - 18);
      const int door_col = uniform(outer + 2, width - outer - door - 2);
      fill(0, row, door_col, thickness, '#');
      fill(door_col + door, row, width, thickness, '#');
    }
  }
  for (int k = uniform(0, 4); k > 0; --k) {
    fill(uniform(4, width - 8), uniform(4, height - 8), uniform(2, 6), uniform(2, 6), '#');
  }
  for (int k = uniform(0, 5); k > 0; --k) {
    fill(uniform(3, width - 4), uniform(3, height - 4), uniform(1, 2), uniform(1, 2), '#');
  }
  if (uniform(0, 2) == 0) {
    // A comb hanging from the top wall: teeth a few pixels apart.
    const int first = uniform(6, width / 2);
    const int pitch = uniform(3, 6);
    const int teeth = uniform(3, 6);
    const int length = uniform(4, 10);
    for (int t = 0; t < teeth; ++t) {
      fill(first + t * pitch, 0, 1, outer + length, '#');
    }
  }
  if (uniform(0, 3) == 0) {
    fill(uniform(4, width - 16), uniform(4, height - 14), uniform(4, 12), uniform(4, 10), '?');
  }

  const auto free_pixel = [&]() {
      for (;;) {
        const int col = uniform(0, width - 1);
        const int row = uniform(0, height - 1);
        if (layout.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] == '.') {
          return korvane_route_builders::PixelPoint{col, row};
        }
      }
    };
  for (int k = uniform(3, 6); k > 0; --k) {
    layout.waypoints.push_back(free_pixel());
  }
  if (seed % 8 == 0) {
    layout.waypoints.push_back({0, uniform(0, height - 1)});
  }
  return layout;
}

}  // namespace route_builders_test
