// Corridors of the skeleton between node regions: walks from every region pixel along the
// skeleton pixels outside the regions until they reach another region.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "korvane_region/skeleton.hpp"
#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/thinning.hpp"

namespace korvane_region
{

// The key of the undirected link between two pixels, the same whichever way it is walked.
inline constexpr auto normalized_pixel_edge = &korvane_route_builders::normalized_pixel_link;

struct TracedEdge
{
  int start_region = 0;
  int end_region = 0;
  // The corridor's pixels from the start region to the end region, no region pixel among
  // them; empty where the two regions touch directly.
  std::vector<korvane_route_builders::PixelPoint> pixel_polyline;
};

inline bool operator==(const TracedEdge & a, const TracedEdge & b)
{
  return a.start_region == b.start_region && a.end_region == b.end_region &&
         a.pixel_polyline == b.pixel_polyline;
}

// One tracing call: the walks share the links they consume, so that no link is walked twice
// and a corridor is recorded once.
class CorridorTracer
{
public:
  // `region_labels`: > 0 the label of the region holding the pixel, 0 or below none; the
  // shape of `skeleton`.
  CorridorTracer(
    const korvane_route_builders::Grid<std::uint8_t> & skeleton,
    const korvane_route_builders::Grid<std::int32_t> & region_labels);

  // Walks out of every region pixel in pixel order, to each neighbour in pixel order, and
  // returns one record per corridor that reaches another region and one per pair of
  // regions that touch directly, in the order found.
  std::vector<TracedEdge> trace();

  int region_at(const korvane_route_builders::PixelPoint & pixel) const;

  // The next pixel of a walk from `prev_pixel` to `current_pixel`: a candidate in a region
  // (the smallest label, then the smallest pixel) whether or not its link is consumed; else
  // the candidate over an unconsumed link that keeps the direction best
  // (continuity_score); none when neither exists.
  std::optional<korvane_route_builders::PixelPoint> choose_next(
    const korvane_route_builders::PixelPoint & prev_pixel,
    const korvane_route_builders::PixelPoint & current_pixel,
    const std::vector<korvane_route_builders::PixelPoint> & candidates) const;

  // (dot, -cross, -row, -column) of the step into `candidate` against the step into
  // `current_pixel`; choose_next takes the greatest.
  static std::array<int, 4> continuity_score(
    const korvane_route_builders::PixelPoint & prev_pixel,
    const korvane_route_builders::PixelPoint & current_pixel,
    const korvane_route_builders::PixelPoint & candidate);

  // Whether the link between two 8-adjacent skeleton pixels is consumed.
  bool is_visited(
    const korvane_route_builders::PixelPoint & a, const korvane_route_builders::PixelPoint & b)
  const;

private:
  // A pixel the walk may step into, with what the choice of the next pixel reads of it.
  struct Candidate
  {
    korvane_route_builders::PixelPoint pixel;
    int label = 0;
    bool visited = false;  // the link from the current pixel into it is consumed
    std::int32_t index = -1;  // its position among the skeleton pixels
  };
  // choose_next over [first, last): the chosen candidate, or none.
  static const Candidate * choose(
    const korvane_route_builders::PixelPoint & prev_pixel,
    const korvane_route_builders::PixelPoint & current_pixel, const Candidate * first,
    const Candidate * last);

  // The walks run on positions among the skeleton pixels (SkeletonNeighbourMap::pixels()).
  // The bit of the link between skeleton pixels a and b in visited_links_.
  std::pair<std::size_t, int> link_bit(std::int32_t a, std::int32_t b) const;
  bool is_visited(std::int32_t a, std::int32_t b) const;
  // Marks the link consumed; false when it already was.
  bool visit(std::int32_t a, std::int32_t b);
  void walk(int start_region, std::int32_t prev, std::int32_t current);

  const korvane_route_builders::Grid<std::int32_t> & region_labels_;
  SkeletonNeighbourMap neighbours_;
  // Every skeleton pixel with its label, by position.
  struct Site
  {
    korvane_route_builders::PixelPoint pixel;
    std::int32_t label = 0;
  };
  std::vector<Site> sites_;
  // visited_links: per skeleton pixel, one bit per link to a later pixel (right, lower
  // left, down, lower right).
  std::vector<std::uint8_t> visited_links_;
  std::set<std::pair<int, int>> seen_direct_regions_;
  std::vector<TracedEdge> traced_edges_;
  std::vector<korvane_route_builders::PixelPoint> path_;  // the current walk's pixels
};

// CorridorTracer(skeleton, region_labels).trace().
std::vector<TracedEdge> trace_edges_between_regions(
  const korvane_route_builders::Grid<std::uint8_t> & skeleton,
  const korvane_route_builders::Grid<std::int32_t> & region_labels);

// The items in order, each one dropped that equals the item kept just before it.
template<typename T>
std::vector<T> remove_consecutive_duplicates(const std::vector<T> & items)
{
  std::vector<T> kept;
  kept.reserve(items.size());
  for (const T & item : items) {
    if (kept.empty() || !(kept.back() == item)) {
      kept.push_back(item);
    }
  }
  return kept;
}

// A shortest 8-connected path from `start_pixel` to `end_pixel` through `component_pixels`
// (breadth-first, neighbours in the builders' 8-neighbour order), both ends included;
// [start_pixel] when they are equal and [start_pixel, end_pixel] when no path exists.
// `start_pixel` need not be a member.
std::vector<korvane_route_builders::PixelPoint> trace_component_path(
  const std::set<korvane_route_builders::PixelPoint> & component_pixels,
  const korvane_route_builders::PixelPoint & start_pixel,
  const korvane_route_builders::PixelPoint & end_pixel);

}  // namespace korvane_region
