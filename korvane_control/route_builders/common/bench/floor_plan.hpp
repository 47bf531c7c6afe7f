// A generated building floor for the benchmarks: an outer wall and square rooms on a grid,
// each inner wall with a door in its middle.
#pragma once

#include <cstdint>
#include <vector>

namespace korvane_bench
{

// Grey pixels, row after row, `cols` by `rows`: 0 on walls, 254 in free space. Rooms are
// `room` pixels square with walls `wall` pixels thick and doors `door` pixels wide.
inline std::vector<std::uint8_t> floor_plan_pixels(
  int cols, int rows, int room = 100, int wall = 4, int door = 20)
{
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(cols) * rows, 254);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const int rr = r % room;
      const int cc = c % room;
      const bool wall_row = rr < wall;
      const bool wall_col = cc < wall;
      const bool door_in_row = cc >= (room - door) / 2 && cc < (room + door) / 2;
      const bool door_in_col = rr >= (room - door) / 2 && rr < (room + door) / 2;
      const bool outer = r < wall || c < wall || r >= rows - wall || c >= cols - wall;
      if (outer || (wall_row && !door_in_row) || (wall_col && !door_in_col)) {
        pixels[static_cast<std::size_t>(r) * cols + c] = 0;
      }
    }
  }
  return pixels;
}

}  // namespace korvane_bench
