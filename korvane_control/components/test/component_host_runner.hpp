// Runs the component host program as a child process, the way a launch file starts it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char ** environ;

namespace korvane_control {
namespace testing {

// Runs host on the library and class; interrupts it with SIGINT once grace has passed unless
// it ended by itself. Returns its exit status, -1 when it did not exit normally or could not
// be started.
inline int run_component_host(
  const std::string & host, const std::string & library, const std::string & class_name,
  std::chrono::milliseconds grace)
{
  using namespace std::chrono_literals;
  std::vector<std::string> args = {host, library, class_name};
  std::vector<char *> argv;
  for (auto & arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  for (auto waited = 0ms; waited < grace; waited += 10ms) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGINT);
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing
}  // namespace korvane_control
