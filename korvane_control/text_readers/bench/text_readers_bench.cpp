// Times every reader of outside text on its input of one line or value of 1 MiB (the cases of
// the long-input table test) and prints each time against the bound of 1 s (the client
// library's readers of parameter files and arguments without one). A reader whose
// answer differs from the table's did not do its work: that fails the run as a missed bound
// does. Arguments, when given, pick the readers whose names hold one of them.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_report.hpp"
#include "long_inputs.hpp"
#include "rclcpp/rclcpp.hpp"

namespace
{

constexpr double kBoundMs = 1000.0;
constexpr int kRuns = 3;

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
  rclcpp::shutdown();
  return ok ? 0 : 1;
}
