// Reading what a test program wrote, waiting for it in real time, and finding the processes
// that carry a test's marker argument.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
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

// Every live process that has `marker` among its arguments (a process that has ended shows no
// arguments, even before it is reaped).
inline std::vector<MarkedProcess> marked(const std::string & marker)
{
  std::vector<MarkedProcess> out;
  DIR * proc = opendir("/proc");
  if (proc == nullptr) {
    return out;
  }
  while (const dirent * entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // Plain reads: the standard streams throw when the process ends while it is read.
    std::string cmdline;
    const int fd = open(("/proc/" + name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) {
        cmdline.append(buffer, static_cast<std::size_t>(n));
      }
    }
    close(fd);
    std::vector<std::string> args;
    std::istringstream parts(cmdline);
    std::string arg;
    while (std::getline(parts, arg, '\0')) {
      args.push_back(arg);
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == marker) {
        out.push_back({static_cast<pid_t>(std::stol(name)), args[0]});
        break;
      }
    }
  }
  closedir(proc);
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
