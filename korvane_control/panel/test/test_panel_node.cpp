// The panel node on a simulated clock: construction, state word, readiness, LEDs, the START
// time-out and the end of the run through a fake sudo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "fake_dio.hpp"
#include "panel_fixture.hpp"
#include "settings_table.hpp"
#include "std_msgs/msg/string.hpp"
#include "topic_collector.hpp"

using korvane_control::PanelSupervisorNode;
using korvane_control::parse_user_command;
using korvane_control::testing::Collector;
using korvane_control::testing::FakeDio;
using korvane_control::testing::PanelFixture;
using rclcpp::Parameter;

namespace
{

// Prefix of the node's own log lines as the fixture captures them; expected texts are compared
// with it included.
const std::string P = "[panel_supervisor] ";

// Reduces the collected messages to their text in arrival order, so that a whole sequence of state
// words can be compared at once.
std::vector<std::string> words(const Collector<std_msgs::msg::String> & c)
{
  std::vector<std::string> out;
  for (const auto & m : c.messages()) {
    out.push_back(m.data);
  }
  return out;
}

// Matches a complete log line, prefix included; a line that merely contains the text does not
// count.
bool contains(const std::vector<std::string> & lines, const std::string & line)
{
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Depth 1 with transient local durability hands a late subscriber the newest word only. Two words
// published without a spin between them could therefore collapse into one for an early subscriber
// too.
rclcpp::QoS latched() {return rclcpp::QoS(1).reliable().transient_local();}

class PanelNode : public PanelFixture
{
protected:
  // Every button sampled and every LED subscribed; the first boot tick finds them ready.
  void make_ready_panel(const std::vector<Parameter> & params)
  {
    dio = std::make_unique<FakeDio>(peer);
    make_panel(params);
    // The levels are sent once the panel exists and are spun through before the clock moves, so
    // the samples have arrived when the boot tick at 0.25 s looks for them.
    dio->all_levels(false);
    spin();
    advance_to(0.25);
  }

  // Runs the stop until the fake sudo has exited and the panel has seen it.
  bool finish_stop()
  {
    // The null check matters because a stop whose sudo could not be started leaves no timer
    // behind; the cancelled timer is the sign that the exit status has been handled.
    return step_until([this] {return panel->_stop_timer && panel->_stop_timer->is_canceled();});
  }

  // Table-driven tests also call this by hand between cases. The fake goes first because it was
  // built on the peer, which belongs to the base fixture.
  void TearDown() override
  {
    dio.reset();
    PanelFixture::TearDown();
  }

  std::unique_ptr<FakeDio> dio;
};

// ---- construction --------------------------------------------------------------------------

TEST_F(PanelNode, DefaultsGiveTheStartLineAndQuarterSecondLedTicks)
{
  // The unit name is taken from the environment during construction, so a value inherited from the
  // calling shell would change the start line.
  unsetenv("TARVOS_PROJECT_UNIT");
  FakeDio leds(peer, {}, {"start"});
  make_panel();
  EXPECT_EQ(info(), std::vector<std::string>{
    P + "node up unit=tarvos-project.service lockout_ms=300 user_code=no"});
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(panel->press_lockout_ns, 300 * 1000000LL);
  EXPECT_EQ(panel->unit, "tarvos-project.service");
  EXPECT_EQ(panel->reset_action, "none");
  EXPECT_EQ(panel->state, "booting");
  advance_to(0.24);
  EXPECT_TRUE(leds.led("start").empty());
  // While booting the LEDs are dark, but each tick still publishes: four ticks give four false
  // values rather than silence.
  for (double t : {0.25, 0.5, 0.75, 1.0}) {
    advance_to(t);
  }
  EXPECT_EQ(leds.led("start"), (std::vector<bool>{false, false, false, false}));
}

TEST_F(PanelNode, ParameterClampsAndTheStartLine)
{
  struct Case
  {
    std::vector<Parameter> params;
    // Time between LED ticks, which is half a blink cycle: 5 Hz gives 1 / (2 * 5) = 0.1 s. Rates
    // below 0.1 Hz, zero and negatives are raised to 0.1 Hz and so give 5 s.
    double led_period_s;
    long long lockout_ns;
    std::string line;
  };
  // As a lockout in milliseconds this cannot be expressed in 64-bit nanoseconds, so the stored
  // value stops at the maximum. The start line shows that value divided by 1000000, 9223372036854,
  // and not the number asked for.
  const long long max = std::numeric_limits<long long>::max();
  const std::vector<Case> cases = {
    {{Parameter("blink_hz", 0.1)}, 5.0, 300000000LL,
      "node up unit=tarvos-project.service lockout_ms=300 user_code=no"},
    {{Parameter("blink_hz", 0.0)}, 5.0, 300000000LL,
      "node up unit=tarvos-project.service lockout_ms=300 user_code=no"},
    {{Parameter("blink_hz", -3.0)}, 5.0, 300000000LL,
      "node up unit=tarvos-project.service lockout_ms=300 user_code=no"},
    {{Parameter("blink_hz", 5.0)}, 0.1, 300000000LL,
      "node up unit=tarvos-project.service lockout_ms=300 user_code=no"},
    {{Parameter("press_lockout_ms", -5), Parameter("user_code", "/p/main.py")}, 0.25, 0,
      "node up unit=tarvos-project.service lockout_ms=0 user_code=yes"},
    // Saturates instead of overflowing.
    {{Parameter("press_lockout_ms", static_cast<int64_t>(max))}, 0.25, max,
      "node up unit=tarvos-project.service lockout_ms=9223372036854 user_code=no"},
  };
  unsetenv("TARVOS_PROJECT_UNIT");
  for (const auto & c : cases) {
    SCOPED_TRACE(c.line + " period " + std::to_string(c.led_period_s));
    // GoogleTest has already run SetUp before the body, so each case tears that down and starts
    // again with a fresh clock; the last case is left to the automatic TearDown.
    TearDown();
    SetUp();
    FakeDio leds(peer, {}, {"stop"});
    // Counting from here shows that construction adds exactly one info line, whatever was captured
    // earlier.
    const size_t before = info().size();
    make_panel(c.params);
    ASSERT_EQ(info().size(), before + 1);
    EXPECT_EQ(info().back(), P + c.line);
    EXPECT_EQ(panel->press_lockout_ns, c.lockout_ns);
    // Nothing at nine tenths of the period and one value at the full period pins the tick down:
    // for 5 Hz, none at 0.09 s and one at 0.1 s.
    advance_to(c.led_period_s * 0.9);
    EXPECT_TRUE(leds.led("stop").empty());
    advance_to(c.led_period_s);
    EXPECT_EQ(leds.led("stop").size(), 1u);
  }
}

TEST_F(PanelNode, BadSettingsAreClampedOrReplacedWithAWarning)
{
  struct Case
  {
    Parameter param;
    std::string warning;
    double led_period_s;
    // Both rows expect the default of 20 s, which shows that correcting blink_hz leaves the other
    // setting alone.
    double dio_timeout_s;
  };
  const std::vector<Case> cases = {
    {Parameter("blink_hz", 1e300), "blink_hz 1e+300 is above 100; using 100", 0.005, 20.0},
    {Parameter("blink_hz", 100.5), "blink_hz 100.5 is above 100; using 100", 0.005, 20.0},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.warning);
    TearDown();
    SetUp();
    FakeDio leds(peer, {}, {"stop"});
    make_panel({c.param});
    // The whole list is compared, so a second warning for the same setting would fail as well.
    EXPECT_EQ(warnings(), std::vector<std::string>{P + c.warning});
    EXPECT_EQ(panel->dio_ready_timeout_s, c.dio_timeout_s);
    advance_to(c.led_period_s * 0.9);
    EXPECT_TRUE(leds.led("stop").empty());
    advance_to(c.led_period_s);
    EXPECT_EQ(leds.led("stop").size(), 1u);
  }
  // 100 itself is the fastest blink and no warning.
  TearDown();
  SetUp();
  make_panel({Parameter("blink_hz", 100.0)});
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(panel->blink_hz, 100.0);
}

TEST_F(PanelNode, SettingsTableHoldsAtStartUp)
{
  // Builds the node directly from the overrides, without the fixture's panel, because the helpers
  // make nodes themselves and also expect some of them to be refused.
  const korvane_control::testing::NodeMaker make = [](const std::vector<Parameter> & overrides) {
      return std::make_shared<PanelSupervisorNode>(
        rclcpp::NodeOptions().parameter_overrides(overrides));
    };
  const auto rows = PanelSupervisorNode::settings_table();
  korvane_control::testing::expect_settings_table(rows, make);
  // A NaN wait for the button topics never passed; one of 0 or less, or below a nanosecond,
  // failed at once.
  for (const std::string name : {"dio_ready_timeout_s", "reset_nav_timeout_s"}) {
    // The second item is how the refusal prints the value. 1e-300 is positive and finite, yet it
    // is refused because the lower limit is one nanosecond, 1e-09 s, and not zero.
    for (const auto & [value, shown] : std::vector<std::pair<double, std::string>>{
        {std::numeric_limits<double>::quiet_NaN(), "nan"}, {0.0, "0.0"}, {-1.0, "-1.0"},
        {1e-300, "1e-300"}})
    {
      korvane_control::testing::expect_refused(make, {Parameter(name, value)},
        name + " must be a finite number >= 1e-09, got " + shown);
    }
  }
}

TEST_F(PanelNode, UnitThatSystemctlWouldMisreadFailsTheStart)
{
  // Each value comes with its form in the error text. The control bytes 0x1b and 0x07 must appear
  // as visible escapes so that they cannot act on a terminal, while the accented letter is refused
  // but printed unchanged. A leading dash would be read by systemctl as an option.
  for (const auto & [value, shown] : std::vector<std::pair<std::string, std::string>>{
      {"--help", "--help"}, {"-H", "-H"}, {"a b", "a b"}, {"run.service;reboot", "run.service;reboot"},
      {"run\x1b]0;x\x07.service", "run\\x1b]0;x\\x07.service"}, {"r\u00e9.service", "r\u00e9.service"}})
  {
    SCOPED_TRACE(value);
    TearDown();
    SetUp();
    setenv("TARVOS_PROJECT_UNIT", value.c_str(), 1);
    // A try block is used instead of EXPECT_THROW because the full message is checked; reaching
    // ADD_FAILURE means that the bad name was accepted.
    try {
      make_panel();
      ADD_FAILURE() << "made";
    } catch (const std::invalid_argument & e) {
      EXPECT_EQ(std::string(e.what()), "TARVOS_PROJECT_UNIT '" + shown +
        "' is not a systemd unit name (ASCII letters, digits and :-_.\\@ only, not starting "
        "with -)");
    }
  }
  // The environment belongs to the whole process, so a bad name left here would reach the tests
  // that follow.
  unsetenv("TARVOS_PROJECT_UNIT");
}

TEST_F(PanelNode, UnitComesFromTheEnvironmentUnlessEmpty)
{
  // An empty variable counts as unset and gives the default. The last name holds a literal
  // backslash followed by x2d, systemd's own escape for a dash, and must come through unchanged.
  for (const auto & [value, unit] : std::vector<std::pair<std::string, std::string>>{
      {"", "tarvos-project.service"}, {"robot-run.service", "robot-run.service"},
      {"robot-run@2.service", "robot-run@2.service"},
      {"run-a\\x2db:x_y.service", "run-a\\x2db:x_y.service"}})
  {
    TearDown();
    SetUp();
    setenv("TARVOS_PROJECT_UNIT", value.c_str(), 1);
    make_panel();
    EXPECT_EQ(panel->unit, unit);
    EXPECT_EQ(info().back(), P + "node up unit=" + unit + " lockout_ms=300 user_code=no");
  }
  unsetenv("TARVOS_PROJECT_UNIT");
}

TEST_F(PanelNode, ResetActionIsCheckedExactly)
{
  struct Case
  {
    std::string value;
    std::string action;
    bool warns;
  };
  // Only the exact spelling selects an action: a change of case or a blank at either end falls
  // back to none with a warning. The empty string means none and is accepted silently.
  const std::vector<Case> cases = {
    {"", "none", false},
    {"none", "none", false},
    {"nav_return_to_start", "nav_return_to_start", false},
    {"NAV_RETURN_TO_START", "none", true},
    {" nav_return_to_start", "none", true},
    {"nav_return_to_start ", "none", true},
    {"reboot", "none", true},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE("'" + c.value + "'");
    TearDown();
    SetUp();
    const size_t before = warnings().size();
    make_panel({Parameter("reset_action", c.value)});
    EXPECT_EQ(panel->reset_action, c.action);
    const auto w = warnings();
    if (c.warns) {
      ASSERT_EQ(w.size(), before + 1);
      EXPECT_EQ(w.back(), P + "unknown reset_action '" + c.value + "' \u2014 treating as none");
    } else {
      EXPECT_EQ(w.size(), before);
    }
  }
}

TEST_F(PanelNode, WrongParameterTypeFailsConstruction)
{
  // The declared default fixes a parameter's type, and rclcpp throws on an override of another
  // type. Even the text "60" is not converted to a number.
  EXPECT_THROW(
    make_panel({Parameter("press_lockout_ms", "abc")}),
    rclcpp::exceptions::InvalidParameterTypeException);
  EXPECT_THROW(
    make_panel({Parameter("start_timeout_s", "60")}),
    rclcpp::exceptions::InvalidParameterTypeException);
}

TEST(UserCommand, ParsedArgumentList)
{
  struct Case
  {
    std::string json;
    std::vector<std::string> argv;
    // True when an error text is expected. The argument list is empty in those rows too, so argv
    // alone does not tell a refused command from an absent one.
    bool refused;
  };
  // Empty values such as null, 0 or [] and text that is not JSON at all mean no command and no
  // error. Valid JSON that holds something else, such as a bare string, an object or a list with a
  // number in it, is refused.
  const std::vector<Case> cases = {
    {"", {}, false},
    {"[]", {}, false},
    {"null", {}, false},
    {"false", {}, false},
    {"0", {}, false},
    {"\"\"", {}, false},
    {"   ", {}, false},
    {"not json", {}, false},
    {"[\"/usr/bin/env\", \"python3\", \"main.py\"]", {"/usr/bin/env", "python3", "main.py"}, false},
    {"\"main.py\"", {}, true},
    {"{\"a\": 1}", {}, true},
    {"[\"run\", 3]", {}, true},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.json);
    const auto command = parse_user_command(c.json);
    EXPECT_EQ(command.argv, c.argv);
    EXPECT_EQ(!command.error.empty(), c.refused);
  }
}

TEST_F(PanelNode, UserCommandParameterBecomesTheArgumentList)
{
  make_panel({Parameter("user_command_json", "[\"prog\", \"--fast\"]")});
  EXPECT_EQ(panel->user_command, (std::vector<std::string>{"prog", "--fast"}));
}

// ---- state word ----------------------------------------------------------------------------

TEST_F(PanelNode, StateTopicStartsBootingAndALateSubscriberGetsTheCurrentWordOnce)
{
  // Subscribed before the panel is made, since the booting word is replaced as soon as the panel
  // is ready.
  Collector<std_msgs::msg::String> early(peer, "/panel_supervisor/state", latched());
  make_ready_panel({Parameter("user_code", "/p/main.py")});
  EXPECT_EQ(words(early), (std::vector<std::string>{"booting", "waiting"}));
  // The first word is published but not logged; the log begins its state lines with the first
  // change.
  EXPECT_FALSE(contains(info(), P + "state=booting"));

  Collector<std_msgs::msg::String> late(peer, "/panel_supervisor/state", latched());
  spin();
  // A second of further ticks shows that the word is published on a change and not repeated
  // periodically.
  advance_by(1.0);
  EXPECT_EQ(words(late), std::vector<std::string>{"waiting"});
}

TEST_F(PanelNode, SetStateLogsTheDetailOnlyWhenGiven)
{
  make_panel();
  panel->_set_state("stopping");
  panel->_set_state("idle", "(no user program)");
  // The last two lines are compared whole, so a trailing blank after a state without a detail
  // would be caught.
  const auto lines = info();
  EXPECT_EQ(
    std::vector<std::string>(lines.end() - 2, lines.end()),
    (std::vector<std::string>{P + "state=stopping", P + "state=idle (no user program)"}));
}

// ---- readiness -----------------------------------------------------------------------------

TEST_F(PanelNode, ReadyGoesToWaitingOrIdleWithTheirLeds)
{
  struct Case
  {
    std::string user_code;
    std::string state_line;
    // START values on the four ticks after readiness. The blink phase runs from the first LED tick
    // at 0.25 s, so the tick at 0.5 s is a dark one and the pattern begins with false.
    std::vector<bool> start_after_ready;
  };
  const std::vector<Case> cases = {
    {"/p/main.py", "state=waiting timeout_s=60", {false, true, false, true}},
    {"", "state=idle (no user program)", {false, false, false, false}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.state_line);
    TearDown();
    SetUp();
    make_ready_panel({Parameter("user_code", c.user_code)});
    EXPECT_EQ(info().back(), P + c.state_line);
    EXPECT_TRUE(panel->_boot_timer->is_canceled());
    // The boot tick and an LED tick are both due at 0.25 s. Skipping what has been published so
    // far keeps the check independent of which of them ran first.
    const size_t ticks = dio->led("start").size();
    for (double t : {0.5, 0.75, 1.0, 1.25}) {
      advance_to(t);
    }
    const auto start = dio->led("start");
    const auto stop = dio->led("stop");
    const auto reset = dio->led("reset");
    EXPECT_EQ(std::vector<bool>(start.begin() + ticks, start.end()), c.start_after_ready);
    EXPECT_EQ(std::vector<bool>(stop.begin() + ticks, stop.end()), std::vector<bool>(4, true));
    EXPECT_EQ(std::vector<bool>(reset.begin() + ticks, reset.end()), std::vector<bool>(4, true));
  }
}

TEST_F(PanelNode, MissingTopicsAreNamedInTheFailure)
{
  struct Case
  {
    double timeout_s;
    std::vector<std::string> buttons;  // publishers that send a sample
    std::vector<std::string> silent;   // publishers that never send
    std::vector<std::string> leds;
    // The boot timer polls every 0.25 s and fails on the first tick past the limit. A limit of 20
    // s is not yet exceeded by the tick at 20.0 and fails at 20.25; one of 0.4 s passes the tick
    // at 0.25 and fails at 0.5.
    double quiet_until;                // no failure yet at this time
    double fails_at;
    std::string line;
  };
  const std::string text = "s \u2014 is the control panel in params.yaml? missing: ";
  // Missing topics are listed in a fixed order, buttons before LEDs. A button needs a sample and
  // not just a publisher, as the silent reset shows; an LED needs a subscriber. The seconds are
  // rounded to a whole number with halves going to the even one, so 20.5 prints as 20 and 0.4 as
  // 0.
  const std::vector<Case> cases = {
    {20.0, {}, {}, {}, 20.0, 20.25,
      "no DIO samples after 20" + text + "/button_start/state, /button_stop/state, "
      "/button_reset/state, /led_start/cmd, /led_stop/cmd, /led_reset/cmd"},
    {1.0, {"start", "stop"}, {"reset"}, {"start", "stop", "reset"}, 1.0, 1.25,
      "no DIO samples after 1" + text + "/button_reset/state"},
    {20.5, {"stop", "reset"}, {}, {"start", "stop"}, 20.5, 20.75,
      "no DIO samples after 20" + text + "/button_start/state, /led_reset/cmd"},
    // Shorter than the poll: the first tick that finds a topic missing fails.
    {0.1, {}, {}, {"start", "stop", "reset"}, 0.2, 0.25,
      "no DIO samples after 0" + text + "/button_start/state, /button_stop/state, "
      "/button_reset/state"},
    {0.4, {"start", "stop", "reset"}, {}, {}, 0.3, 0.5,
      "no DIO samples after 0" + text + "/led_start/cmd, /led_stop/cmd, /led_reset/cmd"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    std::vector<std::string> publishers = c.buttons;
    publishers.insert(publishers.end(), c.silent.begin(), c.silent.end());
    FakeDio partial(peer, publishers, c.leds);
    make_panel({Parameter("dio_ready_timeout_s", c.timeout_s)});
    for (const auto & name : c.buttons) {
      partial.level(name, true);
    }
    spin();
    advance_to(c.quiet_until);
    EXPECT_FALSE(panel->exit_code);
    advance_to(c.fails_at);
    // Exit code 2 stands for missing topics; a failed stop ends with 3.
    ASSERT_EQ(panel->exit_code, std::optional<int>(2));
    EXPECT_EQ(errors(), std::vector<std::string>{P + "ERROR " + c.line});
    EXPECT_EQ(panel->state, "booting");
    EXPECT_TRUE(panel->_boot_timer->is_canceled());
    EXPECT_EQ(info().size(), 1u);  // only the start line: no state line
  }
}

TEST_F(PanelNode, ReadinessWinsOverAnExpiredTimeout)
{
  dio = std::make_unique<FakeDio>(peer);
  make_panel({Parameter("dio_ready_timeout_s", 0.1), Parameter("user_code", "/p/main.py")});
  // At 0.2 s the limit of 0.1 s has already run out, but no boot tick has looked yet. The samples
  // arrive before the tick at 0.25 s, which must test readiness before the time-out.
  advance_to(0.2);
  dio->all_levels(true);
  spin();
  advance_to(0.25);
  EXPECT_FALSE(panel->exit_code);
  EXPECT_EQ(panel->state, "waiting");
}

// ---- LEDs ----------------------------------------------------------------------------------

TEST_F(PanelNode, LedModesShowAtTheNextTickAndBlinkTogether)
{
  FakeDio leds(peer, {}, {"start", "stop", "reset"});
  make_panel();
  panel->_set_leds("blink");
  advance_to(0.25);
  // A nullopt argument leaves that LED's mode alone, so START goes on blinking while only STOP
  // changes.
  panel->_set_leds(std::nullopt, "solid");
  spin();
  EXPECT_EQ(leds.led("stop"), std::vector<bool>{false});  // not at once
  advance_to(0.5);
  panel->_set_leds(std::nullopt, std::nullopt, "blink");
  advance_to(0.75);
  advance_to(1.0);
  EXPECT_EQ(leds.led("start"), (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(leds.led("stop"), (std::vector<bool>{false, true, true, true}));
  // RESET starts to blink at the third tick and is lit together with START, because the phase is
  // shared and does not restart when a mode is set.
  EXPECT_EQ(leds.led("reset"), (std::vector<bool>{false, false, true, false}));
}

// ---- START time-out ------------------------------------------------------------------------

TEST_F(PanelNode, StartTimeoutEndsTheRun)
{
  Collector<std_msgs::msg::String> states(peer, "/panel_supervisor/state", latched());
  make_ready_panel({Parameter("user_code", "/p/main.py")});
  EXPECT_TRUE(contains(info(), P + "state=waiting timeout_s=60"));
  // The time-out counts from entering waiting at 0.25 s, not from construction, so 60 s end at
  // 60.25.
  advance_to(60.2);
  EXPECT_EQ(panel->state, "waiting");
  advance_to(60.25);
  EXPECT_EQ(panel->state, "stopping");
  const auto lines = info();
  ASSERT_GE(lines.size(), 2u);
  // The reason is logged before the change of state, hence the last line but one.
  EXPECT_EQ(lines[lines.size() - 2],
    P + "START timeout after 60s -> systemctl stop tarvos-project.service");
  EXPECT_EQ(lines.back(), P + "state=stopping");
  // The expired timer is dropped and not just cancelled, so a non-null pointer means that a
  // time-out is armed.
  EXPECT_FALSE(panel->_start_timeout_timer);
  EXPECT_EQ(words(states).back(), "stopping");
}

TEST_F(PanelNode, StartTimeoutArmsOnlyAboveZero)
{
  struct Case
  {
    double timeout_s;
    // Expected end of the state line; left empty where the printed number is not checked.
    std::string detail;
    double fires_after;  // 0: never
  };
  // The detail is rounded like the boot limit, halves to even: 21.5 shows as 22 and -2.5 as -2.
  // The behaviour follows the unrounded value, so 0.4 shows as 0 but still fires after 0.4 s.
  const std::vector<Case> cases = {
    {0.4, "timeout_s=0", 0.4},
    {0.0, "timeout_s=0", 0.0},
    {-2.5, "timeout_s=-2", 0.0},
    {21.5, "timeout_s=22", 21.5},
    // rcl would refuse this period; the panel caps it instead and keeps waiting.
    {1e300, "", 0.0},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.timeout_s);
    TearDown();
    SetUp();
    make_ready_panel({Parameter("user_code", "/p/main.py"), Parameter("start_timeout_s", c.timeout_s)});
    EXPECT_TRUE(warnings().empty());
    ASSERT_EQ(panel->state, "waiting");
    if (!c.detail.empty()) {
      EXPECT_EQ(info().back(), P + "state=waiting " + c.detail);
    }
    EXPECT_EQ(static_cast<bool>(panel->_start_timeout_timer), c.timeout_s > 0);
    if (c.fires_after > 0) {
      // Fire times are measured from the moment of readiness, since the timer is created there.
      const double ready_at = now();
      advance_to(ready_at + c.fires_after - 0.05);
      EXPECT_EQ(panel->state, "waiting");
      advance_to(ready_at + c.fires_after);
      EXPECT_EQ(panel->state, "stopping");
    } else {
      // Far beyond the default of 60 s, so a value of zero or less that fell back to the default
      // would show up here.
      advance_to(500.0);
      EXPECT_EQ(panel->state, "waiting");
    }
  }
}

TEST_F(PanelNode, StartTimeoutOutsideWaitingOnlyCancelsItself)
{
  make_ready_panel({Parameter("user_code", "/p/main.py")});
  // The word is set directly, which leaves the timer armed. When it fires at 60.25 s it has to
  // check the state itself: it drops itself, and no stop command is launched.
  panel->state = "running";
  advance_to(60.25);
  EXPECT_EQ(panel->state, "running");
  EXPECT_FALSE(panel->_start_timeout_timer);
  EXPECT_TRUE(sudo->calls().empty());
}

TEST(PanelTimer, PeriodsAreCheckedAndCapped)
{
  // No fixture here, so the context is opened and closed by hand; the inner block destroys the
  // timer, clock and node before the shutdown.
  rclcpp::init(0, nullptr);
  {
    auto node = std::make_shared<rclcpp::Node>("panel_timer_test");
    auto clock = std::make_shared<rclcpp::Clock>(RCL_STEADY_TIME);
    // NaN compares false with everything, so a plain test for a negative period would let it
    // through.
    for (double bad : {-1.0, std::nan("")}) {
      EXPECT_THROW(korvane_control::panel::make_timer(*node, clock, bad, [] {}),
        std::invalid_argument);
    }
    // 1e300 s does not fit into 64-bit nanoseconds. The cap must lie above a year and at most at
    // 1e9 s, which is 1e18 ns and still fits.
    auto capped = korvane_control::panel::make_timer(*node, clock, 1e300, [] {});
    EXPECT_GT(capped->time_until_trigger(), std::chrono::hours(24 * 365));
    EXPECT_LE(capped->time_until_trigger(), std::chrono::seconds(1000000000));
  }
  rclcpp::shutdown();
}

// ---- ending the run ------------------------------------------------------------------------

TEST_F(PanelNode, StopRunsSudoSystemctlWithoutAShell)
{
  setenv("TARVOS_PROJECT_UNIT", "robot-run.service", 1);
  make_ready_panel({Parameter("user_code", "/p/main.py")});
  // Cleared before the stop is requested: the panel must use the name it read at construction.
  unsetenv("TARVOS_PROJECT_UNIT");
  panel->_request_stop("STOP pressed (button)");
  EXPECT_EQ(panel->state, "stopping");
  EXPECT_FALSE(panel->_start_timeout_timer);
  const size_t lines_after_stop = info().size();
  EXPECT_EQ(info()[lines_after_stop - 2],
    P + "STOP pressed (button) -> systemctl stop robot-run.service");
  ASSERT_TRUE(finish_stop());
  // The arguments arrive as separate words, with no shell to split or expand them. With -n sudo
  // fails instead of asking for a password, and --no-block makes systemctl return once the job is
  // queued.
  EXPECT_EQ(sudo->calls(), (std::vector<std::vector<std::string>>{
    {"-n", "/usr/bin/systemctl", "stop", "--no-block", "robot-run.service"}}));
  // Status 0: nothing more is logged and the panel keeps running.
  advance_by(1.0, 0.25);
  EXPECT_EQ(info().size(), lines_after_stop);
  EXPECT_FALSE(panel->exit_code);
  EXPECT_TRUE(errors().empty());
  const auto start = dio->led("start");
  EXPECT_FALSE(start.back());
  EXPECT_TRUE(dio->led("stop").back());
  EXPECT_TRUE(dio->led("reset").back());

  // A second request while stopping is logged as ignored and must not launch sudo again; the count
  // of calls below stays at one.
  panel->_request_stop("STOP pressed (ui)");
  EXPECT_EQ(info().back(), P + "STOP pressed (ui) ignored (already stopping)");
  advance_by(1.0, 0.25);
  EXPECT_EQ(sudo->calls().size(), 1u);
}

TEST_F(PanelNode, FailedStopEndsWithItsErrorText)
{
  struct Case
  {
    int status;
    std::string error_bytes;
    // How many times the fake writes the error bytes. 200 times 1024 bytes is 204800, well above
    // the usual 65536 bytes of a Linux pipe, so the panel has to read while sudo is still running.
    int repeat;
    std::string line;  // after "ERROR "; checked up to its length
  };
  // White space around the error text is trimmed, and an empty text leaves the blank after the
  // status. Bytes that are not UTF-8 become U+FFFD: one for the lone 0xff and one for the cut-off
  // sequence 0xe2 0x82 as a whole.
  const std::vector<Case> cases = {
    {1, "sudo: a password is required\n", 1,
      "systemctl stop failed rc=1 sudo: a password is required"},
    {5, "", 1, "systemctl stop failed rc=5 "},
    {4, "  bad \xff byte \xe2\x82\n", 1, "systemctl stop failed rc=4 bad \uFFFD byte \uFFFD"},
    // More than a pipe holds: sudo must not block on it.
    {1, std::string(1024, 'x'), 200, "systemctl stop failed rc=1 xxxxxxxxxx"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    // Has to be set before the stop is requested, since that is what launches the fake sudo.
    sudo->configure(c.status, c.error_bytes, c.repeat);
    make_ready_panel({});
    panel->_request_stop("STOP pressed (button)");
    ASSERT_TRUE(step_until([this] {return panel->exit_code.has_value();}));
    EXPECT_EQ(panel->exit_code, std::optional<int>(3));
    const auto e = errors();
    ASSERT_EQ(e.size(), 1u);
    if (c.repeat == 1) {
      EXPECT_EQ(e[0], P + "ERROR " + c.line);
    } else {
      // A search for the text at position 0 only, that is, a starts-with test; the long output is
      // not compared in full.
      EXPECT_EQ(e[0].rfind(P + "ERROR " + c.line, 0), 0u);
    }
    EXPECT_EQ(panel->state, "stopping");
  }
}

TEST_F(PanelNode, StopWithoutSudoFailsAtOnce)
{
  make_ready_panel({});
  {
    // Replaces PATH for this block only, so that sudo is not found when the stop tries to start
    // it.
    korvane_control::testing::ScopedPath empty("/nonexistent-panel-test-dir");
    panel->_request_stop("STOP pressed (ui)");
  }
  // The clock is not stepped after the request: the failed launch is reported from within the
  // call, and no timer is created to wait for a process.
  EXPECT_EQ(panel->exit_code, std::optional<int>(3));
  const auto e = errors();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].rfind(P + "ERROR could not run systemctl stop: ", 0), 0u) << e[0];
  EXPECT_NE(e[0].find("No such file or directory"), std::string::npos) << e[0];
  EXPECT_FALSE(panel->_stop_timer);
  EXPECT_EQ(panel->state, "stopping");
}

// ---- main loop -----------------------------------------------------------------------------

// The loop on the node's own steady clock, as the program runs it.
class PanelLoop : public ::testing::Test
{
protected:
  void SetUp() override
  {
    rclcpp::init(0, nullptr);
    log = std::make_unique<korvane_control::testing::LogCapture>();
    node = std::make_shared<PanelSupervisorNode>(rclcpp::NodeOptions());
    weak = node;
    // The callback gets copies of the flag and of the weak pointer. Holding the node itself would
    // keep it alive and spoil the check for whether it was gone before shutdown.
    auto flag = destroyed_before_shutdown;
    auto watched = weak;
    rclcpp::on_shutdown([flag, watched] {*flag = watched.expired();});
  }
  void TearDown() override
  {
    node.reset();
    // Several tests end with the context already closed, by the loop or by the test itself, so it
    // is closed here only if it is still open.
    if (rclcpp::ok()) {
      rclcpp::shutdown();
    }
  }

  // Made once rclcpp has taken over the log output.
  std::unique_ptr<korvane_control::testing::LogCapture> log;
  korvane_control::testing::FakeSudo sudo;
  // Must stay below sudo: members are initialised in the order of declaration, and this one uses
  // its directory.
  korvane_control::testing::ScopedPath path{sudo.dir()};
  std::shared_ptr<PanelSupervisorNode> node;
  std::weak_ptr<PanelSupervisorNode> weak;
  // Written by the shutdown callback, and shared so that the callback does not depend on the
  // fixture's lifetime.
  std::shared_ptr<bool> destroyed_before_shutdown = std::make_shared<bool>(false);
};

TEST_F(PanelLoop, FailedStopEndsTheLoopWithThreeAfterTheWindDown)
{
  sudo.configure(1, "sudo: a password is required\n");
  // Requested before the loop starts, so the exit status of sudo is picked up by the loop's own
  // timers in real time.
  node->_request_stop("STOP pressed (ui)");
  // The fixture gives up its only owning pointer here, so the expired weak pointer below proves
  // that the loop destroyed the node.
  EXPECT_EQ(korvane_control::run_panel(std::move(node)), 3);
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(*destroyed_before_shutdown);
  EXPECT_FALSE(rclcpp::ok());
  EXPECT_EQ(log->texts("panel_supervisor", RCUTILS_LOG_SEVERITY_ERROR), std::vector<std::string>{
    P + "ERROR systemctl stop failed rc=1 sudo: a password is required"});
}

TEST_F(PanelLoop, ShutdownFromAnotherThreadEndsTheLoopWithZero)
{
  std::thread stopper([] {
      // The delay gives the loop time to start, so that the shutdown arrives while it is running.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      rclcpp::shutdown();
    });
  EXPECT_EQ(korvane_control::run_panel(std::move(node)), 0);
  stopper.join();
  // The order flag is not checked here: the shutdown comes from outside, possibly while the loop
  // still holds the node.
  EXPECT_TRUE(weak.expired());
}

TEST_F(PanelLoop, AContextAlreadyShutDownEndsQuietly)
{
  rclcpp::shutdown();
  EXPECT_EQ(korvane_control::run_panel(std::move(node)), 0);
  EXPECT_TRUE(weak.expired());
}

TEST_F(PanelLoop, AnEscapedFailureIsThrownAfterTheWindDown)
{
  // The handle has to be kept while the loop runs, because the node holds its timers only weakly
  // and the callback would otherwise not fire.
  auto timer = node->create_wall_timer(std::chrono::milliseconds(10), [] {
        throw std::runtime_error("escaped");
      });
  // The exception must come out only after the node is destroyed and the context closed, in that
  // order, as the checks below confirm.
  EXPECT_THROW(korvane_control::run_panel(std::move(node)), std::runtime_error);
  timer.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(*destroyed_before_shutdown);
  EXPECT_FALSE(rclcpp::ok());
}

}  // namespace
