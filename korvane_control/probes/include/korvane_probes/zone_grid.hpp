// The text grid in which the distance-sensor probe shows one zone frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane_probes
{

// 8 for a 64-zone frame, 4 for any other count.
int zone_grid_side(unsigned count);

// The entry at count / 2, or -2 when the frame holds fewer entries than that.
int zone_center(unsigned count, const std::vector<int16_t> & distances_mm);

// "%3d | zones seq=%u count=%u center=%d mm".
std::string zone_header(int frame_number, unsigned seq, unsigned count, int center);

// Seven characters: "    off" for -1, "    ---" outside 1..4000, "%4d mm" otherwise.
std::string zone_cell(int distance_mm);

// One text per grid row, each starting with two spaces; a row stops where the data ends, and
// every cell but a row's last column is followed by a space.
std::vector<std::string> zone_rows(unsigned count, const std::vector<int16_t> & distances_mm);

}  // namespace korvane_probes
