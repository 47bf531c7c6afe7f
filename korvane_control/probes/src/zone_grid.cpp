/*
 * Formats one zone frame as text without touching ROS. The side of the grid follows from the
 * stated count, while every access is checked against the length of the distance list, so a frame
 * shorter than its count is still printable.
 */
#include "korvane_probes/zone_grid.hpp"

#include <cstdio>

namespace korvane_probes
{

int zone_grid_side(unsigned count)
{
  return count == 64 ? 8 : 4;
}

int zone_center(unsigned count, const std::vector<int16_t> & distances_mm)
{
  // For 64 zones this is entry 32, the start of row 4 in the 8 by 8 grid; for 16 it is entry 8,
  // the start of row 2.
  const std::size_t index = count / 2;
  return index < distances_mm.size() ? distances_mm[index] : -2;
}

std::string zone_header(int frame_number, unsigned seq, unsigned count, int center)
{
  char text[96];
  std::snprintf(text, sizeof(text), "%3d | zones seq=%u count=%u center=%d mm", frame_number, seq,
    count, center);
  return text;
}

std::string zone_cell(int distance_mm)
{
  char text[16];
  // Tested first, as -1 would otherwise fall under the range check below and show as "---".
  if (distance_mm == -1) {
    std::snprintf(text, sizeof(text), "%7s", "off");
  } else if (distance_mm < 1 || distance_mm > 4000) {
    std::snprintf(text, sizeof(text), "%7s", "---");
  } else {
    std::snprintf(text, sizeof(text), "%4d mm", distance_mm);
  }
  return text;
}

std::vector<std::string> zone_rows(unsigned count, const std::vector<int16_t> & distances_mm)
{
  const int side = zone_grid_side(count);
  std::vector<std::string> rows;
  for (int r = 0; r < side; ++r) {
    std::string row = "  ";
    for (int c = 0; c < side; ++c) {
      const std::size_t index = static_cast<std::size_t>(r * side + c);
      // Ends only this row: with 10 entries in a 4 by 4 grid, row 2 gets two cells and row 3 is
      // just its two leading spaces.
      if (index >= distances_mm.size()) {
        break;
      }
      row += zone_cell(distances_mm[index]);
      if (c != side - 1) {
        row += ' ';
      }
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace korvane_probes
