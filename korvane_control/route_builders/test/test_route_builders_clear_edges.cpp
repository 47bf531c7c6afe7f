// Every edge that a builder writes stays clear of the obstacles, inflated by its clearance:
// on the sample site, on generated layouts and on a comb of spurs, read back from the file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "clear_edges.hpp"
#include "every_builder.hpp"
#include "generated_layouts.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_route_builders/inflation.hpp"
#include "korvane_route_builders/map_description.hpp"
#include "scatter_fixtures.hpp"

namespace
{

namespace kr = korvane_route_builders;
using route_builders_test::Builder;
using route_builders_test::builders;
using route_builders_test::RunResult;

constexpr double kResolution = 0.05;

// The occupancy grid of text rows: '#' occupied, '?' unknown, '.' free.
kr::Grid<float> occupancy_of(const std::vector<std::string> & rows)
{
  kr::Grid<float> cells(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), 0.0f);
  for (int r = 0; r < cells.rows(); ++r) {
    for (int c = 0; c < cells.cols(); ++c) {
      const char v = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      cells(r, c) = v == '#' ? 1.0f : (v == '?' ? 0.5f : 0.0f);
    }
  }
  return cells;
}

// The edges of the graph that `args` make `builder` write, through obstacles of `occupancy`
// inflated by `clearance_m`.
std::vector<std::string> edges_through_obstacles(
  const Builder & builder, const scatter_test::TempFolder & folder, const std::string & yaml,
  const std::string & points, const kr::Grid<float> & occupancy, double clearance_m,
  const kr::MapOrigin & origin, const std::vector<std::string> & more = {})
{
  const std::string output = folder / "graph.geojson";
  std::vector<std::string> args = {"--map-yaml", yaml, "--waypoints", points, "--output",
    output};
  args.insert(args.end(), more.begin(), more.end());
  const RunResult run = route_builders_test::run_builder(builder, args);
  EXPECT_EQ(run.status, 0) << run.err;
  std::ostringstream ignored;
  const kr::Grid<float> inflated = kr::inflate_obstacles(occupancy, kResolution, clearance_m,
      ignored);
  return route_builders_test::edges_through_obstacles(
    korvane_common::parse_json(scatter_test::read_text(output)), inflated, kResolution, origin);
}

// The options a builder runs with here: the free-space builder at a node distance of 0.4 m,
// since at its default of 0.2 m it joins every node to all others within 5 m (on the sample
// site some 137 000 edges), too many for a test under the sanitizers.
std::vector<std::string> test_options(const Builder & builder)
{
  if (std::string(builder.name) == "scatter") {
    return {"--min-node-distance", "0.4"};
  }
  return {};
}

}  // namespace

TEST(EveryRouteBuilder, WritesNoEdgeThroughAnObstacleOnTheSampleSite)
{
  const std::string site = KORVANE_SAMPLE_SITE_DIR;
  std::ostringstream ignored;
  const std::optional<kr::OccupancyGrid> occupancy =
    kr::load_occupancy_grid(site + "/sample_site.pgm", ignored);
  ASSERT_TRUE(occupancy);
  struct Run
  {
    const char * builder;
    std::vector<std::string> options;
  };
  const std::vector<Run> runs = {{"scatter", {}}, {"skeleton", {}}, {"topology", {}},
    {"region", {}}, {"region", {"--prune-leaves"}}, {"region", {"--low-degree-node-stride", "1"}}};
  for (const Run & run : runs) {
    for (const Builder & builder : builders()) {
      if (std::string(builder.name) != run.builder) {
        continue;
      }
      SCOPED_TRACE(std::string(builder.name) + " " + testing::PrintToString(run.options));
      scatter_test::TempFolder folder;
      std::vector<std::string> options = test_options(builder);
      options.insert(options.end(), run.options.begin(), run.options.end());
      EXPECT_EQ(edges_through_obstacles(builder, folder, site + "/sample_site.yaml",
        site + "/sample_site.points.yaml", occupancy->cells, builder.default_clearance_m,
        kr::MapOrigin{-0.5, -0.5}, options), std::vector<std::string>{});
    }
  }
}

TEST(EveryRouteBuilder, WritesNoEdgeThroughAnObstacleOnGeneratedLayouts)
{
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    const route_builders_test::Layout layout = route_builders_test::generated_layout(seed);
    const kr::Grid<float> occupancy = occupancy_of(layout.rows);
    for (const Builder & builder : builders()) {
      SCOPED_TRACE(std::string(builder.name) + ", layout " + std::to_string(seed));
      scatter_test::TempFolder folder;
      route_builders_test::write_site(folder, layout.rows, layout.waypoints);
      EXPECT_EQ(edges_through_obstacles(builder, folder, folder / "site.yaml",
        folder / "site.points.yaml", occupancy, builder.default_clearance_m,
        kr::MapOrigin{0.0, 0.0}, test_options(builder)), std::vector<std::string>{});
    }
  }
}

// A room with a comb of eight short teeth hanging from its top wall and a few specks of one
// or two pixels. At a clearance of 0.1 m the ridges into the gaps between the teeth fuse
// into one wide node region whose clearest pixel, in the middle of the room, sees the
// corridor it starts towards the east only across the speck at columns 50 and 51.
TEST(EveryRouteBuilder, WritesNoEdgeThroughAnObstacleBesideAComb)
{
  std::vector<std::string> rows(27, "#" + std::string(59, '.') + "#");
  rows.front() = rows.back() = std::string(61, '#');
  for (int tooth = 0; tooth < 8; ++tooth) {
    rows[1][static_cast<std::size_t>(3 + 5 * tooth)] = '#';
    rows[2][static_cast<std::size_t>(3 + 5 * tooth)] = '#';
  }
  rows[9].replace(55, 2, "##");
  rows[12][7] = '#';
  rows[12][16] = '#';
  rows[16].replace(50, 2, "##");
  const kr::Grid<float> occupancy = occupancy_of(rows);
  for (const Builder & builder : builders()) {
    SCOPED_TRACE(builder.name);
    scatter_test::TempFolder folder;
    route_builders_test::write_site(folder, rows, {{57, 13}, {4, 24}});
    std::vector<std::string> options = test_options(builder);
    options.insert(options.end(), {"--robot-clearance", "0.1"});
    EXPECT_EQ(edges_through_obstacles(builder, folder, folder / "site.yaml",
      folder / "site.points.yaml", occupancy, 0.1, kr::MapOrigin{0.0, 0.0}, options),
      std::vector<std::string>{});
  }
}

// A diagonal wall one pixel thick, its pixels meeting only at their corners, between two
// waypoints: below one pixel of clearance nothing spreads it, and every builder must still
// see it as a wall.
TEST(EveryRouteBuilder, WritesNoEdgeThroughADiagonalWallOnePixelThick)
{
  std::vector<std::string> rows(60, "#" + std::string(58, '.') + "#");
  rows.front() = rows.back() = std::string(60, '#');
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i][i] = '#';
  }
  const kr::Grid<float> occupancy = occupancy_of(rows);
  for (const double clearance : {0.0, 0.02, 0.05}) {
    for (const Builder & builder : builders()) {
      SCOPED_TRACE(std::string(builder.name) + " at " + std::to_string(clearance) + " m");
      scatter_test::TempFolder folder;
      route_builders_test::write_site(folder, rows, {{10, 45}, {45, 10}});
      std::vector<std::string> options = test_options(builder);
      options.insert(options.end(), {"--robot-clearance", std::to_string(clearance)});
      EXPECT_EQ(edges_through_obstacles(builder, folder, folder / "site.yaml",
        folder / "site.points.yaml", occupancy, clearance, kr::MapOrigin{0.0, 0.0}, options),
        std::vector<std::string>{});
    }
  }
}

// The checker itself: a one-pixel wall and the corner between two diagonal wall pixels stop
// an edge; running along a wall's face or past a single corner does not.
TEST(ClearEdgeChecker, SeesWallsOnePixelThick)
{
  // 10 x 6 pixels of 1 m, origin (0, 0): a wall at column 3 (rows 1 to 4) and two pixels
  // (6, 2) and (7, 3) that meet only at a corner. Row r spans y from 5 - r to 6 - r.
  const kr::Grid<float> grid = occupancy_of({
      "..........",
      "...#......",
      "...#..#...",
      "...#...#..",
      "...#......",
      "..........",
    });
  struct Case
  {
    const char * what;
    double x0, y0, x1, y1;  // map metres
    bool through;
  };
  const Case cases[] = {
    {"across the straight wall", 1.5, 3.5, 5.5, 3.5, true},
    {"through the corner between the diagonal pixels", 6.5, 2.5, 7.5, 3.5, true},
    {"beside the diagonal pixels", 5.5, 0.5, 9.5, 0.5, false},
    {"along the straight wall's face", 4.0, 1.5, 4.0, 4.5, false},
    {"past the straight wall's lowest corner", 2.5, 1.5, 3.5, 0.5, false},
  };
  for (const Case & c : cases) {
    const std::string text =
      R"({"features": [)"
      R"({"type": "Feature", "geometry": {"type": "Point", "coordinates": [0, 0]},)"
      R"( "properties": {"name": "a"}},)"
      R"({"type": "Feature", "geometry": {"type": "Point", "coordinates": [0, 0]},)"
      R"( "properties": {"name": "b"}},)"
      R"({"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[)" +
      std::to_string(c.x0) + ", " + std::to_string(c.y0) + "], [" + std::to_string(c.x1) +
      ", " + std::to_string(c.y1) + R"(]]}, "properties": {"startid": 0, "endid": 1,)"
      R"( "length_m": 1.0}}]})";
    const std::vector<std::string> through = route_builders_test::edges_through_obstacles(
      korvane_common::parse_json(text), grid, 1.0, kr::MapOrigin{0.0, 0.0});
    EXPECT_EQ(!through.empty(), c.through) << c.what;
  }
}
