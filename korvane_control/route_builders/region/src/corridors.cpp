#include "korvane_region/corridors.hpp"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <stdexcept>

#include "korvane_route_builders/voronoi_ridges.hpp"

namespace korvane_region
{
namespace kr = korvane_route_builders;

CorridorTracer::CorridorTracer(
  const kr::Grid<std::uint8_t> & skeleton, const kr::Grid<std::int32_t> & region_labels)
: region_labels_(region_labels), neighbours_(skeleton)
{
  if (region_labels.rows() != skeleton.rows() || region_labels.cols() != skeleton.cols()) {
    throw std::invalid_argument("skeleton and region labels differ in shape");
  }
  visited_links_.assign(neighbours_.pixels().size(), 0);
}

int CorridorTracer::region_at(const kr::PixelPoint & pixel) const
{
  return region_labels_(pixel.row, pixel.col);
}

std::pair<std::int32_t, int> CorridorTracer::link_slot(
  const std::pair<kr::PixelPoint, kr::PixelPoint> & key) const
{
  const kr::PixelPoint & a = key.first;
  const kr::PixelPoint & b = key.second;
  // b comes after a and is 8-adjacent to it: (0, +1), (+1, -1), (+1, 0) or (+1, +1) as
  // (row, column) steps.
  const int slot = b.row == a.row ? 0 : 2 + (b.col - a.col);
  return {neighbours_.index_of(a), slot};
}

bool CorridorTracer::is_visited(const kr::PixelPoint & a, const kr::PixelPoint & b) const
{
  const auto [index, slot] = link_slot(normalized_pixel_edge(a, b));
  // A link to a pixel off the skeleton is never walked.
  return index >= 0 && ((visited_links_[static_cast<std::size_t>(index)] >> slot) & 1);
}

bool CorridorTracer::visit(const kr::PixelPoint & a, const kr::PixelPoint & b)
{
  const auto [index, slot] = link_slot(normalized_pixel_edge(a, b));
  std::uint8_t & bits = visited_links_[static_cast<std::size_t>(index)];
  if ((bits >> slot) & 1) {
    return false;
  }
  bits = static_cast<std::uint8_t>(bits | (1u << slot));
  return true;
}

std::array<int, 4> CorridorTracer::continuity_score(
  const kr::PixelPoint & prev_pixel, const kr::PixelPoint & current_pixel,
  const kr::PixelPoint & candidate)
{
  const int prev_dr = current_pixel.row - prev_pixel.row;
  const int prev_dc = current_pixel.col - prev_pixel.col;
  const int next_dr = candidate.row - current_pixel.row;
  const int next_dc = candidate.col - current_pixel.col;
  const int dot = prev_dr * next_dr + prev_dc * next_dc;
  const int cross = std::abs(prev_dr * next_dc - prev_dc * next_dr);
  return {dot, -cross, -candidate.row, -candidate.col};
}

std::optional<kr::PixelPoint> CorridorTracer::choose_next(
  const kr::PixelPoint & prev_pixel, const kr::PixelPoint & current_pixel,
  const std::vector<kr::PixelPoint> & candidates) const
{
  std::optional<kr::PixelPoint> in_region;
  for (const kr::PixelPoint & candidate : candidates) {
    const int label = region_at(candidate);
    if (label > 0 && (!in_region || label < region_at(*in_region) ||
      (label == region_at(*in_region) && candidate < *in_region)))
    {
      in_region = candidate;
    }
  }
  if (in_region) {
    return in_region;
  }
  std::optional<kr::PixelPoint> best;
  std::array<int, 4> best_score{};
  for (const kr::PixelPoint & candidate : candidates) {
    if (is_visited(current_pixel, candidate)) {
      continue;
    }
    const std::array<int, 4> score = continuity_score(prev_pixel, current_pixel, candidate);
    if (!best || score > best_score) {
      best = candidate;
      best_score = score;
    }
  }
  return best;
}

void CorridorTracer::walk(int start_region, kr::PixelPoint prev_pixel, kr::PixelPoint current_pixel)
{
  std::vector<kr::PixelPoint> path;
  std::vector<kr::PixelPoint> candidates;
  while (visit(prev_pixel, current_pixel)) {
    const int current_region = region_at(current_pixel);
    if (current_region > 0) {
      if (current_region != start_region) {
        traced_edges_.push_back(
          TracedEdge{start_region, current_region, remove_consecutive_duplicates(path)});
      }
      return;
    }
    path.push_back(current_pixel);
    candidates.clear();
    for (const kr::PixelPoint & neighbour : neighbours_.neighbours(current_pixel)) {
      if (neighbour != prev_pixel) {
        candidates.push_back(neighbour);
      }
    }
    const std::optional<kr::PixelPoint> next_pixel = choose_next(prev_pixel, current_pixel, candidates);
    if (!next_pixel) {
      return;  // a dead end
    }
    prev_pixel = current_pixel;
    current_pixel = *next_pixel;
  }
}

std::vector<TracedEdge> CorridorTracer::trace()
{
  for (const kr::PixelPoint & start_pixel : neighbours_.pixels()) {
    const int start_region = region_at(start_pixel);
    if (start_region <= 0) {
      continue;
    }
    // The neighbour lists run row by row from the upper left: already in pixel order.
    for (const kr::PixelPoint & first_pixel : neighbours_.neighbours(start_pixel)) {
      const int first_region = region_at(first_pixel);
      if (first_region == start_region || is_visited(start_pixel, first_pixel)) {
        continue;
      }
      if (first_region > 0) {
        visit(start_pixel, first_pixel);
        const std::pair<int, int> direct_key = std::minmax(start_region, first_region);
        if (seen_direct_regions_.insert(direct_key).second) {
          traced_edges_.push_back(TracedEdge{start_region, first_region, {}});
        }
        continue;
      }
      walk(start_region, start_pixel, first_pixel);
    }
  }
  return std::move(traced_edges_);
}

std::vector<TracedEdge> trace_edges_between_regions(
  const kr::Grid<std::uint8_t> & skeleton, const kr::Grid<std::int32_t> & region_labels)
{
  return CorridorTracer(skeleton, region_labels).trace();
}

std::vector<kr::PixelPoint> trace_component_path(
  const std::set<kr::PixelPoint> & component_pixels, const kr::PixelPoint & start_pixel,
  const kr::PixelPoint & end_pixel)
{
  if (start_pixel == end_pixel) {
    return {start_pixel};
  }
  std::map<kr::PixelPoint, std::optional<kr::PixelPoint>> parent{{start_pixel, std::nullopt}};
  std::deque<kr::PixelPoint> queue{start_pixel};
  while (!queue.empty()) {
    const kr::PixelPoint current = queue.front();
    queue.pop_front();
    if (current == end_pixel) {
      break;
    }
    for (const kr::NeighbourOffset & offset : kr::kNeighbourOffsets8) {
      const kr::PixelPoint next{current.col + offset.dx, current.row + offset.dy};
      if (component_pixels.count(next) != 0 && parent.count(next) == 0) {
        parent.emplace(next, current);
        queue.push_back(next);
      }
    }
  }
  if (parent.count(end_pixel) == 0) {
    return {start_pixel, end_pixel};
  }
  std::vector<kr::PixelPoint> path;
  for (std::optional<kr::PixelPoint> p = end_pixel; p; p = parent.at(*p)) {
    path.push_back(*p);
  }
  return {path.rbegin(), path.rend()};
}

}  // namespace korvane_region
