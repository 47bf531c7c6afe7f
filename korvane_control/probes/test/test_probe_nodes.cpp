// The example programs' nodes in one process with small fake device nodes: what each sends,
// when, and the lines it logs. Periods and service waits are shortened through ProbeTiming.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <algorithm>
#include <vector>

#include "korvane_probes/beacon_probe.hpp"
#include "korvane_probes/dutycycle_probe.hpp"
#include "korvane_probes/kestro_probe.hpp"
#include "korvane_probes/pin_probe.hpp"
#include "korvane_probes/range_probe.hpp"
#include "korvane_probes/servo_probe.hpp"
#include "korvane_probes/zone_grid.hpp"
#include "log_capture.hpp"
#include "probe_harness.hpp"
#include "ros_session.hpp"
#include "topic_collector.hpp"
#include "wait_until.hpp"

namespace
{

using korvane_control::msg::DutyCycleEncoderMsg;
using korvane_control::msg::KestroZoneMsg;
using korvane_control::srv::SetData;
using korvane_control::testing::Collector;
using korvane_control::testing::FakeCommandService;
using korvane_control::testing::LogCapture;
using korvane_control::testing::RosSession;
using korvane_control::testing::Spinner;
using korvane_control::testing::wait_until;
using std::chrono::milliseconds;

// Runs each probe against a device side played by the test and judges it by its captured log and
// by the commands and requests that reach the other end. The fixture spins the device node from
// the start and the probe once a test starts it, so the test thread is free to publish, poll and
// compare. Callbacks therefore run concurrently with the assertions, and a test waits for a line
// or a request to appear before it reads the details. The log grows throughout a test, so repeated
// texts are told apart by counting lines.
constexpr int kInfo = RCUTILS_LOG_SEVERITY_INFO;
constexpr int kWarn = RCUTILS_LOG_SEVERITY_WARN;
constexpr int kError = RCUTILS_LOG_SEVERITY_ERROR;

// A probe, with the fake device side (and the test's own publishers) on a second node, each
// spun on its own thread.
class ProbeTest : public ::testing::Test
{
protected:
  // Arguments go straight to the probe's constructor, and the probe is spinning before this
  // returns. The fixture holds one probe spinner: a second call would replace it and stop the
  // first probe, so a test with two probes needs its own Spinner for the other.
  template<typename Probe, typename ... Args>
  std::shared_ptr<Probe> start(Args && ... args)
  {
    auto probe = std::make_shared<Probe>(std::forward<Args>(args)...);
    probe_spinner = std::make_unique<Spinner>(std::vector<rclcpp::Node::SharedPtr>{probe});
    return probe;
  }
  // Joins both threads before any fixture member is destroyed, so no callback can still be using
  // the log or the session. The test body's local services and collectors are already gone by now.
  void TearDown() override
  {
    probe_spinner.reset();
    device_spinner.reset();
  }
  // Every line of one logger, in order, at any severity.
  std::vector<std::string> lines(const std::string & logger) const
  {
    std::vector<std::string> out;
    for (const auto & line : log.lines_of(logger)) {
      out.push_back(line.text);
    }
    return out;
  }
  size_t count(const std::string & logger, int severity, const std::string & text) const
  {
    size_t n = 0;
    for (const auto & t : log.texts(logger, severity)) {
      n += t == text ? 1 : 0;
    }
    return n;
  }
  // Sends one message through a publisher made for this call. It waits for a subscriber first,
  // because with the default volatile durability a message sent before the match is lost. A failed
  // ASSERT_TRUE returns only from this helper; the calling test carries on to its next statement.
  template<typename M>
  void publish(const std::string & topic, const M & msg)
  {
    auto pub = device->create_publisher<M>(topic, 10);
    ASSERT_TRUE(wait_until([&] {return pub->get_subscription_count() > 0;}));
    pub->publish(msg);
  }

  // Members are built in this order and destroyed in reverse: the session has to exist before the
  // device node is created and must outlast both spinners.
  RosSession ros;
  LogCapture log;
  rclcpp::Node::SharedPtr device = std::make_shared<rclcpp::Node>("fake_device");
  // The device gets its own executor because a probe blocks its thread while it waits for a
  // service; on a shared thread, the device could not answer during that wait.
  std::unique_ptr<Spinner> device_spinner =
    std::make_unique<Spinner>(std::vector<rclcpp::Node::SharedPtr>{device});
  std::unique_ptr<Spinner> probe_spinner;
};

// --- distance sensor, frames from a test publisher ---

KestroZoneMsg zones(uint8_t seq, uint8_t count, std::vector<int16_t> distances)
{
  // The count is passed separately from the data, so a frame can claim 64 zones and carry 16.
  KestroZoneMsg m;
  m.seq = seq;
  m.count = count;
  m.distances_mm = std::move(distances);
  return m;
}

TEST_F(ProbeTest, KestroPrintsEachFrameAsAHeaderAndItsRows)
{
  std::vector<int16_t> sixteen(16), sixty_four(64);
  for (size_t i = 0; i < 64; ++i) {
    sixty_four[i] = static_cast<int16_t>(100 + i);
  }
  std::copy(sixty_four.begin(), sixty_four.begin() + 16, sixteen.begin());
  // The centre is the entry at count / 2. With data starting at 100, 16 zones give index 8 and
  // 108, and 64 zones give index 32 and 132. Where the data ends before that index, as with 16
  // entries under a count of 64, the header shows -2.
  const struct {const char * name; KestroZoneMsg frame; std::string header;} cases[] = {
    {"16 of 16", zones(1, 16, sixteen), "  0 | zones seq=1 count=16 center=108 mm"},
    {"64 of 64", zones(2, 64, sixty_four), "  1 | zones seq=2 count=64 center=132 mm"},
    {"16 of 64", zones(3, 64, sixteen), "  2 | zones seq=3 count=64 center=-2 mm"},
    {"6 of 16", zones(4, 16, {1, 2, 3, 4, 5, 6}), "  3 | zones seq=4 count=16 center=-2 mm"},
    {"cells", zones(5, 16, {-1, 0, 4001, 1, 4000}), "  4 | zones seq=5 count=16 center=-2 mm"},
  };
  // A period of one hour keeps the timer from ticking during the test, so no service warnings mix
  // with the frame lines.
  auto probe = start<KestroProbe>(rclcpp::NodeOptions(), ProbeTiming{std::chrono::hours(1), {}});
  size_t seen = 0;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    publish("/kestro/zones", c.frame);
    const auto rows = korvane_probes::zone_rows(c.frame.count, c.frame.distances_mm);
    // Each frame adds a header and its rows; the extra 1 in the wait is the start-up line. After
    // the 16-zone case seen is 5 and the wait is for 6 lines; the 64-zone case adds 9, so the wait
    // is for 15.
    seen += 1 + rows.size();
    ASSERT_TRUE(wait_until([&] {return lines("kestro_probe").size() >= 1 + seen;}));
    const auto all = lines("kestro_probe");
    std::vector<std::string> expected{c.header};
    expected.insert(expected.end(), rows.begin(), rows.end());
    EXPECT_EQ(std::vector<std::string>(all.end() - static_cast<long>(expected.size()), all.end()),
      expected);
  }
  EXPECT_EQ(lines("kestro_probe").front(), "listening on /kestro/zones and /kestro/min_range");
  EXPECT_TRUE(log.texts("kestro_probe", kWarn).empty());
}

TEST_F(ProbeTest, KestroEndsTheProgramAfterItsHundredthFrame)
{
  auto probe = start<KestroProbe>(rclcpp::NodeOptions(), ProbeTiming{std::chrono::hours(1), {}});
  for (int i = 0; i < 100; ++i) {
    // Checked before every frame, the hundredth included, so a probe that shuts down early fails
    // here with the frame's index.
    ASSERT_TRUE(rclcpp::ok()) << i;
    publish("/kestro/zones", zones(static_cast<uint8_t>(i), 16, std::vector<int16_t>(16, 500)));
    // A 16-zone frame prints five lines, a header and four rows. Waiting for them keeps one frame
    // in flight at a time, so frames cannot pile up in the queue and be dropped.
    ASSERT_TRUE(wait_until([&] {return lines("kestro_probe").size() >= 1 + 5u * (i + 1);})) << i;
  }
  ASSERT_TRUE(wait_until([] {return !rclcpp::ok();}));
  const auto all = lines("kestro_probe");
  // One start-up line, 500 frame lines and the closing line make 502. The header of frame k is at
  // index 1 + 5k, so the last one, for k = 99, is at 496, which is size - 6.
  ASSERT_EQ(all.size(), 1 + 5 * 100 + 1u);
  EXPECT_EQ(all[all.size() - 6], " 99 | zones seq=99 count=16 center=500 mm");
  EXPECT_EQ(all.back(), "printed 100 frames, exiting");
}

TEST_F(ProbeTest, KestroReportsTheNearestZoneFromTheRangeTopic)
{
  const float inf = std::numeric_limits<float>::infinity();
  // An infinity of either sign means that no zone was valid. NaN is not treated that way: it is
  // printed as a reading at info severity.
  const struct {float range; int severity; const char * text;} cases[] = {
    {inf, kWarn, "no valid zones in frame"},
    {-inf, kWarn, "no valid zones in frame"},
    {0.25f, kInfo, "nearest valid zone: 0.250 m"},
    {std::numeric_limits<float>::quiet_NaN(), kInfo, "nearest valid zone: nan m"},
  };
  auto probe = start<KestroProbe>(rclcpp::NodeOptions(), ProbeTiming{std::chrono::hours(1), {}});
  for (const auto & c : cases) {
    SCOPED_TRACE(c.text);
    // The first two cases log the same text, so a new line is recognised by the total growing and
    // not by its wording.
    const size_t before = log.lines_of("kestro_probe").size();
    sensor_msgs::msg::Range range;
    range.range = c.range;
    publish("/kestro/min_range", range);
    ASSERT_TRUE(wait_until([&] {return log.lines_of("kestro_probe").size() > before;}));
    const auto last = log.lines_of("kestro_probe").back();
    EXPECT_EQ(last.severity, c.severity);
    EXPECT_EQ(last.text, c.text);
  }
}

// --- servo ---

TEST_F(ProbeTest, ServoStepsTopicServiceTopicThenStops)
{
  FakeCommandService servo(device, "/servo/set_servo", [](const SetData::Request &) {
      return "moved";
    });
  Collector<std_msgs::msg::Float64> cmd(device, "/servo/cmd");
  const milliseconds period(150);
  auto probe = start<ServoProbe>(rclcpp::NodeOptions(), ProbeTiming{period, milliseconds(2000)});
  std_msgs::msg::Float64 state;
  state.data = 45.0;
  publish("/servo/state", state);
  ASSERT_TRUE(wait_until([&] {return count("servo_probe", kInfo, "sequence complete") == 1;}));
  // Four more periods give a sequence that failed to stop time to send again; the exact
  // comparisons below would then see the extra command or request.
  std::this_thread::sleep_for(4 * period);

  std::vector<double> sent;
  for (const auto & m : cmd.messages()) {
    sent.push_back(m.data);
  }
  EXPECT_EQ(sent, (std::vector<double>{90.0, 0.0}));
  const auto requests = servo.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Only value is set and the other fields keep their defaults, so the comparison also fails if
  // the probe fills in anything else.
  SetData::Request expected;
  expected.value = -90.0f;
  EXPECT_EQ(requests[0], expected);
  // The state report arrives on its own schedule and may land between any two steps. It is
  // filtered out here so that the order of the steps can be compared exactly, and is counted
  // separately below.
  std::vector<std::string> steps;
  for (const auto & text : log.texts("servo_probe", kInfo)) {
    if (text.rfind("servo state: ", 0) != 0) {
      steps.push_back(text);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"servo example ready (sensor: servo)",
    "commanding 90.0 degrees", "set_servo(-90.0): moved", "commanding 0.0 degrees",
    "sequence complete"}));
  EXPECT_EQ(count("servo_probe", kInfo, "servo state: 45.0"), 1u);
}

TEST_F(ProbeTest, ServoWithoutItsServiceLosesThatStepAndStillCompletes)
{
  Collector<std_msgs::msg::Float64> cmd(device, "/servo/cmd");
  // The 100 ms service wait is longer than the 60 ms period, so the next tick falls due while the
  // probe is still blocked. The two topic commands must nevertheless arrive once each and in
  // order.
  auto probe = start<ServoProbe>(rclcpp::NodeOptions(),
      ProbeTiming{milliseconds(60), milliseconds(100)});
  ASSERT_TRUE(wait_until([&] {return count("servo_probe", kInfo, "sequence complete") == 1;}));
  EXPECT_EQ(log.texts("servo_probe", kError),
    std::vector<std::string>{"set_servo service not available"});
  ASSERT_EQ(cmd.size(), 2u);
  EXPECT_EQ(cmd.messages()[0].data, 90.0);
  EXPECT_EQ(cmd.messages()[1].data, 0.0);
}

// --- digital pin ---

TEST_F(ProbeTest, PinAlternatesItsLevelWhateverTheStateSays)
{
  Collector<std_msgs::msg::Bool> cmd(device, "/dio/cmd");
  auto probe = start<PinProbe>(rclcpp::NodeOptions(), ProbeTiming{milliseconds(40), {}});
  ASSERT_TRUE(wait_until([&] {return cmd.size() >= 2;}));
  // Reported levels that contradict the commanded one, several between two ticks.
  for (const bool level : {true, true, false}) {
    std_msgs::msg::Bool msg;
    msg.data = level;
    publish("/dio/state", msg);
  }
  ASSERT_TRUE(wait_until([&] {return log.texts("pin_probe", kInfo).size() >= 1 + 6 + 3u;}));
  const auto sent = cmd.messages();
  // Even positions are HIGH and odd ones LOW from the first command on, so the contradicting
  // reports had no influence.
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].data, i % 2 == 0) << i;
  }
  // Commands and reports interleave freely, so each kind is compared on its own. The start-up line
  // lacks the "set pin " prefix and therefore leads state_lines.
  std::vector<std::string> set_lines, state_lines;
  for (const auto & text : log.texts("pin_probe", kInfo)) {
    (text.rfind("set pin ", 0) == 0 ? set_lines : state_lines).push_back(text);
  }
  EXPECT_EQ(set_lines[0], "set pin HIGH via topic");
  EXPECT_EQ(set_lines[1], "set pin LOW via topic");
  EXPECT_EQ(state_lines, (std::vector<std::string>{"DIO example ready (sensor: dio)",
    "pin state: HIGH", "pin state: HIGH", "pin state: LOW"}));
}

// --- light tower ---

TEST_F(ProbeTest, BeaconCyclesTheEightStatesAndLogsEachAnswerWithItsOwnText)
{
  // Green gets a plain "ok" and the others an echo of their name, which shows that the logged text
  // comes from the response.
  FakeCommandService tower(device, "/light_tower/set", [](const SetData::Request & r) {
      return r.operation == "green" ? std::string("ok") : "shown " + r.operation;
    });
  auto probe = start<BeaconProbe>(rclcpp::NodeOptions(),
      ProbeTiming{milliseconds(30), milliseconds(1000)});
  // Ten requests cover the eight states and the wrap back to the first two.
  ASSERT_TRUE(wait_until([&] {return tower.requests().size() >= 10;}));
  const std::vector<std::string> cycle = {"red", "green", "yellow", "buzzer", "red:blink",
    "green:blink_hw", "yellow:2.5", "off", "red", "green"};
  const auto requests = tower.requests();
  for (size_t i = 0; i < cycle.size(); ++i) {
    SetData::Request expected;
    expected.operation = cycle[i];
    EXPECT_EQ(requests[i], expected) << i;
  }
  // The request list fills before the probe logs the answer, so the second green needs a wait of
  // its own.
  ASSERT_TRUE(wait_until([&] {return count("beacon_probe", kInfo, "set \"green\" \u2192 ok") == 2;}));
  EXPECT_GE(count("beacon_probe", kInfo, "set \"yellow:2.5\" \u2192 shown yellow:2.5"), 1u);
  std_msgs::msg::String state;
  state.data = "red:blink";
  publish("/light_tower/state", state);
  ASSERT_TRUE(wait_until([&] {return count("beacon_probe", kInfo, "state: red:blink") == 1;}));
  // The start-up text says 3 s although this probe ticks every 30 ms: the wording does not follow
  // the configured period.
  EXPECT_EQ(log.texts("beacon_probe", kInfo).front(),
    "Light tower example ready \u2014 cycling every 3 s");
}

TEST_F(ProbeTest, BeaconResumesWithTheStateItCouldNotSend)
{
  // A long period leaves the test time to bring the service up between the second and the
  // third tick.
  auto probe = start<BeaconProbe>(rclcpp::NodeOptions(),
      ProbeTiming{milliseconds(400), milliseconds(50)});
  ASSERT_TRUE(wait_until([&] {
      return count("beacon_probe", kWarn, "/light_tower/set not available") == 2;
    }));
  FakeCommandService tower(device, "/light_tower/set", [](const SetData::Request &) {
      return "ok";
    });
  ASSERT_TRUE(wait_until([&] {return tower.requests().size() >= 1;}));
  // Still two warnings, so the third tick found the service. Its request is "red", the first state
  // of the cycle: the two failed ticks did not advance it.
  EXPECT_EQ(count("beacon_probe", kWarn, "/light_tower/set not available"), 2u);
  EXPECT_EQ(tower.requests()[0].operation, "red");
  ASSERT_TRUE(wait_until([&] {return count("beacon_probe", kInfo, "set \"red\" \u2192 ok") == 1;}));
}

// --- duty-cycle encoder ---

TEST_F(ProbeTest, DutycycleLogsReadingsAndAsksForTheAbsolutePosition)
{
  FakeCommandService encoder(device, "/duty_cycle/duty_cycle_encoder_cmd",
    [](const SetData::Request &) {return "position 12.0";});
  auto probe = start<DutycycleProbe>(rclcpp::NodeOptions(),
      ProbeTiming{milliseconds(50), milliseconds(1000)});
  DutyCycleEncoderMsg reading;
  reading.angle = 12;
  reading.rollovers = 2;
  reading.total = 732;
  publish("/duty_cycle_encoder", reading);
  // Two answers show that the question is repeated on later ticks, while the reading, published
  // once, is logged once.
  ASSERT_TRUE(wait_until([&] {
      return count("dutycycle_probe", kInfo, "service get_absolute_position: position 12.0") >= 2;
    }));
  EXPECT_EQ(count("dutycycle_probe", kInfo, "angle: 12.00 deg  rollovers: 2  total: 732.00 deg"),
    1u);
  SetData::Request expected;
  expected.operation = "get_absolute_position";
  EXPECT_EQ(encoder.requests().at(0), expected);
  EXPECT_EQ(log.texts("dutycycle_probe", kInfo).front(), "listening on duty_cycle_encoder topic");
}

TEST_F(ProbeTest, DutycycleReadsInItsNamespaceButCallsTheFixedService)
{
  FakeCommandService encoder(device, "/duty_cycle/duty_cycle_encoder_cmd",
    [](const SetData::Request &) {return "p";});
  rclcpp::NodeOptions options;
  // The namespace also changes the logger's name, so this probe's lines are found under
  // "arm.dutycycle_probe".
  options.arguments({"--ros-args", "-r", "__ns:=/arm"});
  auto probe = start<DutycycleProbe>(options, ProbeTiming{milliseconds(50), milliseconds(1000)});
  DutyCycleEncoderMsg root, arm;
  root.angle = 1.0;
  arm.angle = 2.5;
  // Sent without the publish helper, which would wait for a subscriber that must not exist here.
  // It goes out before the /arm reading, and the subscription count below confirms that nobody
  // listens at the root.
  auto root_pub = device->create_publisher<DutyCycleEncoderMsg>("/duty_cycle_encoder", 10);
  root_pub->publish(root);
  publish("/arm/duty_cycle_encoder", arm);
  ASSERT_TRUE(wait_until([&] {return encoder.requests().size() >= 1;}));
  // The total prints as 0.00 beside an angle of 2.50: it is the message's own field and is not
  // worked out from angle and rollovers.
  ASSERT_TRUE(wait_until([&] {
      return count("arm.dutycycle_probe", kInfo,
      "angle: 2.50 deg  rollovers: 0  total: 0.00 deg") == 1;
    }));
  EXPECT_EQ(root_pub->get_subscription_count(), 0u);
  EXPECT_EQ(count("arm.dutycycle_probe", kInfo,
    "angle: 1.00 deg  rollovers: 0  total: 0.00 deg"), 0u);
}

TEST_F(ProbeTest, DutycycleWithoutItsServiceWarnsEachTick)
{
  auto probe = start<DutycycleProbe>(rclcpp::NodeOptions(),
      ProbeTiming{milliseconds(30), milliseconds(30)});
  ASSERT_TRUE(wait_until([&] {return log.texts("dutycycle_probe", kWarn).size() >= 3;}));
  for (const auto & text : log.texts("dutycycle_probe", kWarn)) {
    EXPECT_EQ(text, "duty_cycle_encoder_cmd service not available");
  }
}

// --- range sensors ---

TEST_F(ProbeTest, RangeProbesShowReadingsAndWarnOutsideTheSpan)
{
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto sonar = start<SonarProbe>();
  // Built outside start, which would replace the sonar probe's spinner. The local spinner stops
  // when the test body ends, ahead of TearDown.
  auto ir = std::make_shared<IrrangeProbe>();
  Spinner ir_spinner({ir});
  // Both infinities produce the same warning, while NaN passes as an ordinary reading in either
  // probe.
  const struct {float range; int severity; const char * sonar; const char * ir;} cases[] = {
    {0.5f, kInfo, "range: 0.500 m", "IR range: 0.500 m"},
    {inf, kWarn, "out of range (valid: 0.02 \u2013 4.00 m)", "out of range (valid: 0.02 \u2013 4.00 m)"},
    {-inf, kWarn, "out of range (valid: 0.02 \u2013 4.00 m)", "out of range (valid: 0.02 \u2013 4.00 m)"},
    {nan, kInfo, "range: nan m", "IR range: nan m"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.sonar);
    sensor_msgs::msg::Range range;
    range.range = c.range;
    range.min_range = 0.02f;
    range.max_range = 4.0f;
    for (const auto & [topic, logger, text] : {std::tuple{"/ultrasonic/range", "sonar_probe", c.sonar},
        std::tuple{"/sharp/range", "irrange_probe", c.ir}}) {
      const size_t before = log.lines_of(logger).size();
      publish(topic, range);
      // The init capture makes a copy because C++17 lambdas cannot capture a structured binding
      // directly.
      ASSERT_TRUE(wait_until([&, logger = logger] {return log.lines_of(logger).size() > before;}));
      EXPECT_EQ(log.lines_of(logger).back().severity, c.severity);
      EXPECT_EQ(log.lines_of(logger).back().text, text);
    }
  }
  EXPECT_EQ(log.texts("sonar_probe", kInfo).front(), "listening on /ultrasonic/range");
  EXPECT_EQ(log.texts("irrange_probe", kInfo).front(), "listening on /sharp/range");
}

}  // namespace
