// Zhang and Suen's parallel thinning and the 8-neighbour count: the pixel tools the route
// graph builders share to reduce free space or ridges to one-pixel traces.
#pragma once

#include <cstdint>
#include <limits>

#include "korvane_route_builders/grid.hpp"

namespace korvane_route_builders
{

inline constexpr int kNoPassLimit = std::numeric_limits<int>::max();

struct ThinningOptions
{
  // true: the outermost rows and columns are cleared first and never examined (they still
  // serve as neighbours, all 0). false: every pixel is examined and a neighbour outside the
  // grid reads as 0.
  bool clear_frame = true;
  // Passes run at most; a pass is the two sub-iterations. 0 or below runs none.
  int max_passes = kNoPassLimit;
};

struct ThinningResult
{
  // 1 on trace pixels, 0 elsewhere, the shape of the mask.
  Grid<std::uint8_t> trace;
  // Passes run, the last one included.
  int passes = 0;
  // Whether the last pass cleared nothing, so that a further pass would change nothing.
  bool converged = false;
};

// Thins `mask` (non-zero is foreground) by passes of two sub-iterations. Each sub-iteration
// decides from the grid as it stands at its start, for every foreground pixel P1 with ring
// P2..P9 (clockwise from the pixel above), whether 2 <= N <= 6 (foreground neighbours),
// S = 1 (0-to-1 steps around the ring) and, in the first sub-iteration, P2*P4*P6 = 0 and
// P4*P6*P8 = 0, in the second P2*P4*P8 = 0 and P2*P6*P8 = 0; all pixels so decided are
// cleared together. Passes repeat until one clears nothing or the limit is reached.
//
// Not cv::ximgproc::thinning: that gives the same skeleton but neither a pass count nor a
// limit, and it sweeps the whole image twice per pass, where this one looks only at pixels
// that touch the background (the only ones that can go), which is many times faster on
// map-sized free space.
ThinningResult zhang_suen_thin(const Grid<std::uint8_t> & mask, const ThinningOptions & options = {});

// For every cell, how many of its eight neighbours are non-zero in `mask`; cells outside the
// grid count as 0. `mask` must hold only 0 and 1.
Grid<std::uint8_t> neighbour_count8(const Grid<std::uint8_t> & mask);

}  // namespace korvane_route_builders
