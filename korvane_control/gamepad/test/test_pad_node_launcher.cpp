// The launcher as a process: a bad ROS argument ends it with one error line and status 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "child_program.hpp"

using korvane_control::testing::read_rest;
using korvane_control::testing::spawn;
using korvane_control::testing::wait_for;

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
