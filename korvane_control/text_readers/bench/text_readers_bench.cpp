// Times every reader of outside text on its input of one line or value of 1 MiB (the cases of
// the long-input table test) and prints each time against the bound of 1 s (the client
// library's readers of parameter files and arguments without one). A reader whose
// answer differs from the table's did not do its work: that fails the run as a missed bound
// does. Then the YAML reader's refusal of nested aliases that would expand to a billion nodes
// is timed against its reading of the same text with a scalar in place of each alias (at most
// 1.0: the refusal comes from the text's events, before anything is expanded). Arguments, when
// given, pick the readers whose names hold one of them.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_report.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/yaml_reader.hpp"
#include "long_inputs.hpp"
#include "rclcpp/rclcpp.hpp"

namespace
{

constexpr double kBoundMs = 1000.0;
constexpr int kRuns = 3;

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

// Best time of kRuns in milliseconds for `rounds` calls of `work`.
template<typename Work>
double best_ms(int rounds, Work work)
{
  double best = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
      work();
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(
        std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The refusal of the alias expansion against the read of the same text without aliases.
bool time_alias_refusal()
{
  constexpr int kRounds = 2000;
  const std::string aliases = nested_lists(false);
  const std::string scalars = nested_lists(true);
  int refused = 0;
  const double refusing = best_ms(kRounds, [&] {
        try {
          korvane_common::parse_yaml(aliases);
        } catch (const korvane_common::ValueError & e) {
          refused += std::string(e.what()) == "YAML aliases expand to more than 1000000 nodes";
        }
      });
  int read = 0;
  const double reading = best_ms(kRounds, [&] {
        read += korvane_common::parse_yaml(scalars)["i"].size() == 10;
      });
  bool ok = korvane_bench::report_ratio(
    "parse_yaml, alias refusal vs the text with scalars", refusing / reading, 1.0);
  ok = korvane_bench::report_check(
    "every nested alias text refused", refused == kRuns * kRounds) && ok;
  ok = korvane_bench::report_check("every scalar text read", read == kRuns * kRounds) && ok;
  return ok;
}

}  // namespace

int main(int argc, char ** argv)
{
  rclcpp::init(0, nullptr);
  std::string pattern = (std::filesystem::temp_directory_path() / "text_readers_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  char title[96];
  std::snprintf(title, sizeof(title),
    "each reader on one line or value of %zu bytes, best of %d runs",
    korvane_long_inputs::kLong, kRuns);
  korvane_bench::report_title("text_readers_bench", title);
  bool ok = true;
  const std::vector<std::string> picked(argv + 1, argv + argc);
  for (const korvane_long_inputs::LongInput & c : korvane_long_inputs::long_inputs()) {
    if (!picked.empty() && std::none_of(picked.begin(), picked.end(),
      [&c](const std::string & word) {return c.reader.find(word) != std::string::npos;}))
    {
      continue;
    }
    for (const auto & [name, text] : c.files) {
      korvane_long_inputs::write_file(folder + "/" + name, text);
    }
    double best = 1e300;
    std::string outcome;
    for (int run = 0; run < kRuns; ++run) {
      const auto start = std::chrono::steady_clock::now();
      outcome = c.run(folder);
      best = std::min(best, std::chrono::duration<double, std::milli>(
          std::chrono::steady_clock::now() - start).count());
    }
    const bool answered = outcome == c.expected;
    const bool in_time = !c.bounded || best <= kBoundMs;
    ok = ok && answered && in_time;
    const std::string what = c.reader + ", " + c.input;
    char bound[32] = "client library";
    if (c.bounded) {
      std::snprintf(bound, sizeof(bound), "bound %.0f ms", kBoundMs);
    }
    std::printf("  %-56s %8.1f ms (%s)%s%s\n", what.c_str(), best, bound,
      in_time ? "" : "  MISSED", answered ? "" : "  FAILED (wrong answer)");
    if (!answered) {
      std::printf("    answered \"%s\", expected \"%s\"\n", outcome.c_str(), c.expected.c_str());
    }
    for (const auto & file : c.files) {
      std::filesystem::remove(folder + "/" + file.first);
    }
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
