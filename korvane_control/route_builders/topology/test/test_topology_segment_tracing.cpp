/*
 * Tests how a thinned trace is cut into pixel segments, starting from the trace and the branch
 * degree of its pixels. Small drawings fix the exact segments and their order, and a tangled one
 * is checked for covering each link once. The last test compares the results on random traces with
 * literal_segments, a plain version of the same walk. A change to the walking rules therefore has
 * to be made in both places.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "korvane_route_builders/thinning.hpp"
#include "korvane_topology/segment_tracing.hpp"
#include "korvane_topology/topology_trace.hpp"
#include "topology_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace kt = korvane_topology;
using topology_test::mask_of;

namespace
{

// Segments as lists of (row, col) pairs.
using Rc = std::vector<std::pair<int, int>>;

// Turns the traced segments into plain (row, col) pairs, so that expectations can be read off the
// drawings. The order of segments and pixels is kept, since the cases compare it too.
std::vector<Rc> traced(const std::vector<std::string> & rows)
{
  const kr::Grid<std::uint8_t> trace = mask_of(rows);
  std::vector<Rc> result;
  for (const kt::PixelPath & segment : kt::trace_topology_segments(
      trace, kt::compute_skeleton_branch_degree(trace)))
  {
    Rc pixels;
    for (const kr::PixelPoint & p : segment) {
      pixels.emplace_back(p.row, p.col);
    }
    result.push_back(pixels);
  }
  return result;
}

}  // namespace

TEST(SegmentTracing, SmallTraces)
{
  struct Case
  {
    const char * what;
    std::vector<std::string> trace;
    std::vector<Rc> segments;
  };
  // In the T the walk comes down to (1, 2), which touches (2, 1), (2, 2) and (2, 3); it takes (2,
  // 2) because that is a node. The diagonal links from (1, 2) to both sides remain and become two
  // short segments in the second pass. The closed loop has 8 links, so its segment lists 9 pixels,
  // the first one again at the end. A single pixel has no link and so gives no segment.
  const std::vector<Case> cases = {
    {"empty", {"....", "...."}, {}},
    {"single pixel", {"...", ".#.", "..."}, {}},
    {"two pixels", {"##.", "..."}, {{{0, 0}, {0, 1}}}},
    {"five-pixel line, walked once from its first end", {"..#####."},
      {{{0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}}}},
    {"loop without node pixels, from its first pixel back to it",
      {".##.", "#..#", "#..#", ".##."},
      {{{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 2}, {3, 1}, {2, 0}, {1, 0}, {0, 1}}}},
    {"Y: three segments in junction order",
      {"..#..", "..#..", "..#..", ".#.#.", "#...#"},
      {{{0, 2}, {1, 2}, {2, 2}}, {{2, 2}, {3, 1}, {4, 0}}, {{2, 2}, {3, 3}, {4, 4}}}},
    {"T: node pixels before diagonal side steps, the side links in the second pass",
      {"..#..", "..#..", "#####"},
      {{{0, 2}, {1, 2}, {2, 2}}, {{2, 0}, {2, 1}, {2, 2}}, {{2, 2}, {2, 3}, {2, 4}},
        {{1, 2}, {2, 1}}, {{1, 2}, {2, 3}}}},
    {"two ends joined directly and through a corner",
      {"##", ".#"}, {{{0, 0}, {0, 1}, {1, 1}}, {{0, 0}, {1, 1}}}},
    {"loop from a junction passes through it on to the end of its arm",
      {".###.", "#...#", ".###.", "..#..", "..#.."},
      {{{2, 2}, {2, 1}, {1, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}, {2, 3}, {2, 2}, {3, 2}, {4, 2}},
        {{2, 1}, {3, 2}, {2, 3}}}},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(traced(tc.trace), tc.segments) << tc.what;
  }
}

TEST(SegmentTracing, EveryLinkInExactlyOneSegment)
{
  // A blob of crossing lines: whatever the walks do, each 8-link of the trace is stepped over
  // once in the whole result.
  const std::vector<std::string> rows = {
    "#...#..#", ".#.#..#.", "..#..#..", ".#.##...", "#...#.##", "....#..#"};
  const kr::Grid<std::uint8_t> trace = mask_of(rows);
  // Holds each link in one fixed direction, so walking it back gives the same entry. Repeats
  // vanish here but still count in steps, and that is why both are kept.
  std::set<std::pair<kr::PixelPoint, kr::PixelPoint>> walked;
  std::size_t steps = 0;
  for (const kt::PixelPath & segment :
    kt::trace_topology_segments(trace, kt::compute_skeleton_branch_degree(trace)))
  {
    ASSERT_GE(segment.size(), 2u);
    for (std::size_t i = 1; i < segment.size(); ++i) {
      // Checked before the pair is stored: a jump between pixels that do not touch is not a link
      // of the trace.
      ASSERT_LE(std::abs(segment[i].row - segment[i - 1].row), 1);
      ASSERT_LE(std::abs(segment[i].col - segment[i - 1].col), 1);
      walked.insert(kr::normalized_pixel_link(segment[i - 1], segment[i]));
      ++steps;
    }
  }
  std::size_t links = 0;
  for (int r = 0; r < trace.rows(); ++r) {
    for (int c = 0; c < trace.cols(); ++c) {
      if (trace(r, c)) {
        for (const kr::PixelPoint & n : kt::topology_neighbors(trace, kr::PixelPoint{c, r})) {
          // Each link is met from both of its pixels; the comparison is true for just one of them,
          // so it adds 1 once. PixelPoint takes the column first, unlike the grid's (row, column).
          links += kr::PixelPoint{c, r} < n;
        }
      }
    }
  }
  // Equal sizes here mean no link was left out; equal steps below mean none was walked twice.
  EXPECT_EQ(walked.size(), links);
  EXPECT_EQ(steps, links);
}

namespace
{

// The tracing as the walk is written out: the node and trace pixels listed first, the walked
// links' keys in a set, neighbour and candidate lists from topology_neighbors.
std::vector<kt::PixelPath> literal_segments(
  const kr::Grid<std::uint8_t> & trace, const kr::Grid<std::uint8_t> & degree)
{
  // Nodes are the trace pixels whose degree is not 2, such as ends and junctions. Walks start from
  // them first and stop at them.
  const auto is_node = [&](const kr::PixelPoint & p) {
      return trace(p.row, p.col) != 0 && degree(p.row, p.col) != 2;
    };
  std::vector<kr::PixelPoint> node_pixels;
  std::vector<kr::PixelPoint> trace_pixels;
  // The scan goes row by row, and this order of starts decides the order of the segments in the
  // result.
  for (int r = 0; r < trace.rows(); ++r) {
    for (int c = 0; c < trace.cols(); ++c) {
      if (trace(r, c) != 0) {
        trace_pixels.push_back(kr::PixelPoint{c, r});
        if (is_node(trace_pixels.back())) {
          node_pixels.push_back(trace_pixels.back());
        }
      }
    }
  }
  std::set<std::pair<std::size_t, std::size_t>> visited;
  // The link is normalised first, so both directions share one key and a walked link is closed
  // from either side.
  const auto key = [&](const kr::PixelPoint & a, const kr::PixelPoint & b) {
      const auto [first, second] = kr::normalized_pixel_link(a, b);
      return std::make_pair(trace.index(first.row, first.col), trace.index(second.row, second.col));
    };
  const auto trace_from = [&](const kr::PixelPoint & start, const kr::PixelPoint & first) {
      kt::PixelPath path{start};
      kr::PixelPoint previous = start;
      kr::PixelPoint current = first;
      // The first link is marked before the walk, so a loop that comes back to its start cannot
      // take it again.
      visited.insert(key(start, first));
      while (true) {
        path.push_back(current);
        // The start itself does not stop the walk. A loop leaving the junction (2, 2) in the small
        // traces therefore comes back to it and goes on along the arm through (3, 2) to (4, 2).
        if (current != start && is_node(current)) {
          return path;
        }
        std::vector<kr::PixelPoint> candidates;
        for (const kr::PixelPoint & n : kt::topology_neighbors(trace, current)) {
          if (n != previous && visited.count(key(current, n)) == 0) {
            candidates.push_back(n);
          }
        }
        // Reached at a dead end, or when a loop without nodes is closed and its links are used up.
        if (candidates.empty()) {
          return path;
        }
        std::vector<kr::PixelPoint> node_candidates;
        for (const kr::PixelPoint & n : candidates) {
          if (is_node(n)) {
            node_candidates.push_back(n);
          }
        }
        // A neighbouring node is preferred to other pixels, so a walk does not slip past a
        // junction by a diagonal side step. The smallest point of the pool then makes the choice
        // unique. The pool is never empty, since an empty candidate list has already returned.
        const std::vector<kr::PixelPoint> & pool = node_candidates.empty() ? candidates : node_candidates;
        const kr::PixelPoint next = *std::min_element(pool.begin(), pool.end());
        visited.insert(key(current, next));
        previous = current;
        current = next;
      }
    };
  std::vector<kt::PixelPath> segments;
  // The second pass over the whole trace picks up what walks from nodes leave: loops without a
  // node, and side links that were passed by.
  for (const auto * starts : {&node_pixels, &trace_pixels}) {
    for (const kr::PixelPoint & start : *starts) {
      for (const kr::PixelPoint & n : kt::topology_neighbors(trace, start)) {
        // Tested anew for each neighbour, because a walk just made from this start may have come
        // back over one of its other links.
        if (visited.count(key(start, n)) == 0) {
          segments.push_back(trace_from(start, n));
        }
      }
    }
  }
  return segments;
}

}  // namespace

TEST(SegmentTracing, EqualsTheWalkAsWrittenOnRandomTraces)
{
  // The fixed seed makes the traces the same on each run, so the k printed on failure is enough to
  // find the case again.
  std::mt19937 engine(1913);
  for (int k = 0; k < 60; ++k) {
    // The last argument grows from 0.3 to 0.595 over the 60 rounds, which varies the masks. The
    // sides differ, 24 and 31, so a mix-up of rows and columns would not go unnoticed.
    const kr::Grid<std::uint8_t> trace =
      kt::thin_mask_for_topology(topology_test::random_blobs(engine, 24, 31, 0.3 + 0.005 * k));
    const kr::Grid<std::uint8_t> degree = kt::compute_skeleton_branch_degree(trace);
    // Compares the order of segments and the direction of each walk, not just the set of links
    // covered.
    ASSERT_EQ(kt::trace_topology_segments(trace, degree), literal_segments(trace, degree)) << k;
  }
}
