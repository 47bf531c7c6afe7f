#ifndef RCLCPP_ACTION__CREATE_CLIENT_HPP_
#define RCLCPP_ACTION__CREATE_CLIENT_HPP_

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "rcl_action/action_client.h"
#include "rclcpp/callback_group.hpp"
#include "rclcpp/node_interfaces/get_node_base_interface.hpp"
#include "rclcpp/node_interfaces/get_node_graph_interface.hpp"
#include "rclcpp/node_interfaces/get_node_logging_interface.hpp"
#include "rclcpp/node_interfaces/get_node_waitables_interface.hpp"
#include "rclcpp_action/client.hpp"
#include "rclcpp_action/detail/node_faces.hpp"

namespace rclcpp_action
{

/// Creates an action client from the interfaces of one node. With no group its responses and
/// messages are handled in the node's default callback group. Throws std::invalid_argument
/// when an interface is null.
template<typename ActionT>
typename Client<ActionT>::SharedPtr
create_client(
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base_interface,
  rclcpp::node_interfaces::NodeGraphInterface::SharedPtr node_graph_interface,
  rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr node_logging_interface,
  rclcpp::node_interfaces::NodeWaitablesInterface::SharedPtr node_waitables_interface,
  const std::string & name,
  rclcpp::CallbackGroup::SharedPtr group = nullptr,
  const rcl_action_client_options_t & options = rcl_action_client_get_default_options())
{
  if (!node_base_interface || !node_graph_interface || !node_logging_interface) {
    throw std::invalid_argument("create_client needs the base, graph and logging interfaces");
  }
  auto client = std::make_shared<Client<ActionT>>(
    std::move(node_base_interface), std::move(node_graph_interface),
    detail::node_face_of<rclcpp::node_interfaces::NodeServicesInterface>(
      node_waitables_interface, "services"),
    detail::node_face_of<rclcpp::node_interfaces::NodeTopicsInterface>(
      node_waitables_interface, "topics"),
    std::move(node_logging_interface), name, options);
  client->start(group);
  return client;
}

/// Creates an action client on a node given as a pointer (`this`, a shared pointer): the
/// node's interfaces are reached through `node->`, so a node reference does not compile. With
/// no group its responses and messages are handled in the node's default callback group.
template<typename ActionT, typename NodeT>
typename Client<ActionT>::SharedPtr
create_client(
  NodeT node,
  const std::string & name,
  rclcpp::CallbackGroup::SharedPtr group = nullptr,
  const rcl_action_client_options_t & options = rcl_action_client_get_default_options())
{
  return create_client<ActionT>(
    node->get_node_base_interface(),
    node->get_node_graph_interface(),
    node->get_node_logging_interface(),
    node->get_node_waitables_interface(),
    name, group, options);
}

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__CREATE_CLIENT_HPP_
