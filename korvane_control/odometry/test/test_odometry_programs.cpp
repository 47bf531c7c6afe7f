// The two programs as child processes: parameters from the command line, SIGINT stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_program.hpp"

using korvane_control::testing::Child;
using korvane_control::testing::read_until;
using korvane_control::testing::spawn;
using korvane_control::testing::wait_for;

// Runs each odometry program as a real child process and judges it by its printed output and exit
// status. One test follows a healthy start up to the ready line, sends SIGINT and expects status
// 0; the other passes a bad parameter and expects one error line and status 1. Both wait for the
// child and close its pipe before the status and text checks, so a failed check leaves no process
// behind.
TEST(OdometryPrograms, StartWithCommandLineParametersAndStopOnSigint)
{
  struct Case
  {
    const char * program;
    // The text pins number formatting as well as values: 0.125 on the command line has to come
    // back as 0.1250m. wheel_base is not passed, so 0.280m and 0.300m are the programs' own
    // defaults.
    std::string ready;
  };
  const std::vector<Case> cases = {
    {XWHEEL_ODOMETRY_NODE,
      "x_drive odometry ready wheel_radius=0.1250m track_width=0.400m wheel_base=0.280m "
      "use_imu=false"},
    {ROLLERWHEEL_ODOMETRY_NODE,
      "odometry ready  wheel_radius=0.1250m  track_width=0.400m  wheel_base=0.300m  "
      "use_imu=false"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.program);
    Child child = spawn({c.program, "--ros-args", "-p", "wheel_radius:=0.125",
        "-p", "track_width:=0.4", "-p", "use_imu:=false", "-p", "publish_tf:=true"});
    ASSERT_GT(child.pid, 0);
    std::string output;
    // The ready line comes after the client library installed its signal handler: only
    // then does SIGINT mean "stop".
    const bool ready = read_until(child.out, c.ready, output, std::chrono::seconds(30));
    // FAIL returns from the test at once, so the child is killed, waited for and its pipe closed
    // first.
    if (!ready) {
      kill(child.pid, SIGKILL);
      wait_for(child.pid, std::chrono::seconds(20));
      close(child.out);
      FAIL() << "no ready line: " << output;
    }
    EXPECT_NE(output.find("[odometry]"), std::string::npos) << output;
    kill(child.pid, SIGINT);
    const int status = wait_for(child.pid, std::chrono::seconds(20));
    // The result is ignored; the call is there to add shutdown output to the failure messages
    // below.
    read_until(child.out, "\n\n\n", output, std::chrono::milliseconds(0));
    close(child.out);
    // WEXITSTATUS has meaning only after a normal exit, so a child killed by the signal itself
    // stops the test here.
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  }
}

TEST(OdometryPrograms, FailureAtStartEndsWithOneErrorLineAndStatusOne)
{
  struct Case
  {
    const char * program;
    const char * name;
    const char * parameter;
  };
  const std::vector<Case> cases = {
    {XWHEEL_ODOMETRY_NODE, "xwheel_odometry_node", "front_left.port:=left"},
    {XWHEEL_ODOMETRY_NODE, "xwheel_odometry_node", "front_left.port:=-1"},
    {XWHEEL_ODOMETRY_NODE, "xwheel_odometry_node", "wheel_radius:=.nan"},
    {ROLLERWHEEL_ODOMETRY_NODE, "rollerwheel_odometry_node", "front_left.port:=left"},
    {ROLLERWHEEL_ODOMETRY_NODE, "rollerwheel_odometry_node", "rear_right.port:=-1"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.parameter);
    Child child = spawn({c.program, "--ros-args", "-p", c.parameter});
    ASSERT_GT(child.pid, 0);
    std::string output;
    read_until(child.out, "never printed", output, std::chrono::seconds(20));
    const int status = wait_for(child.pid, std::chrono::seconds(20));
    close(child.out);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(output.rfind(std::string(c.name) + ": error: ", 0), 0u) << output;
    // On empty output, size() - 1 would wrap round to npos, which is also what find returns, and
    // the one-line check below would pass.
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
    const std::string parameter = c.parameter;
    // Values of the wrong type (":=left") are held only to the prefix. For the others the message
    // must name the parameter: "front_left.port:=-1" is cut at the colon to "front_left.port".
    if (parameter.find(":=left") == std::string::npos) {
      const std::string name = parameter.substr(0, parameter.find(':'));
      EXPECT_NE(output.find(": error: " + name + " must be "), std::string::npos) << output;
    }
  }
}
