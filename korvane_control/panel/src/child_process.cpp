#include "korvane_panel/child_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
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

// posix_spawnp searches an empty PATH as the working directory, so a program named without a
// slash would be taken from wherever the child runs. An empty PATH is meant as none at all:
// the name is looked up in the C library's default search path, as for an unset PATH. Absent
// when the name needs no look-up of this kind.
std::optional<std::string> program_for_empty_path(const std::string & name)
{
  const char * path = std::getenv("PATH");
  if (path == nullptr || *path != '\0' || name.find('/') != std::string::npos) {
    return std::nullopt;
  }
  const std::size_t size = confstr(_CS_PATH, nullptr, 0);
  std::string defaults(size, '\0');
  if (size > 0) {
    confstr(_CS_PATH, defaults.data(), size);
    defaults.resize(size - 1);
  }
  std::istringstream folders(defaults);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) {
      continue;
    }
    const std::string candidate = folder + "/" + name;
    struct stat info{};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      access(candidate.c_str(), X_OK) == 0)
    {
      return candidate;
    }
  }
  throw std::system_error(ENOENT, std::generic_category(), name);
}

// The text of a small file under /proc; nothing when it cannot be read. Read with plain reads:
// the process may end at any moment, and the standard streams turn the failing read that
// follows into an exception.
std::optional<std::string> read_proc_file(const std::string & path)
{
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      close(fd);
      return n == 0 ? std::optional<std::string>(text) : std::nullopt;
    }
  }
}

}  // namespace

ChildProcess::ChildProcess(const Options & options)
{
  if (options.argv.empty()) {
    throw std::system_error(EINVAL, std::generic_category(), "empty argument list");
  }
  const std::optional<std::string> resolved = program_for_empty_path(options.argv[0]);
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
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_process_group) {
    // Group 0: a new group whose id is the child's own process id, made before the program
    // starts, so no process it starts can be outside it.
    posix_spawnattr_setpgroup(&settings.attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&settings.attributes, flags);
  own_group_ = options.own_process_group;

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
  char ** const child_environment = options.environment ? envp.data() : environ;
  const int error = resolved ?
    posix_spawn(&pid_, resolved->c_str(), &settings.actions, &settings.attributes, argv.data(),
      child_environment) :
    posix_spawnp(&pid_, argv[0], &settings.actions, &settings.attributes, argv.data(),
      child_environment);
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

void ChildProcess::check_not_reaped() const
{
  if (status_) {
    throw std::system_error(ESRCH, std::generic_category(), "child already ended");
  }
}

void ChildProcess::send_signal(int signal_number)
{
  check_not_reaped();
  if (kill(pid_, signal_number) != 0) {
    throw std::system_error(errno, std::generic_category(), "kill");
  }
}

void ChildProcess::send_signal_to_group(int signal_number)
{
  check_not_reaped();
  if (!own_group_) {
    throw std::system_error(EINVAL, std::generic_category(), "child has no group of its own");
  }
  if (kill(-pid_, signal_number) != 0) {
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

namespace
{

// The process ids /proc lists at this moment; nothing when it cannot be read.
std::optional<std::vector<pid_t>> listed_pids()
{
  DIR * proc = opendir("/proc");
  if (proc == nullptr) {
    return std::nullopt;
  }
  std::vector<pid_t> pids;
  while (const dirent * entry = readdir(proc)) {
    const char * name = entry->d_name;
    if (*name == '\0' || std::strspn(name, "0123456789") != std::strlen(name)) {
      continue;
    }
    pids.push_back(static_cast<pid_t>(std::strtol(name, nullptr, 10)));
  }
  closedir(proc);
  return pids;
}

// The signal set `key` ("SigIgn", "SigPnd", ...) of a /proc/<pid>/status text: bit n - 1
// stands for signal n; nothing when the text has no such line.
std::optional<unsigned long long> status_signal_set(const std::string & status, const char * key)
{
  // "SigIgn:\t0000000000001000"
  const std::string line = "\n" + std::string(key) + ":";
  const std::size_t at = status.find(line);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  return std::strtoull(status.c_str() + at + line.size(), nullptr, 16);
}

unsigned long long signal_bit(int signal_number)
{
  return 1ULL << (signal_number - 1);
}

std::optional<std::string> proc_status_text(pid_t pid)
{
  return read_proc_file("/proc/" + std::to_string(pid) + "/status");
}

// Whether the bit of `signal_number` is set in the signal set `key` of /proc/<pid>/status;
// false when the file cannot tell.
bool status_signal_bit(pid_t pid, const char * key, int signal_number)
{
  const std::optional<std::string> status = proc_status_text(pid);
  if (!status || signal_number < 1 || signal_number > 64) {
    return false;
  }
  const std::optional<unsigned long long> set = status_signal_set(*status, key);
  return set && (*set & signal_bit(signal_number)) != 0;
}

// The entry of one process; nothing when it has ended (or its line cannot be read).
std::optional<ProcessEntry> process_entry(pid_t pid)
{
  // "pid (comm) state ppid pgrp ...": the command name may hold spaces and parentheses,
  // so the fields are read after its last ')'.
  const std::optional<std::string> line = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!line) {
    return std::nullopt;
  }
  const std::size_t name_end = line->rfind(')');
  if (name_end == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(line->substr(name_end + 1));
  char state = 0;
  long parent = 0;
  long process_group = 0;
  if (!(fields >> state >> parent >> process_group)) {
    return std::nullopt;
  }
  // One in an uninterruptible wait with a SIGSTOP pending stops when the wait ends, before it
  // runs any code of its own: a shell waiting in vfork() for a child stopped before its
  // exec() stays so until the child goes on.
  const bool stop_pending = state == 'D' &&
    (status_signal_bit(pid, "SigPnd", SIGSTOP) || status_signal_bit(pid, "ShdPnd", SIGSTOP));
  return ProcessEntry{pid, static_cast<pid_t>(parent), static_cast<pid_t>(process_group),
    state == 'Z' || state == 'X', state == 'T' || stop_pending};
}

// Listings after the first that look for processes born while the lines were read.
constexpr int RELISTINGS = 4;

}  // namespace

std::optional<std::vector<ProcessEntry>> process_table()
{
  // The folder is listed in batches before the lines are read, so a process born after its
  // batch whose parent ends before the parent's line is read would be in neither. Listing
  // again and reading only the new ids closes that gap to the time of one short round.
  std::optional<std::vector<pid_t>> pids = listed_pids();
  if (!pids) {
    return std::nullopt;
  }
  std::set<pid_t> seen;
  std::vector<ProcessEntry> table;
  for (int round = 0; round <= RELISTINGS && pids && !pids->empty(); ++round) {
    for (const pid_t pid : *pids) {
      if (!seen.insert(pid).second) {
        continue;
      }
      if (const std::optional<ProcessEntry> entry = process_entry(pid)) {
        table.push_back(*entry);
      }
    }
    pids = listed_pids();
    if (pids) {
      pids->erase(std::remove_if(pids->begin(), pids->end(),
        [&seen](pid_t pid) {return seen.count(pid) > 0;}), pids->end());
    }
  }
  return table;
}

std::vector<ProcessEntry> live_descendants(
  const std::vector<ProcessEntry> & table, pid_t root, const std::vector<pid_t> & spared)
{
  std::multimap<pid_t, const ProcessEntry *> children;
  for (const ProcessEntry & entry : table) {
    children.emplace(entry.parent, &entry);
  }
  std::vector<ProcessEntry> found;
  std::vector<pid_t> below = {root};
  while (!below.empty()) {
    const pid_t parent = below.back();
    below.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      const ProcessEntry & child = *it->second;
      // A zombie has no children: they were handed on when it ended.
      if (child.ended || child.pid == root ||
        std::find(spared.begin(), spared.end(), child.pid) != spared.end())
      {
        continue;
      }
      found.push_back(child);
      below.push_back(child.pid);
    }
  }
  return found;
}

std::optional<int> live_group_members(pid_t group)
{
  const std::optional<std::vector<ProcessEntry>> table = process_table();
  if (!table) {
    return std::nullopt;
  }
  return static_cast<int>(std::count_if(table->begin(), table->end(),
         [group](const ProcessEntry & entry) {return entry.group == group && !entry.ended;}));
}

bool ignores_signal(pid_t pid, int signal_number)
{
  return status_signal_bit(pid, "SigIgn", signal_number);
}

bool ends_by_pending_signal(pid_t pid)
{
  const std::optional<std::string> status = proc_status_text(pid);
  if (!status) {
    return false;
  }
  const auto set = [&status](const char * key) {
      return status_signal_set(*status, key).value_or(0);
    };
  // Pending for the thread or for the whole process; one blocked, caught or ignored does not
  // end it.
  const unsigned long long ending = (set("SigPnd") | set("ShdPnd")) &
    ~(set("SigBlk") | set("SigCgt") | set("SigIgn"));
  return (ending & (signal_bit(SIGINT) | signal_bit(SIGTERM) | signal_bit(SIGKILL))) != 0;
}

int reap_ended_children(const std::vector<pid_t> & kept)
{
  const auto is_kept = [&kept](pid_t pid) {
      return std::find(kept.begin(), kept.end(), pid) != kept.end();
    };
  int reaped = 0;
  // Ended children are asked for without reaping them, so that a kept one stays for its
  // handle; only when a kept one is the first to show are the others looked up in /proc.
  for (;;) {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
      return reaped;
    }
    if (is_kept(info.si_pid)) {
      break;
    }
    if (waitpid(info.si_pid, nullptr, WNOHANG) == info.si_pid) {
      ++reaped;
    }
  }
  const std::optional<std::vector<ProcessEntry>> table = process_table();
  if (!table) {
    return reaped;
  }
  const pid_t self = getpid();
  for (const ProcessEntry & entry : *table) {
    if (entry.ended && entry.parent == self && !is_kept(entry.pid) &&
      waitpid(entry.pid, nullptr, WNOHANG) == entry.pid)
    {
      ++reaped;
    }
  }
  return reaped;
}

}  // namespace korvane_control
