#include "korvane_topology/segment_tracing.hpp"

#include "korvane_route_builders/voronoi_ridges.hpp"

namespace korvane_topology
{
namespace kr = korvane_route_builders;

namespace
{

// The state of one tracing: the trace, its node pixels and the links walked so far. A walked
// link is one bit per direction (in kNeighbourOffsets8 order, which is ascending pixel order)
// at both of its pixels: a set of link keys in a byte per pixel, so that a walk tests its
// links next to each other in memory instead of all over a hash table.
class SegmentTracer
{
public:
  SegmentTracer(const kr::Grid<std::uint8_t> & topology_trace, const kr::Grid<std::uint8_t> & degree)
  : trace_(topology_trace), degree_(degree), walked_(topology_trace.rows(), topology_trace.cols(), 0)
  {
  }

  // Walks from `start` along every unwalked link, in neighbour order.
  void trace_from_pixel(const kr::PixelPoint & start, std::vector<PixelPath> & segments)
  {
    for (int k = 0; k < 8; ++k) {
      if (on_trace(step(start, k)) && !walked(start, k)) {
        segments.push_back(trace_from(start, k));
      }
    }
  }

  bool is_node(const kr::PixelPoint & p) const
  {
    return trace_(p.row, p.col) != 0 && degree_(p.row, p.col) != 2;
  }

private:
  static kr::PixelPoint step(const kr::PixelPoint & p, int k)
  {
    return kr::PixelPoint{p.col + kr::kNeighbourOffsets8[k].dx, p.row + kr::kNeighbourOffsets8[k].dy};
  }

  bool on_trace(const kr::PixelPoint & p) const
  {
    return trace_.contains(p.row, p.col) && trace_(p.row, p.col) != 0;
  }

  bool walked(const kr::PixelPoint & p, int k) const
  {
    return (walked_(p.row, p.col) >> k & 1) != 0;
  }

  // The link from `p` in direction k, marked at both ends (the opposite direction is 7 - k).
  void mark(const kr::PixelPoint & p, int k)
  {
    const kr::PixelPoint q = step(p, k);
    walked_(p.row, p.col) |= static_cast<std::uint8_t>(1 << k);
    walked_(q.row, q.col) |= static_cast<std::uint8_t>(1 << (7 - k));
  }

  // The segment from `start` through its neighbour in direction `first`: on until a node pixel
  // other than the start, or until no unwalked link goes on; a node pixel wins every choice,
  // then the smaller pixel.
  PixelPath trace_from(const kr::PixelPoint & start, int first)
  {
    PixelPath path{start};
    kr::PixelPoint previous = start;
    kr::PixelPoint current = step(start, first);
    mark(start, first);
    while (true) {
      path.push_back(current);
      if (current != start && is_node(current)) {
        return path;
      }
      // Neighbours come in pixel order, so the first node candidate, or else the first
      // candidate, is the smallest one.
      int next = -1;
      bool next_is_node = false;
      for (int k = 0; k < 8; ++k) {
        const kr::PixelPoint candidate = step(current, k);
        if (!on_trace(candidate) || candidate == previous || walked(current, k)) {
          continue;
        }
        const bool candidate_is_node = is_node(candidate);
        if (next < 0 || (candidate_is_node && !next_is_node)) {
          next = k;
          next_is_node = candidate_is_node;
        }
      }
      if (next < 0) {
        return path;
      }
      mark(current, next);
      previous = current;
      current = step(current, next);
    }
  }

  const kr::Grid<std::uint8_t> & trace_;
  const kr::Grid<std::uint8_t> & degree_;
  kr::Grid<std::uint8_t> walked_;
};

}  // namespace

std::vector<PixelPath> trace_topology_segments(
  const kr::Grid<std::uint8_t> & topology_trace, const kr::Grid<std::uint8_t> & degree)
{
  SegmentTracer tracer(topology_trace, degree);
  std::vector<PixelPath> segments;
  // First from the node pixels, then from every trace pixel, each in row-major order.
  for (const bool nodes_only : {true, false}) {
    for (int r = 0; r < topology_trace.rows(); ++r) {
      const std::uint8_t * line = topology_trace.row(r);
      for (int c = 0; c < topology_trace.cols(); ++c) {
        const kr::PixelPoint p{c, r};
        if (line[c] != 0 && (!nodes_only || tracer.is_node(p))) {
          tracer.trace_from_pixel(p, segments);
        }
      }
    }
  }
  return segments;
}

}  // namespace korvane_topology
