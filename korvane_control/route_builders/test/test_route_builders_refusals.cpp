// Options that make no sensible graph are refused before any work, by every builder that
// takes them, and waypoints that no clear link joins to the graph are named.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "every_builder.hpp"
#include "scatter_fixtures.hpp"

namespace
{

using route_builders_test::Builder;
using route_builders_test::builders;
using route_builders_test::RunResult;

const Builder & builder_named(const std::string & name)
{
  for (const Builder & builder : builders()) {
    if (name == builder.name) {
      return builder;
    }
  }
  throw std::invalid_argument(name);
}

}  // namespace

TEST(EveryRouteBuilder, RefusesANegativeRobotClearance)
{
  for (const char * clearance : {"-0.01", "-1"}) {
    for (const Builder & builder : builders()) {
      SCOPED_TRACE(std::string(builder.name) + ", --robot-clearance " + clearance);
      scatter_test::TempFolder folder;
      route_builders_test::write_site(folder, route_builders_test::one_room(), {{5, 5}});
      const RunResult run = route_builders_test::run_builder(builder,
          route_builders_test::site_args(folder, {"--robot-clearance", clearance}));
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "ERROR: robot-clearance must be >= 0\n");
      EXPECT_EQ(run.out, "");
      EXPECT_FALSE(std::filesystem::exists(folder / "site.geojson"));
    }
  }
}

// Below the map's resolution the spacing no longer spaces the nodes: the sampling collapses.
TEST(ScatterRouteBuilder, RefusesANodeDistanceBelowTheMapResolution)
{
  const Builder & scatter = builder_named("scatter");
  struct Case
  {
    const char * spacing;  // against the resolution of 0.05 m
    double ratio;
  };
  for (const Case & c : {Case{"0.1", 2}, Case{"0.05", 1}, Case{"0.025", 0.5},
      Case{"5e-11", 1e-9}})
  {
    SCOPED_TRACE(std::string("--min-node-distance ") + c.spacing);
    scatter_test::TempFolder folder;
    // A small room, so that a node on every pixel stays a small graph.
    std::vector<std::string> rows(8, "#" + std::string(8, '.') + "#");
    rows.front() = rows.back() = std::string(10, '#');
    route_builders_test::write_site(folder, rows, {{2, 2}});
    const RunResult run = route_builders_test::run_builder(scatter,
        route_builders_test::site_args(folder,
        {"--min-node-distance", c.spacing, "--robot-clearance", "0"}));
    if (c.ratio >= 1) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(std::filesystem::exists(folder / "site.geojson"));
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "ERROR: min-node-distance must be >= the map resolution of 0.05 m, got " +
      std::string(c.spacing) + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(folder / "site.geojson"));
  }
}

// A waypoint that every candidate link would join through a wall is left without an edge,
// named in a WARNING line of its own and then in the reach warning, which counts from the
// first waypoint that has an edge.
TEST(VoronoiRouteBuilders, LeaveAWaypointWithoutAClearLinkUnlinked)
{
  // A room of 60 x 40 px with a block of wall and a patch of unknown space in it.
  std::vector<std::string> rows(42, "#" + std::string(60, '.') + "#");
  rows.front() = rows.back() = std::string(62, '#');
  for (int r = 5; r < 15; ++r) {
    rows[static_cast<std::size_t>(r)].replace(40, 12, std::string(12, '#'));
    rows[static_cast<std::size_t>(r + 20)].replace(40, 12, std::string(12, '?'));
  }
  for (const char * name : {"topology", "region"}) {
    SCOPED_TRACE(name);
    scatter_test::TempFolder folder;
    route_builders_test::write_site(folder, rows, {});
    scatter_test::write_text(folder / "site.points.yaml",
      "waypoints:\n"
      "  - {name: in_wall, x: 46, y: 10}\n"
      "  - {name: in_unknown, x: 46, y: 30}\n"
      "  - {name: free, x: 20, y: 20}\n"
      "  - {name: outside, x: -30, y: 20}\n");
    const RunResult run =
      route_builders_test::run_builder(builder_named(name), route_builders_test::site_args(folder));
    ASSERT_EQ(run.status, 0) << run.err;
    std::string warnings;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line); ) {
      if (line.rfind("WARNING: ", 0) == 0) {
        warnings += line + "\n";
      }
    }
    EXPECT_EQ(warnings,
      "WARNING: waypoint 'in_wall' has no clear link to the route graph; left unlinked\n"
      "WARNING: waypoint 'in_unknown' has no clear link to the route graph; left unlinked\n"
      "WARNING: waypoint 'outside' has no clear link to the route graph; left unlinked\n"
      "WARNING: 3 of 4 waypoints have no edge or no route from 'free': 'in_wall' (no edge), "
      "'in_unknown' (no edge), 'outside' (no edge)\n");
  }
}
