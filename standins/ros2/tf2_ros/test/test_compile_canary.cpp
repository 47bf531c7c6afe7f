// Uses every tf2_ros signature the project relies on, so the same file can be compiled once on
// the robot against the real library. It also runs here as a smoke test.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "tf2/exceptions.h"
#include "tf2_ros/buffer.h"
#include "tf2_ros/buffer_interface.h"
#include "tf2_ros/qos.hpp"
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_broadcaster.h"
#include "tf2_ros/transform_listener.h"

using namespace std::chrono_literals;

namespace
{
// Covers the forms in which a node hands itself over from its own constructor, as a pointer (this)
// or as a reference (*this).
class CanaryNode : public rclcpp::Node
{
public:
  CanaryNode()
  : rclcpp::Node("canary_member")
  {
    buffer_ = std::make_unique<tf2_ros::Buffer>(this->get_clock());
    // No shared pointer owns the node while its constructor runs, so shared_from_this() could not
    // be used here; the base class is already complete, so passing this works.
    listener_ = std::make_shared<tf2_ros::TransformListener>(*buffer_, this, false);
    broadcaster_ = std::make_unique<tf2_ros::TransformBroadcaster>(*this);
    static_broadcaster_ = std::make_shared<tf2_ros::StaticTransformBroadcaster>(this);
  }
  // Declared before the listener so that it is destroyed after it: members go in reverse order,
  // and the listener writes into this buffer.
  std::unique_ptr<tf2_ros::Buffer> buffer_;
  std::shared_ptr<tf2_ros::TransformListener> listener_;
  std::unique_ptr<tf2_ros::TransformBroadcaster> broadcaster_;
  std::shared_ptr<tf2_ros::StaticTransformBroadcaster> static_broadcaster_;
};
}  // namespace

// Most calls here only have to compile and not throw; the canTransform results are checked as
// well. The objects share one process and one pair of frames, so their messages can reach the
// listeners too.
TEST(CompileCanary, EverySignature)
{
  rclcpp::init(0, nullptr);
  auto node = std::make_shared<rclcpp::Node>("canary");
  auto buffer = std::make_shared<tf2_ros::Buffer>(node->get_clock());
  tf2_ros::Buffer with_cache(node->get_clock(), tf2::durationFromSec(10.0));
  tf2_ros::Buffer with_node(node->get_clock(), tf2::Duration(tf2::BUFFER_CORE_DEFAULT_CACHE_TIME), node);
  auto listener = std::make_shared<tf2_ros::TransformListener>(*buffer);
  tf2_ros::TransformListener on_node(*buffer, node);
  // Spells out the thread flag and both QoS profiles, dynamic first and static second.
  tf2_ros::TransformListener qos_given(
    with_cache, node, true, tf2_ros::DynamicListenerQoS(), tf2_ros::StaticListenerQoS());
  // Transient-local durability on the static profile lets a late subscription still receive
  // transforms published before it, if the publisher offers the same.
  tf2_ros::TransformListener plain(with_node, node, false, rclcpp::QoS(100), rclcpp::QoS(100).transient_local());
  tf2_ros::TransformBroadcaster broadcaster(node);
  tf2_ros::TransformBroadcaster broadcaster_qos(node, tf2_ros::DynamicBroadcasterQoS());
  tf2_ros::StaticTransformBroadcaster static_broadcaster(node);
  tf2_ros::StaticTransformBroadcaster static_qos(node, tf2_ros::StaticBroadcasterQoS());
  auto member = std::make_shared<CanaryNode>();

  geometry_msgs::msg::TransformStamped t;
  t.header.stamp = node->now();
  t.header.frame_id = "a";
  t.child_frame_id = "b";
  // Gives a valid unit quaternion; tf2 rejects a transform whose rotation is not normalized.
  t.transform.rotation.w = 1.0;
  broadcaster.sendTransform(t);
  broadcaster.sendTransform(std::vector<geometry_msgs::msg::TransformStamped>{t});
  static_broadcaster.sendTransform(t);
  static_broadcaster.sendTransform(std::vector<geometry_msgs::msg::TransformStamped>{t});
  // Stored directly, so that the lookups below do not depend on when the published messages are
  // delivered.
  buffer->setTransform(t, "canary");
  buffer->setTransform(t, "canary", true);

  geometry_msgs::msg::TransformStamped out;
  // The same lookup is repeated with each accepted kind of time and time-out, since each pairing
  // may pick a different overload or conversion.
  out = buffer->lookupTransform("a", "b", tf2::TimePointZero);
  out = buffer->lookupTransform("a", "b", tf2::TimePointZero, tf2::durationFromSec(0.05));
  out = buffer->lookupTransform("a", "b", tf2::TimePointZero, 50ms);
  out = buffer->lookupTransform("a", "b", rclcpp::Time(0));
  out = buffer->lookupTransform("a", "b", t.header.stamp, rclcpp::Duration::from_seconds(0.1));
  // At the sample's own stamp: whether "b" ended up with a static or a dynamic cache depends on
  // which of the listeners' deliveries came first, and only a static one answers any time.
  out = buffer->lookupTransform("a", "b", rclcpp::Time(t.header.stamp) - rclcpp::Duration(0s), 100ms);
  // The fixed frame is the target frame itself, so one of the two legs is the identity and the
  // link from "b" to "a" is enough.
  out = buffer->lookupTransform("a", tf2::TimePointZero, "b", tf2::TimePointZero, "a");
  out = buffer->lookupTransform(
    "a", tf2::TimePointZero, "b", tf2::TimePointZero, "a", tf2::durationFromSec(0.1));
  out = buffer->lookupTransform("a", rclcpp::Time(0), "b", rclcpp::Time(0), "a");
  std::string error;
  EXPECT_TRUE(buffer->canTransform("a", "b", tf2::TimePointZero));
  // A pointer as the fourth argument selects the untimed query with an error string; a duration in
  // that place selects the timed one.
  EXPECT_TRUE(buffer->canTransform("a", "b", tf2::TimePointZero, &error));
  EXPECT_TRUE(buffer->canTransform("a", "b", tf2::TimePointZero, tf2::durationFromSec(0.1)));
  EXPECT_TRUE(buffer->canTransform("a", "b", tf2::TimePointZero, 100ms, &error));
  EXPECT_TRUE(buffer->canTransform("a", "b", rclcpp::Time(0)));
  EXPECT_TRUE(buffer->canTransform("a", "b", rclcpp::Time(0), rclcpp::Duration(100ms), &error));
  EXPECT_TRUE(buffer->canTransform(
      "a", tf2::TimePointZero, "b", tf2::TimePointZero, "a", tf2::durationFromSec(0.1), &error));
  EXPECT_TRUE(buffer->canTransform("a", rclcpp::Time(0), "b", rclcpp::Time(0), "a"));
  buffer->setUsingDedicatedThread(true);
  EXPECT_TRUE(buffer->isUsingDedicatedThread());
  (void)buffer->getAllFrameNames();
  (void)buffer->allFramesAsString();
  // Comes after the last query that needs the data; what follows tests conversions and a lookup
  // meant to fail.
  buffer->clear();

  // Takes a time from message to tf2 and back, then does the same for durations; the results are
  // only cast to void to avoid unused-variable warnings.
  tf2::TimePoint tp = tf2_ros::fromMsg(t.header.stamp);
  builtin_interfaces::msg::Time stamp = tf2_ros::toMsg(tp);
  tf2::Duration d = tf2_ros::fromMsg(builtin_interfaces::msg::Duration());
  builtin_interfaces::msg::Duration dm = tf2_ros::toMsg(d);
  tp = tf2_ros::fromRclcpp(node->now());
  d = tf2_ros::fromRclcpp(rclcpp::Duration(1s));
  rclcpp::Time rt = tf2_ros::toRclcpp(tp);
  rclcpp::Duration rd = tf2_ros::toRclcpp(d);
  (void)tf2_ros::timeToSec(stamp);
  (void)dm;
  (void)rt;
  (void)rd;

  try {
    // Frame "zz" is never set, so this lookup throws. Catching the base class shows that the
    // specific lookup errors derive from it.
    buffer->lookupTransform("a", "zz", tf2::TimePointZero);
  } catch (const tf2::TransformException & e) {
    (void)e.what();
  }
  // Destroys the member node and the first listener while rclcpp is still running, ahead of the
  // shutdown below.
  member.reset();
  listener.reset();
  rclcpp::shutdown();
}
