// The launcher as a process: the hosted node takes the command line's remapping, and either
// stop signal ends the process with status 0. The launcher writes nothing of its own, so the
// sign that it is up is the line the gamepad stand-in's node logs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "child_program.hpp"
#include "padlink/testing/standin.hpp"

using korvane_control::testing::signal_when_up;

TEST(PadNodeLauncher, HostsTheNodeUnderItsRemappedNameAndStopsOnEitherSignal)
{
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    const auto run = signal_when_up({PAD_NODE_LAUNCHER, "--ros-args", "-r", "__node:=pad_a"},
        std::string("[pad_a]: ") + padlink::testing::kNodeUpText, signal_number);
    ASSERT_TRUE(run.ready) << run.output;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_EQ(run.output.find("[gamepad_controller]"), std::string::npos) << run.output;
  }
}
