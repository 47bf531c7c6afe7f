// The child-process handle: start-up settings, exit statuses, signals, the bounded wait and the
// error pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "korvane_panel/child_process.hpp"

using korvane_control::ChildProcess;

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

}  // namespace
