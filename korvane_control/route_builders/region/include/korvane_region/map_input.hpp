// Map input of the Voronoi-regions builder: the map description, the occupancy grid of its
// image with the description's thresholds, and the raw ridge-mask debug image.
#pragma once

#include <cstdint>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_description.hpp"

namespace korvane_region
{

// This builder's map description rules: the thresholds are read as stored (only an absent one
// takes its default, a stored 0 stays 0; one that is not a finite number fails the read),
// and only an absent `resolution`, `origin` or `image` (or a resolution that does not
// convert) is missing.
inline constexpr korvane_route_builders::MapYamlRules kRegionMapRules{true, false, true};

// The shared map description reader with kRegionMapRules. ERROR lines go to `err`.
std::optional<korvane_route_builders::MapDescription> load_map_yaml(
  const std::string & map_yaml_path, std::ostream & err = std::cerr);

// The classification of the description's thresholds: free where the normalised value (after
// the optional inversion) is at least 1 - free_thresh, occupied where it is at most
// 1 - occupied_thresh (occupied winning where both hold); each limit is computed in double
// precision and rounded to a 32-bit float, as the values are.
korvane_route_builders::GreyClassification threshold_classification(
  double free_thresh, double occupied_thresh, std::int64_t negate);

// Decodes the map image and classifies every pixel as above, then writes "image_pixel_min",
// "image_pixel_max" (as doubles), "free_cells", "occupied_cells" and "unknown_cells" to
// `stream`. On a failure writes "ERROR: failed to load map image <path>: <why>" to `stream`
// and returns std::nullopt.
std::optional<korvane_route_builders::OccupancyGrid> load_occupancy_grid(
  const std::string & image_path, double free_thresh, double occupied_thresh,
  std::int64_t negate = 0, std::ostream & stream = std::cerr);

// Writes `mask` (non-zero is true) as a P5 image, 255 on true and 0 on false, with the comment
// "raw Voronoi ridge mask", then "debug_raw_voronoi_pgm_written = <path>" to `metrics`.
// `output_path` has a leading "~" expanded; a path ending in "/" or "\" or naming an existing
// folder gets "raw_voronoi.pgm" inside it. Missing folders are created; an existing file is
// replaced. Throws std::filesystem::filesystem_error or std::system_error when a folder or
// the file cannot be written.
void write_binary_mask_pgm(
  const korvane_route_builders::Grid<std::uint8_t> & mask, const std::string & output_path,
  std::ostream & metrics = std::cout);

}  // namespace korvane_region
