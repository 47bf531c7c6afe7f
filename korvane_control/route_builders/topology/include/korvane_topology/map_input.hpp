// Map input of the Voronoi-topology builder: the map description, the occupancy grid of its
// image and the inflated grid. Metric lines go to the stream the caller passes (the tool's
// standard output), ERROR lines to its error stream.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_description.hpp"

namespace korvane_topology
{

// The shared map description reader with the Voronoi builders' rules: the thresholds are not
// read, only an absent `resolution`, `origin` or `image` (or a resolution that does not
// convert) is "missing", a resolution that converts must be finite and at least
// kMinResolutionM; `negate` defaults to 0.
std::optional<korvane_route_builders::MapDescription> load_map_yaml(
  const std::string & map_yaml_path, std::ostream & err);

// The builders' one occupancy grid type; this builder fills it by its own rule below.
using korvane_route_builders::OccupancyGrid;

// The occupancy grid of 8-bit grey values: with `negate` non-zero every value v becomes
// 255 - v first; then 250 or more is free and everything else occupied, none unknown
// (pixel_min and pixel_max are the lowest and highest such value over 255). Writes
// "image_pixel_min" and "image_pixel_max" (the grey values after the inversion),
// "free_cells", "occupied_cells" and "unknown_cells" (always 0) to `metrics`. Throws
// std::invalid_argument for an image without pixels.
OccupancyGrid occupancy_from_grey(
  const korvane_route_builders::Grid<std::uint8_t> & grey, std::int64_t negate,
  std::ostream & metrics);

// Decodes the map image and builds its occupancy grid as above. On a failure writes
// "ERROR: failed to load map image <path>: <why>" to `err` and returns std::nullopt.
std::optional<OccupancyGrid> load_occupancy_grid(
  const std::string & image_path, std::int64_t negate, std::ostream & metrics,
  std::ostream & err);

// Every non-free cell blocked, and every cell within `robot_clearance_m` of one (exact
// Euclidean distance in cells times `resolution`, equality included). Writes
// "occupied_cells_before_inflation", "unknown_cells_before_inflation",
// "non_free_cells_before_inflation", "free_cells_before_inflation" and
// "free_cells_after_inflation" to `metrics`.
korvane_route_builders::Grid<float> inflate_obstacles(
  const korvane_route_builders::Grid<float> & occupancy_grid, double resolution,
  double robot_clearance_m, std::ostream & metrics);

}  // namespace korvane_topology
