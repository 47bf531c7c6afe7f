#include "tf2_ros/transform_listener.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace tf2_ros
{

TransformListener::TransformListener(tf2::BufferCore & buffer, bool spin_thread)
: buffer_(buffer)
{
  // A unique node name, given as a __node remap among the node's own arguments so that a
  // global __node:= remap of the program does not rename it too.
  char node_name[64];
  std::snprintf(
    node_name, sizeof(node_name), "transform_listener_impl_%zx",
    reinterpret_cast<size_t>(this));
  rclcpp::NodeOptions options;
  options.arguments({"--ros-args", "-r", "__node:=" + std::string(node_name)});
  options.start_parameter_event_publisher(false);
  options.start_parameter_services(false);
  optional_default_node_ = rclcpp::Node::make_shared("_", options);
  init(
    optional_default_node_, spin_thread, DynamicListenerQoS(), StaticListenerQoS(),
    detail::get_default_transform_listener_sub_options(),
    detail::get_default_transform_listener_static_sub_options());
}

void TransformListener::initThread(
  const rclcpp::node_interfaces::NodeBaseInterface::SharedPtr & node_base)
{
  executor_ = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
  executor_->add_callback_group(callback_group_, node_base);
  std::promise<void> done;
  thread_done_ = done.get_future();
  dedicated_listener_thread_ = std::thread(
    [executor = executor_, done = std::move(done)]() mutable {
      executor->spin();
      done.set_value();
    });
  buffer_.setUsingDedicatedThread(true);
}

TransformListener::~TransformListener()
{
  if (dedicated_listener_thread_.joinable()) {
    // A cancel that lands before the thread has entered spin() is lost; repeat until it ends.
    do {
      executor_->cancel();
    } while (thread_done_.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready);
    dedicated_listener_thread_.join();
    executor_->remove_callback_group(callback_group_);
  }
}

void TransformListener::subscription_callback(
  tf2_msgs::msg::TFMessage::ConstSharedPtr msg, bool is_static)
{
  const std::string authority = "Authority undetectable";
  for (const auto & transform : msg->transforms) {
    try {
      buffer_.setTransform(transform, authority, is_static);
    } catch (const tf2::TransformException & ex) {
      RCLCPP_ERROR(
        *logger_, "Failure to set received transform from %s to %s with error: %s\n",
        transform.child_frame_id.c_str(), transform.header.frame_id.c_str(), ex.what());
    }
  }
}

}  // namespace tf2_ros
