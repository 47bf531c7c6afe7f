// Motor controller node: the factory's settings and summary, the node's topics and start-up
// frames, speed commands and their re-sending, telemetry, stale-stream warnings and the stop
// at destruction, all through a control_server shaped as on the robot.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "control_server_fixture.hpp"
#include "device_settings.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_components/vardo.hpp"
#include "log_capture.hpp"
#include "settings_table.hpp"
#include "std_msgs/msg/bool.hpp"
#include "std_msgs/msg/float64.hpp"
#include "vardo_test_support.hpp"

using namespace std::chrono_literals;
using korvane_control::Vardo;
using korvane_control::testing::bytes;
using korvane_control::testing::Bytes;
using korvane_control::testing::ControlServer;
using korvane_control::testing::count_sent;
using korvane_control::testing::fixture_path;
using korvane_control::testing::inject_int;
using korvane_control::testing::LogCapture;
using korvane_control::testing::NodeMaker;
using korvane_control::testing::RosSession;
using korvane_control::testing::sent;
using korvane_control::testing::vardo_id;
namespace api = korvane_control::testing::api;

namespace {

constexpr int kInfo = RCUTILS_LOG_SEVERITY_INFO;
constexpr int kWarn = RCUTILS_LOG_SEVERITY_WARN;

bool has(const std::map<std::string, std::vector<std::string>> & names, const std::string & name)
{
  return names.count(name) != 0;
}

// Only names that start with the prefix match, because rfind with position 0 looks nowhere else.
// Callers end the prefix with a slash, so "/drive/" leaves out a node whose name merely begins
// with "drive". The map is sorted by name, so the result is too, and the expected lists must be
// written in alphabetical order.
std::vector<std::string> under(
  const std::map<std::string, std::vector<std::string>> & names, const std::string & prefix)
{
  std::vector<std::string> out;
  for (const auto & entry : names) {
    if (entry.first.rfind(prefix, 0) == 0) {
      out.push_back(entry.first);
    }
  }
  return out;
}

// Last value seen on each of a set of topics, filled on the executor thread. The callbacks
// share the values with the object, so a delivery that runs after it went out of scope (the
// executor may still be spinning) touches nothing dead.
template<typename MessageT>
class Latest
{
public:
  using Value = decltype(MessageT().data);

  // One object can listen to many topics: the callback captures the topic name and uses it as the
  // key. It also captures its own copy of the shared state pointer and never the object itself,
  // which is what lets a late delivery outlive the object.
  void listen(rclcpp::Node & node, const std::string & topic)
  {
    subscriptions_.push_back(node.create_subscription<MessageT>(
        topic, rclcpp::QoS(10), [state = state_, topic](const MessageT & message) {
          std::lock_guard<std::mutex> lock(state->mutex);
          state->values[topic] = message.data;
          ++state->counts[topic];
        }));
  }
  // Gives nullopt until the first message arrives. An empty optional never equals a number, so a
  // test that compares the result with 0.0 also proves that something was published on the topic.
  std::optional<Value> get(const std::string & topic)
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto it = state_->values.find(topic);
    if (it == state_->values.end()) {
      return std::nullopt;
    }
    return it->second;
  }
  // Asking for a topic that has had no message adds an entry of 0 to the map, which leaves total()
  // unchanged.
  size_t count(const std::string & topic)
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->counts[topic];
  }
  size_t total()
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    size_t n = 0;
    for (const auto & entry : state_->counts) {
      n += entry.second;
    }
    return n;
  }

private:
  // The mutex guards both maps, since the callbacks write them on the executor thread while the
  // test thread reads them.
  struct State
  {
    std::mutex mutex;
    std::map<std::string, Value> values;
    std::map<std::string, size_t> counts;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  // Held only to keep the subscriptions alive; rclcpp ends a subscription when its last shared
  // pointer goes.
  std::vector<typename rclcpp::Subscription<MessageT>::SharedPtr> subscriptions_;
};

// The session is a member of the base fixture, so it is built before any server that a test or a
// derived fixture creates and is destroyed after it. Nodes therefore never outlive the ROS
// context.
class VardoNodeTest : public ::testing::Test
{
protected:
  RosSession ros;
};

}  // namespace

// --- Timer periods ---

TEST(VardoTimerPeriod, RatesBecomeWholeMillisecondsOfAtLeastOne)
{
  // The period is 1000 divided by the rate, cut to a whole number: 1000 / 3 gives 333. For 1001
  // the division gives 0, which is raised to 1. For -2000 it would also give 0, but the sign is
  // kept and the result is -1, so a negative rate is not turned into a valid period.
  const struct { int rate_hz; int64_t period_ms; } cases[] = {
    {1, 1000}, {3, 333}, {20, 50}, {50, 20}, {1000, 1},
    {0, 1},        // no division by zero, and never a timer that is always ready
    {1001, 1}, {2000, 1},
    {-1, -1000},   // refused by the client library when the timer is made
    {-2000, -1},   // stays negative where the plain division would round it to 0
  };
  for (const auto & c : cases) {
    EXPECT_EQ(korvane_control::timer_period_ms(c.rate_hz), c.period_ms) << "rate " << c.rate_hz;
  }
}

// --- The factory ---

TEST_F(VardoNodeTest, NoDeviceListGivesNoNodesAndDeclaresNothingFurther)
{
  ControlServer server(fixture_path("no_devices.yaml"));
  server.initialize(&Vardo::initialize);
  EXPECT_TRUE(server.nodes().empty());
  EXPECT_TRUE(server.node().has_parameter("vardo.sensors"));
  // Depth 0 means no limit in rclcpp, so a parameter declared at any level under "vardo" would
  // show up here and fail the comparison.
  const auto declared = server.node().list_parameters({"vardo"}, 0).names;
  EXPECT_EQ(declared, std::vector<std::string>{"vardo.sensors"});
  EXPECT_TRUE(server.sim().sent_frames().empty());
}

TEST_F(VardoNodeTest, TwoNamesGiveTwoNodesInListOrderUnderTheirOwnNames)
{
  ControlServer server(fixture_path("two_controllers.yaml"));
  server.initialize(&Vardo::initialize);
  ASSERT_EQ(server.nodes().size(), 2u);
  // The expected order, rear before front, is not alphabetical, so this would catch a factory that
  // sorted the names.
  EXPECT_STREQ(server.nodes()[0]->get_fully_qualified_name(), "/rear");
  EXPECT_STREQ(server.nodes()[1]->get_fully_qualified_name(), "/front");

  const auto topics = server.helper()->get_topic_names_and_types();
  // The two controllers differ in encoder mode as well as in name: rear's motor 1 publishes
  // "encoder" and front's motor 0 publishes "angle". Mixed-up settings between the two nodes would
  // show in these lists.
  EXPECT_EQ(
    under(topics, "/rear/"),
    (std::vector<std::string>{"/rear/m_1/cmd", "/rear/m_1/encoder", "/rear/m_1/rpm"}));
  EXPECT_EQ(
    under(topics, "/front/"),
    (std::vector<std::string>{"/front/m_0/angle", "/front/m_0/cmd", "/front/m_0/rpm"}));
  const auto services = server.helper()->get_service_names_and_types();
  EXPECT_TRUE(has(services, "/rear/vardo_cmd"));
  EXPECT_TRUE(has(services, "/front/vardo_cmd"));

  // Each node drives its own controller.
  EXPECT_EQ(sent(server.sim(), vardo_id(api::kEnable, 7)).size(), 1u);
  EXPECT_EQ(sent(server.sim(), vardo_id(api::kEnable, 8)).size(), 1u);
}

TEST_F(VardoNodeTest, ControllerWithOnlyItsCanIdStartsWithEveryMotorInactive)
{
  LogCapture log;
  ControlServer server(fixture_path("only_drive_can_id.yaml"));
  server.initialize(&Vardo::initialize);
  ASSERT_EQ(server.nodes().size(), 1u);

  EXPECT_EQ(
    log.texts("control_server", kInfo),
    std::vector<std::string>{
    "drive -> can_id: 5, motor_freq: 65535 hz, encoder: 20Hz, resend: 50Hz, active ports: []"});
  EXPECT_EQ(
    log.texts("drive", kInfo),
    (std::vector<std::string>{
    "  m_0: inactive", "  m_1: inactive", "  m_2: inactive", "  m_3: inactive",
    "vardo ready. can_id: 5, freq: 65535 hz"}));
  EXPECT_TRUE(under(server.helper()->get_topic_names_and_types(), "/drive/").empty());

  auto & sim = server.sim();
  // Frequency 65535 is out of range: the controller keeps its own.
  EXPECT_TRUE(sent(sim, vardo_id(api::kMotorFrequency)).empty());
  EXPECT_EQ(
    sent(sim, vardo_id(api::kSpeed)),
    (std::vector<Bytes>{bytes({0, 0, 1, 1}), bytes({1, 0, 1, 1}), bytes({2, 0, 1, 1}),
      bytes({3, 0, 1, 1})}));
  EXPECT_EQ(
    sent(sim, vardo_id(api::kDisableMotor)),
    (std::vector<Bytes>{bytes({0}), bytes({1}), bytes({2}), bytes({3})}));
  // Enabled after the one-second wait, which runs on the board's clock.
  const auto enables = sim.sent_frames(vardo_id(api::kEnable));
  // An assertion rather than an expectation, because front() on an empty list is undefined.
  ASSERT_FALSE(enables.empty());
  EXPECT_GE(enables.front().time, 1000ms);
  for (const auto & frame : sim.sent_frames(vardo_id(api::kDisableMotor))) {
    EXPECT_LT(frame.time, 1000ms);
  }
}

TEST_F(VardoNodeTest, SettingsFromParametersShowInTheSummaryAndTheActiveMotors)
{
  using P = rclcpp::Parameter;
  // One set of overrides on the one-controller file, with the log it must give. The summary and
  // the warnings come from the control_server's logger, the motor lines from the node's own. The
  // integers are cut to their low bits: can_id 300 keeps 8 bits, 300 - 256 = 44, and motor_freq
  // 70000 keeps 16, 70000 - 65536 = 4464. Rates are limited instead: cut to 32 bits, 2^32 + 20
  // would read 20, the same as the default rate, and the mistake would not be seen.
  const struct Case
  {
    const char * what;
    std::vector<P> overrides;
    std::string summary;
    std::vector<std::string> warnings;
    std::vector<std::string> motor_lines;
  } cases[] = {
    {"low bits of can_id and motor_freq",
      {P("vardo.drive.can_id", 300), P("vardo.drive.motor_freq", 70000),
        P("vardo.drive.encoder_rate_hz", 3), P("vardo.drive.motor_update_rate_hz", 0)},
      "drive -> can_id: 44, motor_freq: 4464 hz, encoder: 3Hz, resend: 0Hz, active ports: []",
      {},
      {"  m_0: inactive", "  m_1: inactive", "  m_2: inactive", "  m_3: inactive",
        "vardo ready. can_id: 44, freq: 4464 hz"}},
    {"enforced ports override the enabled keys",
      {P("vardo.drive.enforce_active_ports", true),
        P("vardo.drive.active_ports", std::vector<int64_t>{1, 3, 7, -2}),
        P("vardo.drive.m_0.enabled", true)},
      "drive -> can_id: 5, motor_freq: 65535 hz, encoder: 20Hz, resend: 50Hz, active ports: [1,3]",
      {"drive -> ignoring invalid active Vardo port: 7",
        "drive -> ignoring invalid active Vardo port: -2"},
      {"  m_0: inactive", "  m_1: quadrature -> /drive/m_1/encoder, /drive/m_1/rpm",
        "  m_2: inactive", "  m_3: quadrature -> /drive/m_3/encoder, /drive/m_3/rpm",
        "vardo ready. can_id: 5, freq: 65535 hz"}},
    {"enforced and empty: nothing active",
      {P("vardo.drive.enforce_active_ports", true),
        P("vardo.drive.active_ports", std::vector<int64_t>{}),
        P("vardo.drive.m_0.enabled", true), P("vardo.drive.m_1.enabled", true),
        P("vardo.drive.m_2.enabled", true), P("vardo.drive.m_3.enabled", true)},
      "drive -> can_id: 5, motor_freq: 65535 hz, encoder: 20Hz, resend: 50Hz, active ports: []",
      {},
      {"  m_0: inactive", "  m_1: inactive", "  m_2: inactive", "  m_3: inactive",
        "vardo ready. can_id: 5, freq: 65535 hz"}},
    {"rates beyond int are as fast as an int says, not wrapped to another rate",
      {P("vardo.drive.encoder_rate_hz", (int64_t{1} << 32) + 20),
        P("vardo.drive.motor_update_rate_hz", int64_t{1} << 40)},
      "drive -> can_id: 5, motor_freq: 65535 hz, encoder: 2147483647Hz, resend: 2147483647Hz, "
      "active ports: []",
      {},
      {"  m_0: inactive", "  m_1: inactive", "  m_2: inactive", "  m_3: inactive",
        "vardo ready. can_id: 5, freq: 65535 hz"}},
    {"encoder mode is compared exactly",
      {P("vardo.drive.m_0.enabled", true), P("vardo.drive.m_0.encoder_mode", "absolute"),
        P("vardo.drive.m_2.enabled", true), P("vardo.drive.m_2.encoder_mode", "Absolute"),
        P("vardo.drive.limit_switches", true)},
      "drive -> can_id: 5, motor_freq: 65535 hz, encoder: 20Hz, resend: 50Hz, active ports: [0,2]",
      {},
      {"  m_0: absolute   -> /drive/m_0/angle, /drive/m_0/rpm (shaft rpm)",
        "  m_0: limit switches -> /drive/m_0/limit_fwd, /drive/m_0/limit_rev",
        "  m_1: inactive",
        "  m_2: quadrature -> /drive/m_2/encoder, /drive/m_2/rpm",
        "  m_2: limit switches -> /drive/m_2/limit_fwd, /drive/m_2/limit_rev",
        "  m_3: inactive", "vardo ready. can_id: 5, freq: 65535 hz"}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    // The capture has to exist before the factory runs, since the lines under test are written
    // during start-up. A new capture and server for each case keep one case's lines out of the
    // next.
    LogCapture log;
    ControlServer server(fixture_path("only_drive_can_id.yaml"), c.overrides);
    server.initialize(&Vardo::initialize);
    EXPECT_EQ(log.texts("control_server", kInfo), std::vector<std::string>{c.summary});
    EXPECT_EQ(log.texts("control_server", kWarn), c.warnings);
    EXPECT_EQ(log.texts("drive", kInfo), c.motor_lines);
  }
}

// The factory against its table: NaN, the infinities and the values outside each range stop
// it with the one line, the ends of each range (the "not set" -1 of can_id and motor_freq, a
// rate of 0) start the controller.
TEST_F(VardoNodeTest, SettingsTableHoldsAtStartUp)
{
  // The returned pointer shares ownership of the whole server but points at its node (the aliasing
  // constructor of shared_ptr). The server and the nodes it made thus live as long as the caller
  // holds the result. A plain pointer to the node would dangle once the lambda returned.
  const NodeMaker make = [](const std::vector<rclcpp::Parameter> & overrides) {
      auto server = std::make_shared<ControlServer>(fixture_path("only_drive_can_id.yaml"), overrides);
      server->initialize(&Vardo::initialize);
      return std::shared_ptr<rclcpp::Node>(server, &server->node());
    };
  // The name given here must be the controller's name in the parameter file, because the rows are
  // for parameters called "vardo.drive...".
  const auto rows = korvane_control::device_settings::vardo_table({"drive"});
  korvane_control::testing::expect_settings_table(rows, make);

  using P = rclcpp::Parameter;
  const struct
  {
    P parameter;
    const char * line;
  } cases[] = {
    // Each was taken before: NaN and inf with an ERROR and the default, -2 as device 254, a
    // negative rate as the client library's timer error.
    {P("vardo.drive.autotune_distance_m", std::nan("")),
      "vardo.drive.autotune_distance_m must be a finite number, got nan"},
    {P("vardo.drive.m_3.dist_per_tick", -std::numeric_limits<double>::infinity()),
      "vardo.drive.m_3.dist_per_tick must be a finite number, got -inf"},
    {P("vardo.drive.can_id", -2), "vardo.drive.can_id must be an integer >= -1, got -2"},
    {P("vardo.drive.motor_freq", -100), "vardo.drive.motor_freq must be an integer >= -1, got -100"},
    {P("vardo.drive.encoder_rate_hz", -5),
      "vardo.drive.encoder_rate_hz must be an integer >= 0, got -5"},
    {P("vardo.drive.motor_update_rate_hz", -5000),
      "vardo.drive.motor_update_rate_hz must be an integer >= 0, got -5000"},
  };
  // Each value is tried alone on an otherwise valid file, so the refusal can only come from that
  // parameter, and the message must name it with the value as given.
  for (const auto & c : cases) {
    korvane_control::testing::expect_refused(make, {c.parameter}, c.line);
  }
}

// Every controller's settings are checked before the first is started: a refused value of the
// second leaves the first unbuilt, with nothing sent to either.
TEST_F(VardoNodeTest, RefusedSettingOfALaterControllerStartsNone)
{
  // The file lists rear first and front second, so the bad value belongs to the later controller.
  // A factory that checked and built one controller at a time would already have started rear.
  ControlServer server(
    fixture_path("two_controllers.yaml"), {rclcpp::Parameter("vardo.front.encoder_rate_hz", -1)});
  LogCapture log;
  try {
    server.initialize(&Vardo::initialize);
    // Without this line the test would pass when nothing is thrown, as the message check sits in
    // the handler.
    FAIL() << "the factory returned";
  } catch (const korvane_common::ValueError & e) {
    EXPECT_STREQ(e.what(), "vardo.front.encoder_rate_hz must be an integer >= 0, got -1");
  }
  EXPECT_TRUE(server.nodes().empty());
  EXPECT_TRUE(server.sim().sent_frames().empty());
  // Not even rear's summary line may appear: the refusal comes before the factory reports a
  // controller.
  EXPECT_TRUE(log.texts("control_server", kInfo).empty());
}

// A value out of range in the parameter file itself, as on the robot.
TEST_F(VardoNodeTest, RefusedValueInTheParameterFileStopsTheFactory)
{
  ControlServer server(fixture_path("refused_settings.yaml"));
  try {
    server.initialize(&Vardo::initialize);
    FAIL() << "the factory returned";
  } catch (const korvane_common::ValueError & e) {
    EXPECT_STREQ(e.what(), "vardo.drive.m_0.dist_per_tick must be a finite number, got nan");
  }
  EXPECT_TRUE(server.nodes().empty());
}

TEST_F(VardoNodeTest, WrongParameterTypeEndsTheFactory)
{
  using P = rclcpp::Parameter;
  // A wrong type is refused by rclcpp with its own exception, not by the range check with a
  // ValueError. The integer 1 is not converted to 1.0, so a whole number for a double parameter
  // has to be written with a decimal point.
  const std::vector<std::vector<P>> cases = {
    {P("vardo.drive.can_id", "five")},
    {P("vardo.drive.autotune_distance_m", 1)},  // an integer where a double is declared
    {P("vardo.drive.active_ports", std::vector<std::string>{"1"})},
  };
  for (const auto & overrides : cases) {
    SCOPED_TRACE(overrides.front().get_name());
    ControlServer server(fixture_path("only_drive_can_id.yaml"), overrides);
    EXPECT_THROW(
      server.initialize(&Vardo::initialize), rclcpp::exceptions::InvalidParameterTypeException);
    EXPECT_TRUE(server.nodes().empty());
  }
}

// --- The robot's controller: topics and start-up ---

class DriveTest : public VardoNodeTest
{
protected:
  // The factory runs in the constructor, so the start-up frames are already recorded when a test
  // body begins. The executor is not running yet: timers, topics and services work only after a
  // test calls server.start(), and tests that need exact cycle counts leave it out.
  explicit DriveTest(std::vector<rclcpp::Parameter> overrides = {})
  : server(fixture_path("params.yaml"), overrides)
  {
    server.initialize(&Vardo::initialize);
    // at(0) throws if the factory made no node, so a failed start-up ends here and not in a null
    // access in some test.
    drive = std::dynamic_pointer_cast<Vardo>(server.nodes().at(0));
  }

  ControlServer server;
  // A second owner beside the server. The node is destroyed only when both have let go, so a test
  // of the destructor must reset this pointer first.
  std::shared_ptr<Vardo> drive;
};

TEST_F(DriveTest, ActiveMotorsGetTheirTopicsByEncoderMode)
{
  const auto topics = server.helper()->get_topic_names_and_types();
  EXPECT_EQ(
    under(topics, "/drive/"),
    (std::vector<std::string>{
    "/drive/m_0/cmd", "/drive/m_0/encoder", "/drive/m_0/limit_fwd", "/drive/m_0/limit_rev",
    "/drive/m_0/rpm",
    "/drive/m_2/cmd", "/drive/m_2/encoder", "/drive/m_2/limit_fwd", "/drive/m_2/limit_rev",
    "/drive/m_2/rpm",
    "/drive/m_3/angle", "/drive/m_3/cmd", "/drive/m_3/limit_fwd", "/drive/m_3/limit_rev",
    "/drive/m_3/rpm"}));
  EXPECT_EQ(topics.at("/drive/m_0/cmd"), std::vector<std::string>{"std_msgs/msg/Float64"});
  EXPECT_EQ(topics.at("/drive/m_0/limit_fwd"), std::vector<std::string>{"std_msgs/msg/Bool"});
  // Motor 1 is inactive in the file. Index 4 is one past the last motor, and -1 converted to
  // unsigned long is the largest value of that type; both must answer false and not read outside
  // the motor array.
  EXPECT_TRUE(drive->motor_active(0));
  EXPECT_FALSE(drive->motor_active(1));
  EXPECT_FALSE(drive->motor_active(4));
  EXPECT_FALSE(drive->motor_active(static_cast<unsigned long>(-1)));
}

TEST_F(DriveTest, StartUpSetsUpEachMotorThenEnablesAfterTheWait)
{
  auto & sim = server.sim();
  // Inactive motor 1 is stopped and disabled; the active ones stopped and their encoders reset.
  EXPECT_EQ(sent(sim, vardo_id(api::kDisableMotor)), std::vector<Bytes>{bytes({1})});
  EXPECT_EQ(
    sent(sim, vardo_id(api::kResetEncoder)),
    (std::vector<Bytes>{bytes({0}), bytes({2}), bytes({3})}));
  EXPECT_EQ(sent(sim, vardo_id(api::kPidType)).size(), 1u);
  EXPECT_EQ(sent(sim, vardo_id(api::kRampProfile)).size(), 1u);
  EXPECT_EQ(sent(sim, vardo_id(api::kAutotuneDistance)).size(), 1u);
  // Four stops before the enable, one for each active motor after it.
  const auto enable_time = sim.sent_frames(vardo_id(api::kEnable)).at(0).time;
  EXPECT_GE(enable_time, 1000ms);
  std::vector<Bytes> after_enable;
  size_t before_enable = 0;
  for (const auto & frame : sim.sent_frames(vardo_id(api::kSpeed))) {
    // A frame with the same time as the enable counts as sent after it. The board's virtual clock
    // moves with the waits, so the stops that directly follow the enable may carry its exact time.
    if (frame.time < enable_time) {
      ++before_enable;
    } else {
      after_enable.push_back(korvane_control::testing::bytes_of(frame.message));
    }
  }
  EXPECT_EQ(before_enable, 4u);
  EXPECT_EQ(
    after_enable,
    (std::vector<Bytes>{bytes({0, 0, 1, 1}), bytes({2, 0, 1, 1}), bytes({3, 0, 1, 1})}));
}

TEST_F(DriveTest, TopicSpeedsAreStoredAndResentWhileEnabled)
{
  auto & sim = server.sim();
  auto m0 = server.helper()->create_publisher<std_msgs::msg::Float64>("/drive/m_0/cmd", 1);
  auto m2 = server.helper()->create_publisher<std_msgs::msg::Float64>("/drive/m_2/cmd", 1);
  server.start();
  // Drops the start-up frames, which hold stops for the same motors, so the counts below see only
  // what is sent while the executor runs.
  sim.clear_sent_frames();

  std_msgs::msg::Float64 message;
  message.data = 0.7;
  m0->publish(message);
  message.data = -0.5;  // motor 2 is inverted: forward at 50 %
  m2->publish(message);
  // Re-sent at the rate: several frames of each stored speed.
  EXPECT_TRUE(ControlServer::wait_for([&]() {
      // In a speed frame the first byte is the motor, the second the size of the speed in percent,
      // and the fourth is 0 for forward. So 0.7 gives 0, 70, 1, 0, and -0.5 on the inverted motor
      // 2 becomes +0.5 and gives 2, 50, 1, 0. A single frame could come from the message itself;
      // three of each, after one message each, need the re-send timer.
      return count_sent(sim, vardo_id(api::kSpeed), bytes({0, 70, 1, 0})) >= 3 &&
      count_sent(sim, vardo_id(api::kSpeed), bytes({2, 50, 1, 0})) >= 3;
    }));
  // Motor 3 keeps getting its stored 0; inactive motor 1 gets nothing.
  EXPECT_GE(count_sent(sim, vardo_id(api::kSpeed), bytes({3, 0, 1, 1})), 3u);
  for (const Bytes & frame : sent(sim, vardo_id(api::kSpeed))) {
    EXPECT_NE(frame[0], 1);
  }

  // Disabled: new values are dropped and the re-send timer is idle.
  const auto reply = server.call<Vardo::SetData>("/drive/vardo_cmd", [] {
        Vardo::SetData::Request r;
        r.operation = "disable";
        return r;
      }());
  // The call returns with the reply, so the controller is known to be disabled before 0.4 is
  // published. In the other order the value could be accepted.
  ASSERT_TRUE(reply.success);
  message.data = 0.4;
  m0->publish(message);
  // Cleared after the disable has been answered, so frames sent by the disable itself do not spoil
  // the check that the bus stays silent.
  sim.clear_sent_frames();
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(sent(sim, vardo_id(api::kSpeed)).empty());

  // Enabled again: the re-send timer sends the 0 that the disable left, not the dropped 0.4.
  server.call<Vardo::SetData>("/drive/vardo_cmd", [] {
      Vardo::SetData::Request r;
      r.operation = "enable";
      return r;
    }());
  // Two frames are awaited so that a single stop sent by the enable operation would not be enough
  // to pass.
  EXPECT_TRUE(ControlServer::wait_for([&]() {
      return count_sent(sim, vardo_id(api::kSpeed), bytes({0, 0, 1, 1})) >= 2;
    }));
  // Nothing was cleared since before the silent wait, so these counts cover the whole time from
  // then on: neither the dropped 0.4 nor the 0.7 stored before the disable may come back.
  EXPECT_EQ(count_sent(sim, vardo_id(api::kSpeed), bytes({0, 40, 1, 0})), 0u);
  EXPECT_EQ(count_sent(sim, vardo_id(api::kSpeed), bytes({0, 70, 1, 0})), 0u);
}

TEST_F(DriveTest, TelemetryTopicsCarryTheInjectedFramesOrTheReadersDefaults)
{
  Latest<std_msgs::msg::Float64> numbers;
  Latest<std_msgs::msg::Bool> limits;
  for (const char * topic : {"/drive/m_0/encoder", "/drive/m_2/encoder", "/drive/m_3/angle",
      "/drive/m_0/rpm", "/drive/m_2/rpm", "/drive/m_3/rpm"})
  {
    numbers.listen(*server.helper(), topic);
  }
  for (const char * topic : {"/drive/m_0/limit_fwd", "/drive/m_0/limit_rev",
      "/drive/m_3/limit_fwd", "/drive/m_3/limit_rev"})
  {
    limits.listen(*server.helper(), topic);
  }
  // Started after all the listeners exist, so they are in place for the first telemetry cycles.
  server.start();

  // Nothing from the controller yet: zeros, and "clear" on the limit topics.
  ASSERT_TRUE(ControlServer::wait_for([&]() {
      return numbers.get("/drive/m_2/rpm").has_value() &&
      limits.get("/drive/m_3/limit_rev").has_value();
    }));
  EXPECT_EQ(numbers.get("/drive/m_0/encoder"), 0.0);
  EXPECT_EQ(numbers.get("/drive/m_3/angle"), 0.0);
  // The limit topics are inverted against the frame: true means the switch is clear, and a byte of
  // 1 in the frame is published as false.
  EXPECT_EQ(limits.get("/drive/m_0/limit_fwd"), true);

  auto & sim = server.sim();
  // The counts are scaled by each motor's distance per tick: 100 * 0.5 = 50.0 for motor 0 and -8 *
  // 1.0 = -8.0 for motor 2, which also shows that the sign survives.
  inject_int(sim, vardo_id(api::kEncoderCount0 + 0), 100);  // 0.5 per count
  inject_int(sim, vardo_id(api::kEncoderCount0 + 2), -8);   // 1.0 per count
  inject_int(sim, vardo_id(api::kSpeed0 + 2), 12345);       // hundredths of rpm
  // Motor 3's angle is in the last two bytes, low byte first: 0x3039 is 12345, in hundredths
  // 123.45. The limit frame below has motor 0's forward switch in its first byte and motor 3's
  // reverse switch in its last.
  sim.inject(vardo_id(api::kAbsoluteAngles), {0, 0, 0, 0, 0, 0, 0x39, 0x30});  // m_3: 123.45
  sim.inject(vardo_id(api::kLimitSwitches), {1, 0, 0, 0, 0, 0, 0, 1});  // m_0 fwd, m_3 rev set
  // Polled until all values match, because cycles from before the injection may still deliver
  // their defaults. The rpm passes through a float before it is published as a double, so it
  // equals 123.45f widened and not the double 123.45; the angle is compared as a double.
  EXPECT_TRUE(ControlServer::wait_for([&]() {
      return numbers.get("/drive/m_0/encoder") == 50.0 &&
      numbers.get("/drive/m_2/encoder") == -8.0 &&
      numbers.get("/drive/m_2/rpm") == static_cast<double>(123.45f) &&
      numbers.get("/drive/m_3/angle") == 123.45 &&
      limits.get("/drive/m_0/limit_fwd") == false &&
      limits.get("/drive/m_3/limit_rev") == false;
    }));
  // The switches that were not set must still read clear, which would catch forward and reverse or
  // two motors being swapped. Motor 0 had no speed frame, so its rpm stays at the default 0.
  EXPECT_EQ(limits.get("/drive/m_0/limit_rev"), true);
  EXPECT_EQ(limits.get("/drive/m_3/limit_fwd"), true);
  EXPECT_EQ(numbers.get("/drive/m_0/rpm"), 0.0);
}

class FreshDriveTest : public DriveTest
{
protected:
  // The robot's file with one setting changed. With freshness on, a stream without a new frame is
  // not published, where DriveTest sees its default value or the last one again.
  FreshDriveTest()
  : DriveTest({rclcpp::Parameter("vardo.drive.enable_freshness", true)}) {}
};

TEST_F(FreshDriveTest, SilentStreamsPublishNothingAndWarnOnTheFifthAndEvery256thCycle)
{
  Latest<std_msgs::msg::Float64> numbers;
  Latest<std_msgs::msg::Bool> limits;
  for (const char * topic : {"/drive/m_0/encoder", "/drive/m_2/encoder", "/drive/m_3/angle",
      "/drive/m_0/rpm", "/drive/m_2/rpm", "/drive/m_3/rpm"})
  {
    numbers.listen(*server.helper(), topic);
  }
  limits.listen(*server.helper(), "/drive/m_0/limit_fwd");

  // The order counts, since whole lists are compared: encoders, then the absolute angles, then
  // rpm, then limit switches. The angles and the limit switches have one line for the whole
  // stream, the encoders and rpm one for each motor. Motor 3 has no encoder line because it uses
  // the absolute angle.
  const std::vector<std::string> fifth = {
    "m_0: encoder stale for 5 consecutive cycles", "m_2: encoder stale for 5 consecutive cycles",
    "ostrel: stale for 5 consecutive cycles", "m_0: rpm stale for 5 consecutive cycles",
    "m_2: rpm stale for 5 consecutive cycles", "m_3: rpm stale for 5 consecutive cycles",
    "limit switches: stale for 5 consecutive cycles"};
  LogCapture log;
  // The timers are not spun here: the test runs the telemetry cycles itself.
  for (int cycle = 1; cycle <= 4; ++cycle) {
    drive->publish_encoders();
  }
  EXPECT_TRUE(log.texts("drive", kWarn).empty());
  drive->publish_encoders();
  EXPECT_EQ(log.texts("drive", kWarn), fifth);
  // These cycles must add no warning, although the streams remain stale. The 8-bit counts run on
  // from 5 to 255, go to 0 at cycle 256 and stand at 4 after cycle 260.
  for (int cycle = 6; cycle <= 260; ++cycle) {
    drive->publish_encoders();
  }
  EXPECT_EQ(log.texts("drive", kWarn).size(), fifth.size());
  drive->publish_encoders();  // the 261st: the 8-bit counters wrapped round to 5
  // The first seven entries are the warnings of cycle 5; what follows them must be the same seven
  // again, as 261 - 256 = 5.
  auto warnings = log.texts("drive", kWarn);
  EXPECT_EQ(std::vector<std::string>(warnings.begin() + 7, warnings.end()), fifth);

  // Delivers whatever the cycles may have published. Without it the total would be 0 even if the
  // node had sent messages, since nothing else spins the helper.
  rclcpp::spin_some(server.helper());
  EXPECT_EQ(numbers.total() + limits.total(), 0u);
}

TEST_F(FreshDriveTest, AFreshFramePublishesOnceAndRestartsItsStaleCount)
{
  Latest<std_msgs::msg::Float64> numbers;
  numbers.listen(*server.helper(), "/drive/m_0/encoder");
  numbers.listen(*server.helper(), "/drive/m_3/angle");
  Latest<std_msgs::msg::Bool> limits;
  limits.listen(*server.helper(), "/drive/m_0/limit_fwd");
  LogCapture log;
  auto & sim = server.sim();

  // Two stale cycles first, so that the fresh frame has a count to reset. If the count were not
  // reset, motor 0 would reach 5 within the four cycles after the fresh one and the checks on it
  // would fail.
  drive->publish_encoders();
  drive->publish_encoders();
  inject_int(sim, vardo_id(api::kEncoderCount0), 10);
  // The last two bytes are 0x2710, low byte first, which is 10000 and so 100.00. The encoder count
  // of 10 at 0.5 per count gives 5.0.
  sim.inject(vardo_id(api::kAbsoluteAngles), {0, 0, 0, 0, 0, 0, 0x10, 0x27});  // m_3: 100.00
  sim.inject(vardo_id(api::kLimitSwitches), {1, 0, 0, 0, 0, 0, 0, 0});
  drive->publish_encoders();  // cycle 3: fresh
  rclcpp::spin_some(server.helper());
  EXPECT_EQ(numbers.get("/drive/m_0/encoder"), 5.0);
  EXPECT_EQ(numbers.get("/drive/m_3/angle"), 100.0);
  EXPECT_EQ(limits.get("/drive/m_0/limit_fwd"), false);

  for (int cycle = 4; cycle <= 7; ++cycle) {
    drive->publish_encoders();
  }
  // Looks for one text and does not compare the whole list, because the streams that got no frame
  // at all, such as the rpm ones, warn in cycle 5 and stand in the same log.
  const auto has_warning = [&](const std::string & text) {
      const auto w = log.texts("drive", kWarn);
      return std::find(w.begin(), w.end(), text) != w.end();
    };
  // Motor 2 has been silent since cycle 1 and warned in cycle 5. Motor 0, the angles and the limit
  // switches were fresh in cycle 3, so cycles 4 to 7 bring their counts only to 4, and cycle 8
  // makes it 5.
  EXPECT_TRUE(has_warning("m_2: encoder stale for 5 consecutive cycles"));
  EXPECT_FALSE(has_warning("m_0: encoder stale for 5 consecutive cycles"));
  EXPECT_FALSE(has_warning("ostrel: stale for 5 consecutive cycles"));
  drive->publish_encoders();  // the 5th cycle since the fresh frame
  EXPECT_TRUE(has_warning("m_0: encoder stale for 5 consecutive cycles"));
  EXPECT_TRUE(has_warning("ostrel: stale for 5 consecutive cycles"));
  EXPECT_TRUE(has_warning("limit switches: stale for 5 consecutive cycles"));

  rclcpp::spin_some(server.helper());
  // Eight cycles ran but only the third had a new frame, so one message each is right; a repeated
  // old value would raise the count.
  EXPECT_EQ(numbers.count("/drive/m_0/encoder"), 1u);
  EXPECT_EQ(numbers.count("/drive/m_3/angle"), 1u);
}

// --- Destruction ---

TEST_F(DriveTest, DestroyingTheNodeStopsEveryActiveMotorThenDisablesTheController)
{
  // The executor must be spinning for the service call to be answered. The call gives the motors a
  // speed other than zero, so the stop frames at destruction end a real movement.
  server.start();
  server.call<Vardo::SetData>("/drive/vardo_cmd", [] {
      Vardo::SetData::Request r;
      r.operation = "set_speed_all";
      r.value = 0.5;
      return r;
    }());
  // The order of these steps matters. The fixture's pointer goes first, or release_nodes() would
  // not destroy the node. The executor is stopped before the recording is cleared, so no re-sent
  // speed frame falls between the clear and the destructor, and what is left comes from the
  // destruction alone.
  drive.reset();
  auto & sim = server.sim();
  server.stop();
  sim.clear_sent_frames();
  server.release_nodes();

  std::vector<std::tuple<uint32_t, Bytes, int>> frames;
  for (const auto & frame : sim.sent_frames()) {
    // Repeats of a periodic frame are skipped, since their number depends on timing. What remains
    // are the sends themselves, in order, each with its payload and its period in milliseconds. A
    // period of 10 starts a repetition and 0 on a repeated id ends it, as with the enable frame
    // and the last disable frame.
    if (!frame.repeat) {
      frames.emplace_back(
        frame.message.messageID, korvane_control::testing::bytes_of(frame.message),
        frame.period_ms);
    }
  }
  // The enable repetition ends before the disable frames; the driver, released with the
  // node, ends the disable repetition: nothing goes on repeating for the controller.
  const std::vector<std::tuple<uint32_t, Bytes, int>> expected = {
    {vardo_id(api::kSpeed), bytes({0, 0, 1, 1}), 0},
    {vardo_id(api::kSpeed), bytes({2, 0, 1, 1}), 0},
    {vardo_id(api::kSpeed), bytes({3, 0, 1, 1}), 0},
    {vardo_id(api::kEnable), bytes({}), 0},
    {vardo_id(api::kDisable), bytes({}), 10},
    {vardo_id(api::kDisable), bytes({}), 10},
    {vardo_id(api::kDisable), bytes({}), 10},
    {vardo_id(api::kDisable), bytes({}), 0},
  };
  EXPECT_EQ(frames, expected);
  // Checks the board's state and not only the list of sends: a repetition started earlier and
  // never ended would still be listed here.
  EXPECT_TRUE(sim.periodic_sends().empty());
}
