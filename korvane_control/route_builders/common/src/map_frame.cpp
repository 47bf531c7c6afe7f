#include "korvane_route_builders/map_frame.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "korvane_common/conversions.hpp"
#include "korvane_common/number_text.hpp"

namespace korvane_route_builders
{
namespace
{

// The smaller of the value and the upper bound, then the larger of that and 0.
double clamp_into(double value, int size)
{
  return std::max(std::min(value, static_cast<double>(size - 1)), 0.0);
}

double origin_entry(const korvane_common::Value & entry, const korvane_common::Value & origin)
{
  if (!(entry.is_number() || entry.is_boolean())) {
    throw std::invalid_argument(
      "map origin needs two numbers, got " + korvane_common::value_repr(origin));
  }
  const double value = korvane_common::to_number(entry);
  if (!std::isfinite(value)) {
    throw std::invalid_argument(
      "map origin holds a number that is not finite: " + korvane_common::value_repr(origin));
  }
  return value;
}

}  // namespace

MapOrigin map_origin(const korvane_common::Value & origin)
{
  if (!origin.is_array() || origin.size() < 2) {
    throw std::invalid_argument(
      "map origin needs two numbers, got " + korvane_common::value_repr(origin));
  }
  return MapOrigin{origin_entry(origin[0], origin), origin_entry(origin[1], origin)};
}

MapPoint image_to_map_frame(
  double img_x, double img_y, double resolution, const MapOrigin & origin, int img_width,
  int img_height)
{
  const double col = clamp_into(img_x, img_width);
  const double row = clamp_into(img_y, img_height);
  const double row_flipped = (img_height - 1) - row;
  const MapPoint point{origin.x + col * resolution, origin.y + row_flipped * resolution};
  // A huge resolution or origin can carry a position past the largest double; such a
  // point must not become a node (its edges could not be measured nor the file written).
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
    throw std::overflow_error(
      "map position of pixel (" + korvane_common::format_general(img_x, 17) + ", " +
      korvane_common::format_general(img_y, 17) + ") is beyond the range of a double");
  }
  return point;
}

PixelPoint map_frame_to_image(
  double mx, double my, double resolution, const MapOrigin & origin, int img_width,
  int img_height)
{
  const double col = (mx - origin.x) / resolution;
  const double row = (img_height - 1) - (my - origin.y) / resolution;
  if (std::isnan(col) || std::isnan(row)) {
    throw std::domain_error("map position is not a number");
  }
  // After the clamp both lie in 0 .. size - 1, so truncation is the floor.
  return PixelPoint{
    static_cast<int>(clamp_into(col, img_width)), static_cast<int>(clamp_into(row, img_height))};
}

PixelPoint map_frame_to_image_half_even(
  double mx, double my, double resolution, const MapOrigin & origin, int img_width,
  int img_height)
{
  // nearbyint rounds in the current mode, which is round-half-even unless changed.
  const double col = std::nearbyint((mx - origin.x) / resolution);
  const double row = (img_height - 1) - std::nearbyint((my - origin.y) / resolution);
  if (std::isnan(col) || std::isnan(row)) {
    throw std::domain_error("map position is not a number");
  }
  // Clamped while still a double, so that no out-of-range value is converted to int.
  return PixelPoint{
    static_cast<int>(clamp_into(col, img_width)), static_cast<int>(clamp_into(row, img_height))};
}

}  // namespace korvane_route_builders
