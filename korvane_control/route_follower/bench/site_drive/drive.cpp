// The site drive's goals and fault rows, and the figures it prints for them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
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
// On a sparse layout at least this share of the ordinary goals SUCCEEDED.
constexpr double kSparseShare = 0.6;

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

template<typename T>
double median(std::vector<T> values)
{
  if (values.empty()) {
    return 0.0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// A cause the figures name: every aborted goal of a sparse layout must have one.
bool named(Cause cause)
{
  return cause != Cause::none && cause != Cause::other;
}

// The seed of a layout's worlds: the dense layouts' as they have always been.
std::uint64_t layout_seed(const Site & site, std::uint64_t seed)
{
  return seed * 1000 +
         name_hash(site.layout == Layout::dense ? site.name : site.layout_name()) % 1000;
}

// The ordinary goals of one layout: from its start, one goal spot after another, each at least
// 2 m and at most the run's bound from where the robot stands. A sparse layout's first goal
// drives its blind run. After a goal that did not succeed the robot cannot vouch for where it
// stands: it is carried back to the start with its nodes running, as an operator would, and
// its localization finds itself there (what it learned of odometry stays). A carry after
// which the localization has no tag fix starts the nodes again.
std::vector<GoalRecord> drive_ordinary(
  const Site & site, const RunOptions & options, std::uint64_t seed, const std::string & folder)
{
  EpisodeSetup setup;
  setup.site = &site;
  setup.start = site.blind_run ? site.blind_run->first : site.start;
  setup.seed = layout_seed(site, seed);
  setup.goal_limit_s = options.goal_limit_s;
  setup.folder = folder;
  auto episode = std::make_unique<Episode>(setup);
  std::mt19937_64 random(setup.seed);
  std::uniform_int_distribution<std::size_t> pick(0, site.goal_spots.size() - 1);
  std::uniform_real_distribution<double> heading(-kPi, kPi);
  std::vector<GoalRecord> records;
  for (int i = 0; i < options.goals_per_site; ++i) {
    const PlanarPose at = episode->true_pose();
    auto fits = [&](const Position & p) {
        const double away = std::hypot(p.x - at.x, p.y - at.y);
        return away >= 2.0 && away <= options.max_goal_distance_m;
      };
    Position goal = i == 0 && site.blind_run ? site.blind_run->second : site.goal_spots[pick(random)];
    for (int attempt = 0; attempt < 1000 && !fits(goal) && !(i == 0 && site.blind_run);
      ++attempt)
    {
      goal = site.goal_spots[pick(random)];
    }
    records.push_back(episode->drive({goal.x, goal.y, heading(random)}));
    if (records.back().outcome != Outcome::succeeded && i + 1 < options.goals_per_site &&
      !episode->carry_to(site.start))
    {
      episode.reset();
      setup.start = site.start;
      setup.seed = layout_seed(site, seed) + 7919 * static_cast<std::uint64_t>(i + 1);
      episode = std::make_unique<Episode>(setup);
    }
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
      if (!site.start_goal) {
        return std::nullopt;
      }
      return std::make_pair(
        site.start, PlanarPose{site.start_goal->x, site.start_goal->y, site.start.yaw});
    case Placement::blind_run:
      if (!site.blind_run) {
        return std::nullopt;
      }
      return std::make_pair(
        site.blind_run->first,
        PlanarPose{site.blind_run->second.x, site.blind_run->second.y, site.blind_run->first.yaw});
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
std::vector<Tag> ranked_tags(const Site & site, const PlanarPose & pose)
{
  std::vector<std::pair<double, Tag>> visible;
  std::vector<std::pair<double, Tag>> others;
  for (const Tag & tag : site.tags) {
    const auto view = localization_test::view_of(
      pose.x, pose.y, pose.yaw, tag.pose.x, tag.pose.y, tag.pose.yaw);
    const double range = std::hypot(view.forward, view.right);
    if (usable(*site.map, tag, pose)) {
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

// The row's events on `site` from `start`: a misread reads as the tag, not in view there,
// whose distance from the one faced comes nearest the event's.
std::vector<WorldEvent> events_on(const FaultRow & row, const Site & site, const PlanarPose & start)
{
  std::vector<WorldEvent> events = row.events;
  const std::vector<Tag> ranked = ranked_tags(site, start);
  for (WorldEvent & e : events) {
    if (e.kind != Kind::misread || e.as_id >= 0 || ranked.empty()) {
      continue;
    }
    const Tag & faced = ranked.front();
    double best = std::numeric_limits<double>::infinity();
    for (const Tag & tag : ranked) {
      const double away = std::hypot(tag.pose.x - faced.pose.x, tag.pose.y - faced.pose.y);
      if (!usable(*site.map, tag, start) && std::fabs(away - e.distance) < best) {
        best = std::fabs(away - e.distance);
        e.as_id = tag.id;
      }
    }
  }
  return events;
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
    if (s.layout != row.layout) {
      continue;
    }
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
    result.site = site->layout_name();
    EpisodeSetup setup;
    setup.site = site;
    setup.start = placed->first;
    setup.localization = row.localization;
    setup.events = events_on(row, *site, placed->first);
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
  bool ended = false;
  if (want.never_succeeded) {
    ended = r.outcome == Outcome::aborted;
  } else if (want.or_aborted) {
    ended = reached(r) || (r.outcome == Outcome::aborted && !(want.not_lost && r.cause == Cause::lost));
  } else {
    ended = r.outcome == want.outcome && r.moved == want.moves &&
      (want.outcome != Outcome::succeeded || r.true_error_m <= kReachedM);
  }
  const bool in_time = !want.within_s || r.duration_s <= *want.within_s;
  result.as_expected = ended && line_found && in_time && !false_success(r) &&
    (want.never_succeeded || r.wall_entries == 0);
  return result;
}

std::string describe(const GoalRecord & r)
{
  std::string text = outcome_name(r.outcome);
  if (r.outcome == Outcome::aborted) {
    text += std::string(" (") + cause_name(r.cause) + ")";
  }
  text += r.moved ? ", moved" : ", no motion";
  text += " in " + fixed(r.duration_s, 1) + " s";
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
  std::string text;
  if (e.never_succeeded) {
    text = "ABORTED, never SUCCEEDED";
  } else if (e.or_aborted) {
    text = "SUCCEEDED within " + fixed(kReachedM, 1) + " m or ABORTED" +
      (e.not_lost ? " but not lost" : "");
  } else {
    text = outcome_name(e.outcome);
    text += e.moves ? ", moved" : ", no motion";
    if (e.outcome == Outcome::succeeded) {
      text += ", within " + fixed(kReachedM, 1) + " m";
    }
  }
  if (e.within_s) {
    text += ", within " + fixed(*e.within_s, 0) + " s";
  }
  return e.line.empty() ? text : text + ", \"" + e.line + "\"";
}

// What a layout's ordinary goals did, counted.
struct LayoutFigures
{
  int succeeded = 0;
  int false_successes = 0;
  int walls = 0;
  std::map<Cause, int> aborted;
  int unended = 0;  // cancelled or never ended
  std::vector<int> replans;
  std::vector<double> bounds;
  std::vector<double> errors;  // the believed pose's true error at the ends
  int under_bound = 0;  // goals whose true error exceeded the bound
  double driven = 0.0;  // of the SUCCEEDED goals with a plan
  double route = 0.0;
  double total_driven = 0.0;
  double moving = 0.0;
  double longest_blind = 0.0;
  int turns = 0;
  int turns_with_tag = 0;
};

LayoutFigures count(const std::vector<GoalRecord> & records)
{
  LayoutFigures f;
  for (const GoalRecord & r : records) {
    f.succeeded += r.outcome == Outcome::succeeded ? 1 : 0;
    f.false_successes += false_success(r) ? 1 : 0;
    f.walls += r.wall_entries;
    if (r.outcome == Outcome::aborted) {
      ++f.aborted[r.cause];
    } else if (r.outcome != Outcome::succeeded) {
      ++f.unended;
    }
    f.replans.push_back(r.replans);
    if (r.belief_error_m) {
      f.errors.push_back(*r.belief_error_m);
    }
    if (r.bound_m) {
      f.bounds.push_back(*r.bound_m);
      f.under_bound += r.belief_error_m && *r.belief_error_m > *r.bound_m ? 1 : 0;
    }
    if (r.outcome == Outcome::succeeded && r.route_m > 0) {
      f.driven += r.driven_m;
      f.route += r.route_m;
    }
    f.total_driven += r.driven_m;
    f.moving += r.moving_s;
    f.longest_blind = std::max(f.longest_blind, r.longest_blind_m);
    f.turns += r.turns_in_place;
    f.turns_with_tag += r.turns_with_tag;
  }
  return f;
}

// Median and max of `values` in metres, or "-".
std::string spread(const std::vector<double> & values)
{
  if (values.empty()) {
    return "-";
  }
  return "median " + fixed(median(values), 2) + " m, max " +
         fixed(*std::max_element(values.begin(), values.end()), 2) + " m";
}

// Why one goal fails its layout, or empty when it does not.
std::string goal_failure(const Site & site, const GoalRecord & r)
{
  if (r.wall_entries > 0) {
    return "entered a wall";
  }
  if (false_success(r)) {
    return "SUCCEEDED off the goal";
  }
  if (r.bound_m && r.belief_error_m && *r.belief_error_m > *r.bound_m) {
    return "true error " + fixed(*r.belief_error_m, 2) + " m over the bound " +
           fixed(*r.bound_m, 2) + " m";
  }
  if (site.layout == Layout::dense) {
    return reached(r) ? "" : "not SUCCEEDED";
  }
  if (r.outcome == Outcome::succeeded) {
    return "";
  }
  return r.outcome == Outcome::aborted && named(r.cause) ? "" : "ended without a named cause";
}

// The figures of one layout's ordinary goals; false when they fail the drive: on a dense layout
// any goal not SUCCEEDED within 0.3 m by the true pose; on a sparse one fewer than 60 % of the
// goals SUCCEEDED, or another ended without a named cause; on any a SUCCEEDED goal farther
// off, a wall entered, a median of more than one re-plan, or a true error over the bound.
bool report_layout(
  const Site & site, const std::vector<GoalRecord> & records, std::ostream & out)
{
  const LayoutFigures f = count(records);
  const int sent = static_cast<int>(records.size());
  const auto aborted = [&](Cause cause) {
      const auto it = f.aborted.find(cause);
      return std::to_string(it == f.aborted.end() ? 0 : it->second);
    };
  bool ok = f.walls == 0 && f.false_successes == 0 && f.under_bound == 0 &&
    median(f.replans) <= kMedianReplans;
  if (site.layout == Layout::sparse) {
    ok = ok && f.succeeded >= kSparseShare * sent;
  }
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string why = goal_failure(site, records[i]);
    if (!why.empty()) {
      ok = false;
      failures.push_back(
        "    goal " + std::to_string(i + 1) + " (" + fixed(records[i].goal.x, 2) + ", " +
        fixed(records[i].goal.y, 2) + "): " + describe(records[i]) + "; " + why + "  FAILED");
    }
  }
  // A built-in sparse layout drives what users' sites have: a long stretch with no tag in view.
  const bool kind_layout = site.layout == Layout::sparse && !site.mapped && !site.blind_run;
  ok = ok && !kind_layout;

  out << "  " << site.layout_name() << ": SUCCEEDED " << f.succeeded << " / " << sent <<
    ", false SUCCEEDED " << f.false_successes << ", wall entries " << f.walls <<
    ", ABORTED uncertain " << aborted(Cause::uncertain) << ", unconfirmed " <<
    aborted(Cause::unconfirmed) << ", lost " << aborted(Cause::lost) << ", no fix " <<
    aborted(Cause::no_fix) << ", other " << aborted(Cause::other) <<
    (f.unended ? ", not ended " + std::to_string(f.unended) : "") << "; bound at the end " <<
    (f.bounds.empty() ? "not published" : spread(f.bounds)) << ", true error " <<
    spread(f.errors) << (f.under_bound ? ", over the bound on " +
    std::to_string(f.under_bound) : "") << (ok ? ": passed" : ": FAILED") << "\n";
  out << "    " << site.tags.size() << " tags" << (site.layout == Layout::sparse ?
    " (one per " + fixed(site.tag_spacing_m, 1) + " m of wall)" : "") << ", graph " <<
    site.graph->node_count() << " nodes (longest edge " << fixed(site.longest_edge_m, 2) <<
    " m); re-plans per goal median " << fixed(median(f.replans), 1) << " (bound " <<
    kMedianReplans << "), max " <<
    (f.replans.empty() ? 0 : *std::max_element(f.replans.begin(), f.replans.end())) <<
    "; driven / route " << (f.route > 0 ? fixed(f.driven / f.route, 2) : "-") <<
    "; share of max_linear " <<
    (f.moving > 0 ? fixed(f.total_driven / (f.moving * kMaxLinear), 2) : "-") <<
    "; longest stretch without a tag in view " << fixed(f.longest_blind, 1) <<
    " m; turns in place with a tag in view " << f.turns_with_tag << " of " << f.turns << "\n";
  if (!site.straight_run) {
    out << "    no straight run sees " << (site.layout == Layout::dense ? "two tags" : "one tag") <<
      " from its start, a quarter and half of its length on\n";
  }
  if (site.layout == Layout::sparse && !site.blind_run) {
    out << "    no route runs " << fixed(kBlindStretchM, 0) <<
      " m with no tag in view and then sees one" << (kind_layout ? "  FAILED" : "") << "\n";
  }
  for (const std::string & line : failures) {
    out << line << "\n";
  }
  return ok;
}

std::vector<Site> prepare_sites(
  const RunOptions & options, std::uint64_t seed, const std::string & folder)
{
  if (options.mapped) {
    return {make_mapped_site(*options.mapped, seed)};
  }
  std::vector<Site> sites;
  for (const std::string & name : options.sites) {
    Site dense;
    if (name == "sample") {
      dense = make_sample_site(options.sample_dir, "scatter", folder, seed);
    } else if (name == "sample_region") {
      dense = make_sample_site(options.sample_dir, "region", folder, seed);
    } else if (name == "rooms") {
      dense = make_rooms_site(folder);
    } else {
      throw std::runtime_error("no site named " + name);
    }
    const auto wanted = [&](Layout layout) {
        return std::find(options.layouts.begin(), options.layouts.end(), layout) !=
               options.layouts.end();
      };
    if (wanted(Layout::sparse)) {
      sites.push_back(sparse_layout(dense, kSparseSpacingM, seed));
    }
    if (wanted(Layout::dense)) {
      sites.push_back(std::move(dense));
    }
  }
  // Dense layouts first, in the order of the sites, as runs before sparse layouts printed them.
  std::stable_partition(sites.begin(), sites.end(), [](const Site & site) {
      return site.layout == Layout::dense;
    });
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

const char * cause_name(Cause cause)
{
  switch (cause) {
    case Cause::none:
      return "none";
    case Cause::uncertain:
      return "uncertain";
    case Cause::unconfirmed:
      return "unconfirmed";
    case Cause::lost:
      return "lost";
    case Cause::no_fix:
      return "no fix";
    case Cause::other:
      return "other";
  }
  return "?";
}

Cause cause_of(const std::vector<std::string> & errors)
{
  // The follower's own words for each cause.
  static const std::vector<std::pair<std::string, Cause>> words = {
    {": localization uncertain by ", Cause::uncertain},
    {": localization unconfirmed", Cause::unconfirmed},
    {": localization lost", Cause::lost},
    {"No startup ", Cause::no_fix},
  };
  for (const std::string & line : errors) {
    for (const auto & [text, cause] : words) {
      if (line.find(text) != std::string::npos) {
        return cause;
      }
    }
  }
  return Cause::other;
}

const std::vector<FaultRow> & fault_rows()
{
  static const Expected kTrueOrAborted{Outcome::succeeded, true, "", true};
  // A mended localization takes the true tag: the goal may still end ABORTED, but not lost.
  static const Expected kTrueOrAbortedNotLost{Outcome::succeeded, true, "", true, true};
  static const Expected kNeverSucceeded{Outcome::aborted, true, "", false, false, true};
  const auto misread = [](double at_s, double distance, double period_s, int documents) {
      WorldEvent e{at_s, Kind::misread, distance, period_s};
      e.documents = documents;
      return e;
    };
  const auto drift = [](double at_s, double scale, double rate) {
      WorldEvent e{at_s, Kind::odometry_drift};
      e.scale = scale;
      e.rate = rate;
      return e;
    };
  const Layout dense = Layout::dense;
  const Layout sparse = Layout::sparse;
  // Timed events fall well inside the straight run's drive (4 to 8 m at 0.18 m/s, after the
  // start-up fix and the first turn).
  static const std::vector<FaultRow> rows = {
    {"a re-acquisition mid-goal", "sample", dense, Localization::tags, Placement::straight_run,
      {{8.0, Kind::odometry_jump, 1.0}}, {}, {Outcome::succeeded, true, ""}},
    {"a stale start", "sample", dense, Localization::tags, Placement::straight_run,
      {{-2.0, Kind::odometry_off}, {6.0, Kind::odometry_on}}, {},
      {Outcome::aborted, false, "no localization; not driving"}},
    {"an odometry stop while driving", "sample", dense, Localization::tags,
      Placement::straight_run, {{8.0, Kind::odometry_off}}, {},
      {Outcome::aborted, true, "no fresh pose"}},
    {"a 1.2 m slip", "sample", dense, Localization::tags, Placement::straight_run,
      {{8.0, Kind::slip, -1.2}}, {}, {Outcome::succeeded, true, ""}},
    {"a pose jump storm", "sample", dense, Localization::exact, Placement::straight_run,
      {{1.0, Kind::map_odom_storm, 0.8, 0.5}}, {},
      {Outcome::aborted, true, "localization keeps jumping; goal aborted"}},
    {"a goal across a wall", "rooms", dense, Localization::exact, Placement::goal_across_wall,
      {}, {}, {Outcome::aborted, false, "no clear leg to the route graph; not driving"}},
    {"a start across a wall", "rooms", dense, Localization::exact, Placement::start_across_wall,
      {}, {}, {Outcome::aborted, false, "no clear leg to the route graph; not driving"}},
    {"the all-static chain", "sample", dense, Localization::static_chain,
      Placement::straight_run, {}, {},
      {Outcome::aborted, true, "no progress for 10.0 s; goal aborted"}},
    {"lost mid-goal", "sample", dense, Localization::tags, Placement::straight_run,
      {{8.0, Kind::source_lost}}, {}, {Outcome::aborted, true, "localization lost; goal aborted"}},
    // Just under the jump gate, each step takes back nearly all the robot drove since the one
    // before: it drives on, and the route left does not shrink.
    {"map -> odom stepping 0.7 m back every 4 s", "sample", dense, Localization::exact,
      Placement::straight_run, {{4.0, Kind::map_odom_steps, -0.7, 4.0}}, {},
      {Outcome::aborted, true, "no progress for 10.0 s; goal aborted", false, false, false,
        30.0}},
    // Tags wrong in the localization's map while the world keeps them where they hang: none of
    // them may carry the fix, so the goal ends at the true goal or is given up.
    {"a misplaced pair on the way", "sample", dense, Localization::tags, Placement::site_start,
      {}, {{TagRole::on_the_way, 0, 2, 1.0}}, kTrueOrAborted},
    {"a misplaced pair among true tags", "sample", dense, Localization::tags,
      Placement::site_start, {}, {{TagRole::faced, 1, 2, 1.0}}, kTrueOrAborted, 14.0},
    {"three misplaced tags", "sample", dense, Localization::tags, Placement::site_start, {},
      {{TagRole::on_the_way, 0, 3, 1.0}}, kTrueOrAborted},
    {"one tag 0.7 m off", "sample", dense, Localization::tags, Placement::site_start, {},
      {{TagRole::on_the_way, 0, 1, 0.7}}, kTrueOrAborted},
    {"one tag 2 m off gives the first fix", "sample", dense, Localization::tags,
      Placement::site_start, {}, {{TagRole::faced, 0, 1, 2.0}}, kTrueOrAborted},
    {"lost, then one stray candidate", "sample", dense, Localization::tags,
      Placement::site_start, {},
      {{TagRole::on_the_way, 0, 1, 1.5}, {TagRole::on_the_way, 1, 1, -1.5}}, kTrueOrAborted},
    // The sparse layouts, where one tag or none is in view.
    {"a 1.2 m slip with one tag in view", "sample", sparse, Localization::tags,
      Placement::straight_run, {{8.0, Kind::slip, -1.2}}, {}, kTrueOrAborted},
    {"a misplaced tag, the only one at the start", "sample", sparse, Localization::tags,
      Placement::site_start, {}, {{TagRole::faced, 0, 1, 2.0}}, kNeverSucceeded},
    // The first 20 documents read the tag faced as one 5.7 m from it; then it reads true. The
    // robot stands 6 s before the goal.
    {"the true tag after a first fix from misreads", "sample", sparse, Localization::tags,
      Placement::site_start, {misread(-6.0, 5.7, 0.0, 20)}, {}, kTrueOrAbortedNotLost, 6.0},
    // A one-tag fix, then 2 s of every tag read as one 1.5 m from the one faced.
    {"a misread burst against a one-tag fix", "sample", sparse, Localization::tags,
      Placement::site_start, {misread(-3.0, 1.5, 2.0, 0)}, {}, kTrueOrAbortedNotLost, 5.0},
    {"long drift, then one true tag", "sample", sparse, Localization::tags,
      Placement::blind_run, {drift(0.0, 1.05, 0.01)}, {}, kTrueOrAborted},
  };
  return rows;
}

RunOptions short_run(RunOptions options)
{
  options.sites = {"sample"};
  options.layouts = {Layout::dense};
  options.goals_per_site = 2;
  options.max_goal_distance_m = 4.0;
  options.rows = {"a stale start", "the all-static chain", "lost mid-goal",
    "map -> odom stepping 0.7 m back every 4 s"};
  return options;
}

bool run_site_drive(const RunOptions & options, std::ostream & out)
{
  std::vector<const FaultRow *> rows;
  const bool no_rows = options.rows.size() == 1 && options.rows.front() == "none";
  for (const FaultRow & row : fault_rows()) {
    // A mapped site runs the rows only when they are named.
    const bool all = options.rows.empty() && !options.mapped;
    if (!no_rows && (all ||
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
        passed = report_layout(site, drive_ordinary(site, options, seed, folder.path()), out) &&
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
        out << ": no " << (row->layout == Layout::dense ? "dense" : "sparse") <<
          " layout of this run has the place it needs  FAILED\n";
        passed = false;
        continue;
      }
      out << " [" << result.site << "]: " << describe(*result.record);
      if (!row->misplaced.empty()) {
        out << ", misplaced tags seen " << result.record->misplaced_sightings << " times";
      }
      if (result.record->slipped_m) {
        out << ", slipped " << fixed(*result.record->slipped_m, 2) << " m";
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
