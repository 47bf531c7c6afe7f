#ifndef RCLCPP_ACTION__CREATE_SERVER_HPP_
#define RCLCPP_ACTION__CREATE_SERVER_HPP_

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "rcl_action/action_server.h"
#include "rclcpp/callback_group.hpp"
#include "rclcpp/node_interfaces/get_node_base_interface.hpp"
#include "rclcpp/node_interfaces/get_node_clock_interface.hpp"
#include "rclcpp/node_interfaces/get_node_logging_interface.hpp"
#include "rclcpp/node_interfaces/get_node_waitables_interface.hpp"
#include "rclcpp_action/detail/node_faces.hpp"
#include "rclcpp_action/server.hpp"

namespace rclcpp_action
{

/// Creates an action server from the interfaces of one node. With no group the server's
/// callbacks run in the node's default callback group. Throws std::invalid_argument when an
/// interface is null.
template<typename ActionT>
typename Server<ActionT>::SharedPtr
create_server(
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base_interface,
  rclcpp::node_interfaces::NodeClockInterface::SharedPtr node_clock_interface,
  rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr node_logging_interface,
  rclcpp::node_interfaces::NodeWaitablesInterface::SharedPtr node_waitables_interface,
  const std::string & name,
  typename Server<ActionT>::GoalCallback handle_goal,
  typename Server<ActionT>::CancelCallback handle_cancel,
  typename Server<ActionT>::AcceptedCallback handle_accepted,
  const rcl_action_server_options_t & options = rcl_action_server_get_default_options(),
  rclcpp::CallbackGroup::SharedPtr group = nullptr)
{
  if (!node_base_interface || !node_clock_interface || !node_logging_interface) {
    throw std::invalid_argument("create_server needs the base, clock and logging interfaces");
  }
  auto server = std::make_shared<Server<ActionT>>(
    std::move(node_base_interface),
    detail::node_face_of<rclcpp::node_interfaces::NodeTopicsInterface>(
      node_waitables_interface, "topics"),
    detail::node_face_of<rclcpp::node_interfaces::NodeServicesInterface>(
      node_waitables_interface, "services"),
    std::move(node_clock_interface), std::move(node_logging_interface),
    name, options, std::move(handle_goal), std::move(handle_cancel), std::move(handle_accepted));
  server->start(group);
  return server;
}

/// Creates an action server on a node given as a pointer (`this`, a shared pointer): the
/// node's interfaces are reached through `node->`, so a node reference does not compile. With
/// no group the server's callbacks run in the node's default callback group.
template<typename ActionT, typename NodeT>
typename Server<ActionT>::SharedPtr
create_server(
  NodeT node,
  const std::string & name,
  typename Server<ActionT>::GoalCallback handle_goal,
  typename Server<ActionT>::CancelCallback handle_cancel,
  typename Server<ActionT>::AcceptedCallback handle_accepted,
  const rcl_action_server_options_t & options = rcl_action_server_get_default_options(),
  rclcpp::CallbackGroup::SharedPtr group = nullptr)
{
  return create_server<ActionT>(
    node->get_node_base_interface(),
    node->get_node_clock_interface(),
    node->get_node_logging_interface(),
    node->get_node_waitables_interface(),
    name, std::move(handle_goal), std::move(handle_cancel), std::move(handle_accepted), options,
    group);
}

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__CREATE_SERVER_HPP_
