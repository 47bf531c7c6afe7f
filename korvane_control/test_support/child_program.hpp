// A program under test as a child process, with its standard output and error on one pipe, so
// a test can wait for a line that shows the program is up before it signals it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace korvane_control {
namespace testing {

struct Child
{
  pid_t pid = -1;
  int out = -1;  // the child's stdout and stderr together
};

namespace detail {

// Starts args[0] (a path) with the given arguments, with the test's own environment when
// `inherit` is set and else exactly with `environment` (NAME=value texts).
inline Child start(const std::vector<std::string> & args, bool inherit,
  const std::vector<std::string> & environment)
{
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return {};
  }
  std::vector<char *> argv;
  for (const auto & a : args) {
    argv.push_back(const_cast<char *>(a.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (const auto & e : environment) {
    envp.push_back(const_cast<char *>(e.c_str()));
  }
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    if (inherit) {
      execv(argv[0], argv.data());
    } else {
      execve(argv[0], argv.data(), envp.data());
    }
    _exit(127);
  }
  close(fds[1]);
  return {pid, fds[0]};
}

}  // namespace detail

// Starts args[0] (a path) with the given arguments; `environment` (NAME=value texts) replaces
// the test's own when it is not empty.
inline Child spawn(const std::vector<std::string> & args,
  const std::vector<std::string> & environment = {})
{
  return detail::start(args, environment.empty(), environment);
}

// Starts args[0] (a path) with the given arguments and only the given environment: none at all
// when it is empty.
inline Child spawn_in_environment(const std::vector<std::string> & args,
  const std::vector<std::string> & environment)
{
  return detail::start(args, false, environment);
}

// Reads the child's output until it contains the text or the time is up.
inline bool read_until(int fd, const std::string & text, std::string & output,
  std::chrono::milliseconds limit)
{
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (output.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) {
      return output.find(text) != std::string::npos;
    }
    output.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Reads whatever the child still writes until it closes its output or the time is up.
inline void read_rest(int fd, std::string & output, std::chrono::milliseconds limit)
{
  read_until(fd, std::string(1, '\0') + "never written", output, limit);
}

// Waits for the child to end; kills it when it does not within the limit.
inline int wait_for(pid_t pid, std::chrono::milliseconds limit)
{
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return status;
    }
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

// What a child printed and how it ended after it was signalled.
struct SignalledRun
{
  bool ready = false;  // the awaited text appeared before the signal
  int status = 0;      // as waitpid reports it
  std::string output;
};

// Starts the program, waits for the text that shows it is up (a line printed after the client
// library installed its signal handlers), sends the signal and waits for the end. Without the
// text the child is killed and `ready` is false.
inline SignalledRun signal_when_up(const std::vector<std::string> & args,
  const std::string & text, int signal_number,
  std::chrono::milliseconds limit = std::chrono::seconds(30))
{
  SignalledRun run;
  Child child = spawn(args);
  if (child.pid <= 0) {
    return run;
  }
  run.ready = read_until(child.out, text, run.output, limit);
  kill(child.pid, run.ready ? signal_number : SIGKILL);
  run.status = wait_for(child.pid, limit);
  // The child has ended: what it wrote is read up to the end of the pipe.
  read_rest(child.out, run.output, std::chrono::seconds(5));
  close(child.out);
  return run;
}

}  // namespace testing
}  // namespace korvane_control
