#ifndef TF2_ROS__TRANSFORM_LISTENER_H_
#define TF2_ROS__TRANSFORM_LISTENER_H_

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "rclcpp/rclcpp.hpp"
#include "tf2/buffer_core.h"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/detail/node_entities.hpp"
#include "tf2_ros/qos.hpp"
#include "tf2_ros/visibility_control.h"

namespace tf2_ros
{

namespace detail
{
template<class AllocatorT = std::allocator<void>>
rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>
get_default_transform_listener_sub_options()
{
  return rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>();
}

template<class AllocatorT = std::allocator<void>>
rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>
get_default_transform_listener_static_sub_options()
{
  return rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>();
}
}  // namespace detail

/// Fills a buffer from /tf and /tf_static. With spin_thread (the default) its two subscriptions
/// sit in a callback group of their own, spun by a private single-threaded executor on a thread
/// of the listener, and the buffer is marked as fed by a dedicated thread (which lets timed
/// lookups wait). Without it the subscriptions belong to the node's default callback group and
/// are served by whatever executor spins the node.
class TransformListener
{
public:
  /// Creates a node of its own ("transform_listener_impl_<address>") to host the subscriptions.
  TF2_ROS_PUBLIC
  explicit TransformListener(tf2::BufferCore & buffer, bool spin_thread = true);

  /// Hosts the subscriptions on `node`, a pointer to a node (`this` or a shared pointer).
  template<class NodeT, class AllocatorT = std::allocator<void>>
  TransformListener(
    tf2::BufferCore & buffer,
    NodeT && node,
    bool spin_thread = true,
    const rclcpp::QoS & qos = DynamicListenerQoS(),
    const rclcpp::QoS & static_qos = StaticListenerQoS(),
    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & options =
    detail::get_default_transform_listener_sub_options<AllocatorT>(),
    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & static_options =
    detail::get_default_transform_listener_static_sub_options<AllocatorT>())
  : buffer_(buffer)
  {
    init(node, spin_thread, qos, static_qos, options, static_options);
  }

  TF2_ROS_PUBLIC
  virtual ~TransformListener();

private:
  template<class NodeT, class AllocatorT = std::allocator<void>>
  void init(
    NodeT && node, bool spin_thread, const rclcpp::QoS & qos, const rclcpp::QoS & static_qos,
    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & options,
    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & static_options)
  {
    // Through the node's own members, as Humble's listener reaches them: the node must be
    // given as a pointer (`this`, a shared pointer), and a node reference does not compile.
    auto node_base = node->get_node_base_interface();
    logger_ = std::make_shared<rclcpp::Logger>(node->get_node_logging_interface()->get_logger());
    auto callback = [this](tf2_msgs::msg::TFMessage::ConstSharedPtr msg) {
        subscription_callback(msg, false);
      };
    auto static_callback = [this](tf2_msgs::msg::TFMessage::ConstSharedPtr msg) {
        subscription_callback(msg, true);
      };
    if (spin_thread) {
      callback_group_ = node_base->create_callback_group(
        rclcpp::CallbackGroupType::MutuallyExclusive, false);
      auto tf_options = options;
      tf_options.callback_group = callback_group_;
      auto tf_static_options = static_options;
      tf_static_options.callback_group = callback_group_;
      message_subscription_tf_ = detail::create_subscription<tf2_msgs::msg::TFMessage>(
        node, "/tf", qos, std::move(callback), tf_options);
      message_subscription_tf_static_ = detail::create_subscription<tf2_msgs::msg::TFMessage>(
        node, "/tf_static", static_qos, std::move(static_callback), tf_static_options);
      initThread(node_base);
    } else {
      message_subscription_tf_ = detail::create_subscription<tf2_msgs::msg::TFMessage>(
        node, "/tf", qos, std::move(callback), options);
      message_subscription_tf_static_ = detail::create_subscription<tf2_msgs::msg::TFMessage>(
        node, "/tf_static", static_qos, std::move(static_callback), static_options);
    }
  }

  TF2_ROS_PUBLIC
  void initThread(const rclcpp::node_interfaces::NodeBaseInterface::SharedPtr & node_base);

  TF2_ROS_PUBLIC
  void subscription_callback(tf2_msgs::msg::TFMessage::ConstSharedPtr msg, bool is_static);

  tf2::BufferCore & buffer_;
  rclcpp::Node::SharedPtr optional_default_node_;
  std::shared_ptr<rclcpp::Logger> logger_;
  rclcpp::CallbackGroup::SharedPtr callback_group_;
  rclcpp::executors::SingleThreadedExecutor::SharedPtr executor_;
  std::thread dedicated_listener_thread_;
  std::future<void> thread_done_;
  rclcpp::Subscription<tf2_msgs::msg::TFMessage>::SharedPtr message_subscription_tf_;
  rclcpp::Subscription<tf2_msgs::msg::TFMessage>::SharedPtr message_subscription_tf_static_;
};

}  // namespace tf2_ros

#endif  // TF2_ROS__TRANSFORM_LISTENER_H_
