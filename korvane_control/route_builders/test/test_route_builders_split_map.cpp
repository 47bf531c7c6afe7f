// The free-space builder on a map that a wall cuts in two: its sampling starts again where
// the first sample's growth could not reach, so both parts get their nodes and routes.
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "every_builder.hpp"
#include "korvane_route_follower/route_graph.hpp"
#include "korvane_scatter/random_source.hpp"
#include "korvane_scatter/scatter_route_builder.hpp"
#include "scatter_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace kf = korvane_route_follower;

// A map of 160 x 160 px cut in two by a one-pixel wall from (0, 40) to (158, 119), two
// waypoints on either side. The options make the band the inflation makes of the wall (25 px)
// wider than the free-space sampler's annulus reaches (2 x 10 px), so that its sampling, grown
// from one first sample, cannot cross it: it must start again on the far side. (A run at the
// defaults writes some 450 000 edge entries, too many for twenty seeds under the sanitizers.)
TEST(ScatterRouteBuilder, GivesEachHalfOfASplitMapItsOwnRoutes)
{
  std::vector<std::string> rows(160, std::string(160, '.'));
  route_builders_test::draw_line(rows, 0, 40, 158, 119);
  // Above the wall (row < 40 + col / 2) and below it.
  const std::vector<kr::PixelPoint> waypoints = {{100, 20}, {140, 60}, {20, 120}, {80, 150}};
  const auto above_the_wall = [](const kf::Position & p) {
      const double col = p.x / 0.05;
      const double row = 159.0 - p.y / 0.05;
      return row < 40.0 + col * 79.0 / 158.0;
    };
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    scatter_test::TempFolder folder;
    route_builders_test::write_site(folder, rows, waypoints);
    korvane_scatter::RandomEngine engine(seed);
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(korvane_scatter::run_scatter_route_builder(
        route_builders_test::site_args(folder, {"--min-node-distance", "0.5",
          "--robot-clearance", "0.6"}), out, err, engine), 0) << err.str();
    const kf::RouteGraph graph(folder / "site.geojson");
    // The waypoints are the last four nodes, in file order.
    const std::size_t grid_nodes = graph.node_count() - waypoints.size();
    std::size_t above = 0;
    for (std::size_t id = 0; id < grid_nodes; ++id) {
      above += above_the_wall(*graph.position(static_cast<kf::NodeId>(id))) ? 1 : 0;
    }
    EXPECT_GT(above, 10u);
    EXPECT_GT(grid_nodes - above, 10u);
    const auto route = [&](std::size_t a, std::size_t b) {
        return graph.plan_between(
          static_cast<kf::NodeId>(grid_nodes + a), static_cast<kf::NodeId>(grid_nodes + b));
      };
    EXPECT_TRUE(route(0, 1)) << "no route between the two waypoints above the wall";
    EXPECT_TRUE(route(2, 3)) << "no route between the two waypoints below it";
    EXPECT_FALSE(route(0, 2)) << "a route across the wall";
    EXPECT_FALSE(route(1, 3)) << "a route across the wall";
    // The reach warning names the half that the first waypoint cannot reach.
    EXPECT_NE(err.str().find(
        "WARNING: 2 of 4 waypoints have no edge or no route from 'w1': 'w3', 'w4'\n"),
      std::string::npos) << err.str();
  }
}
