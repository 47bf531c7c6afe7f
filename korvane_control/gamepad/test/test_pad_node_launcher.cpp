// The launcher as a process: the hosted node takes the command line's remapping, either stop
// signal ends the process with status 0, and a bad ROS argument ends it with one error line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "child_program.hpp"

using korvane_control::testing::read_rest;
using korvane_control::testing::signal_when_up;
using korvane_control::testing::spawn;
using korvane_control::testing::wait_for;

TEST(PadNodeLauncher, HostsTheNodeUnderItsRemappedNameAndStopsOnEitherSignal)
{
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    const auto run = signal_when_up({PAD_NODE_LAUNCHER, "--ros-args", "-r", "__node:=pad_a"},
        "[pad_a]: gamepad controller stand-in up", signal_number);
    ASSERT_TRUE(run.ready) << run.output;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_EQ(run.output.find("[gamepad_controller]"), std::string::npos) << run.output;
  }
}

TEST(PadNodeLauncher, BadRosArgumentsEndWithOneErrorLineAndStatusOne)
{
  // A remapping flag without its rule.
  const korvane_control::testing::Child child = spawn({PAD_NODE_LAUNCHER, "--ros-args", "-r"});
  ASSERT_GT(child.pid, 0);
  std::string output;
  read_rest(child.out, output, std::chrono::seconds(30));
  close(child.out);
  const int status = wait_for(child.pid, std::chrono::seconds(30));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_EQ(output.rfind("pad_node_launcher: error: ", 0), 0u) << output;
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
}
