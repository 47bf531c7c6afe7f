/*
 * Drives the transform broadcasters and listener end to end: the talker node publishes, a listener
 * subscribes and fills the shared buffer, and each test asks that buffer or a plain subscription
 * what arrived. The tests differ in who spins the receiving side, the listener's own thread or an
 * executor run by the test, and this decides whether a lookup may wait. Listeners and broadcasters
 * are locals of the test body, so they are destroyed before TearDown releases the buffer and shuts
 * rclcpp down.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "rclcpp/rclcpp.hpp"
#include "tf2/exceptions.h"
#include "tf2_ros/buffer.h"
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_broadcaster.h"
#include "tf2_ros/transform_listener.h"

using namespace std::chrono_literals;

namespace
{
// Moves along x only and never rotates, so the offsets of chained links simply add up and expected
// results can be worked out by hand.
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

class ListenerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Must come first, since nodes can't be created without an initialised context.
    rclcpp::init(0, nullptr);
    talker = std::make_shared<rclcpp::Node>("talker");
    hearer = std::make_shared<rclcpp::Node>("hearer");
    buffer = std::make_shared<tf2_ros::Buffer>(hearer->get_clock());
  }
  void TearDown() override
  {
    buffer.reset();
    rclcpp::shutdown();
  }
  rclcpp::Node::SharedPtr talker;
  rclcpp::Node::SharedPtr hearer;
  std::shared_ptr<tf2_ros::Buffer> buffer;
};
}  // namespace

TEST_F(ListenerTest, DedicatedThreadLetsATimedLookupSucceedMidWait)
{
  tf2_ros::TransformListener listener(*buffer, hearer);
  EXPECT_TRUE(buffer->isUsingDedicatedThread());
  tf2_ros::TransformBroadcaster broadcaster(talker);
  // The delay lets the lookup below start waiting before the transform exists. The lambda captures
  // locals by reference, so the thread must be joined before they go out of scope.
  std::thread sender([&] {
      std::this_thread::sleep_for(100ms);
      broadcaster.sendTransform(link("odom", "base_link", talker->now(), 1.5));
    });
  // Nobody spins either node: the listener's own thread delivers.
  const auto tf = buffer->lookupTransform(
    "odom", "base_link", tf2::TimePointZero, tf2::durationFromSec(5.0));
  sender.join();
  EXPECT_DOUBLE_EQ(tf.transform.translation.x, 1.5);
}

TEST_F(ListenerTest, WithoutThreadTheNodesExecutorDeliversAndTimedLookupsDoNotWait)
{
  // With false, nothing reaches the buffer until someone spins hearer, so the transform sent below
  // stays undelivered during the first lookup.
  tf2_ros::TransformListener listener(*buffer, hearer, false);
  EXPECT_FALSE(buffer->isUsingDedicatedThread());
  tf2_ros::TransformBroadcaster broadcaster(talker);
  broadcaster.sendTransform(link("odom", "base_link", talker->now(), 1.0));
  // Starts after the send so that the one expected line comes from the lookup.
  LogCapture capture;
  // A time-out far longer than the call can take on any machine: returning before it runs out
  // shows the call did not wait.
  const auto timeout = 30s;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(
    buffer->lookupTransform("odom", "base_link", tf2::TimePointZero, timeout),
    tf2::LookupException);
  EXPECT_LT(std::chrono::steady_clock::now() - start, timeout);
  const auto lines = capture.take();
  // ASSERT rather than EXPECT: an empty result must end the test before lines[0] is read.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, RCUTILS_LOG_SEVERITY_ERROR);

  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(hearer);
  // The limit is on passes, not time, as spin_some may return early when nothing is ready. The
  // loop ends as soon as the transform is usable.
  for (int i = 0; i < 100 && !buffer->canTransform("odom", "base_link", tf2::TimePointZero); ++i) {
    executor.spin_some(10ms);
  }
  EXPECT_DOUBLE_EQ(
    buffer->lookupTransform("odom", "base_link", tf2::TimePointZero).transform.translation.x,
    1.0);
}

TEST_F(ListenerTest, StaticAndDynamicFramesCombineAndLateListenersGetEveryStaticTransform)
{
  tf2_ros::StaticTransformBroadcaster statics(talker);
  statics.sendTransform(link("base_link", "laser", rclcpp::Time(0), 0.2));
  statics.sendTransform(link("base_link", "imu_link", rclcpp::Time(0), 0.1));
  // A second transform for a child frame replaces the first.
  statics.sendTransform(link("base_link", "laser", rclcpp::Time(0), 0.3));

  // Subscribes after all sends: the depth-1 latched message still holds both frames.
  tf2_ros::TransformListener listener(*buffer, hearer);
  tf2_ros::TransformBroadcaster dynamic(talker);
  // Both dynamic links share one stamp, so the chain has a common time at which it can be
  // resolved.
  const rclcpp::Time now = talker->now();
  dynamic.sendTransform(
    std::vector<geometry_msgs::msg::TransformStamped>{
      link("map", "odom", now, 1.0), link("odom", "base_link", now, 2.0)});
  EXPECT_TRUE(buffer->canTransform("map", "laser", tf2::TimePointZero, 5s));
  EXPECT_TRUE(buffer->canTransform("map", "imu_link", tf2::TimePointZero, 5s));
  const auto tf = buffer->lookupTransform("map", "laser", tf2::TimePointZero);
  // 1.0 (map to odom) + 2.0 (odom to base_link) + 0.3 (laser) = 3.3; the replaced laser offset
  // would give 3.2.
  EXPECT_DOUBLE_EQ(tf.transform.translation.x, 3.3);
  // The static link's zero stamp doesn't limit the result, which carries the time of the dynamic
  // links.
  EXPECT_EQ(rclcpp::Time(tf.header.stamp).nanoseconds(), now.nanoseconds());
  EXPECT_DOUBLE_EQ(
    buffer->lookupTransform("base_link", "imu_link", tf2::TimePointZero).transform.translation.x,
    0.1);
}

TEST_F(ListenerTest, BroadcastersUseTheStandardTopicsAndQos)
{
  tf2_ros::TransformBroadcaster dynamic(talker);
  tf2_ros::StaticTransformBroadcaster statics(talker);
  // A volatile subscriber to /tf_static matches; a transient-local one to /tf does not.
  int tf_count = 0;
  int static_count = 0;
  // Keep both subscription handles alive: dropping one ends its subscription. The counters need no
  // lock because the callbacks run on this thread, inside spin_some.
  auto tf_sub = hearer->create_subscription<tf2_msgs::msg::TFMessage>(
    "/tf", rclcpp::QoS(100).transient_local(),
    [&](const tf2_msgs::msg::TFMessage &) {++tf_count;});
  // Being volatile, this subscription can't count on messages sent before it existed, so it is
  // created ahead of the send.
  auto static_sub = hearer->create_subscription<tf2_msgs::msg::TFMessage>(
    "/tf_static", rclcpp::QoS(10), [&](const tf2_msgs::msg::TFMessage &) {++static_count;});
  dynamic.sendTransform(link("odom", "base_link", talker->now(), 1.0));
  statics.sendTransform(link("base_link", "laser", rclcpp::Time(0), 0.2));
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(hearer);
  for (int i = 0; i < 50 && static_count == 0; ++i) {
    executor.spin_some(10ms);
  }
  // Spins once more after the static message so that a duplicate, or a /tf message that should not
  // match, has a chance to be counted.
  executor.spin_some(20ms);
  EXPECT_EQ(static_count, 1);
  EXPECT_EQ(tf_count, 0);
}

TEST_F(ListenerTest, ListenerWithoutANodeRunsItsOwn)
{
  tf2_ros::TransformListener listener(*buffer);
  EXPECT_TRUE(buffer->isUsingDedicatedThread());
  tf2_ros::TransformBroadcaster broadcaster(talker.get());
  broadcaster.sendTransform(link("odom", "base_link", talker->now(), 4.0));
  EXPECT_TRUE(buffer->canTransform("odom", "base_link", tf2::TimePointZero, 5s));
}

TEST_F(ListenerTest, InvalidTransformsFromTheWireAreDropped)
{
  tf2_ros::TransformListener listener(*buffer, hearer);
  tf2_ros::TransformBroadcaster broadcaster(*talker);
  // The self-referencing link comes first, so finding base_link afterwards shows that one bad
  // entry doesn't discard the rest of its message.
  broadcaster.sendTransform(
    std::vector<geometry_msgs::msg::TransformStamped>{
      link("odom", "odom", talker->now(), 1.0), link("odom", "base_link", talker->now(), 1.0)});
  EXPECT_TRUE(buffer->canTransform("odom", "base_link", tf2::TimePointZero, 5s));
  EXPECT_EQ(buffer->getAllFrameNames(), (std::vector<std::string>{"base_link", "odom"}));
}
