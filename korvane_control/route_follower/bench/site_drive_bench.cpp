// site_drive_bench: the follower, the tag localization and a simulated robot in one process on
// simulated time, driving ordinary goals and fault rows on the sample site and a generated
// floor of rooms, each with its tags dense and sparse, or on a mapped site given on the
// command line; prints per layout how the goals ended by the robot's true pose, and per fault
// row its outcome against the expected one. Exits 1 when a goal or a row fails the drive.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_report.hpp"
#include "korvane_common/conversions.hpp"
#include "site_drive/site_drive.hpp"

namespace
{

// Printed to standard output by --help, and to standard error after the message of an argument
// error. Options are matched in the if chain of main, so a new option needs a branch there as well
// as a line here.
const char kUsage[] =
  "usage: site_drive_bench [--seeds N[,N...|-M]] [--sites NAME[,NAME...]]\n"
  "                        [--layouts dense|sparse[,...]] [--goals N]\n"
  "                        [--max-goal-distance M] [--row NAME]... [--no-rows] [--short]\n"
  "                        [--goal-limit S] [--sample-site DIR] [--verbose]\n"
  "       site_drive_bench --map-yaml FILE --graph FILE [--waypoints FILE]\n"
  "                        [--tag-spacing M] [--seeds ...] [--goals N] [--row NAME]...\n"
  "  sites: sample (free-space graph), sample_region (Voronoi-regions graph), rooms\n"
  "  a mapped site: its map description, route graph, waypoint file (the goals; without\n"
  "  one, the graph's nodes clear of walls) and a tag every M metres of wall (4)\n";

// Empty parts between separators are kept, but a trailing separator adds none: "a,,b" gives "a",
// "" and "b", while "a," gives just "a". Empty text gives an empty list.
std::vector<std::string> split(const std::string & text, char by)
{
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, by);) {
    parts.push_back(part);
  }
  return parts;
}

// stoull stops at the first character it can't use, so the count of characters read is compared
// with the length to reject text such as "12x". Empty text and numbers too large for the type
// throw from stoull itself, and main reports those the same way.
std::uint64_t whole(const std::string & text)
{
  std::size_t used = 0;
  const unsigned long long value = std::stoull(text, &used);
  if (used != text.size()) {
    throw std::invalid_argument("not a whole number: " + text);
  }
  return value;
}

// Takes single seeds and inclusive ranges, mixed: "3,7-9" gives 3, 7, 8, 9. An open range such as
// "5-" throws, because whole() is then given empty text.
std::vector<std::uint64_t> seeds_of(const std::string & text)
{
  std::vector<std::uint64_t> seeds;
  for (const std::string & part : split(text, ',')) {
    const auto dash = part.find('-');
    if (dash == std::string::npos) {
      seeds.push_back(whole(part));
      continue;
    }
    const std::uint64_t first = whole(part.substr(0, dash));
    const std::uint64_t last = whole(part.substr(dash + 1));
    // A range adds seeds only while the whole list holds fewer than 1000, so "0-5000" alone gives
    // 0 to 999. This also ends a range whose upper end is the largest 64-bit value, where s <=
    // last would always hold. A reversed range such as "9-7" adds nothing, and if it stands alone
    // the empty check below throws.
    for (std::uint64_t s = first; s <= last && seeds.size() < 1000; ++s) {
      seeds.push_back(s);
    }
  }
  if (seeds.empty()) {
    throw std::invalid_argument("no seeds given");
  }
  return seeds;
}

// The sample site as installed beside this program: lib/<package>/ -> share/<package>/.
std::string installed_sample_site()
{
  // With the error code overload a failed read of the link gives an empty path rather than an
  // exception, which matters because main calls this outside its try blocks.
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return "";
  }
  // For /opt/x/lib/pkg/site_drive_bench this gives /opt/x/share/pkg/sample_site. Whether that
  // directory exists is not checked here.
  return (self.parent_path().parent_path().parent_path() / "share" /
         self.parent_path().filename() / "sample_site").string();
}

}  // namespace

int main(int argc, char ** argv)
{
  korvane_bench::report_title(
    "site_drive_bench", "goals and fault rows on simulated sites, judged by the true pose");
  site_drive::RunOptions options;
  options.sample_dir = installed_sample_site();
  site_drive::MappedSite mapped;
  // Tells a spacing typed by the user from the field's initial value, so that --tag-spacing alone
  // still counts as asking for a mapped site.
  bool spacing_given = false;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      // Captures i by reference and advances it, so the loop goes on after the value. The next
      // argument is taken as it is, even if it begins with dashes.
      auto value = [&]() -> std::string {
          if (i + 1 >= argc) {
            throw std::invalid_argument(arg + " needs a value");
          }
          return argv[++i];
        };
      if (arg == "--seeds" || arg == "--seed") {
        options.seeds = seeds_of(value());
      } else if (arg == "--sites") {
        options.sites = split(value(), ',');
      } else if (arg == "--layouts") {
        // The given list replaces the layouts set so far, so a repeated --layouts keeps just the
        // last list.
        options.layouts.clear();
        for (const std::string & name : split(value(), ',')) {
          if (name != "dense" && name != "sparse") {
            throw std::invalid_argument("no layout named " + name + " (dense, sparse)");
          }
          options.layouts.push_back(
            name == "dense" ? site_drive::Layout::dense : site_drive::Layout::sparse);
        }
      } else if (arg == "--map-yaml") {
        mapped.map_yaml = value();
      } else if (arg == "--graph") {
        mapped.graph_file = value();
      } else if (arg == "--waypoints") {
        mapped.waypoints = value();
      } else if (arg == "--tag-spacing") {
        const auto spacing = korvane_common::try_parse_float(value());
        // The range is written as a negated "inside" test so that NaN, for which both comparisons
        // are false, is rejected too.
        if (!spacing || !(*spacing >= 0.5 && *spacing <= 100.0)) {
          throw std::invalid_argument("--tag-spacing needs metres of wall per tag, 0.5 to 100");
        }
        mapped.tag_spacing_m = *spacing;
        spacing_given = true;
      } else if (arg == "--goals") {
        options.goals_per_site = static_cast<int>(whole(value()));
      } else if (arg == "--max-goal-distance") {
        const auto bound = korvane_common::try_parse_float(value());
        if (!bound || !(*bound >= 2.0)) {
          throw std::invalid_argument("--max-goal-distance needs a number of metres >= 2");
        }
        options.max_goal_distance_m = *bound;
      } else if (arg == "--row") {
        options.rows.push_back(value());
      } else if (arg == "--no-rows") {
        // Replaces the list, so rows named earlier on the command line are dropped.
        options.rows = {"none"};
      } else if (arg == "--short") {
        // Works on the options gathered so far, so position matters: options after --short are
        // applied on top of its result.
        options = site_drive::short_run(options);
      } else if (arg == "--goal-limit") {
        const auto limit = korvane_common::try_parse_float(value());
        if (!limit || !(*limit > 0)) {
          throw std::invalid_argument("--goal-limit needs a positive number of seconds");
        }
        options.goal_limit_s = *limit;
      } else if (arg == "--sample-site") {
        options.sample_dir = value();
      } else if (arg == "--verbose") {
        options.verbose = true;
      } else if (arg == "--help" || arg == "-h") {
        std::cout << kUsage;
        return 0;
      } else {
        throw std::invalid_argument("unknown option " + arg);
      }
    }
    // Checked after the loop so that the mapped site options may come in any order. Any one of the
    // four asks for a mapped site, which then needs both the map and the graph: --waypoints alone
    // is an error.
    const bool some_mapped = !mapped.map_yaml.empty() || !mapped.graph_file.empty() ||
      !mapped.waypoints.empty() || spacing_given;
    if (some_mapped) {
      if (mapped.map_yaml.empty() || mapped.graph_file.empty()) {
        throw std::invalid_argument("a mapped site needs both --map-yaml and --graph");
      }
      options.mapped = mapped;
    }
  } catch (const std::exception & error) {
    std::cerr << "ERROR: " << error.what() << "\n" << kUsage;
    return 1;
  }
  try {
    // A separate try block, so an error during the drive is written into the report on standard
    // output without the usage text. Exit status 1 therefore covers bad arguments, an exception in
    // the run and a failed drive alike.
    return site_drive::run_site_drive(options, std::cout) ? 0 : 1;
  } catch (const std::exception & error) {
    std::cout << "ERROR: " << error.what() << "\n";
    return 1;
  }
}
