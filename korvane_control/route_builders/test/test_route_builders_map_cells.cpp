// The builders' straight lines in the map's own cells: every edge a builder writes is one the
// route follower's own leg check finds clear on the same map, read back from the file as the
// follower reads it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "every_builder.hpp"
#include "korvane_route_follower/leg_check.hpp"
#include "korvane_route_follower/route_graph.hpp"
#include "scatter_fixtures.hpp"

namespace
{

namespace kr = korvane_route_builders;
namespace kf = korvane_route_follower;
using route_builders_test::Builder;
using route_builders_test::builders;

// A room of 60 x 60 px with a one-pixel wall along its diagonal, pixels meeting only at
// their corners.
std::vector<std::string> diagonal_room()
{
  std::vector<std::string> rows(60, "#" + std::string(58, '.') + "#");
  rows.front() = rows.back() = std::string(60, '#');
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i][i] = '#';
  }
  return rows;
}

// A room of 100 x 80 px crossed by one-pixel walls at shallow, steep and crossing slopes,
// each with an end free to walk round.
std::vector<std::string> bresenham_room()
{
  std::vector<std::string> rows(80, "#" + std::string(98, '.') + "#");
  rows.front() = rows.back() = std::string(100, '#');
  route_builders_test::draw_line(rows, 8, 70, 60, 12);
  route_builders_test::draw_line(rows, 30, 74, 90, 40);
  route_builders_test::draw_line(rows, 50, 1, 92, 28);
  route_builders_test::draw_line(rows, 70, 78, 78, 50);
  return rows;
}

struct Site
{
  const char * name;
  std::vector<std::string> rows;
  std::vector<kr::PixelPoint> waypoints;
};

// The edges of the graph at `graph_path` that `legs` does not find clear, each as
// "(x, y) -> (x, y)"; every LineString counts in the direction it was written and back.
std::vector<std::string> edges_the_leg_check_refuses(
  const std::string & graph_path, const kf::LegCheck & legs, std::size_t & edge_entries)
{
  const kf::RouteGraph graph(graph_path);
  edge_entries = graph.adjacency_entry_count();
  std::vector<std::string> refused;
  for (const kf::NodeId id : graph.node_ids()) {
    const kf::Position from = *graph.position(id);
    for (const kf::Neighbour & neighbour : graph.neighbours(id)) {
      const kf::Position to = *graph.position(neighbour.id);
      if (!legs.is_clear(from, to)) {
        std::ostringstream text;
        text << "(" << from.x << ", " << from.y << ") -> (" << to.x << ", " << to.y << ")";
        refused.push_back(text.str());
      }
    }
  }
  return refused;
}

}  // namespace

// On one-pixel walls, below a pixel of clearance, where no inflation widens a wall beyond
// its own cells: a builder that placed the walls one cell off the follower (as the map
// server reads the image) writes edges the follower's check calls blocked.
TEST(EveryRouteBuilder, WritesOnlyEdgesTheFollowersLegCheckFindsClear)
{
  const Site sites[] = {
    {"the diagonal room", diagonal_room(), {{10, 45}, {20, 52}, {45, 10}, {52, 20}}},
    {"the Bresenham room", bresenham_room(), {{10, 10}, {90, 70}, {40, 40}, {85, 12}, {20, 75}}},
  };
  for (const Site & site : sites) {
    for (const kr::PixelPoint & w : site.waypoints) {
      ASSERT_EQ(site.rows[static_cast<std::size_t>(w.row)][static_cast<std::size_t>(w.col)], '.')
        << site.name << ": waypoint (" << w.col << ", " << w.row << ") not on a free pixel";
    }
  }
  for (const Builder & builder : builders()) {
    // The skeleton of the diagonal room runs along the wall, where the free space on its two
    // sides meets at the wall's corners: there the skeleton builder has no edge to write.
    std::size_t edge_entries = 0;
    for (const Site & site : sites) {
      for (const char * clearance : {"0", "0.02"}) {
        SCOPED_TRACE(std::string(builder.name) + " on " + site.name + " at " + clearance + " m");
        scatter_test::TempFolder folder;
        route_builders_test::write_site(folder, site.rows, site.waypoints);
        const route_builders_test::RunResult run = route_builders_test::run_builder(
          builder, route_builders_test::site_args(
            folder, {"--output", folder / "graph.geojson", "--robot-clearance", clearance}));
        ASSERT_EQ(run.status, 0) << run.err;
        std::size_t entries = 0;
        EXPECT_EQ(edges_the_leg_check_refuses(
            folder / "graph.geojson", kf::LegCheck(folder / "site.yaml"), entries),
          std::vector<std::string>{});
        edge_entries += entries;
      }
    }
    EXPECT_GT(edge_entries, 0u) << builder.name << " wrote no edge at all";
  }
}
