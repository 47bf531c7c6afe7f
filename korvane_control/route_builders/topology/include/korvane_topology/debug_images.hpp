// The builder's debug images: the raw ridge mask and the inflated grid as binary PGM files
// of the map's size and orientation, for a person to inspect.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "korvane_route_builders/grid.hpp"

namespace korvane_topology
{

// `filename` inside `output_dir`: a leading "~" of the folder expanded, then the two joined
// with one "/" unless the folder already ends with one. Nothing is created or checked.
std::string resolve_debug_pgm_path(const std::string & output_dir, const std::string & filename);

// Writes `mask` as a black image with white where it is non-zero into the folder
// `output_path` (created with its parents), then writes "<metric_name> = <file path>" to
// `metrics`. Errors are not caught: a folder or file that cannot be written throws, and no
// metric line is written for it.
void write_binary_mask_pgm(
  const korvane_route_builders::Grid<std::uint8_t> & mask, const std::string & output_path,
  std::ostream & metrics, const std::string & filename = "raw_voronoi.pgm",
  const std::string & metric_name = "debug_raw_voronoi_pgm_written",
  const std::string & comment = "raw Voronoi ridge mask");

// Writes "inflated_map.pgm" into the folder `output_path`: white where the inflated grid is
// below 0.5 (free), black elsewhere (0.5 itself included); then the metric line
// "debug_inflated_map_pgm_written". Errors are not caught.
void write_inflated_map_pgm(
  const korvane_route_builders::Grid<float> & inflated_grid, const std::string & output_path,
  std::ostream & metrics);

}  // namespace korvane_topology
