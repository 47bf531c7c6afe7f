#include "korvane_panel/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char ** environ;

namespace korvane_control
{
namespace
{

// Frees the spawn settings on every way out of the constructor.
struct SpawnSettings
{
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSettings()
  {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings()
  {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

void check(int error, const char * what)
{
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), what);
  }
}

int status_of(int wait_status)
{
  if (WIFEXITED(wait_status)) {
    return WEXITSTATUS(wait_status);
  }
  if (WIFSIGNALED(wait_status)) {
    return -WTERMSIG(wait_status);
  }
  return wait_status;
}

}  // namespace

ChildProcess::ChildProcess(const Options & options)
{
  if (options.argv.empty()) {
    throw std::system_error(EINVAL, std::generic_category(), "empty argument list");
  }
  SpawnSettings settings;
  check(
    posix_spawn_file_actions_addopen(&settings.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
    "spawn settings");
  if (options.null_stdout) {
    check(
      posix_spawn_file_actions_addopen(
        &settings.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0), "spawn settings");
  }
  int pipe_fds[2] = {-1, -1};
  if (options.capture_stderr) {
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "error pipe");
    }
    // dup2 onto descriptor 2 clears close-on-exec there; both pipe ends stay closed in the
    // child through their own flag and closefrom.
    check(
      posix_spawn_file_actions_adddup2(&settings.actions, pipe_fds[1], STDERR_FILENO),
      "spawn settings");
  }
  check(posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1),
    "spawn settings");
  if (!options.working_directory.empty()) {
    check(
      posix_spawn_file_actions_addchdir_np(&settings.actions, options.working_directory.c_str()),
      "spawn settings");
  }
  // The child starts with no blocked signal and every disposition at its default, whatever
  // this process (a ROS program with its own handlers) has set.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&settings.attributes, &none);
  posix_spawnattr_setsigdefault(&settings.attributes, &all);
  posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char *> argv;
  for (const std::string & arg : options.argv) {
    argv.push_back(const_cast<char *>(arg.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char *> envp;
  if (options.environment) {
    for (const std::string & entry : *options.environment) {
      envp.push_back(const_cast<char *>(entry.c_str()));
    }
    envp.push_back(nullptr);
  }
  const int error = posix_spawnp(
    &pid_, argv[0], &settings.actions, &settings.attributes, argv.data(),
    options.environment ? envp.data() : environ);
  if (options.capture_stderr) {
    close(pipe_fds[1]);
    if (error == 0) {
      error_fd_ = pipe_fds[0];
      fcntl(error_fd_, F_SETFL, fcntl(error_fd_, F_GETFL) | O_NONBLOCK);
    } else {
      close(pipe_fds[0]);
    }
  }
  if (error != 0) {
    pid_ = -1;
    // The spawn gives one error for a missing program and a missing directory: name both.
    throw std::system_error(
      error, std::generic_category(),
      options.working_directory.empty() ? options.argv[0] :
      options.argv[0] + " in " + options.working_directory);
  }
}

ChildProcess::~ChildProcess()
{
  if (error_fd_ >= 0) {
    close(error_fd_);
  }
  if (!status_) {
    int wait_status = 0;
    waitpid(pid_, &wait_status, WNOHANG);
  }
}

std::optional<int> ChildProcess::poll()
{
  drain_error_pipe();
  if (!status_) {
    int wait_status = 0;
    const pid_t reaped = waitpid(pid_, &wait_status, WNOHANG);
    if (reaped == pid_) {
      status_ = status_of(wait_status);
      drain_error_pipe();
    } else if (reaped < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "waitpid");
    }
  }
  return status_;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit)
{
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!poll()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void ChildProcess::send_signal(int signal_number)
{
  if (status_) {
    throw std::system_error(ESRCH, std::generic_category(), "child already ended");
  }
  if (kill(pid_, signal_number) != 0) {
    throw std::system_error(errno, std::generic_category(), "kill");
  }
}

const std::string & ChildProcess::error_output()
{
  drain_error_pipe();
  return error_output_;
}

void ChildProcess::drain_error_pipe()
{
  if (error_fd_ < 0) {
    return;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(error_fd_, buffer, sizeof(buffer));
    if (n > 0) {
      error_output_.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // 0: every writer has closed it; EAGAIN: nothing more for now.
      if (n == 0) {
        close(error_fd_);
        error_fd_ = -1;
      }
      return;
    }
  }
}

}  // namespace korvane_control
