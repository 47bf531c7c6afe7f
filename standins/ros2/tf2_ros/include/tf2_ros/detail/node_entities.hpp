/*
 * Creates publishers and subscriptions for the broadcasters and the listener, whichever way the
 * node is handed over. Both templates take the same path: fetch the node's base and topics
 * interfaces, build the entity on the resolved topic name, then register it with the node.
 */
#ifndef TF2_ROS__DETAIL__NODE_ENTITIES_HPP_
#define TF2_ROS__DETAIL__NODE_ENTITIES_HPP_

#include <memory>
#include <string>
#include <utility>

#include "rclcpp/any_subscription_callback.hpp"
#include "rclcpp/node_interfaces/get_node_base_interface.hpp"
#include "rclcpp/node_interfaces/get_node_logging_interface.hpp"
#include "rclcpp/node_interfaces/get_node_topics_interface.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/subscription.hpp"

namespace tf2_ros
{
namespace detail
{

// Publisher and subscription creation from any node form (shared pointer, pointer, reference),
// the way rclcpp's free create_publisher / create_subscription do it.
template<typename MessageT, typename NodeT, typename AllocatorT>
std::shared_ptr<rclcpp::Publisher<MessageT, AllocatorT>> create_publisher(
  NodeT && node, const std::string & topic, const rclcpp::QoS & qos,
  const rclcpp::PublisherOptionsWithAllocator<AllocatorT> & options)
{
  auto base = rclcpp::node_interfaces::get_node_base_interface(node);
  auto topics = rclcpp::node_interfaces::get_node_topics_interface(node);
  // The name is resolved first so that the node's namespace and remappings apply. The false says
  // it is a topic and not a service.
  auto publisher = std::make_shared<rclcpp::Publisher<MessageT, AllocatorT>>(
    base.get(), base->resolve_topic_or_service_name(topic, false), qos, options);
  topics->add_publisher(publisher, options.callback_group);
  return publisher;
}

template<typename MessageT, typename NodeT, typename CallbackT, typename AllocatorT>
std::shared_ptr<rclcpp::Subscription<MessageT, AllocatorT>> create_subscription(
  NodeT && node, const std::string & topic, const rclcpp::QoS & qos, CallbackT && callback,
  const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & options)
{
  auto base = rclcpp::node_interfaces::get_node_base_interface(node);
  auto topics = rclcpp::node_interfaces::get_node_topics_interface(node);
  rclcpp::AnySubscriptionCallback<MessageT, AllocatorT> any_callback;
  // Must be set before any_callback is moved into the subscription below. The callback's signature
  // decides how messages are handed to it.
  any_callback.set(std::forward<CallbackT>(callback));
  auto subscription = std::make_shared<rclcpp::Subscription<MessageT, AllocatorT>>(
    base.get(), base->resolve_topic_or_service_name(topic, false), qos, std::move(any_callback),
    options);
  // Registration puts the subscription in a callback group, through which an executor finds it. A
  // null group means the node's default one; TransformListener passes its own when it spins a
  // thread.
  topics->add_subscription(subscription, options.callback_group);
  return subscription;
}

}  // namespace detail
}  // namespace tf2_ros

#endif  // TF2_ROS__DETAIL__NODE_ENTITIES_HPP_
