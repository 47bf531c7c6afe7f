// A child process started without a shell: its id, a non-blocking exit query, signals, a
// bounded wait and, when asked for, its error output through a pipe and a process group of its
// own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvane_control
{

class ChildProcess
{
public:
  struct Options
  {
    /// The program and its arguments; a program name without a slash is looked up in the
    /// PATH of this process, an empty PATH counting as unset (the C library's default search
    /// path, never the working directory).
    std::vector<std::string> argv;
    /// Working directory of the child; empty keeps this process's.
    std::string working_directory;
    /// The child's whole environment as NAME=value texts; absent passes this process's.
    std::optional<std::vector<std::string>> environment;
    /// Standard output to the null device (true) or this process's own (false).
    bool null_stdout = true;
    /// Standard error into a pipe that error_output() reads (true) or this process's own.
    bool capture_stderr = false;
    /// The child leads a new process group of its own (group id = its process id), so that
    /// signal_group reaches whatever it starts, and signals meant for this process's group
    /// never reach it.
    bool own_process_group = false;
  };

  /// Starts the child: standard input from the null device, no other descriptor of this
  /// process handed down, the default signal mask and dispositions. Throws std::system_error
  /// naming the program when it cannot be started (missing, no permission, bad directory).
  explicit ChildProcess(const Options & options);
  /// Closes the pipe and reaps the child if it has already ended; never signals it.
  ~ChildProcess();

  ChildProcess(const ChildProcess &) = delete;
  ChildProcess & operator=(const ChildProcess &) = delete;

  pid_t pid() const noexcept {return pid_;}

  /// Without blocking: the exit status once the child has ended (its exit code, or the
  /// negated signal number that ended it), else nothing. The first status seen is kept and
  /// given again by every later call. Drains the error pipe first, so a child that writes more
  /// than a pipe holds never blocks on it.
  std::optional<int> poll();

  /// Waits at most `limit` for the child to end; its status, or nothing when it did not.
  std::optional<int> wait_for(std::chrono::milliseconds limit);

  /// Sends a signal to a child that has not been reaped yet (never to a reused id). Throws
  /// std::system_error when the signal cannot be sent.
  void send_signal(int signal_number);

  /// Sends a signal to every process of the child's own group (own_process_group) while the
  /// child has not been reaped, so the group id is still its own. Throws std::system_error
  /// when the signal cannot be sent.
  void send_signal_to_group(int signal_number);

  /// Everything the child wrote to its error output so far (with capture_stderr).
  const std::string & error_output();

private:
  void drain_error_pipe();
  void check_not_reaped() const;

  pid_t pid_ = -1;
  int error_fd_ = -1;
  std::optional<int> status_;
  std::string error_output_;
  bool own_group_ = false;
};

/// One process as /proc shows it.
struct ProcessEntry
{
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  bool ended = false;  // a zombie: ended, not yet reaped by its parent
  /// Stopped by a signal (SIGSTOP and the like), or bound to stop before it runs again: in an
  /// uninterruptible wait with a SIGSTOP pending.
  bool stopped = false;
};

/// Every process /proc lists; nothing when /proc cannot be read. A process that ends while the
/// list is read may be missing from it; one born meanwhile is looked for in a few listings
/// more, so that a process that forks and ends is seen in itself or in its child.
std::optional<std::vector<ProcessEntry>> process_table();

/// The processes of `table` below `root` that are still alive (its children, theirs and on),
/// leaving out the processes `spared` and everything below them.
std::vector<ProcessEntry> live_descendants(
  const std::vector<ProcessEntry> & table, pid_t root, const std::vector<pid_t> & spared = {});

/// Processes of the process group `group` that are still alive (zombies left out), counted
/// from /proc; nothing when /proc cannot be read.
std::optional<int> live_group_members(pid_t group);

/// Whether the process ignores the signal (its disposition is SIG_IGN), so that the kernel
/// throws the signal away when it is sent; false when /proc cannot tell.
bool ignores_signal(pid_t pid, int signal_number);

/// Whether the process ends as soon as it runs again: SIGINT, SIGTERM or SIGKILL is pending for
/// it and it neither blocks, catches nor ignores that signal, so it runs no code of its own
/// before it ends. False when /proc cannot tell.
bool ends_by_pending_signal(pid_t pid);

/// Reaps every ended child of this process except those in `kept` (children whose own handles
/// reap them, such as a ChildProcess); returns how many it reaped. Without waiting.
int reap_ended_children(const std::vector<pid_t> & kept);

}  // namespace korvane_control
