// The plain checks of the route follower's driving: the pose-jump test and count, the progress
// rule, the leg check on the site map, where a point joins the route graph, and the route
// track's departure, progress and re-join rules.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_route_follower/drive_checks.hpp"
#include "korvane_route_follower/leg_check.hpp"
#include "korvane_route_follower/route_graph.hpp"
#include "korvane_route_follower/route_track.hpp"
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

TEST(JumpCounter, TooManyJumpsWithinTheWindow)
{
  struct Case
  {
    const char * what;
    std::int64_t limit;
    std::vector<double> jumps_s;
    std::optional<std::size_t> too_many_at;  // index of the jump that makes too many
  };
  const std::vector<Case> cases = {
    {"three within 30 s", 3, {0, 10, 29}, 2},
    {"the first has left the window", 3, {0, 10, 31}, std::nullopt},
    {"exactly the window apart still counts", 3, {0, 15, 30}, 2},
    {"a re-acquisition now and then", 3, {0, 40, 80, 120}, std::nullopt},
    {"a storm", 3, {0, 0.5, 1.0, 1.5}, 2},
    {"a limit of one", 1, {5}, 0},
  };
  for (const Case & c : cases) {
    rf::JumpCounter counter(c.limit, 30.0);
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < c.jumps_s.size() && !at; ++i) {
      if (counter.too_many(static_cast<std::int64_t>(std::llround(c.jumps_s[i] * kSecond)))) {
        at = i;
      }
    }
    EXPECT_EQ(at, c.too_many_at) << c.what;
  }
}

TEST(ProgressRule, AbortsACommandedRobotThatGetsNoNearerItsGoal)
{
  struct Step
  {
    double at_s;
    double remaining_m;  // the route left from the map pose
    PlanarPose pose;
    bool commanded = true;  // false: a step without a motion command
    std::optional<PlanarPose> odom = std::nullopt;
    bool new_route = false;  // the route is planned again before this step
  };
  struct Case
  {
    const char * what;
    std::vector<Step> steps;
    std::optional<double> stalled_at_s;
  };
  // Steps every 0.5 s from `from` to `to` with the robot given by `at(t)`.
  const auto steps = [](double from, double to, const std::function<Step(double)> & at) {
      std::vector<Step> out;
      for (double t = from; t <= to + 1e-9; t += 0.5) {
        out.push_back(at(t));
      }
      return out;
    };
  const auto held = [&](double from, double to, double remaining, PlanarPose pose) {
      return steps(from, to, [=](double t) {return Step{t, remaining, pose};});
    };
  const auto join = [](std::vector<Step> a, const std::vector<Step> & b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
  // A robot driving at 0.18 m/s along x toward a goal 5 m on, odometry showing it, while the
  // map pose is stepped back `step_m` every 4 s.
  const auto stepped_back = [&](double step_m) {
      return steps(0, 40, [=](double t) {
          const double back = step_m * std::floor(t / 4.0);
          const double x = 0.18 * t - back;
          return Step{t, 5.0 - x, {x, 0, 0}, true, PlanarPose{0.18 * t, 0, 0}};
        });
    };
  const std::vector<Case> cases = {
    {"held for 12 s", held(0, 12, 3.0, {1, 1, 0}), 10.0},
    {"held for 8 s", held(0, 8, 3.0, {1, 1, 0}), std::nullopt},
    {"0.09 m nearer in all", join(held(0, 5, 3.0, {0, 0, 0}), held(5.5, 10, 2.91, {0.09, 0, 0})),
      10.0},
    {"0.1 m nearer starts afresh",
      join(held(0, 5, 3.0, {0, 0, 0}), held(5.5, 14, 2.9, {0.1, 0, 0})), std::nullopt},
    // Moving is not getting nearer: round a loop, or to and fro beside the route.
    {"moving without getting nearer", steps(0, 12, [](double t) {
          return Step{t, 3.0, {0.5 * std::cos(t), 0.5 * std::sin(t), 0}};
        }), 10.0},
    {"turning 0.1 rad starts afresh",
      join(held(0, 9, 1.0, {0, 0, 3.1}), held(9.5, 18, 1.0, {0, 0, -3.083})), std::nullopt},
    // Across the wrap at pi the turn is 0.0832 rad: not enough.
    {"a small turn across pi",
      join(held(0, 5, 1.0, {0, 0, 3.1}), held(5.5, 10, 1.0, {0, 0, -3.1})), 10.0},
    {"time without commands does not count",
      join(join(held(0, 6, 1.0, {0, 0, 0}), {{6.5, 1.0, {0, 0, 0}, false}}),
      held(7, 16, 1.0, {0, 0, 0})), std::nullopt},
    // A new tag fix moves the map pose of a robot that odometry shows standing still, nearer
    // its goal every 3 s.
    {"map pose jumps on, odometry still", steps(0, 12, [](double t) {
          const double x = 0.8 * std::floor(t / 3.0);
          return Step{t, 5.0 - x, {x, 0, 0}, true, PlanarPose{0, 0, 0}};
        }), 10.0},
    {"nearer and odometry moving", steps(0, 16, [](double t) {
          return Step{t, 5.0 - 0.02 * t, {0.02 * t, 0, 0}, true, PlanarPose{0.5 + 0.02 * t, 1, 0}};
        }), std::nullopt},
    // Under the jump gate, each step back takes nearly all the robot drove in the 4 s before
    // it: nearer by 0.1 m for the last time 7.5 s in.
    {"stepped back 0.7 m every 4 s at 0.18 m/s", stepped_back(0.7), 17.5},
    {"stepped back 0.4 m every 4 s at 0.18 m/s", stepped_back(0.4), std::nullopt},
    // Odometry that comes only later is judged from its first reading on.
    {"odometry read from 4 s on, still", join(held(0, 3.5, 1.0, {0, 0, 0}), steps(4, 16,
        [](double t) {return Step{t, 1.0 - 0.01 * t, {0.01 * t, 0, 0}, true, PlanarPose{2, 2, 0}};})),
      10.0},
    // A new plan is no progress: its longer route is measured from its first step, and the
    // time goes on.
    {"a new plan, then nearer on it", join(held(0, 6, 2.0, {0, 0, 0}),
      steps(6.5, 16, [](double t) {
          return Step{t, 4.0 - 0.05 * (t - 6.5), {0.05 * (t - 6.5), 0, 0}, true, std::nullopt,
            t == 6.5};
        })), std::nullopt},
    {"a new plan, held on it", join(held(0, 6, 2.0, {0, 0, 0}),
      steps(6.5, 12, [](double t) {return Step{t, 4.0, {0, 0, 0}, true, std::nullopt, t == 6.5};})),
      10.0},
  };
  for (const Case & c : cases) {
    rf::ProgressRule rule(10.0);
    std::optional<double> stalled;
    for (const Step & step : c.steps) {
      const auto now = static_cast<std::int64_t>(std::llround(step.at_s * kSecond));
      if (step.new_route) {
        rule.new_route();
      }
      if (!step.commanded) {
        rule.pause();
      } else if (!stalled && rule.stalled(now, step.remaining_m, step.pose, step.odom)) {
        stalled = step.at_s;
      }
    }
    EXPECT_EQ(stalled, c.stalled_at_s) << c.what;
  }
}

// The localization's bound as the follower reads it from its pose's covariance, and how it
// judges a goal's end.
TEST(LocalizationBound, ReadFromTheCovarianceAndJudgedAtTheGoal)
{
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char * what;
    double xx, yy, yawyaw;
    double position_m, heading_rad;
  };
  const std::vector<Case> cases = {
    {"a round bound", 0.04, 0.04, 0.01, 0.2, 0.1},
    {"the larger of x and y", 0.01, 0.09, 0.0, 0.3, 0.0},
    {"no uncertainty", 0.0, 0.0, 0.0, 0.0, 0.0},
    {"a negative variance vouches for nothing", -0.01, 0.01, 0.01, inf, 0.1},
    {"a NaN variance vouches for nothing", nan, 0.01, nan, inf, inf},
    {"an infinite variance", inf, 0.0, 0.0, inf, 0.0},
  };
  for (const Case & c : cases) {
    std::array<double, 36> covariance{};
    covariance[0] = c.xx;
    covariance[7] = c.yy;
    covariance[35] = c.yawyaw;
    const rf::LocalizationBound bound = rf::bound_of_covariance(covariance);
    EXPECT_DOUBLE_EQ(bound.position_m, c.position_m) << c.what;
    EXPECT_DOUBLE_EQ(bound.heading_rad, c.heading_rad) << c.what;
  }

  struct Verdict
  {
    double position_m;
    bool confirmed;
    rf::GoalVouch vouch;
  };
  const std::vector<Verdict> verdicts = {
    {0.1, true, rf::GoalVouch::vouched},
    {0.3, true, rf::GoalVouch::vouched},  // at the limit
    {0.31, true, rf::GoalVouch::uncertain},
    {0.31, false, rf::GoalVouch::uncertain},  // uncertain first
    {0.1, false, rf::GoalVouch::unconfirmed},
    {inf, true, rf::GoalVouch::uncertain},
  };
  for (const Verdict & v : verdicts) {
    EXPECT_EQ(rf::vouch_at_goal({v.position_m, 0.0, v.confirmed}, 0.3), v.vouch)
      << v.position_m << (v.confirmed ? " confirmed" : " unconfirmed");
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

// The same cells from the plain image and from its inverse read with `negate` (any value
// other than 0, as a map server reads it).
TEST_F(SiteMaps, LegsCrossOnlyFreeCells)
{
  std::vector<std::string> inverse = kWalled;
  for (std::string & row : inverse) {
    for (char & c : row) {
      c = c == '#' ? '.' : (c == '.' ? '#' : c);
    }
  }
  struct Map
  {
    const char * what;
    std::string yaml;
  };
  const std::vector<Map> maps = {
    {"plain", write_map(kWalled)},
    {"plain, negate 0", write_map(kWalled, "negate: 0\n")},
    {"inverted, negate 1", write_map(inverse, "negate: 1\n")},
    {"inverted, negate -2", write_map(inverse, "negate: -2\n")},
  };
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
  for (const Map & map : maps) {
    const rf::LegCheck legs(map.yaml);
    EXPECT_EQ(legs.width(), 6) << map.what;
    EXPECT_EQ(legs.height(), 5) << map.what;
    for (const Case & c : cases) {
      EXPECT_EQ(legs.is_clear(c.from, c.to), c.clear) << map.what << ": " << c.what;
    }
  }
  // Not negated, the inverted image is another map: its wall column is free.
  EXPECT_TRUE(rf::LegCheck(write_map(inverse)).is_clear({2.5, 1.5}, {2.5, 1.5}));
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

namespace
{

// 6 x 4 m in cells of 0.1 m from (0, 0): a wall 0.5 m thick at x from 2.5 to 3.0 for y from
// 1.5 up, a gap below it. The cases keep 0.2 m or more from every edge, so the row a point
// falls in on either side of a cell boundary does not decide them.
std::vector<std::string> split_rows()
{
  std::vector<std::string> rows;
  for (int row = 0; row < 40; ++row) {
    std::string cells;
    for (int col = 0; col < 60; ++col) {
      const double x = (col + 0.5) * 0.1;
      const double y = (39 - row + 0.5) * 0.1;
      cells += x > 2.5 && x < 3.0 && y > 1.5 ? '#' : '.';
    }
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace

// A believed pose just inside a wall is taken at the nearest free cell, within the reach; a
// pose on a free cell stays where it is.
TEST_F(SiteMaps, PosesInsideAWallAreTakenAtTheNearestFreeCell)
{
  const rf::LegCheck legs(write_map(split_rows(), "", "0.1", "[0.0, 0.0, 0.0]"));
  struct Case
  {
    const char * what;
    Position pose;
    double reach;
    bool found;
  };
  const std::vector<Case> cases = {
    {"3 cm inside the wall's west face", {2.53, 3.0}, 0.3, true},
    {"3 cm inside its east face", {2.97, 3.0}, 0.3, true},
    {"in the middle of the wall, free 0.25 m away", {2.75, 3.0}, 0.3, true},
    {"in the middle of the wall, beyond a reach of 0.2 m", {2.75, 3.0}, 0.2, false},
    {"inside the wall without a reach", {2.53, 3.0}, 0.0, false},
    {"beside the map", {-0.02, 2.0}, 0.3, true},
    {"far beyond the map", {50.0, 2.0}, 0.3, false},
    {"not a number", {kNaN, 2.0}, 0.3, false},
  };
  for (const Case & c : cases) {
    const auto at = legs.free_point_near(c.pose, c.reach);
    ASSERT_EQ(at.has_value(), c.found) << c.what;
    if (at) {
      EXPECT_TRUE(legs.is_clear(*at, *at)) << c.what;
      // The middle of a cell whose area lies within the reach.
      EXPECT_LE(std::hypot(at->x - c.pose.x, at->y - c.pose.y), c.reach + 0.0708) << c.what;
    }
  }
  const auto free = legs.free_point_near({1.234, 2.5}, 0.3);
  ASSERT_TRUE(free);
  EXPECT_EQ(free->x, 1.234);
  EXPECT_EQ(free->y, 2.5);
  // Of the two faces the nearer one.
  EXPECT_LT(legs.free_point_near({2.58, 3.0}, 0.3)->x, 2.5);
  EXPECT_GT(legs.free_point_near({2.92, 3.0}, 0.3)->x, 3.0);
}

// The route (4, 3.5) -> (4, 0.5) -> (5.5, 0.5) on the split map: how far the robot is from
// what remains of it, how far along it is, and where it joins it again.
TEST_F(SiteMaps, TheRouteTrackJudgesDeparturesAndJoinsTheRouteAgain)
{
  const rf::LegCheck legs(write_map(split_rows(), "", "0.1", "[0.0, 0.0, 0.0]"));
  const std::vector<Position> line = {{4.0, 3.5}, {4.0, 0.5}, {5.5, 0.5}};
  rf::RouteTrack track(line, 0.75, 0.35);
  EXPECT_DOUBLE_EQ(track.length(), 4.5);

  // Departures: the distance from the remaining route, never from one point of it.
  struct Away
  {
    const char * what;
    double progress;
    Position robot;
    std::optional<double> departed;
  };
  const std::vector<Away> aways = {
    {"on the route", 0.0, {4.0, 2.0}, std::nullopt},
    {"0.3 m beside it", 0.0, {4.3, 2.0}, std::nullopt},
    {"exactly the bound beside it", 0.0, {3.25, 2.0}, std::nullopt},
    {"0.8 m beside it", 0.0, {4.8, 2.0}, 0.8},
    {"beside a stretch already driven", 3.5, {4.3, 2.0}, std::hypot(0.2, 1.5)},
    {"past the goal", 0.0, {7.0, 0.5}, 1.5},
    {"not a number", 0.0, {kNaN, 0.5}, std::nullopt},
  };
  for (const Away & a : aways) {
    track.set_progress(a.progress);
    const auto departed = track.departed(a.robot);
    ASSERT_EQ(departed.has_value(), a.departed.has_value()) << a.what;
    if (departed) {
      EXPECT_NEAR(*departed, *a.departed, 1e-12) << a.what;
    }
  }

  // How far along: within the window from the progress on.
  track.set_progress(1.0);
  EXPECT_NEAR(track.along({4.2, 2.3}, 2.0).s, 1.2, 1e-12);
  EXPECT_NEAR(track.along({4.2, 2.3}, 2.0).at.x, 4.0, 1e-12);
  EXPECT_NEAR(track.along({4.2, 1.0}, 2.0).s, 2.0, 1e-12);  // beyond the window
  EXPECT_NEAR(track.along({4.2, 2.6}, 2.0).s, 0.9, 1e-12);  // a little behind the progress
  EXPECT_NEAR(track.along({4.2, 3.4}, 2.0).s, 0.25, 1e-12);  // beyond the bound behind it
  EXPECT_NEAR(track.along({5.0, 0.4}, 4.0).s, 4.0, 1e-12);  // round the corner
  // Taking the sub-goals again, steering within 0.175 rad (tan 0.1767): a sub-goal at arc
  // 1.3 serves a robot on the route short of it, not one past it or 0.1 m beside the route;
  // near the corner at arc 3 the next sub-goal is at most the corner.
  struct Retaken
  {
    const char * what;
    Position robot;
    double subgoal;
    std::optional<double> beyond;
  };
  const std::vector<Retaken> retakes = {
    {"on the route, short of it", {4.0, 2.25}, 1.3, std::nullopt},
    {"a little beside the route", {4.005, 2.25}, 1.3, std::nullopt},
    {"moved on past it", {4.0, 2.1}, 1.3, 1.4},
    {"0.1 m beside the route", {4.1, 2.25}, 1.3, 1.25 + 0.1 / std::tan(0.175)},
    {"far beside: at most the bound ahead", {4.5, 2.25}, 1.3, 1.25 + 0.75},
    // Unbounded, 2.5 + 0.566 would lie past the corner, and the robot would cut it.
    {"0.1 m beside, short of the corner", {4.1, 1.0}, 2.6, 3.0},
    {"0.1 m beside, its sub-goal at the corner", {4.1, 1.0}, 3.0, std::nullopt},
  };
  for (const Retaken & r : retakes) {
    track.set_progress(r.subgoal - 0.3);
    const auto retake = track.retake(r.robot, r.subgoal, 0.175);
    ASSERT_EQ(retake.has_value(), r.beyond.has_value()) << r.what;
    if (retake) {
      EXPECT_NEAR(retake->beyond_s, *r.beyond, 1e-9) << r.what;
    }
  }
  track.set_progress(-2.0);
  EXPECT_EQ(track.progress(), 0.0);
  track.set_progress(9.0);
  EXPECT_EQ(track.progress(), 4.5);

  // Joining again.
  const std::string path = folder_ / "split.geojson";
  scatter_test::write_text(path, graph_text({{1, {1.0, 0.5}}, {2, {4.0, 3.5}}}));
  const rf::RouteGraph graph(path);
  const std::string right_path = folder_ / "right.geojson";
  scatter_test::write_text(right_path, graph_text({{2, {4.0, 3.5}}, {3, {5.5, 0.5}}}));
  const rf::RouteGraph right(right_path);
  using Outcome = rf::RouteJoin::Outcome;
  struct Join
  {
    const char * what;
    double progress;
    Position robot;
    bool with_map;
    const rf::RouteGraph * graph;
    Outcome outcome;
    Position at;  // the point joined at, or the node's position
  };
  const std::vector<Join> joins = {
    {"through the gap, beside the route", 0.0, {1.5, 0.8}, true, &graph, Outcome::on_route,
      {4.0, 0.8}},
    {"without a map the nearest point", 0.0, {1.5, 3.0}, false, &graph, Outcome::on_route,
      {4.0, 3.0}},
    // Every point of the route lies behind the wall; the node on this side is clear.
    {"the route behind the wall, a node clear", 0.0, {1.5, 3.0}, true, &graph,
      Outcome::at_node, {1.0, 0.5}},
    {"the route and every node behind the wall", 0.0, {1.5, 3.0}, true, &right, Outcome::none,
      {}},
    // The stretch down to (4, 0.8) has been driven: the route goes on at its corner.
    {"past the nearest point", 3.5, {1.5, 0.8}, true, &graph, Outcome::on_route, {4.5, 0.5}},
  };
  for (const Join & j : joins) {
    track.set_progress(j.progress);
    const rf::RouteJoin join =
      rf::join_route(track, *j.graph, j.robot, j.with_map ? &legs : nullptr);
    EXPECT_EQ(join.outcome, j.outcome) << j.what;
    if (join.outcome == Outcome::on_route) {
      EXPECT_NEAR(join.point.at.x, j.at.x, 1e-9) << j.what;
      EXPECT_NEAR(join.point.at.y, j.at.y, 1e-9) << j.what;
    } else if (join.outcome == Outcome::at_node) {
      const Position node = *j.graph->position(join.node);
      EXPECT_NEAR(node.x, j.at.x, 1e-9) << j.what;
      EXPECT_NEAR(node.y, j.at.y, 1e-9) << j.what;
    }
  }
  // What remains after the point joined at.
  EXPECT_EQ(track.corners_after(2.7).size(), 2u);
  EXPECT_EQ(track.corners_after(3.0).size(), 1u);
  EXPECT_EQ(track.corners_after(4.5).size(), 1u);
}

// How far the robot drives on straight from a point of its route before it must stop: a
// turn above the threshold is a stop, a slight bend and a repeated point are not.
TEST(RouteTrackRunOn, TheNextStopIsTheNextCornerOrTheGoal)
{
  const double bend = std::hypot(2.0, 0.2);  // (2, 0) -> (4, 0.2), turned by 0.0997 rad
  const std::vector<Position> line = {{0.0, 0.0}, {2.0, 0.0}, {4.0, 0.2}, {4.0, 0.2},
    {4.0, 2.2}, {4.0, 3.2}};
  const double corner = 2.0 + bend;  // (4, 0.2), where the route turns north
  const double end = corner + 3.0;
  struct Case
  {
    const char * what;
    double corner_rad;
    double s;
    double run_on;
  };
  const std::vector<Case> cases = {
    {"from the start, past the slight bend", 0.35, 0.0, corner},
    {"short of the corner", 0.35, 3.0, corner - 3.0},
    {"at the corner", 0.35, corner, 0.0},
    {"a rounding short of the corner", 0.35, corner - 1e-12, 0.0},
    {"past the corner, to the goal", 0.35, 4.5, end - 4.5},
    {"at the goal", 0.35, end, 0.0},
    {"past the goal", 0.35, end + 1.0, 0.0},
    {"the slight bend a corner under a finer threshold", 0.05, 0.0, 2.0},
  };
  for (const Case & c : cases) {
    const rf::RouteTrack track(line, 0.75, c.corner_rad);
    EXPECT_NEAR(track.run_on(c.s), c.run_on, 1e-9) << c.what;
  }
  EXPECT_NEAR(rf::RouteTrack({{0.0, 0.0}, {1.0, 0.0}, {0.0, 0.0}}, 0.75, 0.35).run_on(0.2), 0.8,
    1e-12) << "a turn back";
  EXPECT_EQ(rf::RouteTrack({{1.0, 1.0}}, 0.75, 0.35).run_on(0.0), 0.0) << "a route of one point";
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
