// 8-connected components of masks: labelling and the removal of small fragments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace korvane_route_builders
{

struct ComponentLabels
{
  // 0 on false cells, 1 .. count on true cells; cells touching at a side or a corner share
  // a label. Components are numbered in the row-major order of their first pixel.
  Grid<std::int32_t> labels;
  int count = 0;
  // sizes[label] for label 0 .. count: the cells carrying it (sizes[0] counts false cells).
  std::vector<std::int64_t> sizes;

  // The pixels of `label` (1 .. count) in row-major order.
  const PixelPoint * begin(int label) const {return pixels.data() + offsets[label - 1];}
  const PixelPoint * end(int label) const {return pixels.data() + offsets[label];}

  // Every true pixel, grouped by label, each group in row-major order.
  std::vector<PixelPoint> pixels;
  // Label k's pixels are pixels[offsets[k - 1]] up to pixels[offsets[k]].
  std::vector<std::size_t> offsets;
};

// Labels the 8-connected components of `mask` (non-zero is true) and lists each one's
// pixels, all in one pass after the labelling.
ComponentLabels label_components8(const Grid<std::uint8_t> & mask);

// Keeps the 8-connected components of at least `min_component_size` cells (one of exactly
// that size stays) and returns the cleaned mask (1 on kept cells). When
// `min_component_size` is 1 or less, or the mask has no true cell, returns a copy of `mask`
// and writes nothing; otherwise writes "voronoi_components_before_cleanup",
// "voronoi_components_kept" and "voronoi_skeleton_cells_cleaned" to `metrics`.
Grid<std::uint8_t> remove_small_components(
  const Grid<std::uint8_t> & mask, int min_component_size, std::ostream & metrics);

}  // namespace korvane_route_builders
