// The site drive's short selection on simulated time: ordinary goals on the sample site reach
// their goals by the true pose, and the fault rows end as they must. And, on a corridor of
// their own, the rule its sparse layouts hang their tags by and how far a slip carries a robot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "scatter_fixtures.hpp"
#include "rclcpp/rclcpp.hpp"
#include "site_drive/site_drive.hpp"
#include "site_drive/site_world.hpp"

namespace
{

constexpr double kPi = 3.14159265358979323846;

}  // namespace

TEST(SiteDrive, ShortSelectionPasses)
{
  site_drive::RunOptions options = site_drive::short_run({});
  options.sample_dir = KORVANE_SAMPLE_SITE_DIR;
  std::ostringstream out;
  const bool passed = site_drive::run_site_drive(options, out);
  EXPECT_TRUE(passed) << out.str();
  std::cout << out.str();
}

namespace
{

// A corridor 20 m long and 2 m wide (x 1 to 21, y 1 to 3) in cells of 5 cm; 2 m of its north
// wall (x 14 to 16) are unknown cells, and a closed room lies north of it behind a 1.2 m wall.
// Written into `folder` as corridor.yaml with its image.
void write_corridor(const scatter_test::TempFolder & folder)
{
  std::vector<std::string> rows;
  for (int row = 0; row < 120; ++row) {
    std::string cells;
    for (int col = 0; col < 480; ++col) {
      const double x = (col + 0.5) * 0.05;
      const double y = (119 - row + 0.5) * 0.05;
      const bool corridor = x > 1.0 && x < 21.0 && y > 1.0 && y < 3.0;
      const bool room = x > 5.0 && x < 10.0 && y > 4.2 && y < 5.5;
      const bool unknown = x > 14.0 && x < 16.0 && y > 3.0 && y < 3.3;
      cells += corridor || room ? '.' : unknown ? '?' : '#';
    }
    rows.push_back(cells);
  }
  scatter_test::write_pgm(folder / "corridor.pgm", rows);
  scatter_test::write_text(
    folder / "corridor.yaml", "image: corridor.pgm\nresolution: 0.05\norigin: [0.0, 0.0, 0.0]\n");
}

}  // namespace

// The corridor with a graph along its middle. The tags hang on the corridor's walls only, one
// every 4 m of wall, never on the unknown cells, every one on a face flat for its width.
TEST(SiteDrive, SparseTagsHangOneEverySpacingAlongTheDrivenWalls)
{
  scatter_test::TempFolder folder;
  write_corridor(folder);
  std::string features;
  for (int i = 0; i < 10; ++i) {
    features += std::string(i ? ", " : "") + R"({"properties": {"id": )" + std::to_string(i) +
      R"(}, "geometry": {"type": "Point", "coordinates": [)" + std::to_string(1.5 + 2 * i) +
      ", 2.0]}}";
  }
  for (int i = 0; i + 1 < 10; ++i) {
    features += R"(, {"properties": {"startid": )" + std::to_string(i) + R"(, "endid": )" +
      std::to_string(i + 1) + R"(, "length_m": 2.0}, "geometry": {"type": "LineString"}})";
  }
  scatter_test::write_text(folder / "corridor.geojson", "{\"features\": [" + features + "]}");
  const site_drive::SiteMap map(folder / "corridor.yaml");
  const korvane_route_follower::RouteGraph graph(folder / "corridor.geojson");

  const auto tags = site_drive::tags_along_walls(map, graph, 4.0);
  // 42 m of wall (both sides, both ends) less the 2 m of unknown cells.
  EXPECT_GE(tags.size(), 9u);
  EXPECT_LE(tags.size(), 11u);
  std::vector<double> south;
  for (const auto & tag : tags) {
    const auto & p = tag.pose;
    const bool on_south = std::fabs(p.y - 1.0) < 1e-9 && std::fabs(p.yaw - kPi / 2) < 1e-9;
    const bool on_north = std::fabs(p.y - 3.0) < 1e-9 && std::fabs(p.yaw + kPi / 2) < 1e-9;
    const bool on_ends = (std::fabs(p.x - 1.0) < 1e-9 && std::fabs(p.yaw) < 1e-9) ||
      (std::fabs(p.x - 21.0) < 1e-9 && std::fabs(std::fabs(p.yaw) - kPi) < 1e-9);
    EXPECT_TRUE(on_south || on_north || on_ends) <<
      "tag " << tag.id << " at (" << p.x << ", " << p.y << ", " << p.yaw << ")";
    // On the north wall no tag reaches the unknown cells with its 0.16 m.
    EXPECT_FALSE(on_north && p.x > 13.9 && p.x < 16.1) << "tag " << tag.id << " at x " << p.x;
    // Flat for the tag's width: never at a corner.
    EXPECT_TRUE((p.x > 1.05 && p.x < 20.95) || on_ends) << "tag " << tag.id << " at x " << p.x;
    if (on_south) {
      south.push_back(p.x);
    }
  }
  std::sort(south.begin(), south.end());
  ASSERT_GE(south.size(), 4u);
  for (std::size_t i = 1; i < south.size(); ++i) {
    EXPECT_NEAR(south[i] - south[i - 1], 4.0, 0.15) << "between " << south[i - 1] << " and " <<
      south[i];
  }
}

// A slip carries the robot along its heading as far as free floor goes: the whole way in the
// corridor's length, short of the wall towards its end or its side, and nowhere when the next
// cell is the wall.
TEST(SiteDrive, ASlipStopsShortOfAWall)
{
  scatter_test::TempFolder folder;
  write_corridor(folder);
  const site_drive::SiteMap map(folder / "corridor.yaml");
  const struct
  {
    const char * what;
    site_drive::PlanarPose from;
    double distance;
    double x;
    double y;
  } cases[] = {
    {"along the corridor", {5.0, 2.0, 0.0}, 1.2, 6.2, 2.0},
    {"backwards along it", {5.0, 2.0, 0.0}, -1.2, 3.8, 2.0},
    {"backwards towards its west end", {1.5, 2.0, 0.0}, -1.2, 1.0, 2.0},
    {"towards the south wall", {5.0, 1.5, -kPi / 2}, 1.2, 5.0, 1.0},
    {"from a cell beside the wall", {1.02, 2.0, kPi}, 1.2, 1.02, 2.0},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    const site_drive::PlanarPose at = site_drive::slipped(map, c.from, c.distance);
    EXPECT_NEAR(at.x, c.x, 0.026);
    EXPECT_NEAR(at.y, c.y, 0.026);
    EXPECT_EQ(at.yaw, c.from.yaw);
    EXPECT_FALSE(map.occupied(at.x, at.y));
  }
}

// After a goal, an operator carries the robot back to the start with its nodes running: the
// wheels never turned, so the fix still puts it where the goal left it, metres away. The
// localization finds itself lost there and takes a new fix from the start's tags, and the same
// goal driven again from the start ends where it should.
TEST(SiteDrive, ACarriedRobotFindsItselfAndDrivesOn)
{
  scatter_test::TempFolder folder;
  const site_drive::Site site =
    site_drive::make_sample_site(KORVANE_SAMPLE_SITE_DIR, "scatter", folder.path().string(), 1);
  const auto away = [&](const site_drive::Position & p) {
      return std::hypot(p.x - site.start.x, p.y - site.start.y);
    };
  const auto goal = std::find_if(
    site.goal_spots.begin(), site.goal_spots.end(),
    [&](const site_drive::Position & p) {return away(p) >= 2.5 && away(p) <= 4.0;});
  ASSERT_NE(goal, site.goal_spots.end());
  rclcpp::init(0, nullptr);
  site_drive::install_log_tally(false);
  {
    site_drive::EpisodeSetup setup;
    setup.site = &site;
    setup.start = site.start;
    setup.folder = folder.path().string();
    site_drive::Episode episode(setup);
    const site_drive::PlanarPose target{goal->x, goal->y, 0.0};
    const site_drive::GoalRecord first = episode.drive(target);
    ASSERT_EQ(first.outcome, site_drive::Outcome::succeeded);

    EXPECT_TRUE(episode.carry_to(site.start));
    const site_drive::PlanarPose there = episode.true_pose();
    EXPECT_NEAR(there.x, site.start.x, 1e-9);
    EXPECT_NEAR(there.y, site.start.y, 1e-9);

    const site_drive::GoalRecord again = episode.drive(target);
    EXPECT_EQ(again.outcome, site_drive::Outcome::succeeded);
    EXPECT_LE(again.true_error_m, 0.3);
    EXPECT_EQ(again.wall_entries, 0);
  }
  site_drive::uninstall_log_tally();
  rclcpp::shutdown();
}
