// panel_supervisor_node as a child process: exit statuses for the readiness failure, a bad
// parameter, a unit name systemctl would misread, and the signals that end a run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_program.hpp"

// Each test starts the real executable, collects its output through a pipe and checks the raw wait
// status together with the text. Runs that end by themselves go through run_to_end; the signal
// runs drive the child by hand, because they must see the start-up line before sending anything. A
// refused setting is expected to give status 1, a readiness failure 2 and a signalled stop 0. The
// captured output is attached to the checks, so a failing run shows what the program printed.
extern char ** environ;

using namespace korvane_control::testing;

namespace
{

// Stops at "unit=" so that it matches whatever unit name follows. It marks the moment to send a
// signal, and its absence shows that a start was refused.
const char * const UP_LINE = "[panel_supervisor] node up unit=";

// Runs the program with the arguments until it ends by itself; its status and its output.
int run_to_end(const std::vector<std::string> & args, std::string & output,
  const std::vector<std::string> & environment = {})
{
  // The returned value is the raw wait status, so callers check WIFEXITED before WEXITSTATUS: a
  // child killed by a signal has no exit status.
  Child child = spawn(args, environment);
  EXPECT_GT(child.pid, 0);
  // Output is drained before the wait, since a child that fills the pipe would block on writing
  // and never exit.
  read_rest(child.out, output, std::chrono::seconds(30));
  const int status = wait_for(child.pid, std::chrono::seconds(30));
  close(child.out);
  return status;
}

TEST(PanelProgram, DigitalIoNotReadyExitsWithTwo)
{
  std::string output;
  const int status = run_to_end(
    {PANEL_SUPERVISOR_NODE, "--ros-args", "-p", "dio_ready_timeout_s:=0.3"}, output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 2) << output;
  // The 0.3 s limit appears as "0s" in this text, so changing the limit can change the expected
  // message too.
  EXPECT_NE(output.find(
      "[panel_supervisor] ERROR no DIO samples after 0s \u2014 is the control panel in "
      "params.yaml? missing: /button_start/state, /button_stop/state, /button_reset/state, "
      "/led_start/cmd, /led_stop/cmd, /led_reset/cmd"), std::string::npos) << output;
}

TEST(PanelProgram, WrongParameterTypeExitsWithOne)
{
  std::string output;
  const int status = run_to_end(
    {PANEL_SUPERVISOR_NODE, "--ros-args", "-p", "press_lockout_ms:=abc"}, output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_EQ(output.find(UP_LINE), std::string::npos) << output;
  EXPECT_NE(output.find("press_lockout_ms"), std::string::npos) << output;
}

TEST(PanelProgram, UnitNameSystemctlWouldMisreadEndsTheStartWithOneLine)
{
  std::vector<std::string> environment;
  // Copies the test's own environment without any inherited TARVOS_PROJECT_UNIT, so the value
  // added below is the only one. rfind with position 0 matches only at the start of an entry.
  for (char ** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind("TARVOS_PROJECT_UNIT=", 0) != 0) {
      environment.push_back(*entry);
    }
  }
  environment.push_back("TARVOS_PROJECT_UNIT=--help");
  std::string output;
  const int status = run_to_end({PANEL_SUPERVISOR_NODE}, output, environment);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  // Compares the whole output, so one extra log line fails the test.
  EXPECT_EQ(output, "panel_supervisor_node: error: TARVOS_PROJECT_UNIT '--help' is not a systemd "
    "unit name (ASCII letters, digits and :-_.\\@ only, not starting with -)\n");
}

TEST(PanelProgram, TimeoutsThatCannotRunOutEndTheStartWithOneLine)
{
  // A wait of 0 or less, or shorter than a nanosecond, fails every Reset or the start-up at
  // once: refused before anything starts.
  const struct {const char * setting; const char * value; const char * got;} cases[] = {
    {"reset_nav_timeout_s", "0.0", "0.0"}, {"reset_nav_timeout_s", "-1.0", "-1.0"},
    {"reset_nav_timeout_s", "1e-300", "1e-300"}, {"dio_ready_timeout_s", "0.0", "0.0"},
    {"dio_ready_timeout_s", "-1.0", "-1.0"},
  };
  // The values keep a decimal point or exponent because ROS 2 reads a bare 0 as an integer, which
  // would fail on type before the range. 1e-300 is positive yet below 1e-09, so a plain "greater
  // than zero" check would let it through.
  for (const auto & c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.value);
    std::string output;
    const int status = run_to_end(
      {PANEL_SUPERVISOR_NODE, "--ros-args", "-p", "reset_action:=nav_return_to_start", "-p",
        std::string(c.setting) + ":=" + c.value}, output);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_EQ(output, "panel_supervisor_node: error: " + std::string(c.setting) +
      " must be a finite number >= 1e-09, got " + c.got + "\n");
  }
}

TEST(PanelProgram, SignalWhileBootingExitsWithZero)
{
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    Child child = spawn({PANEL_SUPERVISOR_NODE});
    ASSERT_GT(child.pid, 0);
    std::string output;
    // A signal sent before the program handles it would kill the child by default action, and
    // WIFEXITED would be false.
    ASSERT_TRUE(read_until(child.out, UP_LINE, output, std::chrono::seconds(30))) << output;
    kill(child.pid, signal_number);
    const int status = wait_for(child.pid, std::chrono::seconds(30));
    read_rest(child.out, output, std::chrono::seconds(5));
    close(child.out);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  }
}

TEST(PanelProgram, WithTheReturnToStartExitsCleanly)
{
  // The return to start runs a listener thread of its own; the program must still end with
  // its own status, on a readiness failure as on a signal.
  std::string output;
  const int status = run_to_end(
    {PANEL_SUPERVISOR_NODE, "--ros-args", "-p", "reset_action:=nav_return_to_start",
      "-p", "dio_ready_timeout_s:=0.3"}, output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 2) << output;
  // Status 2 alone would also fit a run in which the return to start was reported unavailable.
  EXPECT_EQ(output.find("nav reset unavailable"), std::string::npos) << output;

  Child child = spawn(
    {PANEL_SUPERVISOR_NODE, "--ros-args", "-p", "reset_action:=nav_return_to_start"});
  ASSERT_GT(child.pid, 0);
  // Drops the first run's text, so a start-up line in it cannot stand in for the second child's.
  output.clear();
  ASSERT_TRUE(read_until(child.out, UP_LINE, output, std::chrono::seconds(30))) << output;
  kill(child.pid, SIGTERM);
  const int term_status = wait_for(child.pid, std::chrono::seconds(30));
  read_rest(child.out, output, std::chrono::seconds(5));
  close(child.out);
  ASSERT_TRUE(WIFEXITED(term_status)) << output;
  EXPECT_EQ(WEXITSTATUS(term_status), 0) << output;
}

}  // namespace
