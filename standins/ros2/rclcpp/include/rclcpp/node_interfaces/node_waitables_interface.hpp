#ifndef RCLCPP__NODE_INTERFACES__NODE_WAITABLES_INTERFACE_HPP_
#define RCLCPP__NODE_INTERFACES__NODE_WAITABLES_INTERFACE_HPP_

#include "rclcpp/macros.hpp"

namespace rclcpp
{
namespace node_interfaces
{

/// The node's face for waitables. Here its only users are the action servers and clients made
/// through rclcpp_action's node-interface overloads: they are built from services and topics
/// of the same node, so this stand-in has no Waitable type, and no add_waitable or
/// remove_waitable for code to call.
class NodeWaitablesInterface
{
public:
  RCLCPP_SMART_PTR_ALIASES_ONLY(NodeWaitablesInterface)
  virtual ~NodeWaitablesInterface() = default;
};

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__NODE_WAITABLES_INTERFACE_HPP_
