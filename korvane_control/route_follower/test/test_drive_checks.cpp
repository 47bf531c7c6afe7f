// The plain checks of the route follower's driving: the pose-jump test, the progress rule, the
// leg check on the site map and where a point joins the route graph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_route_follower/drive_checks.hpp"
#include "korvane_route_follower/leg_check.hpp"
#include "korvane_route_follower/route_graph.hpp"
#include "scatter_fixtures.hpp"

namespace rf = korvane_route_follower;
using rf::PlanarPose;
using rf::Position;

namespace
{

constexpr std::int64_t kSecond = 1'000'000'000;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(PoseJumpTest, FlagsOnlyMovesBeyondTheGate)
{
  struct Case
  {
    const char * what;
    std::vector<PlanarPose> readings;
    // The index of the reading that jumps, if one does.
    std::optional<std::size_t> jump_at;
    double moved = 0.0;
  };
  const std::vector<Case> cases = {
    {"driving in small steps", {{0, 0, 0}, {0.01, 0, 0}, {0.02, 0.01, 0.1}, {0.5, 0.5, 0}}, {}},
    {"exactly the gate is no jump", {{0, 0, 0}, {0.75, 0, 0}}, {}},
    {"a re-acquired fix 2 m off", {{0, 0, 0}, {0.01, 0, 0}, {0.01, 2, 0}}, 2, 2.0},
    {"a turn alone is no jump", {{1, 1, 0}, {1, 1, 3.0}}, {}},
    {"a NaN reading is no jump to plan around", {{0, 0, 0}, {kNaN, 0, 0}, {0.1, 0, 0}}, {}},
  };
  for (const Case & c : cases) {
    rf::PoseJumpTest test(0.75);
    std::optional<std::size_t> at;
    double moved = 0.0;
    for (std::size_t i = 0; i < c.readings.size(); ++i) {
      if (const auto jump = test.jumped(c.readings[i])) {
        EXPECT_FALSE(at) << c.what << ": jumped twice";
        at = i;
        moved = *jump;
      }
    }
    EXPECT_EQ(at, c.jump_at) << c.what;
    EXPECT_NEAR(moved, c.moved, 1e-12) << c.what;
  }
  // The reading after a jump is compared with the jumped pose; a restart sets the reference.
  rf::PoseJumpTest test(0.75);
  EXPECT_FALSE(test.jumped({0, 0, 0}));
  EXPECT_TRUE(test.jumped({5, 0, 0}));
  EXPECT_FALSE(test.jumped({5.1, 0, 0}));
  test.restart({-3, 0, 0});
  EXPECT_TRUE(test.jumped({5.1, 0, 0}));
}

TEST(ProgressRule, AbortsOnlyACommandedRobotThatStaysPut)
{
  struct Step
  {
    double at_s;
    PlanarPose pose;
    bool commanded;  // false: a step without a motion command
  };
  struct Case
  {
    const char * what;
    std::vector<Step> steps;
    std::optional<double> stalled_at_s;
  };
  const auto held = [](double from, double to, PlanarPose pose) {
      std::vector<Step> steps;
      for (double t = from; t <= to + 1e-9; t += 0.5) {
        steps.push_back({t, pose, true});
      }
      return steps;
    };
  const auto join = [](std::vector<Step> a, const std::vector<Step> & b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
  const std::vector<Case> cases = {
    {"held for 12 s", held(0, 12, {1, 1, 0}), 10.0},
    {"held for 8 s", held(0, 8, {1, 1, 0}), std::nullopt},
    {"creeping 0.04 m in all", join(held(0, 5, {0, 0, 0}), held(5.5, 10, {0.04, 0, 0})), 10.0},
    {"moving 0.05 m starts afresh", join(held(0, 5, {0, 0, 0}), held(5.5, 14, {0.05, 0, 0})),
      std::nullopt},
    {"turning 0.1 rad starts afresh", join(held(0, 9, {0, 0, 3.1}), held(9.5, 18, {0, 0, -3.083})),
      std::nullopt},
    // Across the wrap at pi the turn is 0.0832 rad: not enough.
    {"a small turn across pi", join(held(0, 5, {0, 0, 3.1}), held(5.5, 10, {0, 0, -3.1})), 10.0},
    {"time without commands does not count",
      join(join(held(0, 6, {0, 0, 0}), {{6.5, {0, 0, 0}, false}}), held(7, 16, {0, 0, 0})),
      std::nullopt},
  };
  for (const Case & c : cases) {
    rf::ProgressRule rule(10.0);
    std::optional<double> stalled;
    for (const Step & step : c.steps) {
      const auto now = static_cast<std::int64_t>(std::llround(step.at_s * kSecond));
      if (!step.commanded) {
        rule.pause();
      } else if (!stalled && rule.stalled(now, step.pose)) {
        stalled = step.at_s;
      }
    }
    EXPECT_EQ(stalled, c.stalled_at_s) << c.what;
  }
}

namespace
{

// A site map of 1 m cells from text rows ('#' occupied, '?' unknown, '.' free), row 0 at the
// top. As a map server reads the image, the bottom row's cells start at the origin: with
// the origin at (0, 0), as here, the cell of row r and column c spans x from c to c + 1 and
// y from 4 - r to 5 - r on a map of 5 rows.
class SiteMaps : public ::testing::Test
{
protected:
  std::string write_map(
    const std::vector<std::string> & rows, const std::string & yaml_tail = "",
    const std::string & resolution = "1.0", const std::string & origin = "[0.0, 0.0, 0.0]")
  {
    const std::string name = "site" + std::to_string(count_++);
    scatter_test::write_pgm(folder_ / (name + ".pgm"), rows);
    const std::string yaml = folder_ / (name + ".yaml");
    scatter_test::write_text(
      yaml, "image: " + name + ".pgm\nresolution: " + resolution + "\norigin: " + origin +
      "\n" + yaml_tail);
    return yaml;
  }

  scatter_test::TempFolder folder_;
  int count_ = 0;
};

// 6 x 5 cells: a wall at column 2 from y 1 to y 4, an unknown cell at (4, 2).
const std::vector<std::string> kWalled = {
  "......",
  "..#...",
  "..#.?.",
  "..#...",
  "......",
};

}  // namespace

TEST_F(SiteMaps, LegsCrossOnlyFreeCells)
{
  const rf::LegCheck legs(write_map(kWalled));
  EXPECT_EQ(legs.width(), 6);
  EXPECT_EQ(legs.height(), 5);
  struct Case
  {
    const char * what;
    Position from, to;
    bool clear;
  };
  const std::vector<Case> cases = {
    {"along the free bottom row", {0.5, 0.5}, {5.5, 0.5}, true},
    {"through the wall", {0.5, 2.5}, {3.5, 2.5}, false},
    {"through the wall the other way", {3.5, 2.5}, {0.5, 2.5}, false},
    {"through an unknown cell", {3.5, 2.5}, {5.5, 2.5}, false},
    {"a slant across the wall one cell thick", {0.5, 0.5}, {5.5, 4.5}, false},
    {"around the wall's top", {1.5, 4.5}, {3.5, 4.5}, true},
    {"a point on a free cell", {1.5, 1.5}, {1.5, 1.5}, true},
    {"a point on the wall", {2.5, 1.5}, {2.5, 1.5}, false},
    {"an end beyond the map", {0.5, 0.5}, {6.5, 0.5}, false},
    {"an end below the map", {0.5, -0.2}, {1.5, 0.5}, false},
    {"a NaN end", {0.5, 0.5}, {kNaN, 0.5}, false},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(legs.is_clear(c.from, c.to), c.clear) << c.what;
  }
}

TEST_F(SiteMaps, BadMapsAreRefusedWithTheReadersReason)
{
  const std::string good = write_map(kWalled);
  const std::string wrong_size = folder_ / "short.pgm";
  // The header promises 100 x 100 pixels; the data holds 6.
  scatter_test::write_text(wrong_size, "P5\n100 100\n255\n......");
  const std::string no_cells = folder_ / "empty.pgm";
  scatter_test::write_text(no_cells, "P5\n0 0\n255\n");
  const auto with_image = [&](const std::string & image, const std::string & name) {
      const std::string yaml = folder_ / name;
      scatter_test::write_text(yaml, "image: " + image + "\nresolution: 0.05\norigin: [0, 0, 0]\n");
      return yaml;
    };
  struct Case
  {
    const char * what;
    std::string path;
    const char * reason;  // a part of the error text
  };
  const std::vector<Case> cases = {
    {"missing", folder_ / "none.yaml", "failed to read map yaml"},
    {"a folder", folder_.path().string(), "failed to read map yaml"},
    {"not YAML", [&] {
        const std::string yaml = folder_ / "broken.yaml";
        scatter_test::write_text(yaml, "resolution: [\n");
        return yaml;
      }(), "failed to read map yaml"},
    {"a NaN resolution", write_map(kWalled, "", ".nan"),
      "map resolution must be a positive finite number, got nan"},
    {"an infinite resolution", write_map(kWalled, "", ".inf"),
      "map resolution must be a positive finite number, got inf"},
    {"an image that is not there", with_image("gone.pgm", "gone.yaml"), "map image not found"},
    {"an image of the wrong size", with_image(wrong_size, "short.yaml"),
      "failed to load map image"},
    {"an image without cells", with_image(no_cells, "empty.yaml"), "map image"},
    {"an origin without two numbers", write_map(kWalled, "", "1.0", "[1.0]"),
      "map origin needs two numbers"},
  };
  for (const Case & c : cases) {
    try {
      rf::LegCheck legs(c.path);
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const korvane_common::Error & error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
        << c.what << ": " << error.what();
      EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << c.what;
    }
  }
  EXPECT_NO_THROW(rf::LegCheck{good});
}

namespace
{

std::string graph_text(const std::vector<std::pair<int, Position>> & nodes)
{
  std::string features;
  for (const auto & [id, at] : nodes) {
    features += std::string(features.empty() ? "" : ",") + R"({"properties": {"id": )" +
      std::to_string(id) + R"(}, "geometry": {"type": "Point", "coordinates": [)" +
      std::to_string(at.x) + ", " + std::to_string(at.y) + "]}}";
  }
  return "{\"features\": [" + features + "]}";
}

}  // namespace

// On kWalled: node 1 at (1.5, 2.5) left of the wall, node 2 at (4.5, 0.5) right of it and
// below the unknown cell, node 3 at (5.5, 3.5) at the top right.
TEST_F(SiteMaps, PointsJoinTheNearestNodeWithAClearLeg)
{
  const rf::LegCheck legs(write_map(kWalled));
  const std::string path = folder_ / "graph.geojson";
  scatter_test::write_text(path, graph_text({{1, {1.5, 2.5}}, {2, {4.5, 0.5}}, {3, {5.5, 3.5}}}));
  const rf::RouteGraph graph(path);
  using Outcome = rf::GraphAttachment::Outcome;
  struct Case
  {
    const char * what;
    Position point;
    double max_distance;
    bool with_map;
    Outcome outcome;
    rf::NodeId node;
    double distance;
  };
  const double to_1 = std::hypot(2.0, 0.0);
  const std::vector<Case> cases = {
    // (3.5, 2.5): node 1 is 2 m away behind the wall, node 2 2.24 m away and clear.
    {"nearest behind the wall, a farther one clear", {3.5, 2.5}, 3.0, true, Outcome::attached, 2,
      std::hypot(1.0, 2.0)},
    {"without a map the nearest", {3.5, 2.5}, 3.0, false, Outcome::attached, 1, to_1},
    {"the clear one beyond the bound", {3.5, 2.5}, 2.1, true, Outcome::no_clear_leg, 1, to_1},
    {"every node beyond the bound", {3.5, 2.5}, 1.9, true, Outcome::too_far, 1, to_1},
    {"exactly the bound is near enough", {3.5, 2.5}, 2.0, false, Outcome::attached, 1, to_1},
  };
  for (const Case & c : cases) {
    const auto attached = rf::attach_to_graph(
      graph, c.point, c.max_distance, c.with_map ? &legs : nullptr,
      rf::LegDirection::point_to_node);
    EXPECT_EQ(attached.outcome, c.outcome) << c.what;
    EXPECT_EQ(attached.node, c.node) << c.what;
    EXPECT_NEAR(attached.distance, c.distance, 1e-9) << c.what;
  }
  const std::string empty = folder_ / "empty.geojson";
  scatter_test::write_text(empty, "{\"features\": []}");
  EXPECT_EQ(
    rf::attach_to_graph(rf::RouteGraph(empty), {0, 0}, 5.0, &legs, rf::LegDirection::node_to_point)
    .outcome, Outcome::empty_graph);
}

// The cells a leg crosses, on maps where the old conventions went wrong: a cell one row
// off, and a diagonal wall one cell thick whose cells meet only at their corners.
TEST_F(SiteMaps, LegsCrossEveryCellTheyTouch)
{
  // 60 x 60 cells of 0.05 m: border walls and a wall on every cell (i, i).
  std::vector<std::string> diagonal(60, std::string(60, '.'));
  for (int i = 0; i < 60; ++i) {
    diagonal[0][i] = diagonal[59][i] = diagonal[i][0] = diagonal[i][59] = '#';
    diagonal[i][i] = '#';
  }
  // 20 x 20 cells of 0.05 m from (0, 0): a wall along the top row, whose lower face is at y
  // 0.95.
  std::vector<std::string> top_wall(20, std::string(20, '.'));
  top_wall[0] = std::string(20, '#');
  const std::string three = write_map({"###", "...", "..."});
  const std::string slanted = write_map(diagonal, "", "0.05");
  const std::string faced = write_map(top_wall, "", "0.05");
  struct Case
  {
    const char * what;
    std::string map;
    Position from, to;
    bool clear;
  };
  const std::vector<Case> cases = {
    {"below the top row's wall", three, {0.5, 1.6}, {2.5, 1.6}, true},
    {"in the top row's wall", three, {0.5, 2.4}, {2.5, 2.4}, false},
    {"3 cm below a wall face", faced, {0.2, 0.92}, {0.8, 0.92}, true},
    {"inside the wall", faced, {0.2, 0.975}, {0.8, 0.975}, false},
    // The line passes exactly through the corner where wall cells (25, 25) and (26, 26) meet.
    {"across the diagonal wall through a corner", slanted, {1.025, 1.425}, {1.525, 1.925},
      false},
    {"the same the other way", slanted, {1.525, 1.925}, {1.025, 1.425}, false},
    {"beside the diagonal wall", slanted, {1.525, 1.925}, {2.025, 2.425}, true},
    {"parallel to the diagonal wall, a cell and a half off", slanted, {0.1625, 2.7625},
      {2.6625, 0.2625}, true},
  };
  for (const Case & c : cases) {
    const rf::LegCheck legs(c.map);
    EXPECT_EQ(legs.is_clear(c.from, c.to), c.clear) << c.what;
  }

  // A goal across the diagonal wall from a one-edge graph beside it: both legs pass through
  // the corner of two wall cells.
  const std::string path = folder_ / "beside.geojson";
  scatter_test::write_text(path, graph_text({{1, {1.525, 1.925}}, {2, {2.025, 2.425}}}));
  const rf::RouteGraph graph(path);
  const rf::LegCheck legs(slanted);
  EXPECT_EQ(
    rf::attach_to_graph(graph, {1.025, 1.425}, 1.5, &legs, rf::LegDirection::node_to_point)
    .outcome, rf::GraphAttachment::Outcome::no_clear_leg);
}
