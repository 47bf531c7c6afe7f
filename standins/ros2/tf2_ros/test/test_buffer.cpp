/*
 * Tests the timed buffer queries, the clearing of the buffer on a clock jump, and the timer
 * interface. The fixture starts and stops rclcpp around each test, and link builds transforms that
 * are put straight into the buffer, with no listener involved. Tests that need waiting therefore
 * set the dedicated-thread flag by hand. Tests on simulated time publish on /clock and wait for
 * the node's clock to follow before they check results, and LogCapture collects the log lines to
 * compare.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rosgraph_msgs/msg/clock.hpp"
#include "tf2/exceptions.h"
#include "tf2_ros/buffer.h"
#include "tf2_ros/create_timer_ros.h"

using namespace std::chrono_literals;

namespace
{
// The rotation is the identity, so chained links simply add their x offsets: map to odom with 1
// and odom to base with 2 give 3.
geometry_msgs::msg::TransformStamped link(
  const std::string & parent, const std::string & child, const rclcpp::Time & stamp, double x)
{
  geometry_msgs::msg::TransformStamped msg;
  msg.header.frame_id = parent;
  msg.header.stamp = stamp;
  msg.child_frame_id = child;
  msg.transform.translation.x = x;
  msg.transform.rotation.w = 1.0;
  return msg;
}

// Sets simulated time through /clock and waits until the node's clock shows it.
void set_sim_time(
  const rclcpp::Node & node, rclcpp::Publisher<rosgraph_msgs::msg::Clock> & clock_pub, int sec)
{
  rosgraph_msgs::msg::Clock c;
  c.clock.sec = sec;
  clock_pub.publish(c);
  // The node's time source takes /clock on a thread of its own.
  for (int i = 0; i < 500 && node.now().seconds() != sec; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // Whole seconds are exact in a double, so equality is fine here. A failed ASSERT leaves only
  // this helper: the calling test is marked as failed but goes on.
  ASSERT_EQ(node.now().seconds(), sec);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class BufferTest : public ::testing::Test
{
protected:
  void SetUp() override {rclcpp::init(0, nullptr);}
  void TearDown() override {rclcpp::shutdown();}
  // Fixture members are built before SetUp, so this clock exists before rclcpp::init; a
  // system-time clock is not tied to a node.
  rclcpp::Clock::SharedPtr clock = std::make_shared<rclcpp::Clock>(RCL_SYSTEM_TIME);
};
}  // namespace

TEST_F(BufferTest, RejectsANullClock)
{
  EXPECT_THROW(tf2_ros::Buffer(nullptr), std::invalid_argument);
}

TEST_F(BufferTest, TimedLookupWithoutDedicatedThreadLogsAndDoesNotWait)
{
  tf2_ros::Buffer buffer(clock);
  LogCapture capture;
  // A time-out far longer than the call can take on any machine: returning before it runs out
  // shows the call did not wait.
  const double timeout = 30.0;
  const auto start = std::chrono::steady_clock::now();
  // The buffer is still empty, so once the wait is refused the untimed lookup throws for the
  // unknown frames.
  EXPECT_THROW(
    buffer.lookupTransform("odom", "base", tf2::TimePointZero, tf2::durationFromSec(timeout)),
    tf2::LookupException);
  EXPECT_LT(seconds_since(start), timeout);
  const auto lines = capture.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, RCUTILS_LOG_SEVERITY_ERROR);
  // No node was given to the buffer, so getLogger falls back to this name.
  EXPECT_EQ(lines[0].logger, "tf2_buffer");
  EXPECT_EQ(lines[0].text, tf2_ros::threading_error);

  // The data is there: the lookup answers, after the same error line.
  buffer.setTransform(link("odom", "base", clock->now(), 1.0), "test");
  const auto tf = buffer.lookupTransform("odom", "base", rclcpp::Time(0), 100ms);
  EXPECT_DOUBLE_EQ(tf.transform.translation.x, 1.0);
  // The capture returns all lines since it was created, not just new ones: one from each of the
  // two timed lookups.
  EXPECT_EQ(capture.take().size(), 2u);

}

TEST_F(BufferTest, EveryTimeOutOverloadNeedsADedicatedThread)
{
  // The data is there, yet every call that takes a time-out (its default of zero included)
  // answers false with the threading error; only the plain buffer calls answer from the data.
  tf2_ros::Buffer buffer(clock);
  const rclcpp::Time now = clock->now();
  buffer.setTransform(link("odom", "base", now, 1.0), "test");
  buffer.setTransform(link("map", "odom", now, 1.0), "test");
  const tf2::TimePoint tp = tf2_ros::fromRclcpp(now);
  const rclcpp::Duration zero = rclcpp::Duration::from_nanoseconds(0);
  // Each overload is wrapped in a callable that takes the error string, so the same calls can run
  // first without the dedicated-thread flag and then with it.
  const struct
  {
    const char * name;
    std::function<bool(std::string *)> call;
  } cases[] = {
    {"rclcpp time, default time-out",
      [&](std::string * e) {
        return buffer.canTransform("odom", "base", rclcpp::Time(0), zero, e);
      }},
    {"rclcpp time, explicit time-out",
      [&](std::string * e) {return buffer.canTransform("odom", "base", now, 10ms, e);}},
    {"tf2 time, zero time-out",
      [&](std::string * e) {
        return buffer.canTransform("odom", "base", tf2::TimePointZero, tf2::Duration(0), e);
      }},
    {"fixed frame, rclcpp times",
      [&](std::string * e) {
        return buffer.canTransform("base", now, "map", now, "odom", zero, e);
      }},
    {"fixed frame, tf2 times",
      [&](std::string * e) {
        return buffer.canTransform("base", tp, "map", tp, "odom", tf2::Duration(0), e);
      }},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    std::string error;
    EXPECT_FALSE(c.call(&error));
    // Exact equality also shows that no time-out text was appended: the refusal returns before
    // that step.
    EXPECT_EQ(error, tf2_ros::threading_error);
    const auto lines = capture.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, RCUTILS_LOG_SEVERITY_ERROR);
    EXPECT_EQ(lines[0].text, tf2_ros::threading_error);
    // The call as written in most programs, without an error string.
    EXPECT_FALSE(c.call(nullptr));
  }

  LogCapture capture;
  // The rclcpp::Time overload has a default time-out and is refused, while the tf2::TimePoint
  // calls below without a time-out resolve to the plain buffer queries.
  EXPECT_FALSE(buffer.canTransform("odom", "base", rclcpp::Time(0)));
  EXPECT_TRUE(buffer.canTransform("odom", "base", tf2::TimePointZero));
  EXPECT_TRUE(buffer.canTransform("base", tp, "map", tp, "odom"));
  EXPECT_DOUBLE_EQ(
    buffer.lookupTransform("map", "base", tf2::TimePointZero).transform.translation.x, 2.0);
  EXPECT_EQ(capture.take().size(), 1u);  // only the first call above logged

  // With a listener thread marked, the same calls answer true.
  buffer.setUsingDedicatedThread(true);
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // The cases with a zero time-out pass too, because the final query is made even when the
    // polling loop does not run.
    EXPECT_TRUE(c.call(nullptr));
  }
  EXPECT_EQ(capture.take().size(), 1u);  // nothing more was logged
}

TEST_F(BufferTest, TimedLookupWithDedicatedThreadSucceedsMidWait)
{
  tf2_ros::Buffer buffer(clock);
  buffer.setUsingDedicatedThread(true);
  // Plays the part of a listener thread: the transform arrives about 100 ms into the wait, well
  // before the 5 s run out.
  std::thread feeder([&] {
      std::this_thread::sleep_for(100ms);
      buffer.setTransform(link("odom", "base", clock->now(), 2.0), "test");
    });
  const auto start = std::chrono::steady_clock::now();
  const auto tf = buffer.lookupTransform("odom", "base", tf2::TimePointZero, 5s);
  const double waited = seconds_since(start);
  feeder.join();
  // The answer came within the time-out (a lookup that runs out throws) and after the wait.
  EXPECT_DOUBLE_EQ(tf.transform.translation.x, 2.0);
  // The bound is a little under 100 ms because the feeder may have begun its sleep before start
  // was read.
  EXPECT_GE(waited, 0.09);
}

TEST_F(BufferTest, TimedLookupRunsOutAndThrowsTheLookupFailure)
{
  tf2_ros::Buffer buffer(clock);
  buffer.setUsingDedicatedThread(true);
  buffer.setTransform(link("odom", "base", clock->now(), 2.0), "test");
  const auto start = std::chrono::steady_clock::now();
  // Far in the future: waiting cannot help.
  const rclcpp::Time later = clock->now() + rclcpp::Duration(100s);
  // Both frames are known, but the only sample is about 100 s older than the requested time, so
  // the failure is an extrapolation and not an unknown frame.
  EXPECT_THROW(
    buffer.lookupTransform("odom", "base", later, rclcpp::Duration::from_seconds(0.1)),
    tf2::ExtrapolationException);
  EXPECT_GE(seconds_since(start), 0.09);
  std::string error;
  EXPECT_FALSE(buffer.canTransform("odom", "base", later, rclcpp::Duration(50ms), &error));
  EXPECT_NE(error.find("Lookup would require extrapolation at time"), std::string::npos);
  EXPECT_NE(error.find(". canTransform returned after "), std::string::npos);
  // The 50 ms time-out is written in seconds.
  EXPECT_NE(error.find(" timeout was 0.05."), std::string::npos);
}

TEST_F(BufferTest, RclcppTimeOverloadsAndPlainLookups)
{
  tf2_ros::Buffer buffer(clock, tf2::durationFromSec(10.0));
  buffer.setUsingDedicatedThread(true);
  const rclcpp::Time t(50, 0, RCL_SYSTEM_TIME);
  buffer.setTransform(link("map", "odom", t, 1.0), "test");
  buffer.setTransform(link("odom", "base", t, 2.0), "test");
  // Converts to the message type, so that the lookup below is also tried with a header stamp in
  // place of an rclcpp::Time.
  builtin_interfaces::msg::Time stamp = t;
  EXPECT_DOUBLE_EQ(
    buffer.lookupTransform("map", "base", stamp).transform.translation.x, 3.0);
  EXPECT_DOUBLE_EQ(
    buffer.lookupTransform("map", "base", tf2::TimePointZero).transform.translation.x, 3.0);
  EXPECT_TRUE(buffer.canTransform("map", "base", t));
  EXPECT_TRUE(buffer.canTransform("base", t, "map", t, "odom"));
  // Target and source are swapped against the lookups above, so the sum of 1 and 2 comes back
  // negated as -3.
  EXPECT_DOUBLE_EQ(
    buffer.lookupTransform("base", t, "map", t, "odom").transform.translation.x, -3.0);
  EXPECT_EQ(buffer.getCacheLength(), tf2::durationFromSec(10.0));
}

TEST_F(BufferTest, JumpBackInSimTimeClearsDynamicTransforms)
{
  rclcpp::NodeOptions options;
  options.parameter_overrides({rclcpp::Parameter("use_sim_time", true)});
  auto node = std::make_shared<rclcpp::Node>("jumper", options);
  auto clock_pub = node->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::ClockQoS());
  auto set_time = [&](int sec) {set_sim_time(*node, *clock_pub, sec);};
  set_time(100);
  // Created once the clock already shows 100, so the later move to 50 is the step back that its
  // jump callback sees.
  tf2_ros::Buffer buffer(node->get_clock());
  buffer.setTransform(link("odom", "base", node->now(), 1.0), "test");
  auto fixed = link("base", "laser", rclcpp::Time(0, 0, RCL_ROS_TIME), 0.2);
  // The last argument marks the link as static, which is what lets it outlive the clearing below.
  buffer.setTransform(fixed, "test", true);
  LogCapture capture;
  set_time(50);
  // The clock's jump callbacks run on the time source's thread, just after the time moved.
  bool warned = false;
  for (int i = 0; i < 200 && !warned; ++i) {
    for (const auto & line : capture.take()) {
      warned |= line.text == "Detected jump back in time. Clearing TF buffer.";
    }
    // Sleeps even after the warning has been found: onTimeJump logs before it clears, so this
    // gives clear() time to finish.
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(warned);
  // Clearing drops the dynamic samples but keeps static transforms, so only the laser link still
  // answers.
  EXPECT_FALSE(buffer.canTransform("odom", "base", tf2::TimePointZero));
  EXPECT_TRUE(buffer.canTransform("base", "laser", tf2::TimePointZero));
}

TEST_F(BufferTest, TimerInterfaceFromTheNodesInterfaces)
{
  rclcpp::NodeOptions options;
  options.parameter_overrides({rclcpp::Parameter("use_sim_time", true)});
  auto node = std::make_shared<rclcpp::Node>("timer_user", options);
  auto clock_pub = node->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::ClockQoS());
  std::vector<tf2_ros::TimerHandle> calls;
  auto buffer = std::make_shared<tf2_ros::Buffer>(node->get_clock());
  auto timer_interface = std::make_shared<tf2_ros::CreateTimerROS>(
    node->get_node_base_interface(), node->get_node_timers_interface());
  buffer->setCreateTimerInterface(timer_interface);

  // One callback serves both timers and tells them apart by the handle it receives.
  auto record = [&](const tf2_ros::TimerHandle & handle) {calls.push_back(handle);};
  const tf2_ros::TimerHandle every_second = timer_interface->createTimer(
    node->get_clock(), tf2::durationFromSec(1.0), record);
  const tf2_ros::TimerHandle every_two = timer_interface->createTimer(
    node->get_clock(), tf2::durationFromSec(2.0), record);
  ASSERT_NE(every_second, every_two);
  // Spun only from fired_at on the test's own thread, so the callbacks can write to calls without
  // a lock.
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  // The timers run on the node's executor, on the simulated clock they were given.
  auto fired_at = [&](int sec) {
      set_sim_time(*node, *clock_pub, sec);
      executor.spin_some();
      // Takes and empties the record, so each check sees one clock step only. The sort is needed
      // because two timers due at the same moment may fire in either order.
      std::vector<tf2_ros::TimerHandle> fired = calls;
      calls.clear();
      std::sort(fired.begin(), fired.end());
      return fired;
    };
  using Handles = std::vector<tf2_ros::TimerHandle>;
  EXPECT_EQ(fired_at(1), Handles{every_second});
  // With both periods counted from 0 s, the one-second timer is due at 1 and 2 and the two-second
  // timer at 2 and 4.
  EXPECT_EQ(fired_at(2), (Handles{every_second, every_two}));
  timer_interface->cancel(every_second);
  EXPECT_EQ(fired_at(3), Handles{});
  EXPECT_EQ(fired_at(4), Handles{every_two});
  // A reset timer runs again, its period counted from the reset.
  timer_interface->reset(every_second);
  // The reset came at 4 s, so the next firing is due at 5 s.
  EXPECT_EQ(fired_at(5), Handles{every_second});
  timer_interface->remove(every_two);
  // The two-second timer would have been due at 6 s; its removal leaves only the other one.
  EXPECT_EQ(fired_at(6), Handles{every_second});

  // All three operations go through the same handle lookup, which throws once the handle has been
  // removed.
  EXPECT_THROW(timer_interface->cancel(every_two), tf2_ros::InvalidTimerHandleException);
  EXPECT_THROW(timer_interface->reset(every_two), tf2_ros::InvalidTimerHandleException);
  EXPECT_THROW(timer_interface->remove(every_two), tf2_ros::InvalidTimerHandleException);
  EXPECT_THROW(
    tf2_ros::CreateTimerROS(node->get_node_base_interface(), nullptr), std::invalid_argument);
  executor.remove_node(node);
}
