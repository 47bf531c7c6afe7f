// Whether the edges of a written route graph file stay clear of the obstacles they were built
// around: every edge sampled at eighth-pixel steps against the inflated grid, and tested
// against the corners where blocked cells meet diagonally.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvane_common/conversions.hpp"
#include "korvane_common/value.hpp"
#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace route_builders_test
{

namespace kr = korvane_route_builders;

// How far inside a blocked cell a point must lie, in pixels, to count as in it: coordinates
// are written to the millimetre, so a point on a cell's edge may read back a hair beyond it.
inline constexpr double kCellEdgeMargin = 0.05;

// The edges of `document` (a route graph as written) that pass through a blocked cell of
// `inflated`, each as "<start name> -> <end name> (<length> m): <k> of <n> samples blocked".
// The cells lie as a map server reads the image: a pixel spans its position (the map point
// image_to_map_frame gives it) and the next pixel's, right and up. An edge is sampled from its
// start point to its end point at most an eighth of a pixel apart, both ends included; a
// sample counts when it lies more than kCellEdgeMargin inside a blocked cell, or outside the
// map. It also counts once for every
// pair of blocked cells that meet only at a corner and whose centres lie on either side of
// it, with the crossing between its ends: a one-cell diagonal wall has no inside to sample
// between two of its cells.
inline std::vector<std::string> edges_through_obstacles(
  const korvane_common::Value & document, const kr::Grid<float> & inflated, double resolution,
  const kr::MapOrigin & origin)
{
  const int rows = inflated.rows();
  const int cols = inflated.cols();
  const auto blocked = [&](long r, long c) {
      return r < 0 || c < 0 || r >= rows || c >= cols ||
             inflated(static_cast<int>(r), static_cast<int>(c)) >= 0.5f;
    };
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
    // Map metres to cell coordinates: column right, row down from the top of the map.
    const auto col_of = [&](const korvane_common::Value & p) {
        return (p[0].get<double>() - origin.x) / resolution;
      };
    const auto row_of = [&](const korvane_common::Value & p) {
        return rows - (p[1].get<double>() - origin.y) / resolution;
      };
    const double c0 = col_of(ends[0]);
    const double r0 = row_of(ends[0]);
    const double c1 = col_of(ends[1]);
    const double r1 = row_of(ends[1]);
    const double length_px = std::hypot(c1 - c0, r1 - r0);
    const auto samples = static_cast<std::size_t>(std::ceil(8.0 * length_px)) + 1;
    std::size_t blocked_count = 0;
    const auto deep_inside = [](double v) {
        const double part = v - std::floor(v);
        return part > kCellEdgeMargin && part < 1.0 - kCellEdgeMargin;
      };
    for (std::size_t i = 0; i < samples; ++i) {
      const double t = samples == 1 ? 0.0 : static_cast<double>(i) / (samples - 1);
      const double c = c0 + t * (c1 - c0);
      const double r = r0 + t * (r1 - r0);
      const long cell_c = static_cast<long>(std::floor(c));
      const long cell_r = static_cast<long>(std::floor(r));
      const bool outside = cell_c < 0 || cell_r < 0 || cell_c >= cols || cell_r >= rows;
      if (outside || (blocked(cell_r, cell_c) && deep_inside(c) && deep_inside(r))) {
        ++blocked_count;
      }
    }
    // Corners between diagonal pairs of blocked cells, round the cells the samples lie in.
    if (length_px > 0.0) {
      // The signed distance of (c, r) from the edge's line, in pixels.
      const auto side = [&](double pc, double pr) {
          return ((c1 - c0) * (pr - r0) - (r1 - r0) * (pc - c0)) / length_px;
        };
      // Whether the link between two blocked cells' centres a and b crosses the edge between
      // its ends: each separates the other's ends, the edge's ends more than the margin from
      // the link's line.
      const auto crosses = [&](double ac, double ar, double bc, double br) {
          const double link = std::hypot(bc - ac, br - ar);
          const auto link_side = [&](double pc, double pr) {
              return ((bc - ac) * (pr - ar) - (br - ar) * (pc - ac)) / link;
            };
          const double s0 = link_side(c0, r0);
          const double s1 = link_side(c1, r1);
          return side(ac, ar) * side(bc, br) < 0.0 && s0 * s1 < 0.0 &&
                 std::fabs(s0) > kCellEdgeMargin && std::fabs(s1) > kCellEdgeMargin;
        };
      const auto falling = [&](long r, long c) {return blocked(r - 1, c - 1) && blocked(r, c);};
      const auto rising = [&](long r, long c) {return blocked(r - 1, c) && blocked(r, c - 1);};
      std::set<std::pair<long, long>> corners;
      long last_c = -1000000;
      long last_r = -1000000;
      for (std::size_t i = 0; i < samples; ++i) {
        const double t = samples == 1 ? 0.0 : static_cast<double>(i) / (samples - 1);
        const long cell_c = static_cast<long>(std::floor(c0 + t * (c1 - c0)));
        const long cell_r = static_cast<long>(std::floor(r0 + t * (r1 - r0)));
        if (cell_c == last_c && cell_r == last_r) {
          continue;
        }
        last_c = cell_c;
        last_r = cell_r;
        for (long r = cell_r - 1; r <= cell_r + 2; ++r) {
          for (long c = cell_c - 1; c <= cell_c + 2; ++c) {
            if (falling(r, c) || rising(r, c)) {
              corners.emplace(r, c);
            }
          }
        }
      }
      for (const auto & [r, c] : corners) {
        if ((falling(r, c) && crosses(c - 0.5, r - 0.5, c + 0.5, r + 0.5)) ||
          (rising(r, c) && crosses(c + 0.5, r - 0.5, c - 0.5, r + 0.5)))
        {
          ++blocked_count;
        }
      }
    }
    if (blocked_count > 0) {
      const korvane_common::Value & properties = feature["properties"];
      through.push_back(
        names.at(properties["startid"].get<std::size_t>()) + " -> " +
        names.at(properties["endid"].get<std::size_t>()) + " (" +
        korvane_common::to_text(properties["length_m"]) + " m): " +
        std::to_string(blocked_count) + " of " + std::to_string(samples) + " samples blocked");
    }
  }
  return through;
}

}  // namespace route_builders_test
