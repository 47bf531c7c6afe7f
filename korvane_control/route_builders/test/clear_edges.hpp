// Whether the edges of a written route graph file stay clear of the obstacles they were built
// around: every edge sampled at quarter-pixel steps against the inflated grid.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane_common/conversions.hpp"
#include "korvane_common/value.hpp"
#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace route_builders_test
{

namespace kr = korvane_route_builders;

// The cells an edge may not enter: those blocked in `inflated` whose eight neighbours are
// blocked too (outside the grid counts as blocked). The builders' segment tests sample a
// segment at pixel steps, each truncating or rounding to its pixel, so a clear edge can
// graze the first blocked cell beside its line; a wall, or the margin the clearance keeps
// round it, lies deeper.
inline kr::Grid<std::uint8_t> deep_blocked_cells(const kr::Grid<float> & inflated)
{
  const int rows = inflated.rows();
  const int cols = inflated.cols();
  const auto blocked = [&](int r, int c) {
      return r < 0 || c < 0 || r >= rows || c >= cols || inflated(r, c) >= 0.5f;
    };
  kr::Grid<std::uint8_t> deep(rows, cols, 0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      bool all = true;
      for (int dr = -1; dr <= 1 && all; ++dr) {
        for (int dc = -1; dc <= 1 && all; ++dc) {
          all = blocked(r + dr, c + dc);
        }
      }
      deep(r, c) = all ? 1 : 0;
    }
  }
  return deep;
}

// Which pixel holds a map point, as a builder sees it: the free-space and skeleton builders
// truncate (a pixel spans its position and the next pixel's), the Voronoi builders round (a
// pixel spans half a pixel round its position).
enum class PixelRule
{
  kTruncated,
  kNearest,
};

// The edges of `document` (a route graph as written) that have a sample on a deep blocked
// cell of `inflated`, each as "<start name> -> <end name> (<length> m): <k> of <n> samples
// blocked". An edge is sampled from its start point to its end point at most a quarter pixel
// apart, both ends included; a sample belongs to the pixel `rule` gives, and one outside the
// map is blocked.
inline std::vector<std::string> edges_through_obstacles(
  const korvane_common::Value & document, const kr::Grid<float> & inflated, double resolution,
  const kr::MapOrigin & origin, PixelRule rule)
{
  // Coordinates are written to the millimetre: a point on a pixel's position may read back a
  // hair below it, and must not truncate to the pixel before.
  const auto pixel = [rule](double v) {
      return rule == PixelRule::kNearest ? std::lround(v) :
             static_cast<long>(std::floor(v + 1e-6));
    };
  const kr::Grid<std::uint8_t> deep = deep_blocked_cells(inflated);
  const int rows = inflated.rows();
  const int cols = inflated.cols();
  std::vector<std::string> names;
  for (const korvane_common::Value & feature : document["features"]) {
    if (feature["geometry"]["type"] == "Point") {
      names.push_back(korvane_common::to_text(feature["properties"]["name"]));
    }
  }
  std::vector<std::string> through;
  for (const korvane_common::Value & feature : document["features"]) {
    if (feature["geometry"]["type"] != "LineString") {
      continue;
    }
    const korvane_common::Value & ends = feature["geometry"]["coordinates"];
    // Map metres to real pixel coordinates: column right, row down from the top row.
    const auto col_of = [&](const korvane_common::Value & p) {
        return (p[0].get<double>() - origin.x) / resolution;
      };
    const auto row_of = [&](const korvane_common::Value & p) {
        return (rows - 1) - (p[1].get<double>() - origin.y) / resolution;
      };
    const double c0 = col_of(ends[0]);
    const double r0 = row_of(ends[0]);
    const double c1 = col_of(ends[1]);
    const double r1 = row_of(ends[1]);
    const auto samples = static_cast<std::size_t>(
      std::ceil(4.0 * std::hypot(c1 - c0, r1 - r0))) + 1;
    std::size_t blocked = 0;
    for (std::size_t i = 0; i < samples; ++i) {
      const double t = samples == 1 ? 0.0 : static_cast<double>(i) / (samples - 1);
      const long c = pixel(c0 + t * (c1 - c0));
      const long r = pixel(r0 + t * (r1 - r0));
      if (c < 0 || r < 0 || c >= cols || r >= rows ||
        deep(static_cast<int>(r), static_cast<int>(c)) != 0)
      {
        ++blocked;
      }
    }
    if (blocked > 0) {
      const korvane_common::Value & properties = feature["properties"];
      through.push_back(
        names.at(properties["startid"].get<std::size_t>()) + " -> " +
        names.at(properties["endid"].get<std::size_t>()) + " (" +
        korvane_common::to_text(properties["length_m"]) + " m): " + std::to_string(blocked) +
        " of " + std::to_string(samples) + " samples blocked");
    }
  }
  return through;
}

}  // namespace route_builders_test
