/*
 * Checks straight legs against the site map's occupancy grid and picks the graph node a point can
 * be joined to. The grid is either read from a map file, where a failure becomes an exception with
 * the reader's reason, or handed in ready. Queries convert between map metres and grid cells
 * through the resolution and origin, and leave the grid unchanged. Attaching a point combines
 * these leg checks with the graph's distance search.
 */
#include "korvane_route_follower/leg_check.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "korvane_common/errors.hpp"
#include "korvane_route_builders/segment_check.hpp"

namespace korvane_route_follower
{
namespace kr = korvane_route_builders;

namespace
{

// The reader's ERROR line without its prefix and line break.
std::string reason_of(const std::ostringstream & lines)
{
  std::string text = lines.str();
  const std::string prefix = "ERROR: ";
  if (text.compare(0, prefix.size(), prefix) == 0) {
    text.erase(0, prefix.size());
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text.empty() ? "the map could not be read" : text;
}

}  // namespace

LegCheck::LegCheck(const std::string & map_yaml)
{
  // Both readers report into this stream, which supplies the exception's text when one fails.
  std::ostringstream lines;
  const auto description = kr::load_map_yaml(map_yaml, lines);
  if (!description) {
    throw korvane_common::Error(reason_of(lines));
  }
  // The cells as the graph's builders read them: the fixed thresholds, `negate` as a map
  // server reads it.
  auto grid =
    kr::read_occupancy_grid(description->image_path, lines, kr::fixed_thresholds(*description));
  if (!grid) {
    throw korvane_common::Error(reason_of(lines));
  }
  if (grid->width == 0 || grid->height == 0) {
    throw korvane_common::Error("map image " + description->image_path + " has no cells");
  }
  try {
    origin_ = kr::map_origin(description->origin);
  } catch (const std::invalid_argument & error) {
    throw korvane_common::Error(error.what());
  }
  grid_ = std::move(*grid);
  resolution_ = description->resolution;
}

// Nothing is checked here: the caller must pass a positive resolution, since cell_of divides by
// it.
LegCheck::LegCheck(kr::OccupancyGrid grid, double resolution, kr::MapOrigin origin)
: grid_(std::move(grid)), resolution_(resolution), origin_(origin)
{
}

// Row 0 is the top of the map while y grows upwards, hence the flip. With 100 rows of 0.05 m and
// origin (0, 0), the point (0.12, 0.07) is in row 98, column 2. Rounding down, not towards zero,
// keeps points just left of or below the origin out of the first cells.
LegCheck::Cell LegCheck::cell_of(const Position & p) const
{
  const auto floor_cells = [this](double offset) {
      return static_cast<long long>(std::floor(offset / resolution_));
    };
  return {(grid_.height - 1) - floor_cells(p.y - origin_.y), floor_cells(p.x - origin_.x)};
}

Position LegCheck::middle_of(const Cell & cell) const
{
  return {origin_.x + (static_cast<double>(cell.col) + 0.5) * resolution_,
    origin_.y + (static_cast<double>(grid_.height - 1 - cell.row) + 0.5) * resolution_};
}

std::optional<Position> LegCheck::free_point_near(const Position & p, double reach_m) const
{
  // A value that is not finite cannot be cast to a cell index.
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
    return std::nullopt;
  }
  if (is_clear(p, p)) {
    return p;
  }
  if (!(reach_m > 0.0)) {
    return std::nullopt;
  }
  // Far beyond the map no cell can be near.
  const double span_x = grid_.width * resolution_;
  const double span_y = grid_.height * resolution_;
  // This also keeps a huge coordinate from overflowing the casts in cell_of.
  if (p.x < origin_.x - reach_m || p.x > origin_.x + span_x + reach_m ||
    p.y < origin_.y - reach_m || p.y > origin_.y + span_y + reach_m)
  {
    return std::nullopt;
  }
  const Cell centre = cell_of(p);
  // The extra ring covers a point on the edge of its cell: a reach of 0.3 m over 0.05 m cells
  // scans 7 cells each way.
  const long long cells = static_cast<long long>(std::ceil(reach_m / resolution_)) + 1;
  std::optional<Position> best;
  double best_distance = 0.0;
  for (long long row = centre.row - cells; row <= centre.row + cells; ++row) {
    for (long long col = centre.col - cells; col <= centre.col + cells; ++col) {
      const Position middle = middle_of({row, col});
      // The cell's area reaches within reach_m of p.
      const double half = 0.5 * resolution_;
      // The gap runs to the cell's edge, not its middle: a middle 0.32 m away along one axis
      // leaves 0.295 m with 0.05 m cells. The point returned may therefore lie slightly beyond
      // reach_m.
      const double gap_x = std::max(0.0, std::fabs(p.x - middle.x) - half);
      const double gap_y = std::max(0.0, std::fabs(p.y - middle.y) - half);
      if (std::hypot(gap_x, gap_y) > reach_m) {
        continue;
      }
      const double distance = std::hypot(p.x - middle.x, p.y - middle.y);
      // The distance is compared first, so the map is asked only about cells that would improve
      // the result; of equally near ones the first scanned stays.
      if ((!best || distance < best_distance) && is_clear(middle, middle)) {
        best = middle;
        best_distance = distance;
      }
    }
  }
  return best;
}

bool LegCheck::is_clear(const Position & from, const Position & to) const
{
  return kr::map_segment_is_clear(
    grid_.cells, resolution_, origin_, {from.x, from.y}, {to.x, to.y});
}

GraphAttachment attach_to_graph(
  const RouteGraph & graph, const Position & point, double max_distance, const LegCheck * legs,
  LegDirection direction)
{
  GraphAttachment attachment;
  const auto nearest = graph._nearest(point.x, point.y);
  if (!nearest) {
    return attachment;
  }
  const Position at = *graph.position(*nearest);
  attachment.node = *nearest;
  attachment.distance = std::hypot(at.x - point.x, at.y - point.y);
  // Negated so that a limit that is not a number refuses the point.
  if (!(attachment.distance <= max_distance)) {
    attachment.outcome = GraphAttachment::Outcome::too_far;
    return attachment;
  }
  attachment.outcome = GraphAttachment::Outcome::attached;
  if (!legs) {
    return attachment;
  }
  // The nodes come nearest first, so the first clear leg decides: with the nearest node at 0.4 m
  // behind a wall and a clear one at 0.9 m, the second is taken if the limit allows.
  for (const NodeDistance & candidate : graph.nodes_within(point.x, point.y, max_distance)) {
    const bool clear = direction == LegDirection::point_to_node ?
      legs->is_clear(point, candidate.position) : legs->is_clear(candidate.position, point);
    if (clear) {
      attachment.node = candidate.id;
      attachment.distance = candidate.distance;
      return attachment;
    }
  }
  // Node and distance still describe the nearest node here, so callers must look at the outcome
  // first.
  attachment.outcome = GraphAttachment::Outcome::no_clear_leg;
  return attachment;
}

}  // namespace korvane_route_follower
