// The child-process handle: start-up settings, exit statuses, signals, the bounded wait, the
// error pipe, the process group of its own and the look-up under an empty PATH; the process
// table, the descendants in it, and reaping ended children.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fake_sudo.hpp"
#include "korvane_panel/child_process.hpp"
#include "wait_until.hpp"

using korvane_control::ChildProcess;
using korvane_control::live_group_members;
using korvane_control::testing::ScopedPath;

namespace
{

ChildProcess::Options shell(const std::string & script)
{
  ChildProcess::Options options;
  options.argv = {"/bin/sh", "-c", script};
  options.capture_stderr = true;
  return options;
}

int finish(ChildProcess & child)
{
  const auto status = child.wait_for(std::chrono::seconds(20));
  EXPECT_TRUE(status.has_value());
  return status.value_or(-1000);
}

TEST(ChildProcess, ExitStatusIsKeptOnceSeen)
{
  ChildProcess child(shell("exit 7"));
  EXPECT_GT(child.pid(), 0);
  EXPECT_EQ(finish(child), 7);
  EXPECT_EQ(child.poll(), std::optional<int>(7));
  EXPECT_EQ(child.poll(), std::optional<int>(7));
}

TEST(ChildProcess, SignalsReachTheChildWithDefaultDispositions)
{
  // The child must not inherit an ignored signal or a blocked mask from this process.
  struct sigaction ignore{};
  struct sigaction previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &previous);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  ChildProcess term(shell("exec sleep 30"));
  ChildProcess interrupt(shell("exec sleep 30"));
  sigaction(SIGTERM, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  EXPECT_FALSE(term.poll());
  EXPECT_FALSE(term.wait_for(std::chrono::milliseconds(50)));
  term.send_signal(SIGTERM);
  interrupt.send_signal(SIGINT);
  EXPECT_EQ(finish(term), -SIGTERM);
  EXPECT_EQ(finish(interrupt), -SIGINT);
  // A reaped child is never signalled again (its id may belong to another process by now).
  EXPECT_THROW(term.send_signal(SIGTERM), std::system_error);
}

TEST(ChildProcess, StandardStreamsAndDescriptors)
{
  // A descriptor of this process without close-on-exec must not reach the child.
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const std::string fd = std::to_string(leaked);
  ChildProcess child(shell(
      "[ -e /proc/self/fd/" + fd + " ] && echo leaked >&2; "
      "read line && echo stdin-had-data >&2; "
      "echo out; echo err >&2; exit 0"));
  EXPECT_EQ(finish(child), 0);
  close(leaked);
  EXPECT_EQ(child.error_output(), "err\n");
}

TEST(ChildProcess, WorkingDirectoryAndEnvironment)
{
  auto options = shell("pwd >&2; printf '%s' \"$PANEL_TEST_VALUE\" >&2");
  options.working_directory = "/tmp";
  options.environment = std::vector<std::string>{"PANEL_TEST_VALUE=given"};
  ChildProcess child(options);
  EXPECT_EQ(finish(child), 0);
  EXPECT_EQ(child.error_output(), "/tmp\ngiven");
}

TEST(ChildProcess, ErrorOutputLargerThanAPipeDoesNotBlockTheChild)
{
  // 256 KiB, four times what a pipe holds; polling drains it.
  ChildProcess child(shell(
      "i=0; while [ $i -lt 256 ]; do printf '%1024s' x >&2; i=$((i+1)); done; exit 3"));
  EXPECT_EQ(finish(child), 3);
  EXPECT_EQ(child.error_output().size(), 256u * 1024u);
}

TEST(ChildProcess, StartFailuresThrowWithTheirCause)
{
  struct Case
  {
    ChildProcess::Options options;
    std::string text;
  };
  ChildProcess::Options missing;
  missing.argv = {"panel-test-no-such-program"};
  ChildProcess::Options bad_directory = shell("exit 0");
  bad_directory.working_directory = "/nonexistent-panel-test-dir";
  ChildProcess::Options empty;
  for (const auto & c : std::vector<Case>{
      {missing, "panel-test-no-such-program: No such file or directory"},
      {bad_directory, "No such file or directory"},
      {empty, "empty argument list"}})
  {
    SCOPED_TRACE(c.text);
    try {
      ChildProcess child(c.options);
      ADD_FAILURE() << "started";
    } catch (const std::system_error & e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
}

TEST(ChildProcess, OwnGroupTakesEverySignalAndIsCountedUntilItsLastMember)
{
  // The shell starts a grandchild that carries on after the shell itself has been stopped.
  auto options = shell("sleep 30 & echo started >&2; wait");
  options.own_process_group = true;
  ChildProcess child(options);
  ASSERT_TRUE(korvane_control::testing::wait_until(
      [&child] {return child.error_output() == "started\n";}, std::chrono::seconds(20)));
  EXPECT_EQ(getpgid(child.pid()), child.pid());
  EXPECT_NE(getpgid(child.pid()), getpgid(0));
  EXPECT_EQ(live_group_members(child.pid()), std::optional<int>(2));
  // SIGKILL to the shell alone leaves the sleep behind, still in the group.
  child.send_signal(SIGKILL);
  EXPECT_EQ(finish(child), -SIGKILL);
  EXPECT_EQ(live_group_members(child.pid()), std::optional<int>(1));
  EXPECT_THROW(child.send_signal_to_group(SIGTERM), std::system_error);  // reaped
  kill(-child.pid(), SIGKILL);
  EXPECT_TRUE(korvane_control::testing::wait_until(
      [&child] {return live_group_members(child.pid()) == std::optional<int>(0);},
      std::chrono::seconds(20)));
}

TEST(ChildProcess, GroupSignalReachesWhatTheChildStarted)
{
  // A trap, not an ignored signal: an ignored one would stay ignored in the sleep as well.
  auto options = shell("trap 'echo int >&2' INT; sleep 30; echo sleep-ended >&2; exit 4");
  options.own_process_group = true;
  ChildProcess child(options);
  ASSERT_TRUE(korvane_control::testing::wait_until(
      [&child] {return live_group_members(child.pid()) == std::optional<int>(2);},
      std::chrono::seconds(20)));
  // The shell carries on after the interrupt; the sleep it waits for is ended by it, long
  // before its 30 s.
  child.send_signal_to_group(SIGINT);
  EXPECT_EQ(finish(child), 4);
  EXPECT_NE(child.error_output().find("sleep-ended\n"), std::string::npos);

  ChildProcess shared(shell("exit 0"));
  EXPECT_THROW(shared.send_signal_to_group(SIGTERM), std::system_error);  // no group of its own
  finish(shared);
}

TEST(ProcessTable, DescendantsFollowTheParentsAndLeaveTheSparedSubtreeAlone)
{
  using korvane_control::ProcessEntry;
  // 10 has children 11 (with 13 below it), 12 (spared, with 14 below it) and the ended 15;
  // 20 is no kin of it.
  const std::vector<ProcessEntry> table = {
    {20, 1, 20, false}, {13, 11, 11, false}, {11, 10, 11, false}, {12, 10, 12, false},
    {14, 12, 12, false}, {15, 10, 15, true}, {10, 1, 10, false}};
  std::vector<pid_t> found;
  for (const ProcessEntry & entry : korvane_control::live_descendants(table, 10, {12})) {
    found.push_back(entry.pid);
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<pid_t>{11, 13}));
  EXPECT_EQ(korvane_control::live_descendants(table, 10).size(), 4u);
  EXPECT_TRUE(korvane_control::live_descendants(table, 13).empty());

  // This process and its own child, as /proc shows them.
  ChildProcess::Options sleeping;
  sleeping.argv = {"/bin/sleep", "30"};
  ChildProcess child(sleeping);
  const auto now = korvane_control::process_table();
  ASSERT_TRUE(now.has_value());
  const auto below = korvane_control::live_descendants(*now, getpid());
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below[0].pid, child.pid());
  EXPECT_EQ(below[0].parent, getpid());
  child.send_signal(SIGKILL);
  EXPECT_EQ(finish(child), -SIGKILL);
}

TEST(ProcessTable, ReapsEndedChildrenButLeavesTheKeptOnesToTheirHandles)
{
  // The kept child ends first, so it is the first ended child the kernel shows.
  ChildProcess kept(shell("exit 3"));
  const auto ended = [](pid_t pid) {
      siginfo_t info{};
      return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid;
    };
  ASSERT_TRUE(korvane_control::testing::wait_until([&] {return ended(kept.pid());},
    std::chrono::seconds(20)));
  std::vector<pid_t> orphans;
  for (int i = 0; i < 2; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    orphans.push_back(pid);
  }
  ASSERT_TRUE(korvane_control::testing::wait_until(
      [&] {return ended(orphans[0]) && ended(orphans[1]);}, std::chrono::seconds(20)));

  EXPECT_EQ(korvane_control::reap_ended_children({kept.pid()}), 2);
  for (const pid_t pid : orphans) {
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);  // reaped already
  }
  EXPECT_EQ(kept.poll(), std::optional<int>(3));
  EXPECT_EQ(korvane_control::reap_ended_children({}), 0);
}

TEST(ProcessTable, StoppedMeansTheProcessRunsNoMoreOfItsOwnCodeUntilContinued)
{
  const auto entry_of = [](pid_t pid) {
      std::optional<korvane_control::ProcessEntry> found;
      if (const auto table = korvane_control::process_table()) {
        for (const auto & entry : *table) {
          if (entry.pid == pid) {
            found = entry;
          }
        }
      }
      return found;
    };
  const auto stopped = [&entry_of](pid_t pid) {
      const auto entry = entry_of(pid);
      return entry && entry->stopped;
    };
  const auto in_state = [](pid_t pid, char state) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      const std::size_t end = line.rfind(')');
      return end != std::string::npos && end + 2 < line.size() && line[end + 2] == state;
    };
  using korvane_control::testing::wait_until;
  const auto limit = std::chrono::seconds(20);

  // A sleeping process; stopped; continued.
  ChildProcess::Options sleeping;
  sleeping.argv = {"/bin/sleep", "30"};
  ChildProcess sleeper(sleeping);
  ASSERT_TRUE(wait_until([&] {return in_state(sleeper.pid(), 'S');}, limit));
  EXPECT_FALSE(stopped(sleeper.pid()));
  sleeper.send_signal(SIGSTOP);
  EXPECT_TRUE(wait_until([&] {return stopped(sleeper.pid());}, limit));
  sleeper.send_signal(SIGCONT);
  EXPECT_TRUE(wait_until([&] {return !stopped(sleeper.pid());}, limit));
  sleeper.send_signal(SIGKILL);
  EXPECT_EQ(finish(sleeper), -SIGKILL);

  // A process waiting in vfork() for a child that stopped before its exec() waits without a
  // signal reaching it; with a SIGSTOP pending it is stopped as soon as the child goes on.
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    if (vfork() == 0) {
      kill(getpid(), SIGSTOP);
      _exit(0);
    }
    _exit(0);
  }
  ASSERT_TRUE(wait_until([&] {return in_state(parent, 'D');}, limit));
  EXPECT_FALSE(stopped(parent));
  kill(parent, SIGSTOP);
  EXPECT_TRUE(wait_until([&] {return stopped(parent);}, limit));
  EXPECT_TRUE(in_state(parent, 'D'));
  if (const auto table = korvane_control::process_table()) {
    for (const auto & entry : korvane_control::live_descendants(*table, parent)) {
      EXPECT_TRUE(entry.stopped);
      kill(entry.pid, SIGKILL);
    }
  }
  kill(parent, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(parent, &status, 0), parent);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(ProcessTable, IgnoresSignalReadsTheDispositionTheKernelThrowsSignalsAwayFor)
{
  // SIG_IGN stays across exec(); a handler does not.
  ChildProcess ignoring(shell("trap '' INT; exec /bin/sleep 30"));
  ChildProcess handling(shell("trap 'echo' INT; /bin/sleep 30"));
  using korvane_control::ignores_signal;
  ASSERT_TRUE(korvane_control::testing::wait_until(
      [&] {return ignores_signal(ignoring.pid(), SIGINT);}, std::chrono::seconds(20)));
  // The shell has set its trap once it has started the sleep.
  ASSERT_TRUE(korvane_control::testing::wait_until([&] {
      const auto table = korvane_control::process_table();
      return table && !korvane_control::live_descendants(*table, handling.pid()).empty();
    }, std::chrono::seconds(20)));
  EXPECT_FALSE(ignores_signal(ignoring.pid(), SIGTERM));
  EXPECT_FALSE(ignores_signal(handling.pid(), SIGINT));
  for (ChildProcess * child : {&ignoring, &handling}) {
    child->send_signal(SIGKILL);
    EXPECT_EQ(finish(*child), -SIGKILL);
  }
  // An ended process tells nothing.
  EXPECT_FALSE(ignores_signal(ignoring.pid(), SIGINT));
}

TEST(ProcessTable, EndsByPendingSignalOnlyWhereThePendingSignalEndsIt)
{
  // A stopped process keeps a signal pending until it runs again. SIGTERM ends one that takes
  // it as it comes; one that catches it runs its own code first; an ignored one is thrown away.
  struct Case
  {
    const char * script;
    bool ends;
  };
  const Case cases[] = {
    {"exec /bin/sleep 30", true},
    {"trap 'exit 0' TERM; while :; do /bin/sleep 0.05; done", false},
    {"trap '' TERM; exec /bin/sleep 30", false},
  };
  using korvane_control::ends_by_pending_signal;
  const auto limit = std::chrono::seconds(20);
  for (const Case & c : cases) {
    SCOPED_TRACE(c.script);
    ChildProcess child(shell(c.script));
    // Up once the shell has exec()'d the sleep, or started its first one after the trap.
    const auto entry = [&child]() -> std::optional<korvane_control::ProcessEntry> {
        if (const auto table = korvane_control::process_table()) {
          for (const auto & e : *table) {
            if (e.pid == child.pid()) {
              return e;
            }
          }
        }
        return std::nullopt;
      };
    const auto up = [&child, &c] {
        std::ifstream comm("/proc/" + std::to_string(child.pid()) + "/comm");
        std::string name;
        std::getline(comm, name);
        const auto table = korvane_control::process_table();
        return c.ends || std::string(c.script).rfind("trap ''", 0) == 0 ? name == "sleep" :
               table && !korvane_control::live_descendants(*table, child.pid()).empty();
      };
    ASSERT_TRUE(korvane_control::testing::wait_until(up, limit));
    kill(child.pid(), SIGSTOP);
    ASSERT_TRUE(korvane_control::testing::wait_until([&] {
        const auto e = entry();
        return e && e->stopped;
      }, limit));
    EXPECT_FALSE(ends_by_pending_signal(child.pid()));  // nothing pending
    kill(child.pid(), SIGTERM);
    EXPECT_EQ(ends_by_pending_signal(child.pid()), c.ends);
    child.send_signal(SIGKILL);
    EXPECT_EQ(finish(child), -SIGKILL);
  }
}

TEST(ChildProcess, EmptyPathSearchesTheDefaultPathNotTheWorkingDirectory)
{
  char pattern[] = "/tmp/panel_child_path_XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string local = dir + "/panel-test-local-program";
  std::ofstream(local) << "#!/bin/sh\nexit 0\n";
  chmod(local.c_str(), 0755);
  struct Case
  {
    const char * program;
    bool starts;
  };
  ScopedPath empty("");
  for (const Case & c : {Case{"true", true}, Case{"panel-test-local-program", false}}) {
    SCOPED_TRACE(c.program);
    ChildProcess::Options options;
    options.argv = {c.program};
    options.working_directory = dir;
    try {
      ChildProcess child(options);
      EXPECT_TRUE(c.starts);
      EXPECT_EQ(finish(child), 0);
    } catch (const std::system_error & e) {
      EXPECT_FALSE(c.starts) << e.what();
      EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
    }
  }
  std::remove(local.c_str());
  rmdir(dir.c_str());
}

}  // namespace
