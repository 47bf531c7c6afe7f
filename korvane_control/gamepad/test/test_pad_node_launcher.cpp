// The launcher as a process: the hosted node takes the command line's remapping, and either
// stop signal ends the process with status 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "child_program.hpp"

using korvane_control::testing::signal_when_up;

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
