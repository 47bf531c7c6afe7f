// Reading what a test program wrote, waiting for it in real time, and finding the processes
// that carry a test's marker, as an argument or in their environment.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "wait_until.hpp"

namespace korvane_control::panel_testing {

// The whole file, or "" while it does not exist yet.
inline std::string read_text(const std::string & path)
{
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Waits in real time (the panel's clock stands still) until `done` holds.
inline bool wait_real(
  const std::function<bool()> & done, std::chrono::seconds limit = std::chrono::seconds(20))
{
  return korvane_control::testing::wait_until(done, limit);
}

// A marker no other run uses, written as a small number so that GNU sleep takes it as one more
// argument to add up (0.000 followed by this process's id and a count).
inline std::string unique_marker()
{
  static std::atomic<int> count{0};
  return "0.000" + std::to_string(getpid()) + "0" + std::to_string(++count);
}

struct MarkedProcess
{
  pid_t pid;
  std::string program;  // its first argument
};

// Calls `each` with the id and the NUL-separated texts of /proc/<id>/<file> (its arguments or
// its environment) of every process /proc lists; a process that has ended shows none, even
// before it is reaped.
inline void for_each_process_texts(
  const std::string & file,
  const std::function<void(pid_t, const std::vector<std::string> &)> & each)
{
  DIR * proc = opendir("/proc");
  if (proc == nullptr) {
    return;
  }
  while (const dirent * entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // Plain reads: the standard streams throw when the process ends while it is read.
    const int fd = open(("/proc/" + name + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
      }
    }
    close(fd);
    std::vector<std::string> texts;
    std::istringstream parts(text);
    std::string part;
    while (std::getline(parts, part, '\0')) {
      texts.push_back(part);
    }
    each(static_cast<pid_t>(std::stol(name)), texts);
  }
  closedir(proc);
}

// Every live process that has `marker` among its arguments.
inline std::vector<MarkedProcess> marked(const std::string & marker)
{
  std::vector<MarkedProcess> out;
  for_each_process_texts("cmdline", [&](pid_t pid, const std::vector<std::string> & args) {
      if (std::find(args.begin() + std::min<std::size_t>(1, args.size()), args.end(), marker) !=
      args.end())
      {
        out.push_back({pid, args[0]});
      }
    });
  return out;
}

// The first argument of every live process that has `marker` among its arguments.
inline std::vector<std::string> marked_processes(const std::string & marker)
{
  std::vector<std::string> out;
  for (const MarkedProcess & p : marked(marker)) {
    out.push_back(p.program);
  }
  return out;
}

// Kills every process that carries the marker when it goes out of scope, wherever it went
// (a process that left the program's group and session included), so that nothing a failed
// test left behind outlives the test. It reaps nothing: the panel's own handle may still
// need its program's exit status.
class MarkedKilledAtEnd
{
public:
  explicit MarkedKilledAtEnd(std::string marker) : marker_(std::move(marker)) {}
  ~MarkedKilledAtEnd()
  {
    korvane_control::testing::wait_until([this] {
        const std::vector<MarkedProcess> left = marked(marker_);
        for (const MarkedProcess & p : left) {
          kill(p.pid, SIGKILL);
        }
        return left.empty();
      }, std::chrono::seconds(20));
  }
  MarkedKilledAtEnd(const MarkedKilledAtEnd &) = delete;
  MarkedKilledAtEnd & operator=(const MarkedKilledAtEnd &) = delete;

private:
  std::string marker_;
};

// The environment variable that marks every process of a test program that forks in a loop
// (a watchdog of the machine kills such processes when they grow old).
inline const std::string ENV_MARKER = "KORVANE_PANEL_TEST_MARKER";

// A value of ENV_MARKER that names this test process, and one run of it after a dash.
inline std::string env_marker_prefix() {return "panel-" + std::to_string(getpid()) + "-";}
inline std::string unique_env_marker()
{
  static std::atomic<int> count{0};
  return env_marker_prefix() + std::to_string(++count);
}

// Every live process whose environment holds ENV_MARKER with a value that starts with `prefix`.
inline std::vector<pid_t> env_marked(const std::string & prefix)
{
  const std::string wanted = ENV_MARKER + "=" + prefix;
  std::vector<pid_t> out;
  for_each_process_texts("environ", [&](pid_t pid, const std::vector<std::string> & variables) {
      if (std::any_of(variables.begin(), variables.end(), [&wanted](const std::string & v) {
          return v.compare(0, wanted.size(), wanted) == 0;
        }))
      {
        out.push_back(pid);
      }
    });
  return out;
}

// Ends every process carrying ENV_MARKER with a value that starts with `prefix`: each one
// found is stopped, so that it can fork no more, then killed, until three looks in a row
// 10 ms apart find none (or 20 s have passed). Whether it succeeded.
inline bool kill_env_marked(const std::string & prefix)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int empty = 0;
  while (empty < 3 && std::chrono::steady_clock::now() < deadline) {
    const std::vector<pid_t> found = env_marked(prefix);
    empty = found.empty() ? empty + 1 : 0;
    for (const pid_t pid : found) {
      kill(pid, SIGSTOP);
    }
    for (const pid_t pid : found) {
      kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return empty >= 3;
}

// Kills the process group when it goes out of scope, so that nothing a failed test left
// behind outlives the test (or holds its output open).
class KilledAtEnd
{
public:
  explicit KilledAtEnd(pid_t group) : group_(group) {}
  ~KilledAtEnd()
  {
    if (group_ > 1) {
      kill(-group_, SIGKILL);
    }
  }
  KilledAtEnd(const KilledAtEnd &) = delete;
  KilledAtEnd & operator=(const KilledAtEnd &) = delete;

private:
  pid_t group_;
};

}  // namespace korvane_control::panel_testing
