#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "korvane_region/corridors.hpp"
#include "korvane_region/node_regions.hpp"
#include "korvane_route_builders/thinning.hpp"
#include "korvane_route_builders/voronoi_ridges.hpp"
#include "region_random_skeletons.hpp"
#include "topology_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace kg = korvane_region;
using P = kr::PixelPoint;  // {col, row}

namespace
{

// A skeleton with its region labels in text rows: '#' a corridor pixel, a digit a pixel of
// that region, anything else off the skeleton.
struct Drawing
{
  kr::Grid<std::uint8_t> skeleton;
  kr::Grid<std::int32_t> labels;
};

Drawing draw(const std::vector<std::string> & rows)
{
  const int height = static_cast<int>(rows.size());
  const int width = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  Drawing d{kr::Grid<std::uint8_t>(height, width, 0), kr::Grid<std::int32_t>(height, width, 0)};
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const char ch = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      d.skeleton(r, c) = ch == '#' || (ch >= '1' && ch <= '9');
      d.labels(r, c) = ch >= '1' && ch <= '9' ? ch - '0' : 0;
    }
  }
  return d;
}

std::vector<kg::TracedEdge> trace(const std::vector<std::string> & rows)
{
  const Drawing d = draw(rows);
  return kg::trace_edges_between_regions(d.skeleton, d.labels);
}

std::string text(const std::vector<kg::TracedEdge> & edges)
{
  std::string out;
  for (const kg::TracedEdge & e : edges) {
    out += std::to_string(e.start_region) + "->" + std::to_string(e.end_region) + ":";
    for (const P & p : e.pixel_polyline) {
      out += " (" + std::to_string(p.row) + "," + std::to_string(p.col) + ")";
    }
    out += "\n";
  }
  return out;
}

// The tracing as its rules read: neighbour lists in a map, consumed links as a set of keys.
std::vector<kg::TracedEdge> plain_trace(
  const kr::Grid<std::uint8_t> & skeleton, const kr::Grid<std::int32_t> & labels)
{
  std::map<P, std::vector<P>> neighbours;
  for (int r = 0; r < skeleton.rows(); ++r) {
    for (int c = 0; c < skeleton.cols(); ++c) {
      if (skeleton(r, c) == 0) {
        continue;
      }
      std::vector<P> & list = neighbours[P{c, r}];
      for (const kr::NeighbourOffset & offset : kr::kNeighbourOffsets8) {
        if (skeleton.contains(r + offset.dy, c + offset.dx) &&
          skeleton(r + offset.dy, c + offset.dx) != 0)
        {
          list.push_back(P{c + offset.dx, r + offset.dy});
        }
      }
    }
  }
  const auto key = [](const P & a, const P & b) {return b < a ? std::pair(b, a) : std::pair(a, b);};
  const auto label = [&labels](const P & p) {return labels(p.row, p.col);};
  std::set<std::pair<P, P>> visited;
  std::set<std::pair<int, int>> seen_direct;
  std::vector<kg::TracedEdge> edges;
  for (const auto & [start, list] : neighbours) {  // the map's order is pixel order
    const int start_region = label(start);
    if (start_region <= 0) {
      continue;
    }
    std::vector<P> firsts = list;
    std::sort(firsts.begin(), firsts.end());
    for (const P & first : firsts) {
      const int first_region = label(first);
      if (first_region == start_region || visited.count(key(start, first)) != 0) {
        continue;
      }
      if (first_region > 0) {
        visited.insert(key(start, first));
        if (seen_direct.insert(std::minmax(start_region, first_region)).second) {
          edges.push_back(kg::TracedEdge{start_region, first_region, {}});
        }
        continue;
      }
      P prev = start;
      P current = first;
      std::vector<P> path;
      while (visited.insert(key(prev, current)).second) {
        const int current_region = label(current);
        if (current_region > 0) {
          if (current_region != start_region) {
            edges.push_back(kg::TracedEdge{start_region, current_region,
                kg::remove_consecutive_duplicates(path)});
          }
          break;
        }
        path.push_back(current);
        std::optional<P> next;
        for (const P & candidate : neighbours[current]) {
          if (candidate != prev && label(candidate) > 0 &&
            (!next || std::pair(label(candidate), candidate) < std::pair(label(*next), *next)))
          {
            next = candidate;
          }
        }
        std::array<int, 4> best{};
        for (const P & candidate : next ? std::vector<P>{} : neighbours[current]) {
          if (candidate == prev || visited.count(key(current, candidate)) != 0) {
            continue;
          }
          const int pr = current.row - prev.row;
          const int pc = current.col - prev.col;
          const int nr = candidate.row - current.row;
          const int nc = candidate.col - current.col;
          const std::array<int, 4> score{
            pr * nr + pc * nc, -std::abs(pr * nc - pc * nr), -candidate.row, -candidate.col};
          if (!next || score > best) {
            next = candidate;
            best = score;
          }
        }
        if (!next) {
          break;
        }
        prev = current;
        current = *next;
      }
    }
  }
  return edges;
}

}  // namespace

TEST(RegionCorridors, RecordsPerLayout)
{
  struct Case
  {
    const char * what;
    std::vector<std::string> rows;
    std::string edges;  // "start->end: (row,col) ...", one line per record
  };
  const std::vector<Case> cases = {
    {"empty skeleton", {"....", "...."}, ""},
    {"no labels", {"####", "...."}, ""},
    {"loop without region beside a region",
      {"1.......", "....#...", "...#.#..", "....#..."}, ""},
    {"spur ends before another region", {"11###..."}, ""},
    {"corridor back into its own region", {"11###", "1...#", "1###."}, ""},
    {"one corridor", {"11###22"}, "1->2: (0,2) (0,3) (0,4)\n"},
    // The record starts at the region met first in pixel order, not at the smaller label.
    {"start region first in pixel order", {"22#11"}, "2->1: (0,2)\n"},
    {"regions touching at several pairs", {"1122", "1122"}, "1->2:\n"},
    {"two corridors between the same regions", {".###.", "1...2", ".###."},
      "1->2: (0,1) (0,2) (0,3)\n1->2: (2,1) (2,2) (2,3)\n"},
    {"a walk stops at the first region: 1 to 2, then 2 to 3", {"1##2##3"},
      "1->2: (0,1) (0,2)\n2->3: (0,4) (0,5)\n"},
    // At (0,2) a step could enter region 5 at (0,3) or region 3 at (1,3): region 3 wins. The
    // regions 5 and 3 touch as well.
    {"smaller label wins a shared step", {"1##5", "...3"}, "1->3: (0,1) (0,2)\n5->3:\n"},
    // From the left at (0,3): straight on to (0,4) beats the 45-degree step to (1,4), and
    // (0,4) enters region 2 (the smaller label next to it). The branch through (1,4) is then
    // walked from region 2 into region 3, which region 2 also touches directly.
    {"straight beats 45 degrees", {"1####2", "....#3"},
      "1->2: (0,1) (0,2) (0,3) (0,4)\n2->3: (1,4)\n2->3:\n"},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(text(trace(tc.rows)), tc.edges) << tc.what;
  }
}

TEST(RegionCorridors, EqualPlainReadingOnRandomSkeletons)
{
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int> any_label(-1, 4);
  std::bernoulli_distribution labelled(0.2);
  for (int trial = 0; trial < 400; ++trial) {
    const kr::Grid<std::uint8_t> skeleton = region_test::random_skeleton(random, trial);
    // Half the trials with the node regions of the skeleton, half with labels at random
    // (regions of any shape, several touching, labels of 0 and below among them).
    kr::Grid<std::int32_t> labels(skeleton.rows(), skeleton.cols(), 0);
    if (trial % 2 == 0) {
      kr::Grid<double> clearance(skeleton.rows(), skeleton.cols(), 1.0);
      labels = kg::label_node_regions(skeleton, kr::compute_skeleton_degree(skeleton), clearance)
        .region_labels;
    } else {
      for (std::size_t i = 0; i < labels.size(); ++i) {
        labels.data()[i] = labelled(random) ? any_label(random) : 0;
      }
    }
    EXPECT_EQ(text(kg::trace_edges_between_regions(skeleton, labels)),
      text(plain_trace(skeleton, labels))) << "trial " << trial;
  }
}

TEST(RegionCorridors, ChoiceOfTheNextPixel)
{
  // Corridor pixels around (row 1, col 1), walked into from (1, 0); region 4 at (2, 2) and
  // region 2 at (2, 1).
  const Drawing d = draw({
    "###",
    "###",
    ".24",
  });
  const kg::CorridorTracer tracer(d.skeleton, d.labels);
  const P prev{0, 1};
  const P current{1, 1};
  const P straight{2, 1};
  const P up45{2, 0};
  const P up90{1, 0};
  const P back45{0, 0};
  struct Case
  {
    const char * what;
    std::vector<P> candidates;
    std::optional<P> next;
  };
  const std::vector<Case> cases = {
    {"no candidates", {}, std::nullopt},
    {"straight beats 45 degrees", {up45, straight}, straight},
    {"45 degrees beats 90", {up90, up45}, up45},
    {"90 degrees beats 135", {back45, up90}, up90},
    {"a region beats any direction, the smaller label first", {straight, P{2, 2}, P{1, 2}},
      P{1, 2}},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(tracer.choose_next(prev, current, tc.candidates), tc.next) << tc.what;
  }
  // Equal turns: the smaller pixel (up and to the right against down and to the right).
  EXPECT_GT(kg::CorridorTracer::continuity_score(prev, current, up45),
    kg::CorridorTracer::continuity_score(prev, current, P{2, 2}));
  EXPECT_EQ(kg::CorridorTracer::continuity_score(prev, current, straight),
    (std::array<int, 4>{1, 0, -1, -2}));
}

TEST(RegionCorridors, ConsecutiveDuplicates)
{
  const P a{1, 2};
  const P b{2, 2};
  EXPECT_EQ(kg::remove_consecutive_duplicates(std::vector<P>{a, a, b, a}), (std::vector<P>{a, b, a}));
  EXPECT_EQ(kg::remove_consecutive_duplicates(std::vector<int>{3, 3, 3, 1, 1, 3}),
    (std::vector<int>{3, 1, 3}));
  EXPECT_TRUE(kg::remove_consecutive_duplicates(std::vector<int>{}).empty());
}

TEST(RegionCorridors, ComponentPath)
{
  // A 2 x 3 block (rows 0 and 1, columns 0 to 2) and a separate pixel.
  const std::set<P> block = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {5, 5}};
  struct Case
  {
    const char * what;
    P start;
    P end;
    std::vector<P> path;
  };
  const std::vector<Case> cases = {
    {"start is the end", {1, 1}, {1, 1}, {{1, 1}}},
    {"end outside the set", {0, 0}, {4, 0}, {{0, 0}, {4, 0}}},
    {"end not connected", {0, 0}, {5, 5}, {{0, 0}, {5, 5}}},
    {"straight line", {0, 0}, {2, 0}, {{0, 0}, {1, 0}, {2, 0}}},
    // Two shortest paths; the neighbour order reaches (row 0, col 1) first.
    {"tie decided by the neighbour order", {0, 0}, {2, 1}, {{0, 0}, {1, 0}, {2, 1}}},
    {"start outside the set", {3, 1}, {0, 1}, {{3, 1}, {2, 0}, {1, 0}, {0, 1}}},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(kg::trace_component_path(block, tc.start, tc.end), tc.path) << tc.what;
  }
}
