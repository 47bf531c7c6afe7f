// Times every reader of outside text on its input of one line or value of 1 MiB (the cases of
// the long-input table test) against the same reader on a quarter of that length, the two in
// turns, best of kPasses passes of kRuns each in processor time, and prints each ratio against
// the bound kGrowthBound: a reader that stays linear in its input takes about four times as
// long on four times the text, one that turns quadratic on a long line sixteen times. A reader
// that takes under 2 ms on the quarter gets its ratio printed as a figure (at that length a
// cache miss moves it more than a real change would), as do the client library's readers of
// parameter files and arguments. A reader whose answer at either length differs from the
// table's did not do its work: that fails the run as a missed bound does. Then the YAML
// reader's refusal of nested aliases that would expand to a billion nodes is timed against one
// pass of yaml-cpp's event parser over the same text, in turns (at most kRefusalBound: the
// refusal comes from the text's events, before anything is expanded).
// Arguments, when given, pick the readers whose names hold one of them.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "bench_report.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/yaml_reader.hpp"
#include "long_inputs.hpp"
#include "processor_clock.hpp"
#include "rclcpp/rclcpp.hpp"
#include "warm_heap.hpp"

namespace
{

// Measured at 3.75 to 4.72 for the readers of at least 2 ms on the quarter. With every
// reader's time on the long line doubled they read 7.32 to 9.61; one that grew as n^1.5 would
// read 8.
constexpr double kGrowthBound = 6.0;
// Measured at 0.74 to 0.92; with parse_yaml at twice its time, 1.78.
constexpr double kRefusalBound = 1.3;
constexpr int kRuns = 3;
// Passes over all the readers, each reader's best run kept over all of them: its runs are
// spread over the whole benchmark rather than packed into a few seconds that one burst of the
// machine's other load can fill.
constexpr int kPasses = 2;

// Nine levels of lists of ten: the first of scalars, each further one of aliases of the level
// before (10^9 nodes once expanded), or with `scalars` of the same scalar as the first.
std::string nested_lists(bool scalars)
{
  std::string text;
  for (char level = 'a'; level <= 'i'; ++level) {
    const std::string item = level == 'a' || scalars ?
      std::string("x") : "*" + std::string(1, static_cast<char>(level - 1));
    text += std::string(1, level) + ": &" + level + " [" + item;
    for (int i = 1; i < 10; ++i) {
      text += ", " + item;
    }
    text += "]\n";
  }
  return text;
}

// Counts the events of a YAML stream and keeps nothing: the least any reader of it does.
class EventCount : public YAML::EventHandler
{
public:
  void OnDocumentStart(const YAML::Mark &) override {++events;}
  void OnDocumentEnd() override {++events;}
  void OnNull(const YAML::Mark &, YAML::anchor_t) override {++events;}
  void OnAlias(const YAML::Mark &, YAML::anchor_t) override {++events;}
  void OnScalar(const YAML::Mark &, const std::string &, YAML::anchor_t, const std::string &)
  override {++events;}
  void OnSequenceStart(const YAML::Mark &, const std::string &, YAML::anchor_t,
    YAML::EmitterStyle::value) override {++events;}
  void OnSequenceEnd() override {++events;}
  void OnMapStart(const YAML::Mark &, const std::string &, YAML::anchor_t,
    YAML::EmitterStyle::value) override {++events;}
  void OnMapEnd() override {++events;}
  long events = 0;
};

// The refusal of the alias expansion against one pass of yaml-cpp's event parser over the
// same text, the two in turns.
bool time_alias_refusal()
{
  constexpr int kRounds = 2000;
  const std::string aliases = nested_lists(false);
  int refused = 0;
  long events = 0;
  double refusing = 1e300;
  double parsing = 1e300;
  for (int run = 0; run < kRuns * kPasses; ++run) {
    refusing = std::min(refusing, korvane_bench::processor_seconds([&] {
        for (int i = 0; i < kRounds; ++i) {
          try {
            korvane_common::parse_yaml(aliases);
          } catch (const korvane_common::ValueError & e) {
            refused += std::string(e.what()) == "YAML aliases expand to more than 1000000 nodes";
          }
        }
      }));
    parsing = std::min(parsing, korvane_bench::processor_seconds([&] {
        for (int i = 0; i < kRounds; ++i) {
          std::istringstream stream(aliases);
          YAML::Parser parser(stream);
          EventCount count;
          while (parser.HandleNextDocument(count)) {
          }
          events += count.events;
        }
      }));
  }
  bool ok = korvane_bench::report_ratio(
    "parse_yaml, alias refusal vs yaml-cpp's event pass", refusing / parsing, kRefusalBound);
  ok = korvane_bench::report_check(
    "every nested alias text refused", refused == kRuns * kPasses * kRounds) && ok;
  // The document and its map (four events), and nine keys, each with its list of ten (13).
  constexpr long kEvents = 4 + 9 * 13;
  ok = korvane_bench::report_check("every event pass saw the text's 121 events",
    events == kEvents * kRuns * kPasses * kRounds) && ok;
  return ok;
}

// One case's best times at both lengths and its latest answers.
struct ReaderTimes
{
  double full_ms = 1e300;
  double quarter_ms = 1e300;
  std::string full_outcome;
  std::string quarter_outcome;
};

// kRuns runs of one case at both lengths in turns, each length in a folder of its own.
void time_reader(
  const korvane_long_inputs::LongInput & full, const korvane_long_inputs::LongInput & quarter,
  const std::string & folder, ReaderTimes & t)
{
  const std::string full_folder = folder + "/full";
  const std::string quarter_folder = folder + "/quarter";
  for (const auto & [c, at] : {std::make_pair(&full, full_folder),
      std::make_pair(&quarter, quarter_folder)})
  {
    std::filesystem::create_directories(at);
    for (const auto & [name, text] : c->files) {
      korvane_long_inputs::write_file(at + "/" + name, text);
    }
  }
  for (int run = 0; run < kRuns; ++run) {
    t.full_ms = std::min(t.full_ms, 1e3 * korvane_bench::processor_seconds([&] {
        t.full_outcome = full.run(full_folder);
      }));
    t.quarter_ms = std::min(t.quarter_ms, 1e3 * korvane_bench::processor_seconds([&] {
        t.quarter_outcome = quarter.run(quarter_folder);
      }));
  }
  std::filesystem::remove_all(full_folder);
  std::filesystem::remove_all(quarter_folder);
}

// One case's figures, ratio and answers; whether its bound and answers held.
bool report_reader(
  const korvane_long_inputs::LongInput & full, const korvane_long_inputs::LongInput & quarter,
  const ReaderTimes & t)
{
  std::printf("%s, %s: %.1f ms, on a quarter %.1f ms\n", full.reader.c_str(),
    full.input.c_str(), t.full_ms, t.quarter_ms);
  bool ok = true;
  const double growth = t.full_ms / t.quarter_ms;
  if (!full.bounded) {
    korvane_bench::report_figure("1 MiB / 256 KiB", growth, "client library");
  } else {
    ok &= korvane_bench::report_growth("1 MiB / 256 KiB", growth, kGrowthBound, t.quarter_ms);
  }
  ok &= korvane_bench::report_check("the table's answers at both lengths",
    t.full_outcome == full.expected && t.quarter_outcome == quarter.expected);
  for (const auto & [c, outcome] : {std::make_pair(&full, t.full_outcome),
      std::make_pair(&quarter, t.quarter_outcome)})
  {
    if (outcome != c->expected) {
      std::printf("    answered \"%s\", expected \"%s\"\n", outcome.c_str(),
        c->expected.c_str());
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char ** argv)
{
  char title[160];
  std::snprintf(title, sizeof(title),
    "each reader on one line or value of %zu bytes against a quarter of it, best of %d in turns",
    korvane_long_inputs::kLong, kPasses * kRuns);
  korvane_bench::report_title("text_readers_bench", title);
  korvane_bench::keep_freed_memory();
  rclcpp::init(0, nullptr);
  std::string pattern = (std::filesystem::temp_directory_path() / "text_readers_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  bool ok = true;
  const std::vector<std::string> picked(argv + 1, argv + argc);
  const std::vector<korvane_long_inputs::LongInput> full = korvane_long_inputs::long_inputs();
  const std::vector<korvane_long_inputs::LongInput> quarter =
    korvane_long_inputs::long_inputs(korvane_long_inputs::kLong / 4);
  std::vector<std::size_t> timed;
  for (std::size_t i = 0; i < full.size() && i < quarter.size(); ++i) {
    const korvane_long_inputs::LongInput & c = full[i];
    if (picked.empty() || std::any_of(picked.begin(), picked.end(),
      [&c](const std::string & word) {return c.reader.find(word) != std::string::npos;}))
    {
      timed.push_back(i);
    }
  }
  std::vector<ReaderTimes> times(full.size());
  for (int pass = 0; pass < kPasses; ++pass) {
    for (const std::size_t i : timed) {
      time_reader(full[i], quarter[i], folder, times[i]);
    }
  }
  for (const std::size_t i : timed) {
    ok &= report_reader(full[i], quarter[i], times[i]);
  }
  std::filesystem::remove_all(folder);
  if (picked.empty() || std::any_of(picked.begin(), picked.end(),
    [](const std::string & word) {return std::string("parse_yaml").find(word) != std::string::npos;}))
  {
    ok = time_alias_refusal() && ok;
  }
  rclcpp::shutdown();
  return ok ? 0 : 1;
}
