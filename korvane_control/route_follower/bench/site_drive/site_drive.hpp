// The site drive: the route follower, the tag localization and a simulated robot in one
// process on simulated time, on mapped sites with tags on their walls. A simulated camera
// writes the vision node's documents from the robot's true pose; wheel odometry and an IMU
// err as real ones do. Ordinary goals and a table of fault rows go to the follower through its
// navigate_to_pose action, and the true pose decides how each ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "korvane_route_follower/go_to_pose.hpp"
#include "korvane_route_follower/route_graph.hpp"

namespace site_drive
{

using korvane_route_follower::PlanarPose;
using korvane_route_follower::Position;

/// The site's cells as the map's own convention places them: column floor((x - origin x) /
/// resolution), row (height - 1) - floor((y - origin y) / resolution). Cells off the map and
/// unknown cells count as walls.
class SiteMap
{
public:
  /// Reads the map description and its image; throws std::runtime_error with the reason.
  explicit SiteMap(const std::string & map_yaml);

  /// Not free: occupied, unknown or off the map.
  bool wall(double x, double y) const;
  /// An occupied cell of the map (unknown cells and the space off the map are not).
  bool occupied(double x, double y) const;
  /// No wall cell within `radius` of (x, y).
  bool clear_around(double x, double y, double radius) const;
  /// No wall cell on the straight line, sampled every half cell.
  bool line_of_sight(const Position & from, const Position & to) const;

  std::string yaml_path;
  int width = 0;
  int height = 0;
  double resolution = 0.0;
  double origin_x = 0.0;
  double origin_y = 0.0;

private:
  // The cell's kind, kOffMap off the map and for a point that is not a number.
  std::uint8_t kind(double x, double y) const;

  std::vector<std::uint8_t> cells_;  // row-major, one kind per cell
};

/// A tag on a wall: where its centre is and which way its face looks (radians).
struct Tag
{
  int id = 0;
  PlanarPose pose;
};

/// How a site's tags hang.
enum class Layout
{
  dense,   // where a robot driving the graph sees them, every pose two tags
  sparse,  // one every tag spacing metres along the walls of the driven corridors
};

/// A start and a goal of the place a row or a layout's first goal needs.
using StartAndGoal = std::pair<PlanarPose, Position>;

/// A site ready to drive in one layout of its tags: its map, tags, route graph and the places
/// the rows need.
struct Site
{
  std::string name;
  Layout layout = Layout::dense;
  /// A sparse layout's metres of wall per tag.
  double tag_spacing_m = 0.0;
  /// Given on the command line: no one here placed its graph or goals.
  bool mapped = false;
  std::optional<SiteMap> map;
  std::vector<Tag> tags;
  std::string graph_file;
  std::optional<korvane_route_follower::RouteGraph> graph;
  double longest_edge_m = 0.0;
  /// Where ordinary goals are sent: graph nodes clear of walls by a robot's width, or a mapped
  /// site's waypoints.
  std::vector<Position> goal_spots;
  /// A start on a goal spot facing tags: two in a dense layout, one in a sparse one.
  PlanarPose start;
  /// Where a row from the start drives to: the straight run's far end, else a goal spot a few
  /// metres on.
  std::optional<Position> start_goal;
  /// Two goal spots joined by a straight clear run, the start facing along it, with as many
  /// tags in view along its first half as at the start.
  std::optional<StartAndGoal> straight_run;
  /// A free spot whose graph nodes within reach all lie behind walls.
  std::optional<Position> across_wall;
  /// A start facing one tag and a goal whose route is driven kBlindStretchM or more with no
  /// tag in view, and then sees one (sparse layouts).
  std::optional<StartAndGoal> blind_run;

  /// The layout's name in the figures: "sample dense", "rooms sparse", "depot (tags every
  /// 4.0 m)".
  std::string layout_name() const;
};

/// A sparse layout's stretch without a tag in view, metres driven.
inline constexpr double kBlindStretchM = 10.0;
/// The tag spacing of the built-in sites' sparse layouts, metres of wall per tag.
inline constexpr double kSparseSpacingM = 4.0;

/// The sample site (its map in `sample_dir`) with its graph from the free-space builder (node
/// distance 0.4 m, seeded) or the Voronoi-regions builder (defaults) and 35 tags on its walls
/// where a robot driving that graph sees them; files go to `folder`.
Site make_sample_site(
  const std::string & sample_dir, const std::string & builder, const std::string & folder,
  std::uint64_t seed);
/// A 40 x 24 m floor of 6 x 3 rooms with doors onto two corridors lined with pilasters, a
/// sealed closet beside one, its Voronoi-regions graph and tags on its walls where a robot
/// driving that graph sees them.
Site make_rooms_site(const std::string & folder);
/// `dense`'s map and graph with a tag every `spacing_m` metres of wall along its driven
/// corridors.
Site sparse_layout(const Site & dense, double spacing_m, std::uint64_t seed);

/// A mapped site given on the command line: its map description, route graph file, optional
/// waypoint file (the goals; without it the graph's nodes clear of walls) and tag spacing.
struct MappedSite
{
  std::string map_yaml;
  std::string graph_file;
  std::string waypoints;
  double tag_spacing_m = kSparseSpacingM;
};
/// The mapped site with its tags hung by the sparse layouts' rule; throws std::runtime_error
/// naming what cannot be read or used.
Site make_mapped_site(const MappedSite & given, std::uint64_t seed);

/// The tags one every `spacing_m` metres along the wall faces that a robot driving `graph`
/// passes within kCorridorReachM, walking each wall's outline; each on the first face from its
/// mark that is flat for the tag's width.
std::vector<Tag> tags_along_walls(
  const SiteMap & map, const korvane_route_follower::RouteGraph & graph, double spacing_m);
/// Where a slip of `distance` metres along its heading (backwards when negative) leaves a
/// robot at `pose`: as far as free floor goes, since a shove does not carry a robot through a
/// wall.
PlanarPose slipped(const SiteMap & map, const PlanarPose & pose, double distance);
/// A wall face counts for tags_along_walls when a driving pose sees it within this.
inline constexpr double kCorridorReachM = 2.0;

/// How a goal ended.
enum class Outcome { succeeded, aborted, canceled, never_ended };
const char * outcome_name(Outcome outcome);

/// Where the localization's map -> odom comes from in a row.
enum class Localization
{
  tags,          // the tag localization node on the camera's documents
  exact,         // the world sends the true map -> odom, with the row's offsets
  static_chain,  // both links static; the robot stands still
};

/// Something the world does at `at_s` seconds from the goal (negative: before it is sent).
struct WorldEvent
{
  enum class Kind
  {
    odometry_off,     // odom -> base_footprint is no longer sent
    odometry_on,      // and is sent again
    slip,             // the robot truly moves `distance` along its heading, as far as free
                      // floor goes; odometry sees nothing
    odometry_jump,    // odometry moves `distance` along the heading; the robot stays
    map_odom_storm,   // (exact) map -> odom alternates +-`distance` in x every `period_s`
    map_odom_steps,   // (exact) map -> odom moves `distance` along the robot's heading every
                      // `period_s`
    source_lost,      // the source topic says "lost"
    misread,          // every tag seen reads as tag `as_id`, for `documents` documents or
                      // `period_s` seconds; the row picks the tag `distance` from the one faced
    odometry_drift,   // odometry's distance scale becomes `scale` and it drifts `rate` rad/s
                      // while moving
  };
  double at_s = 0.0;
  Kind kind = Kind::odometry_off;
  double distance = 0.0;
  double period_s = 0.0;
  int documents = 0;
  int as_id = -1;
  double scale = 1.0;
  double rate = 0.0;
};

/// The tag map gives tag `id` a position (dx, dy) away from where it truly hangs.
struct TagMove
{
  int id = 0;
  double dx = 0.0;
  double dy = 0.0;
};

/// Which tags of the site a row misplaces, by their part in the row rather than by id: the
/// ids and places of a site's tags change with how tags are hung.
enum class TagRole
{
  faced,    // the tags in view at the row's start, the one the localization ranks best first,
            // then the others nearest the start
  on_the_way,  // the tags the camera sees most often during the goal, in a drive with every
               // tag where it hangs, leaving out those seen in its first 2 s
};

/// `count` tags of `role` from the `first` on, moved `along_wall_m` in the localization's tag
/// map along the wall of the first of them (its left as one faces the tag); the world keeps
/// them where they hang.
struct TagPick
{
  TagRole role = TagRole::faced;
  std::size_t first = 0;
  std::size_t count = 1;
  double along_wall_m = 0.0;
};

/// Where a row's robot starts and what it is sent to.
enum class Placement
{
  straight_run,       // start and goal of the site's straight run
  site_start,         // from the site's start (facing two tags, or one) to its start goal
  goal_across_wall,   // from the site's start to its across-wall spot
  start_across_wall,  // from the across-wall spot to the far end of the straight run
  blind_run,          // the sparse layout's blind run
};

/// Why the follower aborted a goal, by its ERROR line.
enum class Cause
{
  none,         // not aborted
  uncertain,    // the localization's bound grew past a limit
  unconfirmed,  // no second tag vouched for the fix at the goal
  lost,         // the localization source said "lost"
  no_fix,       // no start-up tag fix came
  other,        // any other line, or none
};
const char * cause_name(Cause cause);

struct Expected
{
  Outcome outcome = Outcome::succeeded;
  bool moves = true;
  /// Text an ERROR line of the follower holds during the goal; empty: none asked for.
  std::string line;
  /// SUCCEEDED within the bound by the true pose or ABORTED with a named cause, either way;
  /// `outcome` and `moves` are not asked.
  bool or_aborted = false;
  /// With `or_aborted`: ABORTED for any cause but a lost localization.
  bool not_lost = false;
  /// ABORTED, never SUCCEEDED; `outcome` and `moves` are not asked, and
  /// wall entries are not judged: nothing on the robot can tell a misplaced lone tag from a
  /// true one until another tag is seen.
  bool never_succeeded = false;
  /// The goal ends within this many seconds of being sent.
  std::optional<double> within_s = std::nullopt;
};

/// One fault row: a name, the site, the localization, what happens to the world, the map or
/// the transforms and when, and how the goal must end. Rows are added by adding entries.
struct FaultRow
{
  std::string name;
  std::string site;
  Layout layout = Layout::dense;
  Localization localization = Localization::tags;
  Placement placement = Placement::straight_run;
  std::vector<WorldEvent> events;
  std::vector<TagPick> misplaced;
  Expected expected;
  /// Seconds the robot stands at its start before the goal is sent.
  double stand_s = 0.0;
};
const std::vector<FaultRow> & fault_rows();

/// What one goal did, by the true pose.
struct GoalRecord
{
  Position goal;
  Outcome outcome = Outcome::never_ended;
  double true_error_m = 0.0;  // true distance from the goal at the end
  double start_belief_error_m = 0.0;  // how far the believed start lay from the true one
  int replans = 0;
  int wall_entries = 0;
  std::optional<Position> first_wall_entry;  // where the true centre first entered a wall
  bool moved = false;
  double driven_m = 0.0;
  double route_m = 0.0;  // the first plan's length, from where the robot believed it was
  double moving_s = 0.0;  // from the first motion command to the end
  int misplaced_sightings = 0;  // how often the camera saw the row's misplaced tags
  std::optional<double> slipped_m;  // how far a slip truly moved the robot
  /// Per tag id, how often the camera saw it during the goal and when first (seconds from the
  /// goal, negative in the time the robot stood before it).
  std::map<int, int> tag_sightings;
  std::map<int, double> first_seen_s;
  std::vector<std::string> errors;  // the follower's ERROR lines during the goal
  Cause cause = Cause::none;
  double duration_s = 0.0;  // from the goal's sending to its result
  /// The localization's bound at the goal's end and its confirmation (absent: it published
  /// none), and how far the believed pose truly was from the robot then.
  std::optional<double> bound_m;
  bool confirmed = false;
  std::optional<double> belief_error_m;
  /// The longest distance driven with no tag in view (in the camera's view and within the
  /// localization's yaw gate), and the turns in place of half a radian or more, those with a
  /// tag in view among them.
  double longest_blind_m = 0.0;
  int turns_in_place = 0;
  int turns_with_tag = 0;
};

struct RunOptions
{
  std::vector<std::uint64_t> seeds{1};
  std::vector<std::string> sites{"sample", "sample_region", "rooms"};
  std::vector<Layout> layouts{Layout::dense, Layout::sparse};
  /// A mapped site of the command line, driven in place of the built-in sites.
  std::optional<MappedSite> mapped;
  int goals_per_site = 24;
  /// Ordinary goals lie at least 2 m and at most this far from where the robot stands.
  double max_goal_distance_m = 1e9;
  /// Names of the fault rows to run; empty: all. "none" runs none.
  std::vector<std::string> rows;
  std::string sample_dir;
  /// Simulated seconds after which a goal that never ends is cancelled.
  double goal_limit_s = 400.0;
  bool verbose = false;  // the nodes' own log lines on the console
};

/// The short selection the test suite runs: two goals of at most 4 m on the sample site's dense
/// layout and four rows.
RunOptions short_run(RunOptions options);

/// Runs every seed and prints the figures per layout and the fault rows; true when on every
/// dense layout every ordinary goal SUCCEEDED within 0.3 m, on every sparse (or mapped) one
/// at least 60 % did and every other was ABORTED with a named cause, each layout with a median
/// of at most one re-plan per goal, nothing SUCCEEDED farther off, no wall was entered, the
/// localization's bound at each goal's end (when it publishes one) was at least the true
/// error, each built-in sparse layout has its blind run, and every fault row ended as
/// expected.
bool run_site_drive(const RunOptions & options, std::ostream & out);

}  // namespace site_drive
