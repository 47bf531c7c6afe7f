/*
 * Traces the corridors of skeleton pixels that run between labelled node regions and, separately,
 * finds a pixel path through one set of pixels. The tracer scans the skeleton in pixel order,
 * leaves each region by its links to pixels outside it, and lets a walk follow the skeleton until
 * it meets a region, a dead end or a link already walked. The record of walked links is shared by
 * the walks, so a corridor traced from one end is not traced again from the other. The path search
 * is breadth-first and uses none of that state.
 */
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
  // Labels are read at the skeleton pixels' own coordinates, so both grids must cover the same
  // pixels.
  if (region_labels.rows() != skeleton.rows() || region_labels.cols() != skeleton.cols()) {
    throw std::invalid_argument("skeleton and region labels differ in shape");
  }
  const std::vector<kr::PixelPoint> & pixels = neighbours_.pixels();
  // The walks read a pixel's place and label together: one record each keeps them in one
  // cache line.
  sites_.reserve(pixels.size());
  // The sites repeat the order of neighbours_.pixels(), so one position indexes the neighbour
  // lists, the sites and the link bits alike.
  for (const kr::PixelPoint & pixel : pixels) {
    sites_.push_back(Site{pixel, region_at(pixel)});
  }
  visited_links_.assign(pixels.size(), 0);
}

int CorridorTracer::region_at(const kr::PixelPoint & pixel) const
{
  return region_labels_(pixel.row, pixel.col);
}

std::pair<std::size_t, int> CorridorTracer::link_bit(std::int32_t a, std::int32_t b) const
{
  // Positions follow pixel order, so the smaller one holds the link's key pixel and the
  // other is 8-adjacent after it: (0, +1), (+1, -1), (+1, 0) or (+1, +1) as (row, column)
  // steps.
  if (b < a) {
    std::swap(a, b);
  }
  const kr::PixelPoint & first = sites_[static_cast<std::size_t>(a)].pixel;
  const kr::PixelPoint & second = sites_[static_cast<std::size_t>(b)].pixel;
  // From row 4, column 7 to row 5, column 6 the slot is 2 + (6 - 7) = 1; straight down gives 2, a
  // step within the row 0. The two pixels must be 8-adjacent, or the slot could name another
  // link's bit.
  const int slot = second.row == first.row ? 0 : 2 + (second.col - first.col);
  return {static_cast<std::size_t>(a), slot};
}

bool CorridorTracer::is_visited(std::int32_t a, std::int32_t b) const
{
  const auto [index, slot] = link_bit(a, b);
  return (visited_links_[index] >> slot) & 1;
}

bool CorridorTracer::is_visited(const kr::PixelPoint & a, const kr::PixelPoint & b) const
{
  const std::int32_t ia = neighbours_.index_of(a);
  const std::int32_t ib = neighbours_.index_of(b);
  // A link to a pixel off the skeleton is never walked.
  return ia >= 0 && ib >= 0 && is_visited(ia, ib);
}

// Marks the link for both directions and tells whether it was unmarked before. walk() ends because
// of this: each further step uses up one of a finite number of links.
bool CorridorTracer::visit(std::int32_t a, std::int32_t b)
{
  const auto [index, slot] = link_bit(a, b);
  std::uint8_t & bits = visited_links_[index];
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
  // Scores compare from left to right. After a step of (0, +1), going on by (0, +1) gives dot 1
  // and cross 0, by (+1, +1) dot 1 and cross 1, so the straight step wins. The negated row and
  // column let the lower row, then the lower column, win a tie.
  return {dot, -cross, -candidate.row, -candidate.col};
}

const CorridorTracer::Candidate * CorridorTracer::choose(
  const kr::PixelPoint & prev_pixel, const kr::PixelPoint & current_pixel,
  const Candidate * first, const Candidate * last)
{
  const Candidate * in_region = nullptr;
  for (const Candidate * c = first; c != last; ++c) {
    // A neighbour inside a region is taken ahead of the straightest step. Walked links are not
    // left out here: if the chosen one was walked before, visit() refuses it and the walk ends
    // without an edge.
    if (c->label > 0 && (!in_region || c->label < in_region->label ||
      (c->label == in_region->label && c->pixel < in_region->pixel)))
    {
      in_region = c;
    }
  }
  if (in_region) {
    return in_region;
  }
  const Candidate * best = nullptr;
  std::array<int, 4> best_score{};
  for (const Candidate * c = first; c != last; ++c) {
    if (c->visited) {
      continue;
    }
    const std::array<int, 4> score = continuity_score(prev_pixel, current_pixel, c->pixel);
    if (!best || score > best_score) {
      best = c;
      best_score = score;
    }
  }
  return best;
}

// Applies the rule of choose() to pixels instead of positions. A candidate off the skeleton counts
// as not visited; an empty list gives no pixel.
std::optional<kr::PixelPoint> CorridorTracer::choose_next(
  const kr::PixelPoint & prev_pixel, const kr::PixelPoint & current_pixel,
  const std::vector<kr::PixelPoint> & candidates) const
{
  std::vector<Candidate> described;
  described.reserve(candidates.size());
  for (const kr::PixelPoint & candidate : candidates) {
    described.push_back(
      Candidate{candidate, region_at(candidate), is_visited(current_pixel, candidate)});
  }
  const Candidate * chosen =
    choose(prev_pixel, current_pixel, described.data(), described.data() + described.size());
  return chosen ? std::optional<kr::PixelPoint>(chosen->pixel) : std::nullopt;
}

void CorridorTracer::walk(int start_region, std::int32_t prev, std::int32_t current)
{
  path_.clear();
  std::array<Candidate, 8> candidates;
  while (visit(prev, current)) {
    const Site & here = sites_[static_cast<std::size_t>(current)];
    if (here.label > 0) {
      // A walk that comes back into the region it left adds no edge. The path holds the corridor's
      // pixels only, without the region pixels at its two ends.
      if (here.label != start_region) {
        traced_edges_.push_back(
          TracedEdge{start_region, here.label, remove_consecutive_duplicates(path_)});
      }
      return;
    }
    path_.push_back(here.pixel);
    std::size_t count = 0;
    const auto k = static_cast<std::size_t>(current);
    for (const std::int32_t * n = neighbours_.neighbours_begin(k); n != neighbours_.neighbours_end(k);
      ++n)
    {
      // On the first step the previous pixel lies in the start region, and choose() prefers region
      // pixels, so offering it would turn the walk straight back.
      if (*n != prev) {
        const Site & next = sites_[static_cast<std::size_t>(*n)];
        candidates[count++] = Candidate{next.pixel, next.label, is_visited(current, *n), *n};
      }
    }
    const Candidate * next = choose(
      sites_[static_cast<std::size_t>(prev)].pixel, here.pixel, candidates.data(),
      candidates.data() + count);
    if (!next) {
      return;  // a dead end
    }
    prev = current;
    current = next->index;
  }
}

std::vector<TracedEdge> CorridorTracer::trace()
{
  for (std::size_t k = 0; k < sites_.size(); ++k) {
    const int start_region = sites_[k].label;
    if (start_region <= 0) {
      continue;
    }
    const auto start = static_cast<std::int32_t>(k);
    // The neighbour lists are in pixel order already.
    for (const std::int32_t * n = neighbours_.neighbours_begin(k); n != neighbours_.neighbours_end(k);
      ++n)
    {
      const int first_region = sites_[static_cast<std::size_t>(*n)].label;
      if (first_region == start_region || is_visited(start, *n)) {
        continue;
      }
      // Touching regions have no corridor pixel between them, so their edge carries an empty list.
      // The ordered key makes 3 to 5 and 5 to 3 the same pair, which is recorded once however many
      // links join the two.
      if (first_region > 0) {
        visit(start, *n);
        const std::pair<int, int> direct_key = std::minmax(start_region, first_region);
        if (seen_direct_regions_.insert(direct_key).second) {
          traced_edges_.push_back(TracedEdge{start_region, first_region, {}});
        }
        continue;
      }
      walk(start_region, start, *n);
    }
  }
  // The edges leave the object while its links stay marked, so a tracer serves a single call.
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
  // The map doubles as the set of reached pixels. The first parent found stays, which gives a path
  // of the fewest steps, a diagonal counting as one.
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
  // Without a connection the result is a plain jump between the two pixels, which need not be
  // adjacent.
  if (parent.count(end_pixel) == 0) {
    return {start_pixel, end_pixel};
  }
  std::vector<kr::PixelPoint> path;
  // The start pixel has no parent, which ends this loop.
  for (std::optional<kr::PixelPoint> p = end_pixel; p; p = parent.at(*p)) {
    path.push_back(*p);
  }
  return {path.rbegin(), path.rend()};
}

}  // namespace korvane_region
