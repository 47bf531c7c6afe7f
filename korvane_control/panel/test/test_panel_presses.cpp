// Presses, the user program and Reset on a ready panel with a simulated clock: edges and the
// lockout, the dispatch by state, how the program is started and what its exit does, and the
// reset with its interrupt, kill deadline and return to start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_nav.hpp"
#include "geometry_msgs/msg/twist.hpp"
#include "korvane_panel/child_process.hpp"
#include "korvane_panel/nav_return_to_start.hpp"
#include "nav2_msgs/action/navigate_to_pose.hpp"
#include "panel_run_fixture.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "sim_base.hpp"
#include "std_msgs/msg/string.hpp"

using korvane_control::NavReturnToStart;
using namespace korvane_control::testing;
using rclcpp::Parameter;

namespace
{

bool has(const std::vector<std::string> & lines, const std::string & line)
{
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const Parameter NAV("reset_action", "nav_return_to_start");

using NavigateToPose = nav2_msgs::action::NavigateToPose;
using korvane_control::panel_testing::ENV_MARKER;
using korvane_control::panel_testing::env_marked;
using korvane_control::panel_testing::unique_env_marker;

std::vector<Parameter> with(std::vector<Parameter> params, const Parameter & extra)
{
  params.push_back(extra);
  return params;
}

// Ended children of this process that nobody has reaped.
std::size_t zombie_children()
{
  const auto table = korvane_control::process_table();
  EXPECT_TRUE(table);
  return !table ? 0 : static_cast<std::size_t>(std::count_if(table->begin(), table->end(),
           [](const korvane_control::ProcessEntry & e) {return e.ended && e.parent == getpid();}));
}

// Whether the child has ended, reaped by the panel's poll or not yet.
bool ended_or_reaped(pid_t pid)
{
  return ended(pid) || (kill(pid, 0) != 0 && errno == ESRCH);
}

// drive.py in `mode`, commanding `motion`; its commands go to the file `commands`.
std::vector<Parameter> drive_program(
  const std::string & mode, const std::string & motion, const std::string & commands,
  const std::string & log)
{
  return {NAV, Parameter("user_code", "drive.py"), Parameter("user_command_json",
      "[\"/usr/bin/python3\", \"" + program_path("drive.py") + "\", \"" + mode + "\", \"" +
      motion + "\", \"" + commands + "\", \"" + log + "\"]")};
}

// Whether every live process of the group `group`, and of what the panel adopted, is stopped.
bool all_stopped(pid_t group)
{
  const auto table = korvane_control::process_table();
  if (!table) {
    return false;
  }
  bool any = false;
  for (const auto & e : *table) {
    if (e.group == group && !e.ended) {
      any = true;
      if (!e.stopped) {
        return false;
      }
    }
  }
  return any;
}

// ---- edges and the lockout -----------------------------------------------------------------

TEST_F(PanelRun, EdgesAndTheLockout)
{
  // Start in idle only logs, so each accepted press is one line.
  const std::string accepted = P + "START pressed (button) ignored (no user program in this run mode)";
  struct Step
  {
    double at;             // clock time of the sample
    bool level;
    bool counts;
  };
  struct Case
  {
    std::string name;
    int lockout_ms;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
    {"repeats and false to true never count", 300,
      {{1.0, false, false}, {1.1, true, false}, {1.2, true, false}, {1.3, false, true},
        {1.4, false, false}}},
    {"299 ms dropped, 300 ms accepted", 300,
      {{2.0, true, false}, {2.0, false, true}, {2.1, true, false}, {2.299, false, false},
        {2.2995, true, false}, {2.3, false, true}}},
    {"a dropped press does not move the window", 300,
      {{2.0, true, false}, {2.0, false, true}, {2.1, true, false}, {2.2, false, false},
        {2.25, true, false}, {2.3, false, true}}},
    {"lockout 0 counts every release", 0,
      {{2.0, true, false}, {2.0, false, true}, {2.0, true, false}, {2.0, false, true}}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    make_ready({Parameter("press_lockout_ms", c.lockout_ms)});
    ASSERT_EQ(panel->state, "idle");
    for (const auto & step : c.steps) {
      advance_to(step.at);
      const size_t before = info().size();
      dio->level("start", step.level);
      spin();
      EXPECT_EQ(info_from(before), step.counts ? std::vector<std::string>{accepted} :
        std::vector<std::string>{}) << "at " << step.at << " level " << step.level;
    }
  }
}

TEST_F(PanelRun, FirstSampleFalseGivesNoPress)
{
  dio = std::make_unique<FakeDio>(peer);
  make_panel();
  advance_to(1.0);
  dio->level("start", false);  // first sample: already held
  dio->level("stop", true);
  dio->level("reset", true);
  spin();
  advance_to(1.25);
  ASSERT_EQ(panel->state, "idle");
  const size_t before = info().size();
  dio->level("start", false);
  spin();
  EXPECT_EQ(info_from(before), std::vector<std::string>{});
  press("start");
  EXPECT_EQ(info_from(before), std::vector<std::string>{
    P + "START pressed (button) ignored (no user program in this run mode)"});
}

TEST_F(PanelRun, LockoutIsPerButtonAndSharedByButtonAndUi)
{
  make_ready({Parameter("user_code", "/p/main.py"), Parameter("project_dir", "/nonexistent-p3")});
  // Start then Stop 10 ms later: both accepted (the launch fails: the directory is missing).
  press("start");
  advance_to(1.01);
  press("stop");
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_EQ(panel->state, "stopping");

  // The UI and the button of one name share the window, both ways.
  const std::string start_line = P + "START pressed (%) ignored (state=stopping)";
  auto line = [&](const std::string & source) {
      std::string l = start_line;
      return l.replace(l.find('%'), 1, source);
    };
  advance_to(2.0);
  size_t before = info().size();
  virtual_press("start");
  advance_to(2.1);
  press("start");
  EXPECT_EQ(info_from(before), std::vector<std::string>{line("ui")});
  advance_to(3.0);
  before = info().size();
  press("start");
  advance_to(3.1);
  virtual_press("start");
  EXPECT_EQ(info_from(before), std::vector<std::string>{line("button")});
}

TEST_F(PanelRun, PressesWhileBootingOnlyOpenAWindow)
{
  dio = std::make_unique<FakeDio>(peer, std::vector<std::string>{"start", "stop", "reset"},
      std::vector<std::string>{});
  make_panel({Parameter("dio_ready_timeout_s", 1e6)});
  dio->all_levels(true);
  spin();
  advance_to(1.0);
  const size_t before = info().size();
  dio->level("stop", false);  // a Stop press while booting
  spin();
  virtual_press("reset");
  EXPECT_EQ(info_from(before), std::vector<std::string>{});
  EXPECT_EQ(resets->size(), 0u);
  EXPECT_TRUE(sudo->calls().empty());
  EXPECT_EQ(panel->_level.at("stop"), std::optional<bool>(false));

  FakeDio leds(peer, {}, {"start", "stop", "reset"});
  advance_to(1.25);
  ASSERT_EQ(panel->state, "idle");
  virtual_press("stop");  // 250 ms after the booting press: inside its window
  EXPECT_NE(panel->state, "stopping");
  advance_to(1.3);
  virtual_press("stop");
  EXPECT_EQ(panel->state, "stopping");
}

TEST_F(PanelRun, VirtualPressTexts)
{
  struct Case
  {
    std::string text;
    std::string line;  // empty: acts as Stop
  };
  const std::vector<Case> cases = {
    {" Stop\n", ""},
    {"STOP", ""},
    {"go", "ignored unknown virtual press 'go'"},
    {"", "ignored unknown virtual press ''"},
    // Control characters cannot break the line or drive a terminal.
    {" Go\t", "ignored unknown virtual press ' Go\\x09'"},
    {"go\nSTOP pressed", "ignored unknown virtual press 'go\\x0aSTOP pressed'"},
    {"\x1b[2J\x7f", "ignored unknown virtual press '\\x1b[2J\\x7f'"},
    // Cut at 200 bytes, never inside a character.
    {std::string(200, 'a'), "ignored unknown virtual press '" + std::string(200, 'a') + "'"},
    {std::string(300, 'a'), "ignored unknown virtual press '" + std::string(200, 'a') + "...'"},
    {std::string(199, 'a') + "\u00e9", "ignored unknown virtual press '" + std::string(199, 'a') +
      "...'"},
    {std::string(198, 'a') + "\u00e9b", "ignored unknown virtual press '" +
      std::string(198, 'a') + "\u00e9...'"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE("'" + c.text.substr(0, 40) + "'");
    TearDown();
    SetUp();
    make_ready({});
    const size_t before = info().size();
    virtual_press(c.text);
    if (c.line.empty()) {
      EXPECT_EQ(panel->state, "stopping");
      EXPECT_EQ(info_from(before).front(),
        P + "STOP pressed (ui) -> systemctl stop tarvos-project.service");
    } else {
      EXPECT_EQ(info_from(before), std::vector<std::string>{P + c.line});
      EXPECT_EQ(panel->state, "idle");
    }
  }
}

// ---- dispatch by state ---------------------------------------------------------------------

TEST_F(PanelRun, DispatchByState)
{
  struct Case
  {
    std::string state;
    std::string button;
    std::vector<std::string> lines;  // after the prefix; the label is written as L
    int resets;
    bool stops;
  };
  const std::vector<Case> cases = {
    {"idle", "start", {"L ignored (no user program in this run mode)"}, 0, false},
    {"idle", "stop", {"L -> systemctl stop tarvos-project.service", "state=stopping"}, 0, true},
    {"idle", "reset", {"L"}, 1, false},
    {"running", "start", {"L ignored (program running)"}, 0, false},
    {"running", "stop", {"L -> systemctl stop tarvos-project.service", "state=stopping"}, 0, true},
    {"running", "reset", {"L"}, 1, false},
    {"waiting", "stop", {"L -> systemctl stop tarvos-project.service", "state=stopping"}, 0, true},
    {"waiting", "reset", {"L"}, 1, false},
    {"resetting", "start", {"L ignored (state=resetting)"}, 0, false},
    {"resetting", "stop", {"L -> systemctl stop tarvos-project.service", "state=stopping"}, 0,
      true},
    {"resetting", "reset", {"L"}, 1, false},
    {"stopping", "start", {"L ignored (state=stopping)"}, 0, false},
    {"stopping", "stop", {"L ignored (already stopping)"}, 0, false},
    {"stopping", "reset", {"L"}, 1, false},
    {"booting", "start", {}, 0, false},
    {"booting", "stop", {}, 0, false},
    {"booting", "reset", {}, 0, false},
  };
  for (const auto & c : cases) {
    for (const std::string source : {"button", "ui"}) {
      SCOPED_TRACE(c.state + " " + c.button + " " + source);
      TearDown();
      SetUp();
      make_ready({});
      panel->state = c.state;
      const size_t before = info().size();
      if (source == "button") {
        press(c.button);
      } else {
        virtual_press(c.button);
      }
      std::string label = c.button + " pressed (" + source + ")";
      std::transform(label.begin(), label.begin() + c.button.size(), label.begin(), ::toupper);
      std::vector<std::string> expected;
      for (std::string l : c.lines) {
        if (l[0] == 'L') {
          l = label + l.substr(1);
        }
        expected.push_back(P + l);
      }
      EXPECT_EQ(info_from(before), expected);
      spin();
      EXPECT_EQ(resets->size(), static_cast<size_t>(c.resets));
      if (c.stops) {
        EXPECT_TRUE(step_until([this] {return sudo->calls().size() == 1;}));
      }
    }
  }
}

TEST_F(PanelRun, StartInWaitingLaunchesTheProgram)
{
  make_ready(signal_program("obey"));
  launch_waiting_program("obey");
  const std::string pid = std::to_string(panel->_program->pid());
  const auto lines = info();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), (std::vector<std::string>{
    P + "START pressed (button) -> launching signals.sh pid=" + pid,
    P + "state=running pid=" + pid}));
  EXPECT_FALSE(panel->_start_timeout_timer);
  advance_by(0.5, 0.25);
  EXPECT_TRUE(dio->led("start").back());
  EXPECT_TRUE(dio->led("reset").back());
}

TEST_F(PanelRun, ResetInStoppingIsRefusedAfterItsMessage)
{
  make_ready({NAV});
  press("stop");
  advance_to(2.0);
  const size_t before = info().size();
  press("reset");
  spin();
  EXPECT_EQ(info_from(before), (std::vector<std::string>{
    P + "RESET pressed (button)", P + "RESET pressed (button) ignored (state=stopping)"}));
  EXPECT_EQ(resets->size(), 1u);
}

// ---- the user program ----------------------------------------------------------------------

TEST_F(PanelRun, DefaultArgumentListRunsPythonWithTheEnvironmentUnchanged)
{
  setenv("PANEL_TEST_MARK", "kept", 1);
  make_ready({Parameter("user_code", program_path("record.py"))});
  press("start");
  ASSERT_TRUE(wait_real([this] {return access(out.c_str(), F_OK) == 0;}));
  const auto record = read_record(out);
  // The interpreter the program runs under, then its own argument list.
  EXPECT_EQ(record.at("[argv]"),
    (std::vector<std::string>{"/usr/bin/python3", program_path("record.py")}));
  const auto & env = record.at("[env]");
  EXPECT_TRUE(has(env, "PANEL_TEST_MARK=kept"));
  for (const auto & e : env) {
    EXPECT_NE(e.rfind("TARVOS_PATH=", 0), 0u) << e;
    EXPECT_NE(e.rfind("TARVOS_LD_LIBRARY_PATH=", 0), 0u) << e;
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  EXPECT_EQ(record.at("[cwd]"), std::vector<std::string>{cwd});
  unsetenv("PANEL_TEST_MARK");
}

TEST_F(PanelRun, UserCommandRunsExactlyWithTheTarvosVariables)
{
  // A descriptor of the panel without close-on-exec must not reach the program.
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const char * ld = getenv("LD_LIBRARY_PATH");
  const std::string old_ld = ld ? ld : "";
  unsetenv("LD_LIBRARY_PATH");
  setenv("TARVOS_PATH", "stale", 1);
  ScopedPath with_programs(sudo->dir() + ":" + PANEL_TEST_PROGRAMS);
  make_ready({Parameter("user_code", "main.py"), Parameter("project_dir", dir),
      Parameter("user_command_json", "[\"record.sh\", \"--one\", \"two words\"]")});
  press("start");
  ASSERT_TRUE(wait_real([this] {return access(out.c_str(), F_OK) == 0;}));
  close(leaked);
  unsetenv("TARVOS_PATH");
  if (ld) {
    setenv("LD_LIBRARY_PATH", old_ld.c_str(), 1);
  }
  const auto record = read_record(out);
  EXPECT_EQ(record.at("[argv]"),
    (std::vector<std::string>{program_path("record.sh"), "--one", "two words"}));
  EXPECT_EQ(record.at("[cwd]"), std::vector<std::string>{dir});
  const auto & env = record.at("[env]");
  EXPECT_TRUE(has(env, "TARVOS_PATH=" + sudo->dir() + ":" + PANEL_TEST_PROGRAMS));
  EXPECT_FALSE(has(env, "TARVOS_PATH=stale"));
  EXPECT_TRUE(has(env, "TARVOS_LD_LIBRARY_PATH="));
  // Descriptors as ls saw them: 0 to 2 and the listing's own directory, nothing else.
  std::vector<std::string> fds;
  for (const auto & line : record.at("[fd]")) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) {
      continue;
    }
    const std::string target = line.substr(arrow + 4);
    std::string left = line.substr(0, arrow);
    const std::string fd = left.substr(left.rfind(' ') + 1);
    if (fd == "0") {
      EXPECT_EQ(target, "/dev/null");
    }
    if (target.find("/fd") == std::string::npos || fd == "0" || fd == "1" || fd == "2") {
      fds.push_back(fd);
    }
  }
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(PanelRun, LaunchFailuresLeaveThePanelWaiting)
{
  struct Case
  {
    std::vector<Parameter> params;
    std::string why;  // part of the failure description
    bool empty_path = false;
  };
  const std::vector<Case> cases = {
    {{Parameter("project_dir", "/nonexistent-panel-dir")}, "No such file or directory"},
    {{Parameter("user_command_json", "{\"run\": \"main.py\"}")}, "not a list of texts"},
    {{Parameter("user_command_json", "[1]")}, "not a list of texts"},
    {{Parameter("user_command_json", "[\"no-such-program-p3\"]")}, "No such file or directory"},
    // An empty PATH is no PATH: the program is not taken from the working directory.
    {{Parameter("user_command_json", "[\"record.sh\"]"),
        Parameter("project_dir", PANEL_TEST_PROGRAMS)}, "No such file or directory", true},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.why);
    TearDown();
    SetUp();
    auto params = c.params;
    params.push_back(Parameter("user_code", "/p/main.py"));
    params.push_back(Parameter("start_timeout_s", 5.0));
    make_ready(params);
    {
      std::unique_ptr<ScopedPath> empty_path;
      if (c.empty_path) {
        empty_path = std::make_unique<ScopedPath>("");
      }
      press("start");
    }
    const auto e = errors();
    ASSERT_EQ(e.size(), 1u);
    const std::string head = P + "START pressed (button) -> failed to launch /p/main.py: ";
    EXPECT_EQ(e[0].rfind(head, 0), 0u) << e[0];
    EXPECT_NE(e[0].find(c.why), std::string::npos) << e[0];
    EXPECT_EQ(panel->state, "waiting");
    EXPECT_FALSE(panel->_program);
    // The START time-out still ends the run (armed at 0.25 s).
    advance_to(5.2);
    EXPECT_EQ(panel->state, "waiting");
    advance_to(5.25);
    EXPECT_EQ(panel->state, "stopping");
  }
}

TEST_F(PanelRun, ProgramExitInRunningEndsTheRun)
{
  struct Case
  {
    std::string mode;
    int signal_number;  // 0: exits by itself
    std::string code;
  };
  for (const Case & c : std::vector<Case>{{"", 0, "0"}, {"obey", SIGINT, "-2"},
      {"obey", SIGTERM, "-15"}})
  {
    SCOPED_TRACE(c.code);
    TearDown();
    SetUp();
    if (c.signal_number == 0) {
      ScopedPath with_programs(sudo->dir() + ":" + PANEL_TEST_PROGRAMS);
      make_ready({Parameter("user_code", "/p/main.py"),
          Parameter("user_command_json", "[\"record.sh\"]")});
      press("start");
    } else {
      make_ready(signal_program(c.mode));
      launch_waiting_program(c.mode);
      kill(panel->_program->pid(), c.signal_number);
    }
    ASSERT_TRUE(step_until([this] {return panel->state == "stopping";}, 0.1));
    const auto lines = info();
    EXPECT_EQ(lines[lines.size() - 2],
      P + "program exited code=" + c.code + " -> systemctl stop tarvos-project.service");
    EXPECT_FALSE(panel->_program);
    EXPECT_FALSE(panel->_program_timer);
  }
}

TEST_F(PanelRun, ProgramExitWhileStoppingIsOnlyLogged)
{
  make_ready(signal_program("obey"));
  launch_waiting_program("obey");
  advance_to(2.0);
  press("stop");
  ASSERT_EQ(panel->state, "stopping");
  // The program is frozen from the press on; the service manager's stop sends every process
  // SIGTERM, then SIGCONT so that a stopped process takes it.
  EXPECT_TRUE(step_until([this] {return all_stopped(panel->_program_group);}, 0.0));
  kill(-panel->_program_group, SIGTERM);
  kill(-panel->_program_group, SIGCONT);
  ASSERT_TRUE(step_until([this] {return !panel->_program;}, 0.1));
  EXPECT_EQ(info().back(), P + "program exited code=-15");
  ASSERT_TRUE(step_until([this] {return panel->_stop_timer->is_canceled();}));
  EXPECT_EQ(sudo->calls().size(), 1u);
}

// ---- Reset ---------------------------------------------------------------------------------

TEST_F(PanelRun, ResetWithNoneOnlyAnnounces)
{
  make_ready(signal_program("obey"));
  launch_waiting_program("obey");
  advance_by(0.5, 0.25);
  const size_t leds = dio->led("reset").size();
  const size_t before = info().size();
  press("reset");
  advance_by(6.0, 0.25);
  EXPECT_EQ(info_from(before), std::vector<std::string>{P + "RESET pressed (button)"});
  EXPECT_EQ(resets->size(), 1u);
  EXPECT_EQ(panel->state, "running");
  EXPECT_FALSE(ended(panel->_program->pid()));
  const auto reset_led = dio->led("reset");
  EXPECT_EQ(std::vector<bool>(reset_led.begin() + leds, reset_led.end()),
    std::vector<bool>(reset_led.size() - leds, true));
}

TEST_F(PanelRun, ResetInterruptsTheProgramThenReturnsAndReArms)
{
  auto params = signal_program("obey");
  params.push_back(NAV);
  make_ready(params);
  launch_waiting_program("obey");
  const std::string pid = std::to_string(panel->_program->pid());
  const size_t before = info().size();
  press("reset");
  EXPECT_EQ(panel->state, "resetting");
  EXPECT_TRUE(panel->_reset_pending);
  ASSERT_TRUE(step_until([this] {return panel->state == "waiting";}, 0.1));
  EXPECT_EQ(info_from(before), (std::vector<std::string>{
    P + "RESET pressed (button)",
    P + "state=resetting return to start",
    P + "reset -> interrupting program pid=" + pid,
    P + "program exited code=-2 (interrupted for reset)",
    P + "reset -> cancelling navigation goals, returning to start",
    P + "RESET done: no navigation in this run \u2014 program stopped, re-armed",
    P + "state=waiting timeout_s=60"}));
  EXPECT_FALSE(panel->_reset_pending);
  EXPECT_FALSE(panel->_reset_kill_timer);
  EXPECT_TRUE(panel->_start_timeout_timer);
  const size_t ticks = dio->led("start").size();
  advance_by(1.0, 0.25);
  const auto start = dio->led("start");
  const std::vector<bool> after(start.begin() + ticks, start.end());
  EXPECT_EQ(after.size(), 4u);
  EXPECT_NE(std::count(after.begin(), after.end(), true), 0);
  EXPECT_NE(std::count(after.begin(), after.end(), false), 0);
  EXPECT_TRUE(dio->led("reset").back());  // solid after ok
}

TEST_F(PanelRun, ProgramIgnoringTheInterruptIsTerminatedAtFiveSeconds)
{
  auto params = signal_program("ignore_int");
  params.push_back(NAV);
  make_ready(params);
  launch_waiting_program("ignore_int");
  const std::string pid = std::to_string(panel->_program->pid());
  advance_to(2.0);
  press("reset");
  ASSERT_TRUE(wait_real([this] {return read_text(signal_log()).find("INT") != std::string::npos;}));
  advance_by(2.9, 0.1);
  const std::string terminating = P + "reset -> program pid=" + pid + " did not exit, terminating";
  EXPECT_FALSE(has(info(), terminating));
  EXPECT_EQ(panel->state, "resetting");
  advance_to(7.0);
  EXPECT_TRUE(has(info(), terminating));
  // Ended by the SIGTERM before the clock runs on to the kill deadline.
  ASSERT_TRUE(wait_real([&] {return ended_or_reaped(std::stoi(pid));}));
  ASSERT_TRUE(step_until([this] {return panel->state == "waiting";}, 0.1));
  EXPECT_TRUE(has(info(), P + "program exited code=-15 (interrupted for reset)"));
}

TEST_F(PanelRun, ResetAfterTheExitBeforeThePollReturnsAtOnce)
{
  ScopedPath with_programs(sudo->dir() + ":" + PANEL_TEST_PROGRAMS);
  make_ready({NAV, Parameter("user_code", "/p/main.py"),
      Parameter("user_command_json", "[\"record.sh\"]")});
  press("start");
  const pid_t pid = panel->_program->pid();
  ASSERT_TRUE(wait_real([pid] {return ended(pid);}));
  const size_t before = info().size();
  press("reset");
  EXPECT_FALSE(panel->_reset_pending);
  advance_to(1.1);
  EXPECT_EQ(info_from(before), (std::vector<std::string>{
    P + "RESET pressed (button)",
    P + "state=resetting return to start",
    P + "reset -> cancelling navigation goals, returning to start",
    P + "program exited code=0"}));
  EXPECT_EQ(panel->state, "resetting");
}

TEST_F(PanelRun, ResetWithoutAProgramAndItsRefusals)
{
  struct Case
  {
    std::string name;
    std::vector<Parameter> params;
    std::string nav;  // "", "absent" or "unavailable"
    std::vector<std::string> lines;
    std::string state;
  };
  const std::vector<Case> cases = {
    {"idle, no user program", {NAV}, "",
      {"RESET pressed (button)", "state=resetting return to start",
        "reset -> cancelling navigation goals, returning to start",
        "RESET done: no navigation in this run \u2014 program stopped, re-armed",
        "state=idle (no user program)"}, "idle"},
    {"waiting", {NAV, Parameter("user_code", "/p/main.py")}, "",
      {"RESET pressed (button)", "state=resetting return to start",
        "reset -> cancelling navigation goals, returning to start",
        "RESET done: no navigation in this run \u2014 program stopped, re-armed",
        "state=waiting timeout_s=60"}, "waiting"},
    {"unavailable", {NAV}, "unavailable",
      {"RESET pressed (button)",
        "RESET pressed (button) ignored (nav2 not available on this robot)"}, "idle"},
    {"absent", {NAV}, "absent",
      {"RESET pressed (button)",
        "RESET pressed (button) ignored (nav2 not available on this robot)"}, "idle"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    make_ready(c.params);
    if (c.nav == "unavailable") {
      panel->_nav_reset = std::make_unique<NavReturnToStart>(*panel, 600.0, "test");
    } else if (c.nav == "absent") {
      panel->_nav_reset.reset();
    }
    const size_t before = info().size();
    press("reset");
    advance_by(1.0, 0.1);
    std::vector<std::string> expected;
    for (const auto & l : c.lines) {
      expected.push_back(P + l);
    }
    EXPECT_EQ(info_from(before), expected);
    EXPECT_EQ(panel->state, c.state);
    EXPECT_EQ(resets->size(), 1u);
    if (c.state == "idle" && c.nav.empty()) {
      EXPECT_FALSE(dio->led("start").back());
    }
  }
}

TEST_F(PanelRun, NoProcessOfTheProgramOutlivesAResetOrTheWindDown)
{
  struct Case
  {
    std::string program;      // group.sh or session.py
    std::string mode;
    std::size_t sleeps;       // marked sleeps once the program is up
    bool nav;                 // Reset returns to start; else it leaves the program alone
    int left;                 // processes the leftover line counts (0: no line)
  };
  // group.sh: a foreground wrapper; a fork that exits, whose child ignores SIGINT as a
  // background job does; an escape into a session of its own from a subshell that ends.
  // session.py: a process started in a session of its own that obeys the interrupt the
  // program's group gets, or ignores it.
  std::vector<Case> cases;
  for (const bool nav : {true, false}) {
    cases.push_back({"group.sh", "wrapper", 1, nav, 0});
    cases.push_back({"group.sh", "fork", 1, nav, 1});
    cases.push_back({"group.sh", "escape", 2, nav, 1});
    cases.push_back({"session.py", "obey", 2, nav, 0});
    cases.push_back({"session.py", "ignore", 2, nav, 1});
  }
  for (const Case & c : cases) {
    SCOPED_TRACE(c.program + " " + c.mode + (c.nav ? " nav_return_to_start" : " none"));
    TearDown();
    SetUp();
    const std::string marker = unique_marker();
    const korvane_control::panel_testing::MarkedKilledAtEnd cleanup(marker);
    std::vector<Parameter> params;
    if (c.program == "group.sh") {
      params = group_program(c.mode, marker);
    } else {
      params = {Parameter("user_code", c.program), Parameter("user_command_json",
          "[\"/usr/bin/python3\", \"" + program_path(c.program) + "\", \"" + marker + "\", \"" +
          signal_log() + "\", \"" + c.mode + "\"]")};
    }
    if (c.nav) {
      params.push_back(NAV);
    }
    make_ready(params);
    press("start");
    ASSERT_EQ(panel->state, "running");
    const pid_t pid = panel->_program->pid();
    const auto sleeping = [&marker] {
        const auto found = marked_processes(marker);
        return static_cast<std::size_t>(std::count(found.begin(), found.end(), "/bin/sleep"));
      };
    ASSERT_TRUE(wait_real([&] {return sleeping() == c.sleeps;})) << sleeping();
    if (c.mode == "fork") {
      ASSERT_TRUE(wait_real([pid] {return ended(pid);}));
    }
    std::vector<pid_t> started;
    for (const auto & p : korvane_control::panel_testing::marked(marker)) {
      started.push_back(p.pid);
    }

    press("reset");
    if (c.nav) {
      ASSERT_TRUE(step_until([this] {return panel->state == "waiting";}, 0.1));
      EXPECT_TRUE(has(info(), P + "reset -> cancelling navigation goals, returning to start"));
    } else {
      advance_by(0.5, 0.1);
      // A Reset that only announces leaves the program as it is, up to the wind-down.
      EXPECT_EQ(sleeping(), c.sleeps);
      panel->shutdown_program();
    }
    // Gone at once, and reaped: not even an ended process is left of them.
    EXPECT_TRUE(marked_processes(marker).empty()) << marked_processes(marker).size() << " left";
    for (const pid_t p : started) {
      EXPECT_TRUE(wait_real([p] {return kill(p, 0) != 0 && errno == ESRCH;})) << p;
    }
    std::vector<std::string> leftover_lines;
    for (const std::string & w : warnings()) {
      if (w.rfind(P + "user program left ", 0) == 0) {
        leftover_lines.push_back(w);
      }
    }
    const std::string line = P + "user program left " + std::to_string(c.left) +
      " processes running; killed";
    EXPECT_EQ(leftover_lines, c.left > 0 ? std::vector<std::string>{line} :
      std::vector<std::string>{});
    EXPECT_EQ(panel->_program_group, 0);
  }
}

TEST_F(PanelRun, NoProcessOfTheProgramOutlivesAResetOrTheWindDownWhileItForks)
{
  // A program that ignores SIGINT and SIGTERM while its helper forks and ends every 100 ms,
  // 10 ms or 1 ms, in the program's group or in a session of its own: no look at /proc may be
  // trusted alone, and a slow forker may fall between looks that come close together. Each
  // Reset and each wind-down still ends every process of it, with the leftover line. Reaped
  // too: nothing of it is left in the process table after 10 s idle.
  struct Forker
  {
    std::string period;
    std::string mode;
    int resets;
  };
  const auto leftover_count = [this] {
      const std::string head = P + "user program left ";
      const std::string tail = " processes running; killed";
      const auto w = warnings();
      return std::count_if(w.begin(), w.end(), [&](const std::string & line) {
               return line.size() > head.size() + tail.size() && line.rfind(head, 0) == 0 &&
               line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
             });
    };
  for (const Forker & f : std::vector<Forker>{
      {"0.1", "group", 30}, {"0.1", "setsid", 30}, {"0.01", "group", 20},
      {"0.01", "setsid", 20}, {"0.001", "group", 20}, {"0.001", "setsid", 20}})
  {
    for (const bool resets : {true, false}) {
      const int runs = resets ? f.resets : 5;
      for (int run = 1; run <= runs; ++run) {
        SCOPED_TRACE("forker " + f.period + " " + f.mode + (resets ? " Reset " : " wind-down ") +
          std::to_string(run));
        if (run == 1 || !resets) {
          TearDown();
          SetUp();
          const std::vector<Parameter> params = {
            NAV, Parameter("user_code", "forker.py"),
            Parameter("user_command_json", "[\"/usr/bin/env\", \"" + ENV_MARKER + "=" +
              unique_env_marker() + "\", \"/usr/bin/python3\", \"" + program_path("forker.py") +
              "\", \"" + f.period + "\", \"" + f.mode + "\", \"" + signal_log() + "\"]")};
          make_ready(params);
        }
        const std::string marker = korvane_control::panel_testing::env_marker_prefix();
        std::remove(signal_log().c_str());
        press("start");
        ASSERT_EQ(panel->state, "running");
        ASSERT_TRUE(wait_real([this] {return read_text(signal_log()) == "up\n";}));
        ASSERT_FALSE(env_marked(marker).empty());
        const auto lines_before = leftover_count();
        if (resets) {
          press("reset");
          ASSERT_TRUE(step_until([this] {return panel->state == "waiting";}, 0.25));
          EXPECT_TRUE(has(info(), P + "reset -> cancelling navigation goals, returning to start"));
        } else {
          wind_down();
        }
        EXPECT_EQ(env_marked(marker), std::vector<pid_t>{});
        EXPECT_EQ(leftover_count(), lines_before + 1);
        EXPECT_EQ(panel->_program_group, 0);
      }
      if (resets) {
        advance_by(10.0, 0.25);
        EXPECT_EQ(zombie_children(), 0u);
      }
    }
  }
}

TEST_F(PanelRun, ResetStopsTheRobotAtThePressAndEndsAProgramThatIgnoresIt)
{
  struct Case
  {
    std::string mode;
    std::vector<std::string> ending;  // after the interrupt line; P is the pid
    int code;
  };
  const std::vector<Case> cases = {
    {"ignore_both", {"reset -> program pid=P did not exit, terminating",
        "reset -> program pid=P did not exit, killing"}, -9},
    {"ignore_int", {"reset -> program pid=P did not exit, terminating"}, -15},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.mode);
    TearDown();
    SetUp();
    auto nav_node = std::make_shared<rclcpp::Node>("p3_nav_servers");
    executor->add_node(nav_node);
    FakeActionServer<NavigateToPose> server(nav_node, "/navigate_to_pose");
    server.outcome = FakeActionServer<NavigateToPose>::Outcome::hold;
    Collector<geometry_msgs::msg::Twist> twists(peer, "/cmd_vel");
    // The user program's own navigation client.
    const auto client = rclcpp_action::create_client<NavigateToPose>(peer, "/navigate_to_pose");
    make_ready(with(signal_program(c.mode), NAV));
    launch_waiting_program(c.mode);
    const std::string pid = std::to_string(panel->_program->pid());
    const auto program_goal = [&](std::size_t held) {
        client->async_send_goal(NavigateToPose::Goal());
        return wait_real([&] {
                 spin();
                 return server.held.size() == held;
               });
      };
    const auto step = [&](double seconds) {
        const double end = now() + seconds;
        while (now() < end - 1e-9) {
          advance_to(std::min(end, now() + 0.05));
          server.poll();
          spin();
        }
      };
    ASSERT_TRUE(program_goal(1));
    const size_t before = info().size();
    press("reset");
    step(0.6);
    // Stopped at the press: the program's goal cancelled and the wheels held still, while the
    // program still runs.
    EXPECT_GE(server.cancel_requests, 1);
    EXPECT_FALSE(server.held[0]);
    ASSERT_GE(twists.size(), 1u);
    EXPECT_EQ(panel->state, "resetting");
    EXPECT_TRUE(panel->_reset_pending);
    // A goal the program sends while it lives is cancelled too, and the zero velocities go on.
    const std::size_t stopped = twists.size();
    ASSERT_TRUE(program_goal(2));
    step(0.3);
    EXPECT_FALSE(server.held[1]);
    EXPECT_GE(twists.size(), stopped + 2);
    for (const auto & t : twists.messages()) {
      EXPECT_EQ(t, geometry_msgs::msg::Twist());
    }
    if (c.code == -15) {
      // The simulated clock waits for the terminated program to end, as the wall's would: on
      // a busy machine it may take longer to be scheduled than the kill deadline on a clock
      // that is stepped at once.
      const std::string terminating = P + "reset -> program pid=" + pid + " did not exit, "
        "terminating";
      ASSERT_TRUE(step_until([&] {return has(info(), terminating);}, 0.1));
      ASSERT_TRUE(wait_real([&] {return ended_or_reaped(std::stoi(pid));}));
    }
    ASSERT_TRUE(step_until([this] {return panel->state == "waiting";}, 0.1));
    std::vector<std::string> expected = {
      P + "RESET pressed (button)", P + "state=resetting return to start",
      P + "reset -> interrupting program pid=" + pid};
    for (std::string line : c.ending) {
      expected.push_back(P + line.replace(line.find("=P") + 1, 1, pid));
    }
    expected.push_back(
      P + "program exited code=" + std::to_string(c.code) + " (interrupted for reset)");
    expected.push_back(P + "reset -> cancelling navigation goals, returning to start");
    auto lines = info_from(before);
    lines.resize(std::min(lines.size(), expected.size()));
    EXPECT_EQ(lines, expected);
    executor->remove_node(nav_node);
  }
}

// ---- a program that drives the base itself ------------------------------------------------

TEST_F(PanelRun, FromAResetOrAStopTheProgramCommandsTheBaseNoMore)
{
  using korvane_control::panel::PROGRAM_SIGNAL_GRACE_S;
  using korvane_control::panel::RESET_TERM_AFTER_S;
  struct Case
  {
    std::string mode;    // drive.py's signal handling
    std::string motion;  // drive (0.15 m/s) or turn (0.6 rad/s)
    std::string button;  // reset or stop
  };
  const std::vector<Case> cases = {
    {"obey_int", "drive", "reset"}, {"ignore_int", "drive", "reset"},
    {"ignore_both", "drive", "reset"}, {"ignore_int", "turn", "reset"},
    {"drive_on", "turn", "reset"}, {"obey_int", "drive", "stop"}, {"ignore_int", "turn", "stop"},
  };
  // A command that arrives this long after its window's end still belongs to it: it was sent
  // before the program was frozen again, at the latest in the step that froze it.
  const double late = 0.05;
  for (const Case & c : cases) {
    SCOPED_TRACE(c.mode + " " + c.motion + " " + c.button);
    TearDown();
    SetUp();
    const std::string commands = dir + "/commands";
    make_ready(drive_program(c.mode, c.motion, commands, signal_log()));
    SimBase base(peer, clock_node->get_clock());
    CommandRelay relay(peer, commands);
    // Real time and the simulated clock side by side while the program may run; quick steps
    // while it is frozen.
    const auto run = [&](double seconds, bool real_pace) {
        const double end = now() + seconds;
        while (now() < end - 1e-9) {
          std::this_thread::sleep_for(std::chrono::milliseconds(real_pace ? 10 : 1));
          advance_to(std::min(end, now() + (real_pace ? 0.01 : 0.05)));
          relay.pump();
          spin();
        }
      };
    press("start");
    ASSERT_EQ(panel->state, "running");
    ASSERT_TRUE(wait_real([this] {return read_text(signal_log()).find("up") != std::string::npos;}));
    const pid_t group = panel->_program_group;
    run(0.5, true);
    ASSERT_FALSE(base.moving_commands_from(0.0).empty());  // the relay works
    relay.pump();
    spin();
    const double pressed = now();
    press(c.button);
    run(1.0, true);
    if (c.mode != "obey_int" || c.button == "stop") {
      EXPECT_TRUE(all_stopped(group));  // frozen, or frozen again after the grace
    }
    double end = now();
    if (c.button == "reset") {
      run(RESET_TERM_AFTER_S - 1.1, false);
      run(0.8, true);  // the SIGTERM and its grace
      ASSERT_TRUE(step_until([this] {return panel->state == "waiting";}, 0.1));
      end = now();
    } else {
      // The service manager's stop: SIGTERM, then SIGCONT so that stopped processes take it.
      kill(-group, SIGTERM);
      kill(-group, SIGCONT);
      ASSERT_TRUE(step_until([this] {return !panel->_program;}, 0.1));
    }
    // Commands of the program after the press only within a grace after each continue: the
    // SIGINT of a Reset, and its SIGTERM where the program handles it.
    const double term = pressed + RESET_TERM_AFTER_S;
    for (const double t : base.moving_commands_from(pressed + 1e-9)) {
      const bool after_int = t <= pressed + PROGRAM_SIGNAL_GRACE_S + late;
      const bool after_term = c.mode == "drive_on" && t >= term &&
        t <= term + PROGRAM_SIGNAL_GRACE_S + late;
      EXPECT_TRUE(after_int || after_term) << "a command " << t - pressed << " s after the press";
      if (c.button == "stop" || c.mode.rfind("ignore", 0) == 0) {
        EXPECT_LE(t, pressed + late) << "a command " << t - pressed << " s after the press";
      }
    }
    if (c.mode != "drive_on") {
      const auto [distance, turn] = base.driven(pressed, end);
      EXPECT_LT(distance, 0.05);
      EXPECT_LT(turn, 5.0 * M_PI / 180.0);
    }
    // Continued only to take a signal it may end by.
    const std::string noted = read_text(signal_log());
    const bool reset = c.button == "reset";
    EXPECT_EQ(noted.find("INT") != std::string::npos,
      reset && (c.mode == "obey_int" || c.mode == "drive_on")) << noted;
    EXPECT_EQ(noted.find("TERM") != std::string::npos, reset && c.mode == "drive_on") << noted;
  }
}

TEST_F(PanelRun, TheHoldSendsAZeroTwistAtThePressAndEveryTenthOfASecond)
{
  // On a clock stepped by 0.05 s a zero that comes off its 0.1 s beat is 0.05 s early or
  // late. The program that obeys ends at the interrupt, and the return's own zeros take over
  // from the hold's: their beat goes on through the handover.
  struct Case
  {
    std::string button;
    std::string mode;
    double run_s;
    std::size_t at_least;
  };
  for (const Case & c : {
      Case{"reset", "ignore_both", 0.3, 3}, Case{"stop", "ignore_both", 0.3, 3},
      Case{"reset", "obey", 1.0, 6}})
  {
    SCOPED_TRACE(c.button + " " + c.mode);
    TearDown();
    SetUp();
    make_ready(with(signal_program(c.mode), NAV));
    SimBase base(peer, clock_node->get_clock());
    launch_waiting_program(c.mode);
    const pid_t pid = panel->_program->pid();
    // Half a period off the beat of the 0.1 s program poll, which finds the obeying program gone.
    advance_by(0.55, 0.05);
    const double pressed = now();
    press(c.button);
    if (c.mode == "obey") {
      ASSERT_TRUE(wait_real([&] {return ended(pid);}));
    }
    advance_by(c.run_s, 0.05);
    std::vector<double> zeros;
    for (const auto & command : base.commands()) {
      if (command.t >= pressed) {
        EXPECT_EQ(command.twist, Twist());
        zeros.push_back(command.t - pressed);
      }
    }
    ASSERT_GE(zeros.size(), c.at_least);
    EXPECT_NEAR(zeros[0], 0.0, 1e-9);
    for (std::size_t i = 1; i < zeros.size(); ++i) {
      EXPECT_NEAR(zeros[i] - zeros[i - 1], 0.1, 0.03) << "zero " << i << " at +" << zeros[i];
    }
  }
}

TEST_F(PanelRun, ResetReturnsToWhereStartWasPressed)
{
  // A: the boot pose on /amcl_pose, in the run that has AMCL; B: the robot's map pose from the
  // transforms when Start is pressed; C: poses that come after the Reset press; D: where the
  // robot stands at the press.
  for (const bool with_amcl : {true, false}) {
    SCOPED_TRACE(with_amcl ? "with /amcl_pose" : "transforms only");
    TearDown();
    SetUp();
    auto nav_node = std::make_shared<rclcpp::Node>("p3_nav_servers");
    executor->add_node(nav_node);
    FakeActionServer<NavigateToPose> server(nav_node, "/navigate_to_pose");
    std::unique_ptr<FakeAmcl> amcl;
    const auto initialpose = peer->create_publisher<Pose>("/initialpose", rclcpp::QoS(10));
    FakeTf tf(peer);
    make_ready(with(signal_program("obey"), NAV));
    const auto robot_at = [&](double x, double y, double yaw) {
        tf.robot(x, y, yaw);
        return wait_real([&] {
                 const auto at = panel->_nav_reset->_current_pose();
                 return at && std::fabs(at->x - x) < 1e-9 && std::fabs(at->y - y) < 1e-9;
               });
      };
    const auto source = peer->create_publisher<std_msgs::msg::String>(
      korvane_control::panel::LOCALIZATION_SOURCE_TOPIC, rclcpp::QoS(10));
    if (with_amcl) {
      amcl = std::make_unique<FakeAmcl>(nav_node, false);
      amcl->publish(pose_at(1.0, 0.0, 0.0));
    } else {
      // The tag localization has a fix: its map -> odom places the robot.
      std_msgs::msg::String word;
      word.data = "tag:1";
      source->publish(word);
    }
    spin();
    ASSERT_TRUE(robot_at(2.0, 1.0, 0.7));
    launch_waiting_program("obey");
    ASSERT_TRUE(robot_at(3.0, -1.0, 0.0));
    const auto goal_is_b = [&](std::size_t goals) {
        const bool sent = step_until([&] {return server.goals.size() == goals;}, 0.1);
        EXPECT_TRUE(sent);
        if (!sent) {
          return;
        }
        const auto & goal = server.goals.back().pose.pose;
        EXPECT_NEAR(goal.position.x, 2.0, 1e-12);
        EXPECT_NEAR(goal.position.y, 1.0, 1e-12);
        EXPECT_NEAR(korvane_control::panel::_yaw_of(goal.orientation), 0.7, 1e-12);
      };
    press("reset");
    if (amcl) {
      amcl->publish(pose_at(5.0, 5.0, 0.0));
    }
    initialpose->publish(pose_at(5.0, 5.0, 0.0));
    spin();
    goal_is_b(1);
    ASSERT_TRUE(step_until([this] {return panel->state == "waiting";}, 0.1));
    // The fake navigation moves nothing and there is no spin server: the robot is left where
    // it stood, outside the tolerance, and the line says how far it is.
    EXPECT_TRUE(has(info(), P + "RESET failed: outside the start tolerance, spin unavailable "
      "(2.24 m, +40\u00b0 from start)")) << info().back();
    // A second Reset before the next Start returns to the same start.
    advance_to(now() + 1.0);
    press("reset");
    goal_is_b(2);
    executor->remove_node(nav_node);
  }
}

TEST_F(PanelRun, EndedChildrenAreReapedInEveryState)
{
  // An orphan of the user program comes to the panel as its child whatever the panel is doing.
  for (const bool with_program : {false, true}) {
    SCOPED_TRACE(with_program ? "waiting" : "idle");
    TearDown();
    SetUp();
    make_ready(with_program ? std::vector<Parameter>{Parameter("user_code", "/p/main.py")} :
      std::vector<Parameter>{});
    ASSERT_EQ(panel->state, with_program ? "waiting" : "idle");
    const pid_t orphan = fork();
    if (orphan == 0) {
      _exit(0);
    }
    ASSERT_GT(orphan, 0);
    ASSERT_TRUE(wait_real([orphan] {return ended(orphan);}));
    advance_by(0.2, 0.1);
    errno = 0;
    EXPECT_EQ(waitpid(orphan, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST_F(PanelRun, FailedReturnLeavesTheResetLedBlinking)
{
  make_ready({NAV, Parameter("user_code", "/p/main.py")});
  panel->_nav_reset->_done_cb = [](bool, const std::string &) {};  // a return in progress
  press("reset");
  EXPECT_EQ(info().back(), P + "state=waiting timeout_s=60");
  EXPECT_TRUE(has(info(), P + "RESET failed: already returning to start"));
  const size_t ticks = dio->led("reset").size();
  advance_by(1.0, 0.25);
  const auto reset = dio->led("reset");
  const std::vector<bool> after(reset.begin() + ticks, reset.end());
  EXPECT_NE(std::count(after.begin(), after.end(), false), 0);
  EXPECT_NE(std::count(after.begin(), after.end(), true), 0);
  panel->_nav_reset->_done_cb = nullptr;
}

TEST_F(PanelRun, StopDuringAReturnCancelsTheGoalAndIgnoresTheReport)
{
  auto nav_node = std::make_shared<rclcpp::Node>("p3_nav_servers");
  executor->add_node(nav_node);
  FakeActionServer<nav2_msgs::action::NavigateToPose> server(nav_node, "/navigate_to_pose");
  server.outcome = FakeActionServer<nav2_msgs::action::NavigateToPose>::Outcome::hold;
  FakeAmcl amcl(nav_node, false);
  make_ready({NAV, Parameter("user_code", "/p/main.py")});
  amcl.publish(pose_at(1.0, 2.0, 0.0));
  spin();
  press("reset");
  ASSERT_TRUE(step_until([&server] {return server.held.size() == 1;}, 0.1));
  advance_to(now() + 0.4);
  press("stop");
  ASSERT_TRUE(step_until([&server] {return server.cancel_requests == 1;}, 0.1));
  server.poll();
  advance_by(1.0, 0.1);
  for (const auto & line : info()) {
    EXPECT_EQ(line.find("RESET done"), std::string::npos) << line;
    EXPECT_EQ(line.find("RESET failed"), std::string::npos) << line;
  }
  EXPECT_EQ(panel->state, "stopping");
  executor->remove_node(nav_node);
}

TEST_F(PanelRun, StopWhileAResetWaitsForTheProgramDropsTheKillTimer)
{
  auto params = signal_program("ignore_int");
  params.push_back(NAV);
  make_ready(params);
  launch_waiting_program("ignore_int");
  const pid_t pid = panel->_program->pid();
  advance_to(2.0);
  press("reset");
  ASSERT_TRUE(panel->_reset_kill_timer);
  advance_to(2.5);
  press("stop");
  EXPECT_FALSE(panel->_reset_pending);
  EXPECT_FALSE(panel->_reset_kill_timer);
  advance_by(6.0, 0.25);
  for (const auto & line : info()) {
    EXPECT_EQ(line.find("did not exit"), std::string::npos) << line;
  }
  // The service manager's stop, to every process: a shell that is starting a child waits
  // for the child to go on.
  kill(-pid, SIGTERM);
  kill(-pid, SIGCONT);
  ASSERT_TRUE(step_until([this] {return !panel->_program;}, 0.1));
  EXPECT_EQ(info().back(), P + "program exited code=-15");
  EXPECT_EQ(panel->state, "stopping");
}

}  // namespace
