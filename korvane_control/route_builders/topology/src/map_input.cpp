#include "korvane_topology/map_input.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "korvane_route_builders/image_decode.hpp"
#include "korvane_route_builders/inflation.hpp"
#include "korvane_route_builders/metric_lines.hpp"

namespace korvane_topology
{
namespace kr = korvane_route_builders;

namespace
{

// The lowest grey value that is free, after the optional inversion.
constexpr std::uint8_t kFreeGrey = 250;

}  // namespace

std::optional<kr::MapDescription> load_map_yaml(
  const std::string & map_yaml_path, std::ostream & err)
{
  return kr::load_map_yaml(map_yaml_path, err, kr::kVoronoiMapRules);
}

OccupancyGrid occupancy_from_grey(
  const kr::Grid<std::uint8_t> & grey, std::int64_t negate, std::ostream & metrics)
{
  if (grey.empty()) {
    throw std::invalid_argument("the image has no pixels");
  }
  OccupancyGrid result;
  result.cells = kr::Grid<float>(grey.rows(), grey.cols());
  result.width = grey.cols();
  result.height = grey.rows();
  const std::uint8_t flip = negate != 0 ? 255 : 0;
  std::uint8_t lowest = 255;
  std::uint8_t highest = 0;
  std::size_t free_cells = 0;
  const std::uint8_t * in = grey.data();
  float * out = result.cells.data();
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const std::uint8_t v = static_cast<std::uint8_t>(in[i] ^ flip);  // 255 - v when negated
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
    const bool free = v >= kFreeGrey;
    out[i] = free ? kr::kFreeCell : kr::kOccupiedCell;
    free_cells += free;
  }
  result.pixel_min = static_cast<float>(lowest) / 255.0f;
  result.pixel_max = static_cast<float>(highest) / 255.0f;
  result.free_cells = free_cells;
  result.occupied_cells = grey.size() - free_cells;
  kr::print_metric(metrics, "image_pixel_min", static_cast<int>(lowest));
  kr::print_metric(metrics, "image_pixel_max", static_cast<int>(highest));
  kr::print_metric(metrics, "free_cells", result.free_cells);
  kr::print_metric(metrics, "occupied_cells", result.occupied_cells);
  kr::print_metric(metrics, "unknown_cells", 0);
  return result;
}

std::optional<OccupancyGrid> load_occupancy_grid(
  const std::string & image_path, std::int64_t negate, std::ostream & metrics,
  std::ostream & err)
{
  try {
    return occupancy_from_grey(kr::decode_greyscale_image(image_path), negate, metrics);
  } catch (const std::bad_alloc &) {
    kr::print_error(err, "failed to load map image " + image_path + ": out of memory");
  } catch (const std::exception & e) {
    kr::print_error(err, "failed to load map image " + image_path + ": " + e.what());
  }
  return std::nullopt;
}

kr::Grid<float> inflate_obstacles(
  const kr::Grid<float> & occupancy_grid, double resolution, double robot_clearance_m,
  std::ostream & metrics)
{
  kr::Inflation result = kr::inflate(
    occupancy_grid, resolution, robot_clearance_m, kr::InflationSources::kNonFree);
  kr::print_metric(metrics, "occupied_cells_before_inflation", result.occupied_before);
  kr::print_metric(metrics, "unknown_cells_before_inflation", result.unknown_before);
  kr::print_metric(metrics, "non_free_cells_before_inflation", result.non_free_before);
  kr::print_metric(metrics, "free_cells_before_inflation", result.free_before);
  kr::print_metric(metrics, "free_cells_after_inflation", result.free_after);
  return std::move(result.inflated);
}

}  // namespace korvane_topology
