// Runs the component test host as a child process, the way a launch file starts it, and
// interrupts it the way Ctrl-C does once it is up.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char ** environ;

namespace korvane_control {
namespace testing {

namespace detail {

// Reads the child's stdout until `line` has appeared, the pipe closes or the deadline passes.
inline bool wait_for_line(int fd, const std::string & line,
                          std::chrono::steady_clock::time_point deadline)
{
  std::string seen;
  char buffer[256];
  while (seen.find(line + "\n") == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) {
      return false;  // the child ended (or closed its output) before it was up
    }
    seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Waits for the child to end, at most until the deadline; then kills it. -1 unless it exited.
inline int reap(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace detail

// Starts `host <library> <class name>`; once it has printed its start-up line (given a
// generous `startup_limit`, as the machine may be loaded) it gets SIGINT. A host that ends
// before it is up is not signalled. Returns the exit status, -1 when it died of a signal, hung
// or could not be started.
inline int run_component_host(
  const std::string & host, const std::string & library, const std::string & class_name,
  std::chrono::milliseconds startup_limit = std::chrono::seconds(60))
{
  std::vector<std::string> args = {host, library, class_name};
  std::vector<char *> argv;
  for (auto & arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // A test run started in the background inherits an ignored SIGINT; the host gets the
  // default disposition, as it has when started from a terminal.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return -1;
  }
  const auto start = std::chrono::steady_clock::now();
  if (detail::wait_for_line(out[0], "component_test_host: up", start + startup_limit)) {
    kill(pid, SIGINT);
  }
  close(out[0]);
  return detail::reap(pid, std::chrono::steady_clock::now() + startup_limit);
}

}  // namespace testing
}  // namespace korvane_control
