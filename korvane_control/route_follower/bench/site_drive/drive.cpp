// The site drive's goals and fault rows, and the figures it prints for them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "site_drive.hpp"
#include "site_drive_internal.hpp"
#include "site_world.hpp"
#include "vision_documents.hpp"

namespace site_drive
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
// An ordinary goal ends SUCCEEDED within this of the goal by the true pose.
constexpr double kReachedM = 0.3;
// Ordinary corrections of the localization move the next sub-goal, not the plan: at most this
// median of re-plans per ordinary goal.
constexpr double kMedianReplans = 1.0;
// The follower's default top speed, against which the achieved speed is given.
constexpr double kMaxLinear = 0.18;

using Kind = WorldEvent::Kind;

// FNV-1a: the same seeds from the same names in every build.
std::uint64_t name_hash(const std::string & name)
{
  std::uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : name) {
    h = (h ^ c) * 1099511628211ull;
  }
  return h;
}

std::string fixed(double value, int decimals)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A temporary folder for the sites' files, removed with its contents.
class Folder
{
public:
  Folder()
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "site_drive_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
  }
  ~Folder()
  {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string & path() const {return path_;}

private:
  std::string path_;
};

// One session of the client library for the whole run, with the log tally on it.
class Session
{
public:
  explicit Session(bool echo)
  {
    rclcpp::init(0, nullptr);
    install_log_tally(echo);
  }
  ~Session()
  {
    uninstall_log_tally();
    rclcpp::shutdown();
  }
};

bool reached(const GoalRecord & r)
{
  return r.outcome == Outcome::succeeded && r.true_error_m <= kReachedM;
}
bool false_success(const GoalRecord & r)
{
  return r.outcome == Outcome::succeeded && r.true_error_m > kReachedM;
}

std::string first_error(const GoalRecord & r)
{
  return r.errors.empty() ? "" : " \"" + r.errors.front() + "\"";
}

double median(std::vector<int> values)
{
  if (values.empty()) {
    return 0.0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The ordinary goals of one site: from its start, one goal spot after another, each at least
// 2 m and at most the run's bound from where the robot stands.
std::vector<GoalRecord> drive_ordinary(
  const Site & site, const RunOptions & options, std::uint64_t seed, const std::string & folder)
{
  EpisodeSetup setup;
  setup.site = &site;
  setup.start = site.start;
  setup.seed = seed * 1000 + name_hash(site.name) % 1000;
  setup.goal_limit_s = options.goal_limit_s;
  setup.folder = folder;
  Episode episode(setup);
  std::mt19937_64 random(setup.seed);
  std::uniform_int_distribution<std::size_t> pick(0, site.goal_spots.size() - 1);
  std::uniform_real_distribution<double> heading(-kPi, kPi);
  std::vector<GoalRecord> records;
  for (int i = 0; i < options.goals_per_site; ++i) {
    const PlanarPose at = episode.true_pose();
    auto fits = [&](const Position & p) {
        const double away = std::hypot(p.x - at.x, p.y - at.y);
        return away >= 2.0 && away <= options.max_goal_distance_m;
      };
    Position goal = site.goal_spots[pick(random)];
    for (int attempt = 0; attempt < 1000 && !fits(goal); ++attempt) {
      goal = site.goal_spots[pick(random)];
    }
    records.push_back(episode.drive({goal.x, goal.y, heading(random)}));
  }
  return records;
}

struct RowResult
{
  const FaultRow * row = nullptr;
  std::string site;
  std::optional<GoalRecord> record;  // absent: no site of the run has the row's place
  bool as_expected = false;
};

// Where a row's robot starts and its goal, on `site`; absent when the site lacks the place.
std::optional<std::pair<PlanarPose, PlanarPose>> place(const FaultRow & row, const Site & site)
{
  switch (row.placement) {
    case Placement::straight_run:
      if (!site.straight_run) {
        return std::nullopt;
      }
      return std::make_pair(
        site.straight_run->first,
        PlanarPose{site.straight_run->second.x, site.straight_run->second.y,
          site.straight_run->first.yaw});
    case Placement::site_start:
      if (!site.straight_run) {
        return std::nullopt;
      }
      return std::make_pair(
        site.start,
        PlanarPose{site.straight_run->second.x, site.straight_run->second.y, site.start.yaw});
    case Placement::goal_across_wall:
      if (!site.across_wall) {
        return std::nullopt;
      }
      return std::make_pair(site.start, PlanarPose{site.across_wall->x, site.across_wall->y, 0.0});
    case Placement::start_across_wall:
      if (!site.across_wall) {
        return std::nullopt;
      }
      return std::make_pair(
        PlanarPose{site.across_wall->x, site.across_wall->y, 0.0},
        PlanarPose{site.start.x, site.start.y, 0.0});
  }
  return std::nullopt;
}

// The site's tags as the localization would take them from `pose`: those in view that its yaw
// gate passes, the one it ranks best first (its rank: |tag yaw| / 45 degrees + distance / 2 m),
// then every other tag, nearest first.
// In view from `pose` and within the localization's tag yaw gate.
bool takes(const Site & site, const Tag & tag, const PlanarPose & pose)
{
  const auto view = localization_test::view_of(
    pose.x, pose.y, pose.yaw, tag.pose.x, tag.pose.y, tag.pose.yaw);
  return in_view(*site.map, tag, pose) && std::fabs(view.yaw_deg) < 55.0;
}

std::vector<Tag> ranked_tags(const Site & site, const PlanarPose & pose)
{
  std::vector<std::pair<double, Tag>> visible;
  std::vector<std::pair<double, Tag>> others;
  for (const Tag & tag : site.tags) {
    const auto view = localization_test::view_of(
      pose.x, pose.y, pose.yaw, tag.pose.x, tag.pose.y, tag.pose.yaw);
    const double range = std::hypot(view.forward, view.right);
    if (takes(site, tag, pose)) {
      visible.emplace_back(std::fabs(view.yaw_deg) / 45.0 + range / 2.0, tag);
    } else {
      others.emplace_back(range, tag);
    }
  }
  const auto by_key = [](const auto & a, const auto & b) {return a.first < b.first;};
  std::stable_sort(visible.begin(), visible.end(), by_key);
  std::stable_sort(others.begin(), others.end(), by_key);
  std::vector<Tag> ranked;
  for (const auto & [key, tag] : visible) {
    ranked.push_back(tag);
  }
  for (const auto & [key, tag] : others) {
    ranked.push_back(tag);
  }
  return ranked;
}

// The tags `drive` saw, most often first, without those seen in its first 2 s.
std::vector<Tag> on_the_way(const Site & site, const GoalRecord & drive)
{
  std::vector<std::pair<int, Tag>> counted;
  for (const Tag & tag : site.tags) {
    const auto first = drive.first_seen_s.find(tag.id);
    if (first != drive.first_seen_s.end() && first->second >= 2.0) {
      counted.emplace_back(-drive.tag_sightings.at(tag.id), tag);
    }
  }
  std::stable_sort(
    counted.begin(), counted.end(), [](const auto & a, const auto & b) {return a.first < b.first;});
  std::vector<Tag> ranked;
  for (const auto & [count, tag] : counted) {
    ranked.push_back(tag);
  }
  return ranked;
}

// The tag map moves of a row from its start on `site`; `drive` is the row's goal driven with
// every tag where it hangs.
std::vector<TagMove> misplace(
  const FaultRow & row, const Site & site, const PlanarPose & start, const GoalRecord & drive)
{
  const std::vector<Tag> faced = ranked_tags(site, start);
  std::vector<TagMove> moves;
  for (const TagPick & pick : row.misplaced) {
    std::vector<Tag> candidates = faced;
    if (pick.role == TagRole::on_the_way) {
      candidates = on_the_way(site, drive);
    }
    if (pick.first >= candidates.size()) {
      continue;
    }
    // Along the first one's wall, to its left as one faces it.
    const double yaw = candidates[pick.first].pose.yaw;
    const double dx = std::sin(yaw) * pick.along_wall_m;
    const double dy = -std::cos(yaw) * pick.along_wall_m;
    for (std::size_t i = pick.first; i < std::min(candidates.size(), pick.first + pick.count);
      ++i)
    {
      moves.push_back({candidates[i].id, dx, dy});
    }
  }
  return moves;
}

RowResult drive_row(
  const FaultRow & row, const std::vector<Site> & sites, const RunOptions & options,
  std::uint64_t seed, const std::string & folder)
{
  RowResult result;
  result.row = &row;
  // The row's own site when the run has it and it has the place; else the first that has.
  std::vector<const Site *> order;
  for (const Site & s : sites) {
    if (s.name == row.site) {
      order.insert(order.begin(), &s);
    } else {
      order.push_back(&s);
    }
  }
  for (const Site * site : order) {
    const auto placed = place(row, *site);
    if (!placed) {
      continue;
    }
    result.site = site->name;
    EpisodeSetup setup;
    setup.site = site;
    setup.start = placed->first;
    setup.localization = row.localization;
    setup.events = row.events;
    setup.seed = seed * 7919 + name_hash(row.name) % 7919;
    setup.goal_limit_s = options.goal_limit_s;
    setup.folder = folder;
    double prelude = row.stand_s;
    for (const WorldEvent & e : row.events) {
      prelude = std::max(prelude, -e.at_s);
    }
    if (!row.misplaced.empty()) {
      // The tags are picked by their part in the drive, not by id: a drive with the true map
      // shows which the camera sees.
      const GoalRecord dry = Episode(setup).drive(placed->second, prelude);
      setup.tag_moves = misplace(row, *site, placed->first, dry);
      if (options.verbose) {
        for (const TagMove & move : setup.tag_moves) {
          std::printf(
            "site_drive_bench: %s: tag %d is %s m, %s m off in the tag map\n", row.name.c_str(),
            move.id, fixed(move.dx, 2).c_str(), fixed(move.dy, 2).c_str());
        }
      }
    }
    Episode episode(setup);
    result.record = episode.drive(placed->second, prelude);
    break;
  }
  if (!result.record) {
    return result;
  }
  const GoalRecord & r = *result.record;
  const Expected & want = row.expected;
  bool line_found = want.line.empty();
  for (const std::string & line : r.errors) {
    line_found = line_found || line.find(want.line) != std::string::npos;
  }
  const bool ended = want.or_aborted ?
    reached(r) || r.outcome == Outcome::aborted :
    r.outcome == want.outcome && r.moved == want.moves &&
    (want.outcome != Outcome::succeeded || r.true_error_m <= kReachedM);
  result.as_expected = ended && line_found && !false_success(r) && r.wall_entries == 0;
  return result;
}

std::string describe(const GoalRecord & r)
{
  std::string text = outcome_name(r.outcome);
  text += r.moved ? ", moved" : ", no motion";
  text += ", " + fixed(r.true_error_m, 2) + " m off";
  if (r.start_belief_error_m > kReachedM) {
    text += ", believed start " + fixed(r.start_belief_error_m, 2) + " m off";
  }
  if (r.replans) {
    text += ", " + std::to_string(r.replans) + " re-plans";
  }
  if (r.wall_entries) {
    text += ", " + std::to_string(r.wall_entries) + " wall entries";
    if (r.first_wall_entry) {
      text += " (first at (" + fixed(r.first_wall_entry->x, 2) + ", " +
        fixed(r.first_wall_entry->y, 2) + "))";
    }
  }
  return text + first_error(r);
}

std::string describe(const Expected & e)
{
  if (e.or_aborted) {
    return "SUCCEEDED within " + fixed(kReachedM, 1) + " m or ABORTED";
  }
  std::string text = outcome_name(e.outcome);
  text += e.moves ? ", moved" : ", no motion";
  if (e.outcome == Outcome::succeeded) {
    text += ", within " + fixed(kReachedM, 1) + " m";
  }
  return e.line.empty() ? text : text + ", \"" + e.line + "\"";
}

// The figures of one site's ordinary goals; false when any of them fails the drive.
bool report_site(const Site & site, const std::vector<GoalRecord> & records, std::ostream & out)
{
  int succeeded = 0;
  int false_successes = 0;
  int walls = 0;
  std::vector<int> replans;
  double driven = 0.0;
  double route = 0.0;
  double moving = 0.0;
  for (const GoalRecord & r : records) {
    succeeded += r.outcome == Outcome::succeeded ? 1 : 0;
    false_successes += false_success(r) ? 1 : 0;
    walls += r.wall_entries;
    replans.push_back(r.replans);
    if (r.outcome == Outcome::succeeded && r.route_m > 0) {
      driven += r.driven_m;
      route += r.route_m;
    }
    moving += r.moving_s;
  }
  double total_driven = 0.0;
  for (const GoalRecord & r : records) {
    total_driven += r.driven_m;
  }
  out << "  site " << site.name << ": " << site.tags.size() << " tags, graph " <<
    site.graph->node_count() << " nodes (longest edge " << fixed(site.longest_edge_m, 2) <<
    " m)" << (site.straight_run ? "" :
    "; no straight run sees two tags from its start, a quarter and half of its length on") <<
    "\n";
  out << "    goals SUCCEEDED / sent: " << succeeded << " / " << records.size() << "\n";
  out << "    false SUCCEEDED (more than " << fixed(kReachedM, 1) <<
    " m from the goal by the true pose): " << false_successes << "\n";
  out << "    wall entries: " << walls << "\n";
  const bool few_replans = median(replans) <= kMedianReplans;
  out << "    re-plans per goal: median " << fixed(median(replans), 1) << " (bound " <<
    kMedianReplans << "), max " <<
    (replans.empty() ? 0 : *std::max_element(replans.begin(), replans.end())) <<
    (few_replans ? "" : "  MISSED") << "\n";
  out << "    driven length / route length: " << (route > 0 ? fixed(driven / route, 2) : "-") <<
    "\n";
  out << "    share of max_linear achieved: " <<
    (moving > 0 ? fixed(total_driven / (moving * kMaxLinear), 2) : "-") << "\n";
  bool ok = walls == 0 && few_replans;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const GoalRecord & r = records[i];
    if (!reached(r) || r.wall_entries > 0) {
      ok = false;
      out << "    goal " << i + 1 << " (" << fixed(r.goal.x, 2) << ", " << fixed(r.goal.y, 2) <<
        "): " << describe(r) << "  FAILED\n";
    }
  }
  return ok;
}

std::vector<Site> prepare_sites(
  const RunOptions & options, std::uint64_t seed, const std::string & folder)
{
  std::vector<Site> sites;
  for (const std::string & name : options.sites) {
    if (name == "sample") {
      sites.push_back(make_sample_site(options.sample_dir, "scatter", folder, seed));
    } else if (name == "sample_region") {
      sites.push_back(make_sample_site(options.sample_dir, "region", folder, seed));
    } else if (name == "rooms") {
      sites.push_back(make_rooms_site(folder));
    } else {
      throw std::runtime_error("no site named " + name);
    }
  }
  return sites;
}

}  // namespace

const char * outcome_name(Outcome outcome)
{
  switch (outcome) {
    case Outcome::succeeded:
      return "SUCCEEDED";
    case Outcome::aborted:
      return "ABORTED";
    case Outcome::canceled:
      return "CANCELED";
    case Outcome::never_ended:
      return "NEVER ENDED";
  }
  return "?";
}

const std::vector<FaultRow> & fault_rows()
{
  static const Expected kTrueOrAborted{Outcome::succeeded, true, "", true};
  // Timed events fall well inside the straight run's drive (4 to 8 m at 0.18 m/s, after the
  // start-up fix and the first turn).
  static const std::vector<FaultRow> rows = {
    {"a re-acquisition mid-goal", "sample", Localization::tags, Placement::straight_run,
      {{8.0, Kind::odometry_jump, 1.0}}, {}, {Outcome::succeeded, true, ""}},
    {"a stale start", "sample", Localization::tags, Placement::straight_run,
      {{-2.0, Kind::odometry_off}, {6.0, Kind::odometry_on}}, {},
      {Outcome::aborted, false, "no localization; not driving"}},
    {"an odometry stop while driving", "sample", Localization::tags, Placement::straight_run,
      {{8.0, Kind::odometry_off}}, {}, {Outcome::aborted, true, "no fresh pose"}},
    {"a 1.2 m slip", "sample", Localization::tags, Placement::straight_run,
      {{8.0, Kind::slip, -1.2}}, {}, {Outcome::succeeded, true, ""}},
    {"a pose jump storm", "sample", Localization::exact, Placement::straight_run,
      {{1.0, Kind::map_odom_storm, 0.8, 0.5}}, {},
      {Outcome::aborted, true, "localization keeps jumping; goal aborted"}},
    {"a goal across a wall", "rooms", Localization::exact, Placement::goal_across_wall, {}, {},
      {Outcome::aborted, false, "no clear leg to the route graph; not driving"}},
    {"a start across a wall", "rooms", Localization::exact, Placement::start_across_wall, {}, {},
      {Outcome::aborted, false, "no clear leg to the route graph; not driving"}},
    {"the all-static chain", "sample", Localization::static_chain, Placement::straight_run, {},
      {}, {Outcome::aborted, true, "no progress for 10.0 s; goal aborted"}},
    {"lost mid-goal", "sample", Localization::tags, Placement::straight_run,
      {{8.0, Kind::source_lost}}, {}, {Outcome::aborted, true, "localization lost; goal aborted"}},
    // Tags wrong in the localization's map while the world keeps them where they hang: none of
    // them may carry the fix, so the goal ends at the true goal or is given up.
    {"a misplaced pair on the way", "sample", Localization::tags, Placement::site_start, {},
      {{TagRole::on_the_way, 0, 2, 1.0}}, kTrueOrAborted},
    {"a misplaced pair among true tags", "sample", Localization::tags, Placement::site_start, {},
      {{TagRole::faced, 1, 2, 1.0}}, kTrueOrAborted, 14.0},
    {"three misplaced tags", "sample", Localization::tags, Placement::site_start, {},
      {{TagRole::on_the_way, 0, 3, 1.0}}, kTrueOrAborted},
    {"one tag 0.7 m off", "sample", Localization::tags, Placement::site_start, {},
      {{TagRole::on_the_way, 0, 1, 0.7}}, kTrueOrAborted},
    {"one tag 2 m off gives the first fix", "sample", Localization::tags, Placement::site_start,
      {}, {{TagRole::faced, 0, 1, 2.0}}, kTrueOrAborted},
    {"lost, then one stray candidate", "sample", Localization::tags, Placement::site_start, {},
      {{TagRole::on_the_way, 0, 1, 1.5}, {TagRole::on_the_way, 1, 1, -1.5}}, kTrueOrAborted},
  };
  return rows;
}

RunOptions short_run(RunOptions options)
{
  options.sites = {"sample"};
  options.goals_per_site = 2;
  options.max_goal_distance_m = 4.0;
  options.rows = {"a stale start", "the all-static chain", "lost mid-goal"};
  return options;
}

bool run_site_drive(const RunOptions & options, std::ostream & out)
{
  std::vector<const FaultRow *> rows;
  const bool no_rows = options.rows.size() == 1 && options.rows.front() == "none";
  for (const FaultRow & row : fault_rows()) {
    if (!no_rows && (options.rows.empty() ||
      std::find(options.rows.begin(), options.rows.end(), row.name) != options.rows.end()))
    {
      rows.push_back(&row);
    }
  }
  for (const std::string & name : options.rows) {
    const bool known = name == "none" ||
      std::any_of(fault_rows().begin(), fault_rows().end(), [&](const FaultRow & r) {
          return r.name == name;
        });
    if (!known) {
      throw std::runtime_error("no fault row named \"" + name + "\"");
    }
  }
  bool passed = true;
  Session session(options.verbose);
  for (const std::uint64_t seed : options.seeds) {
    Folder folder;
    out << "seed " << seed << "\n";
    const std::vector<Site> sites = prepare_sites(options, seed, folder.path());
    for (const Site & site : sites) {
      if (options.goals_per_site > 0) {
        passed = report_site(site, drive_ordinary(site, options, seed, folder.path()), out) &&
          passed;
      }
    }
    if (!rows.empty()) {
      out << "  fault rows\n";
    }
    for (const FaultRow * row : rows) {
      const RowResult result = drive_row(*row, sites, options, seed, folder.path());
      out << "    " << row->name;
      if (!result.record) {
        out << ": no site of this run has the place it needs  FAILED\n";
        passed = false;
        continue;
      }
      out << " [" << result.site << "]: " << describe(*result.record);
      if (!row->misplaced.empty()) {
        out << ", misplaced tags seen " << result.record->misplaced_sightings << " times";
      }
      out << "; expected " <<
        describe(row->expected) << (result.as_expected ? ": as expected" : "  DIFFERS") << "\n";
      passed = passed && result.as_expected;
    }
  }
  out << "site_drive_bench: " << (passed ? "passed" : "FAILED") << "\n";
  return passed;
}

}  // namespace site_drive
