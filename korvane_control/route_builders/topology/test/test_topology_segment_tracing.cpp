#include <gtest/gtest.h>

#include <cstdlib>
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
  std::set<std::pair<kr::PixelPoint, kr::PixelPoint>> walked;
  std::size_t steps = 0;
  for (const kt::PixelPath & segment :
    kt::trace_topology_segments(trace, kt::compute_skeleton_branch_degree(trace)))
  {
    ASSERT_GE(segment.size(), 2u);
    for (std::size_t i = 1; i < segment.size(); ++i) {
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
          links += kr::PixelPoint{c, r} < n;
        }
      }
    }
  }
  EXPECT_EQ(walked.size(), links);
  EXPECT_EQ(steps, links);
}
