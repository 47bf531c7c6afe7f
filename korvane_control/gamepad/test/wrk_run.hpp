// Runs the wrk HTTP load generator against a URL and reads its summary; shared by the load
// test and the benchmark.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "child_program.hpp"

namespace pad_test
{

// The path of a program found on PATH, or nothing.
inline std::optional<std::string> find_on_path(const std::string & program)
{
  const char * path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

struct WrkReport
{
  bool finished = false;  // wrk ran and exited with status 0
  std::string output;
  double requests_per_second = 0.0;
  double requests = 0.0;  // answered in the whole run: "<n> requests in <t>s"
  bool socket_errors = false;  // a "Socket errors:" line (connect, read, write or timeout)
  long non_2xx = 0;  // answers outside 2xx and 3xx
};

// `wrk -t<threads> -c<connections> -d<seconds>s --timeout <seconds + 10>s <url>` and its
// summary lines. wrk's own timeout of 2 s counts an answer that a machine busy with other
// work delays that long as a socket error; with a timeout beyond the run, its socket errors
// are those of connecting, reading and writing.
inline WrkReport run_wrk(const std::string & wrk, const std::string & url, int threads,
  int connections, int seconds)
{
  WrkReport report;
  korvane_control::testing::Child child = korvane_control::testing::spawn({wrk,
      "-t" + std::to_string(threads), "-c" + std::to_string(connections),
      "-d" + std::to_string(seconds) + "s", "--timeout", std::to_string(seconds + 10) + "s",
      url});
  if (child.pid <= 0) {
    return report;
  }
  const auto limit = std::chrono::seconds(seconds + 30);
  korvane_control::testing::read_rest(child.out, report.output, limit);
  close(child.out);
  const int status = korvane_control::testing::wait_for(child.pid, std::chrono::seconds(5));
  report.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;

  const auto number_after = [&report](const std::string & label) -> std::optional<double> {
      const std::size_t at = report.output.find(label);
      if (at == std::string::npos) {
        return std::nullopt;
      }
      return std::strtod(report.output.c_str() + at + label.size(), nullptr);
    };
  report.requests_per_second = number_after("Requests/sec:").value_or(0.0);
  const std::size_t in = report.output.find(" requests in ");
  if (in != std::string::npos) {
    const std::size_t start = report.output.find_last_not_of("0123456789", in - 1);
    report.requests = std::strtod(
      report.output.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr);
  }
  report.socket_errors = report.output.find("Socket errors:") != std::string::npos;
  report.non_2xx = static_cast<long>(number_after("Non-2xx or 3xx responses:").value_or(0.0));
  return report;
}

}  // namespace pad_test
