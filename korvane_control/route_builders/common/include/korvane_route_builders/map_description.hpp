// The map description file (ROS map_server layout) and the occupancy grid of its image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "korvane_common/value.hpp"
#include "korvane_route_builders/grid.hpp"

namespace korvane_route_builders
{

// The three cell values of an occupancy grid.
inline constexpr float kFreeCell = 0.0f;
inline constexpr float kOccupiedCell = 1.0f;
inline constexpr float kUnknownCell = 0.5f;

inline constexpr double kDefaultFreeThresh = 0.196;
inline constexpr double kDefaultOccupiedThresh = 0.65;

struct MapDescription
{
  double resolution = 0.0;      // metres per pixel, finite and not zero
  korvane_common::Value origin;  // as stored; map_origin() reads its x and y
  std::string image_path;       // an existing regular file
  double free_thresh = kDefaultFreeThresh;
  double occupied_thresh = kDefaultOccupiedThresh;
  std::int64_t negate = 0;
};

// How strictly a builder reads its map description. The defaults are those of the
// free-space sampling and skeleton builders.
struct MapYamlRules
{
  // Read `free_thresh` and `occupied_thresh` (a present one that does not convert fails the
  // read); false leaves them at their defaults, unread, so a bad one cannot fail the run.
  bool read_thresholds = true;
  // An empty `origin` or `image` counts as missing; false counts only absent keys (and a
  // resolution that does not convert) as missing.
  bool empty_counts_as_missing = true;
  // With read_thresholds: only an absent threshold takes its default (a stored 0 stays 0), and
  // a present one must be a finite number (NaN or an infinity fails the read like a word).
  bool thresholds_as_stored = false;
};

// The rules of the Voronoi builders: thresholds unread, only absent keys missing.
inline constexpr MapYamlRules kVoronoiMapRules{false, false};

// The finest resolution a map may have, metres per pixel.
inline constexpr double kMinResolutionM = 1e-6;

// Reads the map description at `map_yaml_path` (the caller has expanded "~" and checked that
// the file is there).
// - `image` (text, not empty), `resolution` (a number, or a text holding one) and `origin`
//   (not empty) are required; a missing, empty or unconvertible one writes
//   "ERROR: map yaml missing required fields (resolution, origin, image)".
// - A resolution that is not finite or lies below kMinResolutionM (0 and negative ones
//   included) writes "ERROR: map resolution must be a positive finite number, got <value>",
//   the value in its shortest form ("-0.05", "0.0", "1e-300", "nan").
// - `free_thresh` and `occupied_thresh` default to 0.196 and 0.65 also when empty (0
//   included); `negate` defaults to 0 only when absent. The grid readers below take them as
//   their caller's rule says.
// - The image path is `image` joined to the description's folder (an absolute `image` is kept
//   as is, a description without a folder leaves it relative to the working folder); when
//   it is not an existing regular file: "ERROR: map image not found: <path>".
// - A file that cannot be read or parsed: "ERROR: failed to read map yaml <path>: <why>"; the
//   same line, with a description of the value, for a top level that is not a mapping, an
//   image that is not a text and a threshold or negate value that does not convert.
// An empty document counts as an empty mapping. `rules` changes what counts as missing
// (above). On a failure writes exactly one ERROR line to `err` and returns std::nullopt.
std::optional<MapDescription> load_map_yaml(
  const std::string & map_yaml_path, std::ostream & err, const MapYamlRules & rules = {});

struct OccupancyGrid
{
  // `height` rows by `width` columns of kFreeCell, kOccupiedCell and kUnknownCell.
  Grid<float> cells;
  int width = 0;
  int height = 0;
  // Smallest and largest normalised pixel value (grey / 255); 0 for an empty image.
  float pixel_min = 0.0f;
  float pixel_max = 0.0f;
  std::size_t free_cells = 0;
  std::size_t occupied_cells = 0;
  std::size_t unknown_cells = 0;
};

// How grey values become cells: with `negate` the image is inverted first (grey g read as
// 255 - g, as a map server reads a description whose `negate` is not 0, so an inverted image
// read with negate gives the cells of the plain one); then n = grey / 255 in 32-bit floats,
// n >= free_at_least is free and n <= occupied_at_most occupied (occupied winning where both
// hold), everything else unknown. pixel_min and pixel_max are taken of n.
struct GreyClassification
{
  float free_at_least = 0.9f;
  float occupied_at_most = 0.1f;
  bool negate = false;
};

// The free-space and skeleton builders' rule for a map description: the thresholds fixed at
// n >= 0.9 free and n <= 0.1 occupied whatever the description says, its `negate` read as a
// map server reads it (any value other than 0 inverts the image).
GreyClassification fixed_thresholds(const MapDescription & description);

// The occupancy grid of 8-bit grey values; by default n >= 0.9 free (grey 230 to 255),
// n <= 0.1 occupied (0 to 25), everything between unknown.
OccupancyGrid occupancy_from_grey(
  const Grid<std::uint8_t> & grey, const GreyClassification & rule = {});

// Decodes the image at `image_path` to grey and builds its occupancy grid. On a failure
// writes "ERROR: failed to load map image <path>: <why>" to `err` and returns std::nullopt;
// nothing else is written.
std::optional<OccupancyGrid> read_occupancy_grid(
  const std::string & image_path, std::ostream & err, const GreyClassification & rule = {});

// read_occupancy_grid, then the metric lines "image_pixel_min", "image_pixel_max",
// "free_cells", "occupied_cells" and "unknown_cells" to `diagnostics`. The description's
// thresholds and negate flag take part only as the caller passes them in `rule`. On a
// failure writes the ERROR line to `diagnostics` and returns std::nullopt.
std::optional<OccupancyGrid> load_occupancy_grid(
  const std::string & image_path, std::ostream & diagnostics,
  const GreyClassification & rule = {});

}  // namespace korvane_route_builders
