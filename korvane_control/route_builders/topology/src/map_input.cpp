#include "korvane_topology/map_input.hpp"

#include <cmath>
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

// The lowest grey value that is free, after the optional inversion; every lower one is
// occupied.
constexpr int kFreeGrey = 250;

// The grey value (0 to 255) of a normalised one.
int grey_value(float normalised)
{
  return static_cast<int>(std::lround(normalised * 255.0f));
}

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
  // The shared reading with this builder's limits: grey values are whole, so a normalised
  // value at most that of 249 is one below 250, and none lies between the two limits.
  kr::GreyClassification rule;
  rule.free_at_least = static_cast<float>(kFreeGrey) / 255.0f;
  rule.occupied_at_most = static_cast<float>(kFreeGrey - 1) / 255.0f;
  rule.negate = negate != 0;
  OccupancyGrid result = kr::occupancy_from_grey(grey, rule);
  kr::print_metric(metrics, "image_pixel_min", grey_value(result.pixel_min));
  kr::print_metric(metrics, "image_pixel_max", grey_value(result.pixel_max));
  kr::print_metric(metrics, "free_cells", result.free_cells);
  kr::print_metric(metrics, "occupied_cells", result.occupied_cells);
  kr::print_metric(metrics, "unknown_cells", result.unknown_cells);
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
